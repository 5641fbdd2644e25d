#include "core/SysLog.h"

#include <fcntl.h>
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

#include "core/MuxTime.h"
#include "core/Paths.h"

static_assert(std::is_trivially_destructible<SysLogManager>::value,
              "the log client must stay usable until the very end of the process");
static_assert(sizeof(sockaddr_un) == 110, "the logger address is passed with length 110");
static_assert(SysLogManager::kBatchBytes + SysLogManager::kMessageSize - 1 <= SysLogManager::kBatchSize,
              "a batch must always fit its buffer");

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
  fragment_ = false;
  lost_ = 0;
}

int SysLogManager::setlogmask(int mask) {
  int old = mask_;
  if (mask != 0) mask_ = mask;
  return old;
}

void SysLogManager::connectLog(int options) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ == -1) {
      address_ = sockaddr_un{};
      address_.sun_family = AF_UNIX;
      copyCut(address_.sun_path, sizeof address_.sun_path, Paths::resolve("/dev/log").c_str());
      if (options & kOptNow) {
        // Never blocks, neither here nor as descriptors 1 and 2 of a daemon.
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
  // The rest of a message cut on the old stream means nothing on a new one.
  if (fragment_) {
    batchLength_ = 0;
    count_ = 0;
    fragment_ = false;
  }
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
  if (connected_ && queue(pos + 1) >= 0) return;

  // Not connected, or the batch could not be sent: reconnect once for this message.
  if (connected_) {
    closeConnection();
    connectLog(options_ | kOptNow);
  }
  if (connected_ && queue(pos + 1) >= 0) return;
  closeConnection();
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
  const int result = sendBatch();
  if (result > 0 && !fragment_ && lost_ > 0) reportLost();
  return result;
}

int SysLogManager::sendBatch() {
  int result = 0;
  if (fd_ >= 0) {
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
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
      // The logger does not read now: what waits is lost, and counted.
      dropUnsent(0);
      return 0;
    }
    if (sent > 0 && type_ == SOCK_STREAM && static_cast<size_t>(sent) < batchLength_) {
      dropUnsent(static_cast<size_t>(sent));
      return static_cast<int>(sent);
    }
    result = static_cast<int>(sent);
  }
  batchLength_ = 0;
  count_ = 0;
  fragment_ = false;
  return result;
}

void SysLogManager::dropUnsent(size_t sent) {
  // The message the send stopped in (a stream goes out in bytes, a datagram
  // whole or not at all) keeps its rest at the front, to be sent first:
  // the logger must not see it run into the next message. The fragment of
  // a message already cut is kept the same way. Whole messages after it are
  // counted as lost.
  int cut = 0;
  while (cut < count_ && sent >= vectors_[cut].iov_len) sent -= vectors_[cut++].iov_len;
  size_t rest = 0;
  if (sent > 0 || (cut == 0 && fragment_)) {
    char* from = static_cast<char*>(vectors_[cut].iov_base) + sent;
    rest = vectors_[cut].iov_len - sent;
    memmove(batch_, from, rest);
    ++cut;
  }
  lost_ += static_cast<unsigned>(count_ - cut);
  fragment_ = rest > 0;
  count_ = fragment_ ? 1 : 0;
  batchLength_ = static_cast<unsigned>(rest);
  vectors_[0].iov_base = batch_;
  vectors_[0].iov_len = rest;
}

void SysLogManager::reportLost() {
  const unsigned lost = lost_;
  lost_ = 0;
  queue(format(kLostPriority, "SysLogManager: %u messages lost", lost) + 1);
  // Not sent either: the count (not the line) waits for the next send that
  // goes through. A line cut on a stream arrives whole with its rest.
  if (sendBatch() <= 0) lost_ = lost;
  // A standard stream that met the full socket (descriptors 1 and 2 are the
  // logger socket in daemon mode) may write again.
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
  clearerr(stdout);
  clearerr(stderr);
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
