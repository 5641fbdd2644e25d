// Mixer::MixerFactory: the factory of the mixer input and output slots on
// the units of the TDM mixer driver ("/dev/mixer"). Units are found at each
// resource report; none is known before the first, so no mixer slot can be
// made until then. The factory owns the units; one it no longer finds lives
// on until its last slot is destroyed, and while it does, no new slot is
// made on a timeslot one of those slots is on.
#ifndef MOLVANE_SLOTS_MIXERFACTORY_H
#define MOLVANE_SLOTS_MIXERFACTORY_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "hardware/VoiceDevice.h"
#include "slots/SlotFactory.h"

namespace Mixer {

class Mixer;

class MixerFactory : public SlotFactory {
 public:
  static constexpr int kVersionSize = 20;
  // Discovery stops at this many units, and after this many requests (a
  // driver that keeps answering known units would never end it).
  static constexpr int kMaxUnits = 100;
  static constexpr int kMaxRequests = kMaxUnits + 1;
  // The processing costs reported for every unit.
  static constexpr int kDpuPerMixer = 770;
  static constexpr int kDpuPerEc = 17;
  static constexpr int kDpuPerLms = 24;

  // Opens no device.
  MixerFactory() = default;
  // Deletes the units without slots; the others go with their last slot.
  ~MixerFactory() override;

  const char* GetName() const override { return "Mixer"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  // Discovery, then one `mixer` entry per known unit.
  void Query(LGCP::Resources& resources) override;
  // Finds the units the driver lists now; drops those it no longer lists.
  void RefreshResources();
  void QueryDriverVersion();

  // The first known unit with that number that has not vanished.
  Mixer* findMixer(int unit) const;
  // A slot of a unit no longer found is on timeslot.
  bool heldByGoneUnit(int timeslot) const;
  // A unit no longer found goes with its last slot.
  void Forget(Mixer* unit);

  std::vector<Mixer*> const& units() const { return units_; }
  // -1 until a unit was seen.
  int minTdm() const { return minTdm_; }
  int minInputs() const { return minInputs_; }
  bool versionRead() const { return versionRead_; }
  Voice::VersionRecord const& version() const { return version_; }

  // "mixer: ".
  void PutHeader(std::ostream& os) const { os << "mixer: "; }

 private:
  bool versionRead_ = false;
  Voice::VersionRecord version_{};
  int minInputs_ = -1;
  int minTdm_ = -1;
  std::vector<Mixer*> units_;
  // Units no longer found whose slots are not all gone.
  std::vector<Mixer*> gone_;
};

}  // namespace Mixer

#endif
