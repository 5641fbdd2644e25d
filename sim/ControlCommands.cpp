#include "sim/ControlCommands.h"

#include <errno.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "core/Hex.h"
#include "sim/Board.h"
#include "sim/DspModel.h"
#include "sim/DtmfModel.h"
#include "sim/E1CasModel.h"
#include "sim/HalModel.h"
#include "sim/MaintenanceModel.h"
#include "sim/MccModel.h"
#include "sim/WatchdogModel.h"

namespace Sim {
namespace {

// A refused command; its text becomes the "error" line.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Words = std::vector<std::string>;

Words split(const std::string& line) {
  Words out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

long long number(const std::string& text, const char* what) {
  if (text.empty()) throw Refused(std::string("bad ") + what);
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') throw Refused(std::string("bad ") + what + " '" + text + "'");
  return v;
}

long long number(const std::string& text, const char* what, long long low, long long high) {
  long long v = number(text, what);
  if (v < low || v > high) throw Refused(std::string(what) + " out of range '" + text + "'");
  return v;
}

bool flag(const std::string& text) {
  if (text == "1" || text == "on" || text == "true" || text == "yes") return true;
  if (text == "0" || text == "off" || text == "false" || text == "no") return false;
  throw Refused("bad flag '" + text + "'");
}

std::vector<uint8_t> bytes(const std::string& text) {
  std::vector<uint8_t> out;
  std::string why;
  if (!ext::parseHex(text, out, &why)) {
    throw Refused(why == "odd number of hex digits" ? "odd number of hex digits '" + text + "'" : "bad hex '" + text + "'");
  }
  return out;
}

std::string quoted(const std::vector<uint8_t>& data) {
  std::string out = "\"";
  static const char digits[] = "0123456789abcdef";
  for (uint8_t b : data) {
    if (b == '"' || b == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
    } else if (b >= 0x20 && b < 0x7F) {
      out.push_back(static_cast<char>(b));
    } else {
      out += "\\x";
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 15]);
    }
  }
  return out + "\"";
}

template <class T>
std::string text(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

void need(const Words& w, size_t count, const char* usage) {
  if (w.size() != count) throw Refused(std::string("usage: ") + usage);
}

// The model's own reading of a request; "" when it has none.
std::string reading(const DeviceModel& model, const Request& r) {
  if (dynamic_cast<const WatchdogModel*>(&model)) return r.kind == RequestKind::Write ? quoted(r.bytes) : "";
  if (r.kind != RequestKind::Ioctl) return "";
  if (dynamic_cast<const HalModel*>(&model)) return text(HalModel::decode(r));
  if (dynamic_cast<const MaintenanceModel*>(&model)) return text(MaintenanceModel::decode(r));
  if (dynamic_cast<const E1CasModel*>(&model)) return text(E1CasModel::decode(r));
  if (dynamic_cast<const DtmfModel*>(&model)) return DtmfModel::decode(r);
  if (dynamic_cast<const DspModel*>(&model)) return DspModel::decode(r);
  if (dynamic_cast<const MccModel*>(&model)) {
    if (r.number == Mcc::MCC_ALLOCATE && !r.bytes.empty()) {
      Mcc::Allocation a = MccModel::allocationOf(r);
      std::ostringstream os;
      os << "MCC_ALLOCATE type=" << a.type << " size=" << a.size << " rx=" << a.rx << " tx=" << a.tx;
      return os.str();
    }
    if (r.number == Mcc::MCC_ALLOCATE) return "MCC_ALLOCATE";
    if (r.number == Mcc::MCC_TIMESLOT) return "MCC_TIMESLOT";
    if (r.number == Mcc::MCC_COUNT) return "MCC_COUNT";
  }
  return "";
}

const struct {
  const char* name;
  int value;
} kErrnos[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},       {"EINTR", EINTR},           {"EIO", EIO},       {"ENXIO", ENXIO},
    {"EBADF", EBADF},   {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM},         {"EACCES", EACCES}, {"EFAULT", EFAULT},
    {"EBUSY", EBUSY},   {"EEXIST", EEXIST},       {"ENODEV", ENODEV},         {"EINVAL", EINVAL}, {"ENFILE", ENFILE},
    {"EMFILE", EMFILE}, {"ENOTTY", ENOTTY},       {"ENOSPC", ENOSPC},         {"EPIPE", EPIPE},   {"ERANGE", ERANGE},
    {"ENOSYS", ENOSYS}, {"ETIMEDOUT", ETIMEDOUT}, {"ECONNRESET", ECONNRESET},
};

int errnoArgument(const std::string& text) {
  int err = ControlCommands::errnoValue(text);
  if (err <= 0) throw Refused("bad errno '" + text + "'");
  return err;
}

bool kindOf(const std::string& text, RequestKind& kind) {
  static const RequestKind kinds[] = {RequestKind::Open, RequestKind::Ioctl, RequestKind::Read, RequestKind::Write,
                                      RequestKind::Close};
  for (RequestKind k : kinds)
    if (text == toString(k)) {
      kind = k;
      return true;
    }
  return false;
}

template <class T>
T* as(DeviceModel& model) {
  return dynamic_cast<T*>(&model);
}

// One model-specific property: set takes exactly setArgs words after its
// name, get takes getArgs; either may be missing.
struct Property {
  const char* name;
  size_t setArgs;
  size_t getArgs;
  std::function<void(DeviceModel&, const Words&)> set;
  std::function<std::string(DeviceModel&, const Words&)> get;
};

int chip(const std::string& w) { return static_cast<int>(number(w, "chip", 0, HalModel::kSpiChips - 1)); }
int reg(const std::string& w) { return static_cast<int>(number(w, "register", 0, 255)); }
int byteValue(const std::string& w) { return static_cast<int>(number(w, "byte", 0, 255)); }
int channelNumber(const std::string& w) { return static_cast<int>(number(w, "channel", 0, 0xFFFF)); }
int trunk(const std::string& w, int trunks) { return static_cast<int>(number(w, "trunk", 0, trunks - 1)); }

MccModel::Pool pool(const std::string& w) {
  if (w == "data") return MccModel::DataPool;
  if (w == "bri") return MccModel::BriPool;
  if (w == "transparent") return MccModel::TransparentPool;
  throw Refused("bad pool '" + w + "'");
}

uint32_t& statusField(MaintenanceModel::Status& s, const std::string& w) {
  if (w == "slips") return s.slips;
  if (w == "lossBF") return s.lossBF;
  if (w == "lossCarrier") return s.lossCarrier;
  if (w == "lossAIS") return s.lossAIS;
  if (w == "lossRAI") return s.lossRAI;
  if (w == "state") return s.state;
  throw Refused("bad status field '" + w + "'");
}

int timeslot(const std::string& w) { return static_cast<int>(number(w, "timeslot", 0, E1CasModel::kTimeslots - 1)); }

// The properties a model offers; "present" is every model's.
std::vector<Property> properties(DeviceModel& model) {
  std::vector<Property> out;
  out.push_back({"present", 1, 0, [](DeviceModel& m, const Words& a) { m.setPresent(flag(a[0])); },
                 [](DeviceModel& m, const Words&) { return std::string(m.present() ? "1" : "0"); }});
  if (as<WatchdogModel>(model)) {
    out.push_back({"state", 0, 0, nullptr, [](DeviceModel& m, const Words&) {
                     return std::string(as<WatchdogModel>(m)->state() == WatchdogModel::State::Started ? "started"
                                                                                                       : "stopped");
                   }});
  }
  if (as<HalModel>(model)) {
    out.push_back(
        {"spi-present", 1, 0, [](DeviceModel& m, const Words& a) { as<HalModel>(m)->setSpiPresent(flag(a[0])); },
         [](DeviceModel& m, const Words&) { return std::string(as<HalModel>(m)->spiPresent() ? "1" : "0"); }});
    out.push_back({"spi-register", 3, 2,
                   [](DeviceModel& m, const Words& a) {
                     as<HalModel>(m)->setSpiRegister(chip(a[0]), reg(a[1]), static_cast<uint8_t>(byteValue(a[2])));
                   },
                   [](DeviceModel& m, const Words& a) {
                     return std::to_string(as<HalModel>(m)->spiRegister(chip(a[0]), reg(a[1])));
                   }});
    out.push_back(
        {"seen", 2, 1,
         [](DeviceModel& m, const Words& a) {
           auto* hal = as<HalModel>(m);
           if (a[1] == "none")
             hal->clearSeen(channelNumber(a[0]));
           else
             hal->setSeen(channelNumber(a[0]), byteValue(a[1]));
         },
         [](DeviceModel& m, const Words& a) { return std::to_string(as<HalModel>(m)->seen(channelNumber(a[0]))); }});
    out.push_back({"clock-source", 0, 0, nullptr,
                   [](DeviceModel& m, const Words&) { return std::to_string(as<HalModel>(m)->clockSource()); }});
    out.push_back({"output", 0, 1, nullptr, [](DeviceModel& m, const Words& a) {
                     HalModel::Output o = as<HalModel>(m)->output(channelNumber(a[0]));
                     switch (o.state) {
                       case HalModel::OutputState::Connected:
                         return "source " + std::to_string(o.source);
                       case HalModel::OutputState::Constant:
                         return "byte " + std::to_string(o.byte);
                       case HalModel::OutputState::Off:
                         return std::string("off");
                       default:
                         return std::string("untouched");
                     }
                   }});
  }
  if (as<MccModel>(model)) {
    out.push_back({"capacity", 3, 0,
                   [](DeviceModel& m, const Words& a) {
                     as<MccModel>(m)->setCapacity(static_cast<int>(number(a[0], "count", 0, 4096)),
                                                  static_cast<int>(number(a[1], "count", 0, 4096)),
                                                  static_cast<int>(number(a[2], "count", 0, 4096)));
                   },
                   nullptr});
    out.push_back({"first-channel", 1, 0,
                   [](DeviceModel& m, const Words& a) { as<MccModel>(m)->setFirstChannel(channelNumber(a[0])); },
                   [](DeviceModel& m, const Words&) { return std::to_string(as<MccModel>(m)->firstChannel()); }});
    out.push_back({"free", 0, 1, nullptr, [](DeviceModel& m, const Words& a) {
                     return std::to_string(as<MccModel>(m)->freeChannels(pool(a[0])));
                   }});
    out.push_back({"sent", 0, 1, nullptr,
                   [](DeviceModel& m, const Words& a) { return as<MccModel>(m)->writtenText(channelNumber(a[0])); }});
    out.push_back({"channels", 0, 0, nullptr, [](DeviceModel& m, const Words&) {
                     std::string out;
                     for (const MccModel::Channel* c : as<MccModel>(m)->channels())
                       out += (out.empty() ? "" : " ") + std::to_string(c->number);
                     return out;
                   }});
  }
  if (as<MaintenanceModel>(model)) {
    out.push_back({"status", 3, 2,
                   [](DeviceModel& m, const Words& a) {
                     statusField(as<MaintenanceModel>(m)->status(trunk(a[0], MaintenanceModel::kTrunks)), a[1]) =
                         static_cast<uint32_t>(number(a[2], "value", 0, 0xFFFFFFFFll));
                   },
                   [](DeviceModel& m, const Words& a) {
                     return std::to_string(statusField(as<MaintenanceModel>(m)->status(trunk(a[0], MaintenanceModel::kTrunks)), a[1]));
                   }});
    out.push_back({"tclk", 0, 0, nullptr,
                   [](DeviceModel& m, const Words&) { return std::to_string(as<MaintenanceModel>(m)->tclk()); }});
    out.push_back({"source", 0, 0, nullptr,
                   [](DeviceModel& m, const Words&) { return std::to_string(as<MaintenanceModel>(m)->source()); }});
  }
  if (as<E1CasModel>(model)) {
    out.push_back({"rx-bits", 3, 2,
                   [](DeviceModel& m, const Words& a) {
                     as<E1CasModel>(m)->setReceived(trunk(a[0], E1CasModel::kTrunks), timeslot(a[1]),
                                                    static_cast<uint8_t>(number(a[2], "bits", 0, 15)));
                   },
                   [](DeviceModel& m, const Words& a) {
                     return std::to_string(as<E1CasModel>(m)->rxBits(trunk(a[0], E1CasModel::kTrunks), timeslot(a[1])));
                   }});
    out.push_back({"tx-bits", 0, 2, nullptr, [](DeviceModel& m, const Words& a) {
                     return std::to_string(as<E1CasModel>(m)->txBits(trunk(a[0], E1CasModel::kTrunks), timeslot(a[1])));
                   }});
  }
  if (as<DspModel>(model)) {
    out.push_back({"vad-version", 1, 0,
                   [](DeviceModel& m, const Words& a) {
                     as<DspModel>(m)->setVadVersion(static_cast<int>(number(a[0], "version", 0, 0x7FFFFFFF)));
                   },
                   [](DeviceModel& m, const Words&) { return std::to_string(as<DspModel>(m)->vadVersion()); }});
  }
  return out;
}

const char* const kHelp[] = {
    "help",
    "models",
    "log <path> [<from>]",
    "clear <path>",
    "files <path>",
    "raise <path> <hex> [<file>]",
    "fail <path> open|ioctl|read|write|close|<request> <errno>",
    "return <path> <value>",
    "set <path> <property> <args...>",
    "get <path> <property> [<args...>]",
    "receive <path> <channel> <hex>",
    "hangup <path> [<channel>]",
};

}  // namespace

