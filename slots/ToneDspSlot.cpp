/*
 * Connects a slot to the tone and DSP units for as long as it holds a timeslot. Requests pass
 * through IoctlUnit, which checks the timeslot and the value ranges before it calls the unit's
 * function; events come back through the hooks and go on to the slot's process functions.
 * timeslot_ is the shared state: both units ask for it through virtual calls, so it must be valid
 * whenever they are told something. forgetTimeslot and takeTimeslot carry the switched-on
 * functions from one timeslot to the next.
 */
#include "slots/ToneDspSlot.h"

#include <string>

#include "core/Log.h"
#include "slots/Slots.h"
#include "slots/UnitFields.h"

namespace {

using Io = LGCP::IoctlParams::Id;

}  // namespace

ToneDspSlot::~ToneDspSlot() {
  // After forgetTimeslot the units are already switched off, and -1 would reach them as a huge
  // unsigned number.
  if (timeslot_ < 0) return;
  // Done in this destructor because tonec_timeslot and dsproc_timeslot still resolve to this class
  // here; in the receivers' own destructors they would not.
  Hardware::TonecReceiver::CleanBeforeDestroy();
  Hardware::DSProcReceiver::CleanBeforeDestroy();
}

void ToneDspSlot::forgetTimeslot() {
  if (timeslot_ < 0) return;
  if (timer().is_set()) disableToneGenerator(true);
  // The snapshot has to come before the cleaning, which switches off what it records.
  toneWas_ = Hardware::TonecReceiver::switchedOn();
  dspWas_ = Hardware::DSProcReceiver::switchedOn();
  Hardware::TonecReceiver::CleanBeforeDestroy();
  Hardware::DSProcReceiver::CleanBeforeDestroy();
  // Forgotten last, since the calls above still work on the old timeslot.
  timeslot_ = -1;
}

bool ToneDspSlot::takeTimeslot(int timeslot) {
  // Set first, because the units read the new number back while moveOn runs.
  timeslot_ = timeslot;
  std::string refused;
  const bool tone = Hardware::TonecReceiver::moveOn(toneWas_, refused);
  // Called whatever the tone unit answered, so both units are restored as far as possible and
  // refused can name the failures of both.
  const bool dsp = Hardware::DSProcReceiver::moveOn(dspWas_, refused);
  // Dropped even after a refusal, so a later move does not bring back old settings. The slot keeps
  // the new timeslot either way.
  toneWas_ = {};
  dspWas_ = {};
  if (tone && dsp) return true;
  Log::error(*this) << "timeslot " << timeslot << ": not switched on again: " << refused << std::endl;
  return false;
}

void ToneDspSlot::tonec_event(Hardware::TonecReceiver::Params const& params) { processTonecEvent(params); }
void ToneDspSlot::dsproc_vad_event(Hardware::DSProcVADEvent const& event) { processVADEvent(event); }
void ToneDspSlot::dsproc_bss_event(::dsproc_bss_event const* event) { processBSSEvent(event); }
void ToneDspSlot::dsproc_sd_event(Hardware::DSProcSDEvent const& event) { processSDEvent(event); }
void ToneDspSlot::dsproc_tone_flt_event(::dsproc_tone_event const* event) { processToneFltEvent(event); }
void ToneDspSlot::dsproc_flags_event(::dsproc_flags_event const* event) { processFlagsEvent(event); }

bool ToneDspSlot::IoctlUnit(LGCP::IoctlParams const& params) {
  if (timeslot_ < 0) {
    Log::error(*this) << "ioctl refused: no timeslot" << std::endl;
    Slots::instance()->Error(LGCP::ErrorCause::insufficientResources);
    return false;
  }
  // Must come before the switch, whose casts and masks would otherwise cut a value silently.
  const std::string misfit = UnitFields::misfit(params);
  if (!misfit.empty()) {
    Log::error(*this) << "ioctl refused: " << misfit << " out of its field's range" << std::endl;
    Slots::instance()->Error(LGCP::ErrorCause::invalidParams);
    return false;
  }
  // Each case dereferences the getter of its own alternative without a null test, so a case may
  // read only the alternative that its label names.
  switch (params.id()) {
    case Io::echoSuppressor:
      return echoCancel(params.get_echoSuppressor()->getValue());
    // Tones and the generator: refused by the unit, answered as refused.
    case Io::activateWaitTone:
      return activateAudibleCall();
    case Io::deactivateWaitTone:
      return cancelAudibleCall();
    case Io::translateDTMF:
      return IoctlTranslateDTMF(*this, *params.get_translateDTMF());
    case Io::dtmf_params:
      return configureDTMF(*params.get_dtmf_params());
    case Io::dtmf_enable:
      return enableDTMF(params.get_dtmf_enable()->getValue());
    case Io::dtmf_reject_enable:
      return enableDTMFReject(params.get_dtmf_reject_enable()->getValue());
    case Io::dtmf_reject_disable:
      return enableDTMFReject(false);
    case Io::vad_params:
      return configureVAD(*params.get_vad_params());
    case Io::vad_enable:
      return enableVAD(params.get_vad_enable()->getValue());
    case Io::vad_disable:
      return disableVAD();
    case Io::sd_params:
      return configureSD();
    case Io::sd_enable:
      return enableSD(params.get_sd_enable()->getValue());
    case Io::sd_disable:
      return disableSD();
    case Io::iva_enable:
      return enableIVA(params.get_iva_enable()->getValue());
    case Io::iva_params:
      return configureIVA(*params.get_iva_params());
    // A setting the unit refused is answered as refused.
    case Io::rx_gain:
      // misfit has let only -128 to 127 through, so the mask loses nothing: -6 becomes 0xFA and
      // then -6 again. Unchecked, -200 would turn into 56.
      return configureRxGain(static_cast<int8_t>(params.get_rx_gain()->get_gainDB().getValue() & 0xFF));
    case Io::tone_filter: {
      LGCP::ToneFilter const& f = *params.get_tone_filter();
      return configureToneFilter(static_cast<unsigned>(f.get_freq().getValue()), f.get_enable().getValue() ? 1u : 0u,
                                 f.get_duration_th_msec().getValue(), f.get_det_level_dB().getValue());
    }
    case Io::tone_gen_enable: {
      LGCP::ToneGenerator const& g = *params.get_tone_gen_enable();
      // Ends a tone that may still be playing; the result is ignored because only the new tone's
      // answer counts.
      disableToneGenerator(false);
      return enableToneGenerator(static_cast<unsigned short>(g.get_freq().getValue() & 0xFFFF), 0,
                                 static_cast<unsigned short>(g.get_amp().getValue() & 0xFFFF), 0);
    }
    case Io::tone_gen_disable:
      return disableToneGenerator(true);
    case Io::selcal:
      return translateSelcal(*params.get_selcal()) != -1;
    default:
      return false;
  }
}
