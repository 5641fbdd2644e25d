#include "core/OutputRelay.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ChildStart.h"
#include "core/Event.h"
#include "core/SysLog.h"

namespace OutputRelay {

namespace {

// "<pri>", the time stamp, an ident of 79 characters and ": " leave room
// for a piece.
static_assert(kPiece + 5 + 16 + 79 + 2 <= SysLogManager::kMessageSize - 2, "a piece must fit one message");

constexpr int kNotice = 24 + 5;  // daemon.notice, as std::cout
constexpr int kError = 24 + 3;   // daemon.err, as std::cerr

// One pipe: its read end watched by the loop, each line read logged.
class Relay : public EventHandler {
 public:
  // stream: the stdio stream on the write end (the daemon's own), or null.
  Relay(int priority, FILE* stream) : priority_(priority), stream_(stream) {}

  // The write end blocks unless the daemon writes there itself.
  bool Open(bool blockingWriter) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read_ = p[0];
    write_ = p[1];
    if (blockingWriter) BlockMode(write_);
    mux_attach();
    return true;
  }

  int writeEnd() const { return write_; }

  void shedule_event(pollfd& p) override {
    p.fd = read_;
    p.events = POLLIN;
    p.revents = 0;
  }
  void svc_event(short revents) override {
    if (revents) Pass(kPassBytes, false);
  }
  std::string event_name() const override { return "OutputRelay"; }
  bool is_named() const override { return true; }

  // Reads what waits, up to limit bytes, and logs its lines; with rest,
  // an unfinished line as well.
  void Pass(size_t limit, bool rest) {
    int logged = 0;
    char buffer[4096];
    for (size_t taken = 0; taken < limit;) {
      // Any failure (EAGAIN: empty; EINTR: a signal) ends the pass; the
      // loop comes back while data waits.
      const ssize_t n = ::read(read_, buffer, sizeof buffer);
      if (n <= 0) break;
      taken += static_cast<size_t>(n);
      for (ssize_t i = 0; i < n; ++i) logged += Take(buffer[i]);
    }
    if (rest && length_ > 0) logged += Log();
    if (stream_ && ferror(stream_)) {
      clearerr(stream_);
      syslogManager.countLost(1);
    }
    if (logged > 0) syslogManager.sendmsg();
  }

 private:
  // Adds c to the line; how many messages that logged.
  int Take(char c) {
    if (c == '\n') return length_ > 0 ? Log() : 0;
    if (c == '\0') return 0;  // would end the message's text
    line_[length_++] = c;
    return length_ == kPiece ? Log() : 0;
  }
  int Log() {
    line_[length_] = 0;
    length_ = 0;
    syslogManager.syslog(priority_, "%s", line_);
    return 1;
  }

  int priority_;
  FILE* stream_;
  int read_ = -1;
  int write_ = -1;
  char line_[kPiece + 1];
  size_t length_ = 0;
};

// The daemon's own descriptors 1 and 2, then those of the programs. Made
// once and never destroyed: the streams may be written until the very end.
Relay* relays[4];

bool Make() {
  Relay* const made[4] = {new Relay(kNotice, stdout), new Relay(kError, stderr), new Relay(kNotice, nullptr),
                          new Relay(kError, nullptr)};
  for (int i = 0; i < 4; ++i) {
    if (!made[i]->Open(i >= 2)) return false;
    relays[i] = made[i];
  }
  // Registered after the log client's own end: runs before it, so the
  // last lines are among those it waits to send.
  std::atexit([] {
    std::fflush(stdout);
    std::fflush(stderr);
    Flush();
  });
  return true;
}

}  // namespace

bool Install() {
  static const bool made = Make();
  if (!made) return false;
  ::dup2(relays[0]->writeEnd(), 1);
  ::dup2(relays[1]->writeEnd(), 2);
  ChildStart::SetStandardStreams(relays[2]->writeEnd(), relays[3]->writeEnd());
  return true;
}

void Flush() {
  for (Relay* r : relays)
    if (r) r->Pass(SIZE_MAX, true);
}

}  // namespace OutputRelay
