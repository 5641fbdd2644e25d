// The main road of the gateway end to end: a controller creates two trunk
// slots, a bus slot and an RTP slot in molvane-sim, connects them (the switch
// requests show in the "/dev/hal" model's log through the sim control socket),
// changes the RTP slot's codec (a new driver session on the same channel that
// takes the input as the old one did, and whose events still reach the
// controller) and destroys everything; the RTP session's RTCP SDES and BYE
// arrive on the test's UDP socket and tshark reads them as written. The codec
// counts set through the control socket come back in the resource report.
// A codec change that failed is tried again when asked again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/Tshark.h"
#include "testing/UdpSocket.h"

namespace {

using systest::DaemonProcess;
using systest::connect;
using systest::describe;
using systest::eventually;
using systest::null;
using systest::trunk;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;
using Ioctl = LGCP::IoctlParams::Id;

// ---- commands ------------------------------------------------------------------------

LGCP::Command bus(unsigned transmitBus, unsigned transmitChannel, unsigned receiveBus, unsigned receiveChannel) {
  LGCP::MapParams* p = new LGCP::MapParams;
  p->include_transmitter();
  p->get_transmitter().set_bus(transmitBus);
  p->get_transmitter().set_channel(transmitChannel);
  p->include_receiver();
  p->get_receiver().set_bus(receiveBus);
  p->get_receiver().set_channel(receiveChannel);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::map, p));
}

LGCP::Command rtp(unsigned remotePort, unsigned localPort, unsigned ssrc) {
  return systest::rtp(remotePort, localPort, [ssrc](TERM::RtpParams& r) {
    r.set_ssrc(ssrc);
    r.set_qos_dscp(TERM::IpQoSDSCP::ef);
  });
}

LGCP::Command encoderMode(LGCP::CodecMode::NamedNumber mode) {
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Ioctl::encoder_mode, new LGCP::CodecMode(mode)));
}

LGCP::Command pdEnable(int timeout) {
  LGCP::PDParams* p = new LGCP::PDParams;
  p->set_timeout(timeout);
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Ioctl::pd_enable, p));
}

class CallPath : public systest::DaemonTest {
 protected:
  CallPath() : DaemonTest(SimSocket::atStart) {}

  Strings ask(LGCP::Command const& command, long long seq, long long slot) {
    return systest::ask(controller, command, seq, slot);
  }

  // The data lines of a control-socket command that contain text.
  // The model's own reading of each matching log line (after " | ").
  Strings readings(std::string const& model, std::string const& text, size_t from = 0) {
    Strings out;
    for (std::string const& l : sim("log " + model + " " + std::to_string(from), text)) {
      size_t at = l.find(" | ");
      out.push_back(at == std::string::npos ? l : l.substr(at + 3));
    }
    return out;
  }
  size_t logSize(std::string const& model) { return sim("log " + model).size(); }
};

