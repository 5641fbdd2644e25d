// Commands: slot commands as a controller sends them, for the whole-daemon
// tests, the benchmarks and the unit tests alike (no test framework needed).
#ifndef MOLVANE_TESTING_COMMANDS_H
#define MOLVANE_TESTING_COMMANDS_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/UdpSocket.h"

namespace systest {

inline LGCP::Command trunk(unsigned trunk, unsigned timeslot) {
  LGCP::TrunkParams* p = new LGCP::TrunkParams;
  p->set_trunk(trunk);
  p->set_timeslot(timeslot);
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::trunk, p));
}

inline LGCP::Command connect(unsigned receiver) {
  LGCP::Command c;
  c.set_connect(receiver);
  return c;
}

// A command without parameters (query, destroy, ...).
inline LGCP::Command null(LGCP::Command::Id alternative) { return LGCP::Command(alternative); }

// "userData" with the bytes as they are.
inline LGCP::Command userData(std::string const& bytes) {
  LGCP::Command c;
  c.set_userData(std::vector<char>(bytes.begin(), bytes.end()));
  return c;
}

// An RTP "create": G.711 A-law both ways from the local RTP port to the
// remote one, both on 127.0.0.1; more sets what else the test wants.
inline LGCP::Command rtp(unsigned remotePort, unsigned localPort,
                         std::function<void(TERM::RtpParams&)> const& more = nullptr) {
  LGCP::CreateRtpParams* p = new LGCP::CreateRtpParams;
  p->set_txPayload(TERM::Payload::ptG711_Alaw);
  p->set_rxPayload(TERM::Payload::ptG711_Alaw);
  TERM::RtpParams& r = p->get_codecRTP();
  r.set_payload(TERM::Payload::ptG711_Alaw);
  r.get_dhost().set_iaddr("127.0.0.1");
  r.get_dhost().set_port(remotePort);
  r.include_shost();
  r.get_shost().set_iaddr("127.0.0.1");
  r.get_shost().set_port(localPort);
  if (more) more(r);
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::rtp, p));
}

inline bool isRtpCreate(LGCP::Command const& command) {
  LGCP::CreateParams const* params = command.get_create();
  return params && params->get_rtp();
}

// The RTP create with a local port whose RTCP port above was free just now
// (UdpSocket::rtpPortBelowFree); the rest as it was. Any other command as
// it is.
inline LGCP::Command onFreshLocalPort(LGCP::Command create) {
  if (!isRtpCreate(create)) return create;
  LGCP::CreateRtpParams* rtp = create.get_create()->get_rtp();
  TERM::RtpParams& r = rtp->get_codecRTP();
  // Without a local port the session binds above the remote one.
  TERM::HostAddress& local = r.has_shost() ? r.get_shost() : r.get_dhost();
  local.set_port(UdpSocket::rtpPortBelowFree());
  return create;
}

// A mixer input on TDM channel `channel` of unit `unit`, summed by output
// `summator` of the unit (none when negative).
inline LGCP::Command mixerIn(int unit, int channel, int summator = -1) {
  auto* p = new LGCP::MixerInParams;
  p->set_unit(unit);
  p->get_channel().select_tdm().setValue(channel);
  if (summator >= 0) {
    p->include_summator();
    p->get_summator().select_tdm().setValue(summator);
  }
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::mixerIn, p));
}

// A mixer output on TDM channel `channel` of unit `unit` summing inputs
// (channel, gain) of the unit.
inline LGCP::Command mixerOut(int unit, int channel, std::vector<std::pair<int, int>> const& inputs = {}) {
  auto* p = new LGCP::MixerOutParams;
  p->set_unit(unit);
  p->get_channel().select_tdm().setValue(channel);
  for (auto const& i : inputs) {
    LGCP::MixerInput input;
    input.get_channel().select_tdm().setValue(i.first);
    input.set_gain(i.second);
    p->get_inputs().push_back(input);
  }
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::mixerOut, p));
}

// A "t38soft" create: the T.38 program sends to 192.0.2.7:6000 from port
// 7000, 160-byte packets, thresholds 1, with args added to its arguments.
inline LGCP::Command t38Soft(std::vector<std::string> const& args = {}) {
  auto* params = new LGCP::CreateParams(LGCP::CreateParams::Id::t38soft);
  LGCP::T38Soft& t = *params->get_t38soft();
  t.get_dhost().set_iaddr("192.0.2.7");
  t.get_dhost().set_port(6000);
  t.get_shost().set_iaddr("0.0.0.0");
  t.get_shost().set_port(7000);
  t.set_rx_packet_size(160);
  t.set_rx_threshold(1);
  t.set_tx_threshold(1);
  for (auto const& a : args) t.get_args().push_back(ASN1::IA5String(a));
  return LGCP::Command(LGCP::Command::Id::create, params);
}

