// DaemonProcess: one molvane-sim process for a whole-daemon test. It makes a
// fresh temporary folder holding the sim root ("<dir>/root") and the files
// the process's standard output and error go to, starts the daemon there on
// a free port, waits for what it writes, reaches it as the controller (TCP)
// and through the sim control socket, signals it and collects its exit
// status. Every wait is bounded; the folder is removed at the end.
//
//   DaemonProcess d;
//   ASSERT_TRUE(d.start());                 // waits for the start line
//   ControllerClient c;
//   ASSERT_TRUE(d.connect(c));
//   ...
//   EXPECT_EQ(0, d.stop());                 // SIGTERM, exit status
//
// molvane-sim decodes again every message its controller and SNMP-agent
// links send and writes a "SEND CHECK: " line for one that its own (or a
// strict) decoder refuses; when the process has ended (wait, stop, or the
// destructor) such a line fails the running test (ADD_FAILURE where
// GoogleTest is included before this header, else a line on standard error).
#ifndef MOLVANE_TESTING_DAEMONPROCESS_H
#define MOLVANE_TESTING_DAEMONPROCESS_H

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/Bounds.h"
#include "testing/ControllerClient.h"
#include "testing/HeldPort.h"
#include "testing/Processes.h"
#include "testing/SimControlClient.h"

namespace systest {

// The molvane-sim to run: MOLVANE_SIM_BIN from the environment, else the
// one this build made (compiled in, or found at the top of the build folder
// this program sits in); "" when there is none (the tests skip).
inline std::string simBinary() {
  const char* env = std::getenv("MOLVANE_SIM_BIN");
  std::vector<std::string> candidates;
  if (env && *env) candidates.push_back(env);
#ifdef MOLVANE_SIM_BINARY
  candidates.push_back(MOLVANE_SIM_BINARY);
#endif
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/'));
    candidates.push_back(dir + "/../molvane-sim");  // <build>/tests, <build>/bench
    candidates.push_back(dir + "/molvane-sim");
  }
  for (const std::string& path : candidates)
    if (::access(path.c_str(), X_OK) == 0) return path;
  return "";
}

#ifdef GTEST_SKIP
#define MOLVANE_REQUIRE_SIM()                                             \
  do {                                                                    \
    if (::systest::simBinary().empty()) GTEST_SKIP() << "no molvane-sim"; \
  } while (0)
#endif

inline int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits up to timeoutMs for cond(), checking every few milliseconds.
inline bool eventually(const std::function<bool()>& cond, int timeoutMs = kSlowMs) {
  const int64_t end = nowMs() + timeoutMs;
  for (;;) {
    if (cond()) return true;
    if (nowMs() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The inodes of the TCP sockets that listen on port (any address, IPv4 or
// IPv6), as /proc/net names them.
inline std::vector<std::string> listenersOn(uint16_t port) {
  std::vector<std::string> inodes;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local rem st queues timer retransmits uid timeout inode ...
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const size_t colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos && local.compare(colon, std::string::npos, wanted) == 0)
        inodes.push_back(inode);
    }
  }
  return inodes;
}

// Whether process pid has the socket with this inode open.
inline bool holdsSocket(pid_t pid, const std::string& inode) {
  const std::string want = "socket:[" + inode + "]";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    char target[64];
    const ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target);
    if (n > 0 && want.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0) return true;
  }
  return false;
}

