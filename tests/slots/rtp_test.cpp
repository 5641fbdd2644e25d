// RTP slots through the Slots service of start-up and a real controller link,
// on the simulated RTP, codec, tone and DSP drivers: the begin-session record
// a create request gives, the refusals (before any descriptor where the
// request itself is at fault), the ioctl alternatives and the driver requests
// they make, codec changes that begin a new driver session, packet-detection
// events reaching the controller, the resource report, and the RTCP packets
// each session sends at its start and end, received on a UDP socket and held
// to tshark's RTCP dissector.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/Hex.h"
#include "core/Random.h"
#include "hardware/DtmfDevice.h"
#include "hardware/DspDevice.h"
#include "hardware/RtpDevice.h"
#include "sim/DspModel.h"
#include "sim/DtmfModel.h"
#include "sim/RtpModel.h"
#include "sim/VoiceModel.h"
#include "radio/Factories.h"
#include "slots/RtpSlot.h"
#include "slots/TrunkSlot.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"
#include "testing/Tshark.h"
#include "testing/UdpSocket.h"

namespace {

using namespace slottest;
using namespace slottest::answers;
using Cause = LGCP::ErrorCause;
using Strings = std::vector<std::string>;
using Session = Sim::RtpModel::Session;

// ---- models ------------------------------------------------------------------------

Sim::RtpModel& rtpModel() { return BoardEnvironment::board().model<Sim::RtpModel>(Sim::RtpModel::kPath); }
Sim::VoiceModel& voiceModel() { return BoardEnvironment::board().model<Sim::VoiceModel>(Sim::VoiceModel::kPath); }
Sim::DtmfModel& dtmfModel() { return BoardEnvironment::board().model<Sim::DtmfModel>(Sim::DtmfModel::kPath); }
Sim::DspModel& dspModel() { return BoardEnvironment::board().model<Sim::DspModel>(Sim::DspModel::kPath); }

// ---- commands ------------------------------------------------------------------------

struct Host {
  std::string address;
  unsigned port;
};

struct RtpCreate {
  int payload = TERM::Payload::ptG711_Alaw;
  int tx = TERM::Payload::ptG711_Alaw;
  int rx = TERM::Payload::ptG711_Alaw;
  Host dhost{"127.0.0.1", 4000};
  std::optional<Host> shost;
  std::optional<int> pfactor, crate, dscp;
  std::optional<bool> vad;
  std::optional<unsigned> ssrc = 0x11223344u, ttl;
  std::optional<std::pair<bool, bool>> echo;  // suppressor, canceller
  bool radio = false;
};

LGCP::Command rtpCreate(RtpCreate const& c) {
  LGCP::CreateRtpParams* p = new LGCP::CreateRtpParams;
  p->set_txPayload(static_cast<TERM::Payload::NamedNumber>(c.tx));
  p->set_rxPayload(static_cast<TERM::Payload::NamedNumber>(c.rx));
  TERM::RtpParams& r = p->get_codecRTP();
  r.set_payload(static_cast<TERM::Payload::NamedNumber>(c.payload));
  r.get_dhost().set_iaddr(c.dhost.address);
  r.get_dhost().set_port(c.dhost.port);
  if (c.shost) {
    r.include_shost();
    r.get_shost().set_iaddr(c.shost->address);
    r.get_shost().set_port(c.shost->port);
  }
  if (c.pfactor) r.set_pfactor(*c.pfactor);
  if (c.crate) r.set_crate(*c.crate);
  if (c.vad) r.set_vad(*c.vad);
  if (c.ssrc) r.set_ssrc(*c.ssrc);
  if (c.ttl) r.set_ttl(*c.ttl);
  if (c.dscp) r.set_qos_dscp(static_cast<TERM::IpQoSDSCP::NamedNumber>(*c.dscp));
  if (c.echo) {
    r.include_echo();
    r.get_echo().set_suppressor(c.echo->first);
    r.get_echo().set_canceller(c.echo->second);
  }
  if (c.radio) {
    // A RAZU radio status with its default values.
    r.include_radio();
    r.get_radio().get_status().select_razu();
  }
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::rtp, p));
}

LGCP::Command codecIoctl(Ioctl alternative, LGCP::CodecMode::NamedNumber mode) {
  return ioctl(alternative, [mode](ASN1::AbstractData& v) { static_cast<LGCP::CodecMode&>(v).setValue(mode); });
}

LGCP::Command pdEnable(int timeout) {
  return ioctl(Ioctl::pd_enable,
               [timeout](ASN1::AbstractData& v) { static_cast<LGCP::PDParams&>(v).set_timeout(timeout); });
}

// ---- fixture ------------------------------------------------------------------------------

class RtpSlotTest : public LinkedSlotsTest {
 protected:
  RtpSlotTest() {
    createFactories();
    for (SlotFactory* f = firstFactory; f; f = f->next())
      if (RtpFactory* r = dynamic_cast<RtpFactory*>(f)) factory = r;
    rtpModel().setPresent(true);
    voiceModel().setCounts({});
    clear();
  }
  // Creates an RTP slot at n (the answer and both stream announcements),
  // as onFreePort sends it.
  RtpSlot* make(unsigned n, RtpCreate& c) {
    Strings got = onFreePort(c, [&] { return exchange(rtpCreate(c), 1, n, 3); });
    EXPECT_EQ(3u, got.size()) << ::testing::PrintToString(got) << ctl.output.err() << ctl.output.log();
    return dynamic_cast<RtpSlot*>(Slots::instance()->Find(n));
  }

  // What send gives for the RTP create of c; sent again on a new local port
  // (c's shost's, else its dhost's) while the slot's bind found c's taken by
  // another program since the test looked. c keeps the port last sent.
  template <typename Send>
  auto onFreePort(RtpCreate& c, Send const& send) -> decltype(send()) {
    bool first = true;
    return UdpSocket::againWhilePortTaken([&] { return ctl.output.log(); }, [&] {
      if (!first) (c.shost ? c.shost->port : c.dhost.port) = UdpSocket::rtpPortBelowFree();
      first = false;
      return send();
    });
  }

  void clear() {
    ctl.output.clear();
    hal().clearRequests();
    rtpModel().clearRequests();
    dtmfModel().clearRequests();
    dspModel().clearRequests();
    voiceModel().clearRequests();
  }

  // The session of the slot's current descriptor.
  Session const* session(RtpSlot const& slot) {
    for (Session const& s : rtpModel().sessions())
      if (s.open && s.channel == slot.channel()) return rtpModel().session(s.file);
    return nullptr;
  }

  RtpFactory* factory = nullptr;
};

// ---- the begin-session record -----------------------------------------------------------

