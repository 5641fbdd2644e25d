/*
 * Turns a controller's "create" request for a radio link into a running radio slot, or into
 * nothing. Both INewSlot methods take the same path: radioParams picks the request out, open makes
 * the RTCP socket and the RTP session, the dialect's extension records are filled, the slot is
 * built, and finish applies the request's options. The local Session owns what was opened until
 * the slot takes over the RTP holder, so a return before that leaves nothing open. Once the slot
 * exists, a failed start has to delete it, which started does.
 */
#include "radio/RadioFactories.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "core/Event.h"
#include "core/Log.h"
#include "hardware/DevNames.h"
#include "hardware/RtpDevice.h"
#include "hardware/RtpExtDevice.h"
#include "radio/RtpExtSlot.h"
#include "slots/Slots.h"
#include "slots/UnitFields.h"

namespace {

// The ptR2S payload item: the ED-137 signalling payload type.
constexpr uint32_t kR2SPayload = 123;

}  // namespace

RtpRadioFactory::RtpRadioFactory(const char* header) : VoiceChannelsFactory(header) {}

void RtpRadioFactory::trace(const char* what, TERM::RtpParams const& rtp) {
  Log::debug(*this) << what << rtp << std::endl;
}

TERM::RtpParams const* RtpRadioFactory::radioParams(LGCP::CreateParams const& params, TERM::RadioStatus::Id dialect) {
  LGCP::CreateRtpParams const* create = params.get_rtp();
  if (!create) return nullptr;
  TERM::RtpParams const& rtp = create->get_codecRTP();
  if (!rtp.has_radio() || !rtp.get_radio().get_status().is(dialect)) return nullptr;
  // Delays the DSP unit's fields cannot hold refuse the create before
  // anything is opened.
  TERM::RtpRadioRequest const& radio = rtp.get_radio();
  // An absent delay is checked as 0, the same value finish passes on for it. finish casts these
  // values to unsigned without a test of its own, so the range has to be settled here.
  const std::string misfit =
      UnitFields::misfitDelays(radio.has_rx_delay() ? radio.get_rx_delay().getValue() : 0,
                               radio.has_tx_delay() ? radio.get_tx_delay().getValue() : 0,
                               radio.has_selcal_delay() ? radio.get_selcal_delay().getValue() : 0);
  if (!misfit.empty()) {
    Log::error(*this) << "rtp ext do not created: " << misfit << " out of its field's range" << std::endl;
    return nullptr;
  }
  return &rtp;
}

bool RtpRadioFactory::open(LGCP::CreateRtpParams const& create, Session& session) {
  // The last word of the channel asks the driver for best-signal selection.
  TERM::RtpRadioRequest const& radio = create.get_codecRTP().get_radio();
  RtpSession::Options options;
  // Needs the field both present and true: an explicit false gives 0, just as an absent one does.
  // finish differs there, handing an explicit false on to enableBSS.
  options.bss = radio.has_bss_enable() && radio.get_bss_enable().getValue() ? 1 : 0;
  return session.open(*this, create, options);
}

// Takes the slot over when it fails: after false the pointer is dangling, so callers return at
// once and touch nothing of the slot.
bool RtpRadioFactory::started(RtpExtSlot* slot) {
  if (slot->control() && slot->control()->started()) return true;
  Log::debug(*this) << "rtp ext do not created: radio session not started" << std::endl;
  // Its "/dev/rtp" session and the control's descriptors close with it.
  delete slot;
  return false;
}

RtpExtSlot* RtpRadioFactory::finish(RtpExtSlot* slot, TERM::RtpParams const& rtp, Session& session) {
  TERM::RtpRadioRequest const& radio = rtp.get_radio();
  slot->setCreationStatus(radio.get_status());
  session.start(*slot, rtp);
  // One delay present is enough to configure all three, so a request naming only the rx delay sets
  // the other two to 0. With none present the slot's delays are not touched.
  if (radio.has_rx_delay() || radio.has_tx_delay() || radio.has_selcal_delay()) {
    // An absent delay is 0 (its value does not exist).
    unsigned const rx = radio.has_rx_delay() ? static_cast<unsigned>(radio.get_rx_delay().getValue()) : 0u;
    unsigned const tx = radio.has_tx_delay() ? static_cast<unsigned>(radio.get_tx_delay().getValue()) : 0u;
    unsigned const selcal =
        radio.has_selcal_delay() ? static_cast<unsigned>(radio.get_selcal_delay().getValue()) : 0u;
    slot->configureDelays(rx, tx, selcal);
  }
  if (radio.has_bss_enable()) slot->enableBSS(radio.get_bss_enable().getValue());
  if (radio.has_ng_enable()) slot->enableNG(radio.get_ng_enable().getValue());
  // The slot and its control keep their own descriptors.
  session.rtcp.close();
  return slot;
}

