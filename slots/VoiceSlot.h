// VoiceFactory: the factory of the voice slots, players of prompt files or
// network streams and recorders, each on a transparent channel of the
// multi-channel HDLC controller. A single object reached through
// instance().
#ifndef MOLVANE_SLOTS_VOICESLOT_H
#define MOLVANE_SLOTS_VOICESLOT_H

#include <list>

#include "slots/SlotFactory.h"

class VoiceFactory : public SlotFactory {
 public:
  // Built, and linked into the chain, on the first call.
  static VoiceFactory* instance();

  const char* GetName() const override { return "Voice/mcc"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  void Query(LGCP::Resources& resources) override;

 private:
  // Opens no device.
  VoiceFactory() = default;

  std::list<Slot*> recorders_;
  std::list<Slot*> players_;
};

#endif
