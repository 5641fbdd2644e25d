// AuthPeer: a test's own peer of the daemon's dial-up authentication socket,
// writing the records by hand (every word big-endian, apart from the
// daemon's code), and the records it sends: a login, accounting.
//
//   systest::AuthPeer peer(port);
//   peer.send(systest::authLogin(0, "dialer", "s3cret"));
//   ... the controller activates the slot of session 0 ...
//   peer.waitRecords(2);  // {"accept 1 session=0", "address remote=... session=0"}
#ifndef MOLVANE_TESTING_AUTHPEER_H
#define MOLVANE_TESTING_AUTHPEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/DaemonProcess.h"

namespace systest {

// A record's bytes, the body zero but for the words given from offset 12 on.
inline std::string authRecord(uint32_t length, uint32_t type, int32_t session, std::vector<uint32_t> const& body = {}) {
  std::string r(length, '\0');
  auto put = [&r](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(0, length);
  put(4, type);
  put(8, static_cast<uint32_t>(session));
  for (size_t i = 0; i < body.size(); ++i) put(12 + 4 * i, body[i]);
  return r;
}

inline std::string authLogin(int32_t session, std::string const& user, std::string const& password) {
  std::string r = authRecord(140, 1, session);
  r.replace(12, user.size(), user);
  r.replace(76, password.size(), password);
  return r;
}

// Accounting whose octets-in counter is octetsIn (its low word, offset 36),
// the other counters zero.
inline std::string authAccounting(int32_t session, uint32_t octetsIn) {
  return authRecord(64, 4, session, {0, 0, 0, 0, 0, 0, octetsIn});
}

class AuthPeer {
 public:
  explicit AuthPeer(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~AuthPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  AuthPeer(AuthPeer const&) = delete;
  AuthPeer& operator=(AuthPeer const&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string const& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What it has received so far.
  std::string const& received() {
    char buf[512];
    for (ssize_t n; fd_ >= 0 && (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0;) {
      if (n == 0) {
        closed_ = true;
        break;
      }
      received_.append(buf, static_cast<size_t>(n));
    }
    return received_;
  }
  // Waits until it has received at least size bytes.
  bool receivedAtLeast(size_t size) {
    return eventually([&] { return received().size() >= size; });
  }
  // Whether the daemon has closed the connection (read so far).
  bool closed() {
    received();
    return closed_;
  }
  // The whole records received so far: "accept VALUE session=S", "address
  // remote=A.B.C.D session=S", else "type T length L session=S".
  std::vector<std::string> records() {
    std::string const& r = received();
    auto word = [&r](size_t at) {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(r[at + i]);
      return v;
    };
    std::vector<std::string> out;
    for (size_t at = 0; at + 12 <= r.size();) {
      uint32_t const length = word(at);
      if (length < 12 || at + length > r.size()) break;
      std::string const session = " session=" + std::to_string(static_cast<int32_t>(word(at + 8)));
      uint32_t const type = word(at + 4);
      if (type == 2 && length == 16) {
        out.push_back("accept " + std::to_string(word(at + 12)) + session);
      } else if (type == 3 && length == 36) {
        std::string remote;
        for (int i = 0; i < 4; ++i) remote += (i ? "." : "") + std::to_string(static_cast<uint8_t>(r[at + 16 + i]));
        out.push_back("address remote=" + remote + session);
      } else {
        out.push_back("type " + std::to_string(type) + " length " + std::to_string(length) + session);
      }
      at += length;
    }
    return out;
  }
  // Waits until it has received count whole records at least.
  bool waitRecords(size_t count) {
    return eventually([&] { return records().size() >= count; });
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

}  // namespace systest

#endif
