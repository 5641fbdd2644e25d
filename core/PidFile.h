// Linux::Run: the process-id file "/var/run/<name>.pid" (the board path goes
// through Paths::resolve), and the process it names. Linux::BoardLock: the
// guard that lets one daemon run on the board.
#ifndef MOLVANE_CORE_PIDFILE_H
#define MOLVANE_CORE_PIDFILE_H

#include <sys/types.h>

#include <string>

namespace Linux {

// Writes the process id whole (FileReplace: a reader never sees an empty or
// partial file) and keeps the file open; destroying it closes the file and
// removes it when it still holds this process's id. A file that cannot be
// written is said in one line; descriptor() is then -1.
class Run {
 public:
  explicit Run(char const* name);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int descriptor() const { return fd_; }
  // The host path of the file.
  const std::string& path() const { return path_; }

  // The process id that "/var/run/<name>.pid" names when that process is
  // alive, is not this one, and runs this program (the same command name);
  // 0 otherwise (no file, a stale id, another program).
  static pid_t Running(char const* name);

 private:
  int fd_ = -1;
  std::string board_;
  std::string path_;
};

// One daemon per board: an exclusive flock on the pid files' folder
// "/var/run/", opened read-only, so it needs nothing writable there. The lock
// belongs to the open file: it lasts while the descriptor, or a copy that a
// fork made (daemon mode's child), stays open, and ends with the process.
// The descriptor is close-on-exec: a program the daemon starts never holds
// the board.
class BoardLock {
 public:
  enum Result { kTaken, kHeld, kFailed };

  // Locks the board folder without waiting: kTaken with fd the open folder;
  // kHeld when another open of it holds the lock; kFailed with errno set
  // when the folder cannot be opened or locked.
  static Result Lock(const std::string& boardFolder, int& fd);
  // The process's own lock of "/var/run/", taken on the first call and never
  // given up; later calls return the first result. A folder that cannot be
  // locked is said in one line (kFailed).
  static Result Take();
};

}  // namespace Linux

#endif
