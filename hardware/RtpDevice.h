// RtpDevice: the event record the RTP driver ("/dev/rtp") hands out on a
// session's descriptor, one record a read. Words hold the machine's own byte
// order, as the driver on the same machine writes them.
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
}

#endif
