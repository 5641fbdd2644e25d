// What a slot held reaches the next holder clean, through the whole daemon,
// read back from the simulated switch ("get /dev/hal output N") and the QSIG
// data driver ("get /dev/dsp-data b-channels D", its request log): a QSIG
// D-channel slot that goes before its B-channel slots (destroyed, at a
// controller link loss, or its descriptor given up) takes their B channels
// back first, so the next QSIG slot given the numbers hears no line and the
// old B-channel slots switch nothing; a B channel, or a mixer timeslot, that still feeds a line
// the switch will not change reaches no new slot until the switch's retry
// has idled the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::connect;
using systest::null;
using systest::qsigB;
using systest::qsigD;
using systest::trunk;
using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;
using Strings = std::vector<std::string>;

constexpr int kWaitMs = systest::kSlowMs;
const std::string kConnectFail = "error:" + std::to_string(LGCP::ErrorCause::connectFail);
const std::string kRefused = "error:" + std::to_string(LGCP::ErrorCause::insufficientResources);

// A mixer output of unit 0 summing its own TDM input, or a mixer input.
LGCP::Command mixer(bool output, int channel) {
  if (output) {
    auto* p = new LGCP::MixerOutParams;
    p->set_unit(0);
    p->get_channel().select_tdm().setValue(channel);
    return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::mixerOut, p));
  }
  auto* p = new LGCP::MixerInParams;
  p->set_unit(0);
  p->get_channel().select_tdm().setValue(channel);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::mixerIn, p));
}

class HandoverThroughTheDaemon : public systest::DaemonTest {
 protected:
  // The answer to the command: "success" or "error:<cause>".
  std::string answer(const LGCP::Command& c, long long slot) {
    const std::string seq = " seq=" + std::to_string(++seq_);
    for (std::string got : systest::ask(controller, c, seq_, slot)) {
      got += ' ';
      const size_t at = got.find(seq + ' ');
      if (at != std::string::npos && got.find(' ') == at) return got.substr(0, at);
    }
    return "no answer";
  }
  // "source 641", "byte 213", "off" or "untouched".
  std::string output(int channel) { return get("/dev/hal output " + std::to_string(channel)); }
  void stuck(int channel, bool on) {
    sim("set /dev/hal stuck " + std::to_string(channel) + (on ? " EIO" : " none"));
  }
  std::string dChannels() { return get("/dev/dsp-data channels"); }
  std::string bChannels(int d) { return get("/dev/dsp-data b-channels " + std::to_string(d)); }

