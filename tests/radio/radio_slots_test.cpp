// Radio RTP slots through the Slots service of start-up and a real
// controller link, on the simulated "/dev/rtp" and "/dev/rtp_ext" drivers:
// the records a create gives both drivers for each dialect, RTCP as for a
// plain RTP slot, extension packets of the network reaching the controller
// as "rtpExt", "rtpExt" ioctls leaving as extension packets, the squelch
// gate of the input, codec changes that move the extension session to the
// slot's new RTP session, destroy, and the creates that build nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Hex.h"
#include "hardware/DspDevice.h"
#include "hardware/RtpDevice.h"
#include "hardware/RtpExtDevice.h"
#include "radio/Factories.h"
#include "radio/RadioFactories.h"
#include "radio/RtpExtSlot.h"
#include "radio/r2s_proto.h"
#include "radio/sig_proto.h"
#include "sim/DspModel.h"
#include "sim/RtpExtModel.h"
#include "sim/RtpModel.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"
#include "testing/Commands.h"
#include "testing/UdpSocket.h"

namespace {

using namespace slottest;
using namespace slottest::answers;
using Cause = LGCP::ErrorCause;
using Strings = std::vector<std::string>;
using ExtSession = Sim::RtpExtModel::Session;

Sim::RtpModel& rtpModel() { return BoardEnvironment::board().model<Sim::RtpModel>(Sim::RtpModel::kPath); }
Sim::DspModel& dspModel() { return BoardEnvironment::board().model<Sim::DspModel>(Sim::DspModel::kPath); }
Sim::RtpExtModel& extModel() {
  return BoardEnvironment::board().model<Sim::RtpExtModel>(Sim::RtpExtModel::kPath);
}

uint32_t ip(const char* dotted) { return ::inet_addr(dotted); }

// ---- RTCP --------------------------------------------------------------------------------

// A UDP socket on 127.0.0.1 at a port the system picked whose port below is
// the RTP port of a session towards it.
class RtcpPeer {
 public:
  RtcpPeer() {
    while (socket_->port() <= 1) socket_ = std::make_unique<UdpSocket>();
  }

  unsigned rtpPort() const { return socket_->port() - 1u; }
  // The RTCP packet types received, first packet of each datagram.
  std::vector<int> types() {
    std::vector<int> out;
    for (std::string const& d : socket_->receiveAll())
      if (d.size() >= 2) out.push_back(static_cast<unsigned char>(d[1]));
    return out;
  }

