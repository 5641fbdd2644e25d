// ISDN::LAPD requests and frames around establishment and release: a
// DL-ESTABLISH during a release is carried out once the release ends,
// however it ends; which DL-DATA requests the link would carry (N201, the
// link down); UI frames during an establishment leave its retry count
// alone; an unsolicited UA in multiple-frame operation changes nothing.
#include <gtest/gtest.h>

#include <memory>

#include "tests/isdn/LapdCases.h"
#include "tests/isdn/LapdHarness.h"

namespace lapdtest {
namespace {

class LapdRequests : public ::testing::Test {
 protected:
  void TearDown() override {
    h.reset();
    EXPECT_EQ(Packet::pool_free(), packet_pool_blocks);
  }
  LinkHarness& fresh(Side::type side = Side::user, bool bri = false) {
    h.reset();
    h = std::make_unique<LinkHarness>();
    h->make(side, bri);
    return *h;
  }
  std::unique_ptr<LinkHarness> h;
};

// Released by DL-RELEASE (DISC sent), asked to establish before the release
// ends: once it ends, as reported, the link sends SABME and comes up.
TEST_F(LapdRequests, AnEstablishDuringAReleaseIsCarriedOutWhenItEnds) {
  struct Case {
    const char* what;
    std::function<void(LinkHarness&)> end;
    Strings events;  // the release's end
  } const cases[] = {
      {"UA", [](LinkHarness& l) { l.rx(resp("UA", true)); }, {"deactivated+ success (UA received)"}},
      {"DM", [](LinkHarness& l) { l.rx(resp("DM", true)); }, {"deactivated- error (DM received)"}},
      {"N200 DISCs unanswered",
       [](LinkHarness& l) { l.loop.run(4 * LAPD::T200_ms); },
       {"status Unsuccessful retransmission (N200 times) - DISC",
        "deactivated- link error (T200 expired N200 times)"}},
  };
  for (Side::type side : {Side::user, Side::network})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (side == Side::user ? " user" : " network"));
      LinkHarness& l = fresh(side);
      bring(l, Start::S5);
      l.forget();
      l.owner.activate();
      EXPECT_EQ(Strings{}, l.sent()) << "nothing while the release runs";
      EXPECT_EQ(LAPD::AwaitingRelease, l.state());
      EXPECT_EQ(nullptr, l.link->refuses(4)) << "the link is on its way up";
      l.sent();
      c.end(l);
      EXPECT_EQ(c.events, l.events());
      Strings sent = l.sent();
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ("SABME c P1", sent.back());
      EXPECT_EQ(LAPD::AwaitingEstablishment, l.state());
      EXPECT_EQ("T200", l.timers());
      l.rx(resp("UA", true));
      EXPECT_EQ(Strings{"activated"}, l.events());
      EXPECT_EQ(LAPD::MultipleFrameEstablished, l.state());
    }
}

// A DL-RELEASE after the DL-ESTABLISH, or an MDL-REMOVE, drops it.
TEST_F(LapdRequests, AReleaseOrRemoveAfterTheEstablishDropsIt) {
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "MDL-REMOVE" : "DL-RELEASE");
    LinkHarness& l = fresh();
    bring(l, Start::S5);
    l.owner.activate();
    if (remove) {
      l.link->mdl_remove();
      EXPECT_EQ(LAPD::TeiUnassigned, l.state());
    } else {
      l.owner.deactivate();
      l.rx(resp("UA", true));
      EXPECT_EQ(LAPD::TeiAssigned, l.state());
    }
    l.forget();
    l.advance(10 * LAPD::T200_ms);
    EXPECT_EQ(Strings{}, l.sent());
    EXPECT_STREQ("link down", l.link->refuses(4));
  }
}

