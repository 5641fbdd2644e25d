/*
 * After the opening sweep, a change to an output goes to the driver first, and record and settled
 * update the books only once it is accepted. map_ covers the tracked outputs and steers the
 * refresh, while sources_ covers any connected output and decides when a channel may be given
 * back. Release, Abandon and Hold leave unfinished work for OnDPC, whose successful retries end in
 * settled like the direct calls.
 */
#include "hardware/HwMux.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "core/Driver.h"
#include "core/Log.h"
#include "hardware/HalDevice.h"

namespace {

// The request's result; on failure *error holds the errno for the log line
// (writing the line may change errno itself).
int request(DriverFd const& fd, unsigned long number, void* record, int* error = nullptr) {
  int r = fd.Ioctl(number, record);
  if (r < 0 && error) *error = errno;
  return r;
}

}  // namespace

HwMux& HwMux::instance() {
  static HwMux mux;
  return mux;
}

HwMux::Standing& HwMux::standingRule() {
  static Standing rule;
  return rule;
}

HwMux::HwMux() {
  for (uint16_t& e : map_) e = kOff;
  Log::debug(*this) << "init" << std::endl;
  IsOpened();
  dpc_.Bind<HwMux>(this, &HwMux::OnDPC);
}

HwMux::~HwMux() {
  fd_.close();
  // ~Dpc leaves the loop and deletes the handler.
}

bool HwMux::IsOpened() {
  if (fd_) return true;
  // The driver seam opens every descriptor close-on-exec.
  DriverFd fd = DriverFd::Open(Hal::kDevice, O_RDWR);
  if (!fd) {
    int err = errno;
    Log::debug(*this) << "can't open device: " << strerror(err) << std::endl;
    return false;
  }
  fd_ = std::move(fd);
  Log::debug(*this) << "device opened" << std::endl;
  for (int i = 0; i < kTracked; ++i) {
    Hal::MuxChannel r{kFirstTracked + i};
    // The result is not checked: the entry becomes kOff either way, so the refresh repeats the
    // request for an output that refused it here.
    request(fd_, Hal::MUX_DISABLE, &r);
    map_[i] = kOff;
  }
  refreshIndex_ = 0;
  dpc_.Activate();
  usleep(500);
  return true;
}

bool HwMux::Connect(int src, int dst) {
  if (!IsOpened() || src < 0 || dst < 0) {
    Log::debug(*this) << "ERROR not opened" << std::endl;
    return false;
  }
  Hal::MuxPair r{dst, src};
  int err = 0;
  if (request(fd_, Hal::MUX_CONNECT, &r, &err) < 0) {
    Log::debug(*this) << "connect " << src << " -> " << dst << " failed: " << strerror(err) << std::endl;
    return false;
  }
  record(dst, static_cast<uint16_t>(src));
  // settled must run before the new source is stored, since it erases the entry dst has. If 8200
  // was fed from 40 and now gets 50, the feed from 40 ends first, which may free descriptors held
  // for 40.
  settled(dst);
  sources_[dst] = src;
  return true;
}

bool HwMux::Disconnect(int dst) {
  if (!IsOpened() || dst < 0) return false;
  Hal::MuxPair r{dst, kIdleByte};
  int err = 0;
  if (request(fd_, Hal::MUX_WRITE, &r, &err) < 0) {
    Log::debug(*this) << "disconnect failed " << dst << " : " << strerror(err) << std::endl;
    // An output that cannot go idle must not stay fed: off instead.
    return Disable(dst);
  }
  record(dst, kConstant);
  settled(dst);
  return true;
}

bool HwMux::Disable(int dst) {
  if (!IsOpened() || dst < 0) return false;
  Hal::MuxChannel r{dst};
  int err = 0;
  if (request(fd_, Hal::MUX_DISABLE, &r, &err) < 0) {
    Log::debug(*this) << "disable failed " << dst << " : " << strerror(err) << std::endl;
    return false;
  }
  record(dst, kOff);
  settled(dst);
  return true;
}

bool HwMux::Write(int ch, unsigned char byte) {
  if (!IsOpened() || ch < 0) return false;
  Hal::MuxPair r{ch, byte};
  int err = 0;
  if (request(fd_, Hal::MUX_WRITE, &r, &err) < 0) {
    Log::debug(*this) << "write failed " << ch << " <- 0x" << std::hex << unsigned(byte) << std::dec << " : "
                      << strerror(err) << std::endl;
    return false;
  }
  record(ch, kConstant);
  settled(ch);
  return true;
}

int HwMux::Read(int ch) {
  if (!IsOpened() || ch < 0) return 255;
  Hal::MuxPair r{ch, 255};
  int err = 0;
  if (request(fd_, Hal::MUX_READ, &r, &err) < 0) {
    Log::debug(*this) << "read failed " << ch << " -> 0x" << std::hex << static_cast<uint32_t>(r.value) << std::dec
                      << " : " << strerror(err) << std::endl;
    return 255;
  }
  return r.value & 0xFF;
}

int HwMux::source(int dst) const {
  auto at = sources_.find(dst);
  return at == sources_.end() ? -1 : at->second;
}

void HwMux::record(int dst, uint16_t entry) {
  // Outputs outside the tracked range have no map entry and are not refreshed: 8200 lands at index
  // 8, while 33 is passed over.
  if (tracked(dst)) map_[dst - kFirstTracked] = entry;
}

