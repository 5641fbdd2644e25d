// Test support for the control transport: the real event loop over real
// sockets on a manual clock. Each poll first looks at the descriptors as they
// are (with a few milliseconds for loopback traffic to settle); when nothing
// is ready, loop time jumps to the next deadline instead of waiting for it.
// A blocked stream write waits the same way, so its 1000 ms time-out passes
// at once. Also: capture of the three output streams, loopback helpers and a
// recording Control::Notify.
#ifndef MOLVANE_TESTS_CONTROL_CONTROLLOOP_H
#define MOLVANE_TESTS_CONTROL_CONTROLLOOP_H

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "control/ControlService.h"
#include "control/SocketCalls.h"
#include "control/StrmProtocol.h"
#include "core/INet4Addr.h"
#include "core/Multiplexer.h"
#include "core/MuxTime.h"
#include "testing/ManualClock.h"
#include "testing/Streams.h"

namespace ctltest {

class WarpLoop {
 public:
  WarpLoop() {
    current() = this;
    previousPoll_ = multiplexer.setPollFunction(&WarpLoop::Poll);
    previousWritePoll_ = StrmProtocol::setWritePoll(&WarpLoop::WritePoll);
    multiplexer.begin_run(false, true);
    // Something always watched, so that a pass with no timer pending is not
    // taken for a hang.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) abort();
    quietRead_ = Fd(p[0]);
    quietWrite_ = Fd(p[1]);
    quiet_.Schedule(quietRead_, POLLIN);
  }
  ~WarpLoop() {
    StrmProtocol::setWritePoll(previousWritePoll_);
    multiplexer.setPollFunction(previousPoll_);
    Control::socketCalls = Control::systemSocketCalls();
    current() = nullptr;
  }
  WarpLoop(WarpLoop const&) = delete;
  WarpLoop& operator=(WarpLoop const&) = delete;

  // Loop time in milliseconds.
  static uint32_t now() { return Mux::milliseconds(); }

  void pass() {
    multiplexer.run_pass();
    ++passes;
  }

  // Passes until cond() holds or limitMs of loop time have gone by.
  bool until(std::function<bool()> const& cond, unsigned limitMs = 60000) {
    Stopper stop(*this, limitMs);
    for (int i = 0; i < 100000 && !cond() && !stop.hit; ++i) pass();
    return cond();
  }

  // Passes until ms of loop time have gone by; timers due by then have fired.
  void advance(unsigned ms) {
    Stopper stop(*this, ms);
    for (int i = 0; i < 100000 && !stop.hit; ++i) pass();
  }

  // Applied to every descriptor's readiness before the loop sees it.
  std::function<void(pollfd&)> filter;
  // Real milliseconds a pass with nothing ready waits for the sockets before
  // loop time jumps to the next timer: longer where a test needs the kernel's
  // answer (a refused connect) on a busy machine.
  int settleMs = 5;
  ManualClock clock;
  int passes = 0;

 private:
  // The pass in which it fires does not jump on to the next deadline, so
  // time stops where it was asked to.
  struct Stopper {
    Stopper(WarpLoop& l, unsigned ms) : loop(l) {
      loop.halted_ = false;
      timer.set(ms, &Stopper::Fire, this);
    }
    ~Stopper() { loop.halted_ = false; }
    void Fire(Timer*) { hit = loop.halted_ = true; }
    WarpLoop& loop;
    Timer timer;
    bool hit = false;
  };

  static WarpLoop*& current() {
    static WarpLoop* loop = nullptr;
    return loop;
  }

  static int Poll(pollfd* fds, nfds_t n, int timeout) {
    WarpLoop& self = *current();
    int r = ::poll(fds, n, 0);
    if (r == 0 && timeout != 0) r = ::poll(fds, n, self.settleMs);
    if (r < 0) return r;
    if (self.filter) {
      r = 0;
      for (nfds_t i = 0; i < n; ++i) {
        self.filter(fds[i]);
        if (fds[i].revents) ++r;
      }
    }
    if (r == 0 && timeout > 0 && !self.halted_) self.clock.advanceMillis(static_cast<uint64_t>(timeout));
    return r;
  }

