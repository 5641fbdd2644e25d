#include "core/DeviceWatch.h"

#include <errno.h>
#include <poll.h>

#include <cstring>
#include <iostream>

#include "core/DriverRetry.h"
#include "core/MuxTime.h"

DeviceWatch::Owner::~Owner() = default;

DeviceWatch::DeviceWatch() = default;

DeviceWatch::~DeviceWatch() = default;

void DeviceWatch::PutHeader(std::ostream& os) const {
  if (header_) header_(os);
}

void DeviceWatch::Schedule(int fd, short events) {
  failed_ = 0;
  lostPending_ = false;
  pace_.Clear();
  event_.Schedule(fd, events);
}

void DeviceWatch::SetEvents(short events) {
  if (!event_.descriptor()) return;
  event_.Schedule(event_.descriptor(), events);
  if (resting()) event_.mux_detach();
}

void DeviceWatch::Release() {
  pace_.Stop();
  event_.Release();
}

void DeviceWatch::OnEvent(int fd, short revents) {
  const Liveness::Watch alive(liveness_);
  revents_ = revents;
  delivered_ = false;
  passReads_ = 0;
  passBytes_ = 0;
  turn_ = !(revents & POLLIN) || PassShare::records().Begin(member_);
  lostPending_ = false;
  // Nothing to read, yet the device reports trouble: reading would not
  // clear it.
  bool gone = false;
  if (!(revents & POLLIN) && (revents & (POLLERR | POLLHUP | POLLNVAL))) {
    const bool hangUp = (revents & POLLHUP) != 0;
    gone = Fail(0, hangUp ? "hang-up" : "device error", hangUp);
  }
  if (!gone && owner_) {
    owner_->OnEvent(fd, revents);
    if (!alive) return;
  }
  revents_ = 0;
  if (!lostPending_) return;
  lostPending_ = false;
  // Last: the owner may delete itself, and this watch with it.
  if (owner_) owner_->OnLost(lostError_);
}

ssize_t DeviceWatch::Read(void* buf, size_t len) {
  if (!(revents_ & POLLIN) || !event_.descriptor()) return 0;
  const size_t want = rule_.record ? rule_.record : len;
  if (want == 0 || want > len || Spent()) return 0;
  const ssize_t n = DriverRead(event_.descriptor().get(), buf, want);
  if (n > 0 && (rule_.record == 0 || static_cast<size_t>(n) == rule_.record)) {
    failed_ = 0;
    pace_.Record();
    delivered_ = true;
    ++passReads_;
    passBytes_ += static_cast<size_t>(n);
    PassShare::records().Take();
    return n;
  }
  const int err = n < 0 ? errno : 0;
  if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return EndPass(err);
  // A driver that says "nothing" so has not hung up unless poll says it.
  const bool hungUp = (revents_ & POLLHUP) != 0;
  if (n == 0 && rule_.emptyIsNothing && !hungUp) return EndPass(0);
  // A 0-byte read after a record of this pass ends a batch.
  if (n == 0 && delivered_) return 0;
  std::string why;
  if (n > 0)
    why = "short record of " + std::to_string(n) + " bytes";  // dropped
  else if (n == 0)
    why = rule_.emptyIsNothing ? "hang-up" : "end of file";
  else
    why = std::strerror(err);
  // Ridden out, the pass ends: the next report after the rest reads again.
  return Fail(err, why, n == 0) ? -1 : 0;
}

ssize_t DeviceWatch::Nothing() {
  if (!(revents_ & POLLIN) || !event_.descriptor()) return 0;
  // Nothing to read, first in its pass, and a hang-up reported.
  if ((revents_ & POLLHUP) && !delivered_) return Fail(0, "hang-up", true) ? -1 : 0;
  return EndPass(EAGAIN);
}

ssize_t DeviceWatch::EndPass(int err) {
  // The end of a pass that read records; alone in its pass, an idle pass.
  revents_ = 0;
  if (!delivered_ && pace_.Idle()) {
    PutHeader(std::cerr);
    std::cerr << rule_.lead << ReadPace::IdleText(err) << std::endl;
  }
  return 0;
}

bool DeviceWatch::Fail(int err, const std::string& why, bool hangUp) {
  const uint32_t now = Mux::milliseconds();
  if (failed_ == 0 || now - lastFailure_ > kQuietMs) {
    failed_ = 0;
    failingSince_ = now;
  }
  ++failed_;
  lastFailure_ = now;
  const bool letGo = hangUp || now - failingSince_ >= kGiveUpMs;
  PutHeader(std::cerr);
  std::cerr << rule_.lead << why << (letGo ? rule_.lost : "") << std::endl;
  // Nothing more is read in this pass.
  revents_ = 0;
  if (!letGo) {
    pace_.Rest();
    return false;
  }
  pace_.Stop();
  event_.Release();
  failed_ = 0;
  lostPending_ = true;
  lostError_ = err;
  return true;
}
