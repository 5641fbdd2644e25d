// ISDN::LAPD data transfer: the window of 7, acknowledgement, REJ and
// retransmission from the acknowledge queue, timer recovery, queued messages
// leaving when the link comes up, refused sends, the queue limit and the flow
// status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "asn1/schema/ACP.h"
#include "tests/isdn/LapdHarness.h"

namespace lapdtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Message i: a Q.931-looking message whose last octet is i.
Bytes msg(unsigned i) { return {0x08, 0x01, 0x01, 0x05, static_cast<uint8_t>(i)}; }

class LapdData : public ::testing::Test {
 protected:
  LapdData() { h.make(Side::user); }
  ~LapdData() override {}
  void TearDown() override {
    h.channel.sent.clear();
    h.owner.messages.clear();
  }

  // Up through the peer's SABME.
  void up() {
    h.rx(cmd("SABME", true));
    h.clear();
  }
  // Octets after the 4 header octets of frame i of the channel.
  Bytes payload(size_t i) const {
    const Bytes& b = h.channel.sent.at(i).bytes;
    return Bytes(b.begin() + 4, b.end());
  }

  LinkHarness h;
};

TEST_F(LapdData, WindowOfSevenThenAcknowledged) {
  up();
  for (unsigned i = 0; i < 8; ++i) h.send(msg(i));
  EXPECT_THAT(h.sent(), ElementsAre("I c P0 ns=0 nr=0", "I c P0 ns=1 nr=0", "I c P0 ns=2 nr=0", "I c P0 ns=3 nr=0",
                                    "I c P0 ns=4 nr=0", "I c P0 ns=5 nr=0", "I c P0 ns=6 nr=0"));
  EXPECT_EQ(h.link->outgoing_count(), 1u);
  EXPECT_EQ(h.link->ack_count(), 7u);
  EXPECT_EQ(h.timers(), "T200");
  for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(payload(i), msg(i));

  h.rx(resp("RR", false, 1));
  EXPECT_THAT(h.sent(), ElementsAre("I c P0 ns=7 nr=0"));
  EXPECT_EQ(payload(7), msg(7));
  EXPECT_EQ(h.link->ack_count(), 7u);
  h.rx(resp("RR", false, 8));
  EXPECT_EQ(h.link->ack_count(), 0u);
  EXPECT_EQ(h.timers(), "T203");
  EXPECT_EQ(h.vars(), "VS=8 VA=8 VR=0");
}

// A REJ after frames 0 to 4: 2, 3, 4 go again in order with the current N(R)
// and one header each, ahead of what waits.
TEST_F(LapdData, RejRetransmitsFromTheAcknowledgeQueue) {
  up();
  for (unsigned i = 0; i < 5; ++i) h.send(msg(i));
  h.sent();
  h.rx(iframe(0, 0));  // V(R) becomes 1
  EXPECT_THAT(h.sent(), ElementsAre("RR r F0 nr=1"));
  h.send(msg(5));
  EXPECT_THAT(h.sent(), ElementsAre("I c P0 ns=5 nr=1"));
  const uint32_t retrains = h.link->stats().retrains;

  h.rx(resp("REJ", false, 2));
  EXPECT_THAT(h.sent(), ElementsAre("I c P0 ns=2 nr=1", "I c P0 ns=3 nr=1", "I c P0 ns=4 nr=1", "I c P0 ns=5 nr=1"));
  EXPECT_EQ(h.link->stats().retrains - retrains, 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(h.channel.sent[7 + i].bytes.size(), 4u + msg(0).size());
    EXPECT_EQ(payload(7 + i), msg(2 + static_cast<unsigned>(i)));
  }
  // Sent a third time: still one header.
  h.rx(resp("REJ", false, 4));
  EXPECT_THAT(h.sent(), ElementsAre("I c P0 ns=4 nr=1", "I c P0 ns=5 nr=1"));
  EXPECT_EQ(h.channel.sent.back().bytes.size(), 4u + msg(0).size());
  EXPECT_EQ(payload(h.channel.sent.size() - 1), msg(5));
}

