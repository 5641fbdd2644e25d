/*
 * Detaches the process, then swaps the buffers under the standard streams for the logger's or a
 * log file's. Init builds one static Sentry, whose constructor calls Detach and then redirects by
 * mode. In mode 1 the three output streams share one LogFileStreamBuf: text collects in its small
 * buffer until overflow or a flush calls sync, which adds the time prefixes and changes files with
 * the hour.
 */
#include "core/Daemon.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/MuxTime.h"
#include "core/OutputRelay.h"
#include "core/Paths.h"
#include "core/SysLog.h"

namespace {

struct tm localNow(long* microseconds) {
  Mux::timeval tv;
  Mux::gettimeval(tv);
  if (microseconds) *microseconds = tv.tv_usec;
  time_t secs = static_cast<time_t>(tv.tv_sec);
  struct tm local;
  localtime_r(&secs, &local);
  return local;
}

}  // namespace

// ---- LogFileStreamBuf ----

LogFileStreamBuf::LogFileStreamBuf(const std::string& directory) : file_(new std::filebuf), directory_(directory) {
  // buffer_ is still null here, so setbuf does not sync before openHourFile has opened a file.
  LogFileStreamBuf::setbuf(new char[kBufferSize], kBufferSize);
  openHourFile();
}

LogFileStreamBuf::~LogFileStreamBuf() {
  LogFileStreamBuf::sync();
  delete file_;
  delete[] buffer_;
}

void LogFileStreamBuf::openHourFile() {
  file_->close();
  struct tm local = localNow(nullptr);
  hour_ = local.tm_hour;
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y_%m_%d-%H", &local);
  std::string name = directory_ + "/" + stamp + ".log";
  file_->open(Paths::resolve(name), std::ios::out | std::ios::trunc);
}

void LogFileStreamBuf::write(const char* p, size_t n) {
  if (n > 0) file_->sputn(p, static_cast<std::streamsize>(n));
}

std::streambuf* LogFileStreamBuf::setbuf(char_type* s, std::streamsize n) {
  if (n < 2) return this;
  // Pending text lies in the old buffer, so it is written out before that buffer is freed.
  if (buffer_) sync();
  delete[] buffer_;
  buffer_ = s;
  setp(s, s + n);
  return this;
}

// sync empties the buffer, which makes room for c; c itself waits for the next sync. An eof
// argument only asks for the flush, and 0 reports success because it differs from eof.
LogFileStreamBuf::int_type LogFileStreamBuf::overflow(int_type c) {
  sync();
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  if (!pbase() || pptr() == epptr()) return traits_type::eof();
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int LogFileStreamBuf::sync() {
  if (!pbase()) return 0;
  const char* p = pbase();
  const char* end = pptr();
  // Marks the buffer empty up front, so the early return below leaves it empty too; p and end
  // still span the text.
  setp(pbase(), epptr());

  // The rest of a line begun in an earlier sync goes out without a prefix and before the hour
  // check, so it stays in the file where the line started. With the 16-byte buffer, a 20-character
  // line gets its prefix before the first 16 characters and none before the last 4.
  if (unfinishedLine_) {
    const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!lf) {
      write(p, static_cast<size_t>(end - p));
      return 0;
    }
    write(p, static_cast<size_t>(lf + 1 - p));
    p = lf + 1;
    unfinishedLine_ = false;
  }

  long usec = 0;
  struct tm local = localNow(&usec);
  if (local.tm_hour != hour_) openHourFile();
  char prefix[32];
  int len = snprintf(prefix, sizeof prefix, "%02d:%02d:%05ld: ", local.tm_min, local.tm_sec, usec);

  while (p < end) {
    const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* next = lf ? lf + 1 : end;
    write(prefix, static_cast<size_t>(len));
    write(p, static_cast<size_t>(next - p));
    if (!lf) unfinishedLine_ = true;
    p = next;
  }
  return 0;
}

// ---- Daemon ----

namespace Daemon {

namespace {
// The ident handed to the logger client: at most 79 characters.
char identBuffer[80];
}  // namespace

void Detach(bool nochdir) {
  if (::daemon(nochdir ? 1 : 0, 0) != 0) {
    std::cerr << "daemon() fail!" << std::endl;
    exit(2);
  }
}

void RedirectToSyslog(const std::string& ident) {
  snprintf(identBuffer, sizeof identBuffer, "%s", ident.c_str());
  syslogManager.openlog(identBuffer, SysLogManager::kOptNow, 0);
  // The last lines (the loop's end, the exit handlers') may still wait for
  // the logger when the loop is gone.
  std::atexit([] { syslogManager.finish(SysLogManager::kFinishMs); });

  // Installed for good: the streams may be written until the very end.
  static ManagedSysLogStreamBuf* const out = new ManagedSysLogStreamBuf(24, 5);
  static ManagedSysLogStreamBuf* const err = new ManagedSysLogStreamBuf(24, 3);
  static ManagedSysLogStreamBuf* const log = new ManagedSysLogStreamBuf(24, 7);
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  std::clog.rdbuf(log);
  std::cin.tie(&std::cout);

  if (!OutputRelay::Install())
    std::cerr << "standard output relay fails: " << strerror(errno) << std::endl;
}

Sentry::Sentry(const Params& params) : mode_(params.mode) {
  // Must come before the redirection: daemon() points descriptors 0-2 at the null device and would
  // undo the relay's pipes.
  Detach(params.nochdir);
  if (mode_ == 0) {
    RedirectToSyslog(params.ident);
  } else if (mode_ == 1) {
    logFile_ = new LogFileStreamBuf(params.ident);
    std::cout.rdbuf(logFile_);
    std::cerr.rdbuf(logFile_);
    std::clog.rdbuf(logFile_);
  }
}

Sentry::~Sentry() {
  if (mode_ != 1) return;
  // The streams outlive the buffer, so they let go of it before it is deleted.
  std::cout.rdbuf(nullptr);
  std::cerr.rdbuf(nullptr);
  std::clog.rdbuf(nullptr);
  delete logFile_;
}

void Init(const Params& params) { static Sentry sentry(params); }

}  // namespace Daemon
