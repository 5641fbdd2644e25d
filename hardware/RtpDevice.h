// RtpDevice: the requests of the RTP driver ("/dev/rtp") and the event record
// it hands out on a session's descriptor, one record a read. Request numbers
// are the board's own (PowerPC ioctl encoding, type letter 'R'), written out
// literally; the records (rtp_connection_params, rtp_channel_info) are in
// hardware/DevNames.h. Words hold the machine's own byte order, as the driver
// on the same machine writes them.
#ifndef MOLVANE_HARDWARE_RTPDEVICE_H
#define MOLVANE_HARDWARE_RTPDEVICE_H

#include <cstdint>

#include "hardware/DevNames.h"

namespace Rtp {
// Joins the session to a radio-extension session that exists already, named
// by descriptor number and process id (rtp_attach_session_params, written
// out literally in the board's PowerPC encoding, type letter 'R').
constexpr unsigned long RTP_ATTACH_SESSION = 0xC0085209ul;
static_assert(((RTP_ATTACH_SESSION >> 16) & 0x1FFFu) == sizeof(rtp_attach_session_params),
              "RTP_ATTACH_SESSION takes 8 bytes");
}  // namespace Rtp

// Type 1 is packet detection: value and timeout of the detector.
struct rtp_event {
  uint32_t type;
  uint32_t value;
  uint32_t timeout;
  uint32_t reserved[6];
};
static_assert(sizeof(rtp_event) == 36, "RTP event records are 36 bytes");

namespace Rtp {

constexpr uint32_t kEventPacketDetection = 1;

constexpr unsigned long RTP_BEGIN_SESSION = 0xC02C5200ul;  // rtp_connection_params
constexpr unsigned long RTP_ADD_CHANNEL = 0xC0105202ul;    // rtp_channel_info; tdm comes back
constexpr unsigned long RTP_END_3 = 0x20005203ul;          // no argument; issued at destroy
constexpr unsigned long RTP_INPUT_ON = 0x20005204ul;       // no argument
constexpr unsigned long RTP_INPUT_OFF = 0x20005205ul;      // no argument
constexpr unsigned long RTP_END_10 = 0x2000520Aul;         // no argument; issued at destroy
constexpr unsigned long RTP_END_11 = 0x2000520Bul;         // no argument; issued at destroy
constexpr unsigned long RTP_PD_ENABLE = 0xC024520Cul;      // PacketDetection
constexpr unsigned long RTP_PD_DISABLE = 0x8004520Dul;     // pointer to a 32-bit 1

// The packet-detection record: 1, 0, timeout, 0, 0, timeout, 0, 0, 0.
struct PacketDetection {
  uint32_t words[9];
};
static_assert(sizeof(PacketDetection) == 36, "packet-detection records are 36 bytes");

inline PacketDetection packetDetection(uint32_t timeout) {
  return PacketDetection{{1, 0, timeout, 0, 0, timeout, 0, 0, 0}};
}

// The size field of a request number: bits 16..28.
constexpr unsigned requestSize(unsigned long request) { return (request >> 16) & 0x1FFFu; }
static_assert(requestSize(RTP_BEGIN_SESSION) == 44, "RTP_BEGIN_SESSION takes 44 bytes");
static_assert(requestSize(RTP_ADD_CHANNEL) == 16, "RTP_ADD_CHANNEL takes 16 bytes");
static_assert(requestSize(RTP_PD_ENABLE) == sizeof(PacketDetection), "RTP_PD_ENABLE takes 36 bytes");
static_assert(requestSize(RTP_PD_DISABLE) == sizeof(uint32_t), "RTP_PD_DISABLE takes 4 bytes");
static_assert(requestSize(RTP_INPUT_ON) == 0, "RTP_INPUT_ON takes no argument");

}  // namespace Rtp

#endif
