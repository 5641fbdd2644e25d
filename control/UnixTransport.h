// The local-stream-socket (AF_UNIX) forms of the control transport: the same
// Service stack, states and client callbacks as over TCP, with a socket path
// in place of an IPv4 address and no socket options on the connection.
//   Control::ServiceUnix   - a Service whose peer is named by a path.
//   Control::AcceptorUnix  - listens on a path, one peer at a time (a stale
//                            socket file is removed first); pauses like
//                            AcceptorNet when accept runs out of descriptors.
//   Control::ConnectorUnix - connects to a server path, optionally from a
//                            path of its own; retries like ConnectorNet.
#ifndef MOLVANE_CONTROL_UNIXTRANSPORT_H
#define MOLVANE_CONTROL_UNIXTRANSPORT_H

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "control/Acceptor.h"
#include "control/Connector.h"
#include "control/ControlService.h"
#include "core/Event.h"

namespace Control {

class ServiceUnix : public Service {
 public:
  // As ServiceNet::Connected without any socket option; peer is the text
  // the peer is known by (its path).
  void Connected(Fd const& fd, std::string const& peer);
};

// The address of a local socket: the path is cut at 107 characters.
sockaddr_un UnixAddress(std::string const& path);
// Address length given to bind, connect and accept.
constexpr socklen_t unix_address_length = 110;
static_assert(sizeof(sockaddr_un) == unix_address_length, "sockaddr_un is 110 bytes");

extern template class Acceptor<ServiceUnix, std::string>;
extern template class Connector<ServiceUnix>;

class AcceptorUnix : public Acceptor<ServiceUnix, std::string> {
 public:
  AcceptorUnix();
  explicit AcceptorUnix(std::string const& path);
  ~AcceptorUnix() override;

  std::string const& path() const { return path_; }

 protected:
  int NewSocket() override;
  // Removes the file at the path, then binds to it; the file stays after
  // the acceptor stops.
  int BindAddress(int fd) override;
  // peer: the path the peer bound, empty when it did not bind.
  int AcceptPeer(int fd, std::string& peer) override;

 private:
  std::string path_;
};

class ConnectorUnix : public Connector<ServiceUnix> {
 public:
  ConnectorUnix();
  explicit ConnectorUnix(std::string const& server_path);
  ConnectorUnix(std::string const& server_path, std::string const& own_path);
  ~ConnectorUnix() override;

  // A local connect finishes (or fails) at once; the attempt's Event then
  // only watches the new link for a hang-up until it is writable.
  void TryConnect() override;
  void OnSocketEvent(int fd, short revents) override;

  std::string const& server_path() const { return serverPath_; }
  std::string const& own_path() const { return ownPath_; }

 private:
  std::string serverPath_;
  std::string ownPath_;
};

}  // namespace Control

#endif
