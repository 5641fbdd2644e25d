/*
 * Looks the installed driver up again on each attempt, making at most four calls.
 */
#include "core/DriverRetry.h"

#include "core/Driver.h"

ssize_t DriverRead(int fd, void* buf, size_t len) {
  return RetryInterrupted([&] { return Driver::instance().Read(fd, buf, len); });
}

ssize_t DriverWrite(int fd, const void* buf, size_t len) {
  return RetryInterrupted([&] { return Driver::instance().Write(fd, buf, len); });
}
