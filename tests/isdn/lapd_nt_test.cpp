// ISDN::LAPD_NT with simulated terminals on the manual clock: TEI assignment,
// check and removal, the per-terminal links (SABME, I frames both ways,
// acknowledgement, retransmission, busy), broadcast SETUP, downlink routing
// by call reference, the timers and the log lines.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/isdn/LapdNtHarness.h"

namespace lapdnttest {
namespace {

using ISDN::LAPD_NT_user;

constexpr uint8_t RR = 0x01, RNR = 0x05, REJ = 0x09;

TEST(LapdNtTei, IdentityRequestsAssignTheLowestFreeTeiOrAreDenied) {
  NtHarness h;
  h.owner.activate();
  h.forget();
  EXPECT_EQ(h.join().tei, 64u);
  EXPECT_EQ(h.join().tei, 65u);
  h.forget();

  h.rx(management(1, 0x34, 0x12, 127));
  EXPECT_EQ(h.sent(), Strings({"FE FF 03 0F 34 12 02 85", "02 85 7F"}));
  ASSERT_NE(h.user(66), nullptr);
  EXPECT_EQ(h.user(66)->state(), LAPD_NT_user::Assigned);
  EXPECT_TRUE(h.user(66)->link_timer_running());

  // A freed TEI is the next one given.
  Terminal t65;
  t65.tei = 65;
  h.rx(t65.u(0x43, true, false));  // DISC
  EXPECT_EQ(h.sent(), Strings({"00 83 73"}));
  EXPECT_EQ(h.user(65), nullptr);
  EXPECT_EQ(h.join().tei, 65u);
  for (unsigned tei = 67; tei <= 71; ++tei) EXPECT_EQ(h.join().tei, tei);
  h.forget();

  struct Case {
    unsigned ai;
    Strings answer;
  } cases[] = {
      {127, {"FE FF 03 0F 34 12 03 FF"}},  // all eight users assigned
      {70, {"FE FF 03 0F 34 12 03 8D"}},   // a fixed automatic TEI
      {10, {}},                            // a non-automatic TEI
  };
  for (const Case& c : cases) {
    h.rx(management(1, 0x34, 0x12, c.ai));
    EXPECT_EQ(h.sent(), c.answer) << "Ai " << c.ai;
  }
}

TEST(LapdNtTei, CheckCycleKeepsAnsweringTerminalsAndDropsSilentOnes) {
  NtHarness h;
  h.owner.activate();
  EXPECT_EQ(h.owner.events, Strings({"activated"}));
  EXPECT_EQ(h.sent(), Strings({"FE FF 03 0F 00 00 04 FF"}));
  EXPECT_TRUE(h.nt->check_timer_running());
  for (int i = 0; i < 3; ++i) h.join();  // 64, 65, 66
  h.forget();

  // Terminals keep their links alive; only the check cycle is watched here.
  auto keepAlive = [&] {
    for (unsigned tei : {64u, 65u, 66u}) {
      Terminal t;
      t.tei = tei;
      if (h.user(tei)) h.rx(t.s(RR, 0));
    }
  };
  for (int s = 0; s < 59; ++s) {
    h.advance(1000);
    if (s % 5 == 0) keepAlive();
  }
  keepAlive();
  h.forget();
  h.advance(1000);
  EXPECT_EQ(h.sent(), Strings({"FE FF 03 0F 00 00 04 FF"}));
  EXPECT_EQ(h.frames.back().at, 60000u + h.frames.front().at);
  for (unsigned tei : {64u, 65u, 66u}) EXPECT_TRUE(h.user(tei)->check_pending()) << tei;

  h.rx(management(5, 0x01, 0x00, 64));
  h.rx(management(5, 0x02, 0x00, 65));
  EXPECT_FALSE(h.user(64)->check_pending());
  EXPECT_FALSE(h.user(64)->check_timer_running());
  h.advance(1999);
  EXPECT_NE(h.user(66), nullptr);
  h.advance(1);
  EXPECT_EQ(h.user(66), nullptr);
  EXPECT_NE(h.user(64), nullptr);
  EXPECT_NE(h.user(65), nullptr);
  EXPECT_EQ(h.sent(), Strings());

  // The same answer again is ignored; another reference means a second
  // terminal on that TEI: removed.
  h.rx(management(5, 0x01, 0x00, 64));
  EXPECT_EQ(h.sent(), Strings());
  EXPECT_NE(h.user(64), nullptr);
  h.rx(management(5, 0x07, 0x00, 64));
  EXPECT_EQ(h.sent(), Strings({"FE FF 03 0F 00 00 06 81", "FE FF 03 0F 00 00 06 81"}));
  EXPECT_EQ(h.user(64), nullptr);

  // An answer for a TEI nobody holds adopts it; one for TEI 127 removes 127.
  h.rx(management(5, 0x03, 0x00, 90));
  EXPECT_EQ(h.sent(), Strings({"02 B5 7F"}));
  ASSERT_NE(h.user(90), nullptr);
  EXPECT_EQ(h.user(90)->check_ri(), 3u);
  h.rx(management(5, 0x03, 0x00, 127));
  EXPECT_EQ(h.sent(), Strings({"FE FF 03 0F 00 00 06 FF", "FE FF 03 0F 00 00 06 FF"}));

  // A verify request starts a check at once.
  h.rx(management(7, 0x00, 0x00, 65));
  EXPECT_EQ(h.sent(), Strings({"FE FF 03 0F 00 00 04 FF"}));
  EXPECT_TRUE(h.user(65)->check_pending());

  // Management frames the manager does not handle.
  for (const Bytes& b : {Bytes{0xFC, 0xFF, 0x03, 0x0F, 0x00, 0x00, 0x01}, Bytes{0xFC, 0xFF, 0x03, 0x0E, 0, 0, 1, 0xFF},
                         Bytes{0xFC, 0xFF, 0x13, 0x0F, 0, 0, 1, 0xFF}, management(2, 0, 0, 127)})
    h.rx(b);
  EXPECT_EQ(h.sent(), Strings()) << "ignored management frames";
}

TEST(LapdNtTei, FrameFromUnknownTeiIsAdoptedOrRemoved) {
  NtHarness h;
  h.owner.activate();
  h.forget();
  Terminal t;
  t.tei = 80;
  h.rx(t.i(q931(0x01, 0x05)));
  EXPECT_EQ(h.sentText(), Strings({"[0/80] SABME c P1", "[0/80] RR r F1 nr=1"}));
  EXPECT_EQ(h.upTaken(), std::vector<Bytes>({q931(0x01, 0x05)}));

  for (int i = 0; i < 7; ++i) h.join();
  h.forget();
  Terminal stranger;
  stranger.tei = 81;
  h.rx(stranger.s(RR, 0));
  EXPECT_EQ(h.sent(), Strings({"FE FF 03 0F 00 00 06 A3", "FE FF 03 0F 00 00 06 A3"}));
  EXPECT_EQ(h.user(81), nullptr);
}

TEST(LapdNtRouting, EightTerminalsGetTheirAnswersAndSetupIsBroadcast) {
  NtHarness none;
  none.down(q931(0x05, 0x05, {0x04, 0x03, 0x80, 0x90, 0xA3}));
  EXPECT_EQ(none.sent(), Strings({"02 FF 03 08 01 05 05 04 03 80 90 A3"}));

  NtHarness h;
  h.owner.activate();
  Terminal t[8];
  for (unsigned i = 0; i < 8; ++i) t[i] = h.join(static_cast<uint8_t>(i));
  h.forget();
  for (unsigned i = 0; i < 8; ++i) h.rx(t[i].i(q931(static_cast<uint8_t>(0x10 + i), 0x05)));
  ASSERT_EQ(h.upTaken().size(), 8u);
  h.forget();

  for (unsigned i = 8; i-- > 0;) h.down(q931(static_cast<uint8_t>(0x90 + i), 0x02));
  Strings expected;
  for (unsigned i = 8; i-- > 0;) expected.push_back("[0/" + std::to_string(64 + i) + "] I c P1 ns=0 nr=1");
  EXPECT_EQ(h.sentText(), expected);

  h.down(q931(0x9F, 0x02));      // no terminal has call reference 0x1F
  h.down({0x08, 0x01, 0x90});    // too short
  EXPECT_EQ(h.sent(), Strings());
  h.down(q931(0x20, 0x05));
  EXPECT_EQ(h.sent(), Strings({"02 FF 03 08 01 20 05"}));

  // A UI frame from a terminal goes up as it is.
  h.rx({0x00, 0xFF, 0x03, 0x08, 0x01, 0x01, 0x7B});
  EXPECT_EQ(h.upTaken(), std::vector<Bytes>({{0x08, 0x01, 0x01, 0x7B}}));
}

// Frames both ways on one terminal's link, with the recovery cases.
TEST(LapdNtLink, IFramesBothWaysAcknowledgementAndRetransmission) {
  NtHarness h;
  h.owner.activate();
  Terminal t = h.join();
  h.forget();

  h.rx(t.i(q931(0x01, 0x05)));
  EXPECT_EQ(h.sentText(), Strings({"[0/64] RR r F1 nr=1"}));
  EXPECT_EQ(h.user(64)->call_reference(), 0x01);
  h.rx(t.i({0x08, 0x01, 0x02}, false));  // 3 octets: counted, not passed up
  EXPECT_EQ(h.user(64)->vr(), 2u);
  EXPECT_EQ(h.upTaken().size(), 1u);
  t.vr = 0;
  EXPECT_EQ(h.sentText(), Strings({"[0/64] RR r F0 nr=2"})) << "acknowledged without a poll";

  h.down(q931(0x81, 0x02));
  h.down(q931(0x81, 0x07));
  EXPECT_EQ(h.sentText(), Strings({"[0/64] I c P1 ns=0 nr=2", "[0/64] I c P1 ns=1 nr=2"}));
  EXPECT_EQ(h.user(64)->state(), LAPD_NT_user::WaitAnswer);
  h.rx(t.s(RR, 1));
  EXPECT_EQ(h.user(64)->ack_count(), 1u);
  EXPECT_EQ(h.user(64)->state(), LAPD_NT_user::WaitAnswer) << "a frame still outstanding";

  // The second frame was lost: T200, not the T203 poll, brings it again;
  // answers that acknowledge nothing leave T200 running.
  h.advance(LAPD_NT_user::T200_ms / 2);
  h.rx(t.s(RR, 1, true));
  h.advance(LAPD_NT_user::T200_ms / 2);
  EXPECT_EQ(h.sentText(), Strings({"[0/64] I c P1 ns=1 nr=2"}));
  h.rx(t.s(RR, 2, true));
  EXPECT_NE(h.user(64), nullptr);
  EXPECT_EQ(h.user(64)->ack_count(), 0u);
  EXPECT_EQ(h.user(64)->state(), LAPD_NT_user::Assigned);

  // Nothing outstanding: T200 polls again.
  h.advance(LAPD_NT_user::T203_ms);
  h.advance(LAPD_NT_user::T200_ms);
  EXPECT_EQ(h.sentText(), Strings({"[0/64] RR c P1 nr=2", "[0/64] RR c P1 nr=2"}));
  h.rx(t.s(RR, 2, true));

  // A retransmitted frame carries the current N(R).
  h.down(q931(0x81, 0x4D));
  t.vr = 2;
  t.vs = 2;
  h.rx(t.i(q931(0x01, 0x5A)));
  EXPECT_EQ(h.sentText(), Strings({"[0/64] I c P1 ns=2 nr=2", "[0/64] RR r F1 nr=3"}));
  h.rx(t.s(REJ, 2, true, false));
  EXPECT_EQ(h.sentText(), Strings({"[0/64] RR r F1 nr=3", "[0/64] I c P1 ns=2 nr=3"}));
  EXPECT_EQ(h.user(64)->state(), LAPD_NT_user::WaitAnswer);

  // Out of sequence: REJ with F = P.
  h.rx(t.i(q931(0x01, 0x7D), true));  // N(S) 3 expected, 3 sent: in sequence
  h.forget();
  t.vs = 9;
  h.rx(t.i(q931(0x01, 0x7D), false));
  EXPECT_EQ(h.sentText(), Strings({"[0/64] REJ r F0 nr=4"}));
  EXPECT_EQ(h.upTaken().size(), 0u);

  // An N(R) beyond V(S) is refused.
  h.rx(t.s(RR, 5));
  EXPECT_EQ(h.user(64), nullptr);
  EXPECT_EQ(h.sentText(), Strings());
}

TEST(LapdNtLink, RejectBeforeAnyAcknowledgementResendsEverything) {
  NtHarness h;
  h.owner.activate();
  Terminal t = h.join();
  h.rx(t.i(q931(0x03, 0x05)));
  h.forget();
  for (uint8_t m : {0x02, 0x07, 0x01}) h.down(q931(0x83, m));
  h.forget();
  h.rx(t.s(REJ, 0));
  EXPECT_EQ(h.sentText(),
            Strings({"[0/64] I c P1 ns=0 nr=1", "[0/64] I c P1 ns=1 nr=1", "[0/64] I c P1 ns=2 nr=1"}));
  EXPECT_EQ(h.user(64)->ack_count(), 3u);
  h.rx(t.s(RR, 3));
  EXPECT_EQ(h.user(64)->ack_count(), 0u);
  EXPECT_EQ(h.user(64)->va(), 2u);
}

// Seven I frames outstanding at most: an eighth message waits, REJ sends
// all seven again from the oldest, and the eighth follows once an
// acknowledgement opens the window.
TEST(LapdNtLink, AnEighthMessageWaitsForTheWindow) {
  NtHarness h;
  h.owner.activate();
  Terminal t = h.join();
  h.rx(t.i(q931(0x03, 0x05)));
  h.forget();
  for (uint8_t m = 0x10; m < 0x18; ++m) h.down(q931(0x83, m));
  Strings seven;
  for (int ns = 0; ns < 7; ++ns) seven.push_back("[0/64] I c P1 ns=" + std::to_string(ns) + " nr=1");
  EXPECT_EQ(h.sentText(), seven);
  EXPECT_EQ(h.user(64)->ack_count(), 7u);
  EXPECT_EQ(h.user(64)->out_count(), 1u);
  h.rx(t.s(REJ, 0));
  EXPECT_EQ(h.sentText(), seven) << "all again, the eighth still waiting";
  h.rx(t.s(RR, 3));
  EXPECT_EQ(h.sentText(), Strings({"[0/64] I c P1 ns=7 nr=1"}));
  EXPECT_EQ(h.user(64)->ack_count(), 5u);
  EXPECT_EQ(h.user(64)->out_count(), 0u);
  h.rx(t.s(RR, 8));
  EXPECT_EQ(h.user(64)->ack_count(), 0u);
  EXPECT_EQ(h.user(64)->state(), LAPD_NT_user::Assigned);
  h.rx(t.s(RR, 7));  // behind V(A)
  EXPECT_EQ(h.user(64), nullptr);
}

// An I frame without a poll is acknowledged at once: by the I frames its
// N(R) lets out when messages wait for the window, else by an RR response.
TEST(LapdNtLink, AnIFrameWithoutAPollIsAcknowledgedAtOnce) {
  NtHarness h;
  h.owner.activate();
  Terminal t = h.join();
  h.rx(t.i(q931(0x03, 0x05)));
  for (uint8_t m = 0x10; m < 0x18; ++m) h.down(q931(0x83, m));
  h.forget();
  t.vr = 7;
  h.rx(t.i(q931(0x03, 0x45), false));
  EXPECT_EQ(h.sentText(), Strings({"[0/64] I c P1 ns=7 nr=2"})) << "the waiting message carries the N(R)";
  t.vr = 8;
  h.rx(t.i(q931(0x03, 0x46), false));
  EXPECT_EQ(h.sentText(), Strings({"[0/64] RR r F0 nr=3"}));
  t.vs = 9;
  h.rx(t.i(q931(0x03, 0x47), false));
  EXPECT_EQ(h.sentText(), Strings({"[0/64] REJ r F0 nr=3"})) << "out of sequence: REJ alone";
  EXPECT_EQ(h.upTaken().size(), 2u);
}

TEST(LapdNtLink, SilentTerminalIsUnassignedFourteenSecondsAfterItsLastAcknowledgement) {
  NtHarness h;
  h.owner.activate();
  Terminal t = h.join();
  h.rx(t.i(q931(0x03, 0x05)));
  h.down(q931(0x83, 0x02));
  h.advance(300);
  h.rx(t.s(RR, 1));
  const uint32_t lastAck = Mux::milliseconds();
  h.forget();
  h.rx(management(5, 0, 0, 64));  // keep the check cycle out of the way
  while (h.user(64) && Mux::milliseconds() - lastAck < 20000) h.advance(100);
  EXPECT_EQ(Mux::milliseconds() - lastAck, 14000u);
  EXPECT_EQ(h.sentText(), Strings(4, "[0/64] RR c P1 nr=1"));
}

// The I frames in hex texts from sent(): N(S) and the last octet of each;
// other frames are left out.
struct SentI {
  unsigned ns;
  unsigned last;
  bool operator==(const SentI& o) const { return ns == o.ns && last == o.last; }
};
std::vector<SentI> iFrames(const Strings& hexFrames) {
  std::vector<SentI> out;
  for (const std::string& f : hexFrames) {
    std::vector<unsigned> b;
    std::istringstream in(f);
    for (std::string x; in >> x;) b.push_back(static_cast<unsigned>(std::stoul(x, nullptr, 16)));
    if (b.size() > 4 && b[0] == 0x02 && !(b[2] & 1)) out.push_back({b[2] >> 1, b.back()});
  }
  return out;
}

// What refuses says of a message down: null, or its reason with whether
// the terminal's queue is full.
std::string refusal(NtHarness& h, const Bytes& message) {
  Packet p;
  h.owner.prepare_head(p);
  for (uint8_t b : message) p.put(b);
  bool full = true;
  const char* why = h.nt->refuses(p, &full);
  return why ? std::string(why) + (full ? " (full)" : "") : "";
}

TEST(LapdNtRouting, MessagesNoTerminalCarriesAreNamedBeforehand) {
  NtHarness h;
  EXPECT_EQ(refusal(h, q931(0x83, 0x7B)), "no terminal with its call reference") << "none assigned";
  EXPECT_EQ(refusal(h, q931(0x83, 0x05)), "") << "SETUP is broadcast";
  h.owner.activate();
  Terminal t = h.join();
  h.rx(t.i(q931(0x03, 0x05)));
  EXPECT_EQ(refusal(h, q931(0x83, 0x7B)), "");
  EXPECT_EQ(refusal(h, q931(0x84, 0x7B)), "no terminal with its call reference") << "a call reference not used";
  EXPECT_EQ(refusal(h, {0x08, 0x01, 0x83}), "no call reference and message type");
  h.rx(t.s(RR, 5));  // out of range: the terminal is unassigned
  ASSERT_EQ(h.user(64), nullptr);
  EXPECT_EQ(refusal(h, q931(0x83, 0x7B)), "no terminal with its call reference") << "unassigned";
}

// A busy terminal holds 128 messages; one more is refused and the held ones
// keep their order.
TEST(LapdNtLink, BusyTerminalHolds128MessagesAndRefusesMore) {
  NtHarness h;
  h.owner.activate();
  Terminal t = h.join();
  h.rx(t.i(q931(0x03, 0x05)));
  h.rx(t.s(RNR, 0));
  EXPECT_TRUE(h.user(64)->peer_busy());
  h.forget();
  for (unsigned m = 0; m < 128; ++m) h.down(q931(0x83, 0x7B, {static_cast<uint8_t>(m)}));
  EXPECT_EQ(refusal(h, q931(0x83, 0x7B, {128})), "queue full (the terminal holds 128 messages) (full)");
  for (unsigned m = 128; m < 130; ++m) h.down(q931(0x83, 0x7B, {static_cast<uint8_t>(m)}));
  EXPECT_EQ(h.sent(), Strings());
  EXPECT_EQ(h.user(64)->out_count(), 128u);

  // The end of the busy condition releases no more than the window; the
  // rest follows as acknowledgements come, by RR or by an I frame's N(R),
  // and later messages wait behind them.
  h.rx(t.s(RR, 0));
  const Strings first = h.sent();
  ASSERT_EQ(first.size(), 7u);
  EXPECT_EQ(first.front(), "02 81 00 03 08 01 83 7B 00");
  EXPECT_EQ(first.back(), "02 81 0C 03 08 01 83 7B 06");
  EXPECT_FALSE(h.user(64)->peer_busy());
  EXPECT_EQ(h.user(64)->ack_count(), 7u);
  EXPECT_EQ(h.user(64)->out_count(), 121u);
  h.down(q931(0x83, 0x7B, {0xAA}));
  EXPECT_EQ(h.sent(), Strings());
  EXPECT_EQ(h.user(64)->out_count(), 122u);

  std::vector<SentI> got = iFrames(first);
  for (int round = 0; round < 40 && h.user(64) && h.user(64)->out_count() > 0; ++round) {
    t.vr = got.size() % 128;
    if (round % 2)
      h.rx(t.s(RR, t.vr));
    else
      h.rx(t.i(q931(0x03, 0x45)));
    const std::vector<SentI> more = iFrames(h.sent());
    ASSERT_FALSE(more.empty()) << "round " << round;
    EXPECT_LE(more.size(), 7u);
    got.insert(got.end(), more.begin(), more.end());
  }
  ASSERT_NE(h.user(64), nullptr);
  std::vector<SentI> want;
  for (unsigned m = 0; m < 128; ++m) want.push_back({m, m});
  want.push_back({0, 0xAA});
  EXPECT_EQ(got, want);

  h.rx(t.s(RR, 1));
  EXPECT_NE(h.user(64), nullptr);
  EXPECT_EQ(h.user(64)->ack_count(), 0u);
  EXPECT_EQ(h.user(64)->va(), 0u);
  EXPECT_EQ(h.user(64)->state(), LAPD_NT_user::Assigned);
}

// 200 messages to a terminal that acknowledges each I frame as it comes:
// every one leaves once, in order, N(S) wrapping at 128, never more than
// seven outstanding.
TEST(LapdNtLink, TwoHundredMessagesWrapTheNumberingInOrder) {
  NtHarness h;
  h.owner.activate();
  Terminal t = h.join();
  h.rx(t.i(q931(0x03, 0x05)));
  h.forget();
  std::vector<SentI> got;
  for (unsigned m = 0; m < 200; ++m) {
    h.down(q931(0x83, 0x7B, {static_cast<uint8_t>(m)}));
    const std::vector<SentI> now = iFrames(h.sent());
    got.insert(got.end(), now.begin(), now.end());
    EXPECT_LE(h.user(64)->ack_count(), 7u);
    if (m % 10 == 9) {
      h.rx(t.s(RR, got.size() % 128));
      const std::vector<SentI> more = iFrames(h.sent());
      got.insert(got.end(), more.begin(), more.end());
    }
  }
  for (int round = 0; round < 10 && h.user(64)->out_count() > 0; ++round) {
    h.rx(t.s(RR, got.size() % 128));
    const std::vector<SentI> more = iFrames(h.sent());
    got.insert(got.end(), more.begin(), more.end());
  }
  std::vector<SentI> want;
  for (unsigned m = 0; m < 200; ++m) want.push_back({m % 128, m});
  EXPECT_EQ(got, want);
  h.rx(t.s(RR, 200 % 128));
  ASSERT_NE(h.user(64), nullptr);
  EXPECT_EQ(h.user(64)->ack_count(), 0u);
}

TEST(LapdNtLink, UnnumberedAndMalformedFrames) {
  struct Case {
    const char* what;
    Bytes frame;  // from TEI 64
    Strings sent;
    bool assigned;
  } cases[] = {
      {"SABME command", {0x00, 0x81, 0x7F}, {"[0/64] UA r F1"}, true},
      {"SABME response", {0x02, 0x81, 0x7F}, {}, true},
      {"DISC command", {0x00, 0x81, 0x53}, {"[0/64] UA r F1"}, false},
      {"DISC without P", {0x00, 0x81, 0x43}, {}, false},
      {"DM response", {0x02, 0x81, 0x1F}, {}, false},
      {"DM command", {0x00, 0x81, 0x1F}, {}, true},
      {"FRMR response", {0x02, 0x81, 0x87, 0, 0, 0}, {}, false},
      {"XID", {0x00, 0x81, 0xBF}, {}, true},
      {"UA", {0x02, 0x81, 0x73}, {}, true},
      {"UI", {0x00, 0x81, 0x03, 0x08}, {}, true},
      {"two octets", {0x00, 0x81}, {}, true},
      {"address octet 0 extension set", {0x01, 0x81, 0x53}, {}, true},
      {"address octet 1 extension clear", {0x00, 0x80, 0x53}, {}, true},
      {"I frame as response", {0x02, 0x81, 0x00, 0x01, 0x08, 0x01, 0x01, 0x05}, {}, true},
      {"I frame without N(R)", {0x00, 0x81, 0x00}, {}, true},
      {"S frame without N(R)", {0x02, 0x81, 0x01}, {}, true},
      {"S frame of unknown type", {0x02, 0x81, 0x0D, 0x00}, {}, true},
      {"RR command with P", {0x00, 0x81, 0x01, 0x01}, {"[0/64] RR r F1 nr=0"}, true},
  };
  for (const Case& c : cases) {
    NtHarness h;
    h.owner.activate();
    h.join();
    h.forget();
    h.rx(c.frame);
    EXPECT_EQ(h.sentText(), c.sent) << c.what;
    EXPECT_EQ(h.user(64) != nullptr, c.assigned) << c.what;
  }
}

TEST(LapdNtLink, DeactivationFreesEveryTerminalAndStopsTheChecks) {
  NtHarness h;
  h.owner.activate();
  h.join();
  h.join();
  h.forget();
  h.owner.deactivate();
  EXPECT_EQ(h.user(64), nullptr);
  EXPECT_EQ(h.user(65), nullptr);
  EXPECT_FALSE(h.nt->check_timer_running());
  for (unsigned i = 0; i < ISDN::LAPD_NT::kUsers; ++i) EXPECT_FALSE(h.nt->user(i).link_timer_running()) << i;
  h.advanceBy(70000);
  EXPECT_EQ(h.sent(), Strings());
}

TEST(LapdNtLog, LinesCarryTheObjectAndItsState) {
  std::ostringstream captured;
  std::streambuf* saved = std::clog.rdbuf(captured.rdbuf());
  {
    NtHarness h(2);
    h.owner.activate();
    Terminal t = h.join();
    h.rx(t.i(q931(0x01, 0x05)));
    h.rx(t.s(RNR, 0));
    h.advance(ISDN::LAPD_NT::TeiCheck_ms);
    h.rx(management(5, 0x09, 0x00, 64));
    h.rx(management(1, 0, 0, 10));
    h.owner.deactivate();
  }
  std::clog.rdbuf(saved);
  EXPECT_EQ(captured.str(),
            "LAPD(NT BRI):activate\n"
            "LAPD(NT BRI):Checking Tei values....\n"
            "LAPD(NT BRI):recieved identity request,TEI assigned:64\n"
            "LAPD_user(NT BRI)[unassigned]:assigned\n"
            "LAPD_user(NT BRI)[Tei=64,assigned]received I frame\n"
            "LAPD_user(NT BRI)[Tei=64,assigned]ack queue\n"
            "LAPD_user(NT BRI)[Tei=64,assigned]received RNR frame\n"
            "LAPD_user(NT BRI)[Tei=64,assigned]set busy\n"
            "LAPD_user(NT BRI)[Tei=64,assigned,busy]ack queue\n"
            "LAPD(NT BRI):Checking Tei values....\n"
            "LAPD_user(NT BRI)[Tei=64,wait_answer,busy]checking started\n"
            "LAPD(NT BRI):TEI 64 checked\n"
            "LAPD_user(NT BRI)[Tei=64,wait_answer,check,busy]checked\n"
            "LAPD(NT BRI):recieved identity request with wrong Ai=10,ignored\n"
            "LAPD(NT BRI):deactivate\n"
            "LAPD_user(NT BRI)[Tei=64,wait_answer,busy]unassigned\n"
            "LAPD_user(NT BRI)[unassigned]:unassigned\n"
            "LAPD_user(NT BRI)[unassigned]:unassigned\n"
            "LAPD_user(NT BRI)[unassigned]:unassigned\n"
            "LAPD_user(NT BRI)[unassigned]:unassigned\n"
            "LAPD_user(NT BRI)[unassigned]:unassigned\n"
            "LAPD_user(NT BRI)[unassigned]:unassigned\n"
            "LAPD_user(NT BRI)[unassigned]:unassigned\n");
}

}  // namespace
}  // namespace lapdnttest