// A voice player of the files under the voice folder, played repeat times
// more.
inline LGCP::Command filePlayer(std::vector<std::string> const& names, int repeat) {
  auto* params = new LGCP::CreateParams(LGCP::CreateParams::Id::voice);
  LGCP::PlayerParams_file& file = params->get_voice()->select_player().select_file();
  for (auto const& n : names) file.get_name().push_back(ASN1::IA5String(n));
  file.set_repeat(repeat);
  return LGCP::Command(LGCP::Command::Id::create, params);
}

// A voice recorder sending to port on the loopback.
inline LGCP::Command recorder(unsigned port) {
  auto* params = new LGCP::CreateParams(LGCP::CreateParams::Id::voice);
  TERM::HostAddress& host = params->get_voice()->select_record();
  host.set_iaddr("127.0.0.1");
  host.set_port(port);
  return LGCP::Command(LGCP::Command::Id::create, params);
}

// "activate" without parameters.
inline LGCP::Command activate() {
  LGCP::Command c;
  c.select_activate().select_empty();
  return c;
}

// Signalling links, each taking a controller channel ("/dev/mcc/ctl"): an
// ISDN D-channel slot (primary rate, user side; it takes its channel at
// create), the PSTN slot's ISDN D channel (the same) and SS7 link (slc 0,
// dpc 100, opc 200), and an HDLC link slot with its address.
inline void priUserSide(LGCP::IsdnParams& isdn, unsigned trunk) {
  isdn.set_type(LGCP::IsdnType::pri);
  isdn.set_trunk(trunk);
  isdn.set_log(0);
  isdn.get_side().select_user();
}

inline LGCP::Command isdnLink(unsigned trunk) {
  auto* p = new LGCP::CreateParams(LGCP::CreateParams::Id::isdn);
  priUserSide(*p->get_isdn(), trunk);
  return LGCP::Command(LGCP::Command::Id::create, p);
}

inline LGCP::Command pstnIsdn(unsigned trunk) {
  auto* p = new LGCP::PstnParams(LGCP::PstnParams::Id::isdn);
  priUserSide(*p->get_isdn(), trunk);
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::pstn, p));
}

inline LGCP::Command pstnSs7(unsigned trunk) {
  auto* p = new LGCP::PstnParams(LGCP::PstnParams::Id::ss7);
  LGCP::SS7Params& s = *p->get_ss7();
  s.set_trunk(trunk);
  s.set_slc(0);
  s.set_dpc(100);
  s.set_opc(200);
  s.set_emergency(false);
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::pstn, p));
}

inline LGCP::Command hdlcLink(unsigned trunk, unsigned address) {
  auto* p = new LGCP::CreateParams(LGCP::CreateParams::Id::hdlcParams);
  p->get_hdlcParams()->set_trunk(trunk);
  p->get_hdlcParams()->set_log(0);
  p->get_hdlcParams()->set_address(address);
  return LGCP::Command(LGCP::Command::Id::create, p);
}

// A BRI port's B channel (switch channel 4 * port + channel).
inline LGCP::Command briTrunk(unsigned port, unsigned channel) {
  auto* p = new LGCP::TrunkParams;
  p->set_trunk(port);
  p->set_timeslot(channel);
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::trunk_bri, p));
}

// An ext slot on the transmit and receive channels as the controller
// names them (taken as they come).
inline LGCP::Command ext(int transmitter, int receiver) {
  auto* p = new LGCP::ExtParams;
  p->set_transmitter(transmitter);
  p->set_receiver(receiver);
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::ext, p));
}

// The PSTN slot's basic-rate ISDN link on port, user or network side.
inline LGCP::Command pstnBri(unsigned port, bool network = false) {
  auto* p = new LGCP::PstnParams(LGCP::PstnParams::Id::isdn);
  LGCP::IsdnParams& isdn = *p->get_isdn();
  isdn.set_type(LGCP::IsdnType::bri);
  isdn.set_trunk(port);
  isdn.set_log(0);
  if (network)
    isdn.get_side().select_network();
  else
    isdn.get_side().select_user();
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::pstn, p));
}

// A QSIG D slot (user side), and a B slot of D slot d.
inline LGCP::Command qsigD() {
  auto* p = new LGCP::CreateParams(LGCP::CreateParams::Id::ats_qsig);
  p->get_ats_qsig()->get_side().select_user();
  return LGCP::Command(LGCP::Command::Id::create, p);
}

inline LGCP::Command qsigB(unsigned d, unsigned subslot) {
  auto* p = new LGCP::CreateParams(LGCP::CreateParams::Id::ats_qsig_b);
  p->get_ats_qsig_b()->set_slot(d);
  p->get_ats_qsig_b()->set_subslot(subslot);
  return LGCP::Command(LGCP::Command::Id::create, p);
}

}  // namespace systest

#endif
