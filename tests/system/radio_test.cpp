// Both radio dialects end to end: a controller creates one ED-137 and one
// RAZU radio slot in molvane-sim, the simulated "/dev/rtp_ext" shows each
// extension session initialised for its dialect and joined to its slot's
// "/dev/rtp" session, packets injected through the sim control socket reach
// the controller as "rtpExt" signals, "rtpExt" ioctls leave as packets the
// model records, and destroy ends every session. The ED-137 source filter on
// the PTT holder survives a codec change and a refusal by the driver; a
// codec change on a RAZU slot without its named session is answered by what
// it did and says the attach it could not make.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/UdpSocket.h"

namespace {

using systest::DaemonProcess;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;
using Ioctl = LGCP::IoctlParams::Id;

// Both RTP ports below a port free right now (its RTCP port).
LGCP::Command create(std::function<void(TERM::RtpRadioRequest&)> const& radio) {
  return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree(), [&](TERM::RtpParams& r) {
    r.set_ssrc(0x01020304u);
    r.include_radio();
    radio(r.get_radio());
  });
}

LGCP::Command ed137() {
  return create([](TERM::RtpRadioRequest& radio) {
    TERM::ED137RadioStatus& s = radio.get_status().select_ed_137();
    s.get_header().set_ptt(TERM::ED137RadioPTT::ptt_off);
    s.get_header().set_squ(TERM::ED137RadioSQU::squ_off);
  });
}

LGCP::Command razu() {
  return create([](TERM::RtpRadioRequest& radio) { radio.get_status().select_razu(); });
}

// The radio's Rx header with PTT on, the session of address.
LGCP::Command ed137Rx(const char* address = "10.0.0.7") {
  auto* params = new LGCP::IoctlParams(Ioctl::rtpExt);
  TERM::ED137RadioModifier& m = params->get_rtpExt()->select_ed_137();
  m.get_addr().set_session_addr(address);
  m.get_addr().set_session_ssrc(77);
  TERM::ED137RadioHeader& h = m.get_params().select_rx().get_header();
  h.set_ptt(TERM::ED137RadioPTT::normal_ptt_on);
  h.set_squ(TERM::ED137RadioSQU::squ_on);
  h.set_ptt_id(5);
  return LGCP::Command(Cmd::ioctl, params);
}

// RAZU with rtp-e2m only-rtp: the slot's RTP session joins the extension
// session fd of process pid.
LGCP::Command razuOnlyRtp(int fd, int pid) {
  LGCP::Command command = razu();
  TERM::RtpParams& r = command.get_create()->get_rtp()->get_codecRTP();
  r.include_rtp_e2m();
  r.get_rtp_e2m().include_mode();
  TERM::RtpExtDescription& d = r.get_rtp_e2m().get_mode().select_only_rtp();
  d.set_fd(fd);
  d.set_pid(pid);
  return command;
}

LGCP::Command encoderMode(LGCP::CodecMode::NamedNumber mode) {
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Ioctl::encoder_mode, new LGCP::CodecMode(mode)));
}

LGCP::Command razuFlags() {
  auto* params = new LGCP::IoctlParams(Ioctl::rtpExt);
  TERM::RazuRadioModifier& m = params->get_rtpExt()->select_razu();
  m.get_addr().set_session_addr("10.0.0.9");
  m.get_addr().set_session_ssrc(99);
  TERM::RadioFlags& f = m.get_params().select_wm_flags().get_flags();
  f.set_prio(3);
  f.set_sql(true);
  return LGCP::Command(Cmd::ioctl, params);
}

// "success seq=1 slot=2", "error:6 seq=1 slot=2", "rtpExt slot=2" (a
// signal by its alternative), "abort 151 slot=2".
std::string describe(LGCP::Message const& m) {
  std::string s;
  if (LGCP::Signal const* signal = ControllerClient::signal(m)) {
    if (signal->is(LGCP::Signal::Id::rtpExt))
      s = "rtpExt";
    else if (signal->is(LGCP::Signal::Id::abort))
      s = "abort " + std::to_string(signal->get_abort()->getValue());
    else
      s = "signal";
  } else if (ControllerClient::isSuccess(m)) {
    s = "success";
  } else {
    s = "error:" + std::to_string(ControllerClient::errorCause(m));
  }
  if (m.has_seq()) s += " seq=" + std::to_string(m.get_seq().getValue());
  if (m.has_slot()) s += " slot=" + std::to_string(m.get_slot().getValue());
  return s;
}

