#include "core/Driver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/Paths.h"

namespace {
SystemDriver systemDriver;
Driver* installed = &systemDriver;
}  // namespace

Driver::~Driver() = default;

Driver& Driver::instance() { return *installed; }

Driver* Driver::install(Driver* d) {
  Driver* old = installed == &systemDriver ? nullptr : installed;
  installed = d ? d : &systemDriver;
  return old;
}

int SystemDriver::Open(const char* path, int flags) {
  return ::open(Paths::resolve(path).c_str(), flags | O_CLOEXEC);
}

int SystemDriver::Ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

ssize_t SystemDriver::Read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }

ssize_t SystemDriver::Write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }

int SystemDriver::Close(int fd) { return ::close(fd); }
