// MccDevice: the requests and records of the board's multi-channel HDLC
// controller driver "/dev/mcc/ctl". Each descriptor opened on it becomes one
// controller channel once allocated; a read or write on it then carries one
// frame (no flags, no frame check sequence).
// Request numbers are the board's own (PowerPC ioctl encoding), written out
// literally; never rebuild them with the host's _IOR/_IO macros. Records hold
// fixed-width integers in the machine's own byte order.
#ifndef MOLVANE_HARDWARE_MCCDEVICE_H
#define MOLVANE_HARDWARE_MCCDEVICE_H

#include <cstdint>

namespace Mcc {

constexpr const char* kDevice = "/dev/mcc/ctl";

// Allocates the descriptor's controller channel: Allocation; -1 on failure.
constexpr unsigned long MCC_ALLOCATE = 0x40144D00ul;
// No argument; returns the TDM channel of the allocated controller channel,
// negative on failure.
constexpr unsigned long MCC_TIMESLOT = 0x20004D02ul;

// Fills Counts with the controller's channel counts.
constexpr unsigned long MCC_COUNT = 0x80104D03ul;

// Allocation types.
constexpr int32_t kTypeData = 0;
constexpr int32_t kTypeBri = 1;
constexpr int32_t kTypeTransparent = 2;
constexpr int32_t kTypeSs7 = 3;

struct Allocation {
  int32_t type;      // kType*
  int32_t size;      // 512 for the daemon's channels
  int32_t reserved;  // 0
  int32_t rx;        // 1 for the daemon's channels
  int32_t tx;        // 4 for the HDLC link channels, 1 for an ISDN D channel
};
static_assert(sizeof(Allocation) == 20, "MCC_ALLOCATE takes 20 bytes");

struct Counts {
  int32_t data;
  int32_t bri;
  int32_t transparent;
  int32_t reserved;
};
static_assert(sizeof(Counts) == 16, "MCC_COUNT takes 16 bytes");

// The size field of a request number: bits 16..28.
constexpr unsigned requestSize(unsigned long request) { return (request >> 16) & 0x1FFFu; }
static_assert(requestSize(MCC_ALLOCATE) == sizeof(Allocation), "MCC_ALLOCATE size");
static_assert(requestSize(MCC_TIMESLOT) == 0, "MCC_TIMESLOT takes no record");
static_assert(requestSize(MCC_COUNT) == sizeof(Counts), "MCC_COUNT size");

}  // namespace Mcc

#endif