std::string ControlCommands::Reply::text() const {
  std::string out = ok ? "ok\n" : "error " + error + "\n";
  for (const std::string& l : lines) out += l + "\n";
  return out + ".\n";
}

std::string ControlCommands::errnoName(int err) {
  for (const auto& e : kErrnos)
    if (e.value == err) return e.name;
  return "";
}

int ControlCommands::errnoValue(const std::string& text) {
  for (const auto& e : kErrnos)
    if (text == e.name) return e.value;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v <= 0 || v > 4095) return -1;
  return static_cast<int>(v);
}

std::string ControlCommands::describe(const DeviceModel& model, const Request& r, size_t index) {
  std::ostringstream os;
  os << index << " t=" << r.when << ' ' << toString(r.kind) << " file=" << r.file;
  switch (r.kind) {
    case RequestKind::Open:
      os << " flags=0x" << std::hex << r.number << std::dec;
      break;
    case RequestKind::Ioctl: {
      char number[24];
      snprintf(number, sizeof number, "0x%08lx", r.number);
      os << " req=" << number;
      if (!r.bytes.empty()) os << " rec=" << ext::hexOf(r.bytes);
      break;
    }
    case RequestKind::Read:
    case RequestKind::Write:
      if (!r.bytes.empty()) os << " data=" << ext::hexOf(r.bytes);
      break;
    case RequestKind::Close:
      break;
  }
  os << " -> " << r.result;
  if (r.result == -1) {
    std::string name = errnoName(r.error);
    os << ' ' << (name.empty() ? std::to_string(r.error) : name);
  }
  std::string own = reading(model, r);
  if (!own.empty()) os << " | " << own;
  return os.str();
}

