// The tone generator of a timeslot while the tone unit's device is away,
// end to end in molvane-sim, read from the sim's log of the unit's
// DTMF_DIAL requests: a slot that goes while its tone plays leaves the
// silence and off kept for when the device is back; a slot made on the
// timeslot meanwhile whose tone request fails (a steady tone, a dial
// sequence, the ring-back) does not hold the generator, so the kept silence
// and off are sent when the device is back and the old tone stops. Its
// answer stays success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/BoardCommands.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/UdpSocket.h"

namespace {

using systest::null;
using Strings = std::vector<std::string>;
using Cmd = LGCP::Command::Id;
using Io = LGCP::IoctlParams::Id;

LGCP::Command rtpSlot() { return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree()); }

LGCP::Command ioctl(Io alternative) { return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(alternative)); }

// One digit of 697 + 1209 Hz for 10 min: no step of its own comes while a
// test waits.
LGCP::Command dial() {
  LGCP::TranslateDtmfParams* p = new LGCP::TranslateDtmfParams;
  LGCP::DualTone digit;
  digit.set_freq1(697);
  digit.set_freq2(1209);
  p->get_digits().push_back(digit);
  p->set_toneDuration(600000);
  p->set_pauseDuration(600000);
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Io::translateDTMF, p));
}

LGCP::Command steadyTone(int freq) {
  LGCP::ToneGenerator* g = new LGCP::ToneGenerator;
  g->set_freq(freq);
  g->set_amp(4000);
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Io::tone_gen_enable, g));
}

// Reopens the device at once (the configuration requests do).
LGCP::Command dtmfParams() {
  LGCP::DTMFParams* p = new LGCP::DTMFParams;
  p->get_threshold().set_twist(8);
  p->get_threshold().set_ratio(6);
  p->get_threshold().set_noise(4);
  p->get_level().set_silence(30);
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Io::dtmf_params, p));
}

const std::string kSilence = "1000 1000 0 0", kOff = "0 0 0 0";
const std::string kLost = "fail to read from tonec: end of file, device closed";

class GeneratorAway : public systest::DaemonTest {
 protected:
  GeneratorAway() : DaemonTest(SimSocket::atStart) {}

  void SetUp() override {
    DaemonTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    sim("set /dev/mixer unit 0 32 8");
    ASSERT_EQ("success", answer(null(Cmd::query), -1));
  }

  std::string answer(LGCP::Command const& command, long long slot) {
    return systest::answerTo(controller, command, ++seq_, slot);
  }
  // The slot's timeslot, from the sim (a mixer slot) or its "transmitter"
  // signal (an RTP slot); 0 when it was not made.
  unsigned create(LGCP::Command const& command, bool rtp, long long slot) {
    if (!rtp) {
      if (answer(command, slot) != "success") return 0;
      return static_cast<unsigned>(std::stoul(get("/dev/mixer first-timeslot"))) + 3;
    }
    Strings const made = systest::askRtp(daemon, controller, command, ++seq_, slot);
    const std::string head = "transmitter : active : ";
    for (std::string const& s : made)
      if (s.compare(0, head.size(), head) == 0) return static_cast<unsigned>(std::stoul(s.substr(head.size())));
    return 0;
  }
  // The DTMF_DIAL requests on ts the unit took from index from on, as
  // "f1 f2 l1 l2".
  Strings dials(size_t from, unsigned ts) {
    const std::string head = "DTMF_DIAL ts=" + std::to_string(ts) + " ";
    Strings out;
    for (std::string const& r : systest::requests(daemon, "/dev/dtmf", from, head))
      if (r.find("errno") == std::string::npos) out.push_back(r.substr(head.size()));
    return out;
  }

  long long seq_ = 0;
};

// Slot 20 plays a tone; the device hangs up and stays away; 20 goes and
// slot 22 is made on its timeslot and asks for the generator, refused.
// The device is back: the silence and off 20 could not send are sent first.
TEST_F(GeneratorAway, AToneRequestThatFailedWhileTheDeviceWasAwayDoesNotKeepTheOldToneOn) {
  struct Case {
    const char* what;
    bool rtp;
    LGCP::Command create;
    LGCP::Command old;  // 20's tone
    std::string oldTone;
    LGCP::Command request;  // 22's, while away
  };
  const Case cases[] = {
      {"a steady tone", false, systest::mixerOut(0, 3), steadyTone(425), "425 0 4000 0", steadyTone(1000)},
      {"a dial sequence", false, systest::mixerOut(0, 3), steadyTone(425), "425 0 4000 0", dial()},
      {"the ring-back", true, rtpSlot(), dial(), "697 1209 16384 16384", ioctl(Io::activateWaitTone)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned const ts = create(c.create, c.rtp, 20);
    ASSERT_NE(0u, ts) << daemon.err();
    size_t from = systest::logEnd(daemon, "/dev/dtmf");
    ASSERT_EQ("success", answer(c.old, 20));
    ASSERT_EQ(Strings{c.oldTone}, dials(from, ts));

    size_t const lost = systest::count(daemon.err(), kLost);
    sim("set /dev/dtmf present 0");
    sim("hangup /dev/dtmf");
    ASSERT_TRUE(systest::eventually([&] { return systest::count(daemon.err(), kLost) > lost; })) << daemon.err();
    from = systest::logEnd(daemon, "/dev/dtmf");
    ASSERT_EQ("success", answer(null(Cmd::destroy), 20));
    ASSERT_EQ(ts, create(c.create, c.rtp, 22));
    EXPECT_EQ("error:6", answer(c.request, 22)) << "refused: the device is away";
    EXPECT_EQ(Strings{}, dials(from, ts)) << "the device is away";

    sim("set /dev/dtmf present 1");
    EXPECT_EQ("success", answer(dtmfParams(), 22));
    EXPECT_TRUE(systest::eventually([&] { return dials(from, ts).size() >= 2u; })) << "the old tone plays on";
    Strings back = dials(from, ts);
    back.resize(2);
    EXPECT_EQ((Strings{kSilence, kOff}), back) << "the old tone plays on";

    ASSERT_EQ("success", answer(null(Cmd::destroy), 22));
    Strings const end = dials(0, ts);
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(kOff, end.back()) << "the generator is left off";
  }
}

}  // namespace
