// The TCP server side of a control link. Control::AcceptorNet listens on one
// port and lets exactly one peer be connected at a time: every further peer
// is turned away while the link lives. A port that cannot be opened (socket,
// bind, listen or the non-blocking switch failing) is tried again every
// 5000 ms until it can. A listener that accept fails on for want of
// descriptors or memory is left unwatched for a second (AcceptBackOff).
//
// Control::AcceptorNetCheckConnection is the controller's listener: it also
// checks the live connection every second (TCP state, congestion state while
// probing, pending socket error) and, when a second peer is turned away, puts
// the current peer on fast keep-alive probing, dropping it when its
// congestion state stays other than open for two checks.
#ifndef MOLVANE_CONTROL_ACCEPTORNET_H
#define MOLVANE_CONTROL_ACCEPTORNET_H

#include <cstdint>

#include "control/ControlService.h"
#include "control/SocketCalls.h"
#include "core/Event.h"
#include "core/Timer.h"

namespace Control {

class AcceptorNet : public ServiceNet {
 public:
  static constexpr unsigned bind_retry_ms = 5000;

  AcceptorNet();
  explicit AcceptorNet(int port);
  AcceptorNet(int port, bool verbose);
  ~AcceptorNet() override;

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

  uint16_t port() const { return port_; }
  // The port actually bound (differs from port() for port 0); 0 when not bound.
  uint16_t bound_port() const;
  Fd const& listening_socket() const { return listen_; }
  bool retry_pending() const { return bindTimer_.is_set(); }
  bool accept_paused() const { return backOff_.paused(); }

 private:
  // A fresh listening socket with SO_REUSEADDR; false (line printed) when it
  // cannot be made.
  bool OpenSocket();
  // Closes the listening socket and tries again in 5000 ms.
  void RetryLater();

  uint16_t port_ = 0;
  Fd listen_;
  Timer bindTimer_;
  Event event_;
  AcceptBackOff backOff_;
};

class AcceptorNetCheckConnection : public AcceptorNet {
 public:
  struct CheckState {
    enum Type { Idle = 0, CheckConnection = 1 };
  };
  static constexpr unsigned check_ms = 1000;

  AcceptorNetCheckConnection();
  explicit AcceptorNetCheckConnection(int port);
  AcceptorNetCheckConnection(int port, bool verbose);
  ~AcceptorNetCheckConnection() override;

  // The base's activation, then the first check; true in every case.
  bool ImplActivate() override;
  void ImplDeactivate() override;
  void ImplRefuseConnection() override;
  void ImplConnected(Fd const& fd) override;

  // Checks the live connection (only while Connected), then again in 1000 ms.
  void CheckConnection();
  void OnCheckConnectionTimeout(Timer*);
  // Keep-alive timing of the connection: 1 s, 1 s, 3 probes when probing,
  // else 7200 s, 75 s, 9 probes.
  void SetupKeepAlive(bool probing);

  CheckState::Type check_state() const { return checkState_; }
  int countdown() const { return countdown_; }
  Fd const& connection_copy() const { return copy_; }
  bool check_pending() const { return checkTimer_.is_set(); }

 protected:
  // The link is gone: the copy of its socket goes too, so the peer sees the
  // connection close now and not when the next peer comes.
  void on_deactivated(::Protocol* p, Smart_pointer<Internal_protocol_status> status) override;

 private:
  Timer checkTimer_;
  Fd copy_;
  CheckState::Type checkState_ = CheckState::Idle;
  int countdown_ = 0;
};

}  // namespace Control

#endif