 private:
  std::unique_ptr<UdpSocket> socket_ = std::make_unique<UdpSocket>();
};

// ---- commands ----------------------------------------------------------------------------

struct Ed137Create {
  std::optional<int> pfactor;
  bool response = true;
  bool dependOnSqu = false;
  unsigned period = 200, multiplier = 10, sigtime = 1;
};

// The local RTP port: one whose RTCP port above is free.
LGCP::Command rtpCreate(unsigned port, std::function<void(TERM::RtpParams&)> const& radio,
                        std::optional<int> pfactor = std::nullopt) {
  return systest::rtp(port, UdpSocket::rtpPortBelowFree(), [&](TERM::RtpParams& r) {
    r.set_ssrc(0x11223344u);
    if (pfactor) r.set_pfactor(*pfactor);
    r.include_radio();
    radio(r);
  });
}

LGCP::Command ed137Create(unsigned port, Ed137Create const& c) {
  return rtpCreate(
      port,
      [&](TERM::RtpParams& r) {
        TERM::ED137RadioStatus& s = r.get_radio().get_status().select_ed_137();
        s.get_header().set_ptt(TERM::ED137RadioPTT::ptt_off);
        s.get_header().set_squ(TERM::ED137RadioSQU::squ_off);
        if (!c.response) return;
        s.include_radio_response();
        TERM::ED137RadioResponse& rr = s.get_radio_response();
        rr.set_type(TERM::ED137RadioType::radio_txrx);
        rr.set_txrxmode(TERM::ED137RadioTxRxMode::txrx);
        rr.set_r2s_keepalive_period(c.period);
        rr.set_r2s_keepalive_multiplier(c.multiplier);
        rr.set_sigtime(c.sigtime);
        rr.set_transmission_depend_on_squ(c.dependOnSqu);
      },
      c.pfactor);
}

// A RAZU create; mode: none (no rtp-e2m), "no-mode" (rtp-e2m without
// mode), "both", "only-rtp".
LGCP::Command razuCreate(unsigned port, std::string const& mode = "", int fd = 0, int pid = 0) {
  return rtpCreate(port, [&](TERM::RtpParams& r) {
    r.get_radio().get_status().select_razu();
    r.get_radio().set_rx_delay(40);
    r.get_radio().set_bss_enable(true);
    if (mode.empty()) return;
    r.include_rtp_e2m();
    if (mode != "no-mode") r.get_rtp_e2m().include_mode();
    if (mode == "both") r.get_rtp_e2m().get_mode().select_both_rtp_and_rtp_ext();
    if (mode == "only-rtp") {
      TERM::RtpExtDescription& d = r.get_rtp_e2m().get_mode().select_only_rtp();
      d.set_fd(fd);
      d.set_pid(pid);
    }
  });
}

LGCP::Command ioctl(LGCP::IoctlParams* params) { return LGCP::Command(Cmd::ioctl, params); }

// An ED-137 "rtpExt" modifier of the Rx kind.
LGCP::Command ed137Rx(TERM::ED137RadioPTT::NamedNumber ptt, TERM::ED137RadioSQU::NamedNumber squ, unsigned id) {
  auto* params = new LGCP::IoctlParams(Ioctl::rtpExt);
  TERM::ED137RadioModifier& m = params->get_rtpExt()->select_ed_137();
  m.get_addr().set_session_addr("10.0.0.7");
  m.get_addr().set_session_ssrc(77);
  TERM::ED137RadioHeader& h = m.get_params().select_rx().get_header();
  h.set_ptt(ptt);
  h.set_squ(squ);
  h.set_ptt_id(id);
  return ioctl(params);
}

// A RAZU "rtpExt" modifier: the radio's flags (WM_FLAG).
LGCP::Command razuFlags(bool sql) {
  auto* params = new LGCP::IoctlParams(Ioctl::rtpExt);
  TERM::RazuRadioModifier& m = params->get_rtpExt()->select_razu();
  m.get_addr().set_session_addr("10.0.0.9");
  m.get_addr().set_session_ssrc(99);
  TERM::RadioFlags& f = m.get_params().select_wm_flags().get_flags();
  f.set_prio(3);
  f.set_sql(sql);
  return ioctl(params);
}

LGCP::Command codecIoctl(Ioctl alternative, LGCP::CodecMode::NamedNumber mode) {
  auto* params = new LGCP::IoctlParams(alternative);
  static_cast<LGCP::CodecMode&>(*params->getSelection()).setValue(mode);
  return ioctl(params);
}

// ---- packets -------------------------------------------------------------------------------

std::vector<uint8_t> ed137Tx(unsigned ptt, unsigned id) {
  r2s_proto p;
  r2s_proto_init(&p, R2S_PROTO_TYPE_TX);
  r2s_proto_set_tx_header(&p, ptt, id, 0, 0);
  unsigned char buf[64];
  int n = r2s_proto_pack(&p, buf, sizeof buf);
  return std::vector<uint8_t>(buf, buf + (n > 0 ? n : 0));
}

std::vector<uint8_t> razuGwFlag(int ptt) {
  sig_proto p;
  sig_proto_init(&p);
  p.type = GW_FLAG;
  sig_proto_set_base(&p, 5, 0, ptt, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  unsigned char buf[64];
  int n = sig_proto_pack(&p, buf, sizeof buf);
  return std::vector<uint8_t>(buf, buf + (n > 0 ? n : 0));
}

// ---- fixture --------------------------------------------------------------------------------

class RadioSlotTest : public LinkedSlotsTest {
 protected:
  RadioSlotTest() {
    createFactories();
    rtpModel().setPresent(true);
    clear();
  }

  // What came back, without the keep-alive aborts of ED-137 slots, which
  // the loop's time brings (collected in aborts).
  void take(LGCP::Message const& m, Strings& out) override {
    std::string s = messageText(m);
    if (s.rfind("signal abort : 151 ", 0) == 0)
      aborts.push_back(s);
    else
      out.push_back(s);
  }
  using LinkedSlotsTest::take;
  Strings received() { return take(ctl.client.receiveAll(0)); }

  // The answer and both stream announcements.
  // Creates the slot at n, on a fresh local port; made again on a new one
  // while the slot's bind found it taken by another program.
  RtpExtSlot* make(unsigned n, LGCP::Command const& create) {
    Strings got = UdpSocket::againWhilePortTaken([&] { return ctl.output.log(); },
                                                 [&] { return exchange(systest::onFreshLocalPort(create), 1, n, 3); });
    EXPECT_LE(3u, got.size()) << ::testing::PrintToString(got) << ctl.output.err() << ctl.output.log();
    if (!got.empty()) {
      EXPECT_EQ(success(1, n), got[0]);
    }
    return dynamic_cast<RtpExtSlot*>(Slots::instance()->Find(n));
  }

  void clear() {
    ctl.output.clear();
    rtpModel().clearRequests();
    extModel().clearRequests();
    extModel().clearWritten();
    dspModel().clearRequests();
  }

  // The "/dev/rtp" open file of the slot's current descriptor.
  uint64_t rtpFile(RtpSlot const& slot) {
    Sim::RtpModel::Session const* s = rtpModel().sessionOnChannel(slot.channel());
    return s ? s->file : 0;
  }
  // The open extension session joined to the slot's current RTP session.
  ExtSession const* extSession(RtpSlot const& slot) { return extModel().sessionOnRtp(rtpFile(slot)); }

  Strings aborts;
};

// ---- create -----------------------------------------------------------------------------------

TEST_F(RadioSlotTest, EachDialectsCreateInitialisesAndJoinsAnExtensionSessionAndStartsRtcp) {
  struct Case {
    const char* name;
    std::function<LGCP::Command(unsigned port)> create;
    const char* kind;
    const char* init;  // sessionText's init part
    int32_t pid;
    bool timer;
    size_t sentAtCreate;  // packets the creation status sent
  } const cases[] = {
      {"ED-137, defaults", [](unsigned port) { return ed137Create(port, Ed137Create{}); }, "rtp ext ED137 (GW)",
       "init=0x0167,1,123,10,1", -1, true, 1},
      {"ED-137, packet factor 4, period 400, sigtime 3",
       [](unsigned port) {
         Ed137Create c;
         c.pfactor = 4;
         c.period = 400;
         c.sigtime = 3;
         return ed137Create(port, c);
       },
       "rtp ext ED137 (GW)", "init=0x0167,1,123,30,3", -1, true, 1},
      // A full RAZU state is kept, not sent.
      {"RAZU without rtp-e2m", [](unsigned port) { return razuCreate(port); }, "rtp ext RAZU (GW)",
       "init=0x1337,0,0,0,0", static_cast<int32_t>(::getpid()), true, 0},
      {"RAZU, rtp-e2m without mode", [](unsigned port) { return razuCreate(port, "no-mode"); }, "rtp ext RAZU (GW)",
       "init=0x1337,0,0,0,0", static_cast<int32_t>(::getpid()), true, 0},
      {"RAZU, both", [](unsigned port) { return razuCreate(port, "both"); }, "rtp ext RAZU (GW)",
       "init=0x1337,0,0,0,0", static_cast<int32_t>(::getpid()), true, 0},
  };
  unsigned n = 10;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    RtcpPeer peer;
    clear();
    RtpExtSlot* slot = make(++n, c.create(peer.rtpPort()));
    ASSERT_NE(nullptr, slot);
    EXPECT_STREQ(c.kind, slot->GetName());
    ASSERT_NE(nullptr, slot->control());
    EXPECT_EQ(c.timer, slot->control()->timerOn());
    ExtSession const* ext = extSession(*slot);
    ASSERT_NE(nullptr, ext) << ctl.output.err();
    std::string text = Sim::RtpExtModel::sessionText(*ext);
    EXPECT_EQ(0u, text.find(std::string(c.init) + " attached=1 fd=" + std::to_string(slot->driver().get()) +
                            " pid=" + std::to_string(c.pid) + " rtp=" + std::to_string(rtpFile(*slot))))
        << text;
    EXPECT_EQ(c.sentAtCreate, extModel().writtenOn(ext->file).size());
    // RTCP as for a plain RTP slot: the SDES at start.
    EXPECT_EQ(std::vector<int>{202}, peer.types());
    EXPECT_EQ(std::string::npos, ctl.output.err().find("fail")) << ctl.output.err();
    EXPECT_EQ(Strings{success(2, n)}, exchange(nullCommand(Cmd::destroy), 2, n));
    EXPECT_EQ(std::vector<int>{203}, peer.types()) << "the BYE at the end";
  }
}

TEST_F(RadioSlotTest, TheRadioOptionsReachTheDriverRecordAndTheDspUnit) {
  RtcpPeer peer;
  RtpExtSlot* slot = make(3, razuCreate(peer.rtpPort()));
  ASSERT_NE(nullptr, slot);
  // bss-enable asks the driver for best-signal selection in the channel record.
  Sim::RtpModel::Session const* s = rtpModel().session(rtpFile(*slot));
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(1, s->added.reserved);
  // rx-delay 40 with the others 0, and best-signal selection on.
  std::string const ts = "ts=" + std::to_string(slot->channel());
  // (The enable's id counts the unit's requests of the whole program.)
  Strings calls;
  for (std::string c : dspModel().calls()) {
    size_t at = c.find(" id=");
    if (at != std::string::npos) c.erase(at, c.find(' ', at + 1) - at);
    calls.push_back(c);
  }
  Dsp::Words const delays{{40, 0, 0}};
  EXPECT_EQ((Strings{"DSPROC_CONFIGURE " + ts + " fn=32 params=" + ext::hexOf(&delays, sizeof delays),
                     "DSPROC_ENABLE " + ts + " fn=16"}),
            calls);
}

TEST_F(RadioSlotTest, AnOnlyRtpRazuCreateJoinsTheNamedSessionOfAnotherProcessAndFollowsCodecChanges) {
  extModel().addForeign(21, 4321);
  RtcpPeer peer;
  RtpExtSlot* slot = make(4, razuCreate(peer.rtpPort(), "only-rtp", 21, 4321));
  ASSERT_NE(nullptr, slot);
  EXPECT_FALSE(slot->control()->timerOn());
  EXPECT_FALSE(slot->control()->extension()) << "no extension descriptor of its own";
  ASSERT_NE(nullptr, extModel().foreign(21, 4321));
  EXPECT_EQ(rtpFile(*slot), extModel().foreign(21, 4321)->rtpFile);
  EXPECT_EQ(Strings{"RTP_ATTACH_SESSION fd=21 pid=4321"}, [&] {
    Strings out;
    for (std::string const& c : rtpModel().calls())
      if (c.rfind("RTP_ATTACH_SESSION", 0) == 0) out.push_back(c);
    return out;
  }());

  // A codec change: the slot's new RTP session joins it again.
  uint64_t const old = rtpFile(*slot);
  clear();
  EXPECT_EQ(Strings{success(2, 4)}, exchange(codecIoctl(Ioctl::encoder_mode, LGCP::CodecMode::ulaw), 2, 4));
  EXPECT_NE(old, rtpFile(*slot));
  EXPECT_EQ(rtpFile(*slot), extModel().foreign(21, 4321)->rtpFile);
  EXPECT_EQ("", ctl.output.err());
}

// A named session that does not exist: the slot carries voice without
// signalling, and a codec change is answered by what it did, the attach it
// could not make again told after the answer ("abort" with ESRCH).
TEST_F(RadioSlotTest, AnOnlyRtpRazuSlotWithoutItsNamedSessionChangesCodecsAndSaysSo) {
  RtcpPeer peer;
  RtpExtSlot* slot = make(4, razuCreate(peer.rtpPort(), "only-rtp", 22, 4322));
  ASSERT_NE(nullptr, slot);
  EXPECT_NE(std::string::npos, ctl.output.err().find("attach rtp session fail !!!")) << ctl.output.err();
  uint64_t const old = rtpFile(*slot);
  clear();
  EXPECT_EQ((Strings{success(2, 4), "signal abort : 3 slot=4"}),
            exchange(codecIoctl(Ioctl::encoder_mode, LGCP::CodecMode::ulaw), 2, 4));
  EXPECT_NE(old, rtpFile(*slot));
  ASSERT_NE(nullptr, rtpModel().session(rtpFile(*slot)));
  EXPECT_EQ(0, rtpModel().session(rtpFile(*slot))->params.tx_pt);
  EXPECT_NE(std::string::npos, ctl.output.err().find("attach rtp session fail !!!")) << ctl.output.err();
  EXPECT_EQ(std::string::npos, ctl.output.err().find("fail to restart")) << ctl.output.err();

  // A change that did not happen is still refused; the slot goes on with a
  // session of the codec it had.
  clear();
  rtpModel().failRequest(Rtp::RTP_BEGIN_SESSION, EIO);
  EXPECT_EQ((Strings{"error:" + std::to_string(Cause::unsupported) + " seq=3 slot=4", "signal abort : 3 slot=4"}),
            exchange(codecIoctl(Ioctl::encoder_mode, LGCP::CodecMode::alaw), 3, 4));
  ASSERT_TRUE(slot->driver());
  ASSERT_NE(nullptr, rtpModel().session(rtpFile(*slot)));
  EXPECT_EQ(0, rtpModel().session(rtpFile(*slot))->params.tx_pt);
}

TEST_F(RadioSlotTest, CreatesThatBuildNothingLeaveNoDescriptorOpen) {
  RtpRAZUFactory* razu = nullptr;
  RtpED137Factory* ed137 = nullptr;
  for (SlotFactory* f = firstFactory; f; f = f->next()) {
    if (auto* r = dynamic_cast<RtpRAZUFactory*>(f)) razu = r;
    if (auto* e = dynamic_cast<RtpED137Factory*>(f)) ed137 = e;
  }
  ASSERT_NE(nullptr, razu);
  ASSERT_NE(nullptr, ed137);

  // An rtp-e2m mode that is none of the known alternatives: no slot, and
  // its RTCP socket and "/dev/rtp" session are closed again.
  RtcpPeer peer;
  LGCP::Command command = razuCreate(peer.rtpPort(), "both");
  LGCP::CreateParams& params = *command.get_create();
  params.get_rtp()->get_codecRTP().get_rtp_e2m().get_mode().setSelection(ASN1::CHOICE::unknownSelection_, nullptr);
  clear();
  EXPECT_EQ(nullptr, ed137->INewSlot(params)) << "not of its dialect";
  EXPECT_EQ(nullptr, razu->INewSlot(params));
  EXPECT_NE(std::string::npos, ctl.output.log().find("rtp ext do not created: unknown rtp-e2m mode")) << ctl.output.log();
  size_t opened = 0;
  for (Sim::Request const& r : rtpModel().requests(Sim::RequestKind::Open)) opened += r.result >= 0;
  EXPECT_EQ(1u, opened);
  for (Sim::RtpModel::Session const& s : rtpModel().sessions()) EXPECT_FALSE(s.open) << "session " << s.file;
  {
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The RTCP port above the local RTP port is free again.
    a.sin_port = htons(static_cast<uint16_t>(params.get_rtp()->get_codecRTP().get_shost().get_port().getValue() + 1));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(0, ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a)) << strerror(errno);
    ::close(udp);
  }
  EXPECT_TRUE(extModel().sessions().empty());

