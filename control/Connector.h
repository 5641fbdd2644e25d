// Control::Connector: the client side of a control link, whatever the socket
// family. It connects to one peer, retries on failure and reconnects after a
// loss:
//   - after each activation up to 7 failures are retried one second apart;
//   - every later failure waits the delay of its kind: 20 s when the connect
//     was refused at once, 15 s after an error or hang-up while connecting,
//     others as the family says;
//   - a failure that is no fault of the peer (no socket could be made, or
//     not made non-blocking) waits 20 s at once;
//   - a lost link is reconnected 10 s after the loss, with whatever is left
//     of the one-second retries.
// The family makes the attempt (TryConnect) and watches it (OnSocketEvent):
// ConnectorNet (TCP, control/ConnectorNet.h) and ConnectorUnix (local
// sockets, control/UnixTransport.h). Their lines are printed whatever the
// verbose switch says.
#ifndef MOLVANE_CONTROL_CONNECTOR_H
#define MOLVANE_CONTROL_CONNECTOR_H

#include "control/ControlService.h"
#include "core/Event.h"
#include "core/Timer.h"

namespace Control {

template <class ServiceBase>
class Connector : public ServiceBase {
 public:
  static constexpr int quick_retries = 7;
  static constexpr unsigned quick_retry_ms = 1000;
  static constexpr unsigned refused_retry_ms = 20000;
  static constexpr unsigned connecting_error_retry_ms = 15000;
  static constexpr unsigned reconnect_ms = 10000;

  ~Connector() override;

  // Quick retries restored, first attempt at once; true.
  bool ImplActivate() override;
  // Closes an established connection and the connecting socket, cancels
  // the retry.
  void ImplDeactivate() override;
  // Reconnection 10000 ms after a loss.
  void ImplOnDisconnect() override;

  // One attempt with a fresh socket.
  virtual void TryConnect() = 0;
  void OnTimeout(Timer*);
  // Readiness of the socket of an attempt.
  virtual void OnSocketEvent(int fd, short revents) = 0;

  int quick_retries_left() const { return quickRetries_; }
  bool retry_pending() const { return retryTimer_.is_set(); }
  bool connecting() const { return static_cast<bool>(socket_); }

 protected:
  // eventName: the attempt's Event name (the status dump shows it).
  explicit Connector(char const* eventName);

  // A fresh non-blocking stream socket of domain in socket_. When that
  // fails: "can't create <kind>:" or "can't set <kind> to non block mode: "
  // with the error, the next attempt in 20 s, and false.
  bool OpenSocket(int domain, int protocol, char const* kind);
  // Closes the socket; the next attempt in 1000 ms while quick retries are
  // left (spending one), else in slowMs.
  void Retry(unsigned slowMs);
  // Closes the socket; the next attempt in slowMs. For failures that are no
  // fault of the peer.
  void RetrySlow(unsigned slowMs);

  Fd socket_;
  Timer retryTimer_;
  Event event_;

 private:
  int quickRetries_ = 0;
};

}  // namespace Control

#endif