void HwMux::settled(int dst) {
  auto at = sources_.find(dst);
  if (at == sources_.end()) return;
  // src is copied because the erase ends the iterator, and the erase precedes letGo because feeds
  // looks in sources_. Both ends are tried, as dst may itself be a held channel whose own output
  // was fed.
  const int src = at->second;
  if (abandoned_.erase(dst)) Log::error(*this) << "output " << dst << " no longer fed from " << src << std::endl;
  sources_.erase(at);
  letGo(src);
  letGo(dst);
}

bool HwMux::feeds(int ch) const {
  if (sources_.count(ch)) return true;
  for (auto const& entry : sources_)
    if (entry.second == ch) return true;
  return false;
}

void HwMux::letGo(int ch) {
  auto at = held_.find(ch);
  if (at == held_.end() || feeds(ch)) return;
  // The entry leaves held_ before any giveBack runs, so a callback that reenters the switch finds
  // nothing held for ch. The duplicates stay open until the callbacks are done.
  std::vector<Held> held = std::move(at->second);
  held_.erase(at);
  Log::error(*this) << "channel " << ch << " given back" << std::endl;
  for (Held& h : held)
    if (h.giveBack) h.giveBack(h.fd.get());
}

void HwMux::Hold(int ch, int fd, GiveBack giveBack) {
  if (ch < 0 || fd < 0) return;
  // With nothing fed, giveBack can run at once on the caller's descriptor. A channel already held
  // needs another duplicate only when this call brings a giveBack to run later.
  if (!feeds(ch) || (held_.count(ch) && !giveBack)) {
    if (giveBack) giveBack(fd);
    return;
  }
  DriverFd dup(Driver::instance().Dup(fd));
  if (!dup) {
    const int err = errno;
    Log::error(*this) << "channel " << ch << " given back while fed: " << strerror(err) << std::endl;
    if (giveBack) giveBack(fd);
    return;
  }
  held_[ch].push_back(Held{std::move(dup), std::move(giveBack)});
  Log::error(*this) << "channel " << ch << " held until its outputs are idle or off" << std::endl;
}

bool HwMux::retrying(int ch) const {
  for (int dst : abandoned_)
    if (dst == ch || source(dst) == ch) return true;
  return false;
}

void HwMux::Abandon(int dst) {
  const int src = source(dst);
  if (src < 0 || !abandoned_.insert(dst).second) return;
  Log::error(*this) << "output " << dst << " left fed from " << src << ": retried until idle or off" << std::endl;
}

void HwMux::Release(int ch, int fd, GiveBack giveBack) {
  if (ch < 0) return;
  // The outputs are collected first because Disconnect erases from sources_ through settled, which
  // would invalidate a loop over it. A channel fed from itself is left to the Disable below.
  std::vector<int> fed;
  for (auto const& entry : sources_)
    if (entry.second == ch && entry.first != ch) fed.push_back(entry.first);
  std::sort(fed.begin(), fed.end());
  // An output another slot's link stands on keeps its source, and the
  // channel stays held until that link leaves it.
  for (int dst : fed) {
    if (standing(dst, ch)) {
      Log::error(*this) << "output " << dst << " left fed from " << ch << " for the link standing on it" << std::endl;
    } else if (!Disconnect(dst)) {
      Abandon(dst);
    }
  }
  if (standing(ch, ch))
    Log::error(*this) << "output " << ch << " left as it is for the link standing on it" << std::endl;
  else if (!Disable(ch))
    Abandon(ch);
  // Hold comes last so that it sees what the steps above left. If 40 fed 8200 and 8201 and only
  // 8201 refused, a duplicate is kept until 8201 settles; had nothing stayed fed, giveBack would
  // run now.
  Hold(ch, fd, std::move(giveBack));
}

bool HwMux::retry(int dst) {
  Hal::MuxPair idle{dst, kIdleByte};
  // The requests are made directly because Disconnect and Disable would log each refusal again on
  // every run.
  if (request(fd_, Hal::MUX_WRITE, &idle) >= 0) {
    record(dst, kConstant);
  } else {
    Hal::MuxChannel off{dst};
    if (request(fd_, Hal::MUX_DISABLE, &off) < 0) return false;
    record(dst, kOff);
  }
  settled(dst);
  return true;
}

void HwMux::RefreshChannel(int index) {
  // Only entries at kOff are touched, as disabling any other would cut a live source or constant
  // byte.
  if (!fd_ || index < 0 || index >= kTracked || map_[index] != kOff) return;
  Hal::MuxChannel r{kFirstTracked + index};
  request(fd_, Hal::MUX_DISABLE, &r);
}

void HwMux::OnDPC() {
  if (!fd_) return;
  if (!abandoned_.empty()) {
    // Copied because a successful retry erases from abandoned_.
    const std::vector<int> outputs(abandoned_.begin(), abandoned_.end());
    for (int dst : outputs) retry(dst);
  }
  for (int n = 0; n < kRefreshPerRun; ++n) {
    // The index moves before use, so the first run after an open covers 1 to 128. Sixteen runs go
    // round all 2048 entries, index 0 coming last.
    if (++refreshIndex_ >= static_cast<uint32_t>(kTracked)) refreshIndex_ = 0;
    RefreshChannel(static_cast<int>(refreshIndex_));
  }
}

void HwMux::Reset() {}

void HwMux::PutHeader(std::ostream& os) const { os << "hwMux: "; }