TEST_F(CallPath, TrunksABusChannelAndAnRtpSessionAreMadeConnectedChangedAndDestroyed) {
  // Nothing is missing at start-up any more.
  EXPECT_EQ(std::string::npos, daemon.err().find("\"/dev/voice\" open fail")) << daemon.err();

  // The codec counts of the board, as the resource report gives them.
  sim("set /dev/voice counts 1 2 3 4 5");
  EXPECT_EQ(Strings{"1 2 3 4 5"}, sim("get /dev/voice counts"));
  Strings report = ask(null(Cmd::query), 1, -1);
  ASSERT_EQ(2u, report.size());
  EXPECT_EQ("success seq=1", report[0]);
  EXPECT_NE(std::string::npos, report[1].find("rtp-g729 1, rtp-g723 2, rtp-g711 3, rtp-g711mcc 4,")) << report[1];
  EXPECT_NE(std::string::npos, report[1].find("universal 5 }")) << report[1];

  // ---- create ----
  UdpSocket peer;  // the far end of the RTP session receives RTCP here
  unsigned const remote = peer.port() - 1u;
  unsigned local = 0;  // its RTCP port, one above, free for the daemon
  EXPECT_EQ((Strings{"success seq=2 slot=1", "transmitter : active : 1 slot=1", "receiver : active : 1 slot=1"}),
            ask(trunk(0, 1), 2, 1));
  EXPECT_EQ((Strings{"success seq=3 slot=2", "transmitter : active : 34 slot=2", "receiver : active : 34 slot=2"}),
            ask(trunk(1, 2), 3, 2));
  EXPECT_EQ((Strings{"success seq=4 slot=3", "receiver : active : 8198 slot=3", "transmitter : active : 8197 slot=3"}),
            ask(bus(0, 5, 0, 6), 4, 3));
  Strings made = systest::againWhilePortTaken(daemon, [&] {
    local = UdpSocket::rtpPortBelowFree();
    return ask(rtp(remote, local, 0x0A0B0C0Du), 5, 4);
  });
  ASSERT_EQ(3u, made.size()) << daemon.err();
  EXPECT_EQ("success seq=5 slot=4", made[0]);
  std::string const channel = made[1].substr(made[1].rfind(": ") + 2, made[1].find(" slot") - made[1].rfind(": ") - 2);
  EXPECT_EQ("transmitter : active : " + channel + " slot=4", made[1]);
  EXPECT_EQ("receiver : active : " + channel + " slot=4", made[2]);
  std::string sdes;
  peer.receive(sdes);
  ASSERT_FALSE(sdes.empty()) << "no SDES";

  Strings begins = readings("/dev/rtp", "req=0xc02c5200");
  ASSERT_EQ(1u, begins.size());
  EXPECT_EQ("RTP_BEGIN_SESSION remote=127.0.0.1:" + std::to_string(remote) + " local=127.0.0.1:" +
                std::to_string(local) + " rx_pt=8 tx_pt=8 pf=0 vad=0 crate=0 ssrc=168496141 ttl=0 tos=0xb8",
            begins[0]);
  EXPECT_EQ(Strings{"RTP_ADD_CHANNEL tdm=-1 dev_no=-1 chn=-1 = 0"}, readings("/dev/rtp", "req=0xc0105202"));

  // ---- connect: trunk 0/1 <-> RTP, trunk 1/2 <-> bus ----
  size_t const halFrom = logSize("/dev/hal");
  EXPECT_EQ(Strings{"success seq=6 slot=1"}, ask(connect(4), 6, 1));
  EXPECT_EQ(Strings{"success seq=7 slot=4"}, ask(connect(1), 7, 4));
  EXPECT_EQ(Strings{"success seq=8 slot=2"}, ask(connect(3), 8, 2));
  EXPECT_EQ(Strings{"success seq=9 slot=3"}, ask(connect(2), 9, 3));
  EXPECT_EQ((Strings{"connect(" + channel + ", 1)", "connect(1, " + channel + ")", "connect(8198, 34)",
                     "connect(34, 8197)"}),
            readings("/dev/hal", "connect(", halFrom));
  EXPECT_EQ(1u, readings("/dev/rtp", "RTP_INPUT_ON").size()) << "the RTP input is switched on";

  // ---- reconfigure: u-law out; the new session's events reach us ----
  EXPECT_EQ(Strings{"success seq=10 slot=4"}, ask(encoderMode(LGCP::CodecMode::ulaw), 10, 4));
  begins = readings("/dev/rtp", "req=0xc02c5200");
  ASSERT_EQ(2u, begins.size());
  EXPECT_NE(std::string::npos, begins[1].find(" rx_pt=8 tx_pt=0 ")) << begins[1];
  EXPECT_EQ("RTP_ADD_CHANNEL tdm=" + channel + " dev_no=-1 chn=-1 = 0", readings("/dev/rtp", "req=0xc0105202").back());
  EXPECT_EQ(2u, readings("/dev/rtp", "RTP_INPUT_ON").size()) << "the new session takes the input too";
  EXPECT_EQ(Strings{"success seq=11 slot=4"}, ask(pdEnable(20), 11, 4));
  Strings files = sim("files /dev/rtp");
  ASSERT_EQ(1u, files.size()) << "the old session is closed";
  std::string const file = files[0].substr(0, files[0].find(' '));
  // A packet-detection record: type 1, value 1, timeout 20.
  EXPECT_EQ(Strings{"1"}, sim("raise-fields /dev/rtp 1 1 20 file " + file));
  LGCP::Message m;
  std::string event;
  EXPECT_TRUE(eventually([&] {
    while (controller.receive(m, 100))
      if (LGCP::Signal const* s = ControllerClient::signal(m))
        if (!s->is(LGCP::Signal::Id::trunkStatus)) event = describe(m);
    return !event.empty();
  }));
  EXPECT_EQ("rtp : pd : { value 1, timeout 20 } slot=4", event);

  // ---- destroy everything ----
  size_t const halEnd = logSize("/dev/hal");
  for (long long slot = 1; slot <= 4; ++slot)
    EXPECT_EQ(Strings{"success seq=" + std::to_string(11 + slot) + " slot=" + std::to_string(slot)},
              ask(null(Cmd::destroy), 11 + slot, slot));
  std::string bye;
  peer.receive(bye);
  ASSERT_FALSE(bye.empty()) << "no BYE";
  Strings released = readings("/dev/hal", "disable(", halEnd);
  for (std::string const& call : Strings{"disable(8198)", "disable(" + channel + ")"})
    EXPECT_NE(released.end(), std::find(released.begin(), released.end(), call)) << call;
  EXPECT_TRUE(sim("files /dev/rtp").empty()) << "no session is left";
  EXPECT_EQ(1u, readings("/dev/rtp", "RTP_END_3").size());

  // The RTCP packets as tshark reads them.
  tshark::Decoded d = tshark::decodeUdp({sdes, bye}, 5005, "rtcp",
                                        {"rtcp.pt", "rtcp.ssrc.identifier", "rtcp.sdes.type", "rtcp.sdes.text",
                                         "_ws.malformed", "_ws.expert.message"});
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ((std::vector<std::string>{"202", "0x0a0b0c0d", "1|3|4|0",
                                      "Quillon Fenmark|support@example.org|+1 555 0100", "", ""}),
            d.rows[0]);
  EXPECT_EQ((std::vector<std::string>{"203", "0x0a0b0c0d", "", "session end", "", ""}), d.rows[1]);
  // Neither the RTP slot nor the switch complained.
  std::istringstream err(daemon.err());
  for (std::string line; std::getline(err, line);)
    if (line.rfind("rtp[", 0) == 0 || line.rfind("hwMux: ", 0) == 0) {
      EXPECT_EQ(std::string::npos, line.find("fail")) << line;
    }
}

