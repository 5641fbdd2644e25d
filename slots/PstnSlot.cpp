#include "slots/PstnSlot.h"

// Signalling-link slots are made here once the slot kind exists.
Slot* PstnFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

void PstnFactory::Query(LGCP::Resources&) {}
