#include "core/SysLog.h"

#include <fcntl.h>
#include <poll.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <type_traits>

#include "core/Event.h"
#include "core/MuxTime.h"
#include "core/Paths.h"

static_assert(std::is_trivially_destructible<SysLogManager>::value,
              "the log client must stay usable until the very end of the process");
static_assert(sizeof(sockaddr_un) == 110, "the logger address is passed with length 110");
static_assert(SysLogManager::kBatchBytes + SysLogManager::kMessageSize - 1 <= SysLogManager::kBatchSize,
              "a batch must always fit its buffer");
static_assert(SysLogManager::kBatchSize <= SysLogManager::kBacklogBytes,
              "the rest of a cut batch must always fit the empty backlog");

// Constant-initialised (constexpr constructor): ready before any dynamic
// initialisation and never destroyed.
SysLogManager syslogManager;

namespace {

constexpr unsigned kMaxText = SysLogManager::kMessageSize - 2;  // characters of a message

// Advances pos by what a snprintf-like call reported, clamped to the limit.
unsigned advance(unsigned pos, int written) {
  if (written <= 0) return pos;
  unsigned next = pos + static_cast<unsigned>(written);
  return next > kMaxText ? kMaxText : next;
}

void copyCut(char* to, size_t size, const char* from) {
  size_t n = strnlen(from, size - 1);
  memcpy(to, from, n);
  to[n] = 0;
}

// The loop's watch of the logger socket while the backlog holds anything.
class BacklogWriter : public EventHandler {
 public:
  void shedule_event(pollfd& p) override {
    p.fd = syslogManager.descriptor();
    p.events = POLLOUT;
    p.revents = 0;
  }
  void svc_event(short revents) override {
    if (revents) syslogManager.sendBacklog();
  }
  std::string event_name() const override { return "SysLogManager"; }
  bool is_named() const override { return true; }
};

}  // namespace

void SysLogManager::openlog(const char* ident, int options, int facility) {
  if (ident) copyCut(ident_, sizeof ident_, ident);
  options_ = options;
  if (facility != 0 && (facility & ~0x3F8) == 0) facility_ = facility;
  connectLog(options_);
}

void SysLogManager::closelog() {
  closeConnection();
  copyCut(ident_, sizeof ident_, "syslog-ovra");
  type_ = SOCK_DGRAM;
  batchLength_ = 0;
  count_ = 0;
  lost_ = 0;
  waited_ = false;
  finishing_ = false;
  gaveUp_ = false;
}

int SysLogManager::setlogmask(int mask) {
  int old = mask_;
  if (mask != 0) mask_ = mask;
  return old;
}

void SysLogManager::connectLog(int options) {
  // An ending process tries a logger it cannot reach once, not once a line.
  if (finishing_ && gaveUp_) return;
  tryConnect(options);
  if (finishing_ && !connected_) gaveUp_ = true;
}

void SysLogManager::tryConnect(int options) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ == -1) {
      address_ = sockaddr_un{};
      address_.sun_family = AF_UNIX;
      copyCut(address_.sun_path, sizeof address_.sun_path, Paths::resolve("/dev/log").c_str());
      if (options & kOptNow) {
        // Never blocks.
        fd_ = ::socket(AF_UNIX, type_ | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ == -1) return;
      }
    }
    if (fd_ == -1 || connected_) return;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0) {
      connected_ = true;
      return;
    }
    int err = errno;
    ::close(fd_);
    fd_ = -1;
    if (err != EPROTOTYPE) return;
    // The logger socket is of the other kind.
    type_ = type_ == SOCK_DGRAM ? SOCK_STREAM : SOCK_DGRAM;
  }
}

void SysLogManager::closeConnection() {
  if (!connected_) return;
  ::close(fd_);
  fd_ = -1;
  connected_ = false;
  // What waits for this socket (on a stream, perhaps the rest of a cut
  // message) means nothing on a new one.
  for (int i = 0; i < pending_; ++i) lost_ += batches_[i].messages;
  backlogLength_ = 0;
  pending_ = 0;
  headSent_ = 0;
  watch();
}

void SysLogManager::syslog(int priority, const char* format, ...) {
  if (!(mask_ & (1 << (priority & 7)))) return;
  if ((priority & 0x3F8) == 0) priority |= facility_;

  va_list args;
  va_start(args, format);
  unsigned text = 0;
  const unsigned pos = vformat(priority, format, args, text);
  va_end(args);

  if (options_ & kOptStderr) {
    iovec v[2];
    v[0].iov_base = message_ + text;
    v[0].iov_len = pos - text;
    v[1].iov_base = const_cast<char*>("\n");
    v[1].iov_len = 1;
    bool endsWithLine = pos > text && message_[pos - 1] == '\n';
    (void)!::writev(2, v, endsWithLine ? 1 : 2);
  }

  if (!connected_) connectLog(options_ | kOptNow);
  if (connected_) {
    if (queue(pos + 1) >= 0) return;
    // The batch sent early failed (the connection is closed, the batch
    // counted): this message gets one more try on a new connection.
    --lost_;
    connectLog(options_ | kOptNow);
    if (connected_ && queue(pos + 1) >= 0) return;
  }
  closeConnection();
  ++lost_;
  if (options_ & kOptConsole) writeConsole(message_ + text);
}

