// MaintenanceDevice: the requests and the status record of the E1 framer's
// maintenance driver "/dev/maintenance" (synchronisation status of the four
// E1 trunks, the TCLK mask of clock slaves, the clock source).
// Request numbers are the board's own (PowerPC ioctl encoding), written out
// literally; never rebuild them with the host's _IOW/_IOWR macros.
// The status record is big-endian at fixed offsets; it is built and read
// byte by byte, so the host's byte order never enters.
#ifndef MOLVANE_HARDWARE_MAINTENANCEDEVICE_H
#define MOLVANE_HARDWARE_MAINTENANCEDEVICE_H

#include <cstddef>
#include <cstdint>

namespace Maintenance {

constexpr const char* kDevice = "/dev/maintenance";

// Type letter 'M'.
constexpr unsigned long E1_GET_STATUS = 0xC0504D03ul;     // StatusRecord
constexpr unsigned long E1_SET_TCLK = 0xC0044D0Bul;       // the mask, by value
constexpr unsigned long E1_SELECT_SOURCE = 0xC0044D0Aul;  // a clock source, by value

constexpr int kTrunks = 4;

// E1_GET_STATUS: the trunk goes in at offset 0 (the rest zero); the driver
// fills the counters and the trunk state.
struct StatusRecord {
  static constexpr size_t kTrunk = 0;
  static constexpr size_t kSlips = 36;
  static constexpr size_t kLossBF = 40;
  static constexpr size_t kLossCarrier = 44;
  static constexpr size_t kLossAIS = 48;
  static constexpr size_t kLossRAI = 52;
  static constexpr size_t kState = 76;  // an ACP::TrunkState value

  uint8_t bytes[80];

  uint32_t get(size_t at) const {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
  }
  void put(size_t at, uint32_t v) {
    bytes[at] = static_cast<uint8_t>(v >> 24);
    bytes[at + 1] = static_cast<uint8_t>(v >> 16);
    bytes[at + 2] = static_cast<uint8_t>(v >> 8);
    bytes[at + 3] = static_cast<uint8_t>(v);
  }
};
static_assert(sizeof(StatusRecord) == 80, "E1_GET_STATUS takes 80 bytes");

// The size field of a request number: bits 16..28.
constexpr unsigned requestSize(unsigned long request) { return (request >> 16) & 0x1FFFu; }
static_assert(requestSize(E1_GET_STATUS) == sizeof(StatusRecord), "E1_GET_STATUS size");
static_assert(requestSize(E1_SET_TCLK) == 4 && requestSize(E1_SELECT_SOURCE) == 4, "by-value requests");

}  // namespace Maintenance

#endif
