// VoiceChannels: the free-channel counts of the codec driver "/dev/voice"
// that the RTP factories keep and report: G.729, G.723, G.711, G.711 over
// MCC and universal channels.
#ifndef MOLVANE_SLOTS_VOICECHANNELS_H
#define MOLVANE_SLOTS_VOICECHANNELS_H

#include <cstdint>

#include "asn1/schema/LGCP.h"

struct VoiceChannels {
  uint32_t g729 = 0;
  uint32_t g723 = 0;
  uint32_t g711 = 0;
  uint32_t g711mcc = 0;
  uint32_t universal = 0;

  // Zeroes the counts, then asks the driver for each class; a positive
  // answer is that class's count. False, with errno set, when the device
  // cannot be opened.
  bool Read();
  // rtp-g729, rtp-g723, rtp-g711, rtp-g711mcc and universal.
  void Fill(LGCP::Resources& resources) const;
};

#endif