  // The QSIG driver's requests on one open file from request `from` on:
  // "del <index>" for each B channel given back, "close" for each close of
  // one of its descriptors.
  Strings requests(const std::string& file, size_t from) {
    Strings out;
    for (const std::string& l : sim("log /dev/dsp-data", " file=" + file + " ")) {
      if (std::strtoul(l.c_str(), nullptr, 10) < from) continue;
      const size_t del = l.find("DSPDATA_DEL_BCHANNEL index=");
      if (del != std::string::npos) out.push_back("del " + l.substr(del + 27));
      if (l.find(" close ") != std::string::npos) out.push_back("close");
    }
    return out;
  }
  Strings dels(const std::string& file, size_t from) {
    Strings out;
    for (const std::string& r : requests(file, from))
      if (r != "close") out.push_back(r);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The open file of the QSIG driver that handed out the last B channel.
  std::string fileOfLastB() {
    const Strings lines = sim("log /dev/dsp-data", "DSPDATA_ADD_BCHANNEL");
    if (lines.empty()) return "";
    const std::string& l = lines.back();
    const size_t at = l.find(" file=") + 6;
    return l.substr(at, l.find(' ', at) - at);
  }
  size_t nextRequest() {
    const Strings lines = sim("log /dev/dsp-data");
    return lines.empty() ? 0 : std::strtoul(lines.back().c_str(), nullptr, 10) + 1;
  }

  // Closes the controller link and connects again once the daemon has
  // destroyed the slots and taken the new link.
  void loseLink() {
    const size_t closed = systest::count(daemon.err(), "control connection ");
    const size_t taken = systest::count(daemon.err(), "controller connect.");
    controller.close();
    ASSERT_TRUE(systest::eventually([&] { return systest::count(daemon.err(), "control connection ") > closed; }));
    ASSERT_TRUE(daemon.connect(controller));
    ASSERT_TRUE(systest::eventually([&] { return systest::count(daemon.err(), "controller connect.") > taken; }))
        << daemon.err();
  }

  long long seq_ = 0;
};

// Trunk 0 timeslot 10 (slot 19, line 10) and B channel 641 (slot 21) of
// QSIG D channel 640 (slot 20), connected both ways; a second B-channel
// slot (24, channel 642) is connected to nothing. The D-channel slot goes
// first: destroyed, at a link loss (slots go in creation order), or its
// descriptor given up (reads failing), with the switch taking the line's
// output or refusing it for a while. Both B channels go back to the driver
// before its descriptor is let go, 641 only once the line is no longer fed
// from it (the descriptor kept till then). The next QSIG slot (22, B slot
// 23) is given 640 and 641 and hears no line; the old B-channel slot's
// connects fail and its destroy touches nothing of 641.
TEST_F(HandoverThroughTheDaemon, AQsigDChannelGoingFirstTakesItsBChannelsBack) {
  enum Way { destroyed, linkLoss, givenUp };
  struct Case {
    const char* name;
    Way way;
    bool refused;  // the switch refuses line 10 and 641 meanwhile
  };
  const Case cases[] = {
      {"destroyed", destroyed, false},
      {"destroyed while the line is fed", destroyed, true},
      {"link loss", linkLoss, false},
      {"link loss while the line is fed", linkLoss, true},
      {"given up", givenUp, false},
      {"given up while the line is fed", givenUp, true},
  };
  const long long other = 17, nextLine = 18, line = 19, d = 20, b = 21, nextD = 22, nextB = 23, idleB = 24;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t from = nextRequest();
    ASSERT_EQ("success", answer(trunk(0, 10), line));
    ASSERT_EQ("success", answer(qsigD(), d));
    ASSERT_EQ("640", dChannels());
    ASSERT_EQ("success", answer(qsigB(d, 1), b));
    ASSERT_EQ("success", answer(qsigB(d, 2), idleB));
    const std::string file = fileOfLastB();
    ASSERT_EQ("641 642 -1", bChannels(640));
    ASSERT_EQ("success", answer(connect(line), b));
    ASSERT_EQ("success", answer(connect(b), line));
    ASSERT_EQ("source 641", output(10));
    ASSERT_EQ("source 10", output(641));

    if (c.refused) {
      stuck(10, true);
      stuck(641, true);
    }
    if (c.way == linkLoss) {
      ASSERT_NO_FATAL_FAILURE(loseLink());
    } else if (c.way == destroyed) {
      EXPECT_EQ("success", answer(null(Cmd::destroy), d));
    } else {
      const size_t downs = systest::count(daemon.err(), ", link down");
      sim("set /dev/dsp-data read-error-for EIO 3000");
      sim("receive /dev/dsp-data 640 0001");
      ASSERT_TRUE(systest::eventually([&] { return systest::count(daemon.err(), ", link down") > downs; }, kWaitMs))
          << daemon.err();
      sim("set /dev/dsp-data read-error 0");
    }
    if (c.refused) {
      EXPECT_EQ("source 641", output(10)) << "the switch still refuses";
      EXPECT_EQ("source 10", output(641));
      EXPECT_EQ("640", dChannels()) << "the descriptor is kept for the give-back";
      EXPECT_EQ("641 -1 -1", bChannels(640)) << "641 is held while the line is fed from it";
      EXPECT_EQ((Strings{"del 1"}), dels(file, from));
      stuck(10, false);
      stuck(641, false);
      EXPECT_TRUE(systest::eventually([&] { return dChannels().empty(); }, kWaitMs)) << dChannels();
    } else {
      EXPECT_TRUE(systest::eventually([&] { return dChannels().empty(); }, kWaitMs)) << dChannels();
    }
    // Both B channels went back before the descriptor's last close.
    EXPECT_EQ((Strings{"del 0", "del 1"}), dels(file, from));
    const Strings onFile = requests(file, from);
    ASSERT_FALSE(onFile.empty());
    EXPECT_EQ("close", onFile.back());
    EXPECT_EQ("byte 213", output(10));
    EXPECT_NE("source 10", output(641));

    // The next QSIG slot is given 640 and 641, and no line is fed from it.
    ASSERT_EQ("success", answer(trunk(0, 12), nextLine));
    ASSERT_EQ("success", answer(qsigD(), nextD));
    ASSERT_EQ("640", dChannels());
    ASSERT_EQ("success", answer(qsigB(nextD, 1), nextB));
    ASSERT_EQ("641 -1 -1", bChannels(640));
    EXPECT_EQ("byte 213", output(10)) << "trunk 0's line hears the next B channel";
    ASSERT_EQ("success", answer(connect(nextLine), nextB));
    ASSERT_EQ("success", answer(connect(nextB), nextLine));
    ASSERT_EQ("source 641", output(12));
    ASSERT_EQ("source 12", output(641));

    if (c.way != linkLoss) {
      // The old B-channel slot switches nothing of 641.
      const size_t before = nextRequest();
      ASSERT_EQ("success", answer(trunk(2, 16), other));
      EXPECT_EQ(kConnectFail, answer(connect(other), b));
      EXPECT_EQ(kConnectFail, answer(connect(b), other));
      EXPECT_NE("source 641", output(80)) << "trunk 2 hears the next B channel";
      EXPECT_EQ("success", answer(null(Cmd::destroy), b));
      EXPECT_EQ("success", answer(null(Cmd::destroy), idleB));
      EXPECT_EQ("source 12", output(641)) << "the old slot touched the next B channel's receive";
      EXPECT_EQ("source 641", output(12));
      EXPECT_EQ("byte 213", output(10));
      EXPECT_TRUE(dels(fileOfLastB(), before).empty());
      EXPECT_EQ("641 -1 -1", bChannels(640));
      if (c.way == givenUp) {
        EXPECT_EQ("success", answer(null(Cmd::destroy), d));
      }
      for (long long slot : {other, line}) EXPECT_EQ("success", answer(null(Cmd::destroy), slot));
      EXPECT_EQ("641 -1 -1", bChannels(640));
    }
    for (long long slot : {nextB, nextD, nextLine}) EXPECT_EQ("success", answer(null(Cmd::destroy), slot));
    ASSERT_TRUE(systest::eventually([&] { return dChannels().empty(); }, kWaitMs));
  }
}

