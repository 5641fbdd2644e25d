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

#include "control/ControlService.h"
#include "control/SocketCalls.h"
#include "core/Event.h"
#include "core/Timer.h"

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

class AcceptorUnix : public ServiceUnix {
 public:
  static constexpr unsigned bind_retry_ms = 5000;

  AcceptorUnix();
  explicit AcceptorUnix(std::string const& path);
  ~AcceptorUnix() override;

  bool ImplActivate() override;
  // Stops listening; the socket file stays.
  void ImplDeactivate() override;
  void ImplOnDisconnect() override;
  virtual void ImplRefuseConnection();
  virtual void ImplConnected(Fd const& fd);

  // Removes the file at the path, binds, listens, starts watching; any
  // failure tries again in 5000 ms.
  void BindSocket();
  void OnTimeout(Timer*);
  void OnSocketEvent(int fd, short revents);

  std::string const& path() const { return path_; }
  Fd const& listening_socket() const { return listen_; }
  bool retry_pending() const { return bindTimer_.is_set(); }
  bool accept_paused() const { return backOff_.paused(); }

 private:
  bool OpenSocket();
  void RetryLater();

  std::string path_;
  Fd listen_;
  Timer bindTimer_;
  Event event_;
  AcceptBackOff backOff_;
};

class ConnectorUnix : public ServiceUnix {
 public:
  static constexpr int quick_retries = 7;
  static constexpr unsigned quick_retry_ms = 1000;
  static constexpr unsigned refused_retry_ms = 20000;
  static constexpr unsigned connecting_error_retry_ms = 15000;
  static constexpr unsigned reconnect_ms = 10000;

  ConnectorUnix();
  explicit ConnectorUnix(std::string const& server_path);
  ConnectorUnix(std::string const& server_path, std::string const& own_path);
  ~ConnectorUnix() override;

  bool ImplActivate() override;
  void ImplDeactivate() override;
  void ImplOnDisconnect() override;

  void TryConnect();
  void OnTimeout(Timer*);
  void OnSocketEvent(int fd, short revents);

  std::string const& server_path() const { return serverPath_; }
  std::string const& own_path() const { return ownPath_; }
  int quick_retries_left() const { return quickRetries_; }
  bool retry_pending() const { return retryTimer_.is_set(); }

 private:
  void Retry(unsigned slowMs);

  std::string serverPath_;
  std::string ownPath_;
  Fd socket_;
  Timer retryTimer_;
  Event event_;
  int quickRetries_ = 0;
};

}  // namespace Control

#endif
