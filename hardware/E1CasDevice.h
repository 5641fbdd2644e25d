// E1CasDevice: the requests and records of the channel-associated signalling
// driver "/dev/e1-cas" of the E1 trunks. The driver opens and closes CAS on a
// trunk and on its timeslots, sets and reads the four signalling bits of a
// timeslot, and reports every change of received bits as a cas_channel
// record read from the device.
// Request numbers are the board's own (PowerPC ioctl encoding), written out
// literally; never rebuild them with the host's _IOW/_IOWR macros.
// Records are big-endian; they are built and read byte by byte.
#ifndef MOLVANE_HARDWARE_E1CASDEVICE_H
#define MOLVANE_HARDWARE_E1CASDEVICE_H

#include <cstdint>

namespace E1Cas {

constexpr const char* kDevice = "/dev/e1-cas";

// Type letter 'C'.
constexpr unsigned long CAS_OPEN_TRUNK = 0x80044300ul;   // trunk, by value
constexpr unsigned long CAS_CLOSE_TRUNK = 0x80044301ul;  // trunk, by value
constexpr unsigned long CAS_SET = 0xC00C4302ul;          // cas_channel
constexpr unsigned long CAS_GET = 0xC00C4303ul;          // cas_channel, bits filled in
constexpr unsigned long CAS_CHANNEL = 0xC0104304ul;      // ChannelRequest

constexpr int kTrunks = 4;

inline uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
inline void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One timeslot of one trunk with its signalling bits (low four bits used).
struct cas_channel {
  uint8_t trunk_[4];
  uint8_t timeslot_[4];
  uint8_t rx;  // received bits
  uint8_t tx;  // transmitted bits
  uint8_t pad[2];

  uint32_t trunk() const { return getU32(trunk_); }
  uint32_t timeslot() const { return getU32(timeslot_); }
  void set_trunk(uint32_t v) { putU32(trunk_, v); }
  void set_timeslot(uint32_t v) { putU32(timeslot_, v); }

  static cas_channel make(uint32_t trunk, uint32_t timeslot, uint8_t rx = 0, uint8_t tx = 0) {
    cas_channel c{};
    c.set_trunk(trunk);
    c.set_timeslot(timeslot);
    c.rx = rx;
    c.tx = tx;
    return c;
  }
};
static_assert(sizeof(cas_channel) == 12, "CAS_SET/CAS_GET and the read records take 12 bytes");

// CAS_CHANNEL: a channel and what to do with it.
enum ChannelOperation : uint32_t { kChannelOpen = 0, kChannelClose = 1 };
struct ChannelRequest {
  cas_channel channel;
  uint8_t operation_[4];

  uint32_t operation() const { return getU32(operation_); }
  void set_operation(uint32_t v) { putU32(operation_, v); }
};
static_assert(sizeof(ChannelRequest) == 16, "CAS_CHANNEL takes 16 bytes");

// The size field of a request number: bits 16..28.
constexpr unsigned requestSize(unsigned long request) { return (request >> 16) & 0x1FFFu; }
static_assert(requestSize(CAS_OPEN_TRUNK) == 4 && requestSize(CAS_CLOSE_TRUNK) == 4, "by-value requests");
static_assert(requestSize(CAS_SET) == sizeof(cas_channel), "CAS_SET size");
static_assert(requestSize(CAS_GET) == sizeof(cas_channel), "CAS_GET size");
static_assert(requestSize(CAS_CHANNEL) == sizeof(ChannelRequest), "CAS_CHANNEL size");

}  // namespace E1Cas

#endif
