// The radio RTP slots: an RTP slot with a radio control beside it. The slot
// owns the "/dev/rtp" session and the voice; the control runs the radio
// signalling (PTT, squelch, radio state) that travels in the session's
// header extensions. RtpExtSlot is what every radio slot shares:
//   - the radio status of the create request, handed to the control right
//     after the create answer;
//   - an "rtpExt" ioctl goes to the control, whose radio events come back
//     as "rtpExt" signals and whose loss of the radio as "abort";
//   - the extension session stops before the slot ends (what waits in it
//     is dropped) and around a codec change (what waits is read out and
//     reported first), and starts again on the session the slot holds
//     after it (the new one, or the old one begun again after a refusal;
//     none once the slot let its channel go); the change is answered by
//     its own outcome,
//     and a radio session that fails to start again is told after the
//     answer, as a session lost is ("abort" with the error number);
//   - when the slot's transmission follows the squelch, each ioctl switches
//     the TDM input on or off as the control's squelch says;
//   - an "rtpExt" ioctl on a control without the extension session it
//     should have (given up after read failures, or not started again after
//     a codec change) is refused with "insufficientResources".
// The concrete slots differ only in the control they make and their names.
#ifndef MOLVANE_RADIO_RTPEXTSLOT_H
#define MOLVANE_RADIO_RTPEXTSLOT_H

#include <memory>

#include "asn1/schema/TERM.h"
#include "radio/ED137RadioControl.h"
#include "radio/RadioControl.h"
#include "radio/RazuRadioControl.h"
#include "slots/RtpSlot.h"

class RtpExtSlot : public RtpSlot, public RTPSignalling::IRadioControlNotify {
 public:
  // Clears the control's notify, switches its timer off and deletes it.
  ~RtpExtSlot() override;

  // The radio status of the create request; the factory sets it.
  void setCreationStatus(TERM::RadioStatus const& status) { status_ = status; }
  TERM::RadioStatus const& creationStatus() const { return status_; }
  // Null when the slot made none.
  RTPSignalling::RadioControl* control() const { return control_.get(); }

  void IAfterCreate() override;
  bool IBeforeDestroy() override;
  bool Ioctl(LGCP::IoctlParams const& params) override;
  const char* GetName() const override { return "rtp ext"; }

  // The control's reports: "rtpExt" and "abort".
  void RadioControlNotify(TERM::RtpRadioRequest const& request) override;
  void RadioControlNotify(int cause) override;

 protected:
  RtpExtSlot(int channel, DriverFd rtp, rtp_connection_params const& params);
  // Takes the control: notify set to this slot, then the timer and the
  // no-send-stamp flag.
  void takeControl(RTPSignalling::RadioControl* control, bool timer, uint32_t noSendStamp);

 private:
  TERM::RadioStatus status_;
  std::unique_ptr<RTPSignalling::RadioControl> control_;
  Liveness liveness_;
};

class RtpRAZUSlot : public RtpExtSlot {
 public:
  const char* GetName() const override { return "rtp ext RAZU"; }

 protected:
  using RtpExtSlot::RtpExtSlot;
};

// The radio gateway's slot, built by RtpRAZUFactory.
class RtpRAZURadioGWSlot : public RtpRAZUSlot {
 public:
  // An extension session of its own joined to this slot's RTP session;
  // the status timer on when timer.
  RtpRAZURadioGWSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                     rtp_ext_attach_session_params const& attach, rtp_ext_init_params const& init, bool timer);
  // An extension session never joined.
  RtpRAZURadioGWSlot(int channel, DriverFd rtp, rtp_connection_params const& params, rtp_ext_init_params const& init);
  // This slot's RTP session joined to an extension session that exists.
  RtpRAZURadioGWSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                     rtp_attach_session_params const& attach);

  const char* GetName() const override { return "rtp ext RAZU (GW)"; }
};

// The workstation's slot; no factory builds it.
class RtpRAZURadioWSSlot : public RtpRAZUSlot {
 public:
  RtpRAZURadioWSSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                     rtp_ext_attach_session_params const& attach, rtp_ext_init_params const& init);
  RtpRAZURadioWSSlot(int channel, DriverFd rtp, rtp_connection_params const& params, rtp_ext_init_params const& init);
  RtpRAZURadioWSSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                     rtp_attach_session_params const& attach);

  const char* GetName() const override { return "rtp ext RAZU (WS)"; }
};

class RtpED137Slot : public RtpExtSlot {
 public:
  const char* GetName() const override { return "rtp ext ed137"; }

 protected:
  using RtpExtSlot::RtpExtSlot;
};

// The ED-137 gateway's slot, built by RtpED137Factory.
class RtpED137RadioGWSlot : public RtpED137Slot {
 public:
  // An extension session of its own with the session parameters; the
  // status timer ticks every keep-alive period x multiplier / 2, and the
  // transmission follows the squelch when the parameters say so.
  RtpED137RadioGWSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                      rtp_ext_attach_session_params const& attach, rtp_ext_init_params const& init,
                      RTPSignalling::ED137RadioParams const& radio);
  RtpED137RadioGWSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                      rtp_ext_init_params const& init);
  RtpED137RadioGWSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                      rtp_attach_session_params const& attach);

  const char* GetName() const override { return "rtp ext ED137 (GW)"; }

  // The factory sets it again after construction.
  using RtpSlot::setInputBlocked;
};

#endif
