// Mixer::Mixer: one unit of the TDM mixer driver ("/dev/mixer") as the
// mixer factory found it. It makes the input and output slots on the unit,
// keeps the list of them, adds and removes the inputs of its outputs, and
// lives on after it vanished from the driver until its last slot is gone.
// An output is held by one output slot at a time. An entry of an output's
// sum (an input at a gain) stays while a slot holds it: an input slot the
// driver summed there, or the output slot whose create listed it (its own
// input when it listed none); it is summed at the gain of its holder made
// last. An input slot leaving, and an output slot made or leaving, keep the
// entries the others hold; an output create the unit cannot sum with them
// is refused. No new slot is made on a timeslot while the switch still
// retries an output of it (a line left fed from it, or it left fed, by a
// slot gone), nor while a slot of a unit of the same number that vanished
// is still on it (its paths still stand): the create is refused until the
// retry gets through or that slot goes.
// Once the unit vanished its outputs are no longer its own (the driver
// dropped them, or empties them for the unit found again): its slots'
// releases send the driver nothing.
//
// Mixer::mixer_ctl issues one request on a descriptor opened for it alone.
#ifndef MOLVANE_SLOTS_MIXERUNIT_H
#define MOLVANE_SLOTS_MIXERUNIT_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "hardware/MixerDevice.h"
#include "slots/MixerSlot.h"

namespace Mixer {

class MixerFactory;
class MixerSlot;
class TdmInput;
class TdmOutput;

// Opens "/dev/mixer", issues request with arg and closes it again, errno
// as the request left it; -1 when the device does not open.
int mixer_ctl(unsigned long request, void* arg);

class Mixer {
 public:
  Mixer(MixerFactory& factory, int unit) : factory_(&factory), unit_(unit) {}
  // Forgets its slots without touching them.
  ~Mixer() = default;
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // The slots; null when the parameters are refused, the driver fails or
  // the switch still retries an output of the timeslot. An output already
  // held by a slot is refused without touching the driver.
  MixerSlot* New(LGCP::MixerInParams const& params);
  MixerSlot* New(LGCP::MixerOutParams const& params);
  // A slot leaves the entries it held: those no other slot holds go, the
  // others stay at their holders' gain.
  void Release(TdmInput& input);
  void Release(TdmOutput& output);
  // The entries of output that its slots but without hold, each at the
  // gain of its holder made last, in the order of their first holders.
  std::vector<Sum> held(int output, MixerSlot const* without) const;
  std::optional<int32_t> heldGain(int output, int input, MixerSlot const* without) const;

  // Empties every output of the unit.
  void Reset();
  // The unit vanished: its outputs are no longer its own, "abort" 0 from
  // each of its slots.
  void Clear();
  // The factory goes first: the unit no longer tells it when it goes.
  void Detach() { factory_ = nullptr; }

  // A `tdm` channel as the driver's address; false for any other.
  bool Channel2Slot(LGCP::MixerChannel const& channel, MixerDev::mix_slot& slot) const;
  // The output sums nothing.
  bool ClearTX(LGCP::MixerChannel const& channel);
  // The output sums the live inputs summed into it and the inputs of
  // params, or its own TDM input when there are none. An input that cannot
  // be translated is refused before the output is cleared; a driver
  // failure part-way leaves it summing its live inputs alone.
  bool SetTX(LGCP::MixerOutParams const& params);
  // The TDM inputs params lists (its own when it lists none), with gains.
  std::vector<Sum> listed(LGCP::MixerOutParams const& params) const;
  // MIX_TDM of TDM channel n; negative on failure (logged).
  int channel2timeslot(int n);

  void Register(MixerSlot* slot);
  // The output slot of this unit holding output n, or null.
  TdmOutput* outputSlot(int n) const;
  void UnRegister(MixerSlot* slot);
  // Deletes the unit once it vanished and has no slot left.
  void CheckForDestroy();
  // One of its slots is on timeslot.
  bool holds(int timeslot) const;

  int unit() const { return unit_; }
  bool vanished() const { return vanished_; }
  void setVanished(bool v) { vanished_ = v; }
  std::vector<MixerSlot*> const& slots() const { return slots_; }

  // "mixer [" unit "]: ".
  void PutHeader(std::ostream& os) const { os << "mixer [" << unit_ << "]: "; }

 private:
  // A TDM channel of this unit.
  MixerDev::mix_slot tdm(int number) const { return {unit_, MixerDev::kTypeTdm, number}; }
  // A channel number is usable on this board.
  bool inRange(LGCP::MixerChannel const& channel) const;
  // MIX_RX_ADD of input to output (logged on failure).
  bool add(int output, int input, int32_t gain);
  // Adds every entry of output held by its slots but without.
  bool resum(int output, MixerSlot const* without);
  // channel2timeslot for a new slot; negative also while the switch still
  // retries an output of the timeslot or a slot of a unit gone is on it
  // (logged).
  int freeTimeslot(int n);

  MixerFactory* factory_;
  int unit_;
  bool vanished_ = false;
  // Cleared: the driver's outputs of this number are not this object's.
  bool cleared_ = false;
  std::vector<MixerSlot*> slots_;
};

}  // namespace Mixer

#endif
