/*
 * Keeps one event device open and hands each record read to the derived service through deliver().
 * A lost device is retried on a timer by OnLost and OnReopen, and a successful open schedules any
 * kept switch-offs, which OnBack sends from the loop. Callbacks may destroy the object, so the
 * loops that call out check a Liveness::Watch before touching a member again.
 */
#include "hardware/ReceiverService.h"

#include <errno.h>
#include <poll.h>
#include <sys/types.h>

#include <cstring>
#include <iostream>
#include <set>
#include <utility>

#include "core/Driver.h"

namespace Hardware {

std::ostream& operator<<(std::ostream& os, ErrnoText e) {
  return os << " errno=" << '"' << std::strerror(e.err) << '"';
}

ReceiverDevice::ReceiverDevice(const Spec& spec, size_t recordSize) : spec_(spec), recordSize_(recordSize) {
  watch_.Bind(spec_.eventName, this, &ReceiverDevice::OnEvent, &ReceiverDevice::OnLost);
  watch_.SetRule({recordSize_, spec_.readFail, ", device closed"});
  init();
}

ReceiverDevice::~ReceiverDevice() = default;

void ReceiverDevice::init() { open(true); }

bool ReceiverDevice::open(bool loud) {
  int fd = Driver::instance().Open(spec_.path(), spec_.openFlags);
  if (fd < 0) {
    // errno is saved first because the stream output below could change it.
    int err = errno;
    if (loud) std::cerr << spec_.openFail << std::strerror(err) << std::endl;
    return false;
  }
  // The watch keeps its own duplicate; the first descriptor is not kept.
  watch_.Schedule(fd, POLLIN);
  Driver::instance().Close(fd);
  reopen_.reset();
  if (!pendingOff_.empty()) back_.set(0, &ReceiverDevice::OnBack, this);
  return true;
}

void ReceiverDevice::OnLost(int) { reopen_.set(kReopenMs, &ReceiverDevice::OnReopen, this); }

void ReceiverDevice::OnReopen(Timer*) {
  if (descriptor() >= 0) return;
  if (!open(false)) reopen_.set(kReopenMs, &ReceiverDevice::OnReopen, this);
}

void ReceiverDevice::offWhenBack(unsigned int timeslot, uint32_t function) {
  if (descriptor() < 0) pendingOff_.insert({timeslot, function});
}

void ReceiverDevice::OnBack(Timer*) {
  // One that fails again (the device gone again) is kept again by sendOff.
  const std::set<std::pair<unsigned int, uint32_t>> pending = std::move(pendingOff_);
  // A moved-from set has no guaranteed content, so it is emptied before sendOff may insert again.
  pendingOff_.clear();
  const Liveness::Watch alive(liveness_);
  for (const auto& off : pending) {
    sendOff(off.first, off.second);
    if (!alive) return;
  }
}

bool ReceiverDevice::opened(const char* failLine, unsigned int timeslot) {
  // init() logs its own failure, so a device that stays closed gives two lines: the system's error
  // and failLine.
  if (descriptor() < 0) init();
  if (descriptor() >= 0) return true;
  std::cerr << failLine << " timeslot=" << timeslot << std::endl;
  return false;
}

uint32_t ReceiverDevice::nextId() {
  // After 0xFFFFFFFF the increment wraps to 0, which is replaced by 1.
  if (++counter_ == 0) counter_ = 1;
  return counter_;
}

void ReceiverDevice::OnEvent(int, short) {
  const Liveness::Watch alive(liveness_);
  alignas(std::max_align_t) unsigned char record[kMaxRecord];
  while (watch_.Read(record, recordSize_) > 0) {
    deliver(record);
    if (!alive) return;  // shut down by the receiver
  }
}

}  // namespace Hardware
