/*
 * Couples an RTP voice slot with a radio control that it owns. Each concrete constructor passes
 * the driver to the RtpSlot base, builds its control on the result and hands it to takeControl.
 * From then on Ioctl is the way in: it sends radio requests to the control, puts a stop and a
 * start around codec changes, and lets the squelch switch the TDM input. Reports come back through
 * the RadioControlNotify pair to the base slot. Without a control the slot falls back to what the
 * base does.
 */
#include "radio/RtpExtSlot.h"

#include "core/Log.h"
#include "hardware/RtpDevice.h"
#include "slots/Slots.h"

namespace {
using Io = LGCP::IoctlParams::Id;
}  // namespace

// ---- the shared part ---------------------------------------------------------------

RtpExtSlot::RtpExtSlot(int channel, DriverFd rtp, rtp_connection_params const& params)
    : RtpSlot(channel, std::move(rtp), params) {}

// Cuts the link in order: reports first, then timer ticks, and the delete last, so that nothing
// the control does while it ends calls back into a slot half destroyed. This body runs before the
// RtpSlot base is destroyed, so the control goes while the base still stands.
RtpExtSlot::~RtpExtSlot() {
  if (!control_) return;
  control_->SetNotify(nullptr);
  control_->SetTimerEnable(false);
  control_.reset();
}

// Ownership passes to control_, and an earlier control would be deleted by the reset. The notify
// is set before the timer is enabled so that a first tick finds its receiver. A null control is
// allowed and leaves the slot without one.
void RtpExtSlot::takeControl(RTPSignalling::RadioControl* control, bool timer, uint32_t noSendStamp) {
  control_.reset(control);
  if (!control_) return;
  control_->SetNotify(this);
  control_->SetTimerEnable(timer);
  control_->SetNoSendStamp(noSendStamp);
}

void RtpExtSlot::IAfterCreate() {
  // The watch is made before the base call because that call may end the slot; when it has,
  // control_ must not be read any more, which is why alive is tested first.
  const Liveness::Watch alive(liveness_);
  RtpSlot::IAfterCreate();
  if (!alive || !control_) return;
  control_->SendASNToChan(status_);
}

bool RtpExtSlot::IBeforeDestroy() {
  if (control_) control_->RtpExtStop();
  return RtpSlot::IBeforeDestroy();
}

bool RtpExtSlot::Ioctl(LGCP::IoctlParams const& params) {
  if (!control_) return RtpSlot::Ioctl(params);
  bool result;
  switch (params.id()) {
    case Io::rtpExt:
      // A control that should have a session of its own and has none (it
      // was given up, or did not start again) carries nothing.
      if (control_->type() != RTPSignalling::RadioControl::AttachRtp && !control_->extension()) {
        // An AttachRtp control is let through without an extension(), since it joins a session
        // that exists already and has none of its own.
        Log::error(*this) << "rtpExt refused: no radio session" << std::endl;
        Slots::instance()->Error(LGCP::ErrorCause::insufficientResources);
        result = false;
        break;
      }
      result = control_->SendASNToChan(*params.get_rtpExt());
      break;
    case Io::encoder_mode:
    case Io::decoder_mode: {
      // The codec change may give the slot a new RTP session, or a refused
      // one the old session begun again: the extension session leaves the
      // old one and joins whatever the slot holds after. The answer is the
      // codec change's: a radio session that does not start again is told
      // by the control after it. What the old session still holds is
      // reported first: the stop would discard it.
      control_->ReadOut();
      // Remembers whether a session was running, so that the codec change does not start one that
      // was not.
      const bool stopped = control_->RtpExtStop();
      result = RtpSlot::Ioctl(params);
      if (stopped && driver()) control_->RtpExtStart(false);
      break;
    }
    default:
      result = RtpSlot::Ioctl(params);
      break;
  }
  // Reached after refused and failed requests too. Only a difference between GetSQU and inputOn
  // acts: with the squelch open and the input off the driver gets one RTP_INPUT_ON, and the next
  // ioctl with both unchanged sends nothing. setInputOn records the new state even without a
  // driver.
  if (inputBlocked()) {
    // The transmission follows the squelch the controller set.
    const bool open = control_->GetSQU();
    if (open && !inputOn()) {
      if (driver()) driver().Ioctl(Rtp::RTP_INPUT_ON, nullptr);
      setInputOn(true);
    } else if (!open && inputOn()) {
      if (driver()) driver().Ioctl(Rtp::RTP_INPUT_OFF, nullptr);
      setInputOn(false);
    }
  }
  return result;
}