// ---- RAZU ---------------------------------------------------------------------------------

RtpRAZUFactory::RtpRAZUFactory() : RtpRadioFactory("rtp ext RAZU") {}

Slot* RtpRAZUFactory::INewSlot(LGCP::CreateParams const& params) {
  TERM::RtpParams const* rtp = radioParams(params, TERM::RadioStatus::Id::razu);
  if (!rtp) return nullptr;
  trace("do create rtp ext RAZU: ", *rtp);
  Session session;
  if (!open(*params.get_rtp(), session)) return nullptr;

  RtpExtSlot* slot = nullptr;
  // A request without an rtp-e2m mode is treated like both_rtp_and_rtp_ext, so null has to be
  // tested before the mode is looked into.
  TERM::RtpExtMode const* mode = rtp->has_rtp_e2m() && rtp->get_rtp_e2m().has_mode() ? &rtp->get_rtp_e2m().get_mode()
                                                                                       : nullptr;
  if (!mode || mode->is(TERM::RtpExtMode::Id::both_rtp_and_rtp_ext)) {
    rtp_ext_init_params init{};
    init.etype = RtpExt::kProtoRazu;
    // The descriptor number is read while the session still holds it; the next statement moves the
    // holder into the slot.
    rtp_ext_attach_session_params attach{session.rtp.get(), static_cast<int32_t>(::getpid())};
    slot = new RtpRAZURadioGWSlot(session.channel, std::move(session.rtp), session.record, attach, init, true);
    if (!started(slot)) return nullptr;
  } else if (TERM::RtpExtDescription const* only = mode->get_only_rtp()) {
    // The request itself names the extension session to join. The control opens none of its own
    // here, so no init record is built and started is not asked.
    rtp_attach_session_params attach{static_cast<int32_t>(only->get_fd().getValue()),
                                     static_cast<int32_t>(only->get_pid().getValue())};
    slot = new RtpRAZURadioGWSlot(session.channel, std::move(session.rtp), session.record, attach);
  } else {
    // The RTCP socket and the "/dev/rtp" session close with the session.
    Log::debug(*this) << "rtp ext do not created: unknown rtp-e2m mode" << std::endl;
    return nullptr;
  }
  return finish(slot, *rtp, session);
}

// ---- ED-137 ---------------------------------------------------------------------------------

RtpED137Factory::RtpED137Factory() : RtpRadioFactory("rtp ext ED137") {}

// With a keep-alive period of 200 and packet factor 2, k is 200 / 20 = 10: sigtime 3 gives 30 and
// 3, sigtime 0 gives 10 and 1. The division drops the remainder, so a period of 15 gives k = 0.
// Taking factor 0 as 2 also keeps the divisor from being 0.
rtp_ext_init_params RtpED137Factory::initRecord(RTPSignalling::ED137RadioParams const& radio, uint16_t pfactor) {
  rtp_ext_init_params init{};
  init.etype = RtpExt::kProtoEd137;
  init.params[0] = 1;
  init.params[1] = kR2SPayload;
  const uint32_t p = pfactor ? pfactor : 2;
  const uint32_t k = radio.keepalive_period / (p * 10);
  if (radio.sigtime == 0) {
    init.params[2] = k;
    init.params[3] = 1;
  } else {
    init.params[2] = k * radio.sigtime;
    init.params[3] = radio.sigtime;
  }
  return init;
}

Slot* RtpED137Factory::INewSlot(LGCP::CreateParams const& params) {
  TERM::RtpParams const* rtp = radioParams(params, TERM::RadioStatus::Id::ed_137);
  if (!rtp) return nullptr;
  trace("do create rtp ext ED137: ", *rtp);
  Session session;
  if (!open(*params.get_rtp(), session)) return nullptr;

  RTPSignalling::ED137RadioParams radio;
  // The dereference relies on radioParams having matched the ed_137 dialect. Without a radio
  // response in the status, radio keeps its default values, and both the init record and the slot
  // are made from those.
  TERM::ED137RadioStatus const& status = *rtp->get_radio().get_status().get_ed_137();
  if (status.has_radio_response()) radio.Init(status.get_radio_response());
  rtp_ext_init_params init = initRecord(radio, session.record.packet_factor);
  rtp_ext_attach_session_params attach{session.rtp.get(), -1};
  auto* slot = new RtpED137RadioGWSlot(session.channel, std::move(session.rtp), session.record, attach, init, radio);
  if (!started(slot)) return nullptr;
  // Must stay behind the started test, which deletes a slot that failed.
  slot->setInputBlocked(radio.transmission_depend_on_squ);
  return finish(slot, *rtp, session);
}