  // A plain RTP create is neither's.
  params.get_rtp()->get_codecRTP().removeOptionalField(7);  // radio
  ASSERT_FALSE(params.get_rtp()->get_codecRTP().has_radio());
  EXPECT_EQ(nullptr, razu->INewSlot(params));
  EXPECT_EQ(nullptr, ed137->INewSlot(params));
}

TEST_F(RadioSlotTest, TheEd137InitRecordFollowsPacketFactorKeepAliveAndSigtime) {
  struct Case {
    uint16_t pfactor;
    uint32_t period, sigtime;
    uint32_t w3, w4;
  } const cases[] = {
      {2, 200, 1, 10, 1}, {0, 200, 1, 10, 1}, {2, 200, 0, 10, 1}, {4, 400, 3, 30, 3}, {3, 1000, 50, 1650, 50},
      {2, 20, 2, 2, 2},
  };
  for (Case const& c : cases) {
    RTPSignalling::ED137RadioParams radio;
    radio.keepalive_period = c.period;
    radio.sigtime = c.sigtime;
    rtp_ext_init_params init = RtpED137Factory::initRecord(radio, c.pfactor);
    EXPECT_EQ(RtpExt::kProtoEd137, init.etype);
    EXPECT_EQ(0, init.reserved);
    EXPECT_EQ(1u, init.params[0]);
    EXPECT_EQ(123u, init.params[1]);
    EXPECT_EQ(c.w3, init.params[2]) << c.pfactor << ' ' << c.period << ' ' << c.sigtime;
    EXPECT_EQ(c.w4, init.params[3]) << c.pfactor << ' ' << c.period << ' ' << c.sigtime;
  }
}

