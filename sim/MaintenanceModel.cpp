/*
 * Answers three E1 maintenance requests from state kept per trunk and for the whole board.
 * onRecord screens a request and logs its argument, as a status record or as four bytes for the
 * two by-value requests; onIoctl then reads the argument afresh and acts on it. decode() works
 * from the log entry alone and feeds calls() and reading(). The control socket changes the same
 * status_ entries that the next status request reports.
 */
#include "sim/MaintenanceModel.h"

#include <errno.h>

#include <cstring>
#include <sstream>

#include "hardware/MaintenanceDevice.h"

namespace Sim {
namespace {

// A by-value argument as the driver sees it: the pointer's bits.
uint32_t byValue(void* arg) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)); }

// The high byte comes first, matching the order onRecord stores: bytes 0, 0, 1, 2 give 258. The
// caller must have checked that four bytes are there.
uint32_t getU32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

const char* name(MaintenanceModel::Op op) {
  switch (op) {
    case MaintenanceModel::Op::GetStatus:
      return "getStatus";
    case MaintenanceModel::Op::SetTclk:
      return "setTclk";
    case MaintenanceModel::Op::SelectSource:
      return "selectSource";
    case MaintenanceModel::Op::Other:
      return "other";
  }
  return "?";
}

}  // namespace

MaintenanceModel::MaintenanceModel() : DeviceModel(kPath) {}

MaintenanceModel::Call MaintenanceModel::decode(const Request& r) {
  Call c;
  c.result = r.result;
  c.error = r.error;
  switch (r.number) {
    case Maintenance::E1_GET_STATUS:
      c.op = Op::GetStatus;
      // The trunk is taken from the first four bytes and cast to signed, so 0xFFFFFFFF reads as
      // -1; a mask or source stays unsigned and reads as 4294967295.
      if (r.bytes.size() == sizeof(Maintenance::StatusRecord)) c.value = static_cast<int32_t>(getU32(r.bytes, 0));
      break;
    case Maintenance::E1_SET_TCLK:
    case Maintenance::E1_SELECT_SOURCE:
      c.op = r.number == Maintenance::E1_SET_TCLK ? Op::SetTclk : Op::SelectSource;
      if (r.bytes.size() == 4) c.value = getU32(r.bytes, 0);
      break;
    default:
      // For an unknown request the number itself takes the value's place, so the log text can show
      // it.
      c.value = static_cast<int64_t>(r.number);
      break;
  }
  return c;
}

std::vector<MaintenanceModel::Call> MaintenanceModel::calls() const {
  std::vector<Call> out;
  for (const Request& r : requests())
    if (r.kind == RequestKind::Ioctl) out.push_back(decode(r));
  return out;
}

bool MaintenanceModel::knowsRequest(unsigned long request) const {
  return request == Maintenance::E1_GET_STATUS || request == Maintenance::E1_SET_TCLK ||
         request == Maintenance::E1_SELECT_SOURCE;
}

std::string MaintenanceModel::reading(const Request& r) const {
  if (r.kind != RequestKind::Ioctl) return "";
  std::ostringstream os;
  os << decode(r);
  return os.str();
}

std::vector<Property> MaintenanceModel::properties() {
  std::vector<Property> out = DeviceModel::properties();
  // Setter and getter share this lookup. It returns a reference into status_, so the setter writes
  // the live field and the next status request reports it.
  auto field = [this](const Words& a) -> uint32_t& {
    Status& s = status_[number(a[0], "trunk", 0, kTrunks - 1)];
    const std::string& w = a[1];
    if (w == "slips") return s.slips;
    if (w == "lossBF") return s.lossBF;
    if (w == "lossCarrier") return s.lossCarrier;
    if (w == "lossAIS") return s.lossAIS;
    if (w == "lossRAI") return s.lossRAI;
    if (w == "state") return s.state;
    throw Refused("bad status field '" + w + "'");
  };
  out.push_back({"status", 3, 2,
                 [=](const Words& a) {
                   uint32_t& value = field(a);
                   value = static_cast<uint32_t>(number(a[2], "value", 0, 0xFFFFFFFFll));
                 },
                 [=](const Words& a) { return std::to_string(field(a)); }});
  out.push_back({"tclk", 0, 0, nullptr, [this](const Words&) { return std::to_string(tclk()); }});
  out.push_back({"source", 0, 0, nullptr, [this](const Words&) { return std::to_string(source()); }});
  return out;
}

int MaintenanceModel::onRecord(OpenFile&, unsigned long request, void* arg, Request& entry) {
  if (!knowsRequest(request)) return -ENOTTY;
  // By-value requests are handled before the null test because a mask or source of 0 arrives as a
  // null pointer and is valid.
  if (request != Maintenance::E1_GET_STATUS) {
    uint32_t v = byValue(arg);
    entry.bytes = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                   static_cast<uint8_t>(v)};
    return 0;
  }
  if (!arg) return -EFAULT;
  const uint8_t* p = static_cast<const uint8_t*>(arg);
  entry.bytes.assign(p, p + sizeof(Maintenance::StatusRecord));
  return 0;
}

int MaintenanceModel::onIoctl(OpenFile&, unsigned long request, void* arg, Request&) {
  if (request != Maintenance::E1_GET_STATUS) {
    uint32_t v = byValue(arg);
    if (request == Maintenance::E1_SET_TCLK) {
      tclk_ = v;
      ++tclkWrites_;
    } else {
      source_ = v;
    }
    return 0;
  }

  Maintenance::StatusRecord rec;
  std::memcpy(&rec, arg, sizeof rec);
  uint32_t trunk = rec.get(Maintenance::StatusRecord::kTrunk);
  // The unsigned compare also turns away a trunk passed as -1, which reads as 4294967295.
  if (trunk >= static_cast<uint32_t>(kTrunks)) return -EINVAL;
  // A queued failure is used up by one request: with 5 then 6 queued, two reads give -5 and -6 and
  // the third succeeds. An emptied queue stays in the map, hence the empty() test.
  auto f = statusFailures_.find(trunk);
  if (f != statusFailures_.end() && !f->second.empty()) {
    int err = f->second.front();
    f->second.pop_front();
    return -err;
  }
  const Status& s = status_[trunk];
  rec.put(Maintenance::StatusRecord::kSlips, s.slips);
  rec.put(Maintenance::StatusRecord::kLossBF, s.lossBF);
  rec.put(Maintenance::StatusRecord::kLossCarrier, s.lossCarrier);
  rec.put(Maintenance::StatusRecord::kLossAIS, s.lossAIS);
  rec.put(Maintenance::StatusRecord::kLossRAI, s.lossRAI);
  rec.put(Maintenance::StatusRecord::kState, s.state);
  // The caller's record changes only here, so a failed request leaves it as it was.
  std::memcpy(arg, &rec, sizeof rec);
  return 0;
}

std::ostream& operator<<(std::ostream& os, const MaintenanceModel::Call& c) {
  os << name(c.op) << '(';
  // A trunk prints in decimal, so -1 stays readable; in hex a mask that was not recorded shows as
  // 0xffffffffffffffff.
  if (c.op == MaintenanceModel::Op::GetStatus)
    os << c.value;
  else
    os << "0x" << std::hex << c.value << std::dec;
  os << ')';
  if (c.result != 0) os << " = " << c.result;
  if (c.error != 0) os << " errno " << c.error;
  return os;
}

}  // namespace Sim