// A datagram socket bound where the daemon's system logger writes; each
// datagram holds one or more messages, each ended by a zero byte. A thread
// keeps reading, as a system logger would, until pause(): then datagrams
// wait unread, and fillQueue() fills the socket's queue so that the next
// datagram the daemon sends finds it full. resume() reads again.
class SyslogSink {
 public:
  explicit SyslogSink(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::strncpy(address_.sun_path, path.c_str(), sizeof address_.sun_path - 1);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) == 0;
    if (bound_) reader_ = std::thread([this] { read(); });
  }
  ~SyslogSink() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  SyslogSink(const SyslogSink&) = delete;
  SyslogSink& operator=(const SyslogSink&) = delete;

  bool bound() const { return bound_; }

  // Stops reading; returns once the reading thread has stopped.
  bool pause() {
    paused_ = true;
    return eventually([&] { return idle_.load(); });
  }
  void resume() { paused_ = false; }
  // While paused: sends datagrams of its own ("filler") until the queue
  // takes no more; how many went in.
  int fillQueue() {
    int client = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int n = 0;
    while (n < 100000 && ::sendto(client, "filler", 7, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address_),
                                  sizeof address_) == 7)
      ++n;
    ::close(client);
    return n;
  }

  // Every message received so far.
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // The first message containing text, waiting up to timeoutMs; "" if none.
  std::string waitFor(const std::string& text, int timeoutMs = kSlowMs) {
    std::string found;
    eventually(
        [&] {
          for (const std::string& m : messages())
            if (m.find(text) != std::string::npos) {
              found = m;
              return true;
            }
          return false;
        },
        timeoutMs);
    return found;
  }

 private:
  void read() {
    char buf[65536];
    while (!stop_) {
      idle_ = paused_.load();
      if (idle_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) continue;
      std::string d(buf, static_cast<size_t>(n));
      std::lock_guard<std::mutex> lock(mutex_);
      size_t at = 0;
      for (size_t z; (z = d.find('\0', at)) != std::string::npos; at = z + 1) messages_.push_back(d.substr(at, z - at));
      if (at < d.size()) messages_.push_back(d.substr(at));
    }
  }

  int fd_ = -1;
  sockaddr_un address_{AF_UNIX, {}};
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> idle_{false};
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::thread reader_;
};

// The next message from the daemon that is not a signal (it sends signals
// of its own, e.g. each trunk's status when a controller connects).
inline bool receiveAnswer(ControllerClient& c, LGCP::Message& m, int timeoutMs = kSlowMs) {
  const int64_t end = nowMs() + timeoutMs;
  for (;;) {
    int left = static_cast<int>(end - nowMs());
    if (left <= 0 || !c.receive(m, left)) return false;
    if (!ControllerClient::signal(m)) return true;
  }
}

// The octets of the next answer in hex ("80 01 05 40"); "" when none came.
inline std::string answerHex(ControllerClient& c, int timeoutMs = kSlowMs) {
  LGCP::Message m;
  return receiveAnswer(c, m, timeoutMs) ? ControllerClient::hex(c.lastPayload()) : "";
}

