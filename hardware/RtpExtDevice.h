// RtpExtDevice: the requests and records of the board's radio-extension
// driver "/dev/rtp_ext". An open descriptor is one extension session: it is
// initialised for a radio dialect, joined to one "/dev/rtp" session of the
// caller, and then takes the RTP header extensions out of that session's
// incoming stream (one read, one packet) and puts the packets written to it
// into the outgoing stream (one write, one packet). A source filter limits
// the packets delivered to those of one IPv4 address.
//
// Request numbers are the board's own (PowerPC ioctl encoding, type letter
// 'E'), written out literally; never rebuild them with the host's _IOWR/_IO
// macros. The init and attach records (rtp_ext_init_params,
// rtp_ext_attach_session_params) are in hardware/DevNames.h. Words hold the
// machine's own byte order; addresses are in network order.
#ifndef MOLVANE_HARDWARE_RTPEXTDEVICE_H
#define MOLVANE_HARDWARE_RTPEXTDEVICE_H

#include <cstddef>
#include <cstdint>

#include "hardware/DevNames.h"

// SSRC and source of the packet the next read returns.
struct rtp_ext_packet_info {
  uint32_t ssrc;
  uint32_t src_addr;  // network order
  uint32_t reserved;
};
static_assert(sizeof(rtp_ext_packet_info) == 12, "packet info records are 12 bytes");

// The source filter: only packets from addr are delivered.
struct rtp_ext_filter {
  uint32_t addr;  // network order
  uint32_t reserved;
};
static_assert(sizeof(rtp_ext_filter) == 8, "filter records are 8 bytes");

namespace RtpExt {

constexpr const char* kDevice = "/dev/rtp_ext";

constexpr unsigned long RTP_EXT_INIT = 0xC0144500ul;          // rtp_ext_init_params
constexpr unsigned long RTP_EXT_ATTACH = 0xC0084501ul;        // rtp_ext_attach_session_params
constexpr unsigned long RTP_EXT_DETACH = 0x20004502ul;        // no data
constexpr unsigned long RTP_EXT_GET_INFO = 0xC00C4503ul;      // rtp_ext_packet_info, filled in
constexpr unsigned long RTP_EXT_SET_FILTER = 0xC0084504ul;    // rtp_ext_filter
constexpr unsigned long RTP_EXT_RESET_FILTER = 0x20004505ul;  // no data

// Protocol identifiers of the init record.
constexpr uint16_t kProtoRazu = 0x1337;
constexpr uint16_t kProtoEd137 = 0x0167;

// The largest packet the radio controls read at once.
constexpr size_t kPacketBuffer = 1024;

// The size field of a request number: bits 16..28.
constexpr unsigned requestSize(unsigned long request) { return (request >> 16) & 0x1FFFu; }
static_assert(requestSize(RTP_EXT_INIT) == sizeof(rtp_ext_init_params), "RTP_EXT_INIT takes 20 bytes");
static_assert(requestSize(RTP_EXT_ATTACH) == sizeof(rtp_ext_attach_session_params), "RTP_EXT_ATTACH takes 8 bytes");
static_assert(requestSize(RTP_EXT_DETACH) == 0, "RTP_EXT_DETACH takes no record");
static_assert(requestSize(RTP_EXT_GET_INFO) == sizeof(rtp_ext_packet_info), "RTP_EXT_GET_INFO takes 12 bytes");
static_assert(requestSize(RTP_EXT_SET_FILTER) == sizeof(rtp_ext_filter), "RTP_EXT_SET_FILTER takes 8 bytes");
static_assert(requestSize(RTP_EXT_RESET_FILTER) == 0, "RTP_EXT_RESET_FILTER takes no record");

}  // namespace RtpExt

#endif