void RtpExtSlot::RadioControlNotify(TERM::RtpRadioRequest const& request) { OnRtpRadioEvent(request); }

void RtpExtSlot::RadioControlNotify(int cause) { OnAbort(cause); }

// ---- RAZU ------------------------------------------------------------------------------

RtpRAZURadioGWSlot::RtpRAZURadioGWSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                                       rtp_ext_attach_session_params const& attach, rtp_ext_init_params const& init,
                                       bool timer)
    : RtpRAZUSlot(channel, std::move(rtp), params) {
  // rtp has been moved into the base by now, so the control has to take the descriptor from
  // driver().
  takeControl(new RTPSignalling::RazuRadioGWControl(channel, driver(), attach, init), timer, 0);
}

RtpRAZURadioGWSlot::RtpRAZURadioGWSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                                       rtp_ext_init_params const& init)
    : RtpRAZUSlot(channel, std::move(rtp), params) {
  takeControl(new RTPSignalling::RazuRadioGWControl(init), false, 0);
}

RtpRAZURadioGWSlot::RtpRAZURadioGWSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                                       rtp_attach_session_params const& attach)
    : RtpRAZUSlot(channel, std::move(rtp), params) {
  takeControl(new RTPSignalling::RazuRadioGWControl(channel, driver(), attach), false, 0);
}

RtpRAZURadioWSSlot::RtpRAZURadioWSSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                                       rtp_ext_attach_session_params const& attach, rtp_ext_init_params const& init)
    : RtpRAZUSlot(channel, std::move(rtp), params) {
  takeControl(new RTPSignalling::RazuRadioWSControl(channel, driver(), attach, init), false, 1);
}

RtpRAZURadioWSSlot::RtpRAZURadioWSSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                                       rtp_ext_init_params const& init)
    : RtpRAZUSlot(channel, std::move(rtp), params) {
  takeControl(new RTPSignalling::RazuRadioWSControl(init), false, 1);
}

RtpRAZURadioWSSlot::RtpRAZURadioWSSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                                       rtp_attach_session_params const& attach)
    : RtpRAZUSlot(channel, std::move(rtp), params) {
  takeControl(new RTPSignalling::RazuRadioWSControl(channel, driver(), attach), false, 1);
}

// ---- ED-137 --------------------------------------------------------------------------------

RtpED137RadioGWSlot::RtpED137RadioGWSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                                         rtp_ext_attach_session_params const& attach, rtp_ext_init_params const& init,
                                         RTPSignalling::ED137RadioParams const& radio)
    : RtpED137Slot(channel, std::move(rtp), params) {
  setInputBlocked(radio.transmission_depend_on_squ);
  auto* control = new RTPSignalling::ED137RadioGWControl(channel, driver(), attach, init);
  control->SetParams(radio);
  // Set before takeControl, which enables the timer, so the first wait already has this length.
  // The product is formed before the halving: a period of 200 and a multiplier of 10 give 1000,
  // half of the 2000 they span.
  control->SetTimerInterval(radio.keepalive_period * radio.keepalive_multiplier / 2u);
  takeControl(control, true, 0);
}

RtpED137RadioGWSlot::RtpED137RadioGWSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                                         rtp_ext_init_params const& init)
    : RtpED137Slot(channel, std::move(rtp), params) {
  takeControl(new RTPSignalling::ED137RadioGWControl(init), false, 0);
}

RtpED137RadioGWSlot::RtpED137RadioGWSlot(int channel, DriverFd rtp, rtp_connection_params const& params,
                                         rtp_attach_session_params const& attach)
    : RtpED137Slot(channel, std::move(rtp), params) {
  takeControl(new RTPSignalling::ED137RadioGWControl(channel, driver(), attach), false, 0);
}
