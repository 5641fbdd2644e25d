// ExtFactory: the factory of the extension-board slots ("ext" creates), a
// transmit and a receive channel of the extension board.
#ifndef MOLVANE_SLOTS_EXTSLOT_H
#define MOLVANE_SLOTS_EXTSLOT_H

#include "slots/SlotFactory.h"

class ExtFactory : public SlotFactory {
 public:
  ExtFactory() = default;

  const char* GetName() const override { return "Ext"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  void Query(LGCP::Resources& resources) override;
};

#endif
