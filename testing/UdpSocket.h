// UdpSocket: a test's own UDP endpoint, bound on a loopback address to a port
// the system picked, that collects the datagrams sent to it. With share,
// another socket may bind the same port too (SO_REUSEADDR). It also finds
// the local RTP port of a session to create: one whose RTCP port above it
// is free.
#ifndef MOLVANE_TESTING_UDPSOCKET_H
#define MOLVANE_TESTING_UDPSOCKET_H

#include <cstdint>
#include <string>
#include <vector>

#include "testing/Bounds.h"

class UdpSocket {
 public:
  explicit UdpSocket(const char* address = "127.0.0.1", bool share = false);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // 0 when the socket could not be bound.
  uint16_t port() const { return port_; }
  // "address:port".
  std::string endpoint() const;
  // The next datagram within timeoutMs; false when none came.
  bool receive(std::string& datagram, int timeoutMs = systest::kSlowMs);
  // Every datagram waiting now.
  std::vector<std::string> receiveAll();

  // A port on address whose next port nobody held a moment ago (the RTP
  // port of a session whose RTCP port that one is).
  static uint16_t rtpPortBelowFree(const char* address = "127.0.0.1");

 private:
  int fd_ = -1;
  std::string address_;
  uint16_t port_ = 0;
};

#endif
