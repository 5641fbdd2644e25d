/*
 * Plays a driver that carries frames on D channels. An open gets a State with a free channel
 * number, and ioctls hand out or take back the B channels beside it. Frames from the daemon come
 * through onWrite or straight into the socket, where drainDirect picks them up; both ways end in
 * keep, which stores a frame in the file's sent list and in written_. The sent list goes with the
 * open file, while written_ belongs to the model and outlives it.
 */
#include "sim/DspDataModel.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>
#include <set>
#include <sstream>

#include "core/Hex.h"
#include "core/MuxTime.h"

namespace Sim {

DspDataModel::DspDataModel() : DeviceModel(kPath) {}

std::vector<int> DspDataModel::dChannels() {
  std::set<int> out;
  for (auto& f : openFiles()) out.insert(state(*f.second).channel);
  return std::vector<int>(out.begin(), out.end());
}

std::vector<int> DspDataModel::bChannels(int dChannel) {
  OpenFile* f = fileOf(dChannel);
  if (!f) return {};
  const State& s = state(*f);
  return std::vector<int>(s.b, s.b + DspData::kBChannels);
}

bool DspDataModel::receive(int dChannel, const std::vector<uint8_t>& frame) {
  OpenFile* f = fileOf(dChannel);
  if (!f) return false;
  raise(*f, frame);
  return true;
}

std::vector<std::vector<uint8_t>> DspDataModel::takeSent(int dChannel) {
  OpenFile* f = fileOf(dChannel);
  if (!f) return {};
  drainDirect(*f);
  std::vector<std::vector<uint8_t>> out;
  // The swap empties the file's list, so a later call gives just the frames that came after this
  // one; written_ keeps its copies.
  out.swap(state(*f).sent);
  return out;
}

// Frames are matched by channel number, not by open file: when a number is freed and given out
// again, the frames of both opens appear together.
std::string DspDataModel::writtenText(int dChannel) const {
  std::string out;
  for (const Frame& f : written_)
    if (f.channel == dChannel) out += (out.empty() ? "" : " ") + std::to_string(f.when) + ":" + ext::hexOf(f.bytes);
  return out;
}

bool DspDataModel::knowsRequest(unsigned long request) const {
  return request == DspData::DSPDATA_GET_DCHANNEL || request == DspData::DSPDATA_ADD_BCHANNEL ||
         request == DspData::DSPDATA_DEL_BCHANNEL;
}

std::string DspDataModel::reading(const Request& r) const {
  if (r.kind != RequestKind::Ioctl) return "";
  std::ostringstream os;
  if (r.number == DspData::DSPDATA_GET_DCHANNEL) {
    os << "DSPDATA_GET_DCHANNEL";
  } else if (r.number == DspData::DSPDATA_ADD_BCHANNEL) {
    os << "DSPDATA_ADD_BCHANNEL";
    // A request refused for a null argument has no bytes to read. The channel printed is the one
    // the caller passed in, since onIoctl writes the handed-out number to arg and not to the log
    // entry.
    if (r.bytes.size() >= sizeof(DspData::BChannel)) {
      DspData::BChannel b;
      std::memcpy(&b, r.bytes.data(), sizeof b);
      os << " index=" << b.index << " channel=" << b.channel;
    }
  } else if (r.number == DspData::DSPDATA_DEL_BCHANNEL) {
    os << "DSPDATA_DEL_BCHANNEL";
    if (r.bytes.size() >= sizeof(uint32_t)) {
      uint32_t index;
      std::memcpy(&index, r.bytes.data(), sizeof index);
      os << " index=" << index;
    }
  }
  return os.str();
}

namespace {

int channelNumber(const std::string& w) { return static_cast<int>(number(w, "channel", 0, 0xFFFF)); }

std::string joined(const std::vector<int>& v) {
  std::string out;
  for (int n : v) out += (out.empty() ? "" : " ") + std::to_string(n);
  return out;
}

}  // namespace

std::vector<Property> DspDataModel::properties() {
  std::vector<Property> out = DeviceModel::properties();
  out.push_back({"first-channel", 1, 0, [this](const Words& a) { setFirstChannel(channelNumber(a[0])); },
                 [this](const Words&) { return std::to_string(firstChannel()); }});
  out.push_back({"channels", 0, 0, nullptr, [this](const Words&) { return joined(dChannels()); }});
  out.push_back(
      {"b-channels", 0, 1, nullptr, [this](const Words& a) { return joined(bChannels(channelNumber(a[0]))); }});
  out.push_back({"sent", 0, 1, nullptr, [this](const Words& a) {
                   const int dChannel = channelNumber(a[0]);
                   refuseLongAnswer(stampedHexSize(written_, [&](const Frame& f) { return f.channel == dChannel; }),
                                    "sent on channel " + a[0]);
                   return writtenText(dChannel);
                 }});
  return out;
}

std::vector<Command> DspDataModel::commands() {
  std::vector<Command> out;
  out.push_back({"receive", 2, "receive <path> <channel> <hex>", "has no line frames", [this](const Words& a) {
                   if (!receive(channelNumber(a[0]), hexBytes(a[1]))) throw Refused("no channel " + a[0]);
                   return std::vector<std::string>();
                 }});
  return out;
}

int DspDataModel::onOpen(OpenFile& file) {
  std::set<int> used;
  // The file being opened has no number yet, and a file without a state would make state()
  // dereference null.
  for (auto& f : openFiles())
    if (f.second.get() != &file && f.second->state) used.insert(state(*f.second).channel);
  // With a first channel of 640, and 640 and 648 in use, the search gives 644. Steps of four leave
  // room for the B channels at D + 1 to D + 3.
  int n = firstChannel_;
  while (used.count(n)) n += 4;
  auto s = std::make_unique<State>();
  s->channel = n;
  file.state = std::move(s);
  return 0;
}

int DspDataModel::onRecord(OpenFile&, unsigned long request, void* arg, Request& entry) {
  size_t size;
  switch (request) {
    case DspData::DSPDATA_GET_DCHANNEL: return arg ? 0 : -EFAULT;
    case DspData::DSPDATA_ADD_BCHANNEL: size = sizeof(DspData::BChannel); break;
    case DspData::DSPDATA_DEL_BCHANNEL: size = sizeof(uint32_t); break;
    // An unknown request passes here with no bytes and gets its -ENOTTY from onIoctl.
    default: return 0;
  }
  if (!arg) return -EFAULT;
  const uint8_t* p = static_cast<const uint8_t*>(arg);
  entry.bytes.assign(p, p + size);
  return 0;
}

int DspDataModel::onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) {
  // The cases below use arg without a null check because onRecord has already refused null for
  // them.
  State& s = state(file);
  switch (request) {
    case DspData::DSPDATA_GET_DCHANNEL: {
      const int32_t channel = s.channel;
      std::memcpy(arg, &channel, sizeof channel);
      const uint8_t* p = static_cast<const uint8_t*>(arg);
      entry.bytes.assign(p, p + sizeof channel);
      return channel;
    }
    case DspData::DSPDATA_ADD_BCHANNEL: {
      DspData::BChannel b;
      std::memcpy(&b, arg, sizeof b);
      if (b.index >= DspData::kBChannels) return -EINVAL;
      if (s.b[b.index] != -1) return -EBUSY;
      // D channel 640 with index 2 gives 643.
      s.b[b.index] = s.channel + 1 + static_cast<int>(b.index);
      b.channel = s.b[b.index];
      std::memcpy(arg, &b, sizeof b);
      return 0;
    }
    case DspData::DSPDATA_DEL_BCHANNEL: {
      uint32_t index;
      std::memcpy(&index, arg, sizeof index);
      // The range test must come first, as it guards the array access after it.
      if (index >= DspData::kBChannels || s.b[index] == -1) return -EINVAL;
      s.b[index] = -1;
      return 0;
    }
    default:
      return -ENOTTY;
  }
}

