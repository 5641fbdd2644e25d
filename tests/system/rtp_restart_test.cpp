// A codec change the RTP driver refuses, through the whole daemon: trunk 0
// timeslot 10 (line output 10) is connected both ways with an RTP slot, and
// the driver refuses the new session once, or the new and the old one.
// Read back from the simulated "/dev/hal" ("get /dev/hal output N") and the
// channel the next RTP slot is given: a refusal of the new session leaves
// the call as it was, on its timeslot; a refusal of the old one too lets the
// timeslot go as a destroy does, so that the next RTP slot is given it with
// no line fed from it, the old slot's connects fail, and its destroy leaves
// the next slot's paths alone. A later codec change that the driver takes
// gives the old slot a channel again, with its connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/UdpSocket.h"

namespace {

using systest::connect;
using systest::null;
using systest::trunk;
using Strings = std::vector<std::string>;
using Cmd = LGCP::Command::Id;
using Ioctl = LGCP::IoctlParams::Id;

LGCP::Command encoderMode(LGCP::CodecMode::NamedNumber mode) {
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Ioctl::encoder_mode, new LGCP::CodecMode(mode)));
}

LGCP::Command rtpSlot() { return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree()); }

std::string error(int cause) { return "error:" + std::to_string(cause); }

class RtpRestart : public systest::DaemonTest {
 protected:
  RtpRestart() : DaemonTest(SimSocket::atStart) {}

  // The answer to the command: "success" or "error:<cause>"; the signals
  // sent with it are kept in `signals`.
  std::string answer(LGCP::Command const& c, long long slot) {
    Strings got = systest::askRtp(daemon, controller, c, ++seq_, slot);
    std::string result = "no answer";
    const std::string tail = " seq=" + std::to_string(seq_) + " slot=" + std::to_string(slot);
    for (std::string const& s : got) {
      if (s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0 &&
          (s.rfind("success", 0) == 0 || s.rfind("error:", 0) == 0))
        result = s.substr(0, s.size() - tail.size());
      else
        signals.push_back(s);
    }
    return result;
  }
  // Creates an RTP slot; the channel its "transmitter" signal names, -1
  // when it was not made.
  int createRtp(long long slot) {
    signals.clear();
    if (answer(rtpSlot(), slot) != "success") return -1;
    const std::string head = "transmitter : active : ", tail = " slot=" + std::to_string(slot);
    for (std::string const& s : signals)
      if (s.rfind(head, 0) == 0 && s.size() > head.size() + tail.size())
        return std::stoi(s.substr(head.size(), s.size() - head.size() - tail.size()));
    return -1;
  }
  // "source 256", "byte 213", "off" or "untouched".
  std::string output(int channel) { return get("/dev/hal output " + std::to_string(channel)); }
  size_t count(std::string const& text) { return systest::count(daemon.err(), text); }

  Strings signals;
  long long seq_ = 0;
};

// Slots: 19 trunk 0/10 (line 10), 20 the RTP slot whose codec change is
// refused, 18 trunk 0/12 (line 12) with the next RTP slot 22, 17 trunk 2/16
// (line 80).
TEST_F(RtpRestart, ARefusedCodecChangeKeepsTheCallOrLetsTheTimeslotGoClean) {
  struct Row {
    const char* what;
    Strings faults;    // sim commands before the change
    bool keepsCall;    // the old session is begun again
  };
  const std::string begin = "fail /dev/rtp 0xc02c5200 EIO";
  const std::string reopen = "fail /dev/rtp open EIO";
  const std::string add = "fail /dev/rtp 0xc0105202 EBUSY";
  const Row rows[] = {
      {"new session refused", {begin}, true},
      {"reopen refused", {reopen}, true},
      {"channel refused to the new session", {add}, true},
      {"new and old session refused", {begin, begin}, false},
      {"reopen refused, then the old session", {reopen, begin}, false},
      {"both opens refused", {reopen, reopen}, false},
  };
  const int unsupported = LGCP::ErrorCause::unsupported;
  const int connectFail = LGCP::ErrorCause::connectFail;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ("success", answer(trunk(0, 10), 19));
    const int ts = createRtp(20);
    ASSERT_GE(ts, 0) << daemon.err();
    ASSERT_EQ("success", answer(connect(20), 19));
    ASSERT_EQ("success", answer(connect(19), 20));
    ASSERT_EQ("source " + std::to_string(ts), output(10));
    ASSERT_EQ("source 10", output(ts));
    const size_t refusals = count("new session refused:");

    for (std::string const& f : row.faults) sim(f);
    EXPECT_EQ(error(unsupported), answer(encoderMode(LGCP::CodecMode::ulaw), 20));
    EXPECT_TRUE(systest::eventually([&] { return count("new session refused:") > refusals; }, systest::kSlowMs))
        << daemon.err();

    ASSERT_EQ("success", answer(trunk(0, 12), 18));
    const int next = createRtp(22);
    ASSERT_GE(next, 0) << daemon.err();
    if (row.keepsCall) {
      // The call goes on as it was, on its timeslot, which the next slot
      // is not given.
      EXPECT_EQ("source " + std::to_string(ts), output(10));
      EXPECT_EQ("source 10", output(ts));
      EXPECT_NE(ts, next);
      EXPECT_EQ("success", answer(connect(22), 18));
      EXPECT_EQ("success", answer(connect(18), 22));
      EXPECT_EQ("source " + std::to_string(ts), output(10));
      EXPECT_EQ("source 10", output(ts));
      // The change asked again is made.
      EXPECT_EQ("success", answer(encoderMode(LGCP::CodecMode::ulaw), 20));
      EXPECT_EQ("source " + std::to_string(ts), output(10));
      EXPECT_EQ("success", answer(null(Cmd::destroy), 20));
      EXPECT_EQ("byte 213", output(10));
      EXPECT_EQ("off", output(ts));
    } else {
      // Let go as a destroy lets it go: the line idle, the output off; the
      // next slot is given it and nothing feeds it or is fed from it.
      EXPECT_EQ("byte 213", output(10));
      EXPECT_EQ("off", output(ts));
      EXPECT_EQ(ts, next);
      EXPECT_EQ("success", answer(connect(22), 18));
      EXPECT_EQ("success", answer(connect(18), 22));
      EXPECT_EQ("source " + std::to_string(ts), output(12));
      EXPECT_EQ("source 12", output(ts));
      EXPECT_EQ("byte 213", output(10));
      // The old slot switches nothing any more.
      ASSERT_EQ("success", answer(trunk(2, 16), 17));
      EXPECT_EQ(error(connectFail), answer(connect(20), 17));
      EXPECT_EQ(error(connectFail), answer(connect(17), 20));
      EXPECT_NE("source " + std::to_string(ts), output(80));
      EXPECT_EQ("source 12", output(ts));
      EXPECT_EQ("success", answer(null(Cmd::destroy), 20));
      EXPECT_EQ("source " + std::to_string(ts), output(12)) << "the next slot's paths are left alone";
      EXPECT_EQ("source 12", output(ts));
      EXPECT_EQ("byte 213", output(10));
      EXPECT_EQ("success", answer(null(Cmd::destroy), 17));
    }
    EXPECT_EQ("success", answer(null(Cmd::destroy), 22));
    EXPECT_EQ("success", answer(null(Cmd::destroy), 18));
    EXPECT_EQ("success", answer(null(Cmd::destroy), 19));
    ASSERT_TRUE(systest::eventually([&] { return sim("files /dev/rtp").empty(); }, systest::kSlowMs));
  }
}

