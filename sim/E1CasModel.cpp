/*
 * Simulates the signalling driver on fixed tables of trunks and timeslots. The daemon must open a
 * trunk, then a timeslot on it, before CAS_SET is accepted; onRecord logs each request and onIoctl
 * enforces that order. setReceived plays the line side and raises a record when an open timeslot's
 * bits change. A trunk belongs to the file that opened it, and onClose uses this to tear down what
 * that file leaves behind. For tests, decode turns log entries into comparable Call values.
 */
#include "sim/E1CasModel.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>
#include <sstream>

#include "hardware/E1CasDevice.h"

namespace Sim {
namespace {

uint32_t byValue(void* arg) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)); }

const char* name(E1CasModel::Op op) {
  switch (op) {
    case E1CasModel::Op::OpenTrunk:
      return "openTrunk";
    case E1CasModel::Op::CloseTrunk:
      return "closeTrunk";
    case E1CasModel::Op::Set:
      return "set";
    case E1CasModel::Op::Get:
      return "get";
    case E1CasModel::Op::ChannelOpen:
      return "channelOpen";
    case E1CasModel::Op::ChannelClose:
      return "channelClose";
    case E1CasModel::Op::Other:
      return "other";
  }
  return "?";
}

}  // namespace

E1CasModel::E1CasModel() : DeviceModel(kPath) {}

// A record of the wrong size leaves trunk and timeslot at -1. Set and Get are still named then, as
// the request number tells them apart, but CAS_CHANNEL stays Other because its operation is inside
// the record.
E1CasModel::Call E1CasModel::decode(const Request& r) {
  Call c;
  c.result = r.result;
  c.error = r.error;
  const std::vector<uint8_t>& b = r.bytes;
  switch (r.number) {
    case E1Cas::CAS_OPEN_TRUNK:
    case E1Cas::CAS_CLOSE_TRUNK:
      c.op = r.number == E1Cas::CAS_OPEN_TRUNK ? Op::OpenTrunk : Op::CloseTrunk;
      if (b.size() == 4) c.trunk = static_cast<int32_t>(E1Cas::getU32(b.data()));
      return c;
    case E1Cas::CAS_SET:
    case E1Cas::CAS_GET:
      c.op = r.number == E1Cas::CAS_SET ? Op::Set : Op::Get;
      if (b.size() != sizeof(E1Cas::cas_channel)) return c;
      break;
    case E1Cas::CAS_CHANNEL:
      if (b.size() != sizeof(E1Cas::ChannelRequest)) return c;
      {
        // The operation word follows the 12 bytes of the cas_channel.
        uint32_t operation = E1Cas::getU32(b.data() + 12);
        c.op = operation == E1Cas::kChannelOpen    ? Op::ChannelOpen
               : operation == E1Cas::kChannelClose ? Op::ChannelClose
                                                   : Op::Other;
      }
      break;
    default:
      return c;
  }
  // A ChannelRequest begins with a cas_channel, so one copy serves set, get and channel requests.
  E1Cas::cas_channel ch;
  std::memcpy(&ch, b.data(), sizeof ch);
  c.trunk = static_cast<int32_t>(ch.trunk());
  c.timeslot = static_cast<int32_t>(ch.timeslot());
  c.rx = ch.rx;
  c.tx = ch.tx;
  return c;
}

// Failed ioctls are included, with their result and error.
std::vector<E1CasModel::Call> E1CasModel::calls() const {
  std::vector<Call> out;
  for (const Request& r : requests())
    if (r.kind == RequestKind::Ioctl) out.push_back(decode(r));
  return out;
}

// Both numbers index the tables directly, so the caller must keep trunk within 0 to 3 and ts
// within 0 to 31.
bool E1CasModel::setReceived(int trunk, int ts, uint8_t bits) {
  Channel& ch = channels_[trunk][ts];
  // Masked before the comparison, so high bits cannot count as a change: 0x19 over a stored 9 is
  // no change.
  bits &= 0x0F;
  bool changed = ch.rx != bits;
  ch.rx = bits;
  // The bits are already stored here. A change on a closed timeslot is therefore silent but kept:
  // opening it later raises nothing, and CAS_GET returns the new bits.
  if (!changed || !ch.open || !trunks_[trunk].open) return false;
  E1Cas::cas_channel rec =
      E1Cas::cas_channel::make(static_cast<uint32_t>(trunk), static_cast<uint32_t>(ts), ch.rx, ch.tx);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
  raise(std::vector<uint8_t>(p, p + sizeof rec));
  return true;
}

void E1CasModel::hangUp() {
  for (auto& f : openFiles()) hangUpFile(*f.second);
}

// Leaves rx alone, since those bits come from the line and outlast the trunk's opening.
void E1CasModel::dropTrunk(int trunk) {
  trunks_[trunk] = Trunk();
  for (Channel& ch : channels_[trunk]) {
    ch.open = false;
    ch.tx = 0;
  }
}

// One file may own several trunks, so all are checked. Trunks owned by another file stay open.
void E1CasModel::onClose(OpenFile& file) {
  for (int t = 0; t < kTrunks; ++t)
    if (trunks_[t].open && trunks_[t].owner == file.id) dropTrunk(t);
}

bool E1CasModel::knowsRequest(unsigned long request) const {
  return request == E1Cas::CAS_OPEN_TRUNK || request == E1Cas::CAS_CLOSE_TRUNK || request == E1Cas::CAS_SET ||
         request == E1Cas::CAS_GET || request == E1Cas::CAS_CHANNEL;
}

