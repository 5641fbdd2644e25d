// SS7::SLC in service: sequence numbers, acknowledgement, negative
// acknowledgement and retransmission, the buffers, T7, the failures of the
// error correction and the counters.
#include <gtest/gtest.h>

#include "tests/ss7/SlcHarness.h"

namespace slctest {
namespace {

const std::string kDown = "deactivated- impossible phasing";

Bytes tail(const Bytes& b) { return Bytes(b.begin() + 3, b.end()); }

TEST(SlcTransfer, MsusGoOutNumberedAndWaitForAcknowledgement) {
  LinkHarness l;
  l.bringUp();
  const uint32_t t0 = Mux::milliseconds();
  l.send(body(0));
  ASSERT_EQ(l.channel.sent.size(), 1u);
  EXPECT_EQ(l.channel.sent[0].bytes, (Bytes{0xFF, 0x80, 0x05, 0x03, 0x00, 0x00, 0xA3, 0xA4}));
  EXPECT_EQ(l.sent(), Strings{"MSU b=127/1 f=0/1 li=5"});
  EXPECT_EQ(l.link->rtb_count(), 1u);
  EXPECT_EQ(l.link->timer_deadline(), t0 + 12000);
  l.loop.run(5000);
  l.send(body(1));
  l.send(body(2));
  EXPECT_EQ(l.sent(), (Strings{"MSU b=127/1 f=1/1 li=5", "MSU b=127/1 f=2/1 li=5"}));
  // Only the first MSU started T7.
  EXPECT_EQ(l.link->timer_deadline(), t0 + 12000);
  EXPECT_EQ(l.link->rtb_count(), 3u);
  // Acknowledging the first restarts T7 and sends nothing.
  l.rx(fisu(0, true, 127, true));
  EXPECT_EQ(l.sent(), Strings{});
  EXPECT_EQ(l.link->rtb_count(), 2u);
  EXPECT_EQ(l.link->fsnf(), 1u);
  EXPECT_EQ(l.link->timer_deadline(), t0 + 5000 + 12000);
  // Repeating the acknowledgement changes nothing.
  l.rx(fisu(0, true, 127, true));
  EXPECT_EQ(l.link->timer_deadline(), t0 + 5000 + 12000);
  // Acknowledging all stops T7.
  l.rx(fisu(2, true, 127, true));
  EXPECT_EQ(l.link->rtb_count(), 0u);
  EXPECT_FALSE(l.link->timer_pending());
  EXPECT_STREQ(l.state(), "worked");
  EXPECT_EQ(l.events(), Strings{});
}

TEST(SlcTransfer, LengthIndicator) {
  LinkHarness l;
  l.bringUp();
  for (unsigned n : {3u, 62u, 63u, 70u}) {
    l.send(body(n, n));
    const Bytes& b = l.channel.sent.back().bytes;
    EXPECT_EQ(b.size(), n + 3);
    EXPECT_EQ(b[2], n < 63 ? n : 63u) << n;
    EXPECT_EQ(tail(b), body(n, n));
  }
  // Units shorter than an MSU would reach the far end as a FISU or an LSSU.
  Capture err(std::cerr);
  for (unsigned n : {0u, 1u, 2u}) l.send(Bytes(n, 0x03));
  EXPECT_EQ(l.channel.sent.size(), 4u);
  EXPECT_EQ(err.take(),
            "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): ignoring short msu: \n"
            "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): ignoring short msu: 03\n"
            "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): ignoring short msu: 03 03\n");
}

TEST(SlcTransfer, MessagesOutsideServiceAreDropped) {
  LinkHarness l;
  l.send(body(0));
  l.owner.activate();
  l.rx(lssu(SLC::SIN));
  l.forget();
  l.send(body(1));
  EXPECT_EQ(l.sent(), Strings{});
  EXPECT_EQ(l.link->tb_count(), 0u);
}

TEST(SlcTransfer, ReceivedMsusAreAcknowledgedAndDelivered) {
  LinkHarness l;
  l.bringUp();
  l.rx(msu(127, true, 0, true, body(0)));
  EXPECT_EQ(l.sent(), Strings{"FISU b=0/1 f=127/1"});
  EXPECT_EQ(l.link->bsnt(), 0u);
  l.rx(msu(127, true, 1, true, body(1)));
  EXPECT_EQ(l.sent(), Strings{"FISU b=1/1 f=127/1"});
  // A duplicate: dropped without a word.
  l.rx(msu(127, true, 1, true, body(1)));
  EXPECT_EQ(l.sent(), Strings{});
  EXPECT_EQ(l.owner.messages, (std::vector<Bytes>{body(0), body(1)}));
  // A FISU that repeats the last FSN asks for nothing.
  l.rx(fisu(127, true, 1, true));
  EXPECT_EQ(l.sent(), Strings{});
  EXPECT_EQ(l.link->statistics().nacks, 0u);
}

TEST(SlcTransfer, GapIsNegativelyAcknowledged) {
  LinkHarness l;
  l.bringUp();
  l.rx(msu(127, true, 0, true, body(0)));
  l.forget();
  // FSN 2 after 0: discarded, BIB inverted.
  l.rx(msu(127, true, 2, true, body(2)));
  EXPECT_EQ(l.sent(), Strings{"FISU b=0/0 f=127/1"});
  EXPECT_EQ(l.link->statistics().nacks, 1u);
  // Until the far end's FIB follows, its MSUs are discarded (their BSNs still
  // count) and nothing more is asked for.
  l.send(body(100));
  EXPECT_EQ(l.sent(), Strings{"MSU b=0/0 f=0/1 li=5"});
  l.rx(msu(0, true, 1, true, body(1)));
  l.rx(msu(0, true, 2, true, body(2)));
  l.rx(fisu(0, true, 2, true));
  EXPECT_EQ(l.sent(), Strings{});
  EXPECT_EQ(l.link->rtb_count(), 0u);
  EXPECT_EQ(l.owner.messages.size(), 1u);
  EXPECT_EQ(l.link->statistics().nacks, 1u);
  // The retransmission, with the FIB inverted.
  l.rx(msu(0, true, 1, false, body(1)));
  EXPECT_EQ(l.sent(), Strings{"FISU b=1/0 f=0/1"});
  l.rx(msu(0, true, 2, false, body(2)));
  EXPECT_EQ(l.sent(), Strings{"FISU b=2/0 f=0/1"});
  EXPECT_EQ(l.owner.messages, (std::vector<Bytes>{body(0), body(1), body(2)}));
  // A FISU showing a missing MSU: also a negative acknowledgement.
  l.rx(fisu(0, true, 4, false));
  EXPECT_EQ(l.sent(), Strings{"FISU b=2/1 f=0/1"});
  EXPECT_EQ(l.link->statistics().nacks, 2u);
  EXPECT_STREQ(l.state(), "worked");
}

TEST(SlcTransfer, RetransmissionOnRequest) {
  LinkHarness l;
  l.bringUp();
  for (unsigned k = 0; k < 4; ++k) l.send(body(k));
  l.forget();
  // The far end inverts its BIB with BSN 0: MSUs 1 to 3 go again, same FSNs,
  // FIB following the BIB, in order.
  l.rx(fisu(0, false, 127, true));
  EXPECT_EQ(l.sent(), (Strings{"MSU b=127/1 f=1/0 li=5", "MSU b=127/1 f=2/0 li=5", "MSU b=127/1 f=3/0 li=5"}));
  for (unsigned k = 1; k < 4; ++k) EXPECT_EQ(tail(l.channel.sent[3 + k].bytes), body(k));
  EXPECT_EQ(l.link->statistics().retransmissions, 1u);
  EXPECT_EQ(l.link->rtb_count(), 3u);
  EXPECT_EQ(l.link->fsnf(), 1u);
  EXPECT_EQ(l.link->fsnl(), 3u);
  // The next MSU follows on.
  l.send(body(4));
  EXPECT_EQ(l.sent(), Strings{"MSU b=127/1 f=4/0 li=5"});
  // Further units with the same BIB are no new request.
  l.rx(fisu(2, false, 127, true));
  EXPECT_EQ(l.sent(), Strings{});
  EXPECT_EQ(l.link->statistics().retransmissions, 1u);
  // MSUs waiting in the TB follow the retransmitted ones.
  l.channel.refuse = 2;
  l.send(body(5));
  l.send(body(6));
  EXPECT_EQ(l.link->tb_count(), 2u);
  l.rx(fisu(2, true, 127, true));
  EXPECT_EQ(l.sent(), (Strings{"MSU b=127/1 f=3/1 li=5", "MSU b=127/1 f=4/1 li=5", "MSU b=127/1 f=5/1 li=5",
                               "MSU b=127/1 f=6/1 li=5"}));
  EXPECT_EQ(l.link->statistics().retransmissions, 2u);
}

TEST(SlcTransfer, AbnormalBsnAndFib) {
  Capture err(std::cerr);
  {
    LinkHarness l;
    l.bringUp();
    l.link->log.msu_processing = true;
    l.send(body(0));
    l.forget();
    // A BSN outside the window once is ignored, a valid one clears it.
    l.rx(fisu(5, true, 127, true));
    l.rx(fisu(127, true, 127, true));
    l.rx(fisu(5, true, 127, true));
    EXPECT_STREQ(l.state(), "worked");
    EXPECT_EQ(l.link->rtb_count(), 1u);
    EXPECT_EQ(err.take(), "");
    l.rx(fisu(5, true, 127, true));
    EXPECT_STREQ(l.state(), "idle");
    EXPECT_EQ(l.sent(), Strings{"SIOS"});
    EXPECT_EQ(l.events(), Strings{kDown});
    EXPECT_EQ(err.take(),
              "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): bad su acknowledgement received:  BSN=5 BIB=1 FSN=127 FIB=1\n"
              "SS7/L2 [dpc=5, slc=0, trunk=1] (idle): discard 0 msu in TB and 1 unacknowledged in RTB\n");
  }
  {
    LinkHarness l;
    l.bringUp();
    l.link->log.msu_processing = true;
    // A FIB that differs from the BIB with no request outstanding: once
    // ignored, twice the end.
    l.rx(fisu(127, true, 127, false));
    l.rx(msu(127, true, 0, false, body(0)));
    EXPECT_STREQ(l.state(), "idle");
    EXPECT_EQ(l.sent(), Strings{"SIOS"});
    EXPECT_TRUE(l.owner.messages.empty());
    EXPECT_EQ(err.take(),
              "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): bad start of a retransmission:  BSN=127 BIB=1 FSN=0 FIB=0\n");
  }
  {
    // A matching FIB in between clears the first.
    LinkHarness l;
    l.bringUp();
    l.rx(fisu(127, true, 127, false));
    l.rx(fisu(127, true, 127, true));
    l.rx(fisu(127, true, 127, false));
    EXPECT_STREQ(l.state(), "worked");
  }
}

// A unit whose BSN processing takes the link out of service is not handled
// further: no FISU after SIOS, nothing delivered.
TEST(SlcTransfer, HandlingStopsWhenTheLinkGoesIdle) {
  {
    LinkHarness l;
    l.bringUp();
    l.rx(fisu(9, true, 127, true));
    EXPECT_EQ(l.sent(), Strings{});
    l.rx(msu(9, true, 0, true, body(0)));
    EXPECT_STREQ(l.state(), "idle");
    EXPECT_EQ(l.sent(), Strings{"SIOS"});
    EXPECT_TRUE(l.owner.messages.empty());
  }
  {
    LinkHarness l;
    l.bringUp();
    l.rx(fisu(9, true, 127, true));
    l.rx(fisu(9, true, 5, true));  // would also ask for MSUs 0 to 5
    EXPECT_EQ(l.sent(), Strings{"SIOS"});
    EXPECT_EQ(l.link->statistics().nacks, 0u);
  }
  {
    // The first abnormal BSN lets the rest of the unit through.
    LinkHarness l;
    l.bringUp();
    l.rx(msu(9, true, 0, true, body(0)));
    EXPECT_EQ(l.sent(), Strings{"FISU b=0/1 f=127/1"});
    EXPECT_EQ(l.owner.messages.size(), 1u);
  }
}

TEST(SlcTransfer, T7) {
  LinkHarness l;
  l.bringUp();
  l.link->log.timers = true;
  Capture log(std::clog);
  Capture err(std::cerr);
  l.send(body(0));
  l.loop.run(8000);
  l.send(body(1));
  l.rx(fisu(0, true, 127, true));  // restarts T7
  l.loop.run(11999);
  EXPECT_STREQ(l.state(), "worked");
  l.forget();
  l.loop.advance(1);
  EXPECT_STREQ(l.state(), "idle");
  EXPECT_EQ(l.sent(), Strings{"SIOS"});
  EXPECT_EQ(l.events(), Strings{kDown});
  EXPECT_EQ(log.take(), "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): T7 expired: 1 packets in RTB.\n");
  EXPECT_EQ(err.take(), "SS7/L2 [dpc=5, slc=0, trunk=1] (idle): discard 0 msu in TB and 1 unacknowledged in RTB\n");
  // Back in idle the RTB is empty and the sequence state reset.
  EXPECT_EQ(l.link->rtb_count(), 0u);
  EXPECT_EQ(l.link->bsnt(), 127u);
  EXPECT_EQ(l.link->fsnt(), 127u);
}

TEST(SlcTransfer, BuffersAndStatistics) {
  LinkHarness l;
  l.bringUp();
  Capture err(std::cerr);
  Capture log(std::clog);
  l.link->log.raw_transmit = true;
  // A channel that takes nothing: MSUs wait in the TB, the 201st is refused.
  l.channel.refuse = 1000;
  for (unsigned k = 0; k < 201; ++k) l.send(body(k));
  EXPECT_EQ(l.link->tb_count(), 200u);
  EXPECT_EQ(l.link->statistics().tb_overflows, 1u);
  EXPECT_EQ(err.take(), "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): no space in TB buffer, TB=200 RTB=0 ignoring msu: " +
                            hex(body(200)) + "\n");
  EXPECT_NE(log.take().find("(worked):  tx full!\n"), std::string::npos);
  // Fill-in units meanwhile keep the FSN of the last MSU sent.
  l.channel.refuse = 0;
  l.rx(msu(127, true, 0, true, body(0)));
  EXPECT_EQ(l.sent(), Strings{"FISU b=0/1 f=127/1"});
  l.link->log.raw_transmit = false;
  // The channel is ready: 127 go, the rest waits for the window.
  l.link->on_hdlc_ready();
  EXPECT_EQ(l.link->rtb_count(), 127u);
  EXPECT_EQ(l.link->tb_count(), 73u);
  EXPECT_EQ(l.link->statistics().rtb_size, 127u);
  Strings s = l.sent();
  ASSERT_EQ(s.size(), 127u);
  EXPECT_EQ(s.front(), "MSU b=0/1 f=0/1 li=5");
  EXPECT_EQ(s.back(), "MSU b=0/1 f=126/1 li=5");
  // Acknowledging opens the window for the waiting MSUs.
  l.rx(fisu(9, true, 0, true));
  s = l.sent();
  ASSERT_EQ(s.size(), 10u);
  EXPECT_EQ(s.front(), "MSU b=0/1 f=127/1 li=5");
  EXPECT_EQ(s.back(), "MSU b=0/1 f=8/1 li=5");
  EXPECT_EQ(tail(l.channel.sent.back().bytes), body(136));
  EXPECT_EQ(l.link->rtb_count(), 127u);
  EXPECT_EQ(l.link->tb_count(), 63u);

  // The counters: 1 + 2 + 1 FISUs of 3 octets and 137 MSUs of 8 sent (no
  // LSSU); SIO, SIN, FISU, MSU and FISU received.
  const SLC::Statistics& st = l.link->statistics();
  EXPECT_EQ(st.su_sent, 4u + 137u);
  EXPECT_EQ(st.octets_sent, 4u * 3u + 137u * 8u);
  EXPECT_EQ(st.su_received, 5u);
  EXPECT_EQ(st.octets_received, 4u + 4u + 3u + 8u + 3u);
  EXPECT_EQ(st.tb_overflows, 1u);
  EXPECT_EQ(st.rtb_size, 127u);
  EXPECT_EQ(st.retransmissions, 0u);
  EXPECT_EQ(st.nacks, 0u);

  // Out of service: the waiting and the unacknowledged MSUs are discarded
  // at once, with a line; the next period in service has nothing to say.
  l.rx(lssu(SLC::SIOS));
  const std::string lines = err.take();
  EXPECT_NE(lines.find("SS7/L2 [dpc=5, slc=0, trunk=1] (idle): discard 63 msu in TB and 127 unacknowledged in RTB\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(l.link->tb_count(), 0u);
  EXPECT_EQ(l.link->rtb_count(), 0u);
  l.bringUp();
  EXPECT_EQ(err.take(), "");
}

TEST(SlcTransfer, SendMsuAndCongestionClock) {
  LinkHarness l;
  l.bringUp();
  Packet empty;
  empty.reserve_head(3);
  l.link->log.msu_processing = true;
  {
    Capture err(std::cerr);
    EXPECT_FALSE(l.link->send_msu(empty));
    EXPECT_EQ(err.take(), "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): fail to send msu (bad packet)\n");
  }
  // Without head room as well: the header goes on a copy.
  Packet p = packet(body(7));
  EXPECT_TRUE(l.link->send_msu(p));
  EXPECT_EQ(l.sent(), Strings{"MSU b=127/1 f=127/1 li=5"});
  EXPECT_EQ(bytesOf(p), body(7));
  EXPECT_EQ(l.link->rtb_count(), 0u);

  SLC link;
  EXPECT_TRUE(link.CoutCongestion());
  l.loop.advance(999);
  EXPECT_TRUE(link.CoutCongestion());
  l.loop.advance(1);
  EXPECT_FALSE(link.CoutCongestion());
  EXPECT_TRUE(link.CoutCongestion());
}

}  // namespace
}  // namespace slctest
