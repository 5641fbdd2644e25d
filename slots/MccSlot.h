// MccFactory: the factory of the MCC slots, one channel of the multi-channel
// HDLC controller ("/dev/mcc/ctl") whose frames are the slot's user data.
// It reports the controller's channel counts.
#ifndef MOLVANE_SLOTS_MCCSLOT_H
#define MOLVANE_SLOTS_MCCSLOT_H

#include <ostream>

#include "slots/SlotFactory.h"

class MccFactory : public SlotFactory {
 public:
  MccFactory() = default;

  const char* GetName() const override { return "MCC"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  // `mcc-data`, `mcc-bri` and `mcc-trans` from the driver; 0 when it can't
  // tell.
  void Query(LGCP::Resources& resources) override;

  // "mcc: ".
  void PutHeader(std::ostream& os) const { os << "mcc: "; }
};

#endif
