// The programs the daemon starts and the descriptors they get. In daemon
// mode what a program writes to its standard output and error reaches the
// system logger that runs now, line by line, whether the program started
// before the logger restarted, while it was away or after it came back, and
// no program dies or stops of it (a stream logger and a datagram one). A
// program in the pause before its exec holds none of the daemon's
// descriptors: a daemon killed then is started again at once and listens.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "core/Version.h"
#include "testing/DaemonProcess.h"
#include "testing/Processes.h"
#include "testing/SlotCommands.h"
#include "testing/Standin.h"

namespace {

using proctest::childrenOf;
using proctest::descriptorsOf;
using proctest::exeOf;
using systest::DaemonProcess;
using systest::eventually;
using Strings = std::vector<std::string>;
using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;

constexpr const char* kPppd = "/usr/local/sbin/pppd";
const std::string kIdent = std::string(" mlv-") + Version::current.tag() + ": ";

// A system logger at a path: a thread reads every datagram (a datagram
// socket) or every connection (a stream socket) and keeps the messages,
// each ended by a zero byte. down() ends it as a restarting logger ends:
// its connections and socket closed, the socket's file removed; up() binds
// anew. Each life's messages are kept apart (the first life is 0).
class Logger {
 public:
  Logger(std::string path, int type) : path_(std::move(path)), type_(type) {}
  ~Logger() { down(); }
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool up() {
    down();
    fd_ = ::socket(AF_UNIX, type_ | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (type_ == SOCK_STREAM && ::listen(fd_, 8) != 0))
      return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lives_.emplace_back();
    }
    stop_ = false;
    reader_ = std::thread([this] { read(); });
    return true;
  }

  void down() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    for (auto& c : connections_) ::close(c.first);
    connections_.clear();
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());
    }
    fd_ = -1;
  }

  Strings messages(size_t life) {
    std::lock_guard<std::mutex> lock(mutex_);
    return life < lives_.size() ? lives_[life] : Strings{};
  }
 private:
  void read() {
    char buffer[65536];
    while (!stop_) {
      std::vector<pollfd> p{{fd_, POLLIN, 0}};
      for (auto const& c : connections_) p.push_back({c.first, POLLIN, 0});
      if (::poll(p.data(), p.size(), 20) <= 0) continue;
      if (p[0].revents && type_ == SOCK_STREAM) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) connections_[c];
      } else if (p[0].revents) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) keep(std::string(buffer, static_cast<size_t>(n)) + (buffer[n - 1] ? "\0" : ""));
      }
      for (size_t i = 1; i < p.size(); ++i) {
        if (!p[i].revents) continue;
        ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
          ::close(p[i].fd);
          connections_.erase(p[i].fd);
          continue;
        }
        std::string& pending = connections_[p[i].fd];
        pending.append(buffer, static_cast<size_t>(n));
        size_t const end = pending.rfind('\0');
        if (end == std::string::npos) continue;
        keep(pending.substr(0, end + 1));
        pending.erase(0, end + 1);
      }
    }
  }
  // Text holding whole messages, each ended by its zero byte.
  void keep(std::string const& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t at = 0, zero; (zero = text.find('\0', at)) != std::string::npos; at = zero + 1)
      lives_.back().push_back(text.substr(at, zero - at));
  }

  std::string path_;
  int type_;
  int fd_ = -1;
  std::map<int, std::string> connections_;  // the reader's: each one's unfinished message
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::vector<Strings> lives_;
};

LGCP::Command modem(bool fax) {
  auto* params = new LGCP::CreateParams(Create::modem);
  TERM::ModemParams& m = *params->get_modem();
  m.set_cid("5550001");
  m.set_cdid("100");
  if (fax) m.include_fax();
  return LGCP::Command(Cmd::create, params);
}

