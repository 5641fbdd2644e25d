// Linux::Run: the process-id file "/var/run/<name>.pid" (the board path goes
// through Paths::resolve).
#ifndef MOLVANE_CORE_PIDFILE_H
#define MOLVANE_CORE_PIDFILE_H

#include <string>

namespace Linux {

// Writes the process id to "/var/run/<name>.pid" and keeps the file open;
// destroying it closes and removes the file. A file that cannot be opened
// is not reported: descriptor() is then -1.
class Run {
 public:
  explicit Run(char const* name);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int descriptor() const { return fd_; }
  // The host path of the file.
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace Linux

#endif
