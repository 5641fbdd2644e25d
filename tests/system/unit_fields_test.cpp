// The values a controller gives the tone and DSP units, at and just past the
// limits of the driver fields they go into: a value the field holds reaches
// the unit whole; one it cannot hold is refused ("invalidParams") and
// nothing is sent, never cut to the field's low bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Hex.h"
#include "hardware/DspDevice.h"
#include "testing/BoardCommands.h"
#include "testing/UdpSocket.h"

namespace {

using systest::null;
using Cmd = LGCP::Command::Id;
using Io = LGCP::IoctlParams::Id;
using Strings = std::vector<std::string>;

LGCP::Command ioctl(LGCP::IoctlParams* p) { return LGCP::Command(Cmd::ioctl, p); }

// The arguments are plain ints so that a value past the unit's field, such as 66536 Hz, enters the
// command unaltered and it is the daemon that has to turn it down.
LGCP::Command toneFilter(int freq, int duration, int level) {
  auto* p = new LGCP::IoctlParams(Io::tone_filter);
  p->get_tone_filter()->set_freq(freq);
  p->get_tone_filter()->set_enable(true);
  p->get_tone_filter()->set_duration_th_msec(duration);
  p->get_tone_filter()->set_det_level_dB(level);
  return ioctl(p);
}

LGCP::Command vadV2(int voice, int silence, int level) {
  auto* p = new LGCP::IoctlParams(Io::vad_params);
  // Picks the v2 form of the parameters, in line with the vad-version 2 that the test gives the
  // sim before its first command.
  TERM::VADParamsV2& v2 = p->get_vad_params()->select_v2();
  v2.set_voice_th_msec(voice);
  v2.set_silence_th_msec(silence);
  v2.set_e_th_dB(level);
  return ioctl(p);
}

LGCP::Command steadyTone(int freq, int amp) {
  auto* p = new LGCP::IoctlParams(Io::tone_gen_enable);
  p->get_tone_gen_enable()->set_freq(freq);
  p->get_tone_gen_enable()->set_amp(amp);
  return ioctl(p);
}

// One digit of freq1 and freq2 at amplitude amp (both tones).
LGCP::Command dial(int freq1, int freq2, int amp) {
  // Both amplitudes get the same value and the tone and pause durations are left unset, so a case
  // varies only frequencies and amplitude.
  auto* p = new LGCP::IoctlParams(Io::translateDTMF);
  LGCP::TranslateDtmfParams* d = p->get_translateDTMF();
  LGCP::DualTone tone;
  tone.set_freq1(freq1);
  tone.set_freq2(freq2);
  d->get_digits().push_back(tone);
  d->set_amp1(amp);
  d->set_amp2(amp);
  return ioctl(p);
}

// Four signs are given because a shorter string is refused with invalidParams too, which would
// hide whether the amplitude was the cause.
LGCP::Command selcal(int amp) {
  auto* p = new LGCP::IoctlParams(Io::selcal);
  p->get_selcal()->set_amp(amp);
  p->get_selcal()->set_signs("ABCD");
  return ioctl(p);
}

// The record is compared as the hex of its raw bytes, sizeof r of them, so a wrong value in any
// field shows up. The records passed in are therefore zeroed with {} before their fields are set.
template <typename Record>
std::string configure(unsigned ts, uint32_t fn, Record const& r) {
  return "DSPROC_CONFIGURE ts=" + std::to_string(ts) + " fn=" + std::to_string(fn) + " params=" + ext::hexOf(&r, sizeof r);
}

class UnitFields : public systest::DaemonTest {
 protected:
  UnitFields() : DaemonTest(SimSocket::atStart) {}

  // The answer to the command on slot, "success" or "error:<cause>".
  std::string answer(LGCP::Command const& command, long long slot) {
    // The number is raised before sending, so each command goes out with a seq of its own; the
    // test's direct askRtp call draws on the same counter.
    return systest::answerTo(controller, command, ++seq, slot);
  }

