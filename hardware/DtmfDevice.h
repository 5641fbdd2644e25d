// DtmfDevice: the requests and records of the board's tone-unit driver
// "/dev/dtmf" (DTMF and IVA detectors, tone generator, echo canceller, DTMF
// rejection, SELCAL dialling). Request numbers are the board's own (PowerPC
// ioctl encoding), written out literally; never rebuild them with the
// host's _IOR macro. Records hold fixed-width integers in the machine's own
// byte order (big-endian on the board), as the driver on the same machine
// reads and writes them. Requests marked "by value" take the timeslot number
// itself as the ioctl argument.
#ifndef MOLVANE_HARDWARE_DTMFDEVICE_H
#define MOLVANE_HARDWARE_DTMFDEVICE_H

#include <cstdint>

namespace Dtmf {

constexpr unsigned long DTMF_CONFIGURE_DETECTOR = 0x40144202ul;  // DetectorConfig
constexpr unsigned long DTMF_ENABLE_DETECTOR = 0x40084203ul;     // DetectorEnable
constexpr unsigned long DTMF_DISABLE_DETECTOR = 0x40044204ul;    // by value
constexpr unsigned long DTMF_DIAL = 0x400C4205ul;                // Dial
constexpr unsigned long CHANNEL_LMS_ON = 0x40044206ul;           // by value
constexpr unsigned long CHANNEL_LMS_OFF = 0x40044207ul;          // by value
constexpr unsigned long DTMF_REJECTION_ENABLE = 0x40044209ul;    // by value
constexpr unsigned long DTMF_REJECTION_DISABLE = 0x4004420Aul;   // by value
constexpr unsigned long IVA_DETECTOR_ENABLE = 0x4004420Bul;      // by value
constexpr unsigned long IVA_DETECTOR_DISABLE = 0x4004420Cul;     // by value
constexpr unsigned long IVA_CONFIGURE_DETECTOR = 0x4008420Dul;   // IvaConfig
constexpr unsigned long SELCAL_DIAL = 0x400C420Eul;              // SelcalDial

struct DetectorConfig {
  uint32_t timeslot;
  uint32_t twist;
  uint32_t ratio;
  uint32_t silence;
  uint32_t noise;
};
static_assert(sizeof(DetectorConfig) == 20, "DTMF_CONFIGURE_DETECTOR takes 20 bytes");

struct DetectorEnable {
  uint32_t timeslot;
  uint32_t id;
};
static_assert(sizeof(DetectorEnable) == 8, "DTMF_ENABLE_DETECTOR takes 8 bytes");

// All four values zero stop the generator.
struct Dial {
  uint32_t timeslot;
  uint16_t freq1;
  uint16_t freq2;
  uint16_t level1;
  uint16_t level2;
};
static_assert(sizeof(Dial) == 12, "DTMF_DIAL takes 12 bytes");

struct IvaConfig {
  uint32_t timeslot;
  int32_t det_lvl_dB;
};
static_assert(sizeof(IvaConfig) == 8, "IVA_CONFIGURE_DETECTOR takes 8 bytes");

struct SelcalDial {
  uint32_t timeslot;
  uint16_t amplitude;
  char signs[4];
  uint8_t zero[2];
};
static_assert(sizeof(SelcalDial) == 12, "SELCAL_DIAL takes 12 bytes");

// What the driver hands out, one record a read.
struct EventRecord {
  uint32_t code;
  uint32_t timeslot;
  uint32_t timestamp;
  uint32_t id;
};
static_assert(sizeof(EventRecord) == 16, "tone-unit event records are 16 bytes");

// The size field of a request number: bits 16..28.
constexpr unsigned requestSize(unsigned long request) { return (request >> 16) & 0x1FFFu; }
static_assert(requestSize(DTMF_CONFIGURE_DETECTOR) == sizeof(DetectorConfig), "DTMF_CONFIGURE_DETECTOR size");
static_assert(requestSize(DTMF_ENABLE_DETECTOR) == sizeof(DetectorEnable), "DTMF_ENABLE_DETECTOR size");
static_assert(requestSize(DTMF_DIAL) == sizeof(Dial), "DTMF_DIAL size");
static_assert(requestSize(IVA_CONFIGURE_DETECTOR) == sizeof(IvaConfig), "IVA_CONFIGURE_DETECTOR size");
static_assert(requestSize(SELCAL_DIAL) == sizeof(SelcalDial), "SELCAL_DIAL size");
static_assert(requestSize(DTMF_DISABLE_DETECTOR) == sizeof(uint32_t), "by-value requests carry 4 bytes");

}  // namespace Dtmf

#endif
