// DspDataDevice: the requests and records of the QSIG data driver
// "/dev/dsp-data". A descriptor opened on it is one QSIG D channel: a read
// or write carries one whole Q.921 frame; the driver also hands out up to
// three B channels of that D channel as TDM channels.
// Request numbers are the board's own (PowerPC ioctl encoding), written out
// literally; never rebuild them with the host's _IOR/_IOW macros.
#ifndef MOLVANE_HARDWARE_DSPDATADEVICE_H
#define MOLVANE_HARDWARE_DSPDATADEVICE_H

#include <cstdint>

namespace DspData {

constexpr const char* kDevice = "/dev/dsp-data";

// Returns the D channel's TDM channel and writes it into an int32_t.
constexpr unsigned long DSPDATA_GET_DCHANNEL = 0x40044211ul;
// BChannel: the driver fills channel; -1 on failure.
constexpr unsigned long DSPDATA_ADD_BCHANNEL = 0x8008420Ful;
// uint32_t B-channel index; the result is not looked at.
constexpr unsigned long DSPDATA_DEL_BCHANNEL = 0x80044210ul;

constexpr unsigned kBChannels = 3;

struct BChannel {
  uint32_t index;   // 0..2
  int32_t channel;  // -1 before the call, the TDM channel after
};
static_assert(sizeof(BChannel) == 8, "DSPDATA_ADD_BCHANNEL takes 8 bytes");

// The size field of a request number: bits 16..28.
constexpr unsigned requestSize(unsigned long request) { return (request >> 16) & 0x1FFFu; }
static_assert(requestSize(DSPDATA_GET_DCHANNEL) == sizeof(int32_t), "DSPDATA_GET_DCHANNEL size");
static_assert(requestSize(DSPDATA_ADD_BCHANNEL) == sizeof(BChannel), "DSPDATA_ADD_BCHANNEL size");
static_assert(requestSize(DSPDATA_DEL_BCHANNEL) == sizeof(uint32_t), "DSPDATA_DEL_BCHANNEL size");

}  // namespace DspData

#endif
