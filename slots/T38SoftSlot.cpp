#include "slots/T38SoftSlot.h"

// T.38 slots are made here once the slot kind exists.
Slot* T38SoftFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

// The instance count is asked of the T.38 program once the slot kind exists.
void T38SoftFactory::Query(LGCP::Resources&) {}
