/*
 * Speaks a line protocol over a Unix stream socket, blocking within a time limit or in step with a
 * loop in the same process. A command goes out as raw bytes; the replies collect in one buffer
 * that outlives each call, and whole answers are cut from its front. Where idle is set, the
 * waiting loops call it in place of sleeping, so the other end can make progress on the same
 * thread.
 */
#include "testing/SimControlClient.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr int kSliceMs = 5;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::vector<std::string> SimControlClient::Answer::matching(const std::string& text) const {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) out.push_back(l);
  return out;
}

SimControlClient::~SimControlClient() { close(); }

bool SimControlClient::connect(const std::string& path, int timeoutMs) {
  close();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path needs room for its ending NUL, which the copy below includes.
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  const int64_t end = nowMs() + timeoutMs;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A Unix socket connects at once or not at all; the daemon's backlog
    // holds us until its loop accepts.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      fd_ = fd;
      return true;
    }
    ::close(fd);
    // Checked after an attempt, so a timeoutMs of 0 still tries once.
    if (nowMs() >= end) return false;
    if (idle)
      idle();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  }
}

void SimControlClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Bytes left from an old connection must not pass for an answer on the next one.
  in_.clear();
}

bool SimControlClient::sendRaw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE and end the test; a full buffer must
    // not block, or idle could not run.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The other end answers while we write: let it run.
      if (idle) idle();
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, kSliceMs);
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

bool SimControlClient::fill(int waitMs) {
  pollfd p{fd_, POLLIN, 0};
  // Nothing to read yet counts as true; the caller watches its own deadline.
  if (::poll(&p, 1, waitMs) <= 0) return true;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) {
    in_.append(buf, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

SimControlClient::Answer SimControlClient::receive(int timeoutMs) {
  Answer a;
  if (fd_ < 0) {
    a.error = "not connected";
    return a;
  }
  const int64_t end = nowMs() + timeoutMs;
  for (;;) {
    // A whole answer: its last line is ".".
    size_t first = in_.find("\n.\n");
    if (first != std::string::npos) {
      std::string text = in_.substr(0, first + 1);
      // For "ok\n.\n", first is 2: the text is "ok\n" and 5 bytes go. Bytes of a following answer
      // stay for the next receive.
      in_.erase(0, first + 3);
      size_t at = 0;
      for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = text.substr(at, nl - at);
        if (at == 0) {
          a.ok = line == "ok";
          // "error busy" gives "busy"; a status line without that prefix is kept whole.
          if (!a.ok) a.error = line.compare(0, 6, "error ") == 0 ? line.substr(6) : line;
        } else {
          a.lines.push_back(line);
        }
      }
      a.answered = true;
      return a;
    }
    int64_t left = end - nowMs();
    if (left <= 0) {
      a.error = "no answer in time";
      return a;
    }
    if (idle) idle();
    if (!fill(idle ? 0 : static_cast<int>(left < kSliceMs ? left : kSliceMs))) {
      a.error = "connection closed";
      return a;
    }
  }
}

SimControlClient::Answer SimControlClient::command(const std::string& line, int timeoutMs) {
  if (fd_ < 0 || !sendRaw(line + "\n")) {
    Answer a;
    a.error = "cannot send";
    return a;
  }
  return receive(timeoutMs);
}

bool SimControlClient::waitClosed(int timeoutMs) {
  const int64_t end = nowMs() + timeoutMs;
  while (nowMs() < end) {
    if (idle) idle();
    if (!fill(idle ? 0 : kSliceMs)) return true;
    // Drops what was read, so a later receive cannot return these answers.
    in_.clear();
  }
  return false;
}