// "/dev/rtp" gone: a codec change fails and leaves the slot without a
// session; asked again it fails again until the driver is back, and then
// gives the slot its session with the new codec.
TEST_F(CallPath, ACodecChangeThatFailedIsTriedAgainWhenAskedAgain) {
  UdpSocket peer;
  Strings made =
      systest::askRtp(daemon, controller, rtp(peer.port() - 1u, UdpSocket::rtpPortBelowFree(), 0x01020304u), 1, 1);
  ASSERT_FALSE(made.empty()) << daemon.err();
  ASSERT_EQ("success seq=1 slot=1", made[0]);
  ASSERT_EQ(1u, sim("files /dev/rtp").size());

  sim("set /dev/rtp present 0");
  EXPECT_EQ(Strings{"error:6 seq=2 slot=1"}, ask(encoderMode(LGCP::CodecMode::ulaw), 2, 1));
  EXPECT_TRUE(sim("files /dev/rtp").empty());
  EXPECT_EQ(Strings{"error:6 seq=3 slot=1"}, ask(encoderMode(LGCP::CodecMode::ulaw), 3, 1));
  EXPECT_EQ(Strings{"error:6 seq=4 slot=1"}, ask(encoderMode(LGCP::CodecMode::alaw), 4, 1));

  sim("set /dev/rtp present 1");
  EXPECT_EQ(Strings{"success seq=5 slot=1"}, ask(encoderMode(LGCP::CodecMode::ulaw), 5, 1));
  EXPECT_EQ(1u, sim("files /dev/rtp").size());
  EXPECT_EQ(1u, readings("/dev/rtp", "tx_pt=0").size());
  EXPECT_EQ(Strings{"success seq=6 slot=1"}, ask(null(Cmd::destroy), 6, 1));
}

}  // namespace