// Let go, the slot takes a channel again with the next codec change the
// driver takes. Its connections went with the old timeslot: the line stays
// idle until the controller connects the slot again.
TEST_F(RtpRestart, ASlotThatLetItsTimeslotGoTakesANewOneWithoutItsConnections) {
  ASSERT_EQ("success", answer(trunk(0, 10), 19));
  const int ts = createRtp(20);
  ASSERT_GE(ts, 0) << daemon.err();
  ASSERT_EQ("success", answer(connect(20), 19));
  ASSERT_EQ("success", answer(connect(19), 20));
  sim("fail /dev/rtp 0xc02c5200 EIO");
  sim("fail /dev/rtp 0xc02c5200 EIO");
  EXPECT_EQ(error(LGCP::ErrorCause::unsupported), answer(encoderMode(LGCP::CodecMode::ulaw), 20));
  ASSERT_EQ("byte 213", output(10));
  // The next slot holds the old timeslot meanwhile.
  const int next = createRtp(22);
  ASSERT_EQ(ts, next);

  // Refused again: still without a channel.
  sim("fail /dev/rtp 0xc02c5200 EIO");
  EXPECT_EQ(error(LGCP::ErrorCause::unsupported), answer(encoderMode(LGCP::CodecMode::ulaw), 20));
  EXPECT_EQ("byte 213", output(10));
  EXPECT_EQ("off", output(ts));

  EXPECT_EQ("success", answer(encoderMode(LGCP::CodecMode::ulaw), 20));
  Strings begun = sim("log /dev/rtp", "RTP_BEGIN_SESSION");
  ASSERT_FALSE(begun.empty());
  EXPECT_NE(std::string::npos, begun.back().find(" tx_pt=0 ")) << begun.back();
  EXPECT_EQ(std::string::npos, begun.back().find("errno")) << begun.back();
  Strings added = sim("log /dev/rtp", "RTP_ADD_CHANNEL");
  ASSERT_FALSE(added.empty());
  EXPECT_NE(std::string::npos, added.back().find("tdm=-1")) << "any channel the driver hands out";
  EXPECT_EQ("byte 213", output(10)) << "no connection stood on the timeslot let go";
  EXPECT_EQ("success", answer(connect(20), 19));
  EXPECT_EQ("success", answer(connect(19), 20));
  // The line is fed from the new channel, and feeds it.
  const std::string line = output(10), head = "source ";
  ASSERT_EQ(0u, line.rfind(head, 0)) << line;
  const int moved = std::stoi(line.substr(head.size()));
  EXPECT_NE(ts, moved);
  EXPECT_EQ("source 10", output(moved));
  EXPECT_EQ("off", output(ts)) << "the next slot's timeslot is left alone";

  EXPECT_EQ("success", answer(null(Cmd::destroy), 20));
  EXPECT_EQ("byte 213", output(10));
  EXPECT_EQ("off", output(moved));
}

}  // namespace