  static int WritePoll(pollfd* fds, nfds_t n, int timeout) {
    int r = ::poll(fds, n, 0);
    if (r == 0 && timeout > 0) current()->clock.advanceMillis(static_cast<uint64_t>(timeout));
    return r;
  }

  bool halted_ = false;
  Fd quietRead_, quietWrite_;
  Event quiet_;
  Multiplexer::PollFunction previousPoll_ = nullptr;
  StrmProtocol::PollFunction previousWritePoll_ = nullptr;
};

// Collects what goes to the output, error and log streams.
class Output {
 public:
  std::string out() const { return streams_.out.str(); }
  std::string err() const { return streams_.err.str(); }
  std::string log() const { return streams_.log.str(); }
  void clear() {
    streams_.out.str("");
    streams_.err.str("");
    streams_.log.str("");
  }

 private:
  Streams streams_;
};

inline size_t count(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline INet4::Addr localName(int fd) {
  INet4::Addr a;
  socklen_t len = INet4::Addr::Length();
  getsockname(fd, a.Sockaddr(), &len);
  return a;
}

// A non-blocking loopback connection to port, connected (or refused) when
// it returns.
inline Fd connectTo(uint16_t port) {
  Fd c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  INet4::Addr a;
  a.Assign("127.0.0.1", nullptr);
  a.sin_port = htons(port);
  if (connect(c.get(), a.Sockaddr(), INet4::Addr::Length()) != 0 && errno == EINPROGRESS) {
    pollfd p{c.get(), POLLOUT, 0};
    ::poll(&p, 1, 2000);
  }
  return c;
}

// "127.0.0.1:port" of the local end of fd.
inline std::string nameOf(Fd const& fd) { return localName(fd.get()).GetString(); }

// A loopback listener on a free port (not yet accepted from).
inline Fd listener(int backlog = 8) {
  Fd l(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  INet4::Addr a;
  a.Assign("127.0.0.1:0", nullptr);
  if (bind(l.get(), a.Sockaddr(), INet4::Addr::Length()) != 0 || listen(l.get(), backlog) != 0) abort();
  return l;
}

inline void writeAll(Fd const& fd, std::string const& bytes) {
  ASSERT_EQ(send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// What the peer can read now (waiting up to waitMs for the first byte).
inline std::string readSome(Fd const& fd, int waitMs = 200) {
  std::string out;
  pollfd p{fd.get(), POLLIN, 0};
  if (::poll(&p, 1, waitMs) != 1) return out;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The peer sees the connection closed (end of file or reset) within waitMs;
// data still queued is read past.
inline bool closedByOtherSide(Fd const& fd, int waitMs = 300) {
  char buf[65536];
  for (int i = 0; i < 10000; ++i) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) return false;
    ssize_t n = recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
  }
  return false;
}

inline std::string frame(std::string const& payload) {
  size_t len = payload.size() + 4;
  return std::string{3, 0, static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)} + payload;
}

inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

inline int intOption(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  getsockopt(fd, level, name, &v, &len);
  return v;
}

// A client that records what its service tells it.
struct Recorder : Control::Notify {
  void OnConnect() override {
    ++connects;
    if (onConnect) onConnect();
  }
  void OnDisconnect() override {
    ++disconnects;
    if (onDisconnect) onDisconnect();
  }
  void OnMessage(char const* data, int length) override {
    messages.emplace_back(data, static_cast<size_t>(length));
    if (onMessage) onMessage(messages.back());
  }
  int connects = 0;
  int disconnects = 0;
  std::vector<std::string> messages;
  std::function<void()> onConnect;
  std::function<void()> onDisconnect;
  std::function<void(std::string const&)> onMessage;
};

}  // namespace ctltest

#endif