TEST_F(LapdData, RetransmittedBeforeWaiting) {
  up();
  for (unsigned i = 0; i < 9; ++i) h.send(msg(i));
  h.sent();
  h.rx(resp("REJ", false, 5));
  EXPECT_THAT(h.sent(), ElementsAre("I c P0 ns=5 nr=0", "I c P0 ns=6 nr=0", "I c P0 ns=7 nr=0", "I c P0 ns=8 nr=0"));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(payload(7 + i), msg(5 + static_cast<unsigned>(i)));
}

// A message without head room is framed on a copy as well.
TEST_F(LapdData, MessageWithoutHeadRoom) {
  up();
  Packet p = packet({0x08, 0x01, 0x01, 0x05}, 0);
  h.owner.message(p);
  ASSERT_EQ(h.channel.sent.size(), 1u);
  EXPECT_EQ(h.channel.sent[0].bytes, (Bytes{0x00, 0x01, 0x00, 0x00, 0x08, 0x01, 0x01, 0x05}));
  EXPECT_EQ(bytesOf(p), (Bytes{0x08, 0x01, 0x01, 0x05}));
}

// No answer to three I frames: T200 polls (timer recovery), nothing new goes
// out meanwhile, and the answer brings retransmission and state 6.
TEST_F(LapdData, TimerRecovery) {
  up();
  for (unsigned i = 0; i < 3; ++i) h.send(msg(i));
  h.sent();
  h.advance(LAPD::T200_ms);
  EXPECT_THAT(h.sent(), ElementsAre("RR c P1 nr=0"));
  EXPECT_EQ(h.state(), 7u);
  h.send(msg(3));
  h.rx(iframe(0, 1));  // acknowledges frame 0, answered with RR
  EXPECT_THAT(h.sent(), ElementsAre("RR r F0 nr=1"));
  h.advance(LAPD::T200_ms);
  EXPECT_THAT(h.sent(), ElementsAre("RR c P1 nr=1"));
  h.rx(resp("RR", true, 1));
  EXPECT_EQ(h.state(), 6u);
  EXPECT_THAT(h.sent(), ElementsAre("I c P0 ns=1 nr=1", "I c P0 ns=2 nr=1", "I c P0 ns=3 nr=1"));
  EXPECT_EQ(payload(h.channel.sent.size() - 1), msg(3));
  EXPECT_EQ(h.link->stats().t200, 2u);
}

// An out-of-sequence I frame is rejected once; repeats without P are
// ignored; the next in-sequence frame clears the exception.
TEST_F(LapdData, RejectExceptionOnce) {
  up();
  h.rx(iframe(0, 0));
  h.rx(iframe(2, 0));
  h.rx(iframe(3, 0));
  h.rx(iframe(3, 0, true));
  EXPECT_THAT(h.sent(), ElementsAre("RR r F0 nr=1", "REJ r F0 nr=1", "RR r F1 nr=1"));
  EXPECT_TRUE(h.link->full_state().RejectException);
  h.rx(iframe(1, 0));
  EXPECT_FALSE(h.link->full_state().RejectException);
  EXPECT_THAT(h.sent(), ElementsAre("RR r F0 nr=2"));
  EXPECT_EQ(h.owner.messages.size(), 2u);
  EXPECT_EQ(h.link->stats().rejected, 3u);
  EXPECT_EQ(h.link->stats().received, 2u);
}

// Messages that wait in state 3, or during an establishment layer 3 asked
// for, leave as soon as the UA brings state 6.
TEST_F(LapdData, QueuedMessagesLeaveOnEstablishment) {
  h.send(msg(0));
  h.send(msg(1));
  EXPECT_THAT(h.sent(), IsEmpty());
  h.owner.activate();
  h.send(msg(2));
  EXPECT_THAT(h.sent(), ElementsAre("SABME c P1"));
  h.rx(resp("UA", true));
  EXPECT_THAT(h.sent(), ElementsAre("I c P0 ns=0 nr=0", "I c P0 ns=1 nr=0", "I c P0 ns=2 nr=0"));
  EXPECT_THAT(h.events(), ElementsAre("activated"));
}