std::string E1CasModel::reading(const Request& r) const {
  if (r.kind != RequestKind::Ioctl) return "";
  std::ostringstream os;
  os << decode(r);
  return os.str();
}

std::vector<Property> E1CasModel::properties() {
  std::vector<Property> out = DeviceModel::properties();
  // These ranges are what keeps the table indexes valid in setReceived, rxBits and txBits.
  // Timeslots 0 and 16 pass and can hold received bits, but onIoctl never opens them, so they
  // raise nothing.
  auto trunk = [](const std::string& w) { return static_cast<int>(number(w, "trunk", 0, kTrunks - 1)); };
  auto timeslot = [](const std::string& w) { return static_cast<int>(number(w, "timeslot", 0, kTimeslots - 1)); };
  out.push_back({"rx-bits", 3, 2,
                 [=](const Words& a) {
                   setReceived(trunk(a[0]), timeslot(a[1]), static_cast<uint8_t>(number(a[2], "bits", 0, 15)));
                 },
                 [=](const Words& a) { return std::to_string(rxBits(trunk(a[0]), timeslot(a[1]))); }});
  out.push_back({"tx-bits", 0, 2, nullptr,
                 [=](const Words& a) { return std::to_string(txBits(trunk(a[0]), timeslot(a[1]))); }});
  return out;
}

std::vector<Command> E1CasModel::commands() {
  return {{"hangup", 0, "hangup <path>", "cannot hang up", [this](const Words&) {
             hangUp();
             return std::vector<std::string>();
           }}};
}

int E1CasModel::onRecord(OpenFile&, unsigned long request, void* arg, Request& entry) {
  if (!knowsRequest(request)) return -ENOTTY;
  // Handled before the null test, because trunk 0 arrives as a null pointer.
  if (request == E1Cas::CAS_OPEN_TRUNK || request == E1Cas::CAS_CLOSE_TRUNK) {
    entry.bytes.resize(4);
    E1Cas::putU32(entry.bytes.data(), byValue(arg));
    return 0;
  }
  if (!arg) return -EFAULT;
  const uint8_t* p = static_cast<const uint8_t*>(arg);
  entry.bytes.assign(p, p + E1Cas::requestSize(request));
  return 0;
}

int E1CasModel::onIoctl(OpenFile& file, unsigned long request, void* arg, Request&) {
  if (request == E1Cas::CAS_OPEN_TRUNK || request == E1Cas::CAS_CLOSE_TRUNK) {
    uint32_t trunk = byValue(arg);
    // The value is unsigned, so a trunk passed as -1 becomes 4294967295 and fails here too.
    if (trunk >= static_cast<uint32_t>(kTrunks)) return -EINVAL;
    if (request == E1Cas::CAS_OPEN_TRUNK) {
      // Opening an open trunk succeeds but keeps the first owner: if file 1 and then file 2 open
      // trunk 2, closing file 2 leaves it open.
      if (!trunks_[trunk].open) trunks_[trunk] = Trunk{true, file.id};
    } else {
      // The owner is not compared, so any open file can close the trunk.
      if (!trunks_[trunk].open) return -EINVAL;
      dropTrunk(static_cast<int>(trunk));
    }
    return 0;
  }

  E1Cas::cas_channel rec;
  std::memcpy(&rec, arg, sizeof rec);
  uint32_t trunk = rec.trunk();
  uint32_t ts = rec.timeslot();
  // The range test comes first because trunk indexes trunks_ right after it.
  if (trunk >= static_cast<uint32_t>(kTrunks) || !trunks_[trunk].open || !validTimeslot(ts)) return -EINVAL;
  Channel& ch = channels_[trunk][ts];

  switch (request) {
    case E1Cas::CAS_SET:
      // Only CAS_SET needs the timeslot open; CAS_GET just needs an open trunk.
      if (!ch.open) return -EINVAL;
      ch.tx = rec.tx & 0x0F;
      return 0;
    case E1Cas::CAS_GET:
      rec.rx = ch.rx;
      rec.tx = ch.tx;
      // The answer goes back in the caller's own record, with trunk and timeslot unchanged.
      std::memcpy(arg, &rec, sizeof rec);
      return 0;
    default: {  // CAS_CHANNEL
      E1Cas::ChannelRequest req;
      std::memcpy(&req, arg, sizeof req);
      if (req.operation() == E1Cas::kChannelOpen) {
        // Opening an open timeslot also succeeds and replaces its transmitted bits.
        ch.open = true;
        ch.tx = rec.tx & 0x0F;
        return 0;
      }
      if (req.operation() == E1Cas::kChannelClose) {
        // Succeeds on a closed timeslot too, and keeps the received bits.
        ch.open = false;
        ch.tx = 0;
        return 0;
      }
      return -EINVAL;
    }
  }
}

std::ostream& operator<<(std::ostream& os, const E1CasModel::Call& c) {
  os << name(c.op) << '(' << c.trunk;
  // A negative timeslot means the call had none or its record was not taken, so it is left out.
  if (c.timeslot >= 0) os << ", " << c.timeslot;
  if (c.op == E1CasModel::Op::Set || c.op == E1CasModel::Op::ChannelOpen) os << ", tx " << c.tx;
  // An unknown operation in a full record shows both bit fields; a CAS_CHANNEL record of the wrong
  // size prints as "other(-1)" before any result.
  if (c.op == E1CasModel::Op::Other && c.timeslot >= 0) os << ", rx " << c.rx << ", tx " << c.tx;
  os << ')';
  if (c.result != 0) os << " = " << c.result;
  if (c.error != 0) os << " errno " << c.error;
  return os;
}

}  // namespace Sim
