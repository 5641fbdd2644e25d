// PstnFactory: the factory of the PSTN signalling-link slots (SS7 and ISDN
// links on an HDLC controller channel). It passes trunk status signals on
// to its slots.
#ifndef MOLVANE_SLOTS_PSTNSLOT_H
#define MOLVANE_SLOTS_PSTNSLOT_H

#include "slots/SlotFactory.h"

class PstnFactory : public SlotFactory {
 public:
  PstnFactory() = default;

  const char* GetName() const override { return "PSTN"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  void Query(LGCP::Resources& resources) override;
};

#endif
