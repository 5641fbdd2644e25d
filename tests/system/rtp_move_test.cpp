// An RTP slot that let its timeslot go (a codec change refused twice) and
// takes a new one with a later codec change, end to end in molvane-sim: on
// the new timeslot the tone and DSP units have on what the controller
// switched on for the slot (DTMF detector, DTMF rejection, echo canceller,
// VAD, SD, receive gain, a tone filter), and the connections that still
// stand move there. A function the unit refuses there, or a connection the
// switch refuses, makes the change's answer reconnectionFail. Read back
// from the sim: the DTMF detector and DSP functions of a timeslot, the
// units' request logs, the switch's outputs ("get /dev/hal output N").
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "core/Hex.h"
#include "hardware/DspDevice.h"
#include "testing/BoardCommands.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/UdpSocket.h"

namespace {

using systest::connect;
using systest::null;
using systest::trunk;
using Strings = std::vector<std::string>;
using Cmd = LGCP::Command::Id;
using Io = LGCP::IoctlParams::Id;

LGCP::Command rtpSlot() { return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree()); }

LGCP::Command encoderMode(LGCP::CodecMode::NamedNumber mode) {
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Io::encoder_mode, new LGCP::CodecMode(mode)));
}

LGCP::Command flag(Io alternative, bool on) {
  LGCP::IoctlParams* p = new LGCP::IoctlParams(alternative);
  static_cast<ASN1::BOOLEAN*>(p->getSelection())->setValue(on);
  return LGCP::Command(Cmd::ioctl, p);
}

LGCP::Command toneFilter(int freq) {
  LGCP::ToneFilter* f = new LGCP::ToneFilter;
  f->set_freq(freq);
  f->set_enable(true);
  f->set_duration_th_msec(100);
  f->set_det_level_dB(-20);
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Io::tone_filter, f));
}

std::string error(int cause) { return "error:" + std::to_string(cause); }

const std::string kRefuseBegin = "fail /dev/rtp 0xc02c5200 EIO";
const std::string kRefuseConnect = "fail /dev/hal 0x80084d02 EIO";  // the next MUX_CONNECT
const std::string kRefuseDetector = "fail /dev/dtmf 0x40084203 EIO";  // the next DTMF_ENABLE_DETECTOR

class RtpMove : public systest::DaemonTest {
 protected:
  RtpMove() : DaemonTest(SimSocket::atStart) {}

  std::string answer(LGCP::Command const& c, long long slot) { return systest::answerTo(controller, c, ++seq_, slot); }
  // An RTP slot; the channel its "transmitter" signal names, -1 when it was
  // not made.
  int createRtp(long long slot) {
    const std::string head = "transmitter : active : ";
    for (std::string const& s : systest::askRtp(daemon, controller, rtpSlot(), ++seq_, slot))
      if (s.compare(0, head.size(), head) == 0) return std::stoi(s.substr(head.size()));
    return -1;
  }
  // "source 256", "byte 213", "off" or "untouched".
  std::string output(int channel) { return get("/dev/hal output " + std::to_string(channel)); }
  std::string detector(int ts) { return get("/dev/dtmf detector " + std::to_string(ts)); }
  unsigned functions(int ts) { return static_cast<unsigned>(std::stoul(get("/dev/dsp functions " + std::to_string(ts)))); }
  // The timeslot of the first request on path from index from on; -1 when
  // none names one.
  int firstTimeslot(std::string const& path, size_t from) {
    static const std::regex field(R"( ts=(\d+))");
    std::smatch m;
    for (std::string const& r : systest::requests(daemon, path, from))
      if (std::regex_search(r, m, field)) return std::stoi(m[1]);
    return -1;
  }
  // The requests on path from index from on for timeslot ts, without their
  // "ts=" field.
  Strings requests(std::string const& path, size_t from, int ts) {
    Strings out;
    const std::string mark = " ts=" + std::to_string(ts);
    for (std::string r : systest::requests(daemon, path, from)) {
      const size_t at = r.find(mark);
      if (at == std::string::npos) continue;
      const size_t end = at + mark.size();
      if (end < r.size() && r[end] != ' ') continue;
      out.push_back(r.erase(at, mark.size()));
    }
    return out;
  }

  long long seq_ = 0;
};