  long long seq = 0;
};

// A value of each unit parameter at each limit of its field reaches the unit
// whole; one past it is refused with nothing sent.
TEST_F(UnitFields, AValueItsFieldCannotHoldIsRefusedAndOneItHoldsGoesWhole) {
  sim("set /dev/dsp vad-version 2");
  sim("set /dev/mixer unit 0 32 8");
  ASSERT_EQ("success", answer(null(Cmd::query), -1));
  // The 3 added here is the 3 given to mixerIn and mixerOut below. Input and output share this
  // timeslot, so the delays cases and the steady tone cases both expect it.
  const unsigned mixerTs = static_cast<unsigned>(std::stoul(get("/dev/mixer first-timeslot"))) + 3;
  const long long rtpSlot = 20, inSlot = 21, outSlot = 22;
  // The RTP slot's timeslot, from the signal its create sends.
  int rtpTs = -1;
  // The timeslot is what remains between head and tail. In "transmitter : active : 5 slot=20" the
  // head takes 23 characters and the tail 8 of the 32, leaving "5". If no line fits, rtpTs stays
  // -1 and the assertion after the loop ends the test.
  const std::string head = "transmitter : active : ", tail = " slot=" + std::to_string(rtpSlot);
  LGCP::Command const rtp = systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree());
  for (std::string const& got : systest::askRtp(daemon, controller, rtp, ++seq, rtpSlot))
    if (got.rfind(head, 0) == 0 && got.size() > head.size() + tail.size())
      rtpTs = std::stoi(got.substr(head.size(), got.size() - head.size() - tail.size()));
  ASSERT_GE(rtpTs, 0) << daemon.err();
  const unsigned ts = static_cast<unsigned>(rtpTs);
  ASSERT_EQ("success", answer(systest::mixerIn(0, 3), inSlot));
  ASSERT_EQ("success", answer(systest::mixerOut(0, 3), outSlot));

  // The casts in these record builders lose nothing, since they are called only with values the
  // fields hold; refused cases build no record.
  auto gain = [](int v) {
    Dsp::RxGain r{};
    r.gain_dB = static_cast<int8_t>(v);
    return r;
  };
  auto filter = [](int f, int d, int l) {
    Dsp::ToneFilter r{};
    r.freq = static_cast<uint16_t>(f);
    r.enable = 1;
    r.duration_th_msec = static_cast<uint16_t>(d);
    r.det_level_dB = static_cast<int8_t>(l);
    return r;
  };
  auto vad = [](int voice, int silence, int level) {
    Dsp::VadParamsV2 r{};
    r.voice_th_msec = static_cast<uint16_t>(voice);
    r.silence_th_msec = static_cast<uint16_t>(silence);
    r.e_th_dB = static_cast<int8_t>(level);
    return r;
  };
  // The command carries two delays but the record has three words; the last is expected to be 0.
  auto delays = [](uint32_t rx, uint32_t tx) { return Dsp::Words{{rx, tx, 0}}; };
  auto dialled = [](unsigned t, int f1, int f2, int a) {
    return "DTMF_DIAL ts=" + std::to_string(t) + ' ' + std::to_string(f1) + ' ' + std::to_string(f2) + ' ' +
           std::to_string(a) + ' ' + std::to_string(a);
  };
  const std::string ts_ = std::to_string(ts);

