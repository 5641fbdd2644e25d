/*
 * Binds a non-blocking UDP socket and collects datagrams from it, either one at a time with a wait
 * or all that are queued. The static helpers pick a port for a session and count bind failures in
 * a log.
 */
#include "testing/UdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

UdpSocket::UdpSocket(const char* address, bool share) : address_(address) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  if (fd_ >= 0 && share) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  // Port 0 in the address lets the system choose, and getsockname() tells which. If a step fails,
  // port_ stays 0.
  if (fd_ >= 0 && ::inet_pton(AF_INET, address, &a.sin_addr) == 1 &&
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::string UdpSocket::endpoint() const { return address_ + ":" + std::to_string(port_); }

bool UdpSocket::receive(std::string& datagram, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n < 0) return false;
  datagram.assign(buf, static_cast<size_t>(n));
  return true;
}

std::vector<std::string> UdpSocket::receiveAll() {
  std::vector<std::string> out;
  char buf[65536];
  // An empty datagram gives 0 and is kept as an empty string; only -1, as when nothing is waiting,
  // ends the loop.
  for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) >= 0;) out.emplace_back(buf, static_cast<size_t>(n));
  return out;
}

size_t UdpSocket::bindsRefusedInUse(std::string const& log) {
  const std::string inUse = "can not bind socket [errno=" + std::string(::strerror(EADDRINUSE));
  size_t n = 0;
  for (size_t at = log.find(inUse); at != std::string::npos; at = log.find(inUse, at + 1)) ++n;
  return n;
}

uint16_t UdpSocket::rtpPortBelowFree(const char* address) {
  for (;;) {
    UdpSocket probe(address);
    // A failed bind gives port 0 and is tried again, so address must be one that can be bound. A
    // probe on 40001 yields 40000.
    if (probe.port() > 1) return static_cast<uint16_t>(probe.port() - 1);
  }
}
