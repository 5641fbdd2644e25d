// The tone generator of a timeslot end to end in molvane-sim, read from the
// sim's log of the tone unit's DTMF_DIAL requests: a slot that goes while
// the generator carries its tone (a dial sequence, the ring-back, a steady
// tone) leaves it silent and off; on a timeslot that a mixer output and a
// mixer input share, the last request takes the generator, and one slot's
// off or leaving does not cut the other's tone, whichever goes first. A call
// the unit refuses is answered as refused and starts nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/BoardCommands.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/UdpSocket.h"

namespace {

using systest::mixerIn;
using systest::mixerOut;
using systest::null;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Io = LGCP::IoctlParams::Id;

// ---- commands ------------------------------------------------------------------------

LGCP::Command rtpSlot() { return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree()); }

// An ioctl without parameters.
LGCP::Command ioctl(Io alternative) { return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(alternative)); }

// Three digits of 697 + 1209 Hz, each for tone ms, then pause ms of silence.
LGCP::Command dial(int toneMs = 30000, int pauseMs = 200) {
  LGCP::TranslateDtmfParams* p = new LGCP::TranslateDtmfParams;
  for (int n = 0; n < 3; ++n) {
    LGCP::DualTone digit;
    digit.set_freq1(697);
    digit.set_freq2(1209);
    p->get_digits().push_back(digit);
  }
  p->set_toneDuration(toneMs);
  p->set_pauseDuration(pauseMs);
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Io::translateDTMF, p));
}

// 1000 Hz at level 4000 until switched off.
LGCP::Command steadyTone() {
  LGCP::ToneGenerator* g = new LGCP::ToneGenerator;
  g->set_freq(1000);
  g->set_amp(4000);
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Io::tone_gen_enable, g));
}

// The generator's requests as the sim reads them, without the timeslot.
const std::string kDigit = "697 1209 16384 16384", kRing = "425 0 2048 2048", kSteady = "1000 0 4000 0",
                  kSilence = "1000 1000 0 0", kOff = "0 0 0 0";

// One command of a slot, answered success, and the generator's requests it
// made. A running ring-back may add a step of its own before them.
struct Step {
  long long slot;
  LGCP::Command command;
  Strings dials;
  enum Match { exactly, endingWith, startingWith } match = exactly;
};

class ToneGenerator : public systest::DaemonTest {
 protected:
  ToneGenerator() : DaemonTest(SimSocket::atStart) {}

  void SetUp() override {
    DaemonTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    sim("set /dev/mixer unit 0 32 8");
    ASSERT_EQ(2u, ask(null(Cmd::query), -1).size());
  }

  Strings ask(LGCP::Command const& command, long long slot) {
    ++seq;
    return systest::askRtp(daemon, controller, command, seq, slot);
  }
  ::testing::AssertionResult succeeded(LGCP::Command const& command, long long slot) {
    Strings const got = ask(command, slot);
    std::string const s = "success seq=" + std::to_string(seq) + " slot=" + std::to_string(slot);
    if (std::find(got.begin(), got.end(), s) != got.end()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "answered " << ::testing::PrintToString(got);
  }

  // The index the next request on "/dev/dtmf" will have in the sim's log.
  size_t logEnd() {
    Strings const lines = sim("log /dev/dtmf");
    return lines.empty() ? 0 : std::stoul(lines.back()) + 1;
  }
  // The DTMF_DIAL requests from index from on, as "f1 f2 l1 l2"; the
  // timeslots they were for go to timeslots.
  Strings dials(size_t from, std::set<std::string>& timeslots) {
    std::string const head = " | DTMF_DIAL ts=";
    Strings out;
    for (std::string const& l : sim("log /dev/dtmf " + std::to_string(from), head)) {
      std::string const rest = l.substr(l.find(head) + head.size());
      timeslots.insert(rest.substr(0, rest.find(' ')));
      out.push_back(rest.substr(rest.find(' ') + 1));
    }
    return out;
  }

  // Runs the steps in order; each step's requests are read once its answer
  // has come, and all must be for one timeslot.
  void run(std::vector<Step> const& steps) {
    std::set<std::string> timeslots;
    for (size_t n = 0; n < steps.size(); ++n) {
      Step const& s = steps[n];
      SCOPED_TRACE("step " + std::to_string(n + 1) + ", slot " + std::to_string(s.slot));
      size_t const from = logEnd();
      ASSERT_TRUE(succeeded(s.command, s.slot));
      Strings const got = dials(from, timeslots);
      switch (s.match) {
        case Step::exactly:
          EXPECT_EQ(s.dials, got);
          break;
        case Step::endingWith:
          EXPECT_TRUE(got.size() >= s.dials.size() && std::equal(s.dials.rbegin(), s.dials.rend(), got.rbegin()))
              << ::testing::PrintToString(got);
          break;
        case Step::startingWith:
          EXPECT_TRUE(got.size() >= s.dials.size() && std::equal(s.dials.begin(), s.dials.end(), got.begin()))
              << ::testing::PrintToString(got);
          break;
      }
    }
    EXPECT_LE(timeslots.size(), 1u) << ::testing::PrintToString(timeslots);
  }

  // The daemon's loop clock as the sim last saw it: the time of the
  // watchdog's newest ping.
  uint32_t daemonNow() {
    Strings const lines = sim("log /dev/misc/gw-wd " + std::to_string(wdFrom_));
    if (lines.empty()) return wdNow_;
    wdFrom_ = std::stoul(lines.back()) + 1;
    wdNow_ = timeOf(lines.back());
    return wdNow_;
  }
  static uint32_t timeOf(std::string const& line) {
    size_t const t = line.find(" t=");
    return t == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(line.substr(t + 3)));
  }

