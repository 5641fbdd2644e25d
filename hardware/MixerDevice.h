// MixerDevice: the requests and records of the board's TDM mixer driver
// "/dev/mixer". A unit has numbered TDM inputs and outputs; an output
// carries the weighted sum of the inputs added to it. Channels are named by
// mix_slot {unit, type, number}, type 0 being a TDM channel of the unit.
// Request numbers are the board's own (PowerPC ioctl encoding), written out
// literally; records hold fixed-width integers in the machine's byte order.
#ifndef MOLVANE_HARDWARE_MIXERDEVICE_H
#define MOLVANE_HARDWARE_MIXERDEVICE_H

#include <cstdint>

namespace MixerDev {

// A TDM channel of a unit.
constexpr int32_t kTypeTdm = 0;
// The gain of a plain (unweighted) addition.
constexpr int32_t kFullGain = 32767;

struct mix_slot {
  int32_t dev_no;  // unit
  int32_t type;    // kTypeTdm
  int32_t number;  // channel on the unit
};
static_assert(sizeof(mix_slot) == 12, "mix_slot is 12 bytes");

// MIX_RX_ADD and MIX_RX_REMOVE: rx sums tx with gain (unused by remove).
struct mix_rx {
  mix_slot rx;
  mix_slot tx;
  int32_t gain;
};
static_assert(sizeof(mix_rx) == 28, "mix_rx is 28 bytes");

// Unit enumeration: unit in is the previous unit (-1 for the first), out the
// next one; the driver fails the request after the last unit.
struct mix_unit {
  int32_t unit;
  int32_t tdm;       // TDM channel count
  int32_t reserved;  // not read
  int32_t inputs;    // mixer input count
};
static_assert(sizeof(mix_unit) == 16, "unit enumeration is 16 bytes");

// Removes every input of the output: mix_slot.
constexpr unsigned long MIX_RX_CLEAR = 0x800C4D02ul;
// Adds an input to an output: mix_rx.
constexpr unsigned long MIX_RX_ADD = 0x801C4D03ul;
// Removes an input from an output: mix_rx.
constexpr unsigned long MIX_RX_REMOVE = 0x801C4D04ul;
// mix_slot; the result is the TDM timeslot of the channel.
constexpr unsigned long MIX_TDM = 0x800C4D06ul;
// mix_unit.
constexpr unsigned long MIX_UNIT = 0x80104D07ul;

// The size field of a request number: bits 16..28.
constexpr unsigned requestSize(unsigned long request) { return (request >> 16) & 0x1FFFu; }
static_assert(requestSize(MIX_RX_CLEAR) == sizeof(mix_slot), "MIX_RX_CLEAR size");
static_assert(requestSize(MIX_RX_ADD) == sizeof(mix_rx), "MIX_RX_ADD size");
static_assert(requestSize(MIX_RX_REMOVE) == sizeof(mix_rx), "MIX_RX_REMOVE size");
static_assert(requestSize(MIX_TDM) == sizeof(mix_slot), "MIX_TDM size");
static_assert(requestSize(MIX_UNIT) == sizeof(mix_unit), "MIX_UNIT size");

}  // namespace MixerDev

#endif