// Trunk 0 timeslot 10 (slot 19, line 10) fed from a QSIG B channel (641)
// or a mixer output on tdm 3 (its timeslot), which the switch will not
// change for a while. The slot is destroyed and one of the same kind
// created on the same number back to back: it is refused (the B channel is
// not back at the driver, the timeslot's line still fed) while the switch
// refuses, and made, heard on no line, once the switch's retry has idled
// the line. The line's output at every step.
TEST_F(HandoverThroughTheDaemon, AChannelStillFeedingALineReachesNoNewSlot) {
  sim("set /dev/mixer unit 0 32 8");
  ASSERT_EQ("success", answer(null(Cmd::query), -1));
  const int mixerTimeslot = std::stoi(get("/dev/mixer first-timeslot")) + 3;
  struct Kind {
    const char* name;
    std::function<LGCP::Command()> create;
    int channel;
    bool qsig;
  };
  const long long line = 19, d = 20, slot = 21;
  const Kind kinds[] = {
      {"qsig b-channel", [&] { return qsigB(d, 1); }, 641, true},
      {"mixer output", [] { return mixer(true, 3); }, mixerTimeslot, false},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string ch = std::to_string(k.channel);
    ASSERT_EQ("success", answer(trunk(0, 10), line));
    if (k.qsig) {
      ASSERT_EQ("success", answer(qsigD(), d));
    }
    ASSERT_EQ("success", answer(k.create(), slot));
    ASSERT_EQ("success", answer(connect(line), slot));
    ASSERT_EQ("source " + ch, output(10));

    stuck(10, true);
    EXPECT_EQ("success", answer(null(Cmd::destroy), slot));
    EXPECT_EQ("source " + ch, output(10)) << "the switch still refuses";
    EXPECT_EQ(kRefused, answer(k.create(), slot));
    EXPECT_EQ("source " + ch, output(10));
    if (k.qsig) {
      EXPECT_EQ("641 -1 -1", bChannels(640)) << "641 is held";
    }
    EXPECT_EQ(kRefused, answer(k.create(), slot)) << "refused for as long as the switch refuses";
    EXPECT_EQ("source " + ch, output(10));

    stuck(10, false);
    EXPECT_TRUE(systest::eventually([&] { return output(10) == "byte 213"; }, kWaitMs)) << output(10);
    if (k.qsig) {
      EXPECT_TRUE(systest::eventually([&] { return bChannels(640) == "-1 -1 -1"; }, kWaitMs)) << bChannels(640);
    }
    EXPECT_EQ("success", answer(k.create(), slot));
    EXPECT_EQ("byte 213", output(10)) << "the new slot is heard on the line";
    EXPECT_EQ("success", answer(null(Cmd::destroy), slot));
    EXPECT_EQ("byte 213", output(10));
    if (k.qsig) {
      EXPECT_EQ("success", answer(null(Cmd::destroy), d));
    }
    EXPECT_EQ("success", answer(null(Cmd::destroy), line));
  }
  EXPECT_TRUE(daemon.waitError("hwMux: channel 641 given back", kWaitMs)) << daemon.err();
}

