/*
 * Holds a listening socket and at most one connection, both non-blocking. accept() keeps the
 * connection it has and takes another only after closeConnection(), while read() drains what has
 * arrived into received.
 */
#include "testing/TcpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

TcpPeer::TcpPeer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  port = ntohs(a.sin_port);
}

TcpPeer::~TcpPeer() {
  closeConnection();
  ::close(listener_);
}

bool TcpPeer::accept() {
  if (conn_ < 0) conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return conn_ >= 0;
}

std::string const& TcpPeer::read() {
  char buf[4096];
  // The loop ends on end of stream as well as when nothing is waiting, and the connection stays
  // open in both cases.
  ssize_t n;
  while (conn_ >= 0 && (n = ::read(conn_, buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  return received;
}

// Also false while no connection is held, since writing to descriptor -1 fails.
bool TcpPeer::write(std::string const& bytes) {
  return ::write(conn_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void TcpPeer::closeConnection() {
  if (conn_ >= 0) ::close(conn_);
  conn_ = -1;
}
