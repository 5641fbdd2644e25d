#include "control/SocketCalls.h"

#include <errno.h>
#include <string.h>

#include <iostream>

#include "core/Event.h"

namespace Control {

SocketCalls systemSocketCalls() { return SocketCalls{&::socket, &::listen, &::NonBlockMode, &::getsockopt}; }

// Constant-initialised, so it is ready before any other static object.
SocketCalls socketCalls{&::socket, &::listen, &::NonBlockMode, &::getsockopt};

bool ListenNonBlocking(int fd, int backlog, bool verbose) {
  if (socketCalls.listen(fd, backlog) != 0) {
    int error = errno;
    if (verbose) std::cerr << "can't listen socket: " << strerror(error) << std::endl;
    return false;
  }
  if (!socketCalls.nonblock(fd)) {
    int error = errno;
    if (verbose) std::cerr << "can't set socket to non block mode: " << strerror(error) << std::endl;
    return false;
  }
  return true;
}

}  // namespace Control
