// Standin: the tests' side of molvane-standin (tools/StandinChild.cpp), the
// program that stands in for the board's child programs. It copies the
// program into a sim root under a board path ("/usr/local/sbin/pppd"),
// writes what the stand-in is to do there, and reads back what each started
// copy saw and did (its journal: argument vector, environment, the records
// it exchanged, the signals it got, its exit).
//
//   standin::Standins s(root);
//   ASSERT_TRUE(s.install("/usr/local/sbin/pppd"));
//   s.configure("/usr/local/sbin/pppd", "login alice secret\n");
//   ... the daemon starts it ...
//   std::vector<int> pids = s.pids("/usr/local/sbin/pppd");
//   EXPECT_EQ("file", s.argv("/usr/local/sbin/pppd", pids[0])[1]);
#ifndef MOLVANE_TESTING_STANDIN_H
#define MOLVANE_TESTING_STANDIN_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/Bounds.h"

namespace standin {

// The stand-in program: MOLVANE_STANDIN_BIN from the environment, else the
// one this build made (compiled in, or found in the build's tools folder);
// "" when there is none.
inline std::string binary() {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("MOLVANE_STANDIN_BIN"); env && *env) candidates.push_back(env);
#ifdef MOLVANE_STANDIN_BINARY
  candidates.push_back(MOLVANE_STANDIN_BINARY);
#endif
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/'));
    candidates.push_back(dir + "/../tools/molvane-standin");  // <build>/tests
  }
  for (std::string const& path : candidates)
    if (::access(path.c_str(), X_OK) == 0) return path;
  return "";
}

// The stand-in's name for a board path: "/usr/local/sbin/pppd" ->
// "usr-local-sbin-pppd".
inline std::string name(std::string const& boardPath) {
  std::string out;
  for (char c : boardPath) {
    if (c == '/') {
      if (!out.empty()) out += '-';
    } else {
      out += c;
    }
  }
  return out;
}

class Standins {
 public:
  explicit Standins(std::string root) : root_(std::move(root)) {
    std::filesystem::create_directories(folder());
  }

  std::string const& root() const { return root_; }
  std::string folder() const { return root_ + "/var/standin/"; }

  // Copies the stand-in to root + boardPath.
  bool install(std::string const& boardPath) const {
    std::string const program = binary();
    if (program.empty()) return false;
    std::filesystem::path target(root_ + boardPath);
    std::error_code e;
    std::filesystem::create_directories(target.parent_path(), e);
    std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing, e);
    return !e && ::chmod(target.c_str(), 0755) == 0;
  }

  // What the copies started from now on do (see tools/StandinChild.cpp).
  void configure(std::string const& boardPath, std::string const& text) const {
    std::ofstream(folder() + name(boardPath) + ".conf") << text;
  }

  // The process ids of the copies started so far, in ascending order.
  std::vector<int> pids(std::string const& boardPath) const {
    std::vector<int> out;
    std::string const prefix = name(boardPath) + ".";
    if (DIR* d = ::opendir(folder().c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string file = e->d_name;
        if (file.compare(0, prefix.size(), prefix) != 0) continue;
        std::string rest = file.substr(prefix.size());
        if (!rest.empty() && std::all_of(rest.begin(), rest.end(), ::isdigit)) out.push_back(std::atoi(rest.c_str()));
      }
      ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The journal of one copy, line by line.
  std::vector<std::string> journal(std::string const& boardPath, int pid) const {
    std::vector<std::string> out;
    std::ifstream in(folder() + name(boardPath) + "." + std::to_string(pid));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Its argument vector.
  std::vector<std::string> argv(std::string const& boardPath, int pid) const {
    std::vector<std::string> out;
    for (std::string const& line : journal(boardPath, pid))
      if (line.compare(0, 5, "argv ") == 0) out.push_back(line.substr(line.find(' ', 5) + 1));
    return out;
  }

  // The journal's lines that begin with prefix.
  std::vector<std::string> lines(std::string const& boardPath, int pid, std::string const& prefix) const {
    std::vector<std::string> out;
    for (std::string const& line : journal(boardPath, pid))
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
  }

  // Waits (real time) until the copy's journal has a line beginning with
  // prefix; while waiting, idle() runs (a test drives its loop there).
  bool waitFor(std::string const& boardPath, int pid, std::string const& prefix, int timeoutMs = systest::kSlowMs,
               std::function<void()> const& idle = {}) const {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (!lines(boardPath, pid, prefix).empty()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      if (idle)
        idle();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::string root_;
};

}  // namespace standin

#endif
