// SS7::SLC in service and the far end's link-status units: SIB keeps the
// link in service with T6 running in T7's stead, and only T6 running out
// takes it out; a FISU or MSU that acknowledges an MSU ends the busy
// condition, or any one when nothing waits for acknowledgement, and only an
// acknowledgement restarts T7. The lines about the busy condition and the
// processor outage keep to their budget.
// SIPO keeps the link in service and holds MSUs from above back until the
// far end sends again. SIO, SIN, SIE and SIOS take it out of service; any
// other status is ignored. Which MSUs from above the link would carry; the
// lines about units whose length octet has a spare bit set keep to their
// budget, and the units go on as ever.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// While MSUs wait for acknowledgement only a unit that acknowledges one
// ends the busy condition (T7 then runs from that acknowledgement); with
// nothing waiting any FISU or MSU ends it.
TEST(SlcFarEnd, AnAcknowledgementOrNothingToAcknowledgeEndsTheBusyCondition) {
  struct Case {
    const char* name;
    unsigned msus;  // sent before the SIB
    Bytes unit;     // the far end's next unit
    bool ends;
    bool t7;  // T7 runs after it
  } const cases[] = {
      {"nothing unacknowledged, a plain FISU", 0, fisu(127, true, 127, true), true, false},
      {"nothing unacknowledged, an MSU", 0, msu(127, true, 0, true, body(9)), true, false},
      {"one unacknowledged, a FISU acknowledging it", 1, fisu(0, true, 127, true), true, false},
      {"two unacknowledged, a FISU acknowledging one", 2, fisu(0, true, 127, true), true, true},
      {"one unacknowledged, a FISU acknowledging nothing", 1, fisu(127, true, 127, true), false, false},
      {"one unacknowledged, an MSU acknowledging nothing", 1, msu(127, true, 0, true, body(9)), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkHarness l;
    Capture out(std::cout);
    l.bringUp();
    for (unsigned i = 0; i < c.msus; ++i) l.send(body(i));
    l.rx(lssu(SLC::SIB));
    const uint32_t t6 = Mux::milliseconds() + SLC::T6.ms;
    l.loop.advance(SLC::T6.ms - 100);
    l.rx(c.unit);
    EXPECT_EQ(!c.ends, l.link->far_end_busy());
    if (!c.ends) {
      EXPECT_EQ(t6, l.link->timer_deadline()) << "T6 goes on";
    } else if (c.t7) {
      EXPECT_EQ(Mux::milliseconds() + SLC::T7.ms, l.link->timer_deadline()) << "T7 from the acknowledgement";
    } else {
      EXPECT_FALSE(l.link->timer_pending());
    }
    l.loop.run(SLC::T6.ms);
    EXPECT_STREQ(c.ends ? "worked" : "idle", l.state());
  }
}

// SIB and FISU by turns, the FISUs acknowledging nothing: T6 runs from the
// first SIB and takes the link out of service.
TEST(SlcFarEnd, BusyAndFisusByTurnsWithoutAnAcknowledgementEndInT6) {
  LinkHarness l;
  Capture out(std::cout);
  l.bringUp();
  l.send(body(0));
  l.forget();
  const uint32_t t0 = Mux::milliseconds();
  for (unsigned i = 0; l.link->get_state_id() == SLC::State::worked && i < 1000; ++i) {
    l.rx(i % 2 ? fisu(127, true, 127, true) : lssu(SLC::SIB));
    l.loop.advance(100);
  }
  EXPECT_STREQ("idle", l.state());
  EXPECT_GE(t0 + SLC::T6.ms + 100, Mux::milliseconds());
  EXPECT_EQ(l.events(), Strings{kDown});
  EXPECT_EQ(1u, count(out.take(), "far end busy: T6 started"));
}

// A retransmission the far end asks for leaves T7 running from the last
// acknowledgement.
TEST(SlcFarEnd, ARetransmissionDoesNotRestartT7) {
  LinkHarness l;
  Capture out(std::cout);
  Capture err(std::cerr);
  l.bringUp();
  const uint32_t t0 = Mux::milliseconds();
  l.send(body(0));
  bool bib = true;
  for (uint32_t ms = 1000; ms < SLC::T7.ms; ms += 1000) {
    l.loop.advance(1000);
    bib = !bib;
    l.rx(fisu(127, bib, 127, true));  // a negative acknowledgement: send again
    ASSERT_STREQ("worked", l.state()) << ms;
    EXPECT_EQ(t0 + SLC::T7.ms, l.link->timer_deadline()) << ms;
  }
  EXPECT_LT(5u, l.link->statistics().retransmissions);
  l.loop.advance(1000);
  EXPECT_STREQ("idle", l.state());
}

// A far end busy for a moment over and over, with nothing to acknowledge:
// a few lines a period and a count for the rest.
TEST(SlcFarEnd, BusyAndOutageLinesKeepToTheLineBudget) {
  LinkHarness l;
  Capture out(std::cout);
  l.bringUp();
  for (unsigned i = 0; i < 100; ++i) {
    l.rx(lssu(i % 2 ? SLC::SIPO : SLC::SIB));
    l.rx(fisu(127, true, 127, true));
  }
  EXPECT_STREQ("worked", l.state());
  std::string lines = out.take();
  EXPECT_EQ(SLC::kLinesPerPeriod, count(lines, "far end busy") + count(lines, "far end processor outage")) << lines;
  l.loop.advance(LineBudget::kPeriodMs);
  lines = out.take();
  EXPECT_EQ(1u, count(lines, "195 more far end busy or outage lines not logged")) << lines;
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
  for (size_t n : {0u, 1u, 2u}) EXPECT_STREQ("shorter than 3 octets", l.link->refuses(n)) << n;
  EXPECT_STREQ("longer than an SIO and 272 octets", l.link->refuses(SLC::kMaxMsu + 1));
  EXPECT_STREQ("longer than an SIO and 272 octets", l.link->refuses(16383));
  l.owner.deactivate();
  EXPECT_STREQ("link not in service", l.link->refuses(5));
}

// MSUs from above fill the RTB (nothing acknowledged) and the TB: with 200
// waiting the next is refused and counted, and nothing is dropped; an
// acknowledgement that sends some makes room again, and every MSU taken
// leaves once, in order.
TEST(SlcFarEnd, AFullTransmissionBufferRefusesMsusFromAbove) {
  LinkHarness l;
  Capture err(std::cerr);
  l.bringUp();
  unsigned taken = 0;
  for (unsigned k = 0; k < 340; ++k) {
    if (const char* why = l.link->refuses(5)) {
      EXPECT_STREQ("queue full (no space in TB buffer)", why) << k;
      continue;
    }
    l.send(body(taken++));
  }
  EXPECT_EQ(taken, SLC::kRtbLimit + SLC::kTbLimit);
  EXPECT_EQ(l.link->rtb_count(), SLC::kRtbLimit);
  EXPECT_EQ(l.link->tb_count(), SLC::kTbLimit);
  EXPECT_EQ(l.link->statistics().tb_overflows, 340u - taken);
  EXPECT_EQ(err.take(), "") << "nothing dropped";
  // Acknowledging the first 10 sends 10 more and leaves room for 10.
  l.rx(fisu(9, true, 127, true));
  EXPECT_EQ(l.link->tb_count(), SLC::kTbLimit - 10);
  EXPECT_EQ(nullptr, l.link->refuses(5));
  for (unsigned k = 0; k < 10; ++k) l.send(body(taken++));
  EXPECT_STREQ("queue full (no space in TB buffer)", l.link->refuses(5));
  // The rest acknowledged in steps: each MSU left once, in order.
  for (unsigned bsn = 9; l.link->rtb_count() > 0;) {
    bsn = (bsn + l.link->rtb_count()) % 128;
    l.rx(fisu(bsn, true, 127, true));
  }
  EXPECT_EQ(l.link->tb_count(), 0u);
  std::vector<Bytes> bodies;
  for (const auto& u : l.channel.sent)
    if (u.bytes.size() > 3) bodies.emplace_back(u.bytes.begin() + 3, u.bytes.end());
  ASSERT_EQ(bodies.size(), taken);
  for (unsigned k = 0; k < taken; ++k) EXPECT_EQ(bodies[k], body(k)) << k;
  EXPECT_STREQ("worked", l.state());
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
