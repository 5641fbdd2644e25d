/*
 * Drives the attempts of an outgoing link from one retry timer. Activation calls TryConnect at
 * once, and each run of the timer calls it again. OpenSocket prepares the socket of an attempt,
 * while Retry and RetrySlow close it and set the timer for the next one.
 */
#include "control/Connector.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <iostream>

#include "control/SocketCalls.h"
#include "control/UnixTransport.h"

namespace Control {

template <class ServiceBase>
Connector<ServiceBase>::Connector(char const* eventName) {
  event_.Bind(eventName, &Connector::OnSocketEvent, this);
}

template <class ServiceBase>
Connector<ServiceBase>::~Connector() = default;

template <class ServiceBase>
bool Connector<ServiceBase>::ImplActivate() {
  quickRetries_ = quick_retries;
  TryConnect();
  return true;
}

template <class ServiceBase>
void Connector<ServiceBase>::ImplDeactivate() {
  this->Release();
  socket_.close();
  retryTimer_.reset();
  event_.Release();
}

template <class ServiceBase>
void Connector<ServiceBase>::ImplOnDisconnect() {
  retryTimer_.set(reconnect_ms, &Connector::OnTimeout, this);
}

template <class ServiceBase>
void Connector<ServiceBase>::OnTimeout(Timer*) {
  TryConnect();
}

template <class ServiceBase>
bool Connector<ServiceBase>::OpenSocket(int domain, int protocol, char const* kind) {
  int s = socketCalls.socket(domain, SOCK_STREAM | SOCK_CLOEXEC, protocol);
  int error = errno;
  socket_ = Fd(s);
  if (!socket_) {
    // Out of descriptors now is no reason to give up for good.
    std::cerr << "can't create " << kind << ":" << strerror(error) << std::endl;
    RetrySlow(refused_retry_ms);
    return false;
  }
  // Without this a connect on the socket would hold up the caller until the peer answers or the
  // attempt times out.
  if (!socketCalls.nonblock(socket_.get())) {
    error = errno;
    std::cerr << "can't set " << kind << " to non block mode: " << strerror(error) << std::endl;
    RetrySlow(refused_retry_ms);
    return false;
  }
  return true;
}

// Activation sets quickRetries_ to 7, so failures one to seven wait 1000 ms and bring it to 0, and
// the eighth waits slowMs. A connection that succeeds does not refill the count.
template <class ServiceBase>
void Connector<ServiceBase>::Retry(unsigned slowMs) {
  socket_.close();
  if (quickRetries_ > 0) {
    --quickRetries_;
    retryTimer_.set(quick_retry_ms, &Connector::OnTimeout, this);
  } else {
    retryTimer_.set(slowMs, &Connector::OnTimeout, this);
  }
}

// Leaves quickRetries_ as it is, so the short waits remain for failures of the peer.
template <class ServiceBase>
void Connector<ServiceBase>::RetrySlow(unsigned slowMs) {
  socket_.close();
  retryTimer_.set(slowMs, &Connector::OnTimeout, this);
}

template class Connector<ServiceNet>;
template class Connector<ServiceUnix>;

}  // namespace Control
