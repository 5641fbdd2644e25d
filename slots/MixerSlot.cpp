/*
 * Turns control requests on the two kinds of mixer slot into calls on the tone and DSP units of
 * their timeslot, and takes a slot off its mixer unit when it is destroyed. Delays are checked and
 * set here; other requests go to the shared handler with the list of ids that kind of slot
 * answers. On destroy the timeslot is switched off first and the unit released second, since the
 * release may delete the unit.
 */
#include "slots/MixerSlot.h"

#include "core/Log.h"
#include "hardware/HwMux.h"
#include "slots/MixerUnit.h"
#include "slots/Slots.h"
#include "slots/UnitFields.h"

namespace Mixer {

namespace {

using Io = LGCP::IoctlParams::Id;

}  // namespace

bool MixerSlot::ioctlDelays(LGCP::Delays const& d) {
  // An absent delay counts as 0. The values stay in a wide signed type until the range check has
  // passed, so the casts to unsigned below cannot hide a negative or oversized one.
  const long long rx = d.has_rx() ? d.get_rx().getValue() : 0;
  const long long tx = d.has_tx() ? d.get_tx().getValue() : 0;
  const std::string misfit = UnitFields::misfitDelays(rx, tx, 0);
  if (!misfit.empty()) {
    Log::error(mixer_) << "ioctl refused: " << misfit << " out of its field's range" << std::endl;
    Slots::instance()->Error(LGCP::ErrorCause::invalidParams);
    return false;
  }
  // A SELCAL delay does not fail the request: rx and tx are still applied.
  if (d.has_selcal())
    Log::error(mixer_) << "error: selcal delay isn't supported for mixer!!! Set to zero." << std::endl;
  return configureDelays(static_cast<unsigned>(rx), static_cast<unsigned>(tx), 0);
}

// Reads the unit's slot list, so it needs the unit alive and must run before Release.
void MixerSlot::switchOff() {
  for (MixerSlot* other : mixer_.slots())
    if (other != this && other->timeslot() == timeslot()) return;
  // A timeslot whose output is still linked also stays on.
  if (OutputLinked(timeslot())) return;
  HwMux::instance().Disable(timeslot());
}

// ---- input -----------------------------------------------------------------------------

bool TdmInput::IBeforeDestroy() {
  // Release unlists this slot, and a vanished unit deletes itself with its last slot, so mixer()
  // must not be used after it.
  switchOff();
  mixer().Release(*this);
  return true;
}

bool TdmInput::Ioctl(LGCP::IoctlParams const& params) {
  // What the tone and DSP units answer for a mixer input.
  static constexpr Io kUnits[] = {Io::echoSuppressor, Io::translateDTMF, Io::dtmf_params, Io::dtmf_enable,
                                  Io::vad_params,     Io::vad_enable,    Io::vad_disable, Io::dtmf_reject_enable,
                                  Io::sd_params,      Io::sd_enable,     Io::sd_disable,  Io::iva_enable,
                                  Io::iva_params,     Io::rx_gain,       Io::tone_filter};
  switch (params.id()) {
    case Io::delays:
      return ioctlDelays(*params.get_delays());
    default:
      return IoctlUnits(kUnits, params);
  }
}

// ---- output ------------------------------------------------------------------------------

bool TdmOutput::IBeforeDestroy() {
  switchOff();
  mixer().Release(*this);
  return true;
}

bool TdmOutput::Ioctl(LGCP::IoctlParams const& params) {
  // What the tone and DSP units answer for a mixer output.
  static constexpr Io kUnits[] = {Io::translateDTMF,   Io::dtmf_params,         Io::vad_params,  Io::vad_enable,
                                  Io::vad_disable,     Io::dtmf_reject_disable, Io::sd_params,   Io::sd_enable,
                                  Io::sd_disable,      Io::iva_enable,          Io::tone_filter, Io::tone_gen_enable,
                                  Io::tone_gen_disable};
  switch (params.id()) {
    case Io::delays:
      return ioctlDelays(*params.get_delays());
    case Io::dtmf_disable:
      // Ends a running dial sequence; false when none runs.
      return disableToneGenerator(false);
    default:
      return IoctlUnits(kUnits, params);
  }
}

void TdmOutput::tone_gen_complete() { processToneGenEvent(); }

}  // namespace Mixer
