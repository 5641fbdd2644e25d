// ISDN::LAPD reception and timers: the received-event table on both sides,
// frames the link must drop, T200 with its N200 retries, T203 polling, the
// one-timer rule, the basic-rate TEI request with T202 and its reference
// numbers, and the TEI messages a network-side link ignores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/Random.h"
#include "tests/isdn/LapdCases.h"
#include "tests/isdn/LapdHarness.h"

namespace lapdtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LapdEvents : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every pool block held by a test is back once its link is gone.
    h.reset();
    EXPECT_EQ(Packet::pool_free(), packet_pool_blocks);
  }
  LinkHarness& fresh(Side::type side, bool bri) {
    h.reset();  // one loop driver at a time
    h = std::make_unique<LinkHarness>();
    h->make(side, bri);
    return *h;
  }
  std::unique_ptr<LinkHarness> h;
};

TEST_F(LapdEvents, ReceivedEventTable) {
  int runs = 0;
  for (const EventCase& c : eventCases()) {
    for (Start start : c.starts) {
      for (Side::type side : {Side::user, Side::network}) {
        if (teiStart(start) && side == Side::network) continue;
        LinkHarness& l = fresh(side, teiStart(start));
        ++runs;
        bring(l, start);
        EXPECT_EQ(l.sent(), broughtBy(start)) << name(start);
        const unsigned before = l.state();
        l.forget();
        l.rx(c.frame);
        std::ostringstream where;
        where << name(start) << " " << (side == Side::user ? "user" : "network") << " <- "
              << describe(encode(l.peerSide(), c.frame), l.peerSide());
        SCOPED_TRACE(where.str());
        EXPECT_EQ(l.sent(), c.sent);
        EXPECT_EQ(l.events(), c.events);
        EXPECT_EQ(l.state(), c.state < 0 ? before : static_cast<unsigned>(c.state));
        if (!c.timers.empty()) {
          EXPECT_EQ(l.timers(), c.timers);
        }
        if (!c.vars.empty()) {
          EXPECT_EQ(l.vars(), c.vars);
        }
      }
    }
  }
  EXPECT_GT(runs, 150);
}

