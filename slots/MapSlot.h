// MapFactory: the factory of "map" slots, one or two channels of the shared
// TDM bus between boards. One table entry per logical bus channel (128 * bus
// + channel), shared by both directions, so that two slots never hold the
// same bus channel.
#ifndef MOLVANE_SLOTS_MAPSLOT_H
#define MOLVANE_SLOTS_MAPSLOT_H

#include "slots/SlotFactory.h"

class MapSlot;

class MapFactory : public SlotFactory {
 public:
  static constexpr int kChannels = 2048;

  MapFactory() = default;

  const char* GetName() const override { return "Map"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  void Query(LGCP::Resources& resources) override;
};

#endif