// ---- signalling both ways ---------------------------------------------------------------------

TEST_F(RadioSlotTest, NetworkPacketsReachTheControllerAsRtpExtAndRtpExtIoctlsLeaveAsPackets) {
  RtcpPeer a, b;
  RtpExtSlot* ed = make(5, ed137Create(a.rtpPort(), Ed137Create{}));
  RtpExtSlot* rz = make(6, razuCreate(b.rtpPort()));
  ASSERT_NE(nullptr, ed);
  ASSERT_NE(nullptr, rz);
  ExtSession const* edExt = extSession(*ed);
  ExtSession const* rzExt = extSession(*rz);
  ASSERT_NE(nullptr, edExt);
  ASSERT_NE(nullptr, rzExt);
  uint64_t const edFile = edExt->file, rzFile = rzExt->file;
  clear();

  // The network to the controller.
  ASSERT_EQ(Sim::RtpExtModel::Delivery::Queued, extModel().inject(edFile, ip("10.0.0.2"), 0x0A0B, ed137Tx(1, 9)));
  ASSERT_EQ(Sim::RtpExtModel::Delivery::Queued, extModel().inject(rzFile, ip("10.0.0.3"), 0x0C0D, razuGwFlag(1)));
  ctl.loop.advance(20);
  Strings got = received();
  ASSERT_EQ(2u, got.size()) << ::testing::PrintToString(got) << ctl.output.err();
  for (std::string const& s : got) EXPECT_EQ(0u, s.find("signal rtpExt : ")) << s;
  EXPECT_NE(std::string::npos, got[0].find("ed-137")) << got[0];
  EXPECT_NE(std::string::npos, got[0].find("10.0.0.2")) << got[0];
  EXPECT_NE(std::string::npos, got[0].find("slot=5")) << got[0];
  EXPECT_NE(std::string::npos, got[1].find("razu")) << got[1];
  EXPECT_NE(std::string::npos, got[1].find("10.0.0.3")) << got[1];
  EXPECT_NE(std::string::npos, got[1].find("slot=6")) << got[1];

  // The controller to the network.
  clear();
  EXPECT_EQ(Strings{success(2, 5)},
            exchange(ed137Rx(TERM::ED137RadioPTT::normal_ptt_on, TERM::ED137RadioSQU::squ_on, 5), 2, 5));
  // The newest packet (a status refresh may have gone out before it).
  std::vector<Sim::RtpExtModel::Written> sent = extModel().writtenOn(edFile);
  ASSERT_FALSE(sent.empty());
  r2s_proto rx;
  ASSERT_EQ(0, r2s_proto_unpack_rx(&rx, sent.back().bytes.data(), static_cast<int>(sent.back().bytes.size())));
  EXPECT_EQ(1u, rx.rx.ptt_type);
  EXPECT_EQ(1u, rx.rx.squ);
  EXPECT_EQ(5u, rx.rx.ptt_id);
  EXPECT_EQ(rtpFile(*ed), sent.back().rtpFile);

  EXPECT_EQ(Strings{success(3, 6)}, exchange(razuFlags(true), 3, 6));
  // Among the periodic re-sends, the radio's flags with the squelch open.
  size_t flags = 0;
  for (Sim::RtpExtModel::Written const& w : extModel().writtenOn(rzFile)) {
    sig_proto wm;
    ASSERT_EQ(0, sig_proto_unpack(&wm, w.bytes.data(), static_cast<int>(w.bytes.size())));
    if (wm.type == WM_FLAG && wm.flag_s == 1 && wm.priority == 3) ++flags;
  }
  EXPECT_LE(1u, flags);

  // A modifier of the other dialect is refused and sends nothing.
  clear();
  EXPECT_EQ(Strings{"error:" + std::to_string(Cause::unsupported) + " seq=4 slot=5"}, exchange(razuFlags(true), 4, 5));
  EXPECT_EQ(Strings{"error:" + std::to_string(Cause::unsupported) + " seq=5 slot=6"},
            exchange(ed137Rx(TERM::ED137RadioPTT::ptt_off, TERM::ED137RadioSQU::squ_off, 0), 5, 6));
  // What goes out meanwhile is the refresh of the states set before.
  for (Sim::RtpExtModel::Written const& w : extModel().writtenOn(edFile)) {
    ASSERT_EQ(0, r2s_proto_unpack_rx(&rx, w.bytes.data(), static_cast<int>(w.bytes.size())));
    EXPECT_EQ(5u, rx.rx.ptt_id);
  }
  for (Sim::RtpExtModel::Written const& w : extModel().writtenOn(rzFile)) {
    sig_proto wm;
    ASSERT_EQ(0, sig_proto_unpack(&wm, w.bytes.data(), static_cast<int>(w.bytes.size())));
    if (wm.type == WM_FLAG) {
      EXPECT_EQ(1u, wm.flag_s);
    }
  }
}