// Slots: 19 trunk 0/10 (line 10), connected both ways with RTP slot 20,
// which switches the units' functions on, lets its timeslot go and takes a
// new one; 22 the next RTP slot, given 20's old timeslot meanwhile.
TEST_F(RtpMove, TheNewTimeslotHasTheFunctionsAndConnectionsTheSlotHadOrTheChangeSaysSo) {
  struct Row {
    const char* what;
    std::string fault;  // before the change that takes the new timeslot
    bool connectRefused, detectorRefused;
  };
  const Row rows[] = {
      {"the switch and the units take it all", "", false, false},
      {"the switch refuses a connection", kRefuseConnect, true, false},
      {"the tone unit refuses the detector", kRefuseDetector, false, true},
  };
  const unsigned vadSd = Dsp::kVAD | Dsp::kSD;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ("success", answer(trunk(0, 10), 19));
    const int ts = createRtp(20);
    ASSERT_GE(ts, 0) << daemon.err();
    ASSERT_EQ("success", answer(connect(20), 19));
    ASSERT_EQ("success", answer(connect(19), 20));
    for (auto const& on : {flag(Io::dtmf_enable, true), flag(Io::dtmf_reject_enable, true),
                           flag(Io::echoSuppressor, true), flag(Io::vad_enable, true), flag(Io::sd_enable, true),
                           systest::rxGain(6), toneFilter(2100)})
      ASSERT_EQ("success", answer(on, 20));
    ASSERT_EQ(0u, detector(ts).rfind("on ", 0)) << detector(ts);
    ASSERT_EQ(vadSd, functions(ts) & vadSd);

    // Let go: the detector and VAD off on the old timeslot.
    sim(kRefuseBegin);
    sim(kRefuseBegin);
    ASSERT_EQ(error(LGCP::ErrorCause::unsupported), answer(encoderMode(LGCP::CodecMode::ulaw), 20));
    EXPECT_EQ("off", detector(ts));
    EXPECT_EQ(0u, functions(ts) & Dsp::kVAD);
    EXPECT_EQ("byte 213", output(10));
    ASSERT_EQ(ts, createRtp(22));
    // Whether 20's links still stand: "connect" of a linked pair answers
    // success without a request; a slot without a timeslot refuses others.
    const std::string probe = answer(connect(19), 20);
    const bool linked = probe == "success";
    if (!linked) {
      ASSERT_EQ(error(LGCP::ErrorCause::connectFail), probe);
    }

    if (!row.fault.empty() && (linked || !row.connectRefused)) sim(row.fault);
    const size_t dtmfFrom = systest::logEnd(daemon, "/dev/dtmf"), dspFrom = systest::logEnd(daemon, "/dev/dsp");
    const bool whole = !(row.connectRefused && linked) && !row.detectorRefused;
    EXPECT_EQ(whole ? "success" : error(LGCP::ErrorCause::reconnectionFail),
              answer(encoderMode(LGCP::CodecMode::ulaw), 20));
    const std::string line = output(10);
    // The DSP unit takes all in every row: its first request is for the
    // new timeslot; the line names it too while the links move.
    int moved = firstTimeslot("/dev/dsp", dspFrom);
    if (moved < 0 && line.rfind("source ", 0) == 0) moved = std::stoi(line.substr(7));
    ASSERT_GE(moved, 0) << daemon.err();
    ASSERT_NE(ts, moved);

    // The units on the new timeslot.
    EXPECT_EQ(row.detectorRefused, detector(moved) == "off") << detector(moved);
    EXPECT_EQ(vadSd, functions(moved) & vadSd);
    const std::string tone = ::testing::PrintToString(requests("/dev/dtmf", dtmfFrom, moved));
    EXPECT_EQ(1u, systest::count(tone, "DTMF_REJECTION_ENABLE")) << tone;
    EXPECT_EQ(1u, systest::count(tone, "CHANNEL_LMS_ON")) << tone;
    const std::string dsp = ::testing::PrintToString(requests("/dev/dsp", dspFrom, moved));
    Dsp::RxGain gain{};
    gain.gain_dB = 6;
    EXPECT_EQ(1u, systest::count(dsp, "fn=" + std::to_string(Dsp::kRxGain) + " params=" + ext::hexOf(&gain, sizeof gain)))
        << dsp;
    Dsp::ToneFilter filter{};
    filter.freq = 2100;
    filter.enable = 1;
    filter.duration_th_msec = 100;
    filter.det_level_dB = -20;
    EXPECT_EQ(1u, systest::count(dsp, "fn=" + std::to_string(Dsp::kToneFilter) +
                                          " params=" + ext::hexOf(&filter, sizeof filter)))
        << dsp;

    // The connections: moved, or dropped with the answer saying so; none
    // stands with its path off the switch.
    const std::string fedFromMoved = "source " + std::to_string(moved);
    if (!linked) {
      EXPECT_EQ("byte 213", line);
    } else if (row.connectRefused) {
      // The first path made, 19 to 20, was refused: that link went.
      EXPECT_NE("source 10", output(moved));
      EXPECT_EQ(fedFromMoved, line);
    } else {
      EXPECT_EQ(fedFromMoved, line);
      EXPECT_EQ("source 10", output(moved));
    }
    EXPECT_EQ("success", answer(connect(19), 20));
    EXPECT_EQ("success", answer(connect(20), 19));
    EXPECT_EQ(fedFromMoved, output(10));
    EXPECT_EQ("source 10", output(moved));
    EXPECT_NE("source 10", output(ts)) << "22's timeslot is left alone";

    EXPECT_EQ("success", answer(null(Cmd::destroy), 20));
    EXPECT_EQ("off", detector(moved));
    EXPECT_EQ(0u, functions(moved) & Dsp::kVAD);
    EXPECT_EQ("byte 213", output(10));
    EXPECT_EQ("success", answer(null(Cmd::destroy), 22));
    EXPECT_EQ("success", answer(null(Cmd::destroy), 19));
    ASSERT_TRUE(systest::eventually([&] { return sim("files /dev/rtp").empty(); }, systest::kSlowMs));
  }
}

}  // namespace
