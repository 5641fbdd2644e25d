/*
 * Supplies the IPv4 socket calls for the listener and, in the checking variant, finds out when the
 * connected peer has silently gone. ImplConnected keeps a copy of the link's descriptor, and
 * CheckConnection reads the socket's health through it each time checkTimer_ runs. A refused
 * second peer switches the link to fast keep-alive; the following checks either clear the
 * suspicion or disconnect. checkState_ and countdown_ carry that probing from one check to the
 * next.
 */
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

// TCP_INFO is read into a buffer of this size: the TCP state is its first
// byte, the congestion-avoidance state its second. A kernel fills it all; a
// shorter answer (an emulator's) leaves both states unknown.
constexpr socklen_t kTcpInfoSize = 92;
constexpr unsigned char kTcpEstablished = 1;
constexpr unsigned char kCaOpen = 0;
// The number of checks with a congestion state other than open that end the link: the first takes
// countdown_ from 2 to 1, the second to 0.
constexpr int kProbeCountdown = 2;

}  // namespace

// ---- AcceptorNet ----

AcceptorNet::AcceptorNet() : AcceptorNet(0) {}

AcceptorNet::AcceptorNet(int port) : Acceptor("AcceptorNet::OnSocketEvent"), port_(static_cast<uint16_t>(port)) {}

AcceptorNet::AcceptorNet(int port, bool verbose) : AcceptorNet(port) { set_verbose(verbose); }

AcceptorNet::~AcceptorNet() = default;

uint16_t AcceptorNet::bound_port() const {
  INet4::Addr a;
  socklen_t len = INet4::Addr::Length();
  // A socket that is open but not yet bound also gives 0, since getsockname then reports port 0.
  if (!listening_socket() || getsockname(listening_socket().get(), a.Sockaddr(), &len) != 0) return 0;
  return a.Port();
}

int AcceptorNet::NewSocket() {
  int s = socketCalls.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s >= 0) {
    int one = 1;
    // Has to be set before bind; it lets a restarted listener take the port while old connections
    // are still in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  return s;
}

int AcceptorNet::BindAddress(int fd) {
  INet4::Addr any;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(port_);
  return bind(fd, any.Sockaddr(), INet4::Addr::Length());
}

int AcceptorNet::AcceptPeer(int fd, INet4::Addr& peer) {
  socklen_t len = INet4::Addr::Length();
  return accept4(fd, peer.Sockaddr(), &len, SOCK_CLOEXEC);
}

// ---- AcceptorNetCheckConnection ----

AcceptorNetCheckConnection::AcceptorNetCheckConnection() = default;

AcceptorNetCheckConnection::AcceptorNetCheckConnection(int port) : AcceptorNet(port) {}

AcceptorNetCheckConnection::AcceptorNetCheckConnection(int port, bool verbose) : AcceptorNet(port, verbose) {}

AcceptorNetCheckConnection::~AcceptorNetCheckConnection() = default;

bool AcceptorNetCheckConnection::ImplActivate() {
  AcceptorNet::ImplActivate();
  // Starts the cycle even with no link yet: CheckConnection then just sets its timer.
  CheckConnection();
  return true;
}

void AcceptorNetCheckConnection::ImplDeactivate() {
  checkTimer_.reset();
  AcceptorNet::ImplDeactivate();
}

void AcceptorNetCheckConnection::ImplConnected(Fd const& fd) { copy_ = fd; }

void AcceptorNetCheckConnection::ImplRefuseConnection() {
  // Further refusals during probing change nothing, so a peer that keeps knocking cannot put
  // countdown_ back to 2 and delay the verdict.
  if (checkState_ != CheckState::Idle) return;
  checkState_ = CheckState::CheckConnection;
  countdown_ = kProbeCountdown;
  SetupKeepAlive(true);
  if (verbose()) std::cerr << "CheckConnectionState CheckConnection" << std::endl;
}

// An idle peer that answers nothing is given up after about 1 + 3 * 1 = 4 s when probing, and
// after 7200 + 9 * 75 = 7875 s otherwise. The options belong to the socket, so setting them
// through copy_ acts on the link itself.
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
    // When the call fails or the answer is short, both TCP states are skipped and only the pending
    // error below can end the link.
    if (socketCalls.getsockopt(copy_.get(), IPPROTO_TCP, TCP_INFO, info, &infoLength) == 0 &&
        infoLength >= kTcpInfoSize) {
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
          // One check that finds the open state ends the probing and restores the slow timing.
          checkState_ = CheckState::Idle;
          SetupKeepAlive(false);
          if (verbose()) std::cerr << "CheckConnectionState Idle" << std::endl;
        }
      }
    }
    int pending = 0;
    socklen_t pendingLength = sizeof pending;
    // Reading SO_ERROR also clears it, so the value is kept in pending for the message.
    if (socketCalls.getsockopt(copy_.get(), SOL_SOCKET, SO_ERROR, &pending, &pendingLength) != 0) {
      int error = errno;
      if (verbose()) std::cerr << "connection from " << peer() << " closed: " << strerror(error) << std::endl;
      lost = true;
    } else if (pending != 0) {
      if (verbose()) std::cerr << "connection from " << peer() << " closed: " << strerror(pending) << std::endl;
      lost = true;
    }
    if (lost) {
      // The keep-alive timing is put back before Disconnect, while copy_ is still open;
      // on_deactivated closes it.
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
