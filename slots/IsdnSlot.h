// IsdnFactory: the factory of the ISDN D-channel slots and of the QSIG D- and
// B-channel slots. A single object reached through instance(); the QSIG
// B-channel slot finds its D-channel slot through it.
#ifndef MOLVANE_SLOTS_ISDNSLOT_H
#define MOLVANE_SLOTS_ISDNSLOT_H

#include "slots/SlotFactory.h"

class IsdnFactory : public SlotFactory {
 public:
  // Built, and linked into the chain, on the first call.
  static IsdnFactory* instance();

  const char* GetName() const override { return "ISDN"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  void Query(LGCP::Resources& resources) override;

 private:
  IsdnFactory() = default;
};

#endif
