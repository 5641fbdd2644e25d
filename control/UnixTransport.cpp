/*
 * Supplies the AF_UNIX steps that the acceptor and connector bases leave open: creating, binding,
 * accepting and connecting a stream socket named by a path. Paths become addresses through
 * UnixAddress, and an accepted peer's address becomes text again through PeerPath. On the
 * connecting side, TryConnect hands the new socket to Connected at once, while event_ goes on
 * watching it until OnSocketEvent sees it writable or broken.
 */
#include "control/UnixTransport.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "control/SocketCalls.h"

namespace Control {

namespace {

// One byte stays unused, so the zero fill in UnixAddress always leaves a terminator.
constexpr size_t kMaxPath = sizeof(sockaddr_un::sun_path) - 1;

// The path of an accepted peer's address; empty when it did not bind.
std::string PeerPath(sockaddr_un const& a, socklen_t length) {
  if (length <= offsetof(sockaddr_un, sun_path)) return std::string();
  // The kernel may report a length beyond the buffer, and a full path may lack its terminator, so
  // both bound the scan: length 110 less offset 2 gives 108 bytes at most.
  size_t room = std::min<size_t>(length - offsetof(sockaddr_un, sun_path), sizeof a.sun_path);
  return std::string(a.sun_path, strnlen(a.sun_path, room));
}

}  // namespace

sockaddr_un UnixAddress(std::string const& path) {
  sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, std::min(path.size(), kMaxPath));
  return a;
}

// ---- ServiceUnix ----

void ServiceUnix::Connected(Fd const& fd, std::string const& peer) {
  if (state() == State::Deactivating) return;
  Established(fd, peer);
}

// ---- AcceptorUnix ----

AcceptorUnix::AcceptorUnix() : Acceptor("AcceptorUnix::OnSocketEvent") {}

AcceptorUnix::AcceptorUnix(std::string const& path) : AcceptorUnix() { path_ = path; }

AcceptorUnix::~AcceptorUnix() = default;

int AcceptorUnix::NewSocket() { return socketCalls.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int AcceptorUnix::BindAddress(int fd) {
  // bind fails with EADDRINUSE while the file exists, even if nobody listens on it.
  unlink(path_.c_str());
  sockaddr_un a = UnixAddress(path_);
  return bind(fd, reinterpret_cast<sockaddr*>(&a), unix_address_length);
}

int AcceptorUnix::AcceptPeer(int fd, std::string& peer) {
  sockaddr_un a;
  memset(&a, 0, sizeof a);
  // Carries the buffer size in and the peer's real address length out.
  socklen_t len = unix_address_length;
  int conn = accept4(fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  if (conn >= 0) peer = PeerPath(a, len);
  return conn;
}

// ---- ConnectorUnix ----

ConnectorUnix::ConnectorUnix() : Connector("ConnectorUnix::OnSocketEvent") {}

ConnectorUnix::ConnectorUnix(std::string const& server_path) : ConnectorUnix() { serverPath_ = server_path; }

ConnectorUnix::ConnectorUnix(std::string const& server_path, std::string const& own_path)
    : ConnectorUnix(server_path) {
  ownPath_ = own_path;
}

ConnectorUnix::~ConnectorUnix() = default;

void ConnectorUnix::TryConnect() {
  event_.Release();
  if (!OpenSocket(AF_UNIX, 0, "domain socket")) return;
  if (!ownPath_.empty()) {
    unlink(ownPath_.c_str());
    sockaddr_un own = UnixAddress(ownPath_);
    if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&own), unix_address_length) != 0) {
      // Saved first, since the stream output may change errno. A failed bind is only reported: the
      // connect still goes ahead from an unnamed socket.
      int error = errno;
      std::cerr << "can't bind to domain socket '" << ownPath_ << "': " << '"' << strerror(error) << std::endl;
    }
  }
  sockaddr_un server = UnixAddress(serverPath_);
  if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&server), unix_address_length) != 0) {
    int error = errno;
    std::cerr << "can't connect to " << serverPath_ << " : " << strerror(error) << std::endl;
    Retry(refused_retry_ms);
    return;
  }
  std::clog << "connected to " << serverPath_ << std::endl;
  // Armed before the move below takes the descriptor out of socket_.
  event_.Schedule(socket_, POLLOUT);
  Fd connected(std::move(socket_));
  Connected(connected, serverPath_);
}

void ConnectorUnix::OnSocketEvent(int, short revents) {
  // Tested before POLLOUT because poll can report both together, and a broken link must be
  // retried.
  if (revents & (POLLERR | POLLHUP)) {
    std::cerr << "fail to connect to " << serverPath_ << std::endl;
    event_.Release();
    Retry(connecting_error_retry_ms);
    return;
  }
  // An idle socket stays writable, so a watch left armed would keep firing.
  if (revents & POLLOUT) event_.Release();
}

}  // namespace Control
