#include "control/AcceptorNet.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>

#include <iostream>

#include "control/SocketCalls.h"

namespace Control {

namespace {

constexpr int kBacklog = 1;
// TCP_INFO is read into a buffer of this size: the TCP state is its first
// byte, the congestion-avoidance state its second.
constexpr socklen_t kTcpInfoSize = 92;
constexpr unsigned char kTcpEstablished = 1;
constexpr unsigned char kCaOpen = 0;
constexpr int kProbeCountdown = 2;

}  // namespace

// ---- AcceptorNet ----

AcceptorNet::AcceptorNet() : AcceptorNet(0) {}

AcceptorNet::AcceptorNet(int port) : port_(static_cast<uint16_t>(port)) {
  event_.Bind("AcceptorNet::OnSocketEvent", &AcceptorNet::OnSocketEvent, this);
}

AcceptorNet::AcceptorNet(int port, bool verbose) : AcceptorNet(port) { set_verbose(verbose); }

AcceptorNet::~AcceptorNet() = default;

uint16_t AcceptorNet::bound_port() const {
  INet4::Addr a;
  socklen_t len = INet4::Addr::Length();
  if (!listen_ || getsockname(listen_.get(), a.Sockaddr(), &len) != 0) return 0;
  return a.Port();
}

bool AcceptorNet::OpenSocket() {
  int s = socketCalls.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  int error = errno;
  listen_ = Fd(s);
  if (!listen_) {
    if (verbose()) std::cerr << "can't create socket:" << strerror(error) << std::endl;
    return false;
  }
  int one = 1;
  setsockopt(listen_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return true;
}

void AcceptorNet::RetryLater() {
  listen_.close();
  bindTimer_.set(bind_retry_ms, &AcceptorNet::OnTimeout, this);
}

bool AcceptorNet::ImplActivate() {
  // A socket that cannot be made now is tried again like a busy port.
  if (!OpenSocket()) {
    RetryLater();
    return true;
  }
  BindSocket();
  return true;
}

void AcceptorNet::BindSocket() {
  if (!listen_ && !OpenSocket()) {
    RetryLater();
    return;
  }
  INet4::Addr any;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(port_);
  if (bind(listen_.get(), any.Sockaddr(), INet4::Addr::Length()) != 0) {
    int error = errno;
    if (verbose())
      std::cerr << "can't bind to socket: " << '"' << strerror(error) << '"' << ' ' << " waiting..." << std::endl;
    bindTimer_.set(bind_retry_ms, &AcceptorNet::OnTimeout, this);
    return;
  }
  if (!ListenNonBlocking(listen_.get(), kBacklog, verbose())) {
    RetryLater();
    return;
  }
  event_.Schedule(listen_, POLLIN);
}

void AcceptorNet::OnTimeout(Timer*) { BindSocket(); }

void AcceptorNet::ImplDeactivate() {
  bindTimer_.reset();
  backOff_.Cancel();
  event_.Release();
  listen_.close();
}

void AcceptorNet::ImplOnDisconnect() {}

void AcceptorNet::ImplRefuseConnection() {}

void AcceptorNet::ImplConnected(Fd const&) {}

void AcceptorNet::OnSocketEvent(int, short revents) {
  if (!(revents & POLLIN)) return;
  // A callback may stop the listening: look at the socket on every round.
  while (listen_) {
    INet4::Addr peer;
    socklen_t len = INet4::Addr::Length();
    Fd conn(accept4(listen_.get(), peer.Sockaddr(), &len, SOCK_CLOEXEC));
    if (!conn) {
      int error = errno;
      if (backOff_.Failed(event_, error, verbose()) == AcceptBackOff::Next::Again) continue;
      return;
    }
    if (state() == State::Connected || state() == State::Deactivating) {
      // While the lost link is being wound up nobody would serve the new
      // peer: it is turned away like a second one, without the probing.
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
    // A link already lost again (from OnConnect) leaves nothing to watch.
    if (state() == State::Connected) ImplConnected(conn);
  }
}

// ---- AcceptorNetCheckConnection ----

AcceptorNetCheckConnection::AcceptorNetCheckConnection() = default;

AcceptorNetCheckConnection::AcceptorNetCheckConnection(int port) : AcceptorNet(port) {}

AcceptorNetCheckConnection::AcceptorNetCheckConnection(int port, bool verbose) : AcceptorNet(port, verbose) {}

AcceptorNetCheckConnection::~AcceptorNetCheckConnection() = default;

bool AcceptorNetCheckConnection::ImplActivate() {
  AcceptorNet::ImplActivate();
  CheckConnection();
  return true;
}

void AcceptorNetCheckConnection::ImplDeactivate() {
  checkTimer_.reset();
  AcceptorNet::ImplDeactivate();
}

void AcceptorNetCheckConnection::ImplConnected(Fd const& fd) { copy_ = fd; }

void AcceptorNetCheckConnection::ImplRefuseConnection() {
  if (checkState_ != CheckState::Idle) return;
  checkState_ = CheckState::CheckConnection;
  countdown_ = kProbeCountdown;
  SetupKeepAlive(true);
  if (verbose()) std::cerr << "CheckConnectionState CheckConnection" << std::endl;
}

void AcceptorNetCheckConnection::SetupKeepAlive(bool probing) {
  int on = 1;
  int idle = probing ? 1 : 7200;
  int interval = probing ? 1 : 75;
  int count = probing ? 3 : 9;
  setsockopt(copy_.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(copy_.get(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(copy_.get(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(copy_.get(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void AcceptorNetCheckConnection::CheckConnection() {
  if (state() == State::Connected) {
    bool lost = false;
    unsigned char info[kTcpInfoSize] = {};
    socklen_t infoLength = sizeof info;
    if (socketCalls.getsockopt(copy_.get(), IPPROTO_TCP, TCP_INFO, info, &infoLength) == 0) {
      if (info[0] != kTcpEstablished) {
        if (verbose()) std::cerr << "connection from " << peer() << " closed: tcp socket change state." << std::endl;
        lost = true;
      }
      if (checkState_ == CheckState::CheckConnection) {
        if (info[1] != kCaOpen) {
          if (countdown_ > 0) --countdown_;
          if (countdown_ < 1) {
            if (verbose())
              std::cerr << "connection from " << peer() << " closed: tcp socket change ca_state." << std::endl;
            lost = true;
          }
        } else {
          checkState_ = CheckState::Idle;
          SetupKeepAlive(false);
          if (verbose()) std::cerr << "CheckConnectionState Idle" << std::endl;
        }
      }
    }
    int pending = 0;
    socklen_t pendingLength = sizeof pending;
    if (socketCalls.getsockopt(copy_.get(), SOL_SOCKET, SO_ERROR, &pending, &pendingLength) != 0) {
      int error = errno;
      if (verbose()) std::cerr << "connection from " << peer() << " closed: " << strerror(error) << std::endl;
      lost = true;
    } else if (pending != 0) {
      if (verbose()) std::cerr << "connection from " << peer() << " closed: " << strerror(pending) << std::endl;
      lost = true;
    }
    if (lost) {
      checkState_ = CheckState::Idle;
      SetupKeepAlive(false);
      Disconnect();
      if (verbose()) std::cerr << "CheckConnectionState Idle" << std::endl;
    }
  }
  checkTimer_.set(check_ms, &AcceptorNetCheckConnection::OnCheckConnectionTimeout, this);
}

void AcceptorNetCheckConnection::OnCheckConnectionTimeout(Timer*) { CheckConnection(); }

void AcceptorNetCheckConnection::on_deactivated(::Protocol* p, Smart_pointer<Internal_protocol_status> status) {
  AcceptorNet::on_deactivated(p, status);
  copy_.close();
}

}  // namespace Control
