// TPKTTracer on real loopback sockets and the real loop: frame assembly and
// its limits, who gets what Send writes, the peers it drops, and the pause
// when accept runs out of descriptors.
#include "control/TPKTTracer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/control/ControlLoop.h"
#include "testing/DescriptorFill.h"

namespace {

using namespace ctltest;

// The payload is copied, then stored before the hook runs, so a hook can call tracer.Send while
// the tracer is still inside OnReceive.
struct Collector : TPKTTracer::Receiver {
  void OnReceive(void const* data, unsigned int length) override {
    frames.emplace_back(static_cast<char const*>(data), length);
    if (then) then(frames.back());
  }
  std::vector<std::string> frames;
  std::function<void(std::string const&)> then;
};

class TracerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tracer.Listen(0));
    tracer.SetReceiver(&receiver);
  }

  // The kernel completes a connect before the tracer accepts it, so the count is taken first and
  // the loop runs until it has grown by one. Without that wait a Send straight after could miss
  // the new peer.
  Fd peer() {
    size_t before = tracer.connection_count();
    Fd c = connectTo(tracer.port());
    EXPECT_TRUE(loop.until([&] { return tracer.connection_count() == before + 1; }, 100));
    return c;
  }

  void settle() { loop.advance(20); }

  WarpLoop loop;
  Output output;
  Collector receiver;
  // Declared last and so destroyed first, while the receiver it was given still exists.
  TPKTTracer tracer;
};

TEST_F(TracerTest, FramesUpToTheLimitAreDeliveredInOrder) {
  Fd c = peer();
  EXPECT_EQ(output.log(), "ACP connection open from " + nameOf(c) + "\n");
  std::string largest(512, 'L');
  // The empty frame in the middle yields no call to the receiver, but it must not cost the
  // connection or the frame behind it.
  writeAll(c, frame(largest) + frame("") + frame("after"));
  settle();
  EXPECT_EQ(receiver.frames, (std::vector<std::string>{largest, "after"}));
  EXPECT_EQ(tracer.connection_count(), 1u);
}

TEST_F(TracerTest, AFrameSplitOverSeveralReadsIsAssembled) {
  Fd c = peer();
  std::string f = frame("split payload");
  // Two cuts fall inside the four-byte header, after bytes 1 and 3. The third piece carries the
  // last header byte with "spli", the fourth "t payload".
  for (std::string piece : {f.substr(0, 1), f.substr(1, 2), f.substr(3, 5), f.substr(8)}) {
    writeAll(c, piece);
    settle();
    loop.advance(10000);  // no time-out, however long it takes
  }
  EXPECT_EQ(receiver.frames, std::vector<std::string>{"split payload"});
}

TEST_F(TracerTest, APeerThatBreaksTheFramingIsDropped) {
  // The length field counts the header too: 0x0258 is 600, 4 bytes of header and 596 of payload,
  // over the 512 allowed. A length of 3 can't even cover the header. The other two cases carry
  // correct lengths, 8 and 5, so only the version or the reserved byte can be the cause.
  struct Case {
    char const* name;
    std::string bytes;
  } cases[] = {
      {"too long", bytes({3, 0, 0x02, 0x58}) + std::string(596, 'x')},
      {"wrong version", bytes({4, 0, 0, 8, 1, 2, 3, 4})},
      {"wrong reserved", bytes({3, 1, 0, 5, 1})},
      {"too short", bytes({3, 0, 0, 3})},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    Fd good = peer();
    Fd bad = peer();
    writeAll(bad, k.bytes);
    EXPECT_TRUE(loop.until([&] { return tracer.connection_count() == 1; }, 100));
    EXPECT_TRUE(closedByOtherSide(bad));
    EXPECT_TRUE(receiver.frames.empty());
    writeAll(good, frame("fine"));
    settle();
    EXPECT_EQ(receiver.frames, std::vector<std::string>{"fine"});
    // The next case expects an empty list and exactly one surviving peer, so both are reset here.
    receiver.frames.clear();
    good.close();
    EXPECT_TRUE(loop.until([&] { return tracer.connection_count() == 0; }, 100));
  }
}

