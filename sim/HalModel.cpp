/*
 * Answers the ioctls of a simulated board and keeps the board state behind them. onRecord is the
 * gate: it refuses unknown numbers and null arguments and copies the argument into the log entry.
 * onIoctl counts on those checks, then reads or changes the switch outputs, clock, SPI registers,
 * status bytes or LED mask. The setters and properties() reach the same members, so a value set
 * there shows in the next request. decode() turns log entries back into calls, and the stream
 * operator gives them their text for reading().
 */
#include "sim/HalModel.h"

#include <errno.h>

#include <cstring>
#include <map>
#include <sstream>

#include "hardware/HalDevice.h"
#include "sim/ControlCommands.h"

namespace Sim {
namespace {

const char* name(HalModel::Op op) {
  switch (op) {
    case HalModel::Op::MuxConnect: return "connect";
    case HalModel::Op::MuxDisable: return "disable";
    case HalModel::Op::MuxWrite: return "write";
    case HalModel::Op::MuxRead: return "read";
    case HalModel::Op::ClockSelect: return "clock";
    case HalModel::Op::SpiRead: return "spiRead";
    case HalModel::Op::SpiWrite: return "spiWrite";
    case HalModel::Op::DipRead: return "dipRead";
    case HalModel::Op::PowerRead: return "powerRead";
    case HalModel::Op::LedWrite: return "ledWrite";
    case HalModel::Op::Other: return "other";
  }
  return "?";
}

}  // namespace

HalModel::HalModel() : DeviceModel(kPath), flat_(kFlatChannels) {}

// Only the log entry is read, not the present board state, so a call decodes the same after later
// requests. A number that no case matches stays Op::Other and is told apart by c.number.
HalModel::Call HalModel::decode(const Request& r) {
  Call c;
  c.number = r.number;
  c.file = r.file;
  c.result = r.result;
  c.error = r.error;
  // A request failed before the model took its record (DeviceModel::failNext)
  // keeps its kind with no arguments.
  Hal::MuxPair pair;
  Hal::MuxChannel one;
  Hal::ClockSource clock;
  Hal::SpiAccess spi;
  switch (r.number) {
    case Hal::MUX_CONNECT:
    case Hal::MUX_WRITE:
    case Hal::MUX_READ:
      c.op = r.number == Hal::MUX_CONNECT ? Op::MuxConnect : r.number == Hal::MUX_WRITE ? Op::MuxWrite : Op::MuxRead;
      if (take(r.bytes, &pair)) {
        c.a = pair.channel;
        c.b = pair.value;
      }
      break;
    case Hal::MUX_DISABLE:
      c.op = Op::MuxDisable;
      if (take(r.bytes, &one)) c.a = one.channel;
      break;
    case Hal::HW_CLOCK_SELECT:
      c.op = Op::ClockSelect;
      if (take(r.bytes, &clock)) c.a = clock.source;
      break;
    case Hal::SPI_READ:
    case Hal::SPI_WRITE:
      c.op = r.number == Hal::SPI_READ ? Op::SpiRead : Op::SpiWrite;
      if (take(r.bytes, &spi)) {
        c.a = spi.channel;
        c.b = spi.reg;
        c.c = spi.value;
      }
      break;
    case Hal::DIP_READ:
    case Hal::POWER_READ:
    case Hal::E1_LED_WRITE:
      c.op = r.number == Hal::DIP_READ ? Op::DipRead : r.number == Hal::POWER_READ ? Op::PowerRead : Op::LedWrite;
      if (r.bytes.size() == 1) c.a = r.bytes[0];
      break;
    default:
      break;
  }
  return c;
}

std::vector<HalModel::Call> HalModel::calls() const {
  std::vector<Call> out;
  for (const Request& r : requests())
    if (r.kind == RequestKind::Ioctl) out.push_back(decode(r));
  return out;
}

std::vector<int> HalModel::ledWrites() const {
  std::vector<int> out;
  // Failed writes are left out, as are entries whose byte was not recorded.
  for (const Request& r : requests())
    if (r.kind == RequestKind::Ioctl && r.number == Hal::E1_LED_WRITE && r.result >= 0 && r.bytes.size() == 1)
      out.push_back(r.bytes[0]);
  return out;
}

HalModel::Output HalModel::output(int channel) const {
  // Negative numbers and those from 16384 up are looked for in the map; one that is absent there
  // reads as a default Output, which is Untouched.
  if (channel >= 0 && channel < kFlatChannels) return flat_[static_cast<size_t>(channel)];
  auto it = outputs_.find(channel);
  return it == outputs_.end() ? Output() : it->second;
}

HalModel::Output& HalModel::setOutput(int channel) {
  // The channel must not be negative, as it would pass this test and index outside the table;
  // onIoctl checks onBus before each call.
  if (channel < kFlatChannels) return flat_[static_cast<size_t>(channel)];
  return outputs_[channel];
}

int HalModel::seen(int channel) const { return seenFrom(channel, 0); }

void HalModel::setStuck(int channel, int err) {
  // Clearing removes the entry instead of storing 0, which keeps stuck_ empty while no fault is
  // set; onIoctl tests that to skip the lookup.
  if (err > 0)
    stuck_[channel] = err;
  else
    stuck_.erase(channel);
}

int HalModel::stuck(int channel) const {
  auto it = stuck_.find(channel);
  return it == stuck_.end() ? 0 : it->second;
}

// A loop of connections shows an undriven timeslot.
int HalModel::seenFrom(int channel, int depth) const {
  // The override is looked up at each hop, not just the first: with 5 connected to 6 and no
  // override on 5, setSeen(6, 42) makes seen(5) give 42, whatever output 6 carries.
  if (!seen_.empty()) {
    auto s = seen_.find(channel);
    if (s != seen_.end()) return s->second;
  }
  // Depth starts at 0, so a constant byte 16 connections away is still found, while one a hop
  // further gives 0xFF. The limit also ends the recursion when 5 is connected to 6 and 6 to 5.
  if (depth > 16) return 0xFF;
  Output o = output(channel);
  switch (o.state) {
    case OutputState::Constant: return o.byte;
    case OutputState::Connected: return seenFrom(o.source, depth + 1);
    default: return 0xFF;
  }
}

// onIoctl treats whatever its cases leave over as an SPI access. A number added here needs its own
// case there, or its argument would be read as an SpiAccess.
bool HalModel::knowsRequest(unsigned long request) const {
  return request == Hal::MUX_CONNECT || request == Hal::MUX_DISABLE || request == Hal::MUX_WRITE ||
         request == Hal::MUX_READ || request == Hal::HW_CLOCK_SELECT || request == Hal::SPI_READ ||
         request == Hal::SPI_WRITE || request == Hal::DIP_READ || request == Hal::POWER_READ ||
         request == Hal::E1_LED_WRITE;
}

std::string HalModel::reading(const Request& r) const {
  if (r.kind != RequestKind::Ioctl) return "";
  std::ostringstream os;
  os << decode(r);
  return os.str();
}

std::vector<Property> HalModel::properties() {
  std::vector<Property> out = DeviceModel::properties();
  // The chip and register bounds given to number() match the sizes of spi_, which its accessors
  // index directly. Channels run to 65535, so outputs beyond the bus can be asked about too.
  auto chip = [](const std::string& w) { return static_cast<int>(number(w, "chip", 0, kSpiChips - 1)); };
  auto reg = [](const std::string& w) { return static_cast<int>(number(w, "register", 0, 255)); };
  auto byte = [](const std::string& w) { return static_cast<int>(number(w, "byte", 0, 255)); };
  auto channel = [](const std::string& w) { return static_cast<int>(number(w, "channel", 0, 0xFFFF)); };
  // The two counts are the words the setter and the getter use: three to set spi-register, two to
  // read it. The closures hold this, so the model must outlive the list.
  out.push_back({"spi-present", 1, 0, [this](const Words& a) { setSpiPresent(flag(a[0])); },
                 [this](const Words&) { return std::string(spiPresent() ? "1" : "0"); }});
  out.push_back({"spi-register", 3, 2,
                 [=](const Words& a) { setSpiRegister(chip(a[0]), reg(a[1]), static_cast<uint8_t>(byte(a[2]))); },
                 [=](const Words& a) { return std::to_string(spiRegister(chip(a[0]), reg(a[1]))); }});
  out.push_back({"seen", 2, 1,
                 [=](const Words& a) {
                   if (a[1] == "none")
                     clearSeen(channel(a[0]));
                   else
                     setSeen(channel(a[0]), byte(a[1]));
                 },
                 [=](const Words& a) { return std::to_string(seen(channel(a[0]))); }});
  out.push_back({"stuck", 2, 1,
                 [=](const Words& a) {
                   // The word none becomes 0, which setStuck takes as clear. A negative value has
                   // to be refused here, since setStuck would clear the fault for it as well.
                   const int err = a[1] == "none" ? 0 : ControlCommands::errnoValue(a[1]);
                   if (err < 0) throw Refused("bad errno '" + a[1] + "'");
                   setStuck(channel(a[0]), err);
                 },
                 [=](const Words& a) {
                   const int err = stuck(channel(a[0]));
                   return err ? ControlCommands::errnoName(err) : std::string("none");
                 }});
  out.push_back({"clock-source", 0, 0, nullptr, [this](const Words&) { return std::to_string(clockSource()); }});
  out.push_back({"output", 0, 1, nullptr, [=](const Words& a) { return text(output(channel(a[0]))); }});
  out.push_back({"dip", 1, 0, [=](const Words& a) { setDip(static_cast<uint8_t>(byte(a[0]))); },
                 [this](const Words&) { return std::to_string(dip()); }});
  out.push_back({"power", 1, 0, [=](const Words& a) { setPower(static_cast<uint8_t>(byte(a[0]))); },
                 [this](const Words&) { return std::to_string(power()); }});
  out.push_back({"led-mask", 0, 0, nullptr, [this](const Words&) { return std::to_string(ledMask()); }});
  out.push_back({"led-writes", 0, 0, nullptr, [this](const Words&) {
                   std::string text;
                   for (int m : ledWrites()) text += (text.empty() ? "" : " ") + std::to_string(m);
                   return text;
                 }});
  return out;
}

std::string HalModel::text(const Output& o) {
  switch (o.state) {
    case OutputState::Connected: return "source " + std::to_string(o.source);
    case OutputState::Constant: return "byte " + std::to_string(o.byte);
    case OutputState::Off: return "off";
    default: return "untouched";
  }
}

std::vector<Command> HalModel::commands() {
  return {{"outputs", 0, "outputs <path>", "has no switch", [this](const Words&) {
             // The ordered map is what sorts the lines, as outputs_ has no order of its own. A
             // disabled output counts as touched and is listed as off.
             std::map<int, std::string> touched;
             for (size_t n = 0; n < flat_.size(); ++n)
               if (flat_[n].state != OutputState::Untouched) touched[static_cast<int>(n)] = text(flat_[n]);
             for (const auto& o : outputs_)
               if (o.second.state != OutputState::Untouched) touched[o.first] = text(o.second);
             std::vector<std::string> lines;
             for (const auto& t : touched) lines.push_back(std::to_string(t.first) + ' ' + t.second);
             return lines;
           }}};
}

int HalModel::onRecord(OpenFile&, unsigned long request, void* arg, Request& entry) {
  if (!knowsRequest(request)) return -ENOTTY;
  if (!arg) return -EFAULT;
  const uint8_t* p = static_cast<const uint8_t*>(arg);
  // Copied before onIoctl acts, so the log keeps what was passed in: a MUX_READ entry holds the
  // caller's byte, not the one written back.
  entry.bytes.assign(p, p + Hal::requestSize(request));
  return 0;
}

int HalModel::onIoctl(OpenFile&, unsigned long request, void* arg, Request&) {
  // The fault test comes before the range checks, so a stuck output gives its own errno even when
  // the value is bad too. Copying just a MuxChannel relies on the channel coming first in MuxPair.
  if (!stuck_.empty() && (request == Hal::MUX_CONNECT || request == Hal::MUX_WRITE || request == Hal::MUX_DISABLE)) {
    Hal::MuxChannel r;
    std::memcpy(&r, arg, sizeof r);
    if (const int err = stuck(r.channel)) return -err;
  }
  switch (request) {
    case Hal::MUX_CONNECT: {
      Hal::MuxPair r;
      std::memcpy(&r, arg, sizeof r);
      // Only the output must lie on the bus; a source just has to be non-negative. Source 12000 is
      // accepted and shows 0xFF unless setSeen gave it a byte.
      if (!onBus(r.channel) || r.value < 0) return -EINVAL;
      setOutput(r.channel) = Output{OutputState::Connected, r.value, -1};
      return 0;
    }
    case Hal::MUX_DISABLE: {
      Hal::MuxChannel r;
      std::memcpy(&r, arg, sizeof r);
      if (!onBus(r.channel)) return -EINVAL;
      setOutput(r.channel) = Output{OutputState::Off, -1, -1};
      return 0;
    }
    case Hal::MUX_WRITE: {
      Hal::MuxPair r;
      std::memcpy(&r, arg, sizeof r);
      if (!onBus(r.channel) || r.value < 0 || r.value > 255) return -EINVAL;
      setOutput(r.channel) = Output{OutputState::Constant, -1, r.value};
      return 0;
    }
    case Hal::MUX_READ: {
      Hal::MuxPair r;
      std::memcpy(&r, arg, sizeof r);
      if (!onBus(r.channel)) return -EINVAL;
      r.value = seen(r.channel);
      std::memcpy(arg, &r, sizeof r);
      return 0;
    }
    case Hal::HW_CLOCK_SELECT: {
      Hal::ClockSource r;
      std::memcpy(&r, arg, sizeof r);
      if (r.source < 0) return -EINVAL;
      clock_ = r.source;
      return 0;
    }
    case Hal::DIP_READ:
      *static_cast<uint8_t*>(arg) = dip_;
      return 0;
    case Hal::POWER_READ:
      *static_cast<uint8_t*>(arg) = power_;
      return 0;
    case Hal::E1_LED_WRITE:
      ledMask_ = *static_cast<const uint8_t*>(arg);
      return 0;
    default: {  // SPI_READ, SPI_WRITE
      if (!spiPresent_) return -ENODEV;
      Hal::SpiAccess r;
      std::memcpy(&r, arg, sizeof r);
      if (r.channel >= kSpiChips) return -EINVAL;
      // A register read answers through the ioctl result, not the record: a register holding 197
      // returns 197. The other reads write into the argument and return 0.
      if (request == Hal::SPI_READ) return spi_[r.channel][r.reg];
      spi_[r.channel][r.reg] = r.value;
      return 0;
    }
  }
}

std::ostream& operator<<(std::ostream& os, const HalModel::Call& c) {
  os << name(c.op) << '(';
  if (c.op == HalModel::Op::Other) os << "0x" << std::hex << c.number << std::dec;
  int32_t args[3] = {c.a, c.b, c.c};
  // The count follows the kind, so unused -1 fields stay out of the text; the final 2 covers
  // connect, write and read. Values print in decimal, as in spiRead(3, 51, 255) = 197.
  int n = c.op == HalModel::Op::MuxDisable || c.op == HalModel::Op::ClockSelect || c.op == HalModel::Op::DipRead ||
                  c.op == HalModel::Op::PowerRead || c.op == HalModel::Op::LedWrite
              ? 1
          : c.op == HalModel::Op::SpiRead || c.op == HalModel::Op::SpiWrite   ? 3
          : c.op == HalModel::Op::Other                                        ? 0
                                                                               : 2;
  for (int i = 0; i < n; ++i) os << (i ? ", " : "") << args[i];
  os << ')';
  if (c.result != 0) os << " = " << c.result;
  if (c.error != 0) os << " errno " << c.error;
  return os;
}

}  // namespace Sim