TEST_F(LapdData, QueuedMessagesLeaveOnPeerEstablishment) {
  h.send(msg(0));
  h.rx(cmd("SABME", true));
  EXPECT_THAT(h.sent(), ElementsAre("UA r F1", "I c P0 ns=0 nr=0"));
}

// A refused I frame stays at the head of the queue and leaves when the
// channel is ready again; a refused S or U frame is not repeated.
TEST_F(LapdData, RefusedSends) {
  up();
  h.channel.refuse = 1;
  h.send(msg(0));
  EXPECT_THAT(h.sent(), IsEmpty());
  EXPECT_EQ(h.link->outgoing_count(), 1u);
  h.link->on_hdlc_ready();
  EXPECT_THAT(h.sent(), ElementsAre("I c P0 ns=0 nr=0"));
  h.channel.refuse = 1;
  h.rx(iframe(0, 1, true));
  EXPECT_THAT(h.sent(), IsEmpty());
  h.link->on_hdlc_ready();
  EXPECT_THAT(h.sent(), IsEmpty());
}

// 89 waiting messages stop the flow (one notification), the 129th is
// dropped and counted, and draining to 64 or fewer starts it again.
TEST_F(LapdData, QueueLimitAndFlowStatus) {
  for (unsigned i = 0; i < 130; ++i) {
    h.send(msg(i));
    if (i == 87) {
      EXPECT_THAT(h.events(), IsEmpty());
    }
    if (i == 88) {
      EXPECT_THAT(h.events(), ElementsAre("flow 1"));
    }
  }
  EXPECT_EQ(h.link->outgoing_count(), 128u);
  EXPECT_EQ(h.link->stats().out_overflows, 2u);
  EXPECT_EQ(h.link->stats().taken, 130u);
  EXPECT_THAT(h.events(), IsEmpty());
  h.owner.activate();
  h.rx(resp("UA", true));
  EXPECT_THAT(h.events(), ElementsAre("activated"));
  unsigned acked = 0;
  for (int round = 0; round < 20 && h.link->flow_status() == LAPD::FlowStatus::stopped; ++round) {
    acked += 7;
    h.rx(resp("RR", false, static_cast<int>(acked)));
  }
  // 128 - 10 windows of 7.
  EXPECT_EQ(h.link->outgoing_count(), 58u);
  EXPECT_THAT(h.events(), ElementsAre("flow 0"));
  EXPECT_EQ(payload(h.channel.sent.size() - 1), msg(69));
}

TEST_F(LapdData, EmptyMessageIsOnlyCounted) {
  up();
  h.send({});
  EXPECT_THAT(h.sent(), IsEmpty());
  EXPECT_EQ(h.link->stats().taken, 1u);
  EXPECT_EQ(h.link->stats().empty, 1u);
  EXPECT_EQ(h.link->outgoing_count(), 0u);
}

// GetInfo reports a changed record only.
TEST_F(LapdData, GetInfoReportsChanges) {
  ACP::IsdnLinkInfo info;
  EXPECT_TRUE(h.link->GetInfo(info));
  EXPECT_FALSE(h.link->GetInfo(info));
  up();
  h.send(msg(0));
  ACP::IsdnLinkInfo second;
  EXPECT_TRUE(h.link->GetInfo(second));
  EXPECT_EQ(second.get_lapdState().getValue(), ACP::LAPDState::multiple_frame_established);
  EXPECT_EQ(second.get_msuTxCount().getValue(), 1);
  EXPECT_EQ(second.get_vs().getValue(), 1);
  EXPECT_EQ(second.get_queueAck().getValue(), 1);
  EXPECT_TRUE(second.get_t200run().getValue());
  EXPECT_FALSE(h.link->GetInfo(second));
  h.rx(resp("RR", false, 1));
  EXPECT_TRUE(h.link->GetInfo(second));
  EXPECT_EQ(second.get_va().getValue(), 1);
}

}  // namespace
}  // namespace lapdtest
