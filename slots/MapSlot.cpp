#include "slots/MapSlot.h"

// Map slots are made here once the slot kind exists.
Slot* MapFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

void MapFactory::Query(LGCP::Resources&) {}