class DaemonProcess {
 public:
  DaemonProcess() {
    // Daemon mode leaves an orphan behind; as sub-reaper this process gets
    // it as a child, so it can be waited for like the first one. Where that
    // is refused (an emulator refuses it), the daemon named by the pid file
    // is followed through its process entry instead (see adopt).
    subreaper_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    char dir[] = "/tmp/mlv-sys-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    dir_ = dir;
    root_ = dir_ + "/root";
    ::mkdir(root_.c_str(), 0755);
  }
  ~DaemonProcess() {
    kill();
    // What the daemon started from the root and left running (a program
    // that outlives its slot and the daemon) ends with the root.
    proctest::endRunningFrom(dir_);
    checkSentMessages();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  const std::string& root() const { return root_; }
  // Runs in other's root (before the start): a second daemon on the same
  // board. Its output still goes to files of its own.
  void shareRoot(const DaemonProcess& other) { root_ = other.root_; }
  // The host path of a board path.
  std::string path(const std::string& board) const { return root_ + board; }
  // The controller's port: held by this process (see HeldPort) until the
  // daemon listens there, so that no other program takes it meanwhile.
  uint16_t port() const { return port_.port(); }
  pid_t pid() const { return pid_; }
  // Runs the daemon with one of the board's fixed ports (fixed) moved to a
  // port held like port() (before the start); that port.
  uint16_t movePort(uint16_t fixed) {
    moved_.push_back({fixed, std::make_unique<HeldPort>(HeldPort::shared)});
    return moved_.back().to->port();
  }
  // Where fixed was moved (it may change when a start is made again); 0
  // when it was not.
  uint16_t movedPort(uint16_t fixed) const {
    for (const Moved& m : moved_)
      if (m.fixed == fixed) return m.to->port();
    return 0;
  }

  // Writes the configuration file before the start.
  void writeConfig(const std::string& text) {
    std::filesystem::create_directories(path("/usr/local/etc"));
    std::ofstream(path("/usr/local/etc/server.conf")) << text;
  }
  // Binds the syslog socket at <root>/dev/log (before the start).
  SyslogSink& syslog() {
    if (!syslog_) {
      std::filesystem::create_directories(path("/dev"));
      syslog_ = std::make_unique<SyslogSink>(path("/dev/log"));
    }
    return *syslog_;
  }

  // Starts molvane-sim with args (default: "--port <port()>").
  bool spawn(std::vector<std::string> args) {
    std::string binary = simBinary();
    if (binary.empty() || pid_ > 0) return false;
    int out = ::open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = ::open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Everything the child needs is made before the fork: a sink thread may
    // hold the allocator's lock at that moment.
    std::vector<std::string> env;
    bool portsGiven = false;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "MOLVANE_SIM_PORTS=", 18) == 0) portsGiven = true;
      if (std::strncmp(*e, "MOLVANE_SIM_ROOT=", 17) != 0) env.push_back(*e);
    }
    env.push_back("MOLVANE_SIM_ROOT=" + root_);
    // Daemons run side by side: the authentication socket on a free port
    // unless it was moved to a held one.
    if (!portsGiven) env.push_back("MOLVANE_SIM_PORTS=" + movedPorts());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::dup2(null, 0);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(null);
    ::close(out);
    ::close(err);
    pid_ = pid;
    sentChecked_ = false;
    child_ = true;
    return pid > 0;
  }

  // Starts in the foreground on port() and waits for the start line and
  // for the daemon listening on its ports. Where another program took one
  // of them first, that daemon is ended and another started on new ports.
  bool start(std::vector<std::string> extra = {}) {
    for (int attempt = 1;; ++attempt) {
      std::vector<std::string> args = {"--port", std::to_string(port())};
      args.insert(args.end(), extra.begin(), extra.end());
      if (!spawn(args) || !waitOutput("Starting server [", kSlowMs)) return false;
      const Ports ports = takePorts();
      if (ports != Ports::taken || attempt == kPortAttempts) return ports == Ports::listening;
      stop();
      renewPorts();
    }
  }

  enum class Ports { listening, taken, failed };
  // Waits until the daemon listens on port() and on every moved port:
  // taken when another program took one first (the daemon cannot bind it,
  // or another process listens there), failed when the daemon ended or
  // did not listen within timeoutMs.
  Ports takePorts(int timeoutMs = kSlowMs) const {
    std::vector<uint16_t> ports = {port()};
    for (const Moved& m : moved_) ports.push_back(m.to->port());
    const std::string inUse = strerror(EADDRINUSE);
    Ports found = Ports::failed;
    eventually(
        [&] {
          if (!alive()) return true;
          const std::string text = err();
          if (text.find("can't bind to socket: \"" + inUse) != std::string::npos ||
              text.find("fail to bind auth socket: " + inUse) != std::string::npos) {
            found = Ports::taken;
            return true;
          }
          size_t ours = 0;
          for (uint16_t port : ports) {
            const std::vector<std::string> inodes = listenersOn(port);
            bool mine = false;
            for (const std::string& inode : inodes) mine = mine || holdsSocket(pid_, inode);
            if (mine) {
              ++ours;
            } else if (!inodes.empty()) {
              found = Ports::taken;
              return true;
            }
          }
          if (ours < ports.size()) return false;
          found = Ports::listening;
          return true;
        },
        timeoutMs);
    return found;
  }
  // Lets the held ports go and holds new ones (port() and the moved ones).
  void renewPorts() {
    port_.renew();
    for (Moved& m : moved_) m.to->renew();
  }
  static constexpr int kPortAttempts = 5;

  std::string out() const { return readFile(dir_ + "/stdout"); }
  std::string err() const { return readFile(dir_ + "/stderr"); }
  bool waitOutput(const std::string& text, int timeoutMs = kSlowMs) const {
    return eventually([&] { return out().find(text) != std::string::npos || !alive(); }, timeoutMs) &&
           out().find(text) != std::string::npos;
  }
  bool waitError(const std::string& text, int timeoutMs = kSlowMs) const {
    return eventually([&] { return err().find(text) != std::string::npos; }, timeoutMs);
  }

  // Runs to the end (command-line cases): the exit status, -1 when it had
  // to be killed after timeoutMs.
  int runToEnd(const std::vector<std::string>& args, int timeoutMs = kSlowMs) {
    if (!spawn(args)) return -1;
    return wait(timeoutMs);
  }

  // The controller's connection; the listener comes up just after the
  // start line, so refusals are tried again for a while.
  bool connect(ControllerClient& c, int timeoutMs = kSlowMs) {
    return eventually([&] { return c.connect(port(), "127.0.0.1", 200); }, timeoutMs);
  }
  // The sim control socket.
  SimControlClient& sim() {
    if (!sim_.isConnected()) sim_.connect(path("/sim-control"), kSlowMs);
    return sim_;
  }

  bool alive() const {
    if (pid_ <= 0) return false;
    return child_ ? ::kill(pid_, 0) == 0 && !reaped() : runsHere(pid_);
  }
  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // The process's user and system CPU time so far, in milliseconds; -1
  // when its process entry cannot be read.
  long cpuMs() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t const name = stat.rfind(')');
    if (name == std::string::npos) return -1;
    // The fields after the command name in parentheses: utime and stime
    // are the 12th and 13th of them.
    std::istringstream rest(stat.substr(name + 1));
    std::string field;
    long utime = -1, stime = -1;
    for (int i = 1; i <= 13 && rest >> field; ++i) {
      if (i == 12) utime = std::stol(field);
      if (i == 13) stime = std::stol(field);
    }
    if (utime < 0 || stime < 0) return -1;
    return (utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK);
  }

  // SIGTERM and the exit status (see wait).
  int stop(int timeoutMs = kSlowMs) {
    sim_.close();
    signal(SIGTERM);
    return wait(timeoutMs);
  }
  // The exit status of the process: its code when it exited, 128 + signal
  // when a signal ended it, -1 when it had to be killed after timeoutMs.
  // A daemon that is not this process's child (adopted without sub-reaper)
  // has no status to collect: 0 when it ended and its pid file went with it,
  // as at a clean end, 1 when it ended leaving the file.
  int wait(int timeoutMs = kSlowMs) {
    if (pid_ <= 0) return -1;
    if (!child_) {
      bool done = eventually([&] { return !runsHere(pid_); }, timeoutMs);
      if (!done) end(pid_, false);
      pid_ = 0;
      checkSentMessages();
      if (!done) return -1;
      return exists(path("/var/run/server.pid")) ? 1 : 0;
    }
    int status = 0;
    bool done = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
    if (!done) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
    checkSentMessages();
    if (!done) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Follows the daemon after it detached: the process id in its pid file.
  // It is this process's child when this process is sub-reaper.
  bool adopt(pid_t daemon) {
    if (daemon <= 0) return false;
    pid_ = daemon;
    child_ = subreaper_;
    return true;
  }
  // Ends the process at once; also a detached daemon that was never
  // adopted (named by the pid file).
  void kill() {
    if (pid_ > 0) end(pid_, child_);
    pid_ = 0;
    std::string text = readFile(path("/var/run/server.pid"));
    pid_t daemon = static_cast<pid_t>(std::atol(text.c_str()));
    if (daemon > 0) end(daemon, subreaper_);
  }

 private:
  // Kills pid: a child of this process, which is then waited for, or a
  // daemon on this root, whose end is then waited for (bounded).
  void end(pid_t pid, bool child) const {
    if (child) {
      if (::waitpid(pid, nullptr, WNOHANG) != 0) return;  // ended and waited for already, or no child
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    } else if (runsHere(pid)) {
      ::kill(pid, SIGKILL);
      eventually([&] { return !runsHere(pid); });
    }
  }
  // Whether pid is a molvane-sim on this root: its environment names the
  // root. (A stale pid file's number may be another program's by now; a
  // process that ended, also one not yet waited for, has no environment.)
  bool runsHere(pid_t pid) const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string const wanted = "MOLVANE_SIM_ROOT=" + root_;
    for (std::string entry; std::getline(in, entry, '\0');)
      if (entry == wanted) return true;
    return false;
  }
  bool reaped() const {
    // A child that ended but was not waited for yet still answers kill(0).
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }

  // Once per run: the lines of messages the daemon's own check refused
  // (its error stream, or the system log of a detached daemon).
  void checkSentMessages() {
    if (sentChecked_) return;
    sentChecked_ = true;
    std::vector<std::string> lines;
    const std::string text = err();
    for (size_t at = text.find(kSendCheck); at != std::string::npos; at = text.find(kSendCheck, at + 1))
      lines.push_back(text.substr(at, text.find('\n', at) - at));
    if (syslog_)
      for (const std::string& m : syslog_->messages())
        if (m.find(kSendCheck) != std::string::npos) lines.push_back(m);
    for (const std::string& line : lines) {
#ifdef ADD_FAILURE
      ADD_FAILURE() << "molvane-sim sent a message that is refused: " << line;
#else
      std::fprintf(stderr, "molvane-sim sent a message that is refused: %s\n", line.c_str());
#endif
    }
  }
  static constexpr const char* kSendCheck = "SEND CHECK: ";

  // "52000=<port>,..." for the sim: the moved ports, and the authentication
  // socket on a port the system picks unless it was moved.
  std::string movedPorts() const {
    std::string text;
    for (const Moved& m : moved_) text += std::to_string(m.fixed) + "=" + std::to_string(m.to->port()) + ",";
    if (!movedPort(52000)) text += "52000=0,";
    text.pop_back();
    return text;
  }

  struct Moved {
    uint16_t fixed;
    std::unique_ptr<HeldPort> to;
  };

  std::string dir_, root_;
  HeldPort port_{HeldPort::shared};
  std::vector<Moved> moved_;
  pid_t pid_ = 0;
  bool sentChecked_ = true;
  bool subreaper_ = false;
  bool child_ = false;  // pid_ is this process's child
  SimControlClient sim_;
  std::unique_ptr<SyslogSink> syslog_;
};

