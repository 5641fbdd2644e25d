// Driver reads and writes made again after a signal interrupts them (EINTR),
// a few times in a row at most: a driver that keeps answering EINTR must not
// hold the loop's pass. After kInterruptRetries interruptions in a row the
// next one stands (-1, errno EINTR), and the caller takes it as any failed
// read or write.
#ifndef MOLVANE_CORE_DRIVERRETRY_H
#define MOLVANE_CORE_DRIVERRETRY_H

#include <errno.h>
#include <sys/types.h>

#include <cstddef>

constexpr int kInterruptRetries = 3;

// call(): a read or write (-1 and errno on failure), made again at once
// after each of at most kInterruptRetries interruptions in a row.
template <class Call>
auto RetryInterrupted(Call call) -> decltype(call()) {
  for (int again = kInterruptRetries;; --again) {
    const auto r = call();
    if (r >= 0 || errno != EINTR || again == 0) return r;
  }
}

// The installed driver's read and write (core/Driver.h), so retried.
ssize_t DriverRead(int fd, void* buf, size_t len);
ssize_t DriverWrite(int fd, const void* buf, size_t len);

#endif
