#include "control/SocketCalls.h"

#include "core/Event.h"

namespace Control {

SocketCalls systemSocketCalls() { return SocketCalls{&::socket, &::listen, &::NonBlockMode, &::getsockopt}; }

// Constant-initialised, so it is ready before any other static object.
SocketCalls socketCalls{&::socket, &::listen, &::NonBlockMode, &::getsockopt};

}  // namespace Control