// A mixer output (slot 21, feeding trunk 0 timeslot 12) and a mixer input
// (slot 22, fed from trunk 0 timeslot 10) on tdm 3 share its timeslot. The
// first to go leaves the other's paths as they are: the input still hears
// its line; the last one switches the timeslot's output off.
TEST_F(HandoverThroughTheDaemon, AMixerSlotLeavingASharedTimeslotLeavesTheOtherFed) {
  sim("set /dev/mixer unit 0 32 8");
  ASSERT_EQ("success", answer(null(Cmd::query), -1));
  const int timeslot = std::stoi(get("/dev/mixer first-timeslot")) + 3;
  const long long inLine = 19, outLine = 18, out = 21, in = 22;
  for (bool outputFirst : {true, false}) {
    SCOPED_TRACE(outputFirst ? "output first" : "input first");
    ASSERT_EQ("success", answer(trunk(0, 10), inLine));
    ASSERT_EQ("success", answer(trunk(0, 12), outLine));
    ASSERT_EQ("success", answer(mixer(true, 3), out));
    ASSERT_EQ("success", answer(mixer(false, 3), in));
    ASSERT_EQ("success", answer(connect(outLine), out));
    ASSERT_EQ("success", answer(connect(in), inLine));
    ASSERT_EQ("source 10", output(timeslot));
    ASSERT_EQ("source " + std::to_string(timeslot), output(12));

    EXPECT_EQ("success", answer(null(Cmd::destroy), outputFirst ? out : in));
    if (outputFirst) {
      EXPECT_EQ("source 10", output(timeslot)) << "the input no longer hears its line";
      EXPECT_EQ("byte 213", output(12));
    } else {
      EXPECT_EQ("byte 213", output(timeslot));
      EXPECT_EQ("source " + std::to_string(timeslot), output(12)) << "the output no longer feeds its line";
    }
    EXPECT_EQ("success", answer(null(Cmd::destroy), outputFirst ? in : out));
    EXPECT_EQ("off", output(timeslot));
    EXPECT_EQ("byte 213", output(12));
    for (long long slot : {inLine, outLine}) EXPECT_EQ("success", answer(null(Cmd::destroy), slot));
  }
}

}  // namespace