TEST_F(TracerTest, SendGoesToEveryPeerOrFromTheReceiverToTheSenderOnly) {
  Fd a = peer();
  Fd b = peer();
  tracer.Send("all", 3);
  EXPECT_EQ(readSome(a), frame("all"));
  EXPECT_EQ(readSome(b), frame("all"));

  // Sent from inside OnReceive, the frame goes back to b alone, while the same call made outside
  // reached both peers.
  receiver.then = [&](std::string const& f) { tracer.Send(("re:" + f).data(), static_cast<unsigned>(f.size() + 3)); };
  writeAll(b, frame("ping"));
  settle();
  EXPECT_EQ(readSome(b), frame("re:ping"));
  EXPECT_EQ(readSome(a, 50), "");
}

TEST_F(TracerTest, APeerThatCannotTakeAWholeFrameIsDropped) {
  // Made by hand because the receive buffer has to shrink before connect, when TCP settles the
  // window scale. Nothing reads this socket during the sends, so data backs up into the tracer's
  // side.
  Fd slow(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int small = 4096;
  setsockopt(slow.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  INet4::Addr a;
  a.Assign("127.0.0.1", nullptr);
  a.sin_port = htons(tracer.port());
  ASSERT_EQ(connect(slow.get(), a.Sockaddr(), INet4::Addr::Length()), 0);
  ASSERT_TRUE(loop.until([&] { return tracer.connection_count() == 1; }, 100));
  Fd fast = peer();
  std::string block(60000, 'b');
  // Gives up after 1000 blocks, 60 MB. Draining fast after each block leaves slow as the one that
  // falls behind.
  for (int i = 0; i < 1000 && tracer.connection_count() == 2; ++i) {
    tracer.Send(block.data(), static_cast<unsigned>(block.size()));
    readSome(fast, 0);
  }
  EXPECT_EQ(tracer.connection_count(), 1u);
  EXPECT_TRUE(closedByOtherSide(slow));
  tracer.Send("still", 5);
  std::string got;
  // Earlier blocks may still be queued ahead of this frame and a read can end inside it, so the
  // search covers everything gathered so far.
  for (int i = 0; i < 100 && got.find(frame("still")) == std::string::npos; ++i) got += readSome(fast, 20);
  EXPECT_NE(got.find(frame("still")), std::string::npos);
}

// Under the sanitizers a full descriptor table is no test: their own checks
// need free descriptors and report false faults without them.
#ifndef MOLVANE_UNDER_SANITIZER
TEST_F(TracerTest, AcceptOutOfDescriptorsPausesTheListenerASecond) {
  int polls = 0;
  loop.filter = [&](pollfd& p) {
    if (isListeningSocket(p.fd)) ++polls;
  };
  // Connected before the table is filled, since the client needs a descriptor too; it then waits
  // in the listen queue.
  Fd c = connectTo(tracer.port());
  uint32_t failed = 0;
  {
    DescriptorFill fill;
    ASSERT_GT(fill.held(), 0u);
    // Accept fails in this pass and the pause begins. The count still being 1 after the passes
    // below shows that a paused listener is left out of the poll set instead of spinning on a
    // connection it can't take.
    loop.pass();
    failed = WarpLoop::now();
    EXPECT_TRUE(tracer.accept_paused());
    for (int i = 0; i < 200 && WarpLoop::now() - failed < 999; ++i) loop.pass();
    EXPECT_EQ(polls, 1);
  }
  ASSERT_TRUE(loop.until([&] { return tracer.connection_count() == 1; }, 1000));
  EXPECT_GE(WarpLoop::now() - failed, Control::AcceptBackOff::pause_ms);
  EXPECT_EQ(output.err(), "can't accept connection: " + std::string(strerror(EMFILE)) + "\n");
  EXPECT_EQ(output.log(), "ACP connection open from " + nameOf(c) + "\n");
}
#endif

TEST_F(TracerTest, ListenFailsOnABusyPort) {
  TPKTTracer second;
  // On failure the port stays 0 and nothing is printed, so the return value is what tells the
  // caller.
  EXPECT_FALSE(second.Listen(tracer.port()));
  EXPECT_EQ(second.port(), 0);
  EXPECT_EQ(output.err() + output.log(), "");
}

}  // namespace