  long long seq = 0;
  uint64_t wdFrom_ = 0;
  uint32_t wdNow_ = 0;
};

// A slot destroyed while the generator carries its tone: the tone does not
// play on into the call of the next slot given the timeslot.
TEST_F(ToneGenerator, ASlotThatGoesWhileTheGeneratorCarriesItsToneLeavesItSilentAndOff) {
  LGCP::Command const destroy = null(Cmd::destroy);
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  std::vector<Case> const cases = {
      {"an RTP slot mid dial sequence",
       {{20, rtpSlot(), {}}, {20, dial(), {kDigit}}, {20, destroy, {kSilence, kOff}}}},
      {"an RTP slot mid ring-back",
       {{20, rtpSlot(), {}},
        {20, ioctl(Io::activateWaitTone), {kRing}, Step::startingWith},
        {20, destroy, {kSilence, kOff}, Step::endingWith}}},
      {"a mixer output with a steady tone",
       {{20, mixerOut(0, 3), {}}, {20, steadyTone(), {kSteady}}, {20, destroy, {kSilence, kOff}}}},
      {"a mixer output mid dial sequence",
       {{20, mixerOut(0, 3), {}}, {20, dial(), {kDigit}}, {20, destroy, {kSilence, kOff}}}},
      {"a mixer input mid dial sequence",
       {{21, mixerIn(0, 3), {}}, {21, dial(), {kDigit}}, {21, destroy, {kSilence, kOff}}}},
      {"a mixer output whose tone was switched off",
       {{20, mixerOut(0, 3), {}}, {20, steadyTone(), {kSteady}}, {20, ioctl(Io::tone_gen_disable), {kOff}},
        {20, destroy, {}}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    run(c.steps);
  }
}

// Mixer output 20 and mixer input 21 on tdm 3 share its timeslot. The
// output's "tone-gen-disable" leaves the input's digit playing; the output's
// steady tone takes the generator from the input's sequence; the slot whose
// tone the generator carries silences it when it goes, whichever goes first,
// and the other leaves it alone.
TEST_F(ToneGenerator, OnASharedMixerTimeslotOneSlotNeverCutsTheOthersTone) {
  LGCP::Command const destroy = null(Cmd::destroy);
  long long const out = 20, in = 21;
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  std::vector<Case> const cases = {
      {"the output's off, then the output goes, then the input",
       {{in, dial(), {kDigit}}, {out, ioctl(Io::tone_gen_disable), {}}, {out, destroy, {}},
        {in, destroy, {kSilence, kOff}}}},
      {"the output's off, then the input goes, then the output",
       {{in, dial(), {kDigit}}, {out, ioctl(Io::tone_gen_disable), {}}, {in, destroy, {kSilence, kOff}},
        {out, destroy, {}}}},
      {"the output's tone takes over, then the input goes, then the output",
       {{in, dial(), {kDigit}}, {out, steadyTone(), {kSteady}}, {in, destroy, {}},
        {out, destroy, {kSilence, kOff}}}},
      {"the output's tone takes over, then the output goes, then the input",
       {{in, dial(), {kDigit}}, {out, steadyTone(), {kSteady}}, {out, destroy, {kSilence, kOff}},
        {in, destroy, {}}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Step> steps = {{out, mixerOut(0, 3), {}}, {in, mixerIn(0, 3), {}}};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    run(steps);
  }
}

// Each tone, dial or generator call answers what the unit did with its
// first request: taken, success; refused, "unsupported". A refused first
// tone starts nothing: once the daemon's clock is past the cadence's or the
// sequence's next step, no tone has been asked for since.
TEST_F(ToneGenerator, ACallTheUnitRefusesIsAnsweredAsRefusedAndStartsNothing) {
  std::string const refuseDial = "fail /dev/dtmf 0x400C4205 EIO";         // the next DTMF_DIAL
  std::string const refuseOff = "fail /dev/dtmf 0x400C4205 EIO w1=0";     // the next generator off
  std::string const refuseConfigure = "fail /dev/dsp 0x40146401 EIO";     // the next DSPROC_CONFIGURE
  LGCP::Command const shortDial = dial(100, 100);
  struct Row {
    const char* what;
    long long slot;
    LGCP::Command create;
    std::vector<LGCP::Command> before;  // taken first
    LGCP::Command command;
    std::string fault;
    const char* request;  // of the fault, as the log names it
    uint32_t nextStepMs;  // when a started cadence or sequence steps again; 0: none
  };
  std::vector<Row> const rows = {
      {"RTP activateWaitTone", 20, rtpSlot(), {}, ioctl(Io::activateWaitTone), refuseDial, "DTMF_DIAL", 1000},
      {"RTP deactivateWaitTone", 20, rtpSlot(), {ioctl(Io::activateWaitTone)}, ioctl(Io::deactivateWaitTone),
       refuseOff, "DTMF_DIAL", 0},
      {"RTP translateDTMF", 20, rtpSlot(), {}, shortDial, refuseDial, "DTMF_DIAL", 100},
      {"mixer output tone-gen-enable", 20, mixerOut(0, 3), {}, steadyTone(), refuseDial, "DTMF_DIAL", 0},
      {"mixer output tone-gen-disable", 20, mixerOut(0, 3), {steadyTone()}, ioctl(Io::tone_gen_disable), refuseOff,
       "DTMF_DIAL", 0},
      {"mixer output translateDTMF", 20, mixerOut(0, 3), {}, shortDial, refuseDial, "DTMF_DIAL", 100},
      {"mixer input delays", 21, mixerIn(0, 3), {}, systest::delays(10, 20), refuseConfigure, "DSPROC_CONFIGURE", 0},
  };
  LGCP::Command const destroy = null(Cmd::destroy);
  for (Row const& row : rows) {
    for (bool refused : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (refused ? ", refused" : ", taken"));
      ASSERT_TRUE(succeeded(row.create, row.slot));
      for (LGCP::Command const& c : row.before) ASSERT_TRUE(succeeded(c, row.slot));
      std::string const device = row.request == std::string("DTMF_DIAL") ? "/dev/dtmf" : "/dev/dsp";
      Strings const logged = sim("log " + device);
      size_t const from = logged.empty() ? 0 : std::stoul(logged.back()) + 1;
      if (refused) sim(row.fault);
      Strings const got = ask(row.command, row.slot);
      std::string const answer = (refused ? "error:6" : "success") + std::string(" seq=") + std::to_string(seq) +
                                 " slot=" + std::to_string(row.slot);
      EXPECT_NE(got.end(), std::find(got.begin(), got.end(), answer)) << ::testing::PrintToString(got);
      if (refused && row.nextStepMs) {
        Strings const failed = sim("log " + device + " " + std::to_string(from), "-> -1 EIO");
        ASSERT_EQ(1u, failed.size()) << daemon.err();
        uint32_t const at = timeOf(failed[0]);
        auto const since = [&] { return static_cast<int32_t>(daemonNow() - at); };
        ASSERT_TRUE(systest::eventually([&] { return since() > static_cast<int32_t>(row.nextStepMs + 500); }))
            << "the clock: " << since() << " ms past the refusal";
        ask(null(Cmd::query), -1);  // a pass after that step's time
        std::set<std::string> timeslots;
        Strings const steps = dials(from, timeslots);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(Strings(steps.begin(), steps.begin() + 1), steps) << "no step after the refused tone";
      }
      ASSERT_TRUE(succeeded(destroy, row.slot));
      sim("clear " + device);  // an aimed fault left unmet goes too
    }
  }
}

// A SELCAL the unit cannot take is refused with nothing sent: fewer than
// four signs, or a NUL among them ("invalidParams"); one the unit refuses is
// "unsupported"; four signs are sent as given.
TEST_F(ToneGenerator, ASelcalIsAnsweredWithWhatTheUnitDid) {
  auto selcal = [](std::string const& signs) {
    LGCP::IoctlParams* p = new LGCP::IoctlParams;
    p->select_selcal().set_signs(signs);
    return LGCP::Command(Cmd::ioctl, p);
  };
  struct Row {
    const char* what;
    std::string signs;
    bool refuse;         // the unit refuses SELCAL_DIAL
    const char* answer;  // without seq and slot
    const char* sent;    // the signs the unit got, hex; "" for no request
  } const rows[] = {
      {"four signs", "ABCD", false, "success", "41424344"},
      {"refused by the unit", "ABCD", true, "error:6", ""},
      {"two signs", "AB", false, "error:0", ""},
      {"a NUL among the first four", std::string("AB\0DE", 5), false, "error:0", ""},
  };
  ASSERT_TRUE(succeeded(rtpSlot(), 20));
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    Strings const logged = sim("log /dev/dtmf");
    size_t const from = logged.empty() ? 0 : std::stoul(logged.back()) + 1;
    if (row.refuse) sim("fail /dev/dtmf 0x400C420E EIO");
    Strings const got = ask(selcal(row.signs), 20);
    std::string const answer = std::string(row.answer) + " seq=" + std::to_string(seq) + " slot=20";
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), answer)) << ::testing::PrintToString(got);
    Strings const sent = sim("log /dev/dtmf " + std::to_string(from), "req=0x400c420e");
    if (*row.sent) {
      ASSERT_EQ(1u, sent.size());
      EXPECT_NE(std::string::npos, sent[0].find(row.sent)) << sent[0];
    } else {
      EXPECT_EQ(row.refuse ? 1u : 0u, sent.size()) << ::testing::PrintToString(sent);
    }
  }
  ASSERT_TRUE(succeeded(null(Cmd::destroy), 20));
}

}  // namespace
