// UnitFields: whether the values of a controller's "ioctl" fit the fields of
// the tone and DSP units' request records they go into (16-bit frequencies,
// amplitudes and durations, 8-bit signed gain and levels, 32-bit unsigned
// delays). A value that does not fit is refused whole: never cut to the
// field's low bits, which would turn an attenuation into a boost.
#ifndef MOLVANE_SLOTS_UNITFIELDS_H
#define MOLVANE_SLOTS_UNITFIELDS_H

#include <string>

#include "asn1/schema/LGCP.h"

namespace UnitFields {

// "" when every unit value of params fits its field; else the name of the
// first that does not (for the log line). The delays have their own check.
std::string misfit(LGCP::IoctlParams const& params);

// The three delays (absent ones are 0): "" or the name of one that does not fit.
std::string misfitDelays(long long rx, long long tx, long long selcal);

}  // namespace UnitFields

#endif