TEST_F(RadioSlotTest, AnEd137SlotWhoseTransmissionFollowsTheSquelchSwitchesItsInputOnceEachWay) {
  RtcpPeer peer;
  Ed137Create c;
  c.dependOnSqu = true;
  rtpModel().clearRequests();
  RtpExtSlot* slot = make(7, ed137Create(peer.rtpPort(), c));
  ASSERT_NE(nullptr, slot);
  auto inputCalls = [] {
    Strings out;
    for (std::string const& s : rtpModel().calls())
      if (s.rfind("RTP_INPUT", 0) == 0) out.push_back(s);
    return out;
  };
  EXPECT_EQ(Strings{}, inputCalls()) << "not started at creation";
  struct Step {
    TERM::ED137RadioSQU::NamedNumber squ;
    Strings calls;
  } const steps[] = {
      {TERM::ED137RadioSQU::squ_on, {"RTP_INPUT_ON"}},
      {TERM::ED137RadioSQU::squ_on, {}},
      {TERM::ED137RadioSQU::squ_off, {"RTP_INPUT_OFF"}},
      {TERM::ED137RadioSQU::squ_off, {}},
  };
  unsigned seq = 1;
  for (Step const& s : steps) {
    clear();
    ++seq;
    EXPECT_EQ(Strings{success(seq, 7)}, exchange(ed137Rx(TERM::ED137RadioPTT::ptt_off, s.squ, 0), seq, 7));
    EXPECT_EQ(s.calls, inputCalls()) << seq;
  }

  // A RAZU slot never gates its input.
  RtcpPeer other;
  RtpExtSlot* razu = make(8, razuCreate(other.rtpPort()));
  ASSERT_NE(nullptr, razu);
  clear();
  EXPECT_EQ(Strings{success(2, 8)}, exchange(razuFlags(true), 2, 8));
  EXPECT_EQ(Strings{}, inputCalls());
}