TEST_F(RtpSlotTest, TheCreateRequestGivesTheBeginSessionRecord) {
  using P = TERM::Payload;
  struct Case {
    const char* name;
    RtpCreate create;
    // Expected record fields; the local RTP port is one picked for the test
    // (with a free port above it for RTCP), and so is the remote one (0)
    // without shost.
    const char* remote;
    unsigned remotePort;
    const char* local;
    unsigned rxPt, txPt, packetFactor, vad, crate;
    uint32_t ssrc, ttl, tos;
  };
  auto with = [](std::function<void(RtpCreate&)> const& f) {
    RtpCreate c;
    f(c);
    return c;
  };
  Case const cases[] = {
      {"defaults: A-law both ways, no shost, no options", RtpCreate(), "127.0.0.1", 0, "0.0.0.0", 8, 8, 0, 0, 0,
       0x11223344u, 0, 0xFFFFFFFFu},
      // A direction payload above 1 is ignored; 0 or 1 picks that law.
      {"G.723 with a u-law transmitter and a G.729 receiver", with([](RtpCreate& c) {
         c.payload = P::ptG723;
         c.tx = P::ptG711_Ulaw;
         c.rx = P::ptG729;
       }),
       "127.0.0.1", 0, "0.0.0.0", 4, 0, 0, 0, 0, 0x11223344u, 0, 0xFFFFFFFFu},
      {"G.729 both ways", with([](RtpCreate& c) { c.payload = c.tx = c.rx = P::ptG729; }), "127.0.0.1", 0,
       "0.0.0.0", 18, 18, 0, 0, 0, 0x11223344u, 0, 0xFFFFFFFFu},
      {"G.711 over MCC, A-law and u-law", with([](RtpCreate& c) {
         c.payload = P::ptG711mcc_Ulaw;
         c.tx = P::ptG711mcc_Alaw;
         c.rx = P::ptG711mcc_Ulaw;
       }),
       "127.0.0.1", 0, "0.0.0.0", 128, 128, 0, 0, 0, 0x11223344u, 0, 0xFFFFFFFFu},
      {"G.711 over MCC A-law asked for A-law", with([](RtpCreate& c) {
         c.payload = P::ptG711mcc_Alaw;
         c.tx = c.rx = P::ptG711_Ulaw;
       }),
       "127.0.0.1", 0, "0.0.0.0", 0, 0, 0, 0, 0, 0x11223344u, 0, 0xFFFFFFFFu},
      {"G.728", with([](RtpCreate& c) { c.payload = c.tx = c.rx = P::ptG728; }), "127.0.0.1", 0, "0.0.0.0", 15,
       15, 0, 0, 0, 0x11223344u, 0, 0xFFFFFFFFu},
      {"DSCP 46, TTL 64, VAD, packet factor, rate", with([](RtpCreate& c) {
         c.dscp = 46;
         c.ttl = 64;
         c.vad = true;
         c.pfactor = 0x12345;
         c.crate = 7;
         c.ssrc = 0xFFFFFFFFu;
       }),
       "127.0.0.1", 0, "0.0.0.0", 8, 8, 0x2345, 1, 1, 0xFFFFFFFFu, 64, 0xB8},
      {"DSCP cs7, VAD false, rate 0", with([](RtpCreate& c) {
         c.dscp = 56;
         c.vad = false;
         c.crate = 0;
         c.pfactor = 0;
       }),
       "127.0.0.1", 0, "0.0.0.0", 8, 8, 0, 0, 0, 0x11223344u, 0, 0xE0},
      {"shost gives the local address and port", with([](RtpCreate& c) {
         c.dhost = {"10.1.2.3", 5004};
         c.shost = Host{"127.0.0.1", 6000};
       }),
       "10.1.2.3", 5004, "127.0.0.1", 8, 8, 0, 0, 0, 0x11223344u, 0, 0xFFFFFFFFu},
  };
  unsigned n = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    RtpCreate create = c.create;
    uint16_t const port = UdpSocket::rtpPortBelowFree();
    if (create.shost)
      create.shost->port = port;
    else
      create.dhost.port = port;
    RtpSlot* slot = make(n, create);
    ASSERT_NE(nullptr, slot);
    unsigned const localPort = create.shost ? create.shost->port : create.dhost.port;
    unsigned const remotePort = c.remotePort ? c.remotePort : localPort;
    Session const* s = session(*slot);
    ASSERT_NE(nullptr, s);
    rtp_connection_params const& p = s->params;
    in_addr a;
    a.s_addr = p.remote_ip;
    EXPECT_STREQ(c.remote, inet_ntoa(a));
    EXPECT_EQ(remotePort, p.remote_port);
    a.s_addr = p.local_ip;
    EXPECT_STREQ(c.local, inet_ntoa(a));
    EXPECT_EQ(localPort, p.local_port);
    EXPECT_EQ(c.rxPt, p.rx_pt);
    EXPECT_EQ(c.txPt, p.tx_pt);
    EXPECT_EQ(c.packetFactor, p.packet_factor);
    EXPECT_EQ(c.vad, p.vad);
    EXPECT_EQ(c.crate, p.crate);
    EXPECT_EQ(c.ssrc, p.ssrc);
    EXPECT_EQ(c.ttl, p.ttl);
    EXPECT_EQ(c.tos, p.tos);
    EXPECT_EQ(0, std::memcmp(&p, &slot->params(), sizeof p)) << "the slot keeps the record";
    EXPECT_EQ(c.rxPt, slot->defaultPayload());
    // The channel the driver handed out, added with tdm -1.
    EXPECT_EQ(-1, s->added.tdm);
    EXPECT_EQ(-1, s->added.dev_no);
    EXPECT_EQ(-1, s->added.chn);
    EXPECT_EQ(slot->channel(), s->channel);
    // The driver is opened read-only and non-blocking.
    EXPECT_EQ(O_RDONLY | O_NONBLOCK, s->flags & (O_ACCMODE | O_NONBLOCK));
    // RTCP: bound to the local RTP port + 1, sent to the remote one + 1.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(0, ::getsockname(slot->rtcp().get(), reinterpret_cast<sockaddr*>(&bound), &len));
    EXPECT_EQ(localPort + 1, ntohs(bound.sin_port));
    EXPECT_EQ(INADDR_ANY, ntohl(bound.sin_addr.s_addr));
    EXPECT_EQ(remotePort + 1, ntohs(slot->peer().sin_port));
    EXPECT_EQ(p.remote_ip, slot->peer().sin_addr.s_addr);
    EXPECT_EQ("", ctl.output.err());
  }
  // Sessions get the lowest free channels.
  for (unsigned k = 1; k <= n; ++k)
    EXPECT_EQ(Sim::RtpModel::kDefaultFirstChannel + static_cast<int>(k) - 1,
              Slots::instance()->Find(k)->IGetTransmitChannel());
}

TEST_F(RtpSlotTest, WithoutAnSsrcTheRecordTakesTheNextRandomNumber) {
  RtpCreate c;
  c.ssrc.reset();
  c.dhost.port = UdpSocket::rtpPortBelowFree();
  uint32_t next = 0x89ABCDEFu;
  Random::setSource([&next] { return next++; });
  RtpSlot* slot = make(1, c);
  Random::setSource(nullptr);
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(0x89ABCDEFu, session(*slot)->params.ssrc);
  EXPECT_EQ(0x89ABCDF0u, next) << "one number drawn";
}

TEST_F(RtpSlotTest, CreateAnnouncesBothStreamsAndEchoCancelling) {
  RtpCreate c;
  c.dhost.port = UdpSocket::rtpPortBelowFree();
  c.echo = std::make_pair(true, true);
  int const channel = Sim::RtpModel::kDefaultFirstChannel;
  EXPECT_EQ((Strings{success(1, 5), stream("transmitter", channel, 5), stream("receiver", channel, 5)}),
            onFreePort(c, [&] { return exchange(rtpCreate(c), 1, 5, 3); }));
  EXPECT_EQ(Strings{"CHANNEL_LMS_ON ts=" + std::to_string(channel)}, dtmfModel().calls());
  std::string const log = ctl.output.log();
  std::string const logged =
      "rtp[0,0,0,0]: do create rtp: {\n  payload ptG711-Alaw,\n  dhost {\n    iaddr \"127.0.0.1\",\n";
  EXPECT_EQ(logged, log.substr(0, logged.size()));
  Strings names;
  for (std::string const& call : rtpModel().calls()) names.push_back(call.substr(0, call.find(' ')));
  EXPECT_EQ((Strings{"RTP_BEGIN_SESSION", "RTP_ADD_CHANNEL"}), names);

  // An echo request without the suppressor leaves the canceller alone.
  clear();
  c.dhost.port = UdpSocket::rtpPortBelowFree();
  c.echo = std::make_pair(false, true);
  onFreePort(c, [&] { return exchange(rtpCreate(c), 2, 6, 3); });
  EXPECT_TRUE(dtmfModel().calls().empty());
}

