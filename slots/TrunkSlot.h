// The factories of the fixed TDM channels of the board's line interfaces:
// TrunkFactory for the 32 timeslots of one E1 trunk, TrunkBRIFactory for the
// channels of one BRI port. The twelve of them (`trunk0`..`trunk3`,
// `trunk_bri0`..`trunk_bri7`) are built by static construction, before the
// factories main builds, so they are asked last. Each keeps one table entry
// per channel, so that two slots never hold the same channel.
#ifndef MOLVANE_SLOTS_TRUNKSLOT_H
#define MOLVANE_SLOTS_TRUNKSLOT_H

#include "slots/SlotFactory.h"

class TrunkSlot;

class TrunkFactory : public SlotFactory {
 public:
  static constexpr int kTimeSlots = 32;

  TrunkFactory(int trunk, int base);

  const char* GetName() const override { return "Trunks"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  void Query(LGCP::Resources& resources) override;

  int trunk() const { return trunk_; }
  int base() const { return base_; }
  TrunkSlot* entry(int timeslot) const { return table_[timeslot]; }

 protected:
  TrunkSlot* table_[kTimeSlots] = {};
  int trunk_;
  int base_;
};

// Uses the first 4 entries of the table; the trunk number is the port.
class TrunkBRIFactory : public virtual TrunkFactory {
 public:
  static constexpr int kChannels = 4;

  TrunkBRIFactory(int port, int base);

  const char* GetName() const override { return "TrunksBRI"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
};

// E1 trunks 0..3 on channel bases 0, 32, 64, 96.
extern TrunkFactory trunk0, trunk1, trunk2, trunk3;
// BRI ports 0..7 on channel bases 0, 4, ... 28.
extern TrunkBRIFactory trunk_bri0, trunk_bri1, trunk_bri2, trunk_bri3, trunk_bri4, trunk_bri5, trunk_bri6,
    trunk_bri7;

#endif
