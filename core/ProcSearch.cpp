#include "core/ProcSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/DirScan.h"
#include "core/Paths.h"
#include "core/RegularFile.h"

namespace {

// Whether the command name in "/proc/<pid>/stat" is name. The name runs
// from the first "(" to the last ")", so it may hold spaces and ")".
bool commandNameIs(int pid, char const* name) {
  char board[32];
  std::snprintf(board, sizeof board, "/proc/%d/stat", pid);
  int fd = RegularFile::Open(board, O_RDONLY);
  if (fd < 0) return false;
  char buf[255];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  std::string text(buf, static_cast<size_t>(n));
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  text.resize(close);
  size_t open = text.find('(');
  if (open == std::string::npos) return false;
  return text.compare(open + 1, std::string::npos, name) == 0;
}

// A directory entry's name as a pid; 0 for names that are not numbers.
int entryPid(char const* name) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(name, &end, 10);
  if (end == name || errno == ERANGE || v <= 0 || v > INT_MAX) return 0;
  return static_cast<int>(v);
}

}  // namespace

int find_proc_by_name(char const* name, int pid) {
  if (!name) return -1;
  static bool readErrorLogged = false;
  DIR* dir = nullptr;
  std::string folder;
  int found = -1;
  for (;;) {
    if (pid > 0 && commandNameIs(pid, name)) {
      found = pid;
      break;
    }
    if (!dir) {
      folder = Paths::resolve("/proc");
      dir = opendir(folder.c_str());
      if (!dir) break;
    }
    dirent* e = readEntry(dir, "find_proc_by_name", folder, readErrorLogged);
    if (!e) break;
    pid = entryPid(e->d_name);
  }
  if (dir) closedir(dir);
  return found;
}
