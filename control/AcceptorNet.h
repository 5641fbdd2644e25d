// The TCP server side of a control link. Control::AcceptorNet is the
// Control::Acceptor (control/Acceptor.h) of IPv4 stream sockets: it listens on
// one port of every address, with SO_REUSEADDR.
//
// Control::AcceptorNetCheckConnection is the controller's listener: it also
// checks the live connection every second (TCP state, congestion state while
// probing, pending socket error) and, when a second peer is turned away, puts
// the current peer on fast keep-alive probing, dropping it when its
// congestion state stays other than open for two checks.
#ifndef MOLVANE_CONTROL_ACCEPTORNET_H
#define MOLVANE_CONTROL_ACCEPTORNET_H

#include <cstdint>

#include "control/Acceptor.h"
#include "control/ControlService.h"
#include "core/Event.h"
#include "core/INet4Addr.h"
#include "core/Timer.h"

namespace Control {

extern template class Acceptor<ServiceNet, INet4::Addr>;

class AcceptorNet : public Acceptor<ServiceNet, INet4::Addr> {
 public:
  AcceptorNet();
  explicit AcceptorNet(int port);
  AcceptorNet(int port, bool verbose);
  ~AcceptorNet() override;

  uint16_t port() const { return port_; }
  // The port actually bound (differs from port() for port 0); 0 when not bound.
  uint16_t bound_port() const;

 protected:
  // A TCP socket with SO_REUSEADDR.
  int NewSocket() override;
  // Every address, port().
  int BindAddress(int fd) override;
  int AcceptPeer(int fd, INet4::Addr& peer) override;

 private:
  uint16_t port_ = 0;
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
