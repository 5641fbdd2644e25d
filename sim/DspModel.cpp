/*
 * Remembers, per timeslot, the parameters, enabled function bits and ids that the daemon's ioctls
 * set, and raises event records towards it. onRecord checks and copies a request's record, then
 * onIoctl applies it to channels_, which belongs to the model, so the open files share it. The
 * raise methods for single functions consult that state and stay silent when the function is off;
 * tone filter and flag events go out regardless.
 */
#include "sim/DspModel.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sstream>

#include "core/Hex.h"

namespace Sim {

DspModel::DspModel() : DeviceModel(kPath) {}

// The "?" answer is also the test knowsRequest makes, so a request named here gets past onRecord
// and needs a case of its own in onIoctl.
const char* DspModel::name(unsigned long request) {
  switch (request) {
    case Dsp::DSPROC_CONFIGURE:
      return "DSPROC_CONFIGURE";
    case Dsp::DSPROC_ENABLE:
      return "DSPROC_ENABLE";
    case Dsp::DSPROC_DISABLE:
      return "DSPROC_DISABLE";
    case Dsp::DSPROC_VERSION:
      return "DSPROC_VERSION";
    default:
      return "?";
  }
}

std::string DspModel::decode(const Request& r) {
  std::ostringstream os;
  os << name(r.number);
  Dsp::Configure c;
  Dsp::Switch s;
  if (r.number == Dsp::DSPROC_CONFIGURE && take(r.bytes, &c)) {
    os << " ts=" << c.timeslot << " fn=" << c.function << " params=" << ext::hexOf(c.params, sizeof c.params);
  } else if ((r.number == Dsp::DSPROC_ENABLE || r.number == Dsp::DSPROC_DISABLE) && take(r.bytes, &s)) {
    os << " ts=" << s.timeslot << " id=" << s.id << " fn=" << s.functions;
  }
  // A failure shows its errno, as in " = -1 errno 22". Of the successes, just the version request
  // prints its result, since that is its answer.
  if (r.result == -1)
    os << " = -1 errno " << r.error;
  else if (r.number == Dsp::DSPROC_VERSION)
    os << " = " << r.result;
  return os.str();
}

DspModel::Channel DspModel::channel(uint32_t timeslot) const {
  // Uses find rather than indexing, so asking about an unknown timeslot gives a default Channel
  // and adds no entry.
  auto it = channels_.find(timeslot);
  return it == channels_.end() ? Channel() : it->second;
}

std::vector<uint8_t> DspModel::record(const Dsp::EventRecord& r) {
  std::vector<uint8_t> bytes(sizeof r);
  std::memcpy(bytes.data(), &r, sizeof r);
  return bytes;
}

std::vector<uint8_t> DspModel::fromBoardOrder(std::vector<uint8_t> record) const {
  constexpr size_t kBytewise = offsetof(Dsp::EventRecord, w4);
  // The type can be read only once the words are in host order, so the whole record is converted
  // first. For a tone filter event the bytes from w4 on are then put back from the untouched
  // input, which is why record is copied here and not moved.
  std::vector<uint8_t> bytes = hostWords(record);
  Dsp::EventRecord r{};
  if (bytes.size() < sizeof r) return bytes;
  std::memcpy(&r, bytes.data(), sizeof r);
  if (r.type == Dsp::kEventToneFilter) std::copy(record.begin() + kBytewise, record.end(), bytes.begin() + kBytewise);
  return bytes;
}

size_t DspModel::raiseEvent(const Dsp::EventRecord& r) { return raise(record(r)); }

bool DspModel::raiseOf(uint32_t timeslot, uint32_t bit, uint32_t w3, uint32_t w4, uint32_t w5) {
  auto it = channels_.find(timeslot);
  // The event carries the id that came with the enable request for this bit. True means the
  // function was on, not that an open file was there to get the record.
  if (it == channels_.end() || !(it->second.enabled & bit)) return false;
  raiseEvent(Dsp::EventRecord{timeslot, it->second.id(bit), bit, w3, w4, w5});
  return true;
}

bool DspModel::raiseVad(uint32_t timeslot, uint32_t dirMask, uint32_t rx, uint32_t tx) {
  return raiseOf(timeslot, Dsp::kVAD, dirMask, rx, tx);
}

bool DspModel::raiseSd(uint32_t timeslot, uint32_t sdRx) { return raiseOf(timeslot, Dsp::kSD, sdRx, 0, 0); }

bool DspModel::raiseBss(uint32_t timeslot, float score) {
  uint32_t w3;
  // Passes the float's bit pattern, not its rounded value: a score of 1.0 travels as 0x3F800000.
  std::memcpy(&w3, &score, sizeof w3);
  return raiseOf(timeslot, Dsp::kBSS, w3, 0, 0);
}

void DspModel::raiseToneFilter(uint32_t timeslot, uint32_t w3, uint32_t w4, uint32_t w5) {
  // Skips raiseOf, so no function need be enabled, and the id is 0.
  raiseEvent(Dsp::EventRecord{timeslot, 0, Dsp::kEventToneFilter, w3, w4, w5});
}

void DspModel::raiseFlags(uint32_t timeslot, uint32_t flags, uint32_t mask) {
  raiseEvent(Dsp::EventRecord{timeslot, 0, Dsp::kEventFlags, flags, mask, 0});
}

std::vector<Command> DspModel::commands() {
  return {{"hangup", 0, "hangup <path>", "cannot hang up",
           [this](const Words&) {
             for (auto& f : openFiles()) hangUpFile(*f.second);
             return std::vector<std::string>();
           }},
          {"timeslots", 0, "timeslots <path>", "keeps no timeslots", [this](const Words&) {
             std::vector<std::string> lines;
             for (const auto& c : channels_) {
               const Channel& ch = c.second;
               Dsp::Words delays{};
               Dsp::RxGain gain{};
               auto param = [&](uint32_t bit, void* into, size_t size) {
                 auto it = ch.params.find(bit);
                 // A parameter that was not configured, or is shorter than the structure, leaves
                 // the zeros set above, so the line then reads delays=0,0,0.
                 if (it != ch.params.end() && it->second.size() >= size) std::memcpy(into, it->second.data(), size);
               };
               param(Dsp::kDelays, &delays, sizeof delays);
               param(Dsp::kRxGain, &gain, sizeof gain);
               auto filter = ch.params.find(Dsp::kToneFilter);
               std::ostringstream os;
               os << c.first << " functions=" << ch.enabled << " delays=" << delays.w[0] << ',' << delays.w[1] << ','
                  << delays.w[2] << " gain=" << static_cast<int>(gain.gain_dB) << " filter="
                  << (filter == ch.params.end() ? std::string() : ext::hexOf(filter->second));
               lines.push_back(os.str());
             }
             return lines;
           }}};
}

bool DspModel::knowsRequest(unsigned long request) const { return std::strcmp(name(request), "?") != 0; }

std::string DspModel::reading(const Request& r) const { return r.kind == RequestKind::Ioctl ? decode(r) : ""; }

std::vector<Property> DspModel::properties() {
  std::vector<Property> out = DeviceModel::properties();
  out.push_back({"vad-version", 1, 0,
                 [this](const Words& a) { setVadVersion(static_cast<int>(number(a[0], "version", 0, 0x7FFFFFFF))); },
                 [this](const Words&) { return std::to_string(vadVersion()); }});
  // The function bits on for a timeslot.
  out.push_back({"functions", 0, 1, nullptr, [this](const Words& a) {
                   return std::to_string(channel(static_cast<uint32_t>(number(a[0], "timeslot", 0, 0xFFFFFFFF))).enabled);
                 }});
  return out;
}

int DspModel::onRecord(OpenFile&, unsigned long request, void* arg, Request& entry) {
  if (!knowsRequest(request)) return -ENOTTY;
  // The version request takes no record, so a null arg is accepted for it.
  if (request != Dsp::DSPROC_VERSION) {
    if (!arg) return -EFAULT;
    const uint8_t* p = static_cast<const uint8_t*>(arg);
    entry.bytes.assign(p, p + Dsp::requestSize(request));
  }
  return 0;
}

int DspModel::onIoctl(OpenFile&, unsigned long request, void* arg, Request&) {
  switch (request) {
    case Dsp::DSPROC_VERSION:
      return vadVersion_;
    case Dsp::DSPROC_CONFIGURE: {
      Dsp::Configure c;
      std::memcpy(&c, arg, sizeof c);
      // Replaces the function's earlier parameters whole. Configuring doesn't enable the function.
      channels_[c.timeslot].params[c.function].assign(c.params, c.params + sizeof c.params);
      return 0;
    }
    case Dsp::DSPROC_ENABLE: {
      Dsp::Switch s;
      std::memcpy(&s, arg, sizeof s);
      Channel& ch = channels_[s.timeslot];
      // A mute request sets both directions: the ones it names on, the other off.
      if (s.functions & (Dsp::kMuteRx | Dsp::kMuteTx)) ch.enabled &= ~(Dsp::kMuteRx | Dsp::kMuteTx);
      ch.enabled |= s.functions;
      // Stores the id under each requested bit: functions 5 sets ids[1] and ids[4]. The test for 0
      // ends the loop when the top bit is shifted out; without it, a request with that bit set
      // would loop forever.
      for (uint32_t bit = 1; bit != 0 && bit <= s.functions; bit <<= 1)
        if (s.functions & bit) ch.ids[bit] = s.id;
      return 0;
    }
    case Dsp::DSPROC_DISABLE: {
      Dsp::Switch s;
      std::memcpy(&s, arg, sizeof s);
      // Clears the enabled bits alone; ids and parameters stay, so a later enable finds the
      // parameters still configured.
      channels_[s.timeslot].enabled &= ~s.functions;
      return 0;
    }
  }
  return -ENOTTY;
}

}  // namespace Sim
