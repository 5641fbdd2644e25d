#include "core/OutputRelay.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ChildStart.h"
#include "core/Event.h"
#include "core/MuxTime.h"
#include "core/SysLog.h"
#include "core/Timer.h"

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
    if (revents) Pass();
  }
  std::string event_name() const override { return "OutputRelay"; }
  bool is_named() const override { return true; }

  // What waits in the pipe now and what was read before, unfinished line
  // included, whatever the share left.
  void Flush() {
    int waiting = 0;
    if (::ioctl(read_, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
    size_t bytes = static_cast<size_t>(waiting);
    unsigned messages = UINT_MAX;
    Take(bytes, messages);
    int logged = static_cast<int>(UINT_MAX - messages);
    if (length_ > 0) logged += Log();
    quiet_.reset();
    Finish(logged);
  }

 private:
  // One pass of the loop: what the pass and the interval's share allow.
  void Pass() {
    const uint32_t now = Mux::milliseconds();
    if (!started_ || now - intervalStart_ >= kIntervalMs) {
      started_ = true;
      intervalStart_ = now;
      bytesLeft_ = kIntervalBytes;
      messagesLeft_ = kIntervalMessages;
    }
    size_t bytes = bytesLeft_ < kPassBytes ? bytesLeft_ : kPassBytes;
    const size_t allowed = bytes;
    const unsigned before = messagesLeft_;
    const bool empty = Take(bytes, messagesLeft_);
    bytesLeft_ -= allowed - bytes;
    Finish(static_cast<int>(before - messagesLeft_));
    if (!empty && (bytesLeft_ == 0 || messagesLeft_ == 0)) {
      // The share is spent: the pipe rests until the interval ends.
      mux_detach();
      rest_.set(intervalStart_ + kIntervalMs - now, &Relay::OnRested, this);
    }
    if (length_ == 0)
      quiet_.reset();
    else if (allowed != bytes || !quiet_.is_set())
      quiet_.set(kQuietMs, &Relay::OnQuiet, this);
  }

  void OnRested(Timer*) {
    mux_attach();
    // What was read and not logged yet does not make the pipe readable.
    if (begin_ < end_) Pass();
  }

  // The unfinished line got nothing more for kQuietMs: logged on its own
  // unless more waits to be read.
  void OnQuiet(Timer*) {
    int waiting = 0;
    if (rest_.is_set() || begin_ < end_ || (::ioctl(read_, FIONREAD, &waiting) == 0 && waiting > 0)) {
      quiet_.set(kQuietMs, &Relay::OnQuiet, this);
      return;
    }
    if (length_ > 0) Finish(Log());
  }

  // Logs the lines of what was read before and of what the pipe holds,
  // reading at most `bytes` and logging at most `messages` messages (both
  // counted down). True when the pipe was found empty.
  bool Take(size_t& bytes, unsigned& messages) {
    for (;;) {
      while (begin_ < end_ && messages > 0)
        if (Add(buffer_[begin_++])) --messages;
      if (begin_ < end_ || messages == 0 || bytes == 0) return false;
      // Any failure (EAGAIN: empty; EINTR: a signal) ends the pass; the
      // loop comes back while data waits.
      const ssize_t n = ::read(read_, buffer_, bytes < sizeof buffer_ ? bytes : sizeof buffer_);
      if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      begin_ = 0;
      end_ = static_cast<size_t>(n);
      bytes -= end_;
    }
  }

  // After logged messages: the count of what the daemon's stream could not
  // write, and the send.
  void Finish(int logged) {
    if (stream_ && ferror(stream_)) {
      clearerr(stream_);
      syslogManager.countLost(1);
    }
    if (logged > 0) syslogManager.sendmsg();
  }

  // Adds c to the line; whether that logged a message.
  bool Add(char c) {
    if (c == '\n') return length_ > 0 && Log();
    if (c == '\0') return false;  // would end the message's text
    line_[length_++] = c;
    return length_ == kPiece && Log();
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
  // Read and not yet logged (the share ended in the middle).
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
  // The current interval and what is left of its share.
  bool started_ = false;
  uint32_t intervalStart_ = 0;
  size_t bytesLeft_ = 0;
  unsigned messagesLeft_ = 0;
  Timer rest_;
  Timer quiet_;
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
  // Registered after the log client's own end: runs before it. The
  // client's end begins first, so that the last lines are sent within its
  // bound and a logger it cannot reach is tried once, not once a line.
  std::atexit([] {
    std::fflush(stdout);
    std::fflush(stderr);
    syslogManager.finish(SysLogManager::kFinishMs);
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
    if (r) r->Flush();
}

}  // namespace OutputRelay