// Frames the link drops without a word: too short for their type, broken
// address octets, another TEI on a basic-rate user link.
TEST_F(LapdEvents, MalformedFramesAreDropped) {
  struct Case {
    const char* what;
    Bytes frame;
    bool bri;
  };
  const Case cases[] = {
      {"one octet", {0x02}, false},
      {"address only", {0x02, 0x01}, false},
      {"I frame without N(R)", {0x02, 0x01, 0x00}, false},
      {"RR without N(R)", {0x02, 0x01, 0x01}, false},
      {"REJ without N(R)", {0x02, 0x01, 0x09}, false},
      {"EA set in octet 1", {0x03, 0x01, 0x00, 0x00, 0x08}, false},
      {"EA clear in octet 2", {0x02, 0x00, 0x00, 0x00, 0x08}, false},
      {"another TEI", {0x02, 0x05, 0x00, 0x00, 0x08}, true},
      {"undefined U frame", {0x02, 0x01, 0xAF}, false},
      {"S frame code 3", {0x02, 0x01, 0x0D, 0x00}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkHarness& l = fresh(Side::user, c.bri);
    l.rx(cmd("SABME", true));
    l.forget();
    l.rx(c.frame);
    EXPECT_THAT(l.sent(), IsEmpty());
    EXPECT_THAT(l.events(), IsEmpty());
    EXPECT_EQ(l.vars(), "VS=0 VA=0 VR=0");
    EXPECT_EQ(l.link->stats().received, 0u);
  }
}

// A basic-rate user link takes frames to its own TEI and to the group TEI.
TEST_F(LapdEvents, BasicRateUserTakesOwnAndGroupTei) {
  LinkHarness& l = fresh(Side::user, true);
  l.rx(Bytes{0x02, 0x01, 0x7F});  // SABME to TEI 0
  EXPECT_THAT(l.sent(), ElementsAre("UA r F1"));
  l.rx(Bytes{0x02, 0xFF, 0x00, 0x00, 0x08, 0x01, 0x01, 0x05});  // I to TEI 127
  EXPECT_THAT(l.events(), ElementsAre("activated", "message 08 01 01 05"));
}

// DL-ESTABLISH with no answer: SABME four times 1000 ms apart, then MDL-ERROR
// 64, state 3 and the deactivation.
TEST_F(LapdEvents, T200RetriesSabmeN200TimesThenGivesUp) {
  LinkHarness& l = fresh(Side::user, false);
  const uint32_t t0 = Mux::milliseconds();
  l.owner.activate();
  EXPECT_EQ(l.channel.sent.at(0).bytes, (Bytes{0x00, 0x01, 0x7F}));
  for (int i = 0; i < 4; ++i) l.advance(LAPD::T200_ms);
  ASSERT_EQ(l.channel.sent.size(), 4u);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(l.channel.sent[i].at - t0, i * 1000u);
  EXPECT_THAT(l.sent(), ElementsAre("SABME c P1", "SABME c P1", "SABME c P1", "SABME c P1"));
  EXPECT_THAT(l.events(), ElementsAre("status Unsuccessful retransmission (N200 times) - SABME",
                                      "deactivated- link error (T200 expired N200 times)"));
  EXPECT_EQ(l.state(), 3u);
  EXPECT_EQ(l.timers(), "-");
  EXPECT_EQ(l.link->stats().t200, 4u);
}

// DL-RELEASE with no answer: DISC four times, then MDL-ERROR 128.
TEST_F(LapdEvents, T200RetriesDiscN200TimesThenGivesUp) {
  LinkHarness& l = fresh(Side::network, false);
  l.rx(cmd("SABME", true));
  l.forget();
  l.owner.deactivate();
  for (int i = 0; i < 4; ++i) l.advance(LAPD::T200_ms);
  EXPECT_THAT(l.sent(), ElementsAre("DISC c P1", "DISC c P1", "DISC c P1", "DISC c P1"));
  EXPECT_THAT(l.events(), ElementsAre("status Unsuccessful retransmission (N200 times) - DISC",
                                      "deactivated- link error (T200 expired N200 times)"));
  EXPECT_EQ(l.state(), 3u);
}

// An idle link polls after T203; unanswered polls end in a re-establishment
// that is not reported as a deactivation, and then in the SABME give-up.
TEST_F(LapdEvents, T203PollsAndTimerRecoveryFails) {
  LinkHarness& l = fresh(Side::user, false);
  l.rx(cmd("SABME", true));
  l.forget();
  const uint32_t t0 = Mux::milliseconds();
  l.advance(LAPD::T203_ms - 1);
  EXPECT_THAT(l.sent(), IsEmpty());
  l.advance(1);
  EXPECT_THAT(l.sent(), ElementsAre("RR c P1 nr=0"));
  EXPECT_EQ(l.state(), 7u);
  for (int i = 0; i < 3; ++i) l.advance(LAPD::T200_ms);
  EXPECT_THAT(l.sent(), ElementsAre("RR c P1 nr=0", "RR c P1 nr=0", "RR c P1 nr=0"));
  EXPECT_THAT(l.events(), IsEmpty());
  l.advance(LAPD::T200_ms);
  EXPECT_THAT(l.sent(), ElementsAre("SABME c P1"));
  EXPECT_THAT(l.events(), ElementsAre("status Unsuccessful retransmission (N200 times) - Status enquiry"));
  EXPECT_EQ(l.state(), 4u);
  EXPECT_EQ(l.channel.sent.back().at - t0, 14000u);
  for (int i = 0; i < 4; ++i) l.advance(LAPD::T200_ms);
  EXPECT_THAT(l.sent(), ElementsAre("SABME c P1", "SABME c P1", "SABME c P1"));
  EXPECT_THAT(l.events(), ElementsAre("status Unsuccessful retransmission (N200 times) - SABME",
                                      "deactivated- link error (T200 expired N200 times)"));
  EXPECT_EQ(l.link->stats().t203, 1u);
}

// A poll answered with F=1 ends the timer recovery.
TEST_F(LapdEvents, T203PollAnswered) {
  LinkHarness& l = fresh(Side::network, false);
  l.rx(cmd("SABME", false));
  l.advance(LAPD::T203_ms);
  l.forget();
  l.rx(resp("RR", true, 0));
  EXPECT_EQ(l.state(), 6u);
  EXPECT_EQ(l.timers(), "T203");
  EXPECT_EQ(l.link->timer_deadline(), Mux::milliseconds() + LAPD::T203_ms);
}

// A timer started or stopped while another is flagged is reported, in the
// fixed order, and the pending expiry is the last one started.
TEST_F(LapdEvents, OneTimerRuleBreaches) {
  // T200 runs on after a DL-RELEASE in state 4; the peer's SABME starts T203.
  LinkHarness& l = fresh(Side::user, false);
  l.owner.activate();
  l.owner.deactivate();
  EXPECT_EQ(l.state(), 3u);
  EXPECT_EQ(l.timers(), "T200");
  l.forget();
  l.rx(cmd("SABME", true));
  EXPECT_THAT(l.events(), ElementsAre("status trying to start T203 while T200 running", "activated"));
  EXPECT_EQ(l.timers(), "T200 T203");
  EXPECT_EQ(l.link->timer_deadline(), Mux::milliseconds() + LAPD::T203_ms);
  // A REJ stops T200 (T203 flagged) and starts T203 (T200 cleared by then).
  l.rx(resp("REJ", false, 0));
  EXPECT_THAT(l.events(), ElementsAre("status trying to stop T200 while T203 running"));
  EXPECT_EQ(l.timers(), "T203");

  // Basic rate: the assignment in state 2 starts T200 over T202 and stops T202
  // under T200.
  LinkHarness& b = fresh(Side::user, true);
  b.link->mdl_remove();
  b.owner.activate();
  b.forget();
  b.rx(Bytes{0xFE, 0xFF, 0x03, 0x0F, 0x34, 0x12, 0x02, 0x81});
  EXPECT_THAT(b.sent(), ElementsAre("[0/64] SABME c P1"));
  EXPECT_THAT(b.events(), ElementsAre("status trying to start T200 while T202 running",
                                      "status trying to stop T202 while T200 running"));
  EXPECT_EQ(b.state(), 4u);
  EXPECT_EQ(b.timers(), "T200");
  EXPECT_EQ(b.link->full_state().tei, 64u);
}

// The basic-rate user side asks for a TEI five times, 2000 ms apart, each
// with a new reference number, then gives up in state 0.
TEST_F(LapdEvents, T202FiveIdentityRequestsThenGivesUp) {
  LinkHarness& l = fresh(Side::user, true);
  l.link->mdl_remove();
  l.forget();
  const uint32_t t0 = Mux::milliseconds();
  l.owner.activate();
  EXPECT_EQ(l.state(), 2u);
  EXPECT_EQ(l.timers(), "T202");
  for (int i = 0; i < 4; ++i) l.advance(LAPD::T202_ms);
  ASSERT_EQ(l.channel.sent.size(), 5u);
  for (unsigned i = 0; i < 5; ++i) {
    const uint8_t ri = static_cast<uint8_t>(0x34 + i);
    EXPECT_EQ(l.channel.sent[i].bytes, (Bytes{0xFC, 0xFF, 0x03, 0x0F, ri, 0x12, 0x01, 0xFF})) << i;
    EXPECT_EQ(l.channel.sent[i].at - t0, i * 2000u);
  }
  EXPECT_THAT(l.events(), IsEmpty());
  l.advance(LAPD::T202_ms - 1);
  EXPECT_EQ(l.state(), 2u);
  l.advance(1);
  EXPECT_EQ(l.state(), 0u);
  EXPECT_THAT(l.events(), ElementsAre("deactivated- link error (T202 expired N202 times)"));
  EXPECT_EQ(l.channel.sent.size(), 5u);
  EXPECT_EQ(l.link->stats().t202, 5u);
}

// Unless replaced, the reference numbers are the daemon's random numbers,
// not the C library's sequence.
TEST_F(LapdEvents, ReferenceNumbersComeFromTheDaemonsGenerator) {
  LAPD link(Side::user, 0);
  Random::setSource([] { return 0xFEDC5678u; });
  const int drawn = link.random();
  Random::setSource(nullptr);
  EXPECT_EQ(0x5678, drawn & 0xFFFF);
}

// TEI management messages on the basic-rate user side, and those a
// network-side link ignores.
TEST_F(LapdEvents, TeiManagement) {
  const Bytes request{0xFC, 0xFF, 0x03, 0x0F, 0x34, 0x12, 0x01, 0xFF};
  auto mgmt = [](unsigned ri, uint8_t type, unsigned ai) {
    return Bytes{0xFE, 0xFF, 0x03, 0x0F, static_cast<uint8_t>(ri), static_cast<uint8_t>(ri >> 8), type,
                 static_cast<uint8_t>(ai << 1 | 1)};
  };

  {
    SCOPED_TRACE("assignment in state 1: state 3, T200 runs out there and only counts");
    LinkHarness& l = fresh(Side::user, true);
    l.link->mdl_remove();
    l.send({0x08, 0x01, 0x01, 0x05});  // state 1, request sent
    EXPECT_EQ(l.channel.sent.back().bytes, request);
    l.rx(mgmt(0x1235, 2, 64));  // another Ri: ignored
    EXPECT_EQ(l.state(), 1u);
    l.rx(mgmt(0x1234, 2, 64));
    EXPECT_EQ(l.state(), 3u);
    EXPECT_EQ(l.timers(), "T200");
    l.forget();
    l.advance(LAPD::T200_ms);
    EXPECT_EQ(l.state(), 3u);
    EXPECT_THAT(l.sent(), IsEmpty());
    EXPECT_EQ(l.link->stats().t200, 1u);
    // The queued message leaves once the link is up, with the new TEI.
    l.owner.activate();
    EXPECT_THAT(l.sent(), ElementsAre("[0/64] SABME c P1"));
    l.rx(Bytes{0x00, 0x81, 0x73});
    EXPECT_THAT(l.sent(), ElementsAre("[0/64] I c P0 ns=0 nr=0"));
  }
  {
    SCOPED_TRACE("denial: logged, MDL-ERROR, repeated at the next T202");
    LinkHarness& m = fresh(Side::user, true);
    m.link->mdl_remove();
    m.send({0x08});  // state 1
    m.forget();
    m.rx(mgmt(0x1234, 3, 127));
    EXPECT_THAT(m.events(), ElementsAre("status Tei Assign - Tei denied"));
    EXPECT_EQ(m.state(), 1u);
    m.advance(LAPD::T202_ms);
    EXPECT_EQ(m.channel.sent.back().bytes, (Bytes{0xFC, 0xFF, 0x03, 0x0F, 0x35, 0x12, 0x01, 0xFF}));
  }
  {
    SCOPED_TRACE("check request: answered in states 3 to 7 for 127 or the own TEI");
    LinkHarness& l = fresh(Side::user, true);
    l.rx(mgmt(0x0000, 4, 127));
    EXPECT_EQ(l.channel.sent.back().bytes, (Bytes{0xFC, 0xFF, 0x03, 0x0F, 0x00, 0x00, 0x05, 0x01}));
    l.rx(mgmt(0x0000, 4, 5));  // another TEI
    EXPECT_EQ(l.channel.sent.size(), 1u);
    l.link->mdl_remove();
    l.rx(mgmt(0x0000, 4, 127));  // state 0
    EXPECT_EQ(l.channel.sent.size(), 1u);
  }
  {
    SCOPED_TRACE("remove in state 6: deactivated, queues emptied, new request");
    LinkHarness& l = fresh(Side::user, true);
    l.rx(cmd("SABME", true));
    l.rx(resp("RNR", false, 0));  // the peer is busy: messages wait
    l.send({0x08, 0x01});
    l.forget();
    l.rx(mgmt(0x0000, 6, 127));
    EXPECT_THAT(l.events(), ElementsAre("deactivated- error (MDL-REMOVE received)"));
    EXPECT_THAT(l.sent(), ElementsAre("[63/127] UI c P0"));
    EXPECT_EQ(l.channel.sent.back().bytes, request);
    EXPECT_EQ(l.state(), 1u);
    EXPECT_EQ(l.link->outgoing_count(), 0u);
    EXPECT_EQ(l.timers(), "T202");
  }
  {
    SCOPED_TRACE("a DL-DATA in state 0 starts the TEI request");
    LinkHarness& l = fresh(Side::user, true);
    l.link->mdl_remove();
    l.forget();
    l.send({0x08});
    EXPECT_EQ(l.state(), 1u);
    EXPECT_EQ(l.timers(), "T202");
    EXPECT_EQ(l.channel.sent.back().bytes, request);
    l.owner.activate();  // state 2, the request runs on
    EXPECT_EQ(l.state(), 2u);
    EXPECT_EQ(l.channel.sent.size(), 1u);
  }
  // Messages for the user side reaching a network-side link: each logged
  // and ignored, in state 3 and in state 6, for the group and for TEI 0.
  const struct {
    uint8_t type;
    unsigned ri, ai;
  } forUser[] = {{2, 0x1234, 64}, {3, 0x1234, 127}, {4, 0, 127}, {4, 0, 0}, {6, 0, 127}, {6, 0, 0}};
  for (bool established : {false, true}) {
    for (const auto& m : forUser) {
      SCOPED_TRACE("network side, " + std::string(established ? "state 6" : "state 3") + ", type " +
                   std::to_string(m.type) + " Ai " + std::to_string(m.ai));
      LinkHarness& l = fresh(Side::network, true);
      if (established) {
        l.owner.activate();
        l.rx(resp("UA", true));
        ASSERT_EQ(l.state(), 6u);
      }
      l.forget();
      std::ostringstream log;
      std::streambuf* const saved = std::clog.rdbuf(log.rdbuf());
      l.rx(Bytes{0xFC, 0xFF, 0x03, 0x0F, static_cast<uint8_t>(m.ri), static_cast<uint8_t>(m.ri >> 8), m.type,
                 static_cast<uint8_t>(m.ai << 1 | 1)});
      std::clog.rdbuf(saved);
      EXPECT_THAT(log.str(), ::testing::HasSubstr("TEI management message type " + std::to_string(m.type) +
                                                  " (Ai=" + std::to_string(m.ai) + ") is for the user side, ignored"));
      EXPECT_THAT(l.sent(), IsEmpty());
      EXPECT_THAT(l.events(), IsEmpty());
      EXPECT_EQ(l.state(), established ? 6u : 3u);
      // The link goes on as before: a message leaves at once when it is up,
      // a DL-ESTABLISH sends SABME when it is not.
      if (established) {
        l.send({0x08, 0x01});
        EXPECT_THAT(l.sent(), ElementsAre("I c P0 ns=0 nr=0"));
      } else {
        l.owner.activate();
        EXPECT_THAT(l.sent(), ElementsAre("SABME c P1"));
      }
    }
  }
}

// UI frames with a layer-3 message.
TEST_F(LapdEvents, UiWithLayer3Message) {
  const Bytes ui{0x02, 0xFF, 0x03, 0x08, 0x01, 0x01, 0x05};
  {
    SCOPED_TRACE("basic-rate user side, state 3: SABME, state 4, message delivered");
    LinkHarness& l = fresh(Side::user, true);
    l.rx(ui);
    EXPECT_THAT(l.sent(), ElementsAre("SABME c P1"));
    EXPECT_THAT(l.events(), ElementsAre("message 08 01 01 05"));
    EXPECT_EQ(l.state(), 4u);
    l.rx(ui);  // state 4: delivered, the establishment goes on as it was
    EXPECT_THAT(l.sent(), IsEmpty());
    EXPECT_THAT(l.events(), ElementsAre("message 08 01 01 05"));
    EXPECT_EQ(l.state(), 4u);
  }
  {
    SCOPED_TRACE("basic-rate network side: delivered, nothing else");
    LinkHarness& l = fresh(Side::network, true);
    l.rx(Bytes{0x00, 0xFF, 0x03, 0x08, 0x01, 0x01, 0x05});
    EXPECT_THAT(l.sent(), IsEmpty());
    EXPECT_THAT(l.events(), ElementsAre("message 08 01 01 05"));
    EXPECT_EQ(l.state(), 3u);
  }
  {
    SCOPED_TRACE("primary rate: ignored, also in state 0, and no TEI message");
    LinkHarness& l = fresh(Side::user, false);
    l.link->mdl_remove();
    l.rx(ui);
    l.rx(Bytes{0xFE, 0xFF, 0x03, 0x0F, 0x00, 0x00, 0x04, 0xFF});
    l.owner.activate();
    l.advance(LAPD::T202_ms);
    EXPECT_THAT(l.sent(), IsEmpty());
    EXPECT_EQ(l.events(), Strings{});
  }
}

}  // namespace
}  // namespace lapdtest
