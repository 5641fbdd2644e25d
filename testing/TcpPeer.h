// TcpPeer: a test's own TCP server on the loopback, on a port the system
// picked, that takes one connection and is driven without blocking: the
// test polls accept() and read() (from a loop driver or with a deadline).
// Aborts when the loopback cannot be bound.
#ifndef MOLVANE_TESTING_TCPPEER_H
#define MOLVANE_TESTING_TCPPEER_H

#include <string>

class TcpPeer {
 public:
  TcpPeer();
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  // Whether a connection is taken (now or before).
  bool accept();
  // Everything that has arrived so far, added to received.
  std::string const& read();
  // Whether all of bytes was written at once.
  bool write(std::string const& bytes);
  void closeConnection();
  // "127.0.0.1:<port>".
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  unsigned port = 0;
  std::string received;

 private:
  int listener_ = -1;
  int conn_ = -1;
};

#endif
