// The controller's link to the whole daemon over TCP: a ping and its exact
// answer, a command no service takes, a frame that does not decode, floods
// of bad bytes, slot numbers beyond the table, a second controller while the
// first is connected, and a controller that comes back after leaving. (A silent
// controller dropped after the heartbeat is shown on the manual clock in the
// command server's tests.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/VOZUZA.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::DaemonProcess;

// The daemon up, with one controller connected.
class ControllerLink : public systest::DaemonTest {
 protected:
  // Sends a ping with seq and returns the answer's octets in hex.
  std::string ping(ControllerClient& c, long long seq) {
    if (!c.send(ControllerClient::ping(seq))) return "not sent";
    return systest::answerHex(c);
  }
};

TEST_F(ControllerLink, PingIsAnsweredWithItsSeq) {
  EXPECT_EQ("80 01 05 40", ping(controller, 5));
  EXPECT_EQ("80 01 00 40", ping(controller, 0));
}

TEST_F(ControllerLink, CommandNoServiceTakesIsAnsweredUnexpectedMsgType) {
  // protoRazu: a command of the schema that none of the daemon's services
  // handles.
  LGCP::Command nobodys(LGCP::Command::Id::protoRazu);
  ASSERT_TRUE(controller.send(ControllerClient::command(nobodys, 7)));
  LGCP::Message answer;
  ASSERT_TRUE(systest::receiveAnswer(controller, answer)) << ControllerClient::hex(controller.lastPayload());
  EXPECT_EQ(LGCP::ErrorCause::unexpectedMsgType, ControllerClient::errorCause(answer))
      << ControllerClient::text(answer);
  ASSERT_TRUE(answer.has_seq());
  EXPECT_EQ(7, answer.get_seq().getValue());
  EXPECT_EQ("80 01 09 40", ping(controller, 9));
}

TEST_F(ControllerLink, UndecodableFrameGetsNoAnswerAndTheLinkStays) {
  ASSERT_TRUE(controller.sendPayload(std::string("\xff\xff\xff\xff", 4)));
  LGCP::Message m;
  EXPECT_FALSE(systest::receiveAnswer(controller, m, 300)) << ControllerClient::hex(controller.lastPayload());
  EXPECT_FALSE(controller.closedByPeer());
  EXPECT_TRUE(daemon.waitError("receive fail: decode error!")) << daemon.err();
  EXPECT_EQ("80 01 05 40", ping(controller, 5));
}

// What the framing's lines say was skipped: bad bytes and frames too small,
// from the first line of each run and the counts of the rest.
struct Skipped {
  unsigned long bytes = 0, frames = 0;
  size_t lines = 0;
};

Skipped skippedIn(const std::string& err) {
  Skipped s;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("TPKT ", 0) != 0) continue;
    ++s.lines;
    const std::string text = line.substr(5);
    if (text == "bad TPKT packet start.") s.bytes += 1;
    if (text == "bad TPKT reserved.") s.bytes += 2;  // with its version byte
    if (text.rfind("too small ", 0) == 0) s.frames += 1;
    char* end = nullptr;
    const unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (end != text.c_str() && std::string(end) == " bad bytes skipped") s.bytes += n;
    if (end != text.c_str() && std::string(end) == " frames too small") s.frames += n;
  }
  return s;
}

// 1 MB floods of zero bytes, of 03 05 and of 03 00 00 00: each is followed
// by a ping that is framed and answered, and a few lines account for every
// byte and every frame start skipped.
TEST_F(ControllerLink, FloodsOfBadBytesAreCountedInAFewLinesAndThePingAfterIsAnswered) {
  struct Flood {
    const char* name;
    std::string unit;
  } const floods[] = {
      {"zero bytes", std::string(1, '\0')},
      {"03 05", "\x03\x05"},
      {"03 00 00 00", std::string("\x03\0\0\0", 4)},
  };
  int seq = 1;
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    std::string chunk;
    while (chunk.size() < 65536) chunk += f.unit;
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(controller.sendBytes(chunk)) << i << "\n" << daemon.err().substr(0, 2000);
    ASSERT_TRUE(controller.send(ControllerClient::ping(seq)));
    EXPECT_EQ("80 01 0" + std::to_string(seq) + " 40", systest::answerHex(controller, 20000));
    ++seq;
  }
  // The last counts come at most a second after their flood.
  Skipped s;
  EXPECT_TRUE(systest::eventually(
      [&] {
        s = skippedIn(daemon.err());
        return s.bytes == 2u * 1048576u && s.frames == 1048576u / 4u;
      },
      10000))
      << s.bytes << " bytes, " << s.frames << " frames\n"
      << daemon.err().substr(0, 2000);
  // A first line and a closing count per flood, a count per second while
  // they went on.
  EXPECT_LT(s.lines, 60u) << daemon.err().substr(0, 4000);
  EXPECT_EQ(0u, systest::count(daemon.err(), "decode error")) << daemon.err().substr(0, 2000);
  EXPECT_FALSE(controller.closedByPeer());
}

// Slot numbers travel in two octets: numbers beyond the slot table are
// answered, not dropped as undecodable.
TEST_F(ControllerLink, SlotNumbersAbove1023AreAnsweredInvalidSlot) {
  // ping, seq 5, slot 1024: refused before any service, the answer has no slot.
  ASSERT_TRUE(controller.sendPayload(ControllerClient::fromHex("C0 01 05 04 00 18")));
  EXPECT_EQ("80 01 05 62", systest::answerHex(controller)) << daemon.err();
  // seq 30, slot 9, connect to receiver 1024.
  ASSERT_TRUE(controller.sendPayload(ControllerClient::fromHex("C0 01 1E 00 09 04 04 00")));
  EXPECT_EQ("c0 01 1e 00 09 62", systest::answerHex(controller)) << daemon.err();
  EXPECT_EQ(0u, systest::count(daemon.err(), "decode error")) << daemon.err();
}

TEST_F(ControllerLink, SecondControllerIsTurnedAwayWhileTheFirstStays) {
  ControllerClient second;
  ASSERT_TRUE(daemon.connect(second));
  EXPECT_TRUE(second.waitClosed(3000));
  EXPECT_EQ(0u, second.framesReady());
  EXPECT_EQ("80 01 05 40", ping(controller, 5));
}

TEST_F(ControllerLink, ControllerThatLeftCanComeBack) {
  controller.close();
  // Until the daemon has seen the first one go, a new one is turned away.
  ControllerClient again;
  ASSERT_TRUE(systest::eventually([&] {
    if (!daemon.connect(again, 500)) return false;
    return !again.waitClosed(200);
  })) << daemon.err();
  // Answered once the daemon is done with the first one's departure (its
  // slots' clean-up holds the loop for a second).
  ASSERT_TRUE(again.send(ControllerClient::ping(6)));
  EXPECT_EQ("80 01 06 40", systest::answerHex(again)) << daemon.err();
  EXPECT_EQ(2u, systest::count(daemon.err(), "controller connect.")) << daemon.err();
}

}  // namespace
