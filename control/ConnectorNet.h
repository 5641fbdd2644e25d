// Control::ConnectorNet: the client side of a control link over TCP (the
// links to the SNMP agent processes), the Control::Connector
// (control/Connector.h) of IPv4 stream sockets. Besides the common delays: an
// error found pending once connected waits 12 s when the quick retries are
// spent; when the pending error cannot be read, 12 s at once.
#ifndef MOLVANE_CONTROL_CONNECTORNET_H
#define MOLVANE_CONTROL_CONNECTORNET_H

#include <cstdint>
#include <string>

#include "control/Connector.h"
#include "control/ControlService.h"

namespace Control {

extern template class Connector<ServiceNet>;

class ConnectorNet : public Connector<ServiceNet> {
 public:
  static constexpr unsigned pending_error_retry_ms = 12000;

  ConnectorNet();
  ConnectorNet(std::string const& host, unsigned short port);
  // "a.b.c.d:port"
  explicit ConnectorNet(std::string const& address);
  ~ConnectorNet() override;

  // One attempt with a fresh socket.
  void TryConnect() override;
  // Completion of an attempt in progress.
  void OnSocketEvent(int fd, short revents) override;

  std::string const& host() const { return host_; }
  uint16_t peer_port() const { return port_; }

 private:
  // Hands the connected socket to the stack.
  void Connect();

  uint16_t port_ = 0;
  std::string host_;
};

}  // namespace Control

#endif
