// DriverFd: an owned descriptor of a board device. It is opened and closed
// through the installed driver (core/Driver.h), never with the system calls
// themselves, so the simulated board sees every close. Moving hands the
// descriptor on; destroying or assigning over a DriverFd closes what it held.
#ifndef MOLVANE_CORE_DRIVERFD_H
#define MOLVANE_CORE_DRIVERFD_H

#include <sys/types.h>

#include <cstddef>

class DriverFd {
 public:
  constexpr DriverFd() = default;
  // Takes fd, a descriptor the installed driver opened; -1: none.
  constexpr explicit DriverFd(int fd) : fd_(fd) {}
  DriverFd(DriverFd&& o) noexcept : fd_(o.release()) {}
  DriverFd& operator=(DriverFd&& o) noexcept;
  DriverFd(const DriverFd&) = delete;
  DriverFd& operator=(const DriverFd&) = delete;
  ~DriverFd();

  // Opens path through the installed driver; empty when that fails (errno
  // as the driver left it).
  static DriverFd Open(const char* path, int flags);

  // Closes through the installed driver and leaves this empty; the driver's
  // result, 0 (errno untouched) when already empty.
  int close();
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // The installed driver's calls on this descriptor.
  int Ioctl(unsigned long request, void* arg) const;
  ssize_t Read(void* buf, size_t len) const;
  ssize_t Write(const void* buf, size_t len) const;

 private:
  int fd_ = -1;
};

#endif
