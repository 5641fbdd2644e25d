// Helpers for the log client tests: a fresh root folder with a "dev" folder
// that Paths::resolve places every board path under, a logger socket bound at
// <root>/dev/log, and the split of a batch datagram into its messages.
#ifndef MOLVANE_TESTS_CORE_LOGGERSOCKET_H
#define MOLVANE_TESTS_CORE_LOGGERSOCKET_H

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Paths.h"

namespace logtest {

// mkdtemp folder with "dev" inside, made the Paths root; removed and the root
// reset to "" on destruction. Also sets TZ=UTC for exact time stamps.
class TempRoot {
 public:
  TempRoot() {
    char tmpl[] = "/tmp/mlv-log-XXXXXX";
    path_ = mkdtemp(tmpl);
    std::filesystem::create_directory(path_ + "/dev");
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) oldTz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    Paths::setRoot(path_);
  }
  ~TempRoot() {
    Paths::setRoot("");
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + rel; }

 private:
  std::string path_;
  std::string oldTz_;
  bool hadTz_ = false;
};

inline sockaddr_un unixAddress(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

// A socket of the given type bound at path (a stream socket also listens).
class LoggerSocket {
 public:
  explicit LoggerSocket(const std::string& path, int type = SOCK_DGRAM) : path_(path) {
    fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un a = unixAddress(path);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          (type != SOCK_STREAM || listen(fd_, 8) == 0);
  }
  ~LoggerSocket() { close(); }
  LoggerSocket(const LoggerSocket&) = delete;
  LoggerSocket& operator=(const LoggerSocket&) = delete;

  bool ok() const { return ok_; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      unlink(path_.c_str());
    }
    fd_ = -1;
  }

  // Waits up to timeoutMs for the next datagram; false when none came.
  bool receive(std::string& out, int timeoutMs = 2000) { return receiveOn(fd_, out, timeoutMs); }
  // True when nothing arrives within timeoutMs.
  bool quiet(int timeoutMs = 50) {
    std::string s;
    return !receive(s, timeoutMs);
  }

  // The next connection to a listening socket; -1 when none came in time.
  int acceptWithin(int timeoutMs = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return -1;
    return accept(fd_, nullptr, nullptr);
  }

  // A datagram logger that stops reading: fills its queue from a socket of
  // its own until a further datagram would have to wait. Returns how many
  // went in; each holds "filler".
  int fillQueue() {
    int client = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = unixAddress(path_);
    int n = 0;
    while (n < 100000 && sendto(client, "filler", 7, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), sizeof a) == 7) ++n;
    ::close(client);
    return n;
  }
  // Reads and drops every datagram that waits; returns how many.
  int discardWaiting() {
    std::vector<char> buf(65536);
    int n = 0;
    while (recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT) >= 0) ++n;
    return n;
  }

  static bool receiveOn(int fd, std::string& out, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    std::vector<char> buf(65536);
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n < 0) return false;
    out.assign(buf.data(), static_cast<size_t>(n));
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

// The zero-terminated messages of one datagram; a trailing piece without its
// zero byte is returned with "<unterminated>" in front.
inline std::vector<std::string> splitMessages(const std::string& datagram) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < datagram.size()) {
    size_t zero = datagram.find('\0', start);
    if (zero == std::string::npos) {
      out.push_back("<unterminated>" + datagram.substr(start));
      break;
    }
    out.push_back(datagram.substr(start, zero - start));
    start = zero + 1;
  }
  return out;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace logtest

#endif