// ---- refusals -------------------------------------------------------------------------------

TEST_F(RtpSlotTest, RefusedCreatesSayWhyAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    std::function<void(RtpCreate&)> request;
    std::function<void()> driver;  // sets the models up
    std::string answer;            // error cause
    std::string log, err;          // whole lines, after the factory prefix
    bool opened;                   // "/dev/rtp" was opened (and closed again)
  };
  UdpSocket taken;  // an RTCP port in use
  Case const cases[] = {
      {"a payload without an RTP payload type", [](RtpCreate& c) { c.payload = TERM::Payload::reserv_1; }, nullptr,
       error(Cause::insufficientResources, 1, 9), "rtp do not created: payload reserv-1not found", "", false},
      {"a T.38 payload", [](RtpCreate& c) { c.payload = TERM::Payload::ptT38_UDP_TL; }, nullptr,
       error(Cause::insufficientResources, 1, 9), "rtp do not created: payload ptT38-UDP-TLnot found", "", false},
      {"the RTCP port is taken", [&](RtpCreate& c) { c.dhost.port = taken.port() - 1u; }, nullptr,
       error(Cause::insufficientResources, 1, 9),
       "rtp do not created: can not bind socket [errno=Address already in use, port=" + std::to_string(taken.port()) +
           "]",
       "", false},
      {"the last local port leaves none for RTCP", [](RtpCreate& c) { c.shost = Host{"127.0.0.1", 65535}; }, nullptr,
       error(Cause::invalidParams, 1, 9), "rtp do not created: no RTCP port above 65535", "", false},
      {"the last remote port leaves none for RTCP",
       [](RtpCreate& c) {
         c.dhost.port = 65535;
         c.shost = Host{"127.0.0.1", UdpSocket::rtpPortBelowFree()};
       },
       nullptr, error(Cause::invalidParams, 1, 9), "rtp do not created: no RTCP port above 65535", "", false},
      {"no RTP driver", nullptr, [] { rtpModel().setPresent(false); }, error(Cause::insufficientResources, 1, 9), "",
       "device \"/dev/rtp\" open fail: No such file or directory", false},
      {"the session is refused", nullptr, [] { rtpModel().failRequest(Rtp::RTP_BEGIN_SESSION, EINVAL); },
       error(Cause::insufficientResources, 1, 9), "", "begin session fail !!! Invalid argument", true},
      {"no channel is left", nullptr, [] { rtpModel().setCapacity(0); }, error(Cause::insufficientResources, 1, 9),
       "", "add channel fail !!!", true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    RtpCreate create;
    create.dhost.port = UdpSocket::rtpPortBelowFree();
    if (c.request) c.request(create);
    if (c.driver) c.driver();
    clear();
    EXPECT_EQ(Strings{c.answer}, exchange(rtpCreate(create), 1, 9));
    rtpModel().setPresent(true);
    rtpModel().setCapacity(Sim::RtpModel::kDefaultCapacity);
    EXPECT_EQ(nullptr, Slots::instance()->Find(9));
    std::string const log = ctl.output.log();
    if (c.log.empty() && c.err.empty()) {
      EXPECT_EQ("", log);
    }
    if (!c.log.empty()) {
      EXPECT_NE(std::string::npos, log.find("rtp[0,0,0,0]: " + c.log + "\n")) << log;
    }
    EXPECT_EQ(c.err.empty() ? "" : "rtp[0,0,0,0]: " + c.err + "\n", ctl.output.err());
    size_t opened = 0;
    for (Sim::Request const& r : rtpModel().requests(Sim::RequestKind::Open)) opened += r.result >= 0;
    EXPECT_EQ(c.opened ? 1u : 0u, opened);
    for (Session const& s : rtpModel().sessions()) EXPECT_FALSE(s.open) << "session " << s.file << " left open";
  }
  // A radio request is the radio factories': this one refuses it before
  // any descriptor.
  {
    RtpCreate radio;
    radio.radio = true;
    radio.dhost.port = UdpSocket::rtpPortBelowFree();
    clear();
    LGCP::Command command = rtpCreate(radio);
    EXPECT_EQ(nullptr, factory->INewSlot(*command.get_create()));
    EXPECT_EQ("", ctl.output.log());
    EXPECT_TRUE(rtpModel().requests(Sim::RequestKind::Open).empty());
  }
  // Without a radio request the same create is made.
  RtpCreate create;
  create.dhost.port = UdpSocket::rtpPortBelowFree();
  EXPECT_NE(nullptr, make(9, create));
}

// A create whose trace holds an alternative unknown here (a later
// controller's): the trace marks it and the lines after it still appear.
TEST_F(RtpSlotTest, AnUnknownAlternativeInTheTraceLeavesTheLogWorking) {
  RtpCreate create;
  create.payload = TERM::Payload::reserv_1;
  create.dhost.port = UdpSocket::rtpPortBelowFree();
  LGCP::Command command = rtpCreate(create);
  TERM::RtpParams& rtp = command.get_create()->get_rtp()->get_codecRTP();
  rtp.include_rtp_e2m();
  rtp.get_rtp_e2m().include_mode();
  rtp.get_rtp_e2m().get_mode().setSelection(ASN1::CHOICE::unknownSelection_, nullptr);
  clear();
  EXPECT_EQ(nullptr, factory->INewSlot(*command.get_create()));
  std::string const log = ctl.output.log();
  EXPECT_NE(std::string::npos, log.find("mode <unknown alternative>")) << log;
  EXPECT_NE(std::string::npos, log.find("rtp[0,0,0,0]: rtp do not created: payload reserv-1not found\n")) << log;
  EXPECT_TRUE(std::clog.good());
}

// ---- ioctl ---------------------------------------------------------------------------------

// The driver requests of the three units, in the order each unit got them.
Strings unitCalls() {
  Strings out;
  for (std::string const& c : dtmfModel().calls()) out.push_back("tone: " + c);
  for (std::string const& c : dspModel().calls()) out.push_back("dsp: " + c);
  for (std::string const& c : rtpModel().calls()) out.push_back("rtp: " + c);
  return out;
}

// A parameter record's bytes as the DSP unit gets them, in the machine's own
// byte order.
template <typename Record>
std::string paramsOf(Record const& record) {
  return ext::hexOf(&record, sizeof record);
}

