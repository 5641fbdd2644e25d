/*
 * Simulates the controller's channel pools and line traffic on top of DeviceModel's open files.
 * onOpen gives an open file a State, MCC_ALLOCATE turns that file into a numbered channel, and
 * onWrite, receive and hangUp act on it until onClose releases it. Free counts and channel lists
 * are worked out from the open files on request, so State::allocated is what decides them.
 * Outgoing data, whether passed to onWrite or read off the descriptor by drainDirect, ends in
 * keepWritten, which feeds the digest and written_. Transparent channels are also paced through a
 * fill level and one shared timer.
 */
#include "sim/MccModel.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "core/Hex.h"
#include "core/MuxTime.h"

namespace Sim {

MccModel::MccModel() : DeviceModel(kPath) {}

void MccModel::setCapacity(int data, int bri, int transparent) {
  capacity_[DataPool] = data;
  capacity_[BriPool] = bri;
  capacity_[TransparentPool] = transparent;
}

int MccModel::freeChannels(Pool pool) {
  if (pool < 0 || pool >= kPools) return 0;
  int used = 0;
  for (const Channel* c : channels())
    if (poolOf(c->allocation.type) == pool) ++used;
  // Capacity can be set below what is in use: with capacity 4 and 6 channels allocated the answer
  // is 0, not -2.
  return std::max(0, capacity_[pool] - used);
}

// The pointers lead into each file's State, so they must not be kept past a point where that file
// may close.
std::vector<const MccModel::Channel*> MccModel::channels() {
  sweep();
  std::vector<const Channel*> out;
  for (auto& f : openFiles()) {
    State& s = state(*f.second);
    if (s.allocated) out.push_back(&s.channel);
  }
  std::sort(out.begin(), out.end(), [](const Channel* a, const Channel* b) { return a->number < b->number; });
  return out;
}

const MccModel::Channel* MccModel::channel(int number) {
  OpenFile* f = fileOf(number);
  return f ? &state(*f).channel : nullptr;
}

int MccModel::channelOf(uint64_t file) {
  OpenFile* f = findFile(file);
  return f && state(*f).allocated ? state(*f).channel.number : -1;
}

bool MccModel::receive(int number, const std::vector<uint8_t>& frame) {
  OpenFile* f = fileOf(number);
  if (!f || state(*f).channel.hungUp) return false;
  raise(*f, frame);
  return true;
}

std::vector<std::vector<uint8_t>> MccModel::takeSent(int number) {
  OpenFile* f = fileOf(number);
  if (!f) return {};
  drainDirect(*f);
  std::vector<std::vector<uint8_t>> out;
  // The swap empties the channel's own list only. sentBytes, sentHash and written_ are untouched,
  // so a digest read afterwards still covers the frames taken here.
  out.swap(state(*f).channel.sent);
  return out;
}

std::vector<MccModel::Frame> MccModel::writtenOn(int number) const {
  std::vector<Frame> out;
  for (const Frame& f : written_)
    if (f.channel == number) out.push_back(f);
  return out;
}

std::string MccModel::writtenText(int number) const {
  std::string out;
  for (const Frame& f : written_) {
    if (f.channel != number) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(f.when);
    out += ':';
    out += ext::hexOf(f.bytes);
  }
  return out;
}

// Has to count the same frames in the same format as writtenText(), because the "sent" property
// uses it to refuse a long answer before building the text.
size_t MccModel::writtenTextSize(int number) const {
  return stampedHexSize(written_, [number](const Frame& f) { return f.channel == number; });
}

bool MccModel::hangUp(int number) {
  OpenFile* f = fileOf(number);
  if (!f) return false;
  Channel& c = state(*f).channel;
  // Hanging up twice returns true again without repeating the work. The channel stays allocated,
  // with its number and its place in the pool, until the file closes.
  if (!c.hungUp) {
    c.hungUp = true;
    // What was written past the board before the hang-up still counts.
    drainDirect(*f);
    hangUpFile(*f);
  }
  return true;
}

Mcc::Allocation MccModel::allocationOf(const Request& r) {
  Mcc::Allocation a{};
  // A record shorter than the struct gives a zeroed Allocation. Copying with memcpy means the
  // bytes need no particular alignment.
  if (r.bytes.size() >= sizeof a) std::memcpy(&a, r.bytes.data(), sizeof a);
  return a;
}

// Data and SS7 share a pool, so 10 data and 6 SS7 channels use up the default 16. kPools as the
// result marks an unknown type, which MCC_ALLOCATE refuses with EINVAL.
MccModel::Pool MccModel::poolOf(int32_t type) {
  switch (type) {
    case Mcc::kTypeData:
    case Mcc::kTypeSs7: return DataPool;
    case Mcc::kTypeBri: return BriPool;
    case Mcc::kTypeTransparent: return TransparentPool;
    default: return kPools;
  }
}

bool MccModel::knowsRequest(unsigned long request) const {
  return request == Mcc::MCC_ALLOCATE || request == Mcc::MCC_TIMESLOT || request == Mcc::MCC_COUNT;
}

std::string MccModel::reading(const Request& r) const {
  if (r.kind != RequestKind::Ioctl) return "";
  // Without recorded bytes allocationOf() would return zeros, and they would read as if they had
  // been requested, so that case falls through to the bare name.
  if (r.number == Mcc::MCC_ALLOCATE && !r.bytes.empty()) {
    Mcc::Allocation a = allocationOf(r);
    std::ostringstream os;
    os << "MCC_ALLOCATE type=" << a.type << " size=" << a.size << " rx=" << a.rx << " tx=" << a.tx;
    return os.str();
  }
  if (r.number == Mcc::MCC_ALLOCATE) return "MCC_ALLOCATE";
  if (r.number == Mcc::MCC_TIMESLOT) return "MCC_TIMESLOT";
  if (r.number == Mcc::MCC_COUNT) return "MCC_COUNT";
  return "";
}

namespace {

int count(const std::string& w) { return static_cast<int>(number(w, "count", 0, 4096)); }
int channelNumber(const std::string& w) { return static_cast<int>(number(w, "channel", 0, 0xFFFF)); }

MccModel::Pool pool(const std::string& w) {
  if (w == "data") return MccModel::DataPool;
  if (w == "bri") return MccModel::BriPool;
  if (w == "transparent") return MccModel::TransparentPool;
  throw Refused("bad pool '" + w + "'");
}

}  // namespace

std::vector<Property> MccModel::properties() {
  std::vector<Property> out = DeviceModel::properties();
  // In each entry the first count is the number of words a set takes and the second that of a get;
  // the lambdas index a[] on the strength of these counts. nullptr stands for a direction the
  // property does not offer.
  out.push_back({"capacity", 3, 0, [this](const Words& a) { setCapacity(count(a[0]), count(a[1]), count(a[2])); },
                 nullptr});
  out.push_back({"first-channel", 1, 0, [this](const Words& a) { setFirstChannel(channelNumber(a[0])); },
                 [this](const Words&) { return std::to_string(firstChannel()); }});
  out.push_back({"write-limit", 1, 0,
                 [this](const Words& a) { setWriteLimit(static_cast<size_t>(number(a[0], "limit", 0, 65536))); },
                 [this](const Words&) { return std::to_string(writeLimit()); }});
  out.push_back({"free", 0, 1, nullptr, [this](const Words& a) { return std::to_string(freeChannels(pool(a[0]))); }});
  out.push_back({"channels", 0, 0, nullptr, [this](const Words&) {
                   std::string out;
                   for (const Channel* c : channels()) out += (out.empty() ? "" : " ") + std::to_string(c->number);
                   return out;
                 }});
  out.push_back({"file", 0, 1, nullptr, [this](const Words& a) {
                   OpenFile* f = fileOf(channelNumber(a[0]));
                   return f ? std::to_string(f->id) : std::string();
                 }});
  // Looks frames up in written_ by number, so it still answers after the channel has closed, and a
  // number handed out twice shows the frames of both channels. An open channel is drained first so
  // that the size check and the text cover the same frames.
  out.push_back({"sent", 0, 1, nullptr, [this](const Words& a) {
                   const int number = channelNumber(a[0]);
                   if (OpenFile* f = fileOf(number)) drainDirect(*f);
                   refuseLongAnswer(writtenTextSize(number), "sent on channel " + a[0], "read sent-digest " + a[0]);
                   return writtenText(number);
                 }});
  // Unlike "sent" this needs a channel that is still allocated, since the digest lives in its
  // State; otherwise the answer is empty. A channel with nothing written reads "0
  // cbf29ce484222325", the FNV-1a starting value.
  out.push_back({"sent-digest", 0, 1, nullptr, [this](const Words& a) {
                   const int number = channelNumber(a[0]);
                   OpenFile* f = fileOf(number);
                   if (!f) return std::string();
                   drainDirect(*f);
                   const Channel& c = state(*f).channel;
                   char hash[17];
                   std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(c.sentHash));
                   return std::to_string(c.sentBytes) + " " + hash;
                 }});
  return out;
}

