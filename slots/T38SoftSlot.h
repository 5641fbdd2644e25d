// T38SoftFactory: the factory of the software T.38 slots, each a T.38
// program run as a child process on a transparent controller channel.
#ifndef MOLVANE_SLOTS_T38SOFTSLOT_H
#define MOLVANE_SLOTS_T38SOFTSLOT_H

#include "slots/SlotFactory.h"

class T38SoftFactory : public SlotFactory {
 public:
  T38SoftFactory() = default;

  const char* GetName() const override { return "T.38 soft"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  void Query(LGCP::Resources& resources) override;
};

#endif