// Starts d in daemon mode: the process started ends at once with status 0,
// and d follows the daemon it left behind, named by the pid file, once it
// listens on its ports (started again on new ones, as start() does, where
// another program took one first). The daemon's process id as the pid file
// writes it; "" when that failed.
inline std::string startInDaemonMode(DaemonProcess& d) {
  for (int attempt = 1;; ++attempt) {
    if (!d.spawn({"--port", std::to_string(d.port()), "-D"}) || d.wait() != 0) return "";
    std::string pidText;
    if (!eventually([&] {
          pidText = readFile(d.path("/var/run/server.pid"));
          return !pidText.empty();
        }))
      return "";
    if (!d.adopt(static_cast<pid_t>(std::stol(pidText)))) return "";
    const DaemonProcess::Ports ports = d.takePorts();
    if (ports == DaemonProcess::Ports::listening) return pidText;
    if (ports != DaemonProcess::Ports::taken || attempt == DaemonProcess::kPortAttempts) return "";
    d.stop();
    d.renewPorts();
  }
}

// Starts d in daemon mode and connects c once the daemon serves (a ping is
// answered: its start-up is over). The pid file's text; "" when that failed.
inline std::string servingInDaemonMode(DaemonProcess& d, ControllerClient& c) {
  const std::string pidText = startInDaemonMode(d);
  if (pidText.empty() || !d.connect(c) || !c.send(ControllerClient::ping(4)) || answerHex(c) != "80 01 04 40")
    return "";
  return pidText;
}

}  // namespace systest

#endif
