// Control::ConnectorNet: the client side of a control link over TCP (the
// links to the SNMP agent processes). It connects to one peer, retries on
// failure and reconnects after a loss:
//   - after each activation up to 7 failures are retried one second apart;
//   - every later failure waits 20 s (connect refused at once, or no socket
//     could be made), 15 s (error or hang-up while connecting) or 12 s (an
//     error pending once connected, or none could be read);
//   - a lost link is reconnected 10 s after the loss, with whatever is left
//     of the one-second retries.
// Its lines are printed whatever the verbose switch says.
#ifndef MOLVANE_CONTROL_CONNECTORNET_H
#define MOLVANE_CONTROL_CONNECTORNET_H

#include <cstdint>
#include <string>

#include "control/ControlService.h"
#include "core/Event.h"
#include "core/Timer.h"

namespace Control {

class ConnectorNet : public ServiceNet {
 public:
  static constexpr int quick_retries = 7;
  static constexpr unsigned quick_retry_ms = 1000;
  static constexpr unsigned refused_retry_ms = 20000;
  static constexpr unsigned connecting_error_retry_ms = 15000;
  static constexpr unsigned pending_error_retry_ms = 12000;
  static constexpr unsigned reconnect_ms = 10000;

  ConnectorNet();
  ConnectorNet(std::string const& host, unsigned short port);
  // "a.b.c.d:port"
  explicit ConnectorNet(std::string const& address);
  ~ConnectorNet() override;

  // Quick retries restored, first attempt at once; true.
  bool ImplActivate() override;
  // Closes an established connection and the connecting socket, cancels
  // the retry.
  void ImplDeactivate() override;
  // Reconnection 10000 ms after a loss.
  void ImplOnDisconnect() override;

  // One attempt with a fresh socket.
  void TryConnect();
  void OnTimeout(Timer*);
  // Completion of an attempt in progress.
  void OnSocketEvent(int fd, short revents);

  std::string const& host() const { return host_; }
  uint16_t peer_port() const { return port_; }
  int quick_retries_left() const { return quickRetries_; }
  bool retry_pending() const { return retryTimer_.is_set(); }
  bool connecting() const { return static_cast<bool>(socket_); }

 private:
  // 1000 ms while quick retries are left (spending one), else slowMs.
  void Retry(unsigned slowMs);
  // Failures that are no fault of the peer wait the slow delay at once.
  void RetrySlow(unsigned slowMs);
  // Hands the connected socket to the stack.
  void Connect();

  uint16_t port_ = 0;
  std::string host_;
  Fd socket_;
  Timer retryTimer_;
  Event event_;
  int quickRetries_ = 0;
};

}  // namespace Control

#endif
