#include "slots/ExtSlot.h"

// Extension slots are made here once the slot kind exists.
Slot* ExtFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

void ExtFactory::Query(LGCP::Resources&) {}
