#include "slots/IsdnSlot.h"

IsdnFactory* IsdnFactory::instance() {
  static IsdnFactory factory;
  return &factory;
}

// ISDN and QSIG slots are made here once the slot kinds exist.
Slot* IsdnFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

void IsdnFactory::Query(LGCP::Resources&) {}
