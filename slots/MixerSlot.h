// Mixer::MixerFactory: the factory of the mixer input and output slots on
// the units of the TDM mixer driver ("/dev/mixer"). It owns the mixer units
// it has found; none is known before the first resource report.
#ifndef MOLVANE_SLOTS_MIXERSLOT_H
#define MOLVANE_SLOTS_MIXERSLOT_H

#include <cstdint>
#include <vector>

#include "slots/SlotFactory.h"

namespace Mixer {

class Mixer;

class MixerFactory : public SlotFactory {
 public:
  static constexpr int kVersionSize = 20;

  // Opens no device.
  MixerFactory() = default;

  const char* GetName() const override { return "Mixer"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  // One `mixer` entry per known unit.
  void Query(LGCP::Resources& resources) override;

  std::vector<Mixer*> const& units() const { return units_; }

 private:
  std::vector<Mixer*> units_;
};

}  // namespace Mixer

#endif
