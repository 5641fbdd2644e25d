/*
 * Plays the driver side of the tone unit for the daemon. An ioctl passes through two hooks:
 * onRecord checks the request number and argument and copies the argument into the log entry, and
 * onIoctl applies it to the timeslot's Channel. onIoctl reads through the pointer without testing
 * it, so it depends on onRecord having refused a null one. In the other direction, detect and
 * raiseEvent build event records for the open files, using the id left by the last enable. decode
 * turns logged bytes back into text, and the control socket reads the same channel state.
 */
#include "sim/DtmfModel.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>
#include <sstream>

#include "core/MuxTime.h"

namespace Sim {
namespace {

// Tells requests whose argument is the timeslot number itself from those passing a pointer to a
// record. decode, onRecord and onIoctl all branch on it, so a new by-value request has to be
// listed here, or its timeslot would be used as an address.
bool byValue(unsigned long request) {
  switch (request) {
    case Dtmf::DTMF_DISABLE_DETECTOR:
    case Dtmf::CHANNEL_LMS_ON:
    case Dtmf::CHANNEL_LMS_OFF:
    case Dtmf::DTMF_REJECTION_ENABLE:
    case Dtmf::DTMF_REJECTION_DISABLE:
    case Dtmf::IVA_DETECTOR_ENABLE:
    case Dtmf::IVA_DETECTOR_DISABLE:
      return true;
    default:
      return false;
  }
}

}  // namespace

DtmfModel::DtmfModel() : DeviceModel(kPath) {}

// Also decides which requests the driver accepts: knowsRequest compares the result with "?", so a
// request without a case here is answered with -ENOTTY.
const char* DtmfModel::name(unsigned long request) {
  switch (request) {
    case Dtmf::DTMF_CONFIGURE_DETECTOR:
      return "DTMF_CONFIGURE_DETECTOR";
    case Dtmf::DTMF_ENABLE_DETECTOR:
      return "DTMF_ENABLE_DETECTOR";
    case Dtmf::DTMF_DISABLE_DETECTOR:
      return "DTMF_DISABLE_DETECTOR";
    case Dtmf::DTMF_DIAL:
      return "DTMF_DIAL";
    case Dtmf::CHANNEL_LMS_ON:
      return "CHANNEL_LMS_ON";
    case Dtmf::CHANNEL_LMS_OFF:
      return "CHANNEL_LMS_OFF";
    case Dtmf::DTMF_REJECTION_ENABLE:
      return "DTMF_REJECTION_ENABLE";
    case Dtmf::DTMF_REJECTION_DISABLE:
      return "DTMF_REJECTION_DISABLE";
    case Dtmf::IVA_DETECTOR_ENABLE:
      return "IVA_DETECTOR_ENABLE";
    case Dtmf::IVA_DETECTOR_DISABLE:
      return "IVA_DETECTOR_DISABLE";
    case Dtmf::IVA_CONFIGURE_DETECTOR:
      return "IVA_CONFIGURE_DETECTOR";
    case Dtmf::SELCAL_DIAL:
      return "SELCAL_DIAL";
    default:
      return "?";
  }
}

// Picks the record type from the request number. If take() refuses the bytes, no later branch
// matches either, and the text holds just the name and any error.
std::string DtmfModel::decode(const Request& r) {
  std::ostringstream os;
  os << name(r.number);
  uint32_t word;
  Dtmf::DetectorConfig config;
  Dtmf::DetectorEnable enable;
  Dtmf::Dial dial;
  Dtmf::IvaConfig iva;
  Dtmf::SelcalDial selcal;
  if (byValue(r.number) && take(r.bytes, &word)) {
    os << " ts=" << word;
  } else if (r.number == Dtmf::DTMF_CONFIGURE_DETECTOR && take(r.bytes, &config)) {
    os << " ts=" << config.timeslot << " twist=" << config.twist << " ratio=" << config.ratio
       << " silence=" << config.silence << " noise=" << config.noise;
  } else if (r.number == Dtmf::DTMF_ENABLE_DETECTOR && take(r.bytes, &enable)) {
    os << " ts=" << enable.timeslot << " id=" << enable.id;
  } else if (r.number == Dtmf::DTMF_DIAL && take(r.bytes, &dial)) {
    os << " ts=" << dial.timeslot << ' ' << dial.freq1 << ' ' << dial.freq2 << ' ' << dial.level1 << ' ' << dial.level2;
  } else if (r.number == Dtmf::IVA_CONFIGURE_DETECTOR && take(r.bytes, &iva)) {
    os << " ts=" << iva.timeslot << " det_lvl_dB=" << iva.det_lvl_dB;
  } else if (r.number == Dtmf::SELCAL_DIAL && take(r.bytes, &selcal)) {
    // The length is given explicitly, so the signs need no terminating zero.
    os << " ts=" << selcal.timeslot << " amp=" << selcal.amplitude
       << " signs=" << std::string(selcal.signs, sizeof selcal.signs);
    if (selcal.zero[0] || selcal.zero[1]) os << " (padding not zero)";
  }
  if (r.result == -1) os << " = -1 errno " << r.error;
  return os.str();
}

// Looks up with find, not operator[], so asking about a timeslot does not create it and add a line
// to "timeslots".
DtmfModel::Channel DtmfModel::channel(uint32_t timeslot) const {
  auto it = channels_.find(timeslot);
  return it == channels_.end() ? Channel() : it->second;
}

std::vector<uint8_t> DtmfModel::record(uint32_t code, uint32_t timeslot, uint32_t timestamp, uint32_t id) {
  Dtmf::EventRecord r{code, timeslot, timestamp, id};
  std::vector<uint8_t> bytes(sizeof r);
  std::memcpy(bytes.data(), &r, sizeof r);
  return bytes;
}

// Ignores the channel state, so a record can be raised for a timeslot whose detector is off;
// detect is the variant that checks.
size_t DtmfModel::raiseEvent(uint32_t code, uint32_t timeslot, uint32_t timestamp, uint32_t id) {
  return raise(record(code, timeslot, timestamp, id));
}

// After an enable with ts=5 id=1, detect(5, code, t) raises {code, 5, t, 1}. A disable keeps the
// id but clears the flag, and the flag is what is tested here.
bool DtmfModel::detect(uint32_t timeslot, uint32_t code, uint32_t timestamp) {
  auto it = channels_.find(timeslot);
  if (it == channels_.end() || !it->second.detector) return false;
  raiseEvent(code, timeslot, timestamp, it->second.detectorId);
  return true;
}

std::vector<Property> DtmfModel::properties() {
  std::vector<Property> out = DeviceModel::properties();
  // "on <id>" or "off" for the timeslot's DTMF detector.
  out.push_back({"detector", 0, 1, nullptr, [this](const Words& a) {
                   Channel ch = channel(static_cast<uint32_t>(number(a[0], "timeslot", 0, 0xFFFFFFFF)));
                   return ch.detector ? "on " + std::to_string(ch.detectorId) : std::string("off");
                 }});
  return out;
}

std::vector<Command> DtmfModel::commands() {
  return {{"hangup", 0, "hangup <path>", "cannot hang up",
           [this](const Words&) {
             for (auto& f : openFiles()) hangUpFile(*f.second);
             return std::vector<std::string>();
           }},
          {"timeslots", 0, "timeslots <path>", "keeps no timeslots", [this](const Words&) {
             std::vector<std::string> lines;
             // The map is sorted by timeslot, which gives the lowest-first order. A timeslot is
             // listed once any request has reached onIoctl for it, even a disable.
             for (const auto& c : channels_) {
               const Channel& ch = c.second;
               std::ostringstream os;
               os << c.first << " detector=" << (ch.detector ? "on" : "off") << " iva=" << ch.iva
                  << " lms=" << ch.lms << " rejection=" << ch.rejection << " tone=" << ch.tone.freq1 << ','
                  << ch.tone.freq2 << ',' << ch.tone.level1 << ',' << ch.tone.level2;
               lines.push_back(os.str());
             }
             return lines;
           }}};
}

bool DtmfModel::knowsRequest(unsigned long request) const { return std::strcmp(name(request), "?") != 0; }

std::string DtmfModel::reading(const Request& r) const { return r.kind == RequestKind::Ioctl ? decode(r) : ""; }

int DtmfModel::onRecord(OpenFile&, unsigned long request, void* arg, Request& entry) {
  if (!knowsRequest(request)) return -ENOTTY;
  if (byValue(request)) {
    // The argument is the timeslot itself.
    uint32_t timeslot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    // Stored as a host-order word, so decode can read it with take() like any record.
    entry.bytes.resize(sizeof timeslot);
    std::memcpy(entry.bytes.data(), &timeslot, sizeof timeslot);
    return 0;
  }
  // Has to come after the by-value branch: there timeslot 0 arrives as a null pointer and is
  // valid.
  if (!arg) return -EFAULT;
  const uint8_t* p = static_cast<const uint8_t*>(arg);
  entry.bytes.assign(p, p + Dtmf::requestSize(request));
  return 0;
}

int DtmfModel::onIoctl(OpenFile&, unsigned long request, void* arg, Request&) {
  // In every record passed by pointer the timeslot is the first 32-bit word, so it can be read
  // before the record type is known.
  uint32_t timeslot = 0;
  if (byValue(request))
    timeslot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  else
    std::memcpy(&timeslot, arg, sizeof timeslot);

  // Creates the channel on first use, including for SELCAL_DIAL, which changes no field of it.
  Channel& ch = channels_[timeslot];
  switch (request) {
    case Dtmf::DTMF_CONFIGURE_DETECTOR:
      std::memcpy(&ch.config, arg, sizeof ch.config);
      // Parameters and the on/off state are independent: configuring does not switch the detector
      // on, and disabling keeps the parameters.
      ch.configured = true;
      return 0;
    case Dtmf::DTMF_ENABLE_DETECTOR: {
      Dtmf::DetectorEnable e;
      std::memcpy(&e, arg, sizeof e);
      ch.detector = true;
      // Enabling again replaces the id, and later detections carry the new one.
      ch.detectorId = e.id;
      return 0;
    }
    case Dtmf::DTMF_DISABLE_DETECTOR:
      ch.detector = false;
      return 0;
    case Dtmf::DTMF_DIAL: {
      // A dial replaces the current tone. Stopping is a dial too: 425 0 2048 2048 followed by all
      // zeros leaves the generator off and two entries in tones_, so both edges of a cadence can
      // be timed.
      std::memcpy(&ch.tone, arg, sizeof ch.tone);
      const Dtmf::Dial& d = ch.tone;
      tones_.push_back(Tone{Mux::milliseconds(), d.timeslot, d.freq1, d.freq2, d.level1, d.level2});
      bound(tones_);
      return 0;
    }
    case Dtmf::CHANNEL_LMS_ON:
    case Dtmf::CHANNEL_LMS_OFF:
      // Both requests share this line: the comparison is true for the ON request and false for
      // OFF.
      ch.lms = request == Dtmf::CHANNEL_LMS_ON;
      return 0;
    case Dtmf::DTMF_REJECTION_ENABLE:
    case Dtmf::DTMF_REJECTION_DISABLE:
      ch.rejection = request == Dtmf::DTMF_REJECTION_ENABLE;
      return 0;
    case Dtmf::IVA_DETECTOR_ENABLE:
    case Dtmf::IVA_DETECTOR_DISABLE:
      ch.iva = request == Dtmf::IVA_DETECTOR_ENABLE;
      return 0;
    case Dtmf::IVA_CONFIGURE_DETECTOR: {
      Dtmf::IvaConfig c;
      std::memcpy(&c, arg, sizeof c);
      ch.ivaConfigured = true;
      ch.ivaLevel = c.det_lvl_dB;
      return 0;
    }
    case Dtmf::SELCAL_DIAL: {
      Dtmf::SelcalDial s;
      std::memcpy(&s, arg, sizeof s);
      // Kept apart from ch.tone, so a SELCAL dial does not alter the tone that "timeslots" shows.
      selcals_.push_back(Selcal{Mux::milliseconds(), s.timeslot, s.amplitude, std::string(s.signs, sizeof s.signs)});
      bound(selcals_);
      return 0;
    }
  }
  // Reached by a request that name() knows but this switch does not handle.
  return -ENOTTY;
}

}  // namespace Sim
