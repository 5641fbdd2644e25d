/*
 * Checks request values against the width of the unit field each will be stored in, and names the
 * first that would not survive the conversion. Both functions only read their input and return an
 * empty string for a fit, so the caller decides how to refuse.
 */
#include "slots/UnitFields.h"

#include <cstdint>
#include <limits>
#include <string>

namespace UnitFields {

namespace {

template <typename Field>
bool fits(long long value) {
  // Compared as long long, before any narrowing: for int8_t, 127 fits and 128 does not, and -1
  // stays negative and fails for the unsigned fields.
  return value >= std::numeric_limits<Field>::min() && value <= std::numeric_limits<Field>::max();
}

using Io = LGCP::IoctlParams::Id;

}  // namespace

std::string misfitDelays(long long rx, long long tx, long long selcal) {
  if (!fits<uint32_t>(rx)) return "rx delay";
  if (!fits<uint32_t>(tx)) return "tx delay";
  if (!fits<uint32_t>(selcal)) return "selcal delay";
  return "";
}

std::string misfit(LGCP::IoctlParams const& params) {
  switch (params.id()) {
    case Io::rx_gain:
      return fits<int8_t>(params.get_rx_gain()->get_gainDB().getValue()) ? "" : "gainDB";
    case Io::tone_filter: {
      LGCP::ToneFilter const& f = *params.get_tone_filter();
      if (!fits<uint16_t>(f.get_freq().getValue())) return "freq";
      if (!fits<uint16_t>(f.get_duration_th_msec().getValue())) return "duration-th-msec";
      if (!fits<int8_t>(f.get_det_level_dB().getValue())) return "det-level-dB";
      return "";
    }
    case Io::vad_params: {
      TERM::VADParamsV2 const* v2 = params.get_vad_params()->get_v2();
      // Only the v2 form has values checked here; without it the request counts as fitting.
      if (!v2) return "";
      if (!fits<uint16_t>(v2->get_voice_th_msec().getValue())) return "voice-th-msec";
      if (!fits<uint16_t>(v2->get_silence_th_msec().getValue())) return "silence-th-msec";
      if (!fits<int8_t>(v2->get_e_th_dB().getValue())) return "e-th-dB";
      return "";
    }
    case Io::tone_gen_enable: {
      LGCP::ToneGenerator const& g = *params.get_tone_gen_enable();
      if (!fits<uint16_t>(g.get_freq().getValue())) return "freq";
      if (!fits<uint16_t>(g.get_amp().getValue())) return "amp";
      return "";
    }
    case Io::translateDTMF: {
      LGCP::TranslateDtmfParams const& d = *params.get_translateDTMF();
      // An absent amplitude is skipped, not read as a value.
      if (d.has_amp1() && !fits<uint16_t>(d.get_amp1().getValue())) return "amp1";
      if (d.has_amp2() && !fits<uint16_t>(d.get_amp2().getValue())) return "amp2";
      for (LGCP::DualTone const& tone : d.get_digits()) {
        if (!fits<uint16_t>(tone.get_freq1().getValue())) return "freq1";
        if (!fits<uint16_t>(tone.get_freq2().getValue())) return "freq2";
      }
      return "";
    }
    case Io::selcal: {
      TERM::SelcalCommand const& s = *params.get_selcal();
      // The unit takes four signs; a NUL among them would cut them short.
      const std::string signs(s.get_signs());
      // find returns npos, the largest size_t, when there is no NUL, so such a string passes. A
      // NUL at index 0 to 3 is refused, one at index 4 or later is not.
      if (signs.size() < 4 || signs.find('\0') < 4) return "signs";
      // The condition groups as (no amp, or amp fits), so an absent amp gives the empty string.
      return !s.has_amp() || fits<uint16_t>(s.get_amp().getValue()) ? "" : "amp";
    }
    default:
      // An alternative without a case counts as fitting, so a new one with narrow fields needs its
      // own case above.
      return "";
  }
}

}  // namespace UnitFields