ssize_t DspDataModel::onWrite(OpenFile& file, const uint8_t* data, size_t len) {
  // Frames that reached the socket earlier are kept first, so the lists stay in the order sent.
  drainDirect(file);
  keep(state(file), std::vector<uint8_t>(data, data + len));
  return static_cast<ssize_t>(len);
}

OpenFile* DspDataModel::fileOf(int dChannel) {
  for (auto& f : openFiles())
    if (state(*f.second).channel == dChannel) return f.second.get();
  return nullptr;
}

void DspDataModel::drainDirect(OpenFile& file) {
  std::vector<uint8_t> buf(65536);
  for (;;) {
    // One recv yields one frame, because a SOCK_SEQPACKET socket keeps record boundaries.
    // MSG_DONTWAIT lets an empty queue end the loop instead of blocking.
    ssize_t n = ::recv(file.kept, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    keep(state(file), std::vector<uint8_t>(buf.begin(), buf.begin() + n));
  }
}

void DspDataModel::keep(State& s, std::vector<uint8_t> frame) {
  // The frame is copied here and moved on the next line; the other way round, written_ would get
  // an empty one.
  written_.push_back(Frame{s.channel, frame, Mux::milliseconds()});
  s.sent.push_back(std::move(frame));
  bound(s.sent);
  // The channels share written_, so a busy one can push out another's older frames. With a limit
  // of 8, the eighth frame cuts a list to its newest 4.
  bound(written_);
}

}  // namespace Sim
