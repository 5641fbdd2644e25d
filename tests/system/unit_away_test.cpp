// A slot destroyed while the tone or DSP unit's device is away, end to end in
// molvane-sim: the switch-offs its leave could not send are sent once the
// daemon has the device again, so the next slot on the timeslot finds the
// detector, VAD and generator off.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "hardware/DspDevice.h"
#include "testing/BoardCommands.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/UdpSocket.h"

namespace {

using systest::null;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Io = LGCP::IoctlParams::Id;

constexpr int kWaitMs = systest::kSlowMs;

LGCP::Command flag(Io alternative, bool on) {
  LGCP::IoctlParams* p = new LGCP::IoctlParams(alternative);
  static_cast<ASN1::BOOLEAN*>(p->getSelection())->setValue(on);
  return LGCP::Command(Cmd::ioctl, p);
}

// Two digits of 697 + 1209 Hz, each for 30 s.
LGCP::Command dial() {
  LGCP::TranslateDtmfParams* p = new LGCP::TranslateDtmfParams;
  for (int n = 0; n < 2; ++n) {
    LGCP::DualTone digit;
    digit.set_freq1(697);
    digit.set_freq2(1209);
    p->get_digits().push_back(digit);
  }
  p->set_toneDuration(30000);
  p->set_pauseDuration(200);
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Io::translateDTMF, p));
}

class UnitAway : public systest::DaemonTest {
 protected:
  UnitAway() : DaemonTest(SimSocket::atStart) {}

  bool succeeded(LGCP::Command const& command, long long slot) {
    ++seq;
    Strings const got = systest::ask(controller, command, seq, slot);
    std::string const s = "success seq=" + std::to_string(seq) + " slot=" + std::to_string(slot);
    return std::find(got.begin(), got.end(), s) != got.end();
  }
  // An RTP slot; its timeslot.
  unsigned rtpSlot(long long slot) {
    ++seq;
    LGCP::Command const rtp = systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree());
    Strings const made = systest::askRtp(daemon, controller, rtp, seq, slot);
    if (made.size() != 3u || made[1].compare(0, 23, "transmitter : active : ") != 0) return 0;
    return static_cast<unsigned>(std::stoul(made[1].substr(23)));
  }
  std::string get(std::string const& what) {
    Strings const got = sim("get " + what);
    return got.empty() ? "" : got[0];
  }

  long long seq = 0;
};

// Slot 20 switches a function of a unit on; the unit's device hangs up and
// stays away while slot 20 goes. Once the device is there again the daemon
// opens it by itself and sends the switch-off the leave could not send: the
// detector is off, VAD and the tone filters are off, the generator is silent and off. Slot 21, made
// on the same timeslot, finds them so.
TEST_F(UnitAway, ASwitchOffThatFailedWhileTheDeviceWasAwayIsSentWhenItIsBack) {
  struct Case {
    const char* what;
    const char* device;
    const char* lostLine;
    LGCP::Command on;
    Strings offs;  // "%" stands for the timeslot
    std::string stateQuery;
    std::function<bool(std::string const&)> stateOff;
  };
  auto isOff = [](std::string const& s) { return s == "off"; };
  auto vadOff = [](std::string const& s) { return !s.empty() && (std::stoul(s) & Dsp::kVAD) == 0; };
  std::vector<Case> const cases = {
      {"DTMF detector", "/dev/dtmf", "fail to read from tonec: end of file, device closed", flag(Io::dtmf_enable, true),
       {"DTMF_DISABLE_DETECTOR ts=%"}, "/dev/dtmf detector ", isOff},
      {"VAD", "/dev/dsp", "fail to read from dsproc: end of file, device closed", flag(Io::vad_enable, true),
       {"DSPROC_DISABLE ts=% id=0 fn=1", "DSPROC_DISABLE ts=% id=0 fn=256"}, "/dev/dsp functions ", vadOff},
      {"tone generator mid dial sequence", "/dev/dtmf", "fail to read from tonec: end of file, device closed", dial(),
       {"DTMF_DIAL ts=% 1000 1000 0 0", "DTMF_DIAL ts=% 0 0 0 0"}, "", nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const device = c.device;
    unsigned const ts = rtpSlot(20);
    ASSERT_NE(0u, ts) << daemon.err();
    std::string const t = std::to_string(ts);
    ASSERT_TRUE(succeeded(c.on, 20));
    size_t const errorsBefore = systest::count(daemon.err(), c.lostLine);

    sim("set " + device + " present 0");
    sim("hangup " + device);
    ASSERT_TRUE(systest::eventually([&] { return systest::count(daemon.err(), c.lostLine) > errorsBefore; }, kWaitMs))
        << daemon.err();
    size_t const from = systest::logEnd(daemon, device);
    ASSERT_TRUE(succeeded(null(Cmd::destroy), 20));

    Strings offs;
    for (std::string o : c.offs) offs.push_back(o.replace(o.find('%'), 1, t));
    sim("set " + device + " present 1");
    ASSERT_TRUE(systest::eventually([&] { return systest::requests(daemon, device, from).size() >= offs.size(); },
                                    kWaitMs))
        << daemon.err();
    EXPECT_EQ(offs, systest::requests(daemon, device, from));

    ASSERT_EQ(ts, rtpSlot(21));
    if (c.stateOff) {
      EXPECT_TRUE(c.stateOff(get(c.stateQuery + t))) << get(c.stateQuery + t);
    }
    ASSERT_TRUE(succeeded(null(Cmd::destroy), 21));
  }
}

}  // namespace
