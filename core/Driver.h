// Driver: the one seam through which the daemon reaches the board's kernel
// drivers (device files and their ioctl requests). The installed driver is
// the system one, which makes the real system calls; the simulated board
// installs its own in molvane-sim and in tests.
//
// Device paths are the board's own ("/dev/hal", "/dev/misc/gw-wd", ...).
// Every call returns what the system call would, with errno set on failure.
//
// Descriptors are duplicated and closed through the seam too (Fd does so for
// every descriptor it owns), so a driver that is not the system's knows at
// every moment which descriptors reach which open file. Dup and Close of a
// descriptor that is no driver's are the system's.
#ifndef MOLVANE_CORE_DRIVER_H
#define MOLVANE_CORE_DRIVER_H

#include <sys/types.h>

#include <cstddef>

class Driver {
 public:
  virtual ~Driver();

  virtual int Open(const char* path, int flags) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual ssize_t Read(int fd, void* buf, size_t len) = 0;
  virtual ssize_t Write(int fd, const void* buf, size_t len) = 0;
  virtual int Close(int fd) = 0;
  // A close-on-exec duplicate of fd, the lowest free number, as
  // fcntl(F_DUPFD_CLOEXEC) gives it. Default: that system call.
  virtual int Dup(int fd);

  // The installed driver.
  static Driver& instance();
  // Installs d (nullptr: the system driver); returns the one it replaces
  // (nullptr when that was the system driver).
  static Driver* install(Driver* d);
};

// Forwards every call to the system; descriptors are opened close-on-exec.
class SystemDriver : public Driver {
 public:
  int Open(const char* path, int flags) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  ssize_t Read(int fd, void* buf, size_t len) override;
  ssize_t Write(int fd, const void* buf, size_t len) override;
  int Close(int fd) override;
};

#endif
