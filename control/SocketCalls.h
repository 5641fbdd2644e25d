// The few socket calls of the control transport that can fail without a peer
// to blame: creating a socket, listening, switching to non-blocking mode and
// reading a socket option. They go through this table so that tests can make
// them fail on demand; the daemon always uses the system calls.
#ifndef MOLVANE_CONTROL_SOCKETCALLS_H
#define MOLVANE_CONTROL_SOCKETCALLS_H

#include <sys/socket.h>

namespace Control {

struct SocketCalls {
  int (*socket)(int domain, int type, int protocol);
  int (*listen)(int fd, int backlog);
  // Adds O_NONBLOCK; false (errno set) when it fails.
  bool (*nonblock)(int fd);
  int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* length);
};

// The system calls.
SocketCalls systemSocketCalls();

// The table in use; tests replace entries and put systemSocketCalls() back.
extern SocketCalls socketCalls;

// Listens on fd and makes it non-blocking; on failure says which step failed
// (when verbose) and returns false, and the caller retries later.
bool ListenNonBlocking(int fd, int backlog, bool verbose);

}  // namespace Control

#endif
