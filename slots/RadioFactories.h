// The factories of the radio RTP slots: an RTP session with radio signalling,
// RAZU (RtpRAZUFactory) or ED-137 (RtpED137Factory). Both are asked before
// RtpFactory and take only "create" requests whose radio status is of their
// dialect. Like RtpFactory they report the codec driver's free channels.
#ifndef MOLVANE_SLOTS_RADIOFACTORIES_H
#define MOLVANE_SLOTS_RADIOFACTORIES_H

#include <ostream>

#include "slots/SlotFactory.h"
#include "slots/VoiceChannels.h"

// What the two radio factories share: the counts and the log header.
class RtpRadioFactory : public SlotFactory {
 public:
  void Query(LGCP::Resources& resources) override;
  void IQuery();

  // The header name, "[", G.723 "," G.729 "," G.711 "," universal "]: ".
  void PutHeader(std::ostream& os) const;

  VoiceChannels const& channels() const { return channels_; }

 protected:
  explicit RtpRadioFactory(const char* header);

 private:
  const char* header_;
  VoiceChannels channels_;
};

class RtpRAZUFactory : public RtpRadioFactory {
 public:
  RtpRAZUFactory();

  const char* GetName() const override { return "RTP Ext RAZU"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
};

class RtpED137Factory : public RtpRadioFactory {
 public:
  RtpED137Factory();

  const char* GetName() const override { return "RTP Ext ED137"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
};

#endif
