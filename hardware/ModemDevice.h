// ModemDevice: the requests of the DSP modem driver "/dev/mctl". These
// numbers carry neither direction nor size bits; the argument is a value or
// a pointer to 32-bit words in the machine's own byte order.
#ifndef MOLVANE_HARDWARE_MODEMDEVICE_H
#define MOLVANE_HARDWARE_MODEMDEVICE_H

#include <cstdint>

namespace Mdm {

// Argument 0; result: a free modem, now held by the descriptor (< 0: none).
constexpr unsigned long MDM_ALLOCATE = 0xBB0Bul;
// Argument: a modem number by value, -1 to start; result: the next modem
// number; fails with ENODEV after the last.
constexpr unsigned long MDM_ENUM = 0xBB0Cul;
// Argument 0; result: the TDM channel of the descriptor's modem.
constexpr unsigned long MDM_GET_TIMESLOT = 0xBB15ul;
// Argument: {modem, mask}; the digital data modes.
constexpr unsigned long MDM_SET_DDM = 0xBB16ul;
// Argument: {modem, -1}; resets the modem parameters.
constexpr unsigned long MDM_RESET_DMP = 0xBB3Aul;
// Argument: {modem, offset, value}; sets one modem parameter.
constexpr unsigned long MDM_SET_DMP = 0xBB38ul;
// Argument: {modem, -1}; the modem answers a data call.
constexpr unsigned long MDM_ANSWER = 0xBB03ul;
// Argument: {modem, -1}; the modem originates a data call.
constexpr unsigned long MDM_ORIGINATE = 0xBB04ul;
// Argument: {modem, -1}; the modem originates a fax call.
constexpr unsigned long MDM_FAX_ORIGINATE = 0xBB40ul;

// Bits of the MDM_SET_DDM mask (V.120 has none).
constexpr uint32_t kDdmV110 = 1;
constexpr uint32_t kDdm8Bit = 2;
constexpr uint32_t kDdm7Bit = 4;

// The records: 32-bit words.
struct mdm_modem_arg {
  int32_t modem;
  int32_t arg;  // -1, or the mask of MDM_SET_DDM
};
static_assert(sizeof(mdm_modem_arg) == 8, "modem record is two words");

struct mdm_dmp_arg {
  int32_t modem;
  int32_t offset;
  int32_t value;
};
static_assert(sizeof(mdm_dmp_arg) == 12, "parameter record is three words");

}  // namespace Mdm

#endif
