// SS7::SLC in service and the far end's link-status units: SIB keeps the
// link in service with T6 running in T7's stead, and only T6 running out
// takes it out; the far end's next FISU or MSU ends the busy condition.
// SIPO keeps the link in service and holds MSUs from above back until the
// far end sends again. SIO, SIN, SIE and SIOS take it out of service; any
// other status is ignored. Which MSUs from above the link would carry; the
// lines about units whose length octet has a spare bit set keep to their
// budget, and the units go on as ever.
#include <gtest/gtest.h>

#include <string>

#include "tests/ss7/SlcHarness.h"

namespace slctest {
namespace {

const std::string kDown = "deactivated- impossible phasing";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SlcFarEnd, BusyKeepsTheLinkInServiceUntilT6RunsOut) {
  LinkHarness l;
  Capture out(std::cout);
  l.bringUp();
  l.send(body(0));
  EXPECT_EQ(l.sent(), Strings{"MSU b=127/1 f=0/1 li=5"});
  const uint32_t t0 = Mux::milliseconds();
  l.rx(lssu(SLC::SIB));
  EXPECT_STREQ("worked", l.state());
  EXPECT_TRUE(l.link->far_end_busy());
  EXPECT_EQ(t0 + SLC::T6.ms, l.link->timer_deadline()) << "T6 in T7's stead";
  EXPECT_EQ(l.sent(), Strings{});
  EXPECT_EQ(l.events(), Strings{});
  // The far end repeats SIB while busy: T6 goes on from the first.
  for (uint32_t ms = 100; ms < SLC::T6.ms; ms += 100) {
    l.loop.advance(100);
    l.rx(lssu(SLC::SIB));
  }
  EXPECT_STREQ("worked", l.state());
  EXPECT_EQ(nullptr, l.link->refuses(5)) << "MSUs from above still taken";
  EXPECT_EQ(1u, count(out.take(), "far end busy: T6 started"));
  l.loop.advance(100);
  EXPECT_STREQ("idle", l.state());
  EXPECT_EQ(l.sent(), Strings{"SIOS"});
  EXPECT_EQ(l.events(), Strings{kDown});
}

TEST(SlcFarEnd, TheFarEndSendingAgainEndsTheBusyCondition) {
  for (bool unacknowledged : {false, true}) {
    SCOPED_TRACE(unacknowledged ? "an MSU unacknowledged" : "nothing unacknowledged");
    LinkHarness l;
    Capture out(std::cout);
    l.bringUp();
    if (unacknowledged) l.send(body(0));
    l.rx(lssu(SLC::SIB));
    l.loop.advance(SLC::T6.ms - 100);
    l.rx(fisu(127, true, 127, true));
    EXPECT_FALSE(l.link->far_end_busy());
    if (unacknowledged) {
      EXPECT_EQ(Mux::milliseconds() + SLC::T7.ms, l.link->timer_deadline()) << "T7 again";
    } else {
      EXPECT_FALSE(l.link->timer_pending());
    }
    l.loop.run(SLC::T6.ms);
    EXPECT_STREQ("worked", l.state());
    l.forget();
  }
}

TEST(SlcFarEnd, ProcessorOutageKeepsTheLinkAndHoldsMsusBack) {
  LinkHarness l;
  Capture out(std::cout);
  l.bringUp();
  l.rx(lssu(SLC::SIPO));
  EXPECT_STREQ("worked", l.state());
  EXPECT_EQ(l.events(), Strings{});
  EXPECT_STREQ("far end processor outage", l.link->refuses(5));
  l.rx(fisu(127, true, 127, true));
  EXPECT_EQ(nullptr, l.link->refuses(5));
  EXPECT_STREQ("worked", l.state());
}

TEST(SlcFarEnd, OnlyTheAlignmentStatusesTakeTheLinkOutOfService) {
  struct Case {
    uint8_t status;
    bool out;
  } const cases[] = {{SLC::SIO, true}, {SLC::SIN, true}, {SLC::SIE, true}, {SLC::SIOS, true},
                     {SLC::SIPO, false}, {SLC::SIB, false}, {6, false}, {0x07, false}, {0xFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    LinkHarness l;
    Capture err(std::cerr);
    Capture out(std::cout);
    l.bringUp();
    l.rx(lssu(c.status));
    EXPECT_STREQ(c.out ? "idle" : "worked", l.state());
    EXPECT_EQ(l.events(), c.out ? Strings{kDown} : Strings{});
  }
}

TEST(SlcFarEnd, MsusFromAboveAreTakenUpToAnSioAnd272OctetsInService) {
  LinkHarness l;
  EXPECT_STREQ("link not in service", l.link->refuses(5));
  l.bringUp();
  EXPECT_EQ(nullptr, l.link->refuses(3));
  EXPECT_EQ(nullptr, l.link->refuses(SLC::kMaxMsu));
  EXPECT_STREQ("longer than an SIO and 272 octets", l.link->refuses(SLC::kMaxMsu + 1));
  EXPECT_STREQ("longer than an SIO and 272 octets", l.link->refuses(16383));
  l.owner.deactivate();
  EXPECT_STREQ("link not in service", l.link->refuses(5));
}

TEST(SlcFarEnd, UnitsWithASpareLengthBitKeepToTheLineBudget) {
  LinkHarness l;
  l.bringUp();
  Capture err(std::cerr);
  for (unsigned i = 0; i < 200; ++i) {
    Bytes u = msu(127, true, i % 128, true, body(i));
    u[2] |= 0x40;  // a spare bit of the length octet
    l.rx(u);
  }
  EXPECT_EQ(200u, l.owner.messages.size()) << "each delivered";
  const std::string lines = err.take();
  EXPECT_EQ(SLC::kLinesPerPeriod, count(lines, "invalid packet length,")) << lines;
  l.loop.advance(LineBudget::kPeriodMs);
  EXPECT_EQ(1u, count(err.take(), "195 more units with a bad length not logged"));
}

}  // namespace
}  // namespace slctest
