#include "sim/ControlSocket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <vector>

#include "core/Log.h"
#include "sim/Board.h"

namespace Sim {

// The listening socket: accepts whenever it is readable.
class ControlSocket::Listener : public EventHandler {
 public:
  Listener(ControlSocket& owner, Fd fd) : owner_(owner), fd_(std::move(fd)) { mux_attach(); }
  ~Listener() override { mux_detach(); }

  void shedule_event(pollfd& p) override {
    p.fd = fd_.get();
    p.events = POLLIN;
    p.revents = 0;
  }
  void svc_event(short revents) override {
    if (revents & POLLIN) owner_.accept();
  }
  int fd() const { return fd_.get(); }

 private:
  ControlSocket& owner_;
  Fd fd_;
};

// One connected test: reads command lines, queues their answers and writes
// them as the socket takes them.
class ControlSocket::Client : public EventHandler {
 public:
  Client(ControlSocket& owner, Fd fd) : owner_(owner), fd_(std::move(fd)) { mux_attach(); }
  ~Client() override { mux_detach(); }

  void shedule_event(pollfd& p) override {
    p.fd = fd_.get();
    p.events = static_cast<short>((closing_ ? 0 : POLLIN) | (out_.empty() && !more_ ? 0 : POLLOUT));
    p.revents = 0;
  }

  void svc_event(short revents) override {
    if (revents == 0) return;
    if (revents & (POLLERR | POLLNVAL)) return owner_.drop(this);
    if (!closing_ && (revents & (POLLIN | POLLHUP))) readMore();
    if (more_ && out_.size() < kPieceBytes) continueAnswer();
    if (!flush() || (closing_ && out_.empty() && !more_)) return owner_.drop(this);  // last use of this
  }

 private:
  // A long answer goes on in pieces of this much text waiting at most.
  static constexpr size_t kPieceBytes = 65536;

  void readMore() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        in_.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closing_ = true;
      break;
    }
    runLines();
  }

  // Runs the command lines that came, up to one whose answer goes on in
  // pieces: the next waits for its end.
  void runLines() {
    size_t start = 0;
    for (size_t end; !more_ && (end = in_.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = in_.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ControlCommands::Reply reply = owner_.commands_.start(line);
      if (reply.more) {
        more_ = std::move(reply.more);
        reply.lines.clear();
        std::string head = reply.text();
        out_ += head.substr(0, head.size() - 2);  // without its end line
      } else {
        out_ += reply.text();
      }
    }
    in_.erase(0, start);
    if (!more_ && in_.size() > kMaxLine) {
      ControlCommands::Reply tooLong;
      tooLong.ok = false;
      tooLong.error = "line too long";
      out_ += tooLong.text();
      in_.clear();
      closing_ = true;
    }
  }

  // One piece of the answer in hand; at its end, the next commands.
  void continueAnswer() {
    std::vector<std::string> lines;
    const bool going = more_(lines);
    for (const std::string& l : lines) out_ += l + "\n";
    if (going) return;
    more_ = nullptr;
    out_ += ".\n";
    runLines();
  }

  // Writes what the socket takes now; false when the peer is gone.
  bool flush() {
    while (!out_.empty()) {
      ssize_t n = ::send(fd_.get(), out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        out_.erase(0, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
  }

  ControlSocket& owner_;
  Fd fd_;
  std::string in_;
  std::string out_;
  std::function<bool(std::vector<std::string>&)> more_;  // the answer going on in pieces
  bool closing_ = false;  // no more commands: answer what came, then close
};

ControlSocket::ControlSocket(Board& board) : commands_(board) {}

ControlSocket::~ControlSocket() { stop(); }

bool ControlSocket::start(const std::string& path, const std::string& exitLog) {
  // Standard error through stdio: this may run before the C++ streams exist.
  auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "sim: control socket %s: %s\n", path.c_str(), why.c_str());
    return false;
  };
  if (started()) return refuse("already started");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return refuse("path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return refuse(strerror(errno));
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 16) != 0)
    return refuse(strerror(errno));

  path_ = path;
  if (!exitLog.empty()) {
    exitLog_ = exitLog;
  } else {
    size_t slash = path.rfind('/');
    exitLog_ = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "sim-requests.log";
  }
  listener_ = std::make_unique<Listener>(*this, std::move(fd));
  return true;
}

void ControlSocket::stop() {
  if (!started()) return;
  pause_.reset();
  clients_.clear();
  listener_.reset();
  ::unlink(path_.c_str());
  std::ofstream log(exitLog_, std::ios::out | std::ios::trunc);
  if (log) commands_.dump(log);
}

void ControlSocket::accept() {
  for (;;) {
    int fd = ::accept4(listener_->fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (clients_.size() >= kMaxClients) {
        refuse(Fd(fd));
        continue;
      }
      clients_.push_back(std::make_unique<Client>(*this, Fd(fd)));
      continue;
    }
    int error = errno;
    if (error == EINTR || error == ECONNABORTED) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      // The listener stays readable: served again now, it would only fail
      // again, pass after pass.
      listener_->mux_detach();
      pause_.set(kAcceptPauseMs, &ControlSocket::resume, this);
      Log::error(*this) << "control socket accept: " << strerror(error) << "; listening again in " << kAcceptPauseMs
                        << " ms" << std::endl;
    }
    return;
  }
}

void ControlSocket::refuse(Fd client) {
  ControlCommands::Reply busy;
  busy.ok = false;
  busy.error = "too many clients";
  std::string text = busy.text();
  // A fresh socket's buffer takes the few bytes; the peer reads them after the close.
  ::send(client.get(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  Log::error(*this) << "control socket: client refused, " << kMaxClients << " already connected" << std::endl;
}

void ControlSocket::PutHeader(std::ostream& os) const { os << "sim: "; }

void ControlSocket::resume(Timer*) {
  if (listener_) listener_->mux_attach();
}

void ControlSocket::drop(Client* client) {
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (it->get() == client) {
      clients_.erase(it);
      return;
    }
  }
}

}  // namespace Sim
