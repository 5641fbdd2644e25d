// ModemDevice: the requests of the DSP modem driver "/dev/mctl". These
// numbers carry neither direction nor size bits; the argument is a value or
// a pointer to 32-bit words in the machine's own byte order.
#ifndef MOLVANE_HARDWARE_MODEMDEVICE_H
#define MOLVANE_HARDWARE_MODEMDEVICE_H

namespace Mdm {

// Argument 0; result: a free modem, now held by the descriptor (< 0: none).
constexpr unsigned long MDM_ALLOCATE = 0xBB0Bul;
// Argument: a modem number by value, -1 to start; result: the next modem
// number; fails with ENODEV after the last.
constexpr unsigned long MDM_ENUM = 0xBB0Cul;
// Argument 0; result: the TDM channel of the descriptor's modem.
constexpr unsigned long MDM_GET_TIMESLOT = 0xBB15ul;

}  // namespace Mdm

#endif
