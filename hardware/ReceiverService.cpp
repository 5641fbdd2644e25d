#include "hardware/ReceiverService.h"

#include <errno.h>
#include <poll.h>
#include <sys/types.h>

#include <cstring>
#include <iostream>

#include "core/Driver.h"

namespace Hardware {

std::ostream& operator<<(std::ostream& os, ErrnoText e) {
  return os << " errno=" << '"' << std::strerror(e.err) << '"';
}

ReceiverDevice::ReceiverDevice(const Spec& spec, size_t recordSize) : spec_(spec), recordSize_(recordSize) {
  init();
}

ReceiverDevice::~ReceiverDevice() = default;

void ReceiverDevice::init() {
  int fd = Driver::instance().Open(spec_.path(), spec_.openFlags);
  if (fd < 0) {
    int err = errno;
    std::cerr << spec_.openFail << std::strerror(err) << std::endl;
    return;
  }
  event_.Bind(spec_.eventName, &ReceiverDevice::OnEvent, this);
  // The event watches its own duplicate; the first descriptor is not kept.
  event_.Schedule(fd, POLLIN);
  Driver::instance().Close(fd);
}

bool ReceiverDevice::opened(const char* failLine, unsigned int timeslot) {
  if (descriptor() < 0) init();
  if (descriptor() >= 0) return true;
  std::cerr << failLine << " timeslot=" << timeslot << std::endl;
  return false;
}

uint32_t ReceiverDevice::nextId() {
  if (++counter_ == 0) counter_ = 1;
  return counter_;
}

void ReceiverDevice::OnEvent(int fd, short revents) {
  // An error or hang-up is reported whatever was asked for: reading it out
  // closes the device instead of leaving the loop spinning on it.
  if (!(revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) return;
  const Liveness::Watch alive(liveness_);
  for (;;) {
    alignas(std::max_align_t) unsigned char record[kMaxRecord];
    ssize_t n = Driver::instance().Read(fd, record, recordSize_);
    if (n == static_cast<ssize_t>(recordSize_)) {
      deliver(record);
      if (!alive) return;  // shut down by the receiver
      continue;
    }
    const int err = n < 0 ? errno : 0;
    const bool transient = n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR);
    if (transient && !(revents & (POLLERR | POLLHUP | POLLNVAL))) return;
    // At end of file, in error or handing out parts of records the device
    // stays ready: watching it on would spin the loop.
    std::cerr << spec_.readFail;
    if (n > 0)
      std::cerr << "short record of " << n << " bytes";
    else if (n == 0)
      std::cerr << "end of file";
    else if (transient)
      std::cerr << ((revents & POLLHUP) ? "hang-up" : "device error");
    else
      std::cerr << std::strerror(err);
    std::cerr << std::endl;
    event_.Release();
    return;
  }
}

}  // namespace Hardware