class Radio : public systest::DaemonTest {
 protected:
  Radio() : DaemonTest(SimSocket::atStart) {}

  // Adds m to out, but stream announcements and keep-alive aborts (real
  // time passes).
  static void take(Strings& out, LGCP::Message const& m) {
    std::string s = describe(m);
    if (s.rfind("signal", 0) != 0 && s.rfind("abort 151", 0) != 0) out.push_back(s);
  }
  // The next n messages, and what else the daemon sent up to the answers to
  // two pings (systest::readToMark).
  Strings events(size_t n) {
    Strings out;
    LGCP::Message m;
    for (int64_t end = systest::nowMs() + systest::kSlowMs; out.size() < n && systest::nowMs() < end;)
      if (controller.receive(m, 100)) take(out, m);
    if (!systest::readToMark(controller, [&](LGCP::Message const& m) { take(out, m); }))
      out.push_back("no answer to a ping");
    return out;
  }
  // The answer, the messages before it and those sent with it; an RTP
  // create made again on a new local port while another program took its
  // port.
  Strings ask(LGCP::Command const& command, long long seq, long long slot) {
    return systest::againWhilePortTaken(daemon,
                                        [&] { return askOnce(systest::onFreshLocalPort(command), seq, slot); });
  }
  Strings askOnce(LGCP::Command const& command, long long seq, long long slot) {
    if (!controller.send(ControllerClient::command(command, seq, slot))) return {"not sent"};
    Strings out;
    if (!systest::readToAnswer(controller, [&](LGCP::Message const& m) { take(out, m); })) return out;
    if (!systest::readToMark(controller, [&](LGCP::Message const& m) { take(out, m); }))
      out.push_back("no answer to a ping");
    return out;
  }

  std::string one(std::string const& command) {
    Strings lines = sim(command);
    return lines.size() == 1 ? lines[0] : "";
  }
  // The one open extension session's file, "" when there is not one.
  std::string extFile() {
    std::string const line = one("files /dev/rtp_ext");
    return line.substr(0, line.find(' '));
  }
  // What the simulated driver does with a Tx header (PTT normal, id 9)
  // from address on session file: "queued" or "filtered".
  std::string txFrom(std::string const& file, std::string const& address) {
    Strings lines = sim("packet /dev/rtp_ext " + file + " " + address + " 2571 22400000");
    return lines.size() == 1 ? lines[0] : ::testing::PrintToString(lines);
  }
};