TEST_F(RtpSlotTest, EachIoctlMakesItsUnitRequestAndAnswersItsResult) {
  RtpCreate c;
  c.dhost.port = UdpSocket::rtpPortBelowFree();
  RtpSlot* slot = make(3, c);
  ASSERT_NE(nullptr, slot);
  std::string const ts = "ts=" + std::to_string(slot->channel());

  // The wait tone plays on by the tone unit's own timer, which the loop
  // may run meanwhile: only the request the command makes is compared.
  enum Compare { allCalls, oneOfTheCalls, lastCall };
  struct Case {
    const char* name;
    LGCP::Command command;
    Strings calls;
    bool answered;  // success, else "unsupported"
    // The unit refuses the command's request (tried first): the answer then.
    std::function<void()> refuse;
    bool answeredWhenRefused;
    Compare compare;
  };
  auto refuseTone = [](unsigned long number) { return [number] { dtmfModel().failRequest(number, EIO); }; };
  auto refuseDsp = [](unsigned long number) { return [number] { dspModel().failRequest(number, EIO); }; };
  auto refuseRtp = [](unsigned long number) { return [number] { rtpModel().failRequest(number, EIO); }; };
  Case const cases[] = {
      {"echoSuppressor", flagIoctl(Ioctl::echoSuppressor, true), {"tone: CHANNEL_LMS_ON " + ts}, true,
       refuseTone(Dtmf::CHANNEL_LMS_ON), false, allCalls},
      // The answer is the first tone's.
      {"activateWaitTone", ioctl(Ioctl::activateWaitTone), {"tone: DTMF_DIAL " + ts + " 425 0 2048 2048"}, true,
       refuseTone(Dtmf::DTMF_DIAL), false, oneOfTheCalls},
      {"deactivateWaitTone", ioctl(Ioctl::deactivateWaitTone), {"tone: DTMF_DIAL " + ts + " 0 0 0 0"}, true, nullptr,
       true, lastCall},
      // An empty digit list switches the generator off at once.
      {"translateDTMF", ioctl(Ioctl::translateDTMF), {"tone: DTMF_DIAL " + ts + " 0 0 0 0"}, true,
       refuseTone(Dtmf::DTMF_DIAL), false, allCalls},
      {"dtmf-params",
       ioctl(Ioctl::dtmf_params,
             [](ASN1::AbstractData& v) {
               auto& p = static_cast<LGCP::DTMFParams&>(v);
               p.get_threshold().set_twist(8);
               p.get_threshold().set_ratio(6);
               p.get_threshold().set_noise(4);
               p.get_level().set_silence(30);
             }),
       {"tone: DTMF_CONFIGURE_DETECTOR " + ts + " twist=8 ratio=6 silence=30 noise=4"}, true,
       refuseTone(Dtmf::DTMF_CONFIGURE_DETECTOR), false, allCalls},
      {"dtmf-enable", flagIoctl(Ioctl::dtmf_enable, true), {"tone: DTMF_ENABLE_DETECTOR " + ts + " id=2"}, true,
       refuseTone(Dtmf::DTMF_ENABLE_DETECTOR), false, allCalls},
      {"encoder-mode, the mode it has", codecIoctl(Ioctl::encoder_mode, LGCP::CodecMode::alaw), {}, true, nullptr, true,
       allCalls},
      {"decoder-mode, the mode it has", codecIoctl(Ioctl::decoder_mode, LGCP::CodecMode::alaw), {}, true, nullptr, true,
       allCalls},
      // 40 ms voice, 200 ms silence, -30 dB.
      {"vad-params",
       ioctl(Ioctl::vad_params,
             [](ASN1::AbstractData& v) {
               TERM::VADParamsV2* p = new TERM::VADParamsV2;
               p->set_voice_th_msec(40);
               p->set_silence_th_msec(200);
               p->set_e_th_dB(-30);
               static_cast<LGCP::VADParams&>(v) = LGCP::VADParams(LGCP::VADParams::Id::v2, p);
             }),
       {"dsp: DSPROC_VERSION = 2",
        "dsp: DSPROC_CONFIGURE " + ts + " fn=1 params=" + paramsOf(Dsp::VadParamsV2{40, 200, -30, {}})},
       true,
       refuseDsp(Dsp::DSPROC_CONFIGURE), false, allCalls},
      {"vad-enable", flagIoctl(Ioctl::vad_enable, true), {"dsp: DSPROC_ENABLE " + ts + " id=2 fn=1"}, true,
       refuseDsp(Dsp::DSPROC_ENABLE), false, allCalls},
      {"vad-disable", ioctl(Ioctl::vad_disable), {"dsp: DSPROC_DISABLE " + ts + " id=0 fn=1"}, true,
       refuseDsp(Dsp::DSPROC_DISABLE), false, allCalls},
      {"dtmf-reject-enable", flagIoctl(Ioctl::dtmf_reject_enable, true), {"tone: DTMF_REJECTION_ENABLE " + ts}, true,
       refuseTone(Dtmf::DTMF_REJECTION_ENABLE), false, allCalls},
      {"sd-params", ioctl(Ioctl::sd_params),
       {"dsp: DSPROC_CONFIGURE " + ts + " fn=2 params=000000000000000000000000"}, true,
       refuseDsp(Dsp::DSPROC_CONFIGURE), false, allCalls},
      {"sd-enable", flagIoctl(Ioctl::sd_enable, true), {"dsp: DSPROC_ENABLE " + ts + " id=4 fn=2"}, true,
       refuseDsp(Dsp::DSPROC_ENABLE), false, allCalls},
      {"sd-disable", ioctl(Ioctl::sd_disable), {"dsp: DSPROC_DISABLE " + ts + " id=0 fn=2"}, true,
       refuseDsp(Dsp::DSPROC_DISABLE), false, allCalls},
      {"pd-enable", pdEnable(5), {"rtp: RTP_PD_ENABLE timeout=5"}, true, refuseRtp(Rtp::RTP_PD_ENABLE), false,
       allCalls},
      {"pd-disable", ioctl(Ioctl::pd_disable), {"rtp: RTP_PD_DISABLE 1"}, true, refuseRtp(Rtp::RTP_PD_DISABLE), false,
       allCalls},
      // -3 dB is 0xfd in the gain's byte.
      {"rx-gain", ioctl(Ioctl::rx_gain, [](ASN1::AbstractData& v) { static_cast<LGCP::Gain&>(v).set_gainDB(-3); }),
       {"dsp: DSPROC_CONFIGURE " + ts + " fn=64 params=fd0000000000000000000000"}, true,
       refuseDsp(Dsp::DSPROC_CONFIGURE), false, allCalls},
      // 2100 Hz, on, 100 ms, -20 dB.
      {"tone-filter",
       ioctl(Ioctl::tone_filter,
             [](ASN1::AbstractData& v) {
               auto& f = static_cast<LGCP::ToneFilter&>(v);
               f.set_freq(2100);
               f.set_enable(true);
               f.set_duration_th_msec(100);
               f.set_det_level_dB(-20);
             }),
       {"dsp: DSPROC_CONFIGURE " + ts + " fn=256 params=" + paramsOf(Dsp::ToneFilter{2100, 1, 0, 100, -20, {}})}, true,
       refuseDsp(Dsp::DSPROC_CONFIGURE), false, allCalls},
      {"selcal",
       ioctl(Ioctl::selcal,
             [](ASN1::AbstractData& v) { static_cast<TERM::SelcalCommand&>(v).set_signs("1234"); }),
       {"tone: SELCAL_DIAL " + ts + " amp=12000 signs=1234"}, true, refuseTone(Dtmf::SELCAL_DIAL), false, allCalls},
      // Others are not the RTP slot's.
      {"dtmf-disable", ioctl(Ioctl::dtmf_disable), {}, false, nullptr, false, allCalls},
      {"dtmf-reject-disable", ioctl(Ioctl::dtmf_reject_disable), {}, false, nullptr, false, allCalls},
      {"mute-enable", ioctl(Ioctl::mute_enable), {}, false, nullptr, false, allCalls},
      {"delays", ioctl(Ioctl::delays), {}, false, nullptr, false, allCalls},
      {"tone-gen-enable", ioctl(Ioctl::tone_gen_enable), {}, false, nullptr, false, allCalls},
  };
  unsigned seq = 10;
  auto answer = [&](bool answered) {
    return answered ? success(++seq, 3) : error(Cause::unsupported, ++seq, 3);
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refuse) {
      c.refuse();
      clear();
      Strings const expected{answer(c.answeredWhenRefused)};
      EXPECT_EQ(expected, exchange(c.command, seq, 3)) << ctl.output.err();
      Strings const calls = unitCalls();
      auto refused = [](std::string const& call) { return call.find(" = -1 errno 5") != std::string::npos; };
      EXPECT_EQ(1, std::count_if(calls.begin(), calls.end(), refused)) << ::testing::PrintToString(calls);
      EXPECT_NE("", ctl.output.err()) << "the refusal is reported";
    }
    clear();
    Strings const expected{answer(c.answered)};
    EXPECT_EQ(expected, exchange(c.command, seq, 3));
    Strings calls = unitCalls();
    if (c.compare == oneOfTheCalls) {
      EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), c.calls.at(0))) << ::testing::PrintToString(calls);
      continue;
    }
    if (c.compare == lastCall && !calls.empty()) calls = {calls.back()};
    EXPECT_EQ(c.calls, calls);
  }

  // Digits the tone unit cannot play: refused as such, nothing played.
  clear();
  LGCP::Command badDigits = ioctl(Ioctl::translateDTMF, [](ASN1::AbstractData& v) {
    static_cast<LGCP::TranslateDtmfParams&>(v).set_toneDuration(-1);
  });
  EXPECT_EQ(Strings{error(Cause::invalidParams, 90, 3)}, exchange(badDigits, 90, 3));
  EXPECT_EQ(Strings{}, unitCalls());
}

