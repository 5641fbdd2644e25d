/*
 * Passes each call on to whichever driver is installed at that moment, so a descriptor should be
 * used and closed under the driver that opened it.
 */
#include "core/DriverFd.h"

#include "core/Driver.h"

DriverFd& DriverFd::operator=(DriverFd&& o) noexcept {
  if (&o != this) {
    close();
    fd_ = o.release();
  }
  return *this;
}

DriverFd::~DriverFd() { close(); }

DriverFd DriverFd::Open(const char* path, int flags) { return DriverFd(Driver::instance().Open(path, flags)); }

int DriverFd::close() {
  if (fd_ < 0) return 0;
  // release() empties this before Close runs, so even a failed close is not repeated.
  return Driver::instance().Close(release());
}

int DriverFd::Ioctl(unsigned long request, void* arg) const { return Driver::instance().Ioctl(fd_, request, arg); }

ssize_t DriverFd::Read(void* buf, size_t len) const { return Driver::instance().Read(fd_, buf, len); }

ssize_t DriverFd::Write(const void* buf, size_t len) const { return Driver::instance().Write(fd_, buf, len); }
