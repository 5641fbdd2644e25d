// RadioCommands: what the whole-daemon radio tests send and read as the
// controller: the creates of an ED-137 and a RAZU gateway slot, "rtpExt"
// modifiers of both dialects, a codec change, and a message as one short
// text that names the source an "rtpExt" report carries.
#ifndef MOLVANE_TESTING_RADIOCOMMANDS_H
#define MOLVANE_TESTING_RADIOCOMMANDS_H

#include <functional>
#include <string>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/Commands.h"
#include "testing/ControllerClient.h"
#include "testing/UdpSocket.h"

namespace systest {

// A radio slot's create, both RTP ports below a port free right now.
inline LGCP::Command radioSlot(std::function<void(TERM::RtpRadioRequest&)> const& radio) {
  return rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree(), [&](TERM::RtpParams& r) {
    r.set_ssrc(0x01020304u);
    r.include_radio();
    radio(r.get_radio());
  });
}

// An ED-137 gateway slot (PTT and squelch off), or a RAZU one.
inline LGCP::Command radioSlot(bool ed137) {
  return radioSlot([ed137](TERM::RtpRadioRequest& radio) {
    if (!ed137) {
      radio.get_status().select_razu();
      return;
    }
    TERM::ED137RadioStatus& s = radio.get_status().select_ed_137();
    s.get_header().set_ptt(TERM::ED137RadioPTT::ptt_off);
    s.get_header().set_squ(TERM::ED137RadioSQU::squ_off);
  });
}

// A RAZU slot with rtp-e2m only-rtp: its RTP session joins the extension
// session fd of process pid.
inline LGCP::Command razuOnlyRtpSlot(int fd, int pid) {
  LGCP::Command command = radioSlot(false);
  TERM::RtpParams& r = command.get_create()->get_rtp()->get_codecRTP();
  r.include_rtp_e2m();
  r.get_rtp_e2m().include_mode();
  TERM::RtpExtDescription& d = r.get_rtp_e2m().get_mode().select_only_rtp();
  d.set_fd(fd);
  d.set_pid(pid);
  return command;
}

// ED-137 "rtpExt": the radio's Rx header, squelch on, PTT on (the source
// filter on address) or off.
inline LGCP::Command ed137Rx(std::string const& address, bool ptt) {
  auto* params = new LGCP::IoctlParams(LGCP::IoctlParams::Id::rtpExt);
  TERM::ED137RadioModifier& m = params->get_rtpExt()->select_ed_137();
  m.get_addr().set_session_addr(address);
  m.get_addr().set_session_ssrc(77);
  TERM::ED137RadioHeader& h = m.get_params().select_rx().get_header();
  h.set_ptt(ptt ? TERM::ED137RadioPTT::normal_ptt_on : TERM::ED137RadioPTT::ptt_off);
  h.set_squ(TERM::ED137RadioSQU::squ_on);
  h.set_ptt_id(5);
  return LGCP::Command(LGCP::Command::Id::ioctl, params);
}

// The RAZU "rtpExt" modifiers that carry an ip of their own.
enum class RazuIp { wmTrans, wmSelcall, gwSetSelcall };

// RAZU "rtpExt": the radio's flags (priority 3, PTT and squelch on) without
// an address, or with ip in the modifier of kind.
inline LGCP::Command razuFlags() {
  auto* params = new LGCP::IoctlParams(LGCP::IoctlParams::Id::rtpExt);
  TERM::RazuRadioModifier& m = params->get_rtpExt()->select_razu();
  m.get_addr().set_session_addr("10.0.0.9");
  m.get_addr().set_session_ssrc(99);
  TERM::RadioFlags& f = m.get_params().select_wm_flags().get_flags();
  f.set_prio(3);
  f.set_sql(true);
  return LGCP::Command(LGCP::Command::Id::ioctl, params);
}

inline LGCP::Command razuIp(RazuIp kind, std::string const& ip) {
  auto* params = new LGCP::IoctlParams(LGCP::IoctlParams::Id::rtpExt);
  TERM::RazuRadioModifier& m = params->get_rtpExt()->select_razu();
  m.get_addr().set_session_addr("10.0.0.9");
  m.get_addr().set_session_ssrc(99);
  TERM::RazuRadioModifierParams& p = m.get_params();
  auto fill = [&](auto& command) {
    command.get_flags().set_prio(3);
    command.get_flags().set_ptt(true);
    command.get_flags().set_sql(true);
    command.set_ip(ip);
    command.set_ssrc(55);
  };
  switch (kind) {
    case RazuIp::wmTrans:
      fill(p.select_wm_trans());
      break;
    case RazuIp::wmSelcall: {
      TERM::RadioCommandWMSelCall& c = p.select_wm_selcall();
      fill(c);
      c.set_cid("7");
      break;
    }
    case RazuIp::gwSetSelcall: {
      TERM::RadioCommandGWSetSelCall& c = p.select_gw_set_selcall();
      fill(c);
      c.set_cid("7");
      break;
    }
  }
  return LGCP::Command(LGCP::Command::Id::ioctl, params);
}

inline LGCP::Command encoderMode(LGCP::CodecMode::NamedNumber mode) {
  return LGCP::Command(LGCP::Command::Id::ioctl,
                       new LGCP::IoctlParams(LGCP::IoctlParams::Id::encoder_mode, new LGCP::CodecMode(mode)));
}

// "success seq=1 slot=2", "error:6 seq=1 slot=2", "abort 5 slot=2", "rtpExt
// slot=2", or "rtpExt 10.0.0.1 slot=2" with the source of the radio event a
// report carries, "signal slot=2" for any other signal.
inline std::string radioText(LGCP::Message const& m) {
  std::string s;
  if (LGCP::Signal const* signal = ControllerClient::signal(m)) {
    if (signal->is(LGCP::Signal::Id::rtpExt)) {
      s = "rtpExt";
      TERM::RtpRadioRequest const& r = *signal->get_rtpExt();
      if (r.has_request()) {
        if (TERM::ED137RadioModifier const* e = r.get_request().get_ed_137())
          s += " " + std::string(e->get_addr().get_session_addr());
        else if (TERM::RazuRadioModifier const* z = r.get_request().get_razu())
          s += " " + std::string(z->get_addr().get_session_addr());
      }
    } else if (signal->is(LGCP::Signal::Id::abort)) {
      s = "abort " + std::to_string(signal->get_abort()->getValue());
    } else {
      s = "signal";
    }
  } else if (ControllerClient::isSuccess(m)) {
    s = "success";
  } else {
    s = "error:" + std::to_string(ControllerClient::errorCause(m));
  }
  if (m.has_seq()) s += " seq=" + std::to_string(m.get_seq().getValue());
  if (m.has_slot()) s += " slot=" + std::to_string(m.get_slot().getValue());
  return s;
}

}  // namespace systest

#endif