TEST_F(LapdRequests, DataIsTakenUpToN201OctetsWhileTheLinkIsUpOrComingUp) {
  struct Case {
    Start start;
    bool bri;
    bool takes;
  } const cases[] = {
      {Start::S0, true, false}, {Start::S1, true, false}, {Start::S2, true, true},  {Start::S3, false, false},
      {Start::S4, false, true}, {Start::S5, false, false}, {Start::S6, false, true}, {Start::S7, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c.start));
    LinkHarness& l = fresh(Side::user, c.bri);
    bring(l, c.start);
    if (c.takes) {
      EXPECT_EQ(nullptr, l.link->refuses(1));
      EXPECT_EQ(nullptr, l.link->refuses(LAPD::N201));
    } else {
      EXPECT_STREQ("link down", l.link->refuses(1));
    }
    EXPECT_STREQ("longer than N201 (260 octets)", l.link->refuses(LAPD::N201 + 1));
    EXPECT_STREQ("longer than N201 (260 octets)", l.link->refuses(16383));
  }
}

// A basic-rate user link establishing while the network broadcasts layer-3
// messages: each is delivered, and the link gives up after N200 retries as
// it does without them; a UI after that starts a fresh establishment.
TEST_F(LapdRequests, UiFramesDuringAnEstablishmentLeaveItsRetryCount) {
  LinkHarness& l = fresh(Side::user, true);
  l.owner.activate();
  FrameSpec ui = cmd("UI");
  ui.tei = 127;
  ui.info = {0x08, 0x01, 0x01, 0x05};
  unsigned sabmes = 0, messages = 0;
  bool down = false;
  for (unsigned ms = 0; ms < 12000 && !down; ms += 100) {
    if (ms % 800 == 400) l.rx(ui);
    l.advance(100);
    for (const std::string& f : l.sent()) sabmes += f == "SABME c P1";
    for (const std::string& e : l.events()) {
      messages += e == "message 08 01 01 05";
      down = down || e == "deactivated- link error (T200 expired N200 times)";
    }
  }
  EXPECT_TRUE(down);
  EXPECT_EQ(static_cast<unsigned>(LAPD::N200 + 1), sabmes);
  EXPECT_GE(messages, 4u);
  EXPECT_EQ(LAPD::TeiAssigned, l.state());

  l.rx(ui);
  EXPECT_EQ(Strings{"SABME c P1"}, l.sent());
  EXPECT_EQ(LAPD::AwaitingEstablishment, l.state());
  EXPECT_EQ(Strings{"message 08 01 01 05"}, l.events());
}

// Two I frames outstanding; the peer sends a UA nobody asked for, then the
// RR that acknowledges both: the link takes it, and what comes next goes
// out with the next number.
TEST_F(LapdRequests, AnUnsolicitedUaDropsNothing) {
  for (bool f : {true, false}) {
    SCOPED_TRACE(f ? "F=1" : "F=0");
    LinkHarness& l = fresh();
    l.rx(cmd("SABME", true));
    l.send({0x08, 0x01, 0x01, 0x05});
    l.send({0x08, 0x01, 0x02, 0x05});
    EXPECT_EQ((Strings{"UA r F1", "I c P0 ns=0 nr=0", "I c P0 ns=1 nr=0"}), l.sent());
    l.forget();
    l.rx(resp("UA", f));
    EXPECT_EQ(Strings{std::string("status UA (F = ") + (f ? "1" : "0") + ")"}, l.events());
    EXPECT_EQ("VS=2 VA=0 VR=0", l.vars());
    EXPECT_EQ(2u, l.link->ack_count());
    l.rx(resp("RR", false, 2));
    EXPECT_EQ(Strings{}, l.sent()) << "no re-establishment";
    EXPECT_EQ(Strings{}, l.events());
    EXPECT_EQ(LAPD::MultipleFrameEstablished, l.state());
    EXPECT_EQ("T203", l.timers());
    l.send({0x08, 0x01, 0x03, 0x05});
    EXPECT_EQ(Strings{"I c P0 ns=2 nr=0"}, l.sent());
  }
}

}  // namespace
}  // namespace lapdtest