// ---- codec change and destroy ------------------------------------------------------------------

TEST_F(RadioSlotTest, ACodecChangeMovesTheExtensionSessionToTheSlotsNewRtpSession) {
  RtcpPeer a, b;
  RtpExtSlot* ed = make(5, ed137Create(a.rtpPort(), Ed137Create{}));
  ASSERT_NE(nullptr, ed);
  uint64_t const firstRtp = rtpFile(*ed);
  uint64_t const firstExt = extSession(*ed)->file;
  // A second slot opened afterwards: a stale descriptor number would join
  // its session, or fail.
  RtpExtSlot* other = make(6, ed137Create(b.rtpPort(), Ed137Create{}));
  ASSERT_NE(nullptr, other);
  uint64_t const otherRtp = rtpFile(*other);

  for (auto mode : {LGCP::CodecMode::ulaw, LGCP::CodecMode::alaw}) {
    SCOPED_TRACE(mode);
    clear();
    EXPECT_EQ(Strings{success(2, 5)}, exchange(codecIoctl(Ioctl::decoder_mode, mode), 2, 5));
    EXPECT_EQ("", ctl.output.err());
    ExtSession const* now = extSession(*ed);
    ASSERT_NE(nullptr, now);
    EXPECT_NE(firstRtp, rtpFile(*ed));
    EXPECT_NE(firstExt, now->file) << "a fresh extension session";
    EXPECT_EQ(ed->driver().get(), now->attach.fd_rtp);
    EXPECT_EQ(-1, now->attach.pid_rtp);
    EXPECT_EQ(0x0167, now->init.etype);
    EXPECT_EQ(nullptr, extModel().session(firstExt)) << "the old one ended";
    EXPECT_EQ(otherRtp, extSession(*other)->rtpFile) << "the other slot keeps its own";
    Strings detach;
    for (Sim::Request const& r : extModel().requests(Sim::RequestKind::Ioctl))
      if (r.number == RtpExt::RTP_EXT_DETACH) detach.push_back("detach");
    EXPECT_EQ(Strings{"detach"}, detach);
  }

  // The new session carries the signalling.
  clear();
  ASSERT_EQ(Sim::RtpExtModel::Delivery::Queued,
            extModel().inject(extSession(*ed)->file, ip("10.0.0.2"), 1, ed137Tx(1, 3)));
  ctl.loop.advance(20);
  Strings got = received();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(0u, got[0].find("signal rtpExt : ")) << got[0];

  // A change the RTP driver refuses begins the old RTP session again, and
  // the extension session joins it; the next change that works moves it on.
  clear();
  rtpModel().failRequest(Rtp::RTP_BEGIN_SESSION, EIO);
  EXPECT_EQ(Strings{"error:" + std::to_string(Cause::unsupported) + " seq=4 slot=5"},
            exchange(codecIoctl(Ioctl::decoder_mode, LGCP::CodecMode::ulaw), 4, 5));
  ASSERT_TRUE(ed->driver());
  ASSERT_NE(nullptr, extSession(*ed));
  EXPECT_EQ(ed->driver().get(), extSession(*ed)->attach.fd_rtp);
  EXPECT_EQ(rtpFile(*ed), extSession(*ed)->rtpFile);
  EXPECT_EQ(2u, extModel().sessions().size()) << "the other slot's and the rejoined one";
  // Refused twice: the slot lets its channel go, and the extension session
  // stays stopped.
  clear();
  rtpModel().failRequest(Rtp::RTP_BEGIN_SESSION, EIO);
  rtpModel().failRequest(Rtp::RTP_BEGIN_SESSION, EIO);
  EXPECT_EQ(Strings{"error:" + std::to_string(Cause::unsupported) + " seq=40 slot=5"},
            exchange(codecIoctl(Ioctl::decoder_mode, LGCP::CodecMode::ulaw), 40, 5));
  EXPECT_FALSE(ed->driver());
  EXPECT_FALSE(ed->control()->extension());
  EXPECT_EQ(1u, extModel().sessions().size()) << "only the other slot's";
  clear();
  EXPECT_EQ(Strings{success(5, 5)}, exchange(codecIoctl(Ioctl::decoder_mode, LGCP::CodecMode::alaw), 5, 5));
  ASSERT_NE(nullptr, extSession(*ed));
  EXPECT_EQ(ed->driver().get(), extSession(*ed)->attach.fd_rtp);

  // The mode the stream has already: the session stops and starts on the
  // same RTP session.
  clear();
  uint64_t const rtpNow = rtpFile(*ed);
  EXPECT_EQ(Strings{success(3, 5)}, exchange(codecIoctl(Ioctl::decoder_mode, LGCP::CodecMode::alaw), 3, 5));
  ASSERT_NE(nullptr, extSession(*ed));
  EXPECT_EQ(rtpNow, extSession(*ed)->rtpFile);
}

