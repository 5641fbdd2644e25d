// The relay of daemon mode's descriptors 1 and 2 on the loop's clock: the
// share of the loop a pipe written without end takes, and an unfinished
// line that a later line of another program must not join.
#include "core/OutputRelay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/ChildStart.h"
#include "core/Daemon.h"
#include "core/SysLog.h"
#include "tests/core/LoggerSocket.h"
#include "testing/LoopDriver.h"

namespace {

using logtest::LoggerSocket;
using logtest::splitMessages;
using logtest::TempRoot;
using Messages = std::vector<std::string>;

// Keeps descriptors 1 and 2 and the output streams; restore() puts them
// back, so that what the test itself reports is seen.
class StreamGuard {
 public:
  StreamGuard()
      : out_(::dup(1)), err_(::dup(2)), cout_(std::cout.rdbuf()), cerr_(std::cerr.rdbuf()), clog_(std::clog.rdbuf()) {
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
  }
  ~StreamGuard() { restore(); }
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;

  void restore() {
    if (out_ < 0) return;
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    ::close(out_);
    ::close(err_);
    out_ = err_ = -1;
    std::cout.rdbuf(cout_);
    std::cerr.rdbuf(cerr_);
    std::clog.rdbuf(clog_);
  }

 private:
  int out_, err_;
  std::streambuf *cout_, *cerr_, *clog_;
};

// The read ends of the relay's pipes: this process's read-only pipes.
std::vector<int> readEnds() {
  std::vector<int> out;
  std::error_code e;
  for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd", e)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
      out.push_back(fd);
  }
  return out;
}

// The read end of the pipe on descriptor fd.
int readEndOf(int fd) {
  struct stat w {};
  ::fstat(fd, &w);
  for (int r : readEnds()) {
    struct stat st {};
    if (::fstat(r, &st) == 0 && st.st_ino == w.st_ino) return r;
  }
  return -1;
}

class OutputRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(logger_.ok());
    {
      StreamGuard guard;
      Daemon::RedirectToSyslog("mlv");
      // The daemon's own standard output: written here from now on.
      output_ = ::dup(1);
    }
    // The pipes are made once per process and stay: nothing from before.
    OutputRelay::Flush();
    logger_.discardWaiting();
  }
  void TearDown() override {
    ::close(output_);
    ChildStart::SetStandardStreams(-1, -1);
    syslogManager.openlog(nullptr, 0, 8);
    syslogManager.closelog();
  }

  // One pass of the loop that finds every pipe readable, the clock moved
  // by ms.
  void pass(int ms) {
    LoopDriver::Result r;
    for (int fd : readEnds()) r.ready[fd] = POLLIN;
    r.advanceMillis = ms;
    loop_.script(r);
    loop_.passes();
  }

  // The texts of the messages the logger got so far (after "mlv: ").
  Messages texts() {
    Messages out;
    std::string d;
    while (logger_.receive(d, 0))
      for (std::string const& m : splitMessages(d)) out.push_back(m.substr(m.find("mlv: ") + 5));
    return out;
  }

  int output_ = -1;
  LoopDriver loop_;
  TempRoot root_;
  LoggerSocket logger_{root_ / "/dev/log"};
};

// A pipe kept full costs the loop no more than its share in any interval,
// whether its lines are short (the messages bind) or long (the bytes do),
// and it is read again in every interval: its writer waits, never for good.
TEST_F(OutputRelayTest, APipeWrittenWithoutEndGetsItsShareOfTheLoopAndNoMore) {
  using OutputRelay::kIntervalBytes;
  using OutputRelay::kIntervalMessages;
  using OutputRelay::kIntervalMs;
  constexpr size_t kBuffered = 4096;  // read ahead of what is logged
  const size_t intervals = 1000 / kIntervalMs;
  struct Case {
    const char* what;
    std::string line;
    size_t share;  // bytes of the pipe an interval's share takes
  } const cases[] = {
      {"short lines", "y\n", kIntervalMessages * 2},
      {"long lines", std::string(3000, 'x') + "\n", kIntervalBytes},
  };
  const int readEnd = readEndOf(output_);
  ASSERT_GE(readEnd, 0);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string chunk;
    while (chunk.size() < 8192) chunk += c.line;
    size_t written = 0;
    // One second of the loop's clock, a pass a millisecond, the pipe full
    // at each.
    for (int ms = 0; ms < 1000; ++ms) {
      ssize_t n;
      while ((n = ::write(output_, chunk.data(), chunk.size())) > 0) written += static_cast<size_t>(n);
      pass(1);
    }
    int left = 0;
    ASSERT_EQ(0, ::ioctl(readEnd, FIONREAD, &left));
    const size_t read = written - static_cast<size_t>(left);
    EXPECT_LE(read, (intervals + 1) * c.share + kBuffered);
    EXPECT_GE(read, (intervals - 1) * c.share);
    // What waits goes out, and the next case begins empty.
    OutputRelay::Flush();
    loop_.clock.advanceMillis(kIntervalMs);
    logger_.discardWaiting();
  }
}

// An unfinished line that gets nothing more while its pipe stays empty is
// logged on its own: a later program's line never runs into it. Its rest
// that comes soon joins it.
TEST_F(OutputRelayTest, AnUnfinishedLineThatStaysAloneIsLoggedOnItsOwn) {
  auto run = [](const char* script) {
    char sh[] = "sh", c[] = "-c";
    std::string text = script;
    char* const argv[] = {sh, c, &text[0], nullptr};
    const pid_t pid = ChildStart::Run("/bin/sh", argv, ChildStart::Setup{});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_EQ(0, status);
  };
  run("printf PARTIAL-from-t38");
  pass(1);
  EXPECT_EQ(Messages{}, texts()) << "an unfinished line waits for its rest";
  // Quiet: the loop's clock runs past the quiet time, nothing written.
  for (int i = 0; i < 3; ++i) pass(OutputRelay::kQuietMs / 2 + 1);
  run("echo LINE-from-pppd");
  pass(1);
  EXPECT_EQ((Messages{"PARTIAL-from-t38", "LINE-from-pppd"}), texts());

  // A line written in two parts close together stays one.
  run("printf 'first half, '");
  pass(1);
  pass(OutputRelay::kQuietMs / 2);
  run("echo 'second half'");
  pass(1);
  EXPECT_EQ((Messages{"first half, second half"}), texts());
}

}  // namespace
