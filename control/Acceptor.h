// Control::Acceptor: the server side of a control link, whatever the socket
// family. It listens on one address and lets exactly one peer be connected
// at a time: every further peer is turned away while the link lives. A
// listening socket that cannot be opened (socket, bind, listen or the
// non-blocking switch failing) is tried again every 5000 ms until it can. A
// listener that accept fails on for want of descriptors or memory is left
// unwatched for a second (AcceptBackOff).
//
// The socket family fills in the three steps that differ: making the
// socket, binding it, and accepting a peer with its address. The forms in use
// are AcceptorNet (TCP, control/AcceptorNet.h) and AcceptorUnix (local
// sockets, control/UnixTransport.h); ServiceBase gives each its Connected.
#ifndef MOLVANE_CONTROL_ACCEPTOR_H
#define MOLVANE_CONTROL_ACCEPTOR_H

#include "control/ControlService.h"
#include "control/SocketCalls.h"
#include "core/Event.h"
#include "core/Timer.h"

namespace Control {

template <class ServiceBase, class Peer>
class Acceptor : public ServiceBase {
 public:
  static constexpr unsigned bind_retry_ms = 5000;

  ~Acceptor() override;

  // Opens the listening socket and binds it; true: listening, or trying
  // again every 5000 ms.
  bool ImplActivate() override;
  // Stops listening: retry timer, listening Event and socket go. A
  // connection in progress is not touched.
  void ImplDeactivate() override;
  void ImplOnDisconnect() override;
  // A peer was turned away because the link is taken.
  virtual void ImplRefuseConnection();
  // A peer became the link (fd is a duplicate of its socket).
  virtual void ImplConnected(Fd const& fd);

  // Binds, listens and starts watching; any failure arms the retry.
  void BindSocket();
  void OnTimeout(Timer*);
  // Accepts every pending connection.
  void OnSocketEvent(int fd, short revents);

  Fd const& listening_socket() const { return listen_; }
  bool retry_pending() const { return bindTimer_.is_set(); }
  bool accept_paused() const { return backOff_.paused(); }

 protected:
  // eventName: the listening Event's name (the status dump shows it).
  explicit Acceptor(char const* eventName);

  // A new stream socket of the family: socket()'s result, errno set when
  // it fails.
  virtual int NewSocket() = 0;
  // Binds fd to the listening address: bind()'s result.
  virtual int BindAddress(int fd) = 0;
  // Accepts one connection on fd, close-on-exec: accept()'s result; peer
  // is filled in when it succeeds.
  virtual int AcceptPeer(int fd, Peer& peer) = 0;

 private:
  // A fresh listening socket; false (line printed) when it cannot be made.
  bool OpenSocket();
  // Closes the listening socket and tries again in 5000 ms.
  void RetryLater();

  Fd listen_;
  Timer bindTimer_;
  Event event_;
  AcceptBackOff backOff_;
};

}  // namespace Control

#endif