std::vector<Command> MccModel::commands() {
  std::vector<Command> out;
  out.push_back({"receive", 2, "receive <path> <channel> <hex>", "has no line frames", [this](const Words& a) {
                   int channel = channelNumber(a[0]);
                   // receive() also returns false for a channel that was hung up, so that case
                   // gets the same message.
                   if (!receive(channel, hexBytes(a[1]))) throw Refused("no channel " + a[0]);
                   return std::vector<std::string>();
                 }});
  out.push_back({"hangup", 1, "hangup <path> <channel>", "cannot hang up", [this](const Words& a) {
                   if (!hangUp(channelNumber(a[0]))) throw Refused("no channel " + a[0]);
                   return std::vector<std::string>();
                 }});
  return out;
}

int MccModel::onOpen(OpenFile& file) {
  file.state = std::make_unique<State>();
  return 0;
}

// Logs the input of MCC_ALLOCATE before it is handled. The argument of MCC_COUNT is output, so
// onIoctl() records it after filling it in.
int MccModel::onRecord(OpenFile&, unsigned long request, void* arg, Request& entry) {
  if (request != Mcc::MCC_ALLOCATE) return 0;
  if (!arg) return -EFAULT;
  const uint8_t* p = static_cast<const uint8_t*>(arg);
  entry.bytes.assign(p, p + sizeof(Mcc::Allocation));
  return 0;
}

