/*
 * Answers the mixer's ioctls from a map of units, each holding its outputs and the inputs they
 * sum. onRecord copies the argument into the log entry and refuses a null one; onIoctl then reads
 * the argument unchecked, so it depends on that order. Channel addresses pass through check before
 * a list is touched. The control-socket properties and commands work on the same map, so a unit
 * set or removed there shows in the next request.
 */
#include "sim/MixerModel.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace Sim {

namespace {

using MixerDev::mix_rx;
using MixerDev::mix_slot;
using MixerDev::mix_unit;

std::string slotText(const mix_slot& s) {
  return std::to_string(s.dev_no) + "." + std::to_string(s.type) + "." + std::to_string(s.number);
}

bool sameSlot(const mix_slot& a, const mix_slot& b) {
  return a.dev_no == b.dev_no && a.type == b.type && a.number == b.number;
}

// Doubles as the test for a known request: 0 makes knowsRequest answer false and onRecord fail
// with ENOTTY. A request added to onIoctl needs a case here too, or onRecord refuses it.
size_t recordSize(unsigned long request) {
  switch (request) {
    case MixerDev::MIX_RX_CLEAR:
    case MixerDev::MIX_TDM:
      return sizeof(mix_slot);
    case MixerDev::MIX_RX_ADD:
    case MixerDev::MIX_RX_REMOVE:
      return sizeof(mix_rx);
    case MixerDev::MIX_UNIT:
      return sizeof(mix_unit);
    default:
      return 0;
  }
}

// With fewer bytes than T needs the result stays zeroed, so decode prints zeros instead of reading
// past the end.
template <class T>
T recordOf(const Request& r) {
  T out{};
  if (r.bytes.size() >= sizeof out) std::memcpy(&out, r.bytes.data(), sizeof out);
  return out;
}

int unitNumber(const std::string& w) { return static_cast<int>(number(w, "unit", 0, 0xFFFF)); }

}  // namespace

MixerModel::MixerModel() : DeviceModel(kPath) { setUnit(0, 32, 8); }

// Counts are clamped, not refused: tdm 100 becomes 64, tdm 0 becomes 1, inputs -3 becomes 0. When
// tdm shrinks from 32 to 16, outputs 16 to 31 are erased with their lists.
void MixerModel::setUnit(int number, int tdm, int inputs) {
  Unit& u = units_[number];
  u.number = number;
  u.tdm = std::max(1, std::min(tdm, kMaxChannels));
  u.inputs = std::max(0, inputs);
  for (auto it = u.outputs.begin(); it != u.outputs.end();)
    it = it->first < u.tdm ? std::next(it) : u.outputs.erase(it);
}

bool MixerModel::vanish(int number) { return units_.erase(number) > 0; }

// The pointers lead into units_ and hold until their unit is erased; adding or erasing other units
// does not move them.
std::vector<const MixerModel::Unit*> MixerModel::units() const {
  std::vector<const Unit*> out;
  for (const auto& u : units_) out.push_back(&u.second);
  return out;
}

const MixerModel::Unit* MixerModel::unit(int number) const {
  auto it = units_.find(number);
  return it == units_.end() ? nullptr : &it->second;
}

MixerModel::Unit* MixerModel::find(int number) {
  auto it = units_.find(number);
  return it == units_.end() ? nullptr : &it->second;
}

std::vector<MixerModel::Input> MixerModel::output(int unitNo, int number) const {
  const Unit* u = unit(unitNo);
  if (!u) return {};
  auto it = u->outputs.find(number);
  return it == u->outputs.end() ? std::vector<Input>() : it->second;
}

std::string MixerModel::outputText(int unitNo, int number) const {
  std::string out;
  for (const Input& i : output(unitNo, number))
    out += (out.empty() ? "" : " ") + slotText(i.tx) + "@" + std::to_string(i.gain);
  return out;
}