// A DSP modem at slot, answering on a trunk timeslot (slot + 1): its
// program starts. Whether each command was answered success.
bool startModem(ControllerClient& c, long long slot, bool fax) {
  auto success = [](Strings const& got, long long seq) {
    std::string const wanted = "success seq=" + std::to_string(seq);
    return std::any_of(got.begin(), got.end(),
                       [&](std::string const& m) { return m.compare(0, wanted.size(), wanted) == 0; });
  };
  long long const seq = slot * 10;
  return success(systest::ask(c, modem(fax), seq, slot), seq) &&
         success(systest::ask(c, systest::trunk(0, static_cast<unsigned>(slot)), seq + 1, slot + 1), seq + 1) &&
         success(systest::ask(c, systest::connect(static_cast<unsigned>(slot + 1)), seq + 2, slot), seq + 2);
}

// ---- standard output and error, the logger restarting ----------------------------

class ProgramOutput : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    MOLVANE_REQUIRE_SIM();
    standins = std::make_unique<standin::Standins>(daemon.root());
    ASSERT_TRUE(standins->install(kPppd)) << "no molvane-standin";
    standins->configure(kPppd, "say\n");
    std::filesystem::create_directories(daemon.path("/dev"));
    logger = std::make_unique<Logger>(daemon.path("/dev/log"), GetParam());
    ASSERT_TRUE(logger->up());
    ASSERT_FALSE(systest::servingInDaemonMode(daemon, controller).empty());
  }
  void TearDown() override {
    if (daemon.pid() > 0) {
      EXPECT_EQ(0, daemon.stop());
    }
  }

  // Starts a program on a DSP modem at slot; its process id once it has
  // said its first lines (0 when it did not).
  int program(long long slot) {
    std::vector<int> const before = standins->pids(kPppd);
    EXPECT_TRUE(startModem(controller, slot, false));
    int pid = 0;
    eventually([&] {
      for (int p : standins->pids(kPppd))
        if (std::find(before.begin(), before.end(), p) == before.end()) pid = p;
      return pid != 0;
    });
    if (pid == 0 || !eventually([&] { return said(pid) > 0 || gone(pid); }) || said(pid) == 0) return 0;
    return pid;
  }

  // Whether the program ended (it says so in its journal unless a signal
  // ended it; the daemon then reaps it).
  bool gone(int pid) const { return ::kill(pid, 0) != 0 || !standins->lines(kPppd, pid, "exit").empty(); }
  size_t said(int pid) const { return standins->lines(kPppd, pid, "said ").size(); }
  Strings errors(int pid) const { return standins->lines(kPppd, pid, "error"); }

  // The program's nth line to stream ("out", "err").
  static std::string line(int pid, const char* stream, size_t n) {
    return standin::name(kPppd) + " " + std::to_string(pid) + " " + stream + " " + std::to_string(n);
  }
  // Whether message is text as the log client sends a line of the daemon:
  // head ("<29>" notice, "<27>" error), the time, the daemon's ident, text.
  static bool logged(std::string const& message, const char* head, std::string const& text) {
    return message.compare(0, 4, head) == 0 && message.size() > kIdent.size() + text.size() &&
           message.compare(message.size() - kIdent.size() - text.size(), std::string::npos, kIdent + text) == 0;
  }
  // Whether the program's nth lines, both, reached the logger's life.
  bool heard(size_t life, int pid, size_t n) {
    Strings const got = logger->messages(life);
    auto has = [&](const char* head, const char* stream) {
      return std::any_of(got.begin(), got.end(),
                         [&](std::string const& m) { return logged(m, head, line(pid, stream, n)); });
    };
    return has("<29>", "out") && has("<27>", "err");
  }

  // Asks the program to say more (SIGUSR1) until lines of it reach the
  // logger's life; the first n heard there, 0 when none was (it ended, or
  // time ran out).
  size_t sayUntilHeard(int pid, size_t life) {
    for (int64_t end = systest::nowMs() + systest::kSlowMs; systest::nowMs() < end && !gone(pid);) {
      size_t const before = said(pid);
      for (size_t n = 1; n <= before; ++n)
        if (heard(life, pid, n)) return n;
      ::kill(pid, SIGUSR1);
      eventually([&] { return said(pid) > before || gone(pid); });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  DaemonProcess daemon;
  ControllerClient controller;
  std::unique_ptr<standin::Standins> standins;
  std::unique_ptr<Logger> logger;
};

TEST_P(ProgramOutput, ReachesTheLoggerThatRunsNowAndNoProgramDiesOfARestart) {
  // Before: the program's lines reach the logger, each as a message of the
  // daemon's, standard output as notice, standard error as error.
  int const before = program(1);
  ASSERT_NE(0, before) << ::testing::PrintToString(errors(before));
  EXPECT_TRUE(eventually([&] { return heard(0, before, 1); })) << ::testing::PrintToString(logger->messages(0));

  // The logger goes away; a program started meanwhile writes and lives.
  logger->down();
  int const away = program(3);
  ASSERT_NE(0, away) << ::testing::PrintToString(errors(away));

  // Back: what both write from now on reaches it, and both live.
  ASSERT_TRUE(logger->up());
  EXPECT_NE(0u, sayUntilHeard(before, 1)) << ::testing::PrintToString(errors(before));
  EXPECT_NE(0u, sayUntilHeard(away, 1)) << ::testing::PrintToString(errors(away));

  // A program started after it came back: its first lines reach it.
  int const after = program(5);
  ASSERT_NE(0, after) << ::testing::PrintToString(errors(after));
  EXPECT_EQ(1u, sayUntilHeard(after, 1));

  for (int pid : {before, away, after}) {
    EXPECT_FALSE(gone(pid)) << pid;
    EXPECT_EQ(Strings{}, errors(pid)) << pid;
  }
}

INSTANTIATE_TEST_SUITE_P(Logger, ProgramOutput, ::testing::Values(SOCK_STREAM, SOCK_DGRAM),
                         [](::testing::TestParamInfo<int> const& info) {
                           return std::string(info.param == SOCK_STREAM ? "Stream" : "Datagram");
                         });

// ---- a program's pause before its exec ----------------------------------------------

// A fax receiver's program waits a second after the fork before its exec.
// Held there (stopped), it has only its standard three descriptors, and the
// daemon killed meanwhile is started again at once: it takes the board and
// listens on the same port at the first try.
TEST(ChildDescriptors, ADaemonKilledWhileAProgramWaitsForItsExecStartsAgainAtOnce) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess first;
  ASSERT_TRUE(first.start()) << first.err();
  ControllerClient c;
  ASSERT_TRUE(first.connect(c));
  std::string const sim = std::filesystem::canonical(systest::simBinary()).string();

  // The receiver caught in its pause (on a machine so slow that the pause
  // is over first, another one).
  int paused = 0;
  for (long long slot = 1; slot < 10 && paused == 0; slot += 2) {
    ASSERT_TRUE(startModem(c, slot, true)) << first.err();
    eventually(
        [&] {
          for (int child : childrenOf(first.pid()))
            if (exeOf(child) == sim && ::kill(child, SIGSTOP) == 0) {
              // Stopped before its exec, or let go.
              if (exeOf(child) == sim) {
                paused = child;
                return true;
              }
              ::kill(child, SIGCONT);
            }
          return false;
        },
        1500);
  }
  ASSERT_NE(0, paused) << "no receiver caught before its exec";
  EXPECT_EQ((std::set<int>{0, 1, 2}), descriptorsOf(paused));

  first.signal(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, first.wait());

  DaemonProcess second;
  second.shareRoot(first);
  ASSERT_TRUE(second.spawn({"--port", std::to_string(first.port())}));
  ASSERT_TRUE(second.waitOutput("Starting server [")) << second.err();
  ControllerClient again;
  ASSERT_TRUE(eventually([&] { return again.connect(first.port(), "127.0.0.1", 200) || !second.alive(); }));
  ASSERT_TRUE(again.send(ControllerClient::ping(5))) << second.err();
  EXPECT_EQ("80 01 05 40", systest::answerHex(again));
  EXPECT_EQ(std::string::npos, second.err().find("can't bind")) << second.err();
  EXPECT_EQ(std::string::npos, second.err().find("running already")) << second.err();

  // The receiver, an orphan now, is this process's (the sub-reaper's).
  ::kill(paused, SIGKILL);
  ::kill(paused, SIGCONT);
  ::waitpid(paused, nullptr, 0);
  EXPECT_EQ(0, second.stop()) << second.err();
}

}  // namespace
