// Linux::Run: the process-id file "/var/run/<name>.pid" (the board path goes
// through Paths::resolve), and the check that no other process of this
// program runs on the board with that file.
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

}  // namespace Linux

#endif
