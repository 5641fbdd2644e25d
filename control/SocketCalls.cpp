/*
 * Holds the table of replaceable socket calls, the step that turns a bound socket into a
 * non-blocking listener, and the pause after a failed accept. A pause detaches the listener's
 * Event and remembers it until the timer watches it again.
 */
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
    // Saved first, because writing to the stream may change errno.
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

AcceptBackOff::Next AcceptBackOff::Failed(Event& event, int error, bool verbose) {
  if (error == EINTR || error == ECONNABORTED) return Next::Again;
  if (error == EAGAIN || error == EWOULDBLOCK) return Next::Done;
  // The Event keeps its descriptor, so watching again needs no new one.
  event.mux_detach();
  // The pointer is not owned: the Event must outlive the pause, or its owner must call Cancel
  // first.
  event_ = &event;
  timer_.set(pause_ms, &AcceptBackOff::OnTimeout, this);
  if (verbose) std::cerr << "can't accept connection: " << strerror(error) << std::endl;
  return Next::Paused;
}

void AcceptBackOff::Cancel() {
  timer_.reset();
  event_ = nullptr;
}

void AcceptBackOff::OnTimeout(Timer*) {
  Event* event = event_;
  // Cleared before watching resumes, so no pointer outlasts the pause.
  event_ = nullptr;
  // Released meanwhile: nothing to watch.
  if (event && event->descriptor()) event->Schedule(event->descriptor(), event->events());
}

}  // namespace Control