// No test for empty lists is needed here, because onIoctl drops an output as soon as its list is
// empty.
std::vector<int> MixerModel::busyOutputs(int unitNo) const {
  std::vector<int> out;
  if (const Unit* u = unit(unitNo))
    for (const auto& o : u->outputs) out.push_back(o.first);
  return out;
}

std::string MixerModel::decode(const Request& r) {
  if (r.kind != RequestKind::Ioctl) return "";
  std::ostringstream os;
  switch (r.number) {
    case MixerDev::MIX_RX_CLEAR:
      os << "MIX_RX_CLEAR " << slotText(recordOf<mix_slot>(r));
      break;
    case MixerDev::MIX_TDM:
      os << "MIX_TDM " << slotText(recordOf<mix_slot>(r));
      break;
    case MixerDev::MIX_RX_ADD:
    case MixerDev::MIX_RX_REMOVE: {
      mix_rx rx = recordOf<mix_rx>(r);
      os << (r.number == MixerDev::MIX_RX_ADD ? "MIX_RX_ADD rx=" : "MIX_RX_REMOVE rx=") << slotText(rx.rx)
         << " tx=" << slotText(rx.tx);
      if (r.number == MixerDev::MIX_RX_ADD) os << " gain=" << rx.gain;
      break;
    }
    case MixerDev::MIX_UNIT: {
      // The record as the model took it (the unit asked after).
      os << "MIX_UNIT after=" << recordOf<mix_unit>(r).unit;
      break;
    }
    default:
      return "";
  }
  os << " = " << r.result;
  return os.str();
}

bool MixerModel::knowsRequest(unsigned long request) const { return recordSize(request) != 0; }

std::string MixerModel::reading(const Request& r) const { return decode(r); }

std::vector<Property> MixerModel::properties() {
  // The two counts after each name are the words its setter and its getter take, so they must
  // match the a[] indices the lambdas read: "output" has no setter and its getter reads a[0] and
  // a[1].
  std::vector<Property> out = DeviceModel::properties();
  out.push_back({"unit", 3, 0,
                 [this](const Words& a) {
                   setUnit(unitNumber(a[0]), static_cast<int>(number(a[1], "tdm count", 1, kMaxChannels)),
                           static_cast<int>(number(a[2], "input count", 0, 4096)));
                 },
                 nullptr});
  out.push_back({"units", 0, 0, nullptr, [this](const Words&) {
                   std::string line;
                   for (const Unit* u : units())
                     line += (line.empty() ? "" : " ") + std::to_string(u->number) + ":" + std::to_string(u->tdm) +
                             ":" + std::to_string(u->inputs);
                   return line;
                 }});
  out.push_back({"output", 0, 2, nullptr, [this](const Words& a) {
                   return outputText(unitNumber(a[0]),
                                     static_cast<int>(number(a[1], "output", 0, kMaxChannels - 1)));
                 }});
  out.push_back({"busy", 0, 1, nullptr, [this](const Words& a) {
                   std::string line;
                   for (int o : busyOutputs(unitNumber(a[0]))) line += (line.empty() ? "" : " ") + std::to_string(o);
                   return line;
                 }});
  out.push_back({"first-timeslot", 1, 0,
                 [this](const Words& a) { setFirstTimeslot(static_cast<int>(number(a[0], "timeslot", 0, 0xFFFF))); },
                 [this](const Words&) { return std::to_string(firstTimeslot()); }});
  out.push_back({"stuck", 1, 0, [this](const Words& a) { setStuck(flag(a[0])); },
                 [this](const Words&) { return std::string(stuck_ ? "1" : "0"); }});
  return out;
}

std::vector<Command> MixerModel::commands() {
  std::vector<Command> out;
  out.push_back({"vanish", 1, "vanish <path> <unit>", "has no units", [this](const Words& a) {
                   if (!vanish(unitNumber(a[0]))) throw Refused("no unit " + a[0]);
                   return std::vector<std::string>();
                 }});
  return out;
}

