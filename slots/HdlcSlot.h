// HdlcSlotFactory: the factory of the HDLC link slots, an HDLC controller
// channel on an E1 trunk whose frames go to and from the controller. A single
// object reached through instance().
#ifndef MOLVANE_SLOTS_HDLCSLOT_H
#define MOLVANE_SLOTS_HDLCSLOT_H

#include "slots/SlotFactory.h"

class HdlcSlotFactory : public SlotFactory {
 public:
  // Built, and linked into the chain, on the first call.
  static HdlcSlotFactory* instance();

  const char* GetName() const override { return "HdlcSlotFactory"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  void Query(LGCP::Resources& resources) override;

 private:
  HdlcSlotFactory() = default;
};

#endif