TEST_F(RadioSlotTest, DestroyEndsBothSessionsAndLeavesNoTickBehind) {
  RtcpPeer a, b;
  RtpExtSlot* ed = make(5, ed137Create(a.rtpPort(), Ed137Create{}));
  RtpExtSlot* rz = make(6, razuCreate(b.rtpPort()));
  ASSERT_NE(nullptr, ed);
  ASSERT_NE(nullptr, rz);
  EXPECT_TRUE(ed->control()->tickPending());
  EXPECT_TRUE(rz->control()->tickPending());
  uint64_t const edRtp = rtpFile(*ed), rzRtp = rtpFile(*rz);
  // Nothing heard from the ED-137 peer for keep-alive period x multiplier
  // (2 s): the controller hears "abort" 151 for that slot, at every tick.
  aborts.clear();
  ctl.loop.advance(3100);
  received();
  ASSERT_FALSE(aborts.empty());
  for (std::string const& a : aborts) EXPECT_EQ("signal abort : 151 slot=5", a);
  clear();
  EXPECT_EQ(Strings{success(2, 5)}, exchange(nullCommand(Cmd::destroy), 2, 5));
  EXPECT_EQ(Strings{success(3, 6)}, exchange(nullCommand(Cmd::destroy), 3, 6));
  EXPECT_EQ(nullptr, Slots::instance()->Find(5));
  EXPECT_EQ(nullptr, Slots::instance()->Find(6));
  EXPECT_TRUE(extModel().sessions().empty());
  EXPECT_FALSE(rtpModel().session(edRtp)->open);
  EXPECT_FALSE(rtpModel().session(rzRtp)->open);
  size_t detach = 0;
  for (Sim::Request const& r : extModel().requests(Sim::RequestKind::Ioctl)) detach += r.number == RtpExt::RTP_EXT_DETACH;
  EXPECT_EQ(2u, detach);
  // Seconds later nothing more is written and nothing reaches the controller.
  clear();
  ctl.loop.advance(5000);
  EXPECT_TRUE(extModel().written().empty());
  EXPECT_EQ(Strings{}, received());
  EXPECT_EQ("", ctl.output.err());
}

}  // namespace