  struct Case {
    std::string what;
    long long slot;
    LGCP::Command command;
    std::string device;
    // An empty string also selects the branch of the loop that expects a refusal.
    std::string request;  // what the unit gets; "" when the value is refused
  };
  // The values past a limit are ones that would look valid if cut to the field: 66536 Hz in 16
  // bits is 1000, rx-gain -129 in 8 bits is 127, and -1000 is 24. The delays are tried up to
  // 2147483647, the largest 32-bit int, and refused only below zero.
  const Case cases[] = {
      {"rx-gain 127", rtpSlot, systest::rxGain(127), "/dev/dsp", configure(ts, Dsp::kRxGain, gain(127))},
      {"rx-gain -128", rtpSlot, systest::rxGain(-128), "/dev/dsp", configure(ts, Dsp::kRxGain, gain(-128))},
      {"rx-gain 128", rtpSlot, systest::rxGain(128), "/dev/dsp", ""},
      {"rx-gain -129", rtpSlot, systest::rxGain(-129), "/dev/dsp", ""},
      {"rx-gain -1000", rtpSlot, systest::rxGain(-1000), "/dev/dsp", ""},
      {"mixer rx-gain -129", inSlot, systest::rxGain(-129), "/dev/dsp", ""},
      {"tone-filter at the limits", rtpSlot, toneFilter(65535, 65535, -128), "/dev/dsp",
       configure(ts, Dsp::kToneFilter, filter(65535, 65535, -128))},
      {"tone-filter 66536 Hz", rtpSlot, toneFilter(66536, 100, 10), "/dev/dsp", ""},
      {"tone-filter 65536 ms", rtpSlot, toneFilter(1000, 65536, 10), "/dev/dsp", ""},
      {"tone-filter -1 ms", rtpSlot, toneFilter(1000, -1, 10), "/dev/dsp", ""},
      {"tone-filter 128 dB", rtpSlot, toneFilter(1000, 100, 128), "/dev/dsp", ""},
      {"vad-params at the limits", rtpSlot, vadV2(65535, 0, 127), "/dev/dsp",
       configure(ts, Dsp::kVAD, vad(65535, 0, 127))},
      {"vad-params 65536 ms", rtpSlot, vadV2(65536, 100, 10), "/dev/dsp", ""},
      {"vad-params -1 ms", rtpSlot, vadV2(100, -1, 10), "/dev/dsp", ""},
      {"vad-params -129 dB", rtpSlot, vadV2(100, 100, -129), "/dev/dsp", ""},
      {"delays at the limits", inSlot, systest::delays(0, 2147483647), "/dev/dsp",
       configure(mixerTs, Dsp::kDelays, delays(0, 2147483647))},
      {"delays -1", inSlot, systest::delays(-1, 10), "/dev/dsp", ""},
      {"steady tone at the limits", outSlot, steadyTone(65535, 65535), "/dev/dtmf",
       "DTMF_DIAL ts=" + std::to_string(mixerTs) + " 65535 0 65535 0"},
      {"steady tone 65536 Hz", outSlot, steadyTone(65536, 100), "/dev/dtmf", ""},
      {"steady tone amplitude -1", outSlot, steadyTone(425, -1), "/dev/dtmf", ""},
      {"selcal amplitude 65535", rtpSlot, selcal(65535), "/dev/dtmf", "SELCAL_DIAL ts=" + ts_ + " amp=65535"},
      {"selcal amplitude 65536", rtpSlot, selcal(65536), "/dev/dtmf", ""},
      {"selcal amplitude -1", rtpSlot, selcal(-1), "/dev/dtmf", ""},
      {"dial 65536 Hz", rtpSlot, dial(65536, 1000, 100), "/dev/dtmf", ""},
      {"dial -1 Hz", rtpSlot, dial(697, -1, 100), "/dev/dtmf", ""},
      {"dial amplitude 65536", rtpSlot, dial(697, 1209, 65536), "/dev/dtmf", ""},
      {"dial at the limits", rtpSlot, dial(65535, 0, 65535), "/dev/dtmf", dialled(ts, 65535, 0, 65535)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before the command is sent, so that requests of earlier cases on the same device are
    // not counted for this one.
    const size_t from = systest::logEnd(daemon, c.device);
    if (c.request.empty()) {
      EXPECT_EQ("error:" + std::to_string(LGCP::ErrorCause::invalidParams), answer(c.command, c.slot));
      // No expected line is passed here: one request of whatever kind on the device fails the
      // case, not just one carrying a cut value.
      EXPECT_EQ(Strings{}, systest::requests(daemon, c.device, from));
    } else {
      EXPECT_EQ("success", answer(c.command, c.slot));
      // The expected line is passed along and exactly one match is required, so a value changed on
      // its way gives 0 and a request sent twice gives 2.
      const Strings got = systest::requests(daemon, c.device, from, c.request);
      EXPECT_EQ(1u, got.size()) << c.request;
    }
  }
}

}  // namespace
