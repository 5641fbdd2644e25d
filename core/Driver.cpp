#include "core/Driver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/Paths.h"

namespace {

// The system driver lives from before the first static object is made to
// after the last is gone: descriptors owned by static objects close through
// it during the process's exit.
union SystemStorage {
  constexpr SystemStorage() : driver() {}
  ~SystemStorage() {}
  SystemDriver driver;
};
SystemStorage systemStorage;
Driver* const systemDriver = &systemStorage.driver;
Driver* installed = systemDriver;

}  // namespace

Driver::~Driver() = default;

int Driver::Dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

Driver& Driver::instance() { return *installed; }

Driver* Driver::install(Driver* d) {
  Driver* old = installed == systemDriver ? nullptr : installed;
  installed = d ? d : systemDriver;
  return old;
}

int SystemDriver::Open(const char* path, int flags) {
  return ::open(Paths::resolve(path).c_str(), flags | O_CLOEXEC);
}

int SystemDriver::Ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

ssize_t SystemDriver::Read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }

ssize_t SystemDriver::Write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }

int SystemDriver::Close(int fd) { return ::close(fd); }