unsigned SysLogManager::vformat(int priority, const char* format, va_list args, unsigned& text) {
  memset(message_, 0, sizeof message_);
  const size_t room = kMaxText + 1;  // text plus the zero snprintf writes
  unsigned pos = advance(0, snprintf(message_, room, "<%d>", priority));

  time_t now = static_cast<time_t>(Mux::seconds());
  struct tm local;
  localtime_r(&now, &local);
  pos = advance(pos, static_cast<int>(strftime(message_ + pos, room - pos, "%h %e %T ", &local)));
  text = pos;

  if (ident_[0]) pos = advance(pos, snprintf(message_ + pos, room - pos, "%s", ident_));
  if (options_ & kOptPid) pos = advance(pos, snprintf(message_ + pos, room - pos, "[%d]", static_cast<int>(getpid())));
  if (ident_[0]) pos = advance(pos, snprintf(message_ + pos, room - pos, ": "));
  pos = advance(pos, vsnprintf(message_ + pos, room - pos, format, args));
  message_[pos] = 0;
  return pos;
}

unsigned SysLogManager::format(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  unsigned text = 0;
  const unsigned length = vformat(priority, format, args, text);
  va_end(args);
  return length;
}

int SysLogManager::queue(unsigned n) {
  memcpy(batch_ + batchLength_, message_, n);
  vectors_[count_].iov_base = batch_ + batchLength_;
  vectors_[count_].iov_len = n;
  batchLength_ += n;
  ++count_;
  if (count_ >= kBatchMessages || batchLength_ > kBatchBytes) return sendmsg();
  return 0;
}

int SysLogManager::sendmsg() {
  if (count_ == 0) return 0;
  if (pending_ > 0) {
    sendBacklog();
    if (!connected_) return -1;  // failed for good, the batch counted
    if (pending_ > 0) {
      // Behind what waits already, in order.
      keepUnsent(0);
      return 0;
    }
  }
  const int result = sendBatch();
  if (result > 0 && pending_ == 0) wentThrough();
  return result;
}

bool SysLogManager::tryAgain() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR; }

int SysLogManager::sendBatch() {
  if (fd_ < 0) {
    fail();
    return -1;
  }
  header_ = msghdr{};
  // A connected stream socket refuses a destination (EISCONN), so only a
  // datagram carries one; it also reaches a logger that bound anew.
  if (type_ == SOCK_DGRAM) {
    header_.msg_name = &address_;
    header_.msg_namelen = sizeof address_;
  }
  header_.msg_iov = vectors_;
  header_.msg_iovlen = static_cast<size_t>(count_);
  const ssize_t sent = ::sendmsg(fd_, &header_, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) {
    if (!tryAgain()) {
      fail();
      return -1;
    }
    retarget();
    keepUnsent(0);
    return 0;
  }
  if (type_ == SOCK_STREAM && static_cast<size_t>(sent) < batchLength_) {
    keepUnsent(static_cast<size_t>(sent));
  } else {
    batchLength_ = 0;
    count_ = 0;
  }
  return static_cast<int>(sent);
}

void SysLogManager::keepUnsent(size_t sent) {
  // Whole messages already sent stay out; the one the send stopped in (a
  // stream goes out in bytes, a datagram whole or not at all) keeps its
  // rest, so the logger never sees it run into the next message.
  int first = 0;
  size_t from = 0;
  while (first < count_ && sent >= from + vectors_[first].iov_len) from += vectors_[first++].iov_len;
  const unsigned messages = static_cast<unsigned>(count_ - first);
  const unsigned bytes = batchLength_ - static_cast<unsigned>(sent);
  batchLength_ = 0;
  count_ = 0;
  if (messages == 0) return;
  waited_ = true;
  if (pending_ == kBacklogBatches || bytes > kBacklogBytes - backlogLength_) {
    lost_ += messages;
    return;
  }
  memcpy(backlog_ + backlogLength_, batch_ + sent, bytes);
  backlogLength_ += bytes;
  batches_[pending_++] = Pending{bytes, messages};
  watch();
}