void ControlCommands::dump(std::ostream& out) {
  for (const std::string& path : board_.paths()) {
    DeviceModel& m = board_.model(path);
    out << "== " << path << '\n';
    const std::vector<Request>& log = m.requests();
    for (size_t i = 0; i < log.size(); ++i) out << describe(m, log[i], i) << '\n';
  }
  out.flush();
}

ControlCommands::Reply ControlCommands::execute(const std::string& line) {
  Reply reply;
  try {
    Words w = split(line);
    if (w.empty()) throw Refused("empty command");
    const std::string& cmd = w[0];
    if (cmd == "help") {
      for (const char* h : kHelp) reply.lines.push_back(h);
      return reply;
    }
    if (cmd == "models") {
      for (const std::string& path : board_.paths()) {
        DeviceModel& m = board_.model(path);
        size_t files = m.openFiles().size();
        reply.lines.push_back(path + " present=" + (m.present() ? "1" : "0") + " files=" + std::to_string(files) +
                              " requests=" + std::to_string(m.requests().size()));
      }
      return reply;
    }

    if (w.size() < 2) throw Refused("usage: " + cmd + " <path> ...");
    DeviceModel* found = board_.findModel(w[1]);
    if (!found) {
      bool known = false;
      for (const char* h : kHelp) known = known || split(h)[0] == cmd;
      throw Refused(known ? "no model at " + w[1] : "unknown command '" + cmd + "'");
    }
    DeviceModel& model = *found;

    if (cmd == "log") {
      if (w.size() > 3) throw Refused("usage: log <path> [<from>]");
      const std::vector<Request>& log = model.requests();
      size_t from = w.size() == 3 ? static_cast<size_t>(number(w[2], "index", 0, 0x7FFFFFFF)) : 0;
      for (size_t i = from; i < log.size(); ++i) reply.lines.push_back(describe(model, log[i], i));
    } else if (cmd == "clear") {
      need(w, 2, "clear <path>");
      model.clearRequests();
    } else if (cmd == "files") {
      need(w, 2, "files <path>");
      for (const auto& f : model.openFiles()) {
        std::ostringstream os;
        os << f.first << " flags=0x" << std::hex << f.second->flags << std::dec
           << " pending=" << f.second->pending.size();
        reply.lines.push_back(os.str());
      }
    } else if (cmd == "raise") {
      if (w.size() != 3 && w.size() != 4) throw Refused("usage: raise <path> <hex> [<file>]");
      std::vector<uint8_t> record = bytes(w[2]);
      if (record.empty()) throw Refused("empty record");
      if (w.size() == 4) {
        model.collect();
        OpenFile* file = model.findFile(static_cast<uint64_t>(number(w[3], "file", 0, 0x7FFFFFFFFFFFFFFFll)));
        if (!file) throw Refused("no open file " + w[3]);
        model.raise(*file, record);
        reply.lines.push_back("1");
      } else {
        reply.lines.push_back(std::to_string(model.raise(record)));
      }
    } else if (cmd == "fail") {
      need(w, 4, "fail <path> open|ioctl|read|write|close|<request> <errno>");
      int err = errnoArgument(w[3]);
      RequestKind kind;
      if (kindOf(w[2], kind)) {
        model.failNext(kind, err);
      } else {
        unsigned long request = static_cast<unsigned long>(number(w[2], "request", 0, 0xFFFFFFFFll));
        if (auto* m = as<HalModel>(model))
          m->failRequest(request, err);
        else if (auto* m = as<MaintenanceModel>(model))
          m->failRequest(request, err);
        else if (auto* m = as<E1CasModel>(model))
          m->failRequest(request, err);
        else if (auto* m = as<DtmfModel>(model))
          m->failRequest(request, err);
        else if (auto* m = as<DspModel>(model))
          m->failRequest(request, err);
        else
          throw Refused(w[1] + " fails requests by kind only");
      }
    } else if (cmd == "return") {
      need(w, 3, "return <path> <value>");
      model.returnNext(static_cast<int>(number(w[2], "value", -0x80000000ll, 0x7FFFFFFF)));
    } else if (cmd == "set" || cmd == "get") {
      if (w.size() < 3) throw Refused("usage: " + cmd + " <path> <property> ...");
      Words args(w.begin() + 3, w.end());
      bool done = false;
      for (const Property& p : properties(model)) {
        if (w[2] != p.name) continue;
        if (cmd == "set") {
          if (!p.set) throw Refused(w[2] + " is read-only");
          if (args.size() != p.setArgs) throw Refused(w[2] + " takes " + std::to_string(p.setArgs) + " value(s)");
          p.set(model, args);
        } else {
          if (!p.get) throw Refused(w[2] + " cannot be read");
          if (args.size() != p.getArgs) throw Refused(w[2] + " takes " + std::to_string(p.getArgs) + " argument(s)");
          reply.lines.push_back(p.get(model, args));
        }
        done = true;
        break;
      }
      if (!done) throw Refused("no property " + w[2] + " on " + w[1]);
    } else if (cmd == "receive") {
      need(w, 4, "receive <path> <channel> <hex>");
      auto* mcc = as<MccModel>(model);
      if (!mcc) throw Refused(w[1] + " has no line frames");
      if (!mcc->receive(channelNumber(w[2]), bytes(w[3]))) throw Refused("no channel " + w[2]);
    } else if (cmd == "hangup") {
      if (auto* mcc = as<MccModel>(model)) {
        need(w, 3, "hangup <path> <channel>");
        if (!mcc->hangUp(channelNumber(w[2]))) throw Refused("no channel " + w[2]);
      } else if (auto* cas = as<E1CasModel>(model)) {
        need(w, 2, "hangup <path>");
        cas->hangUp();
      } else {
        throw Refused(w[1] + " cannot hang up");
      }
    } else {
      throw Refused("unknown command '" + cmd + "'");
    }
  } catch (const std::exception& e) {
    // Refused, or a model that would not take the value.
    reply.ok = false;
    reply.error = e.what();
    reply.lines.clear();
  }
  return reply;
}

}  // namespace Sim
