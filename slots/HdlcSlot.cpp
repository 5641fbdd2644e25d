#include "slots/HdlcSlot.h"

HdlcSlotFactory* HdlcSlotFactory::instance() {
  static HdlcSlotFactory factory;
  return &factory;
}

// HDLC link slots are made here once the slot kind exists.
Slot* HdlcSlotFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

void HdlcSlotFactory::Query(LGCP::Resources&) {}
