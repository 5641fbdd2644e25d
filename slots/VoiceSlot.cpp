#include "slots/VoiceSlot.h"

VoiceFactory* VoiceFactory::instance() {
  static VoiceFactory factory;
  return &factory;
}

// Voice slots are made here once the slot kinds exist.
Slot* VoiceFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

void VoiceFactory::Query(LGCP::Resources&) {}
