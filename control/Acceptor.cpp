/*
 * Runs a listening socket as a cycle driven by one timer and one Event. Activation opens the
 * socket; BindSocket binds it, listens and has the Event watch it, and a step that fails sets
 * bindTimer_, whose run enters BindSocket again. A readable socket leads to OnSocketEvent, which
 * accepts peers in a loop and hands one to Connected when no link stands in the way. An empty
 * listen_ tells BindSocket that a new socket must be made first.
 */
#include "control/Acceptor.h"

#include <errno.h>
#include <string.h>

#include <iostream>
#include <string>

#include "control/UnixTransport.h"
#include "core/INet4Addr.h"

namespace Control {

namespace {

constexpr int kBacklog = 1;

}  // namespace

template <class ServiceBase, class Peer>
Acceptor<ServiceBase, Peer>::Acceptor(char const* eventName) {
  event_.Bind(eventName, &Acceptor::OnSocketEvent, this);
}

template <class ServiceBase, class Peer>
Acceptor<ServiceBase, Peer>::~Acceptor() = default;

template <class ServiceBase, class Peer>
bool Acceptor<ServiceBase, Peer>::OpenSocket() {
  int s = NewSocket();
  int error = errno;
  listen_ = Fd(s);
  if (!listen_) {
    if (this->verbose()) std::cerr << "can't create socket:" << strerror(error) << std::endl;
    return false;
  }
  return true;
}

template <class ServiceBase, class Peer>
void Acceptor<ServiceBase, Peer>::RetryLater() {
  listen_.close();
  bindTimer_.set(bind_retry_ms, &Acceptor::OnTimeout, this);
}

template <class ServiceBase, class Peer>
bool Acceptor<ServiceBase, Peer>::ImplActivate() {
  // A socket that cannot be made now is tried again like a busy address.
  if (!OpenSocket()) {
    RetryLater();
    return true;
  }
  BindSocket();
  return true;
}

template <class ServiceBase, class Peer>
void Acceptor<ServiceBase, Peer>::BindSocket() {
  // After RetryLater listen_ is empty and a new socket is made; after a failed bind the old one is
  // still open and is used again.
  if (!listen_ && !OpenSocket()) {
    RetryLater();
    return;
  }
  if (BindAddress(listen_.get()) != 0) {
    int error = errno;
    if (this->verbose())
      std::cerr << "can't bind to socket: " << '"' << strerror(error) << '"' << ' ' << " waiting..." << std::endl;
    bindTimer_.set(bind_retry_ms, &Acceptor::OnTimeout, this);
    return;
  }
  // The socket is bound by now and cannot be bound a second time, so a failure here closes it,
  // where a failed bind keeps it.
  if (!ListenNonBlocking(listen_.get(), kBacklog, this->verbose())) {
    RetryLater();
    return;
  }
  event_.Schedule(listen_, POLLIN);
}

template <class ServiceBase, class Peer>
void Acceptor<ServiceBase, Peer>::OnTimeout(Timer*) {
  BindSocket();
}

template <class ServiceBase, class Peer>
void Acceptor<ServiceBase, Peer>::ImplDeactivate() {
  bindTimer_.reset();
  backOff_.Cancel();
  // The Event lets go before the descriptor is closed, or it could be left watching a number the
  // system has since given to another file.
  event_.Release();
  listen_.close();
}

template <class ServiceBase, class Peer>
void Acceptor<ServiceBase, Peer>::ImplOnDisconnect() {}

template <class ServiceBase, class Peer>
void Acceptor<ServiceBase, Peer>::ImplRefuseConnection() {}

template <class ServiceBase, class Peer>
void Acceptor<ServiceBase, Peer>::ImplConnected(Fd const&) {}

// With two peers waiting and no link, the first round makes the first peer the link; the second
// round finds the state Connected and drops the other when conn goes out of scope.
template <class ServiceBase, class Peer>
void Acceptor<ServiceBase, Peer>::OnSocketEvent(int, short revents) {
  using State = Service::State;
  if (!(revents & POLLIN)) return;
  // A callback may stop the listening: look at the socket on every round.
  while (listen_) {
    Peer peer;
    Fd conn(AcceptPeer(listen_.get(), peer));
    if (!conn) {
      int error = errno;
      if (backOff_.Failed(event_, error, this->verbose()) == AcceptBackOff::Next::Again) continue;
      return;
    }
    if (this->state() == State::Connected || this->state() == State::Deactivating) {
      // While the lost link is being wound up nobody would serve the new
      // peer: it is turned away like a second one, without the probing.
      if (this->verbose()) std::cerr << "refuse connection from " << peer << std::endl;
      if (this->state() == State::Connected) ImplRefuseConnection();
      continue;
    }
    if (!socketCalls.nonblock(conn.get())) {
      int error = errno;
      if (this->verbose()) std::cerr << "can't set socket to non block mode: " << strerror(error) << std::endl;
      continue;
    }
    if (this->verbose()) std::cout << "new connection from " << peer << std::endl;
    // Taken before Connected, because a client called from there may delete this object, after
    // which not even state() may be read.
    const Liveness::Watch alive(this->liveness_);
    this->Connected(conn, peer);
    if (!alive) return;  // deleted by its client
    // A link already lost again (from OnConnect) leaves nothing to watch.
    if (this->state() == State::Connected) ImplConnected(conn);
  }
}

template class Acceptor<ServiceNet, INet4::Addr>;
template class Acceptor<ServiceUnix, std::string>;

}  // namespace Control
