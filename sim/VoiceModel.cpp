/*
 * Answers the codec driver's two requests from board state: a count per codec class and a version
 * text. onRecord vets a request and copies the asked class into the log entry; onIoctl gives the
 * answer, returning the count itself as the result. asked() and decode() work back from those
 * logged bytes, so both depend on the class being stored as a raw uint32_t. The control socket's
 * properties change the same counts_ and version_ that onIoctl reads.
 */
#include "sim/VoiceModel.h"

#include <errno.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "hardware/VoiceDevice.h"

namespace Sim {

// The order is part of the control interface: word i of the property "counts" belongs to entry i
// here, so reordering changes what existing commands set.
const std::vector<uint32_t>& VoiceModel::classes() {
  static const std::vector<uint32_t> order{Voice::kClassG729, Voice::kClassG723, Voice::kClassG711,
                                           Voice::kClassG711Mcc, Voice::kClassUniversal};
  return order;
}

VoiceModel::VoiceModel() : DeviceModel(kPath) {}

int VoiceModel::count(uint32_t codecClass) const {
  auto it = counts_.find(codecClass);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<uint32_t> VoiceModel::asked() const {
  std::vector<uint32_t> out;
  for (const Request& r : requests()) {
    // An entry without exactly four bytes holds no class to report, as when onRecord refused a
    // null argument.
    if (r.kind != RequestKind::Ioctl || r.number != Voice::VOICE_FREE_CHANNELS || r.bytes.size() != sizeof(uint32_t))
      continue;
    uint32_t codecClass;
    std::memcpy(&codecClass, r.bytes.data(), sizeof codecClass);
    out.push_back(codecClass);
  }
  return out;
}

std::string VoiceModel::decode(const Request& r) {
  if (r.kind == RequestKind::Ioctl && r.number == Voice::VOICE_VERSION)
    return "VOICE_VERSION = " + std::to_string(r.result);
  if (r.kind != RequestKind::Ioctl || r.number != Voice::VOICE_FREE_CHANNELS) return "";
  std::ostringstream os;
  os << "VOICE_FREE_CHANNELS";
  if (r.bytes.size() == sizeof(uint32_t)) {
    uint32_t codecClass;
    std::memcpy(&codecClass, r.bytes.data(), sizeof codecClass);
    os << " class=" << codecClass;
  }
  // A logged result of -1 leaves the value out: class 4 then reads "VOICE_FREE_CHANNELS class=4".
  if (r.result != -1) os << " = " << r.result;
  return os.str();
}

bool VoiceModel::knowsRequest(unsigned long request) const {
  return request == Voice::VOICE_FREE_CHANNELS || request == Voice::VOICE_VERSION;
}

std::string VoiceModel::reading(const Request& r) const { return decode(r); }

std::vector<Property> VoiceModel::properties() {
  std::vector<Property> out = DeviceModel::properties();
  out.push_back({"counts", classes().size(), 0,
                 [this](const Words& a) {
                   // Parsed into a local map first: a bad third word throws before counts_ is
                   // touched, so the old counts all stay.
                   std::map<uint32_t, int> counts;
                   for (size_t i = 0; i < classes().size(); ++i) {
                     const std::string& w = a[i];
                     char* end = nullptr;
                     errno = 0;
                     // Base 0 takes "10" as ten, "0x10" as sixteen and "010" as eight. The range
                     // check keeps the cast to int below lossless.
                     long v = std::strtol(w.c_str(), &end, 0);
                     // A negative count is a refusal with that errno.
                     if (w.empty() || *end != '\0' || errno != 0 || v < -4095 || v > 0x7FFFFFFF)
                       throw Refused("bad count '" + w + "'");
                     counts[classes()[i]] = static_cast<int>(v);
                   }
                   counts_ = counts;
                 },
                 [this](const Words&) {
                   std::string line;
                   for (uint32_t c : classes()) line += (line.empty() ? "" : " ") + std::to_string(count(c));
                   return line;
                 }});
  out.push_back({"version", 1, 0, [this](const Words& a) { setVersion(a[0]); },
                 [this](const Words&) { return version(); }});
  return out;
}

// Refuses an unknown request before looking at arg, and a null arg before reading it; onIoctl
// relies on this and checks neither.
int VoiceModel::onRecord(OpenFile&, unsigned long request, void* arg, Request& entry) {
  if (!knowsRequest(request)) return -ENOTTY;
  if (!arg) return -EFAULT;
  // The version record is the driver's answer: nothing to take.
  if (request == Voice::VOICE_VERSION) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(arg);
  entry.bytes.assign(p, p + sizeof(uint32_t));
  return 0;
}

int VoiceModel::onIoctl(OpenFile&, unsigned long request, void* arg, Request& entry) {
  if (request == Voice::VOICE_VERSION) {
    Voice::VersionRecord record{};
    // The record starts zeroed and takes at most its own size, so the 13-byte default text leaves
    // seven zero bytes and a 20-byte text has no terminator.
    std::memcpy(record.bytes, version_.data(), std::min(version_.size(), sizeof record.bytes));
    std::memcpy(arg, &record, sizeof record);
    entry.bytes.assign(record.bytes, record.bytes + sizeof record.bytes);
    return 0;
  }
  uint32_t codecClass;
  std::memcpy(&codecClass, arg, sizeof codecClass);
  return count(codecClass);
}

}  // namespace Sim
