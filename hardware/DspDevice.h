// DspDevice: the requests and records of the board's DSP-unit driver
// "/dev/dsp" (VAD, SD, BSS, noise gate, muting, delays, receive gain, tone
// filters). Request numbers are the board's own (PowerPC ioctl encoding),
// written out literally; never rebuild them with the host's _IOR macro.
// Records hold fixed-width integers in the machine's own byte order
// (big-endian on the board), as the driver on the same machine reads and
// writes them.
#ifndef MOLVANE_HARDWARE_DSPDEVICE_H
#define MOLVANE_HARDWARE_DSPDEVICE_H

#include <cstdint>

namespace Dsp {

constexpr unsigned long DSPROC_CONFIGURE = 0x40146401ul;  // Configure
constexpr unsigned long DSPROC_ENABLE = 0x400C6402ul;     // Switch {timeslot, id, functions}
constexpr unsigned long DSPROC_DISABLE = 0x400C6403ul;    // Switch {timeslot, 0, functions}
// Argument 0; the result is the driver's VAD interface version.
constexpr unsigned long DSPROC_VERSION = 0x40046404ul;

// Function bits; several may be combined in one switch request.
enum : uint32_t {
  kVAD = 1,
  kSD = 2,
  kMuteRx = 4,
  kMuteTx = 8,
  kBSS = 16,
  kDelays = 32,
  kRxGain = 64,
  kNG = 128,
  kToneFilter = 256,
  kFlags = 512,  // events only
};

// The VAD interface version whose parameters the controller gives.
constexpr int kVadVersion2 = 2;

struct Configure {
  uint32_t timeslot;
  uint32_t function;
  uint8_t params[12];  // one of the parameter records below; zero elsewhere
};
static_assert(sizeof(Configure) == 20, "DSPROC_CONFIGURE takes 20 bytes");

// Parameters of VAD with interface version 2.
struct VadParamsV2 {
  uint16_t voice_th_msec;
  uint16_t silence_th_msec;
  int8_t e_th_dB;
  uint8_t zero[7];
};
static_assert(sizeof(VadParamsV2) == 12, "VAD v2 parameters");

// Three words: VAD of other versions (3, 127, 0) and the delays (receive,
// transmit, SELCAL).
struct Words {
  uint32_t w[3];
};
static_assert(sizeof(Words) == 12, "word parameters");

struct RxGain {
  int8_t gain_dB;
  uint8_t zero[11];
};
static_assert(sizeof(RxGain) == 12, "receive gain parameters");

struct ToneFilter {
  uint16_t freq;
  uint8_t enable;
  uint8_t zero1;
  uint16_t duration_th_msec;
  int8_t det_level_dB;
  uint8_t zero2[5];
};
static_assert(sizeof(ToneFilter) == 12, "tone filter parameters");

struct Switch {
  uint32_t timeslot;
  uint32_t id;
  uint32_t functions;
};
static_assert(sizeof(Switch) == 12, "DSPROC_ENABLE/DISABLE take 12 bytes");

// Event types (a function bit).
enum : uint32_t {
  kEventVAD = 1,   // w3 direction mask (1 receive, 2 transmit), w4 rx, w5 tx
  kEventSD = 2,    // w3 sd_rx
  kEventBSS = 16,  // w3 a 32-bit float score
  kEventToneFilter = 256,
  kEventFlags = 512,  // w3 flags, w4 mask
};

// What the driver hands out, one record a read.
struct EventRecord {
  uint32_t timeslot;
  uint32_t id;
  uint32_t type;
  uint32_t w3;
  uint32_t w4;
  uint32_t w5;
};
static_assert(sizeof(EventRecord) == 24, "DSP event records are 24 bytes");

// The size field of a request number: bits 16..28.
constexpr unsigned requestSize(unsigned long request) { return (request >> 16) & 0x1FFFu; }
static_assert(requestSize(DSPROC_CONFIGURE) == sizeof(Configure), "DSPROC_CONFIGURE size");
static_assert(requestSize(DSPROC_ENABLE) == sizeof(Switch), "DSPROC_ENABLE size");
static_assert(requestSize(DSPROC_DISABLE) == sizeof(Switch), "DSPROC_DISABLE size");
static_assert(requestSize(DSPROC_VERSION) == 4, "DSPROC_VERSION size");

}  // namespace Dsp

#endif
