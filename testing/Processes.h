// Processes: what /proc tells the tests of another process (its children,
// its program, its open descriptors).
#ifndef MOLVANE_TESTING_PROCESSES_H
#define MOLVANE_TESTING_PROCESSES_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace proctest {

// Up to limit octets of /proc/<pid>/<entry>; "" when the process has gone.
// Read with the system call: a process that ends meanwhile fails the read
// (ESRCH), which a stream buffer would throw.
inline std::string procEntry(int pid, const char* entry, size_t limit) {
  std::string text;
  int const fd = ::open(("/proc/" + std::to_string(pid) + "/" + entry).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; text.size() < limit && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text.substr(0, limit);
}

// The processes whose parent is pid.
inline std::vector<int> childrenOf(int pid) {
  std::vector<int> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    int const child = std::atoi(e->d_name);
    if (child <= 0) continue;
    std::string const text = procEntry(child, "stat", 512);
    size_t const close = text.rfind(')');
    if (close == std::string::npos) continue;
    // After the command: the state, then the parent.
    int parent = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid) out.push_back(child);
  }
  ::closedir(d);
  return out;
}

// The program pid runs; "" when it has ended.
inline std::string exeOf(int pid) {
  std::error_code e;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", e).string();
}

// The descriptors pid holds open.
inline std::set<int> descriptorsOf(int pid) {
  std::set<int> out;
  std::error_code e;
  for (auto const& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e))
    out.insert(std::atoi(entry.path().filename().c_str()));
  return out;
}

// The processes started from a program under dir: their program (or, under
// an emulator, a word of their command line) lies in it.
inline std::vector<int> runningFrom(std::string const& dir) {
  std::vector<int> out;
  std::string const prefix = dir.back() == '/' ? dir : dir + "/";
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    int const pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == ::getpid()) continue;
    bool from = exeOf(pid).compare(0, prefix.size(), prefix) == 0;
    if (!from) {
      std::string const words = procEntry(pid, "cmdline", 1 << 16);
      for (size_t at = 0; !from && at < words.size(); at = words.find('\0', at) + 1) {
        from = words.compare(at, prefix.size(), prefix) == 0;
        if (words.find('\0', at) == std::string::npos) break;
      }
    }
    if (from) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

// Ends every process started from a program under dir (SIGKILL), and
// waits for those that are this process's children (a sub-reaper's
// orphans too), within a bound.
inline void endRunningFrom(std::string const& dir) {
  for (int round = 0; round < 50; ++round) {
    std::vector<int> const left = runningFrom(dir);
    if (left.empty()) return;
    for (int pid : left) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, WNOHANG);
    }
    ::usleep(20000);
    for (int pid : left) ::waitpid(pid, nullptr, WNOHANG);
  }
}

}  // namespace proctest

#endif
