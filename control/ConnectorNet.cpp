#include "control/ConnectorNet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <iostream>

#include "control/SocketCalls.h"

namespace Control {

ConnectorNet::ConnectorNet() { event_.Bind("ConnectorNet::OnSocketEvent", &ConnectorNet::OnSocketEvent, this); }

ConnectorNet::ConnectorNet(std::string const& host, unsigned short port) : ConnectorNet() {
  port_ = port;
  host_ = host;
  address_.Assign(host_, nullptr);
  address_.sin_port = htons(port_);
}

ConnectorNet::ConnectorNet(std::string const& address) : ConnectorNet() {
  int port = 0;
  address_.Assign(address, &port);
  host_ = inet_ntoa(address_.sin_addr);
  port_ = address_.Port();
}

ConnectorNet::~ConnectorNet() = default;

bool ConnectorNet::ImplActivate() {
  quickRetries_ = quick_retries;
  TryConnect();
  return true;
}

void ConnectorNet::ImplDeactivate() {
  Release();
  socket_.close();
  retryTimer_.reset();
  event_.Release();
}

void ConnectorNet::ImplOnDisconnect() { retryTimer_.set(reconnect_ms, &ConnectorNet::OnTimeout, this); }

void ConnectorNet::OnTimeout(Timer*) { TryConnect(); }

void ConnectorNet::Retry(unsigned slowMs) {
  if (quickRetries_ > 0) {
    --quickRetries_;
    retryTimer_.set(quick_retry_ms, &ConnectorNet::OnTimeout, this);
  } else {
    retryTimer_.set(slowMs, &ConnectorNet::OnTimeout, this);
  }
}

void ConnectorNet::RetrySlow(unsigned slowMs) {
  socket_.close();
  retryTimer_.set(slowMs, &ConnectorNet::OnTimeout, this);
}

void ConnectorNet::Connect() {
  // The stack keeps its own duplicate; the client may stop or restart this
  // connector from OnConnect, so the socket is let go first.
  Fd connected(std::move(socket_));
  Connected(connected, address_);
}

void ConnectorNet::TryConnect() {
  event_.Release();
  int s = socketCalls.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  int error = errno;
  socket_ = Fd(s);
  if (!socket_) {
    std::cerr << "can't create socket:" << strerror(error) << std::endl;
    RetrySlow(refused_retry_ms);
    return;
  }
  if (!socketCalls.nonblock(socket_.get())) {
    int error = errno;
    std::cerr << "can't set socket to non block mode: " << strerror(error) << std::endl;
    RetrySlow(refused_retry_ms);
    return;
  }
  if (::connect(socket_.get(), address_.Sockaddr(), INet4::Addr::Length()) == 0) {
    std::clog << "already connected to " << address_ << std::endl;
    Connect();
    return;
  }
  error = errno;
  if (error == EINPROGRESS) {
    event_.Schedule(socket_, POLLOUT);
    return;
  }
  std::cerr << "can't connect to " << address_ << " : " << strerror(error) << std::endl;
  socket_.close();
  Retry(refused_retry_ms);
}

void ConnectorNet::OnSocketEvent(int, short revents) {
  if (revents & (POLLERR | POLLHUP)) {
    std::cerr << "fail to connect to " << address_ << std::endl;
    event_.Release();
    socket_.close();
    Retry(connecting_error_retry_ms);
    return;
  }
  if (!(revents & POLLOUT)) return;
  event_.Release();
  int pending = 0;
  socklen_t length = sizeof pending;
  if (socketCalls.getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
    int error = errno;
    std::cerr << "getsockopt(SOL_SOCKET,SO_ERROR) fail: " << strerror(error) << std::endl;
    RetrySlow(pending_error_retry_ms);
    return;
  }
  if (pending != 0) {
    std::cerr << "fail to connect to " << address_ << std::endl;
    socket_.close();
    Retry(pending_error_retry_ms);
    return;
  }
  std::cout << "connected to " << address_ << "." << std::endl;
  Connect();
}

}  // namespace Control
