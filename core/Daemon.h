// Daemon mode: detaches the process from its terminal and redirects the three
// standard output streams, either to the system logger (mode 0: each flushed
// line of std::cout, std::cerr and std::clog becomes a daemon-facility
// message of severity notice, error and debug; descriptors 1 and 2 become
// pipes relayed to it line by line, core/OutputRelay.h) or to hourly log
// files (mode 1, LogFileStreamBuf).
//
// Daemon::Init does it once per process; Detach and RedirectToSyslog are the
// two halves of mode 0, usable on their own.
#ifndef MOLVANE_CORE_DAEMON_H
#define MOLVANE_CORE_DAEMON_H

#include <fstream>
#include <streambuf>
#include <string>

// Writes every line into "<directory>/YYYY_MM_DD-HH.log", the file of the hour
// in which the line was synced, prefixed with "MM:SS:uuuuu: ". A line synced
// in several pieces carries one prefix, taken when its first piece was synced.
class LogFileStreamBuf : public std::streambuf {
 public:
  static constexpr int kBufferSize = 16;

  // Opens (and truncates) the file of the current hour.
  explicit LogFileStreamBuf(const std::string& directory);
  // Writes out pending text and closes the file.
  ~LogFileStreamBuf() override;
  LogFileStreamBuf(const LogFileStreamBuf&) = delete;
  LogFileStreamBuf& operator=(const LogFileStreamBuf&) = delete;

  const std::string& directory() const { return directory_; }
  // Hour of the open file, -1 before the first one.
  int hour() const { return hour_; }

 protected:
  // Takes ownership of a buffer from new[]; sizes below 2 are ignored.
  std::streambuf* setbuf(char_type* s, std::streamsize n) override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  void openHourFile();
  void write(const char* p, size_t n);

  std::filebuf* file_;
  std::string directory_;
  int hour_ = -1;
  bool unfinishedLine_ = false;
  char* buffer_ = nullptr;
};

namespace Daemon {

struct Params {
  // 0 system logger, 1 log files, anything else: no redirection.
  int mode = 0;
  // Keep the working directory instead of changing to "/".
  bool nochdir = false;
  // Mode 0: the syslog ident; mode 1: the log directory.
  std::string ident = "unknown";
};

// What Init leaves behind: in mode 1 it owns the log file buffer.
class Sentry {
 public:
  // Detaches, then redirects the streams as the mode says.
  explicit Sentry(const Params& params);
  // Mode 1: takes the buffer off the streams and deletes it.
  ~Sentry();
  Sentry(const Sentry&) = delete;
  Sentry& operator=(const Sentry&) = delete;

  int mode() const { return mode_; }

 private:
  int mode_;
  LogFileStreamBuf* logFile_ = nullptr;
};

// Makes the one Sentry of the process on the first call; later calls do nothing.
void Init(const Params& params);

// The platform's daemon(): continues in a detached background child with
// descriptors 0-2 on the null device. On failure: "daemon() fail!", exit 2.
void Detach(bool nochdir);

// Opens syslogManager with ident (cut at 79 characters), installs the logger
// stream buffers on std::cout (notice), std::cerr (error) and std::clog
// (debug), ties std::cin to std::cout, and makes descriptors 1 and 2 (and
// those of the programs started from now on) pipes that the loop relays to
// the logger (OutputRelay): a write to them never meets the logger's socket,
// and the daemon's own never waits. The stream buffers are made once and
// never freed.
void RedirectToSyslog(const std::string& ident);

}  // namespace Daemon

#endif
