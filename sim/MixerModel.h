// MixerModel: the board's TDM mixer driver "/dev/mixer". The board has
// mixer units, each with a TDM channel count (its TDM inputs and its
// outputs are numbered 0 to count - 1) and a mixer input count (how many
// inputs one output can sum). Every open file sees the same units.
//
// An output keeps the list of inputs it sums, each with its gain, in the
// order they were added: MIX_RX_ADD adds one (or sets the gain of one it
// sums already), MIX_RX_REMOVE takes one away, MIX_RX_CLEAR empties the
// list. MIX_TDM answers the TDM timeslot of a channel: firstTimeslot() +
// kUnitSpan * unit + channel. The unit enumeration hands out the present
// units in number order and fails with ENODEV after the last.
//
// Requests for a unit that is not present fail with ENODEV, a channel out
// of the unit's range with EINVAL, an addition past the mixer input count
// with ENOSPC. A unit that vanishes leaves the enumeration with its
// outputs. A stuck driver answers every enumeration with its first unit.
#ifndef MOLVANE_SIM_MIXERMODEL_H
#define MOLVANE_SIM_MIXERMODEL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hardware/MixerDevice.h"
#include "sim/DeviceModel.h"

namespace Sim {

class MixerModel : public DeviceModel {
 public:
  static constexpr const char* kPath = "/dev/mixer";
  static constexpr int kDefaultFirstTimeslot = 768;
  static constexpr int kUnitSpan = 64;
  static constexpr int kMaxChannels = kUnitSpan;

  // One input an output sums.
  struct Input {
    MixerDev::mix_slot tx;
    int32_t gain;
  };

  struct Unit {
    int number = 0;
    int tdm = 0;     // TDM channel count
    int inputs = 0;  // mixer inputs one output sums at most
    std::map<int, std::vector<Input>> outputs;  // by output number; empty lists dropped
  };

  // Unit 0 with 32 TDM channels and 8 mixer inputs.
  MixerModel();

  // Adds the unit, or changes the counts of a present one (its outputs stay
  // within the new range). tdm is 1 to kMaxChannels.
  void setUnit(int number, int tdm, int inputs);
  // The unit leaves the board with its outputs; false when it is not present.
  bool vanish(int number);
  void clearUnits() { units_.clear(); }
  // Present units in number order.
  std::vector<const Unit*> units() const;
  const Unit* unit(int number) const;

  // The inputs output sums, oldest first; empty for an unknown output.
  std::vector<Input> output(int unit, int number) const;
  // The same as text: "<unit>.<type>.<number>@<gain>" per input, separated
  // by spaces ("0.0.3@32767 0.0.5@100").
  std::string outputText(int unit, int number) const;
  // Outputs of the unit that sum anything, in number order.
  std::vector<int> busyOutputs(int unit) const;

  void setFirstTimeslot(int first) { firstTimeslot_ = first; }
  int firstTimeslot() const { return firstTimeslot_; }
  int timeslot(int unit, int channel) const { return firstTimeslot_ + kUnitSpan * unit + channel; }

  // The enumeration answers its first unit whatever it is asked.
  void setStuck(bool stuck) { stuck_ = stuck; }

  // "MIX_RX_ADD rx=0.0.3 tx=0.0.5 gain=100 = 0", "MIX_UNIT in=-1 out=0
  // tdm=32 inputs=8 = 0", ...; "" for another request.
  static std::string decode(const Request& r);

  bool knowsRequest(unsigned long request) const override;
  std::string reading(const Request& r) const override;
  // Control socket: "unit" (set: <unit> <tdm> <inputs>); "units" (get:
  // "<unit>:<tdm>:<inputs>" per unit); "output" (get: <unit> <output>,
  // outputText); "busy" (get: <unit>, busyOutputs); "first-timeslot";
  // "stuck".
  std::vector<Property> properties() override;
  // "vanish <path> <unit>".
  std::vector<Command> commands() override;

 protected:
  int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override;

 private:
  Unit* find(int number);
  // The unit of a TDM channel address; -errno when there is none.
  int check(const MixerDev::mix_slot& slot, Unit** unit);

  std::map<int, Unit> units_;
  int firstTimeslot_ = kDefaultFirstTimeslot;
  bool stuck_ = false;
};

}  // namespace Sim

#endif