int MccModel::onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) {
  State& s = state(file);
  switch (request) {
    case Mcc::MCC_ALLOCATE: {
      Mcc::Allocation a;
      // There is no null check here because onRecord() refuses a null argument for this request;
      // it has to run first.
      std::memcpy(&a, arg, sizeof a);
      if (s.allocated) return -EBUSY;
      Pool pool = poolOf(a.type);
      if (pool == kPools || a.size <= 0) return -EINVAL;
      // This file is not marked allocated yet, so the count covers the other channels only and one
      // free place is enough.
      if (freeChannels(pool) == 0) return -ENOSPC;
      // Starting from a fresh Channel resets hungUp, the sent list, the byte count and the hash.
      s.channel = Channel();
      s.channel.file = file.id;
      s.channel.number = lowestFreeNumber();
      s.channel.allocation = a;
      s.allocated = true;
      s.level = 0;
      s.drainedAt = Mux::milliseconds();
      return 0;
    }
    case Mcc::MCC_TIMESLOT:
      if (!s.allocated) return -EINVAL;
      return s.channel.number;
    case Mcc::MCC_COUNT: {
      if (!arg) return -EFAULT;
      Mcc::Counts c{freeChannels(DataPool), freeChannels(BriPool), freeChannels(TransparentPool), 0};
      std::memcpy(arg, &c, sizeof c);
      const uint8_t* p = static_cast<const uint8_t*>(arg);
      entry.bytes.assign(p, p + sizeof c);
      return 0;
    }
    default:
      return -ENOTTY;
  }
}

ssize_t MccModel::onWrite(OpenFile& file, const uint8_t* data, size_t len) {
  State& s = state(file);
  if (!s.allocated) return -EINVAL;
  if (s.channel.hungUp) return -EPIPE;
  // Data already sent on the descriptor itself is older than this write and has to be kept before
  // it, or the frames and the hash would be out of order.
  drainDirect(file);
  const bool transparent = poolOf(s.channel.allocation.type) == TransparentPool;
  // With a limit of 100, a 150-byte write on an HDLC channel fails and keeps nothing, while a
  // transparent channel takes the first 100 bytes, which pacing may then cut further.
  if (!transparent && writeLimit_ && len > writeLimit_) return -ENOBUFS;
  if (transparent && writeLimit_ && len > writeLimit_) len = writeLimit_;
  if (paced(s)) {
    drain(s);
    // The level counts thousandths of an octet and tops out at 1,024,000. At 1,000,500 there is
    // room for 23 octets (23,500 / 1000, rounded down). Rounding down keeps the level from passing
    // the top, where this subtraction would wrap.
    const uint64_t room = (uint64_t{kPaceBuffer} * 1000 - s.level) / 1000;
    if (room < len) len = static_cast<size_t>(room);
    s.level += uint64_t{len} * 1000;
    // The file is held once less than one whole octet fits, even if this write was partly taken:
    // after the 23 octets above the level is 1,023,500. The hold comes before arming because
    // armPaceTimer() considers held files only.
    if (s.level + 1000 > uint64_t{kPaceBuffer} * 1000) {
      holdByModel(file, true);
      armPaceTimer();
    }
    if (len == 0) return -EAGAIN;
  }
  s.channel.sent.emplace_back(data, data + len);
  keepWritten(s.channel);
  return static_cast<ssize_t>(len);
}

