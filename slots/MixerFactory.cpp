/*
 * Keeps the list of mixer units in step with the driver and passes mixer creates to the unit they
 * name. Each Query runs RefreshResources, which marks the known units as vanished, clears the mark
 * on those the driver still lists and adds new ones. Units left marked move from units_ to gone_,
 * where they can still hold timeslots but take no new slots, until Forget removes them.
 */
#include "slots/MixerFactory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <algorithm>

#include "core/DriverFd.h"
#include "core/ExtFormat.h"
#include "core/Log.h"
#include "hardware/DevNames.h"
#include "hardware/MixerDevice.h"
#include "slots/MixerSlot.h"
#include "slots/MixerUnit.h"

namespace Mixer {

MixerFactory::~MixerFactory() {
  // A unit with slots goes with its last one.
  std::vector<Mixer*> all = units_;
  // The loop runs over a copy, because Forget erases from gone_ and would upset a loop over the
  // member itself.
  all.insert(all.end(), gone_.begin(), gone_.end());
  for (Mixer* unit : all) {
    unit->Detach();
    unit->setVanished(true);
    unit->CheckForDestroy();
  }
}

Mixer* MixerFactory::findMixer(int unit) const {
  // The vanished test matters during a refresh too, when a known unit stays marked until the
  // driver lists it again.
  for (Mixer* m : units_)
    if (m->unit() == unit && !m->vanished()) return m;
  return nullptr;
}

bool MixerFactory::heldByGoneUnit(int timeslot) const {
  // A unit that left the list may still have slots, and their timeslots count as taken.
  return std::any_of(gone_.begin(), gone_.end(), [timeslot](Mixer* m) { return m->holds(timeslot); });
}

// Only drops the pointer, and does nothing for a unit that is not in gone_.
void MixerFactory::Forget(Mixer* unit) { gone_.erase(std::remove(gone_.begin(), gone_.end(), unit), gone_.end()); }

Slot* MixerFactory::INewSlot(LGCP::CreateParams const& params) {
  using Id = LGCP::CreateParams::Id;
  if (params.id() == Id::mixerOut) {
    LGCP::MixerOutParams const& p = *params.get_mixerOut();
    Mixer* unit = findMixer(p.get_unit().getValue());
    return unit ? unit->New(p) : nullptr;
  }
  if (params.id() == Id::mixerIn) {
    LGCP::MixerInParams const& p = *params.get_mixerIn();
    Mixer* unit = findMixer(p.get_unit().getValue());
    return unit ? unit->New(p) : nullptr;
  }
  return nullptr;
}

void MixerFactory::RefreshResources() {
  // With units 0 and 1 known and the driver listing 0 and 2, unit 0 is unmarked, 2 is created and
  // 1 ends up in gone_.
  for (Mixer* m : units_) m->setVanished(true);
  minInputs_ = -1;
  minTdm_ = -1;
  // The same record goes into every request, so each one starts from what the previous one left
  // there, the first from unit -1.
  MixerDev::mix_unit record{-1, 0, 0, 0};
  int requests = 0;
  while (units_.size() < static_cast<size_t>(kMaxUnits)) {
    // A driver that keeps naming a known unit never makes units_ grow, so the number of requests
    // has to be bounded as well.
    if (requests == kMaxRequests) {
      Log::error(*this) << "unit enumeration stopped after " << requests << " requests" << std::endl;
      break;
    }
    ++requests;
    if (mixer_ctl(MixerDev::MIX_UNIT, &record) < 0) break;
    // A minimum of -1 means no unit seen yet. Units with 32 and then 16 inputs leave 16.
    if (minInputs_ < 0 || record.inputs < minInputs_) minInputs_ = record.inputs;
    if (minTdm_ < 0 || record.tdm < minTdm_) minTdm_ = record.tdm;
    // Searched directly, as findMixer would skip the units still marked and a second Mixer would
    // be made for the same number.
    auto known = std::find_if(units_.begin(), units_.end(), [&](Mixer* m) { return m->unit() == record.unit; });
    if (known == units_.end()) {
      Mixer* unit = new Mixer(*this, record.unit);
      units_.push_back(unit);
      unit->Reset();
    } else {
      (*known)->setVanished(false);
    }
  }
  // Units no longer listed leave the list first: Clear may delete them.
  std::vector<Mixer*> gone;
  for (Mixer* m : units_)
    if (m->vanished()) gone.push_back(m);
  units_.erase(std::remove_if(units_.begin(), units_.end(), [](Mixer* m) { return m->vanished(); }), units_.end());
  // Entered before Clear runs, so that a unit that goes at once can be found and erased by Forget.
  // The loop below uses the local list, which Forget does not touch.
  gone_.insert(gone_.end(), gone.begin(), gone.end());
  for (Mixer* m : gone) m->Clear();
  QueryDriverVersion();
}

void MixerFactory::QueryDriverVersion() {
  DriverFd fd = DriverFd::Open(GetVoiceDevName(), O_RDONLY | O_CLOEXEC);
  if (!fd) {
    int err = errno;
    Log::error(*this) << "device " << ext::quoted(GetVoiceDevName()) << " open fail: " << strerror(err) << std::endl;
    return;
  }
  Voice::VersionRecord record{};
  versionRead_ = fd.Ioctl(Voice::VOICE_VERSION, &record) >= 0;
  // A failed request keeps the earlier version_; versionRead_ tells whether the last request
  // succeeded.
  if (versionRead_) version_ = record;
}

void MixerFactory::Query(LGCP::Resources& resources) {
  // Refreshed first, so that the entries and the two minimums come from the same enumeration.
  RefreshResources();
  auto& list = resources.get_mixer();
  list.clear();
  for (Mixer* m : units_) {
    LGCP::MixerResources_subtype entry;
    entry.set_unit(m->unit());
    // Each entry carries the smallest figure found over the listed units, not the unit's own, and
    // -1 is reported as 0.
    entry.set_tdm_inputs(std::max(0, minTdm_));
    entry.set_tdm_outputs(std::max(0, minTdm_));
    entry.set_mixer_inputs(std::max(0, minInputs_));
    entry.set_dpu_per_mixer(kDpuPerMixer);
    entry.set_dpu_per_ec(kDpuPerEc);
    entry.set_dpu_per_lms(kDpuPerLms);
    list.push_back(entry);
  }
}

}  // namespace Mixer
