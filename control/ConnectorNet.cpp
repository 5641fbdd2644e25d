/*
 * Brings up outgoing IPv4 TCP connections and hands each finished socket to the service layer.
 * TryConnect opens a socket and starts one attempt, which succeeds at once, fails into a retry, or
 * is left for OnSocketEvent to finish when the socket becomes writable. Both roads to success meet
 * in Connect.
 */
#include "control/ConnectorNet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <iostream>

#include "control/SocketCalls.h"

namespace Control {

ConnectorNet::ConnectorNet() : Connector("ConnectorNet::OnSocketEvent") {}

ConnectorNet::ConnectorNet(std::string const& host, unsigned short port) : ConnectorNet() {
  port_ = port;
  host_ = host;
  address_.Assign(host_, nullptr);
  // Set after Assign, so that the port given here stands. It is stored in network byte order: 4000
  // (0x0FA0) becomes the bytes 0F A0.
  address_.sin_port = htons(port_);
}

ConnectorNet::ConnectorNet(std::string const& address) : ConnectorNet() {
  int port = 0;
  address_.Assign(address, &port);
  host_ = inet_ntoa(address_.sin_addr);
  port_ = address_.Port();
}

ConnectorNet::~ConnectorNet() = default;

void ConnectorNet::Connect() {
  // The stack keeps its own duplicate; the client may stop or restart this
  // connector from OnConnect, so the socket is let go first.
  Fd connected(std::move(socket_));
  Connected(connected, address_);
}

void ConnectorNet::TryConnect() {
  event_.Release();
  if (!OpenSocket(AF_INET, IPPROTO_TCP, "socket")) return;
  if (::connect(socket_.get(), address_.Sockaddr(), INet4::Addr::Length()) == 0) {
    std::clog << "already connected to " << address_ << std::endl;
    Connect();
    return;
  }
  // Kept first, because the logging below may change errno.
  int error = errno;
  if (error == EINPROGRESS) {
    event_.Schedule(socket_, POLLOUT);
    return;
  }
  std::cerr << "can't connect to " << address_ << " : " << strerror(error) << std::endl;
  Retry(refused_retry_ms);
}

void ConnectorNet::OnSocketEvent(int, short revents) {
  // Tested before POLLOUT, since a refused connection can report both at once.
  if (revents & (POLLERR | POLLHUP)) {
    std::cerr << "fail to connect to " << address_ << std::endl;
    event_.Release();
    Retry(connecting_error_retry_ms);
    return;
  }
  if (!(revents & POLLOUT)) return;
  event_.Release();
  // POLLOUT only tells that the attempt is over; SO_ERROR tells how it ended, with 0 for
  // connected.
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
    Retry(pending_error_retry_ms);
    return;
  }
  std::cout << "connected to " << address_ << "." << std::endl;
  Connect();
}

}  // namespace Control
