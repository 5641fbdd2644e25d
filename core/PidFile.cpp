#include "core/PidFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/FileReplace.h"
#include "core/Paths.h"
#include "core/RegularFile.h"

namespace Linux {

namespace {

std::string boardPath(char const* name) { return std::string("/var/run/") + name + ".pid"; }

// The process id the file holds; 0 when it holds none.
pid_t readPid(const std::string& board) {
  std::string text;
  if (!RegularFile::ReadAll(RegularFile::Open(board, O_RDONLY), text)) return 0;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE || value <= 0 || value > INT_MAX) return 0;
  return static_cast<pid_t>(value);
}

// The command name of a process ("self" or a process id) as the kernel
// keeps it: the host's own process table, not a board file.
std::string commandOf(const std::string& process) {
  std::string text;
  if (!RegularFile::ReadAll(RegularFile::OpenHost("/proc/" + process + "/comm", O_RDONLY), text)) return "";
  return text.substr(0, text.find('\n'));
}

}  // namespace

Run::Run(char const* name) : board_(boardPath(name)), path_(Paths::resolve(board_)) {
  FileReplace file(board_, 0644, O_SYNC);
  file.Write(std::to_string(getpid()));
  if (file.Commit(true)) {
    fd_ = file.release();
    return;
  }
  std::cerr << "Linux::Run: cannot write " << board_ << ": " << std::strerror(file.error()) << std::endl;
}

Run::~Run() {
  if (fd_ < 0) return;
  ::close(fd_);
  // A later start may have put its own id there.
  if (readPid(board_) == getpid()) ::unlink(path_.c_str());
}

pid_t Run::Running(char const* name) {
  pid_t pid = readPid(boardPath(name));
  if (pid <= 0 || pid == getpid()) return 0;
  if (::kill(pid, 0) != 0 && errno != EPERM) return 0;
  const std::string self = commandOf("self");
  if (self.empty() || commandOf(std::to_string(pid)) != self) return 0;
  return pid;
}

BoardLock::Result BoardLock::Lock(const std::string& boardFolder, int& fd) {
  fd = -1;
  const int folder = ::open(Paths::resolve(boardFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return kFailed;
  if (::flock(folder, LOCK_EX | LOCK_NB) == 0) {
    fd = folder;
    return kTaken;
  }
  const int err = errno;
  ::close(folder);
  errno = err;
  return err == EWOULDBLOCK ? kHeld : kFailed;
}

BoardLock::Result BoardLock::Take() {
  static int fd = -1;  // open until the process ends
  static const Result result = [] {
    const char* const folder = "/var/run/";
    Result r = Lock(folder, fd);
    // stdio: the simulated board takes the lock before the standard
    // streams are built.
    if (r == kFailed) std::fprintf(stderr, "Linux::BoardLock: cannot lock %s: %s\n", folder, std::strerror(errno));
    return r;
  }();
  return result;
}

}  // namespace Linux
