// The few socket calls of the control transport that can fail without a peer
// to blame: creating a socket, listening, switching to non-blocking mode and
// reading a socket option. They go through this table so that tests can make
// them fail on demand; the daemon always uses the system calls.
#ifndef MOLVANE_CONTROL_SOCKETCALLS_H
#define MOLVANE_CONTROL_SOCKETCALLS_H

#include <sys/socket.h>

#include "core/Timer.h"

class Event;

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

// What an acceptor does when accept fails. A failure that waiting for
// readiness does not cure (out of descriptors or memory) leaves the
// listener readable, so the loop would serve it again at once, pass after
// pass: the listener is left unwatched for a second instead, with one line.
class AcceptBackOff {
 public:
  static constexpr unsigned pause_ms = 1000;
  enum class Next {
    Again,   // interrupted or aborted by the peer: accept the next one now
    Done,    // nothing pending
    Paused,  // listener unwatched for pause_ms, then watched again
  };

  AcceptBackOff() = default;
  AcceptBackOff(AcceptBackOff const&) = delete;
  AcceptBackOff& operator=(AcceptBackOff const&) = delete;

  // After accept on event's descriptor failed with error; when pausing,
  // "can't accept connection: " and the error text go to the error stream
  // (when verbose).
  Next Failed(Event& event, int error, bool verbose);
  // Drops a pause; the listener's owner watches it again or lets it go.
  void Cancel();
  bool paused() const { return timer_.is_set(); }

 private:
  void OnTimeout(Timer*);

  Event* event_ = nullptr;
  Timer timer_;
};

}  // namespace Control

#endif