// ---- codec change -------------------------------------------------------------------------

TEST_F(RtpSlotTest, ACodecChangeBeginsANewSessionOnTheSameChannel) {
  RtpCreate c;
  c.dhost.port = UdpSocket::rtpPortBelowFree();
  c.payload = TERM::Payload::ptG729;
  c.tx = TERM::Payload::ptG711_Alaw;
  c.rx = TERM::Payload::ptG729;
  RtpSlot* slot = make(2, c);
  ASSERT_NE(nullptr, slot);
  int const channel = slot->channel();
  std::string const prefix = "rtp[" + std::to_string(channel) + "]: ";
  uint64_t const first = session(*slot)->file;
  ASSERT_EQ(Strings{success(2, 2)}, exchange(pdEnable(9), 2, 2));

  // The mode the stream has: nothing to do, no request.
  clear();
  EXPECT_EQ(Strings{success(3, 2)}, exchange(codecIoctl(Ioctl::encoder_mode, LGCP::CodecMode::alaw), 3, 2));
  EXPECT_EQ(prefix + "do restart RTP session (change tx payload):encoder-mode : alaw - Nothing to do\n",
            ctl.output.log());
  EXPECT_TRUE(rtpModel().requests().empty());

  // Another mode: the old session ends, a new one begins with the changed
  // record, joins the old channel and detects packets as the old one did.
  clear();
  EXPECT_EQ(Strings{success(4, 2)}, exchange(codecIoctl(Ioctl::encoder_mode, LGCP::CodecMode::ulaw), 4, 2));
  EXPECT_EQ(prefix + "do restart RTP session (change tx payload):encoder-mode : ulaw\n" + prefix + "- OK\n",
            ctl.output.log());
  EXPECT_EQ("", ctl.output.err());
  EXPECT_FALSE(rtpModel().session(first)->open) << "the old session ended, its event's descriptor too";
  Session const* now = session(*slot);
  ASSERT_NE(nullptr, now);
  EXPECT_NE(first, now->file);
  EXPECT_EQ(0, now->params.tx_pt);
  EXPECT_EQ(18, now->params.rx_pt);
  EXPECT_EQ(channel, now->added.tdm);
  EXPECT_EQ(-1, now->added.dev_no);
  EXPECT_EQ(-1, now->added.chn);
  EXPECT_EQ(channel, now->channel);
  EXPECT_EQ(O_RDONLY | O_NONBLOCK, now->flags & (O_ACCMODE | O_NONBLOCK));
  EXPECT_EQ((Strings{"RTP_BEGIN_SESSION remote=127.0.0.1:" + std::to_string(c.dhost.port) + " local=0.0.0.0:" +
                         std::to_string(c.dhost.port) + " rx_pt=18 tx_pt=0 pf=0 vad=0 crate=0 ssrc=287454020 ttl=0 "
                                                        "tos=0xffffffff",
                     "RTP_ADD_CHANNEL tdm=" + std::to_string(channel) + " dev_no=-1 chn=-1 = 0",
                     "RTP_PD_ENABLE timeout=9"}),
            rtpModel().calls());

  // The events of the new session are read.
  ASSERT_TRUE(rtpModel().raisePacketDetection(channel, 1, 9));
  ctl.loop.advance(20);
  EXPECT_EQ(Strings{"signal rtp : pd : { value 1, timeout 9 } slot=2"}, [&] {
    Strings out;
    for (auto const& m : ctltest::CtrlSrvLoop::decodeAll(ctl.client.receiveAll(0))) out.push_back(describe(m));
    return out;
  }());

  // lbrc is the payload type the stream was created with.
  clear();
  EXPECT_EQ(Strings{success(5, 2)}, exchange(codecIoctl(Ioctl::encoder_mode, LGCP::CodecMode::lbrc), 5, 2));
  EXPECT_EQ(18, session(*slot)->params.tx_pt);
  EXPECT_EQ(prefix + "do restart RTP session (change tx payload):encoder-mode : lbrc\n" + prefix + "- OK\n",
            ctl.output.log());
  clear();
  EXPECT_EQ(Strings{success(6, 2)}, exchange(codecIoctl(Ioctl::decoder_mode, LGCP::CodecMode::alaw), 6, 2));
  EXPECT_EQ(8, session(*slot)->params.rx_pt);
  EXPECT_EQ(18, session(*slot)->params.tx_pt);

  // A new session the driver refuses (its begin, the reopen, the channel):
  // the change fails, and a session with the payload types the slot had is
  // begun again on the channel, with packet detection as it was, so the
  // same change asked again is made.
  struct Refusal {
    const char* what;
    std::function<void()> fault;
    LGCP::CodecMode::NamedNumber mode;
  } const refusals[] = {
      {"begin", [] { rtpModel().failRequest(Rtp::RTP_BEGIN_SESSION, EIO); }, LGCP::CodecMode::ulaw},
      {"reopen", [] { rtpModel().failNext(Sim::RequestKind::Open, EIO); }, LGCP::CodecMode::ulaw},
      {"channel", [] { rtpModel().failRequest(Rtp::RTP_ADD_CHANNEL, EIO); }, LGCP::CodecMode::ulaw},
  };
  long long seq = 7;
  for (Refusal const& r : refusals) {
    SCOPED_TRACE(r.what);
    clear();
    r.fault();
    ++seq;
    {
      // The trace line and the restart's own lines, in one stream as on a
      // terminal: each a line of its own.
      std::ostringstream both;
      std::streambuf* const err = std::cerr.rdbuf(both.rdbuf());
      std::streambuf* const log = std::clog.rdbuf(both.rdbuf());
      EXPECT_EQ(Strings{error(Cause::unsupported, seq, 2)},
                exchange(codecIoctl(Ioctl::decoder_mode, r.mode), seq, 2));
      std::cerr.rdbuf(err);
      std::clog.rdbuf(log);
      EXPECT_EQ(prefix + "do restart RTP session (change tx payload):decoder-mode : ulaw\n" + prefix +
                    "new session refused: errno=\"Input/output error\", the old one begun again\n" + prefix +
                    "fail to restart RTP session!\n",
                both.str());
    }
    Session const* again = session(*slot);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(channel, slot->channel());
    EXPECT_EQ(8, again->params.rx_pt);
    EXPECT_EQ(8, slot->params().rx_pt);
    EXPECT_EQ(18, again->params.tx_pt);
    EXPECT_EQ(channel, again->added.tdm);
    EXPECT_TRUE(again->pdOn);
    size_t open = 0;
    for (Session const& s : rtpModel().sessions()) open += s.open ? 1 : 0;
    EXPECT_EQ(1u, open);
    EXPECT_TRUE(hal().calls().empty()) << "the switch is left as it was";
  }
  clear();
  EXPECT_EQ(Strings{success(20, 2)}, exchange(codecIoctl(Ioctl::decoder_mode, LGCP::CodecMode::ulaw), 20, 2));
  EXPECT_EQ(prefix + "do restart RTP session (change tx payload):decoder-mode : ulaw\n" + prefix + "- OK\n",
            ctl.output.log());
  ASSERT_NE(nullptr, session(*slot));
  EXPECT_EQ(0, session(*slot)->params.rx_pt);

  // The old session refused too: the slot lets its channel go as a destroy
  // does and forgets it; its unit commands are refused, and its destroy
  // asks nothing of the drivers or the switch.
  ASSERT_EQ(Strings{success(21, 2)}, exchange(flagIoctl(Ioctl::vad_enable, true), 21, 2));
  clear();
  rtpModel().failRequest(Rtp::RTP_BEGIN_SESSION, EIO);
  rtpModel().failRequest(Rtp::RTP_BEGIN_SESSION, ENOSPC);
  EXPECT_EQ(Strings{error(Cause::unsupported, 22, 2)},
            exchange(codecIoctl(Ioctl::decoder_mode, LGCP::CodecMode::alaw), 22, 2));
  EXPECT_EQ(prefix + "new session refused: errno=\"Input/output error\", the old one too: errno=\"No space left on "
                     "device\", timeslot " +
                std::to_string(channel) + " let go\nDSPROC_DISABLE VAD done: timeslot=" + std::to_string(channel) +
                "\nrtp[-1]: fail to restart RTP session!\n",
            ctl.output.err());
  EXPECT_FALSE(slot->driver());
  EXPECT_EQ(-1, slot->channel());
  EXPECT_EQ(0, slot->params().rx_pt) << "the refused change is not kept";
  for (Session const& s : rtpModel().sessions()) EXPECT_FALSE(s.open);
  EXPECT_EQ(std::vector<Sim::HalModel::Call>{Sim::HalModel::disable(channel)}, hal().calls());
  EXPECT_FALSE(dspModel().requests().empty()) << "voice activity detection switched off";
  clear();
  EXPECT_EQ(Strings{error(Cause::insufficientResources, 23, 2)},
            exchange(flagIoctl(Ioctl::vad_enable, true), 23, 2));
  EXPECT_TRUE(dspModel().requests().empty());
  clear();
  EXPECT_EQ(Strings{success(10, 2)}, exchange(ctltest::nullCommand(Cmd::destroy), 10, 2));
  EXPECT_TRUE(rtpModel().calls().empty());
  EXPECT_TRUE(hal().calls().empty());
  EXPECT_TRUE(dspModel().requests().empty());
  EXPECT_TRUE(dtmfModel().requests().empty());
}