int MixerModel::onRecord(OpenFile&, unsigned long request, void* arg, Request& entry) {
  size_t size = recordSize(request);
  if (size == 0) return -ENOTTY;
  if (!arg) return -EFAULT;
  const uint8_t* p = static_cast<const uint8_t*>(arg);
  entry.bytes.assign(p, p + size);
  return 0;
}

// The unit is looked up first, since the channel range depends on it: channel 40 passes with 64
// TDM channels and fails with 32. *unit is written on success only.
int MixerModel::check(const mix_slot& slot, Unit** unit) {
  Unit* u = find(slot.dev_no);
  if (!u) return -ENODEV;
  if (slot.type != MixerDev::kTypeTdm || slot.number < 0 || slot.number >= u->tdm) return -EINVAL;
  *unit = u;
  return 0;
}

int MixerModel::onIoctl(OpenFile&, unsigned long request, void* arg, Request&) {
  Unit* u = nullptr;
  switch (request) {
    case MixerDev::MIX_UNIT: {
      mix_unit record;
      std::memcpy(&record, arg, sizeof record);
      // upper_bound finds the first unit numbered above the one asked after, so gaps do not
      // matter: with units 0 and 2, asking after 0 gives 2 and asking after 2 gives ENODEV. When
      // stuck, begin() gives the same unit again and again, though a board without units still
      // ends in ENODEV.
      auto it = stuck_ ? units_.begin() : units_.upper_bound(record.unit);
      if (it == units_.end()) return -ENODEV;
      record.unit = it->second.number;
      record.tdm = it->second.tdm;
      record.reserved = 0;
      record.inputs = it->second.inputs;
      std::memcpy(arg, &record, sizeof record);
      return 0;
    }
    case MixerDev::MIX_TDM: {
      mix_slot s;
      std::memcpy(&s, arg, sizeof s);
      if (int rc = check(s, &u)) return rc;
      // The timeslot itself is the ioctl's result: channel 5 of unit 1 is 768 + 64 * 1 + 5 = 837
      // with the default first timeslot.
      return timeslot(s.dev_no, s.number);
    }
    case MixerDev::MIX_RX_CLEAR: {
      mix_slot s;
      std::memcpy(&s, arg, sizeof s);
      if (int rc = check(s, &u)) return rc;
      u->outputs.erase(s.number);
      return 0;
    }
    case MixerDev::MIX_RX_ADD:
    case MixerDev::MIX_RX_REMOVE: {
      mix_rx rx;
      std::memcpy(&rx, arg, sizeof rx);
      if (int rc = check(rx.rx, &u)) return rc;
      Unit* source = nullptr;
      if (int rc = check(rx.tx, &source)) return rc;
      // operator[] makes an empty list for an output that has none, which is why both addresses
      // are checked before this.
      std::vector<Input>& list = u->outputs[rx.rx.number];
      auto it = std::find_if(list.begin(), list.end(), [&](const Input& i) { return sameSlot(i.tx, rx.tx); });
      int rc = 0;
      if (request == MixerDev::MIX_RX_REMOVE) {
        if (it == list.end())
          rc = -ENOENT;
        else
          list.erase(it);
      } else if (it != list.end()) {
        // An input already summed only gets its new gain, so this works even when the list is
        // full.
        it->gain = rx.gain;
      } else if (static_cast<int>(list.size()) >= u->inputs) {
        rc = -ENOSPC;
      } else {
        list.push_back({rx.tx, rx.gain});
      }
      // Also covers a failed add or remove, which would otherwise leave an empty list and a
      // busy-looking output. The erase ends the life of the list reference, so nothing may use it
      // afterwards.
      if (list.empty()) u->outputs.erase(rx.rx.number);
      return rc;
    }
    default:
      return -ENOTTY;
  }
}

}  // namespace Sim
