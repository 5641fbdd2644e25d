// UdpSocket: a test's own UDP endpoint, bound on a loopback address to a port
// the system picked, that collects the datagrams sent to it. With share,
// another socket may bind the same port too (SO_REUSEADDR). It also finds
// the local RTP port of a session to create: one whose RTCP port above it
// is free.
#ifndef MOLVANE_TESTING_UDPSOCKET_H
#define MOLVANE_TESTING_UDPSOCKET_H

#include <cstddef>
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
  // Runs attempt (which creates an RTP session on a port it takes from
  // rtpPortBelowFree each time) again while log() shows one more refusal of
  // the session's bind because another program took the port between the
  // look and the bind, up to 5 times in all. What the last one returned.
  template <typename Log, typename Attempt>
  static auto againWhilePortTaken(Log const& log, Attempt const& attempt) -> decltype(attempt()) {
    for (int left = 5;; --left) {
      const size_t refused = bindsRefusedInUse(log());
      auto got = attempt();
      if (left == 1 || bindsRefusedInUse(log()) == refused) return got;
    }
  }
  // How many times the log says an RTP session's bind found its port in use.
  static size_t bindsRefusedInUse(std::string const& log);

 private:
  int fd_ = -1;
  std::string address_;
  uint16_t port_ = 0;
};

#endif