// The new session of a codec change goes on as the old one was: it takes
// the TDM input while the slot is connected as a receiver, and detects
// packets while the controller asked for it.
TEST_F(RtpSlotTest, ARestartedSessionTakesTheInputAndDetectsPacketsAsBefore) {
  struct Case {
    const char* name;
    bool connect, disconnect;   // a trunk as the slot's source, and gone again
    bool pdOn, pdOff;           // packet detection asked for, and off again
    Strings calls;              // after the new session's begin and add
  } const cases[] = {
      {"neither", false, false, false, false, {}},
      {"input", true, false, false, false, {"RTP_INPUT_ON"}},
      {"packet detection", false, false, true, false, {"RTP_PD_ENABLE timeout=7"}},
      {"both", true, false, true, false, {"RTP_INPUT_ON", "RTP_PD_ENABLE timeout=7"}},
      {"both switched off again", true, true, true, true, {}},
  };
  unsigned n = 10, seq = 1;
  // The command's answer: success.
  auto succeeds = [&](LGCP::Command const& command, unsigned slot) {
    ++seq;
    return exchange(command, seq, slot) == Strings{success(seq, slot)};
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    RtpCreate create;
    create.dhost.port = UdpSocket::rtpPortBelowFree();
    RtpSlot* slot = make(n, create);
    ASSERT_NE(nullptr, slot);
    unsigned const trunk = n + 10;
    ASSERT_EQ(3u, exchange(trunkCreate(1, n), ++seq, trunk, 3).size());
    if (c.connect) {
      EXPECT_TRUE(succeeds(connectCommand(n), trunk));
    }
    if (c.disconnect) {
      EXPECT_TRUE(succeeds(ctltest::nullCommand(Cmd::disconnect), n));
    }
    if (c.pdOn) {
      EXPECT_TRUE(succeeds(pdEnable(7), n));
    }
    if (c.pdOff) {
      EXPECT_TRUE(succeeds(ioctl(Ioctl::pd_disable), n));
    }
    clear();
    EXPECT_TRUE(succeeds(codecIoctl(Ioctl::encoder_mode, LGCP::CodecMode::ulaw), n));
    Strings calls = rtpModel().calls();
    ASSERT_LE(2u, calls.size());
    EXPECT_EQ(0u, calls[0].rfind("RTP_BEGIN_SESSION ", 0));
    EXPECT_EQ(0u, calls[1].rfind("RTP_ADD_CHANNEL ", 0));
    EXPECT_EQ(c.calls, Strings(calls.begin() + 2, calls.end()));
    Session const* now = session(*slot);
    ASSERT_NE(nullptr, now);
    bool const input = c.connect && !c.disconnect, pd = c.pdOn && !c.pdOff;
    EXPECT_EQ(input, now->inputOn);
    EXPECT_EQ(input, slot->inputOn());
    EXPECT_EQ(pd, now->pdOn);
    EXPECT_EQ(pd ? 7u : 0u, now->pdTimeout);
    EXPECT_EQ("", ctl.output.err());
  }

  // A new session that refuses packet detection still carries the stream:
  // the change succeeds, the refusal is reported, and the next change asks
  // again.
  RtpSlot* slot = dynamic_cast<RtpSlot*>(Slots::instance()->Find(n));
  ASSERT_NE(nullptr, slot);
  EXPECT_TRUE(succeeds(pdEnable(7), n));
  std::string const prefix = "rtp[" + std::to_string(slot->channel()) + "]: ";
  clear();
  rtpModel().failRequest(Rtp::RTP_PD_ENABLE, EIO);
  EXPECT_TRUE(succeeds(codecIoctl(Ioctl::encoder_mode, LGCP::CodecMode::alaw), n));
  EXPECT_EQ(prefix + "do restart RTP session (change tx payload):encoder-mode : alaw\n" + prefix + "- OK\n",
            ctl.output.log());
  EXPECT_EQ(prefix + "RTP SET EVENT PD fail: errno=\"Input/output error\"\n", ctl.output.err());
  EXPECT_FALSE(session(*slot)->pdOn);
  EXPECT_TRUE(slot->pdOn());
  clear();
  EXPECT_TRUE(succeeds(codecIoctl(Ioctl::encoder_mode, LGCP::CodecMode::ulaw), n));
  EXPECT_TRUE(session(*slot)->pdOn);
  EXPECT_EQ("", ctl.output.err());
}

// ---- driver events -------------------------------------------------------------------------

