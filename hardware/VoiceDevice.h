// VoiceDevice: the requests of the board's codec driver "/dev/voice" that the
// RTP factories use to count free voice channels, and the version request of
// the mixer factory. Request numbers are the board's own (PowerPC ioctl
// encoding), written out literally.
#ifndef MOLVANE_HARDWARE_VOICEDEVICE_H
#define MOLVANE_HARDWARE_VOICEDEVICE_H

#include <cstdint>

namespace Voice {

// Argument: pointer to a 32-bit codec class; result: its free channels.
constexpr unsigned long VOICE_FREE_CHANNELS = 0x40045602ul;

// Fills a VersionRecord with the driver's version.
constexpr unsigned long VOICE_VERSION = 0x4014560Aul;

struct VersionRecord {
  uint8_t bytes[20];
};
static_assert(sizeof(VersionRecord) == 20, "VOICE_VERSION takes 20 bytes");

// Codec classes counted for the resource report.
constexpr uint32_t kClassG729 = 4;
constexpr uint32_t kClassG723 = 2;
constexpr uint32_t kClassG711 = 1;
constexpr uint32_t kClassG711Mcc = 8;
constexpr uint32_t kClassUniversal = 0x41;

// The size field of a request number: bits 16..28.
constexpr unsigned requestSize(unsigned long request) { return (request >> 16) & 0x1FFFu; }
static_assert(requestSize(VOICE_FREE_CHANNELS) == sizeof(uint32_t), "VOICE_FREE_CHANNELS takes 4 bytes");
static_assert(requestSize(VOICE_VERSION) == sizeof(VersionRecord), "VOICE_VERSION size");

}  // namespace Voice

#endif