TEST_F(Radio, AnEd137AndARazuSlotAreCreatedFedAndDestroyed) {
  ASSERT_EQ(Strings{"success seq=1 slot=1"}, ask(ed137(), 1, 1)) << daemon.err();
  ASSERT_EQ(Strings{"success seq=2 slot=2"}, ask(razu(), 2, 2)) << daemon.err();

  // One extension session a slot, each joined to a "/dev/rtp" session of
  // the daemon: ED-137 names no process, RAZU the daemon's own.
  Strings files = sim("files /dev/rtp_ext");
  ASSERT_EQ(2u, files.size()) << daemon.err();
  std::string edFile, razuFile;
  for (std::string const& line : files) {
    std::string const file = line.substr(0, line.find(' '));
    std::string const text = one("get /dev/rtp_ext session " + file);
    if (text.rfind("init=0x0167,1,123,10,1 attached=1 ", 0) == 0 && text.find(" pid=-1 ") != std::string::npos)
      edFile = file;
    if (text.rfind("init=0x1337,0,0,0,0 attached=1 ", 0) == 0 &&
        text.find(" pid=" + std::to_string(daemon.pid()) + " ") != std::string::npos)
      razuFile = file;
  }
  ASSERT_FALSE(edFile.empty()) << ::testing::PrintToString(files);
  ASSERT_FALSE(razuFile.empty()) << ::testing::PrintToString(files);
  EXPECT_EQ(2u, sim("files /dev/rtp").size());

  // The network to the controller: an ED-137 Tx header (PTT normal, id 9)
  // and a RAZU GW_FLAG (priority 5, PTT and squelch).
  EXPECT_EQ(Strings{"queued"}, sim("packet /dev/rtp_ext " + edFile + " 10.0.0.2 2571 22400000"));
  EXPECT_EQ(Strings{"queued"}, sim("packet /dev/rtp_ext " + razuFile + " 10.0.0.3 3085 01550000"));
  Strings got = events(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ((Strings{"rtpExt slot=1", "rtpExt slot=2"}), got);

  // The controller to the network: an Rx header with PTT, squelch and id 5,
  // and the radio's flags (WM_FLAG, priority 3, squelch).
  EXPECT_EQ(Strings{"success seq=3 slot=1"}, ask(ed137Rx(), 3, 1));
  EXPECT_EQ(Strings{"success seq=4 slot=2"}, ask(razuFlags(), 4, 2));
  std::string const edWritten = one("get /dev/rtp_ext written " + edFile);
  std::string const razuWritten = one("get /dev/rtp_ext written " + razuFile);
  EXPECT_NE(std::string::npos, edWritten.find(":31400000")) << edWritten;
  EXPECT_NE(std::string::npos, razuWritten.find(":81310000")) << razuWritten;

  // A modifier of the other dialect is refused.
  EXPECT_EQ(Strings{"error:6 seq=5 slot=1"}, ask(razuFlags(), 5, 1));

  EXPECT_EQ(Strings{"success seq=6 slot=1"}, ask(LGCP::Command(Cmd::destroy), 6, 1));
  EXPECT_EQ(Strings{"success seq=7 slot=2"}, ask(LGCP::Command(Cmd::destroy), 7, 2));
  EXPECT_TRUE(sim("files /dev/rtp_ext").empty());
  EXPECT_TRUE(sim("files /dev/rtp").empty());
  EXPECT_EQ(2u, sim("log /dev/rtp_ext", "RTP_EXT_DETACH").size());
}

// RAZU packets from the network whose values have no honest text for the
// controller: caller-id bytes outside IA5 go up as '?', and a frequency that
// is NaN drops its packet with a line, so the next frequency is the one the
// controller hears.
TEST_F(Radio, RazuCallerIdAndFrequencyReachTheControllerAsText) {
  ASSERT_EQ(Strings{"success seq=1 slot=2"}, ask(razu(), 1, 2)) << daemon.err();
  Strings files = sim("files /dev/rtp_ext");
  ASSERT_EQ(1u, files.size()) << daemon.err();
  std::string const file = files[0].substr(0, files[0].find(' '));

  // The next rtpExt modifier's parameters; false when none came.
  auto nextParams = [&](TERM::RazuRadioModifierParams& params) {
    LGCP::Message m;
    for (int64_t end = systest::nowMs() + systest::kSlowMs; systest::nowMs() < end;) {
      if (!controller.receive(m, 100)) continue;
      LGCP::Signal const* signal = ControllerClient::signal(m);
      if (!signal || !signal->is(LGCP::Signal::Id::rtpExt)) continue;
      TERM::RtpRadioRequest const& request = *signal->get_rtpExt();
      if (!request.has_request() || !request.get_request().get_razu()) continue;
      params = request.get_request().get_razu()->get_params();
      return true;
    }
    return false;
  };

  // GW_SEL_CALL with the caller-id "A", 0xFF, 0x80, "B".
  EXPECT_EQ(Strings{"queued"}, sim("packet /dev/rtp_ext " + file + " 10.0.0.3 3085 090000000441FF8042000000"));
  TERM::RazuRadioModifierParams params;
  ASSERT_TRUE(nextParams(params)) << daemon.err();
  ASSERT_NE(nullptr, params.get_gw_set_selcall()) << params.asValueNotation();
  EXPECT_EQ("A??B", std::string(params.get_gw_set_selcall()->get_cid()));

  // GW_ADJUST_CHAN, channel 7: NaN, then 146.5.
  EXPECT_EQ(Strings{"queued"}, sim("packet /dev/rtp_ext " + file + " 10.0.0.3 3085 02000000000000077FC00000"));
  EXPECT_TRUE(daemon.waitError("drop GW_ADJUST_CHAN from 10.0.0.3: value out of range")) << daemon.err();
  EXPECT_EQ(Strings{"queued"}, sim("packet /dev/rtp_ext " + file + " 10.0.0.3 3085 020000000000000743128000"));
  ASSERT_TRUE(nextParams(params)) << daemon.err();
  ASSERT_NE(nullptr, params.get_gw_set_freq()) << params.asValueNotation();
  EXPECT_EQ("146.500000", std::string(params.get_gw_set_freq()->get_freq().get_frequency()));
}

// The radio holds the PTT: the driver delivers only its headers, on the
// extension session a codec change starts afresh too, and a filter the
// driver refused is asked for again with the same radio state.
TEST_F(Radio, AnEd137SlotFiltersOnThePttHolderAcrossACodecChange) {
  ASSERT_EQ(Strings{"success seq=1 slot=1"}, ask(ed137(), 1, 1)) << daemon.err();
  std::string const first = extFile();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(Strings{"success seq=2 slot=1"}, ask(ed137Rx("127.0.0.2"), 2, 1));
  EXPECT_NE(std::string::npos, one("get /dev/rtp_ext session " + first).find(" filter=127.0.0.2 "));
  EXPECT_EQ("filtered", txFrom(first, "127.0.0.3"));

  EXPECT_EQ(Strings{"success seq=3 slot=1"}, ask(encoderMode(LGCP::CodecMode::ulaw), 3, 1)) << daemon.err();
  std::string const second = extFile();
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second) << "a fresh extension session";
  EXPECT_NE(std::string::npos, one("get /dev/rtp_ext session " + second).find(" filter=127.0.0.2 "))
      << one("get /dev/rtp_ext session " + second);
  EXPECT_EQ("filtered", txFrom(second, "127.0.0.3"));
  EXPECT_EQ(Strings{}, events(0)) << "nothing of 127.0.0.3 reaches the controller";
  EXPECT_EQ("queued", txFrom(second, "127.0.0.2"));
  EXPECT_EQ(Strings{"rtpExt slot=1"}, events(1));

  // The PTT passes to 127.0.0.4; the driver refuses the filter once: the
  // same state again asks for it again.
  ASSERT_EQ(Strings{}, sim("fail /dev/rtp_ext 0xC0084504 EIO"));
  EXPECT_EQ(Strings{"success seq=4 slot=1"}, ask(ed137Rx("127.0.0.4"), 4, 1));
  EXPECT_EQ("filtered", txFrom(second, "127.0.0.4"));
  EXPECT_EQ(Strings{"success seq=5 slot=1"}, ask(ed137Rx("127.0.0.4"), 5, 1));
  EXPECT_NE(std::string::npos, one("get /dev/rtp_ext session " + second).find(" filter=127.0.0.4 "));
  EXPECT_EQ("queued", txFrom(second, "127.0.0.4"));
  EXPECT_EQ("filtered", txFrom(second, "127.0.0.2"));
}

// A RAZU slot whose rtp-e2m names an extension session that does not exist
// carries voice without signalling; a codec change that took effect is
// answered success, and the attach it could not make again told after the
// answer ("abort" with ESRCH).
TEST_F(Radio, AnOnlyRtpRazuSlotWithoutItsSessionAnswersACodecChangeByWhatItDid) {
  ASSERT_EQ(Strings{"success seq=1 slot=1"}, ask(razuOnlyRtp(21, 4321), 1, 1)) << daemon.err();
  EXPECT_TRUE(daemon.waitError("attach rtp session fail !!!"));
  EXPECT_EQ(Strings{}, sim("log /dev/rtp", "tx_pt=0"));
  EXPECT_EQ((Strings{"success seq=2 slot=1", "abort 3 slot=1"}), ask(encoderMode(LGCP::CodecMode::ulaw), 2, 1))
      << daemon.err();
  EXPECT_EQ(1u, sim("log /dev/rtp", "tx_pt=0").size());
  EXPECT_EQ(1u, sim("files /dev/rtp").size());
  EXPECT_EQ(std::string::npos, daemon.err().find("fail to restart")) << daemon.err();
}

}  // namespace