TEST_F(RtpSlotTest, PacketDetectionEventsReachTheController) {
  RtpCreate c;
  c.dhost.port = UdpSocket::rtpPortBelowFree();
  RtpSlot* slot = make(4, c);
  ASSERT_NE(nullptr, slot);
  int const channel = slot->channel();
  std::string const prefix = "rtp[" + std::to_string(channel) + "]: ";

  clear();
  EXPECT_EQ(Strings{success(2, 4)}, exchange(pdEnable(30), 2, 4));
  EXPECT_EQ(prefix + "RTP SET EVENT PD timeout=30\n", ctl.output.log());
  EXPECT_TRUE(session(*slot)->pdOn);
  EXPECT_EQ(30u, session(*slot)->pdTimeout);

  // Records read in one go, each logged; only packet detection is sent on,
  // whatever its words hold.
  clear();
  rtp_event other{};
  other.type = 2;
  rtp_event extreme;
  std::memset(&extreme, 0xFF, sizeof extreme);
  extreme.type = Rtp::kEventPacketDetection;
  extreme.timeout = 0x80000000u;
  ASSERT_TRUE(rtpModel().raisePacketDetection(channel, 1, 30));
  ASSERT_TRUE(rtpModel().raiseEvent(channel, other));
  ASSERT_TRUE(rtpModel().raisePacketDetection(channel, 0, 30));
  ASSERT_TRUE(rtpModel().raiseEvent(channel, extreme));
  EXPECT_EQ((Strings{"signal rtp : pd : { value 1, timeout 30 } slot=4",
                     "signal rtp : pd : { value 0, timeout 30 } slot=4",
                     "signal rtp : pd : { value -1, timeout -2147483648 } slot=4"}),
            [&] {
              Strings out;
              for (auto const& m : ctltest::CtrlSrvLoop::decodeAll(ctl.frames(3))) out.push_back(describe(m));
              return out;
            }());
  EXPECT_EQ(prefix + "rtp event:  type=1\n" + prefix + "rtp event:  type=2\n" + prefix + "rtp event:  type=1\n" +
                prefix + "rtp event:  type=1\n",
            ctl.output.log());
  EXPECT_EQ("", ctl.output.err());

  EXPECT_EQ(Strings{success(3, 4)}, exchange(ioctl(Ioctl::pd_disable), 3, 4));
  EXPECT_FALSE(session(*slot)->pdOn);

  // A refused request is reported with the error text.
  clear();
  rtpModel().failRequest(Rtp::RTP_PD_ENABLE, EINVAL);
  EXPECT_EQ(Strings{error(Cause::unsupported, 4, 4)}, exchange(pdEnable(30), 4, 4));
  EXPECT_EQ(prefix + "RTP SET EVENT PD fail: errno=\"Invalid argument\"\n", ctl.output.err());
  clear();
  rtpModel().failRequest(Rtp::RTP_PD_DISABLE, EINVAL);
  EXPECT_EQ(Strings{error(Cause::unsupported, 5, 4)}, exchange(ioctl(Ioctl::pd_disable), 5, 4));
  EXPECT_EQ(prefix + "RTP RESET EVENT PD fail: errno=\"Invalid argument\"\n", ctl.output.err());
}

TEST_F(RtpSlotTest, AReadingPassEndsAtAnEmptyReadOrWhenNothingIsQueued) {
  RtpCreate c;
  c.dhost.port = UdpSocket::rtpPortBelowFree();
  RtpSlot* slot = make(4, c);
  ASSERT_NE(nullptr, slot);
  int const channel = slot->channel();
  Session const* s = session(*slot);
  Sim::OpenFile* file = rtpModel().findFile(s->file);
  ASSERT_NE(nullptr, file);
  auto reads = [] { return rtpModel().requests(Sim::RequestKind::Read); };
  rtp_event pd{};
  pd.type = Rtp::kEventPacketDetection;

  // One pass in which the loop finds the session readable.
  auto serve = [&] {
    const int fd = slot->event().descriptor().get();
    ctl.loop.filter = [fd](pollfd& p) {
      if (p.fd == fd) p.revents |= POLLIN;
    };
    ctl.loop.pass();
    ctl.loop.filter = nullptr;
  };

  // Nothing queued: one read, which fails at once.
  clear();
  serve();
  ASSERT_EQ(1u, reads().size());
  EXPECT_EQ(EAGAIN, reads()[0].error);

  // A record, an empty one, a record: the pass stops at the empty read and
  // the second record waits for the next pass.
  clear();
  rtpModel().raise(*file, Sim::RtpModel::record(pd));
  rtpModel().raise(*file, {});
  rtpModel().raise(*file, Sim::RtpModel::record(pd));
  serve();
  ASSERT_EQ(2u, reads().size());
  EXPECT_EQ(36, reads()[0].result);
  EXPECT_EQ(0, reads()[1].result);
  ctl.loop.advance(20);
  ASSERT_EQ(4u, reads().size());
  EXPECT_EQ(36, reads()[2].result);
  EXPECT_EQ(EAGAIN, reads()[3].error);
  EXPECT_EQ(2u, ctl.client.receiveAll(0).size());
  EXPECT_EQ("", ctl.output.err());
  EXPECT_TRUE(slot->event().is_attached());

  // A driver read error is reported and the session read again after a
  // rest: the record behind it comes then.
  const std::string prefix = "rtp[" + std::to_string(channel) + "]: ";
  const std::string failed = prefix + "fail to read from rtp: Input/output error\n";
  clear();
  rtpModel().raise(*file, Sim::RtpModel::record(pd));
  rtpModel().failNext(Sim::RequestKind::Read, EIO);
  ctl.loop.advance(20);
  EXPECT_EQ(failed, ctl.output.err());
  EXPECT_FALSE(slot->event().is_attached());
  EXPECT_TRUE(slot->eventsRead());
  EXPECT_EQ(0u, ctl.client.receiveAll(0).size());
  ctl.loop.advance(DeviceWatch::kRestMs);
  EXPECT_TRUE(slot->event().is_attached());
  EXPECT_EQ(1u, ctl.client.receiveAll(0).size());

  // Three failed reads in a row, one a rest: ridden out, the record comes.
  clear();
  rtpModel().raise(*file, Sim::RtpModel::record(pd));
  for (int i = 0; i < 3; ++i) rtpModel().failNext(Sim::RequestKind::Read, EIO);
  ctl.loop.advance(4 * DeviceWatch::kRestMs);
  EXPECT_EQ(failed + failed + failed, ctl.output.err());
  EXPECT_TRUE(slot->event().is_attached());
  EXPECT_EQ(1u, ctl.client.receiveAll(0).size());

  // Reads that fail on for the stretch: the session is no longer read.
  clear();
  rtpModel().raise(*file, Sim::RtpModel::record(pd));
  rtpModel().setReadError(EIO);
  ctl.loop.advance(DeviceWatch::kGiveUpMs + 2 * DeviceWatch::kRestMs);
  rtpModel().setReadError(0);
  const std::string err = ctl.output.err();
  EXPECT_THAT(err, testing::StartsWith(failed));
  EXPECT_THAT(err, testing::EndsWith(prefix + "fail to read from rtp: Input/output error, events stopped\n"));
  EXPECT_FALSE(slot->event().is_attached());
  EXPECT_FALSE(slot->eventsRead());
  EXPECT_LE(reads().size(), DeviceWatch::kGiveUpMs / DeviceWatch::kRestMs + 2);
  EXPECT_EQ(0u, ctl.client.receiveAll(0).size());
}

// ---- streams, connections and destruction ----------------------------------------------------

