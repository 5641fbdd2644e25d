// VoiceChannels: the free-channel counts of the codec driver "/dev/voice"
// that the RTP factories keep and report: G.729, G.723, G.711, G.711 over
// MCC and universal channels. VoiceChannelsFactory is what those factories
// (RtpFactory and the radio ones) share: the counts, read when the factory
// is made and at each resource report, and their log header.
#ifndef MOLVANE_SLOTS_VOICECHANNELS_H
#define MOLVANE_SLOTS_VOICECHANNELS_H

#include <cstdint>
#include <ostream>

#include "asn1/schema/LGCP.h"
#include "slots/SlotFactory.h"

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

class VoiceChannelsFactory : public SlotFactory {
 public:
  // IQuery, then the counts into the record.
  void Query(LGCP::Resources& resources) override;
  // Every count is cleared before the driver is asked; a device that does
  // not open is logged.
  void IQuery();

  // The header name, "[", G.723 "," G.729 "," G.711 "," universal "]: ".
  void PutHeader(std::ostream& os) const;

  VoiceChannels const& channels() const { return channels_; }

 protected:
  // Reads the counts (IQuery).
  explicit VoiceChannelsFactory(const char* header);

 private:
  const char* header_;
  VoiceChannels channels_;
};

#endif
