// HeldPort: a TCP port this process keeps bound (on every address) without
// listening, for as long as the object lives. A connection there is
// refused, and no other program can bind it: the bind is made without
// sharing, so a port where anything is already (a listener, a connection's
// remains) is passed over for another.
//
// A port that a listener of the test's own or the daemon's is to take is
// shared (SO_REUSEADDR): a socket that shares addresses too can then bind it
// and listen there, and once that listener closes, the port refuses again.
// A program that shares addresses and listens there first still takes it;
// a daemon start looks for that (see DaemonProcess).
//
//   HeldPort agent;                      // refuses the links
//   config("host = " + agent.address());
//   ...
//   agent.share();
//   MonAgent up(agent.port());           // takes them from now on
#ifndef MOLVANE_TESTING_HELDPORT_H
#define MOLVANE_TESTING_HELDPORT_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>

namespace systest {

class HeldPort {
 public:
  enum Mode { alone, shared };
  explicit HeldPort(Mode mode = alone) : mode_(mode) { take(); }
  ~HeldPort() { release(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // 0 when no port could be held.
  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // From now on a socket that shares addresses can take the port.
  void share() {
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    mode_ = shared;
  }
  // Lets this port go and holds another.
  void renew() {
    release();
    take();
  }

 private:
  // Picked at random below the kernel's ephemeral range (32768 and up): a
  // port the system hands out for a bind to port 0 is never one of these.
  void take() {
    static std::minstd_rand pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const uint16_t port = static_cast<uint16_t>(21000 + pick() % 11000);
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(port);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fd_ = fd;
        port_ = port;
        if (mode_ == shared) share();
        return;
      }
      ::close(fd);
    }
  }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    port_ = 0;
  }

  Mode mode_;
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace systest

#endif