TEST_F(RtpSlotTest, ConnectingTheInputSwitchesTheDriverInputAndDestroyEndsTheSession) {
  RtpCreate c;
  c.dhost.port = UdpSocket::rtpPortBelowFree();
  RtpSlot* slot = make(1, c);
  ASSERT_NE(nullptr, slot);
  int const channel = slot->channel();
  ASSERT_EQ(3u, exchange(trunkCreate(1, 4), 2, 2, 3).size()) << ctl.output.err();
  uint64_t const file = session(*slot)->file;

  // trunk -> rtp: the input goes on; rtp -> trunk: a plain switch connection.
  clear();
  EXPECT_EQ(Strings{success(3, 2)}, exchange(connectCommand(1), 3, 2));
  EXPECT_EQ(Strings{"RTP_INPUT_ON"}, rtpModel().calls());
  EXPECT_TRUE(slot->inputOn());
  EXPECT_TRUE(rtpModel().session(file)->inputOn);
  EXPECT_EQ("connected 36", switchOutput(channel));
  EXPECT_EQ(Strings{success(4, 1)}, exchange(connectCommand(2), 4, 1));
  EXPECT_EQ("connected " + std::to_string(channel), switchOutput(36));
  EXPECT_EQ("mux: slot 02:trunk [36] -> 01:rtp [" + std::to_string(channel) + "]\nmux: slot 01:rtp [" +
                std::to_string(channel) + "] -> 02:trunk [36]\n",
            ctl.output.log());

  clear();
  EXPECT_EQ(Strings{success(5, 1)}, exchange(ctltest::nullCommand(Cmd::disconnect), 5, 1));
  EXPECT_EQ(Strings{"RTP_INPUT_OFF"}, rtpModel().calls());
  EXPECT_FALSE(slot->inputOn());
  EXPECT_EQ("idle", switchOutput(channel));

  // Destroy: the end requests, the session closed, the channel's output off.
  exchange(connectCommand(1), 6, 2);
  clear();
  EXPECT_EQ(Strings{success(7, 1)}, exchange(ctltest::nullCommand(Cmd::destroy), 7, 1));
  EXPECT_EQ((Strings{"RTP_INPUT_OFF", "RTP_END_10", "RTP_END_3", "RTP_END_11", "RTP_PD_DISABLE 1"}),
            rtpModel().calls());
  EXPECT_FALSE(rtpModel().session(file)->open);
  EXPECT_EQ((std::vector<unsigned long>{Rtp::RTP_END_10, Rtp::RTP_END_3, Rtp::RTP_END_11}),
            rtpModel().session(file)->ends);
  // The trunk's output idles (its source went), the channel's goes off.
  EXPECT_EQ("idle", switchOutput(36));
  EXPECT_EQ("off", switchOutput(channel));
  EXPECT_EQ("", ctl.output.err());
  EXPECT_EQ(nullptr, rtpModel().sessionOnChannel(channel));
}

// ---- resources ---------------------------------------------------------------------------------

TEST_F(RtpSlotTest, QueryReportsTheFiveCodecClassesAndNoStaleCount) {
  voiceModel().setCounts({{4, 10}, {2, 20}, {1, 30}, {8, 40}, {0x41, 50}});
  auto report = [&](unsigned seq) {
    Strings got = exchange(ctltest::nullCommand(Cmd::query), seq, -1, 2);
    return got.size() == 2 ? got[1] : std::string();
  };
  // The number after "<name> " in the record's value notation.
  auto field = [](std::string const& r, std::string const& name) {
    size_t at = r.find(" " + name + " ");
    if (at == std::string::npos) return std::string();
    at += name.size() + 2;
    return r.substr(at, r.find_first_of(", }", at) - at);
  };
  std::string r = report(1);
  EXPECT_EQ("10", field(r, "rtp-g729")) << r;
  EXPECT_EQ("20", field(r, "rtp-g723"));
  EXPECT_EQ("30", field(r, "rtp-g711"));
  EXPECT_EQ("40", field(r, "rtp-g711mcc"));
  EXPECT_EQ("50", field(r, "universal"));
  // The factory's prefix shows what it read.
  std::ostringstream prefix;
  factory->PutHeader(prefix);
  EXPECT_EQ("rtp[20,10,30,50]: ", prefix.str());

  // Classes the driver now refuses read 0, not what they read before.
  voiceModel().setCounts({{4, 10}, {2, 20}, {1, 30}, {8, -EIO}, {0x41, -EIO}});
  r = report(2);
  EXPECT_EQ("10", field(r, "rtp-g729")) << r;
  EXPECT_EQ("0", field(r, "rtp-g711mcc"));
  EXPECT_EQ("0", field(r, "universal"));
  EXPECT_EQ(0u, factory->channels().g711mcc);
}

// ---- RTCP ------------------------------------------------------------------------------------------

TEST_F(RtpSlotTest, EachSessionSendsSdesAtStartAndByeAtEndThatTsharkReads) {
  struct Case {
    uint32_t ssrc;
    bool shost;
  } const cases[] = {{0x01020304u, false}, {0xFEDCBA98u, true}, {0u, true}};
  Strings packets;
  unsigned n = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(n);
    // The remote RTCP port. Without shost the slot's RTCP socket binds
    // that port number too (on any address): the remote end is another
    // loopback address, sharing the port.
    UdpSocket peer(c.shost ? "127.0.0.1" : "127.0.0.2", !c.shost);
    RtpCreate create;
    create.ssrc = c.ssrc;
    create.dhost = {c.shost ? "127.0.0.1" : "127.0.0.2", peer.port() - 1u};
    if (c.shost) create.shost = Host{"127.0.0.1", UdpSocket::rtpPortBelowFree()};
    ++n;
    RtpSlot* slot = make(n, create);
    ASSERT_NE(nullptr, slot);
    ctl.loop.advance(5);
    Strings got = peer.receiveAll();
    ASSERT_EQ(1u, got.size()) << "the SDES";
    exchange(ctltest::nullCommand(Cmd::destroy), 2, n);
    Strings bye = peer.receiveAll();
    ASSERT_EQ(1u, bye.size()) << "the BYE";
    got.push_back(bye[0]);

    RTPC::SDES sdes(c.ssrc);
    sdes.add(RTPC::SDES::Item::CNAME, "Quillon Fenmark");
    sdes.add(RTPC::SDES::Item::EMAIL, RtpSlot::kEmail);
    sdes.add(RTPC::SDES::Item::PHONE, RtpSlot::kPhone);
    char buf[1024];
    EXPECT_EQ(ControllerClient::hex(std::string(buf, sdes.encode(buf, sizeof buf))), ControllerClient::hex(got[0]));
    EXPECT_EQ(ControllerClient::hex(std::string(buf, RTPC::BYE(c.ssrc, "session end").encode(buf, sizeof buf))),
              ControllerClient::hex(got[1]));
    packets.insert(packets.end(), got.begin(), got.end());
  }

  tshark::Decoded d = tshark::decodeUdp(packets, 5005, "rtcp",
                                        {"rtcp.version", "rtcp.pt", "rtcp.ssrc.identifier", "rtcp.sdes.type",
                                         "rtcp.sdes.text", "rtcp.length", "_ws.malformed", "_ws.expert.message"});
  ASSERT_TRUE(d.ok) << d.error;
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    std::vector<std::string> const& row = d.rows[i];
    char ssrc[16];
    std::snprintf(ssrc, sizeof ssrc, "0x%08x", cases[i / 2].ssrc);
    bool const isSdes = i % 2 == 0;
    EXPECT_EQ("2", row[0]);
    EXPECT_EQ(isSdes ? "202" : "203", row[1]);
    EXPECT_EQ(ssrc, row[2]);
    EXPECT_EQ(isSdes ? "1|3|4|0" : "", row[3]);
    // tshark shows the BYE reason in the same field.
    EXPECT_EQ(isSdes ? std::string("Quillon Fenmark|") + RtpSlot::kEmail + "|" + RtpSlot::kPhone : "session end",
              row[4]);
    EXPECT_EQ(std::to_string(packets[i].size() / 4 - 1), row[5]);
    EXPECT_EQ("", row[6]) << "malformed";
    EXPECT_EQ("", row[7]) << "expert message";
  }
}

}  // namespace