// Empties every buffer and lifts every hold, so that no level built up at the old rate is drained
// at the new one. With no file held the timer has nothing left to do.
bool MccModel::setPace(uint32_t rate) {
  pace_ = rate;
  for (auto& f : openFiles()) {
    State& s = state(*f.second);
    s.level = 0;
    s.drainedAt = Mux::milliseconds();
    holdByModel(*f.second, false);
  }
  paceTimer_.reset();
  return true;
}

void MccModel::drain(State& s) {
  const uint32_t now = Mux::milliseconds();
  // Milliseconds times octets a second gives thousandths of an octet, the unit of level: 5 ms at
  // 8000 drain 40,000, or 40 octets. The 32-bit difference stays right when the clock wraps, and
  // it is widened before multiplying so the product does not overflow.
  const uint64_t drained = uint64_t{now - s.drainedAt} * pace_;
  s.level = drained >= s.level ? 0 : s.level - drained;
  s.drainedAt = now;
}

void MccModel::paceCheck(OpenFile& file) {
  State& s = state(file);
  // Nothing would drain a file that is not paced, so its hold is lifted at once.
  if (!paced(s)) {
    holdByModel(file, false);
    return;
  }
  drain(s);
  // Half the buffer is 512,000. Waiting for it gives the writer room for at least 512 octets when
  // it is let go.
  if (s.level <= uint64_t{kPaceBuffer} * 500) holdByModel(file, false);
}

// One timer serves all held channels: those drained to half are released, and arming again covers
// the ones still held.
void MccModel::paceTimer(Timer*) {
  for (auto& f : openFiles())
    if (f.second->heldByModel) paceCheck(*f.second);
  armPaceTimer();
}

void MccModel::armPaceTimer() {
  // The next channel to drain to half its buffer.
  bool any = false;
  uint64_t soonest = 0;
  for (auto& f : openFiles()) {
    if (!f.second->heldByModel) continue;
    const State& s = state(*f.second);
    const uint64_t over = s.level > uint64_t{kPaceBuffer} * 500 ? s.level - uint64_t{kPaceBuffer} * 500 : 0;
    // Rounded up so that the wait does not end just short of half: a level of 512,001 leaves 1
    // over, and (1 + 7999) / 8000 is 1 ms. A full buffer needs 64 ms at the default rate.
    const uint64_t ms = pace_ ? (over + pace_ - 1) / pace_ : 0;
    if (!any || ms < soonest) soonest = ms;
    any = true;
  }
  if (!any) {
    paceTimer_.reset();
    return;
  }
  paceTimer_.set(static_cast<unsigned>(soonest), &MccModel::paceTimer, this);
}

void MccModel::onClose(OpenFile& file) {
  // What was written past the board before the close still counts.
  if (state(file).allocated) drainDirect(file);
  // The channel goes back to its pool with the open file.
  state(file).allocated = false;
}

OpenFile* MccModel::fileOf(int number) {
  sweep();
  for (auto& f : openFiles()) {
    State& s = state(*f.second);
    // allocated has to be checked too, because a State keeps its old channel number after
    // onClose() has cleared the flag.
    if (s.allocated && s.channel.number == number) return f.second.get();
  }
  return nullptr;
}

// Searches upward from firstChannel_: with 512 and 514 in use it returns 513. Channels allocated
// before firstChannel_ was changed keep their numbers, and the search steps over them.
int MccModel::lowestFreeNumber() {
  std::set<int> used;
  for (const Channel* c : channels()) used.insert(c->number);
  int n = firstChannel_;
  while (used.count(n)) ++n;
  return n;
}

void MccModel::drainDirect(OpenFile& file) {
  State& s = state(file);
  // While writes are withheld the model's end holds filler only, and what
  // the descriptor is given past the board waits behind it.
  if (file.filler > 0) return;
  std::vector<uint8_t> buf(65536);
  for (;;) {
    // MSG_DONTWAIT makes an empty socket return an error instead of blocking the caller. Each
    // successful recv() is kept as one frame.
    ssize_t n = ::recv(file.kept, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.channel.sent.emplace_back(buf.begin(), buf.begin() + n);
    keepWritten(s.channel);
  }
}

// The frame must already be the last entry of channel.sent. Hash, count and copy are taken before
// bound() is applied, so the digest does not depend on how many frames are kept. Each byte is
// XORed in before the multiplication; the other order would give a different hash.
void MccModel::keepWritten(Channel& channel) {
  for (uint8_t b : channel.sent.back()) channel.sentHash = (channel.sentHash ^ b) * 1099511628211ull;
  channel.sentBytes += channel.sent.back().size();
  written_.push_back(Frame{channel.number, channel.sent.back(), Mux::milliseconds()});
  bound(channel.sent);
  bound(written_);
}

}  // namespace Sim
