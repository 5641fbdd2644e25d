#include "control/UnixTransport.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "control/SocketCalls.h"

namespace Control {

namespace {

constexpr int kBacklog = 1;
constexpr size_t kMaxPath = sizeof(sockaddr_un::sun_path) - 1;

// The path of an accepted peer's address; empty when it did not bind.
std::string PeerPath(sockaddr_un const& a, socklen_t length) {
  if (length <= offsetof(sockaddr_un, sun_path)) return std::string();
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

AcceptorUnix::AcceptorUnix() { event_.Bind("AcceptorUnix::OnSocketEvent", &AcceptorUnix::OnSocketEvent, this); }

AcceptorUnix::AcceptorUnix(std::string const& path) : AcceptorUnix() { path_ = path; }

AcceptorUnix::~AcceptorUnix() = default;

bool AcceptorUnix::OpenSocket() {
  int s = socketCalls.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int error = errno;
  listen_ = Fd(s);
  if (!listen_) {
    if (verbose()) std::cerr << "can't create socket:" << strerror(error) << std::endl;
    return false;
  }
  return true;
}

void AcceptorUnix::RetryLater() {
  listen_.close();
  bindTimer_.set(bind_retry_ms, &AcceptorUnix::OnTimeout, this);
}

bool AcceptorUnix::ImplActivate() {
  if (!OpenSocket()) {
    RetryLater();
    return true;
  }
  BindSocket();
  return true;
}

void AcceptorUnix::BindSocket() {
  if (!listen_ && !OpenSocket()) {
    RetryLater();
    return;
  }
  unlink(path_.c_str());
  sockaddr_un a = UnixAddress(path_);
  if (bind(listen_.get(), reinterpret_cast<sockaddr*>(&a), unix_address_length) != 0) {
    int error = errno;
    if (verbose())
      std::cerr << "can't bind to socket: " << '"' << strerror(error) << '"' << ' ' << " waiting..." << std::endl;
    bindTimer_.set(bind_retry_ms, &AcceptorUnix::OnTimeout, this);
    return;
  }
  if (!ListenNonBlocking(listen_.get(), kBacklog, verbose())) {
    RetryLater();
    return;
  }
  event_.Schedule(listen_, POLLIN);
}

void AcceptorUnix::OnTimeout(Timer*) { BindSocket(); }

void AcceptorUnix::ImplDeactivate() {
  bindTimer_.reset();
  backOff_.Cancel();
  event_.Release();
  listen_.close();
}

void AcceptorUnix::ImplOnDisconnect() {}

void AcceptorUnix::ImplRefuseConnection() {}

void AcceptorUnix::ImplConnected(Fd const&) {}

void AcceptorUnix::OnSocketEvent(int, short revents) {
  if (!(revents & POLLIN)) return;
  while (listen_) {
    sockaddr_un a;
    memset(&a, 0, sizeof a);
    socklen_t len = unix_address_length;
    Fd conn(accept4(listen_.get(), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC));
    if (!conn) {
      int error = errno;
      if (backOff_.Failed(event_, error, verbose()) == AcceptBackOff::Next::Again) continue;
      return;
    }
    std::string peer = PeerPath(a, len);
    if (state() == State::Connected || state() == State::Deactivating) {
      if (verbose()) std::cerr << "refuse connection from " << peer << std::endl;
      if (state() == State::Connected) ImplRefuseConnection();
      continue;
    }
    if (!socketCalls.nonblock(conn.get())) {
      int error = errno;
      if (verbose()) std::cerr << "can't set socket to non block mode: " << strerror(error) << std::endl;
      continue;
    }
    if (verbose()) std::cout << "new connection from " << peer << std::endl;
    const Liveness::Watch alive(liveness_);
    Connected(conn, peer);
    if (!alive) return;  // deleted by its client
    if (state() == State::Connected) ImplConnected(conn);
  }
}

// ---- ConnectorUnix ----

ConnectorUnix::ConnectorUnix() { event_.Bind("ConnectorUnix::OnSocketEvent", &ConnectorUnix::OnSocketEvent, this); }

ConnectorUnix::ConnectorUnix(std::string const& server_path) : ConnectorUnix() { serverPath_ = server_path; }

ConnectorUnix::ConnectorUnix(std::string const& server_path, std::string const& own_path)
    : ConnectorUnix(server_path) {
  ownPath_ = own_path;
}

ConnectorUnix::~ConnectorUnix() = default;

bool ConnectorUnix::ImplActivate() {
  quickRetries_ = quick_retries;
  TryConnect();
  return true;
}

void ConnectorUnix::ImplDeactivate() {
  Release();
  socket_.close();
  retryTimer_.reset();
  event_.Release();
}

void ConnectorUnix::ImplOnDisconnect() { retryTimer_.set(reconnect_ms, &ConnectorUnix::OnTimeout, this); }

void ConnectorUnix::OnTimeout(Timer*) { TryConnect(); }

void ConnectorUnix::Retry(unsigned slowMs) {
  socket_.close();
  if (quickRetries_ > 0) {
    --quickRetries_;
    retryTimer_.set(quick_retry_ms, &ConnectorUnix::OnTimeout, this);
  } else {
    retryTimer_.set(slowMs, &ConnectorUnix::OnTimeout, this);
  }
}

void ConnectorUnix::TryConnect() {
  event_.Release();
  int s = socketCalls.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int error = errno;
  socket_ = Fd(s);
  if (!socket_) {
    // Out of descriptors now is no reason to give up for good.
    std::cerr << "can't create domain socket:" << strerror(error) << std::endl;
    retryTimer_.set(refused_retry_ms, &ConnectorUnix::OnTimeout, this);
    return;
  }
  if (!socketCalls.nonblock(socket_.get())) {
    int error = errno;
    std::cerr << "can't set domain socket to non block mode: " << strerror(error) << std::endl;
    socket_.close();
    retryTimer_.set(refused_retry_ms, &ConnectorUnix::OnTimeout, this);
    return;
  }
  if (!ownPath_.empty()) {
    unlink(ownPath_.c_str());
    sockaddr_un own = UnixAddress(ownPath_);
    if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&own), unix_address_length) != 0) {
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
  event_.Schedule(socket_, POLLOUT);
  Fd connected(std::move(socket_));
  Connected(connected, serverPath_);
}

void ConnectorUnix::OnSocketEvent(int, short revents) {
  if (revents & (POLLERR | POLLHUP)) {
    std::cerr << "fail to connect to " << serverPath_ << std::endl;
    event_.Release();
    Retry(connecting_error_retry_ms);
    return;
  }
  if (revents & POLLOUT) event_.Release();
}

}  // namespace Control
