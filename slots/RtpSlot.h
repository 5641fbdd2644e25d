// RtpFactory: the factory of the RTP slots (an RTP stream on a "/dev/rtp"
// session joined to one TDM channel) for "create" requests without radio
// parameters. It reports the codec driver's free voice channels.
#ifndef MOLVANE_SLOTS_RTPSLOT_H
#define MOLVANE_SLOTS_RTPSLOT_H

#include <ostream>

#include "slots/SlotFactory.h"
#include "slots/VoiceChannels.h"

class RtpFactory : public SlotFactory {
 public:
  // Reads the free-channel counts.
  RtpFactory();

  const char* GetName() const override { return "RTP"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  // IQuery, then the counts into the record.
  void Query(LGCP::Resources& resources) override;
  void IQuery();

  // "rtp[" G.723 "," G.729 "," G.711 "," universal "]: ".
  void PutHeader(std::ostream& os) const;

  VoiceChannels const& channels() const { return channels_; }

 private:
  VoiceChannels channels_;
};

#endif