void SysLogManager::retarget() {
  // poll() tells room in the queue of the socket a datagram socket is
  // connected to: make that the logger now at the address (it may have
  // bound anew), so the loop is not woken for a queue nobody reads.
  if (type_ == SOCK_DGRAM) ::connect(fd_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
}

void SysLogManager::sendBacklog() {
  int done = 0;
  unsigned consumed = 0;
  while (done < pending_) {
    const Pending& b = batches_[done];
    const char* from = backlog_ + consumed + headSent_;
    const size_t left = b.bytes - headSent_;
    // A datagram goes to the address, as a batch does (see sendBatch).
    const ssize_t sent = type_ == SOCK_DGRAM
                             ? ::sendto(fd_, from, left, MSG_NOSIGNAL | MSG_DONTWAIT,
                                        reinterpret_cast<const sockaddr*>(&address_), sizeof address_)
                             : ::send(fd_, from, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (!tryAgain()) {
        fail();
        return;
      }
      retarget();
      break;
    }
    if (static_cast<size_t>(sent) < left) {
      headSent_ += static_cast<unsigned>(sent);
      break;
    }
    consumed += b.bytes;
    headSent_ = 0;
    ++done;
  }
  if (done > 0) {
    memmove(backlog_, backlog_ + consumed, backlogLength_ - consumed);
    backlogLength_ -= consumed;
    memmove(batches_, batches_ + done, static_cast<size_t>(pending_ - done) * sizeof batches_[0]);
    pending_ -= done;
  }
  watch();
  // With a batch queued, sendmsg() sends it first and then reports.
  if (pending_ == 0 && done > 0 && count_ == 0) wentThrough();
}

void SysLogManager::fail() {
  waited_ = true;
  lost_ += static_cast<unsigned>(count_);
  batchLength_ = 0;
  count_ = 0;
  closeConnection();
}

void SysLogManager::watch() {
  if (finishing_) {
    drain();
    return;
  }
  if (pending_ > 0 && connected_) {
    if (!writer_) writer_ = new BacklogWriter;
    writer_->mux_attach();
  } else if (writer_) {
    writer_->mux_detach();
  }
}

namespace {

long long monotonicMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

void SysLogManager::finish(unsigned ms) {
  if (!finishing_) {
    if (writer_) writer_->mux_detach();
    finishing_ = true;
    finishEnd_ = monotonicMs() + ms;
  }
  drain();
}

void SysLogManager::drain() {
  if (draining_) return;
  draining_ = true;
  if (count_ > 0) sendmsg();
  while (pending_ > 0 && connected_) {
    const long long left = finishEnd_ - monotonicMs();
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) sendBacklog();
  }
  draining_ = false;
}

void SysLogManager::wentThrough() {
  if (lost_ > 0) reportLost();
  if (!waited_ || pending_ > 0) return;
  waited_ = false;
  // A standard stream that failed meanwhile may write again.
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
}

void SysLogManager::reportLost() {
  const unsigned lost = lost_;
  lost_ = 0;
  queue(format(kLostPriority, "SysLogManager: %u messages lost", lost) + 1);
  // Not sent at all: the count (not the line) waits for the next send that
  // goes through. A line the socket cannot take now waits in the backlog.
  if (sendBatch() < 0) lost_ = lost;
}

void SysLogManager::writeConsole(const char* text) {
  int fd = ::open(Paths::resolve("/dev/console").c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  dprintf(fd, "%s\r\n", text);
  ::close(fd);
}

// ---- SysLogStreamBuf ----

SysLogStreamBuf::SysLogStreamBuf(int facility, int severity) : priority_(facility + severity) {
  SysLogStreamBuf::setbuf(new char[SysLogManager::kMessageSize], SysLogManager::kMessageSize);
}

SysLogStreamBuf::~SysLogStreamBuf() { delete[] buffer_; }

std::streambuf* SysLogStreamBuf::setbuf(char_type* s, std::streamsize n) {
  if (n < 2) return this;
  if (buffer_) sync();
  delete[] buffer_;
  buffer_ = s;
  setp(s, s + n - 1);  // the last byte stays free for a zero byte
  return this;
}

SysLogStreamBuf::int_type SysLogStreamBuf::overflow(int_type c) {
  sync();
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  if (!pbase() || pptr() == epptr()) return traits_type::eof();
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int SysLogStreamBuf::cutLines(LogLine log) {
  char* begin = pbase();
  if (!begin) return 0;
  char* end = pptr();
  *end = 0;
  int logged = 0;
  if (!memchr(begin, '\n', static_cast<size_t>(end - begin))) {
    if (end != epptr()) return 0;  // wait for the rest of the line
    log(priority_, begin);
    logged = 1;
  } else {
    char* p = begin;
    while (p < end) {
      char* lf = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
      if (lf) *lf = 0;
      log(priority_, p);
      ++logged;
      if (!lf) break;
      p = lf + 1;
    }
  }
  setp(begin, epptr());
  return logged;
}

int SysLogStreamBuf::sync() {
  cutLines([](int priority, const char* line) { ::syslog(priority, "%s", line); });
  return 0;
}

// ---- ManagedSysLogStreamBuf ----

ManagedSysLogStreamBuf::ManagedSysLogStreamBuf(int facility, int severity) : SysLogStreamBuf(facility, severity) {
  setbuf(new char[kBufferSize], kBufferSize);
}

int ManagedSysLogStreamBuf::sync() {
  if (cutLines([](int priority, const char* line) { syslogManager.syslog(priority, "%s", line); }) > 0)
    syslogManager.sendmsg();
  return 0;
}
