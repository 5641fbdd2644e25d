/*
 * Tests where a daemon's output ends up: the standard streams and raw descriptors 1 and 2 sent to
 * a logger, and the hourly log files. The redirect cases run in the test process itself, so a
 * guard puts the streams back afterwards. The Init cases fork first, because Init detaches the
 * process that calls it, and their results come back only as logged text. A manual clock supplies
 * the time in every stamp, prefix and file name, which lets whole lines be compared exactly.
 */
#include "core/Daemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/OutputRelay.h"
#include "core/SysLog.h"
#include "tests/core/LoggerSocket.h"
#include "testing/ManualClock.h"

namespace {

using logtest::LoggerSocket;
using logtest::readFile;
using logtest::splitMessages;
using logtest::TempRoot;
using Messages = std::vector<std::string>;

// ManualClock time of day: 2001-09-09 01:46:40 UTC.
const std::string kStamp = "Sep  9 01:46:40 ";
const std::string kIdent = "mlv-T231012-1026";

// Saves descriptors 1 and 2, the buffers of the three output streams and the
// tie of std::cin; restore() (or destruction) puts them all back.
class StreamGuard {
 public:
  StreamGuard()
      : out_(dup(1)), err_(dup(2)), coutBuf_(std::cout.rdbuf()), cerrBuf_(std::cerr.rdbuf()),
        clogBuf_(std::clog.rdbuf()), tie_(std::cin.tie()) {
    // Text buffered before the redirection must leave through the old descriptors, or it would
    // turn up later among the daemon's lines.
    std::cout.flush();
    fflush(stdout);
    fflush(stderr);
  }
  ~StreamGuard() { restore(); }
  void restore() {
    // restore() marks itself done by setting out_ to -1, so the destructor does nothing after an
    // explicit call and the saved descriptors are not closed twice.
    if (out_ < 0) return;
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
    out_ = err_ = -1;
    std::cout.rdbuf(coutBuf_);
    std::cerr.rdbuf(cerrBuf_);
    std::clog.rdbuf(clogBuf_);
    std::cin.tie(tie_);
  }

 private:
  int out_, err_;
  std::streambuf* coutBuf_;
  std::streambuf* cerrBuf_;
  std::streambuf* clogBuf_;
  std::ostream* tie_;
};

class DaemonTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // syslogManager outlives each test, so its log is reopened without an ident and closed here.
    // TearDown runs before the fixture's members are destroyed, so clock_, root_ and logger_ still
    // exist at this point.
    syslogManager.openlog(nullptr, 0, 8);
    syslogManager.closelog();
  }

  // Every datagram that arrives until the logger stays quiet for a while.
  std::vector<std::string> drain(int firstTimeoutMs = 2000) {
    std::vector<std::string> all;
    std::string d;
    // Only the first wait uses the caller's timeout; after each datagram the limit is 200 ms. An
    // empty result therefore costs the full first timeout, which is why a test expecting silence
    // passes a small one.
    for (int t = firstTimeoutMs; logger_.receive(d, t); t = 200) all.push_back(d);
    return all;
  }

  // Runs body in a forked child that detaches itself; returns once the child
  // has exited and every process holding the done pipe (the detached
  // grandchild) has ended. False when the child failed or time ran out.
  template <class Body>
  bool runDetached(Body body) {
    // Nothing needs to be written to this pipe. Its write end is inherited across forks, so the
    // read end reports end of file once the last process holding a copy has gone, even a
    // grandchild that waitpid cannot wait for.
    int done[2];
    if (pipe(done) != 0) return false;
    // Anything still buffered at the fork would exist in both processes and could be printed
    // twice.
    std::cout.flush();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
      close(done[0]);
      body();
      // If body returns, the child must not go on into the rest of the test run, nor run the exit
      // handlers it inherited.
      _exit(0);
    }
    // The parent's own copy of the write end has to go, or end of file would never come and the
    // loop below would run into its timeout.
    close(done[1]);
    int status = 0;
    bool ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    bool ended = false;
    for (;;) {
      pollfd p{done[0], POLLIN, 0};
      // Each wait is limited to 10 s; on a timeout ended stays false, so a grandchild that hangs
      // makes the test fail instead of blocking it.
      if (poll(&p, 1, 10000) != 1) break;
      char c;
      if (read(done[0], &c, 1) <= 0) {
        ended = true;
        break;
      }
    }
    close(done[0]);
    return ok && ended;
  }

  // The order of these members matters: logger_ is built from a path under root_, and destruction
  // in reverse order removes logger_ first.
  ManualClock clock_;
  TempRoot root_;
  LoggerSocket logger_{root_ / "/dev/log"};
};

// InitDetachesAndSendsTheStreamsToTheLogger sets only ident and relies on the other defaults: mode
// 0 leads to the logger, and nochdir false makes the working directory "/".
TEST_F(DaemonTest, ParamsDefaults) {
  Daemon::Params p;
  EXPECT_EQ(p.mode, 0);
  EXPECT_FALSE(p.nochdir);
  EXPECT_EQ(p.ident, "unknown");
}

// ---- mode 0, in this process ----

// Descriptors 1 and 2 are pipes of their own, never the logger's socket,
// and never block; what is written there raw arrives line by line as the
// streams' lines do.
TEST_F(DaemonTest, RedirectMakesDescriptors1And2PipesRelayedToTheLogger) {
  ASSERT_TRUE(logger_.ok());
  struct stat st1 {}, st2 {}, sock {};
  bool tied = false;
  {
    StreamGuard guard;
    Daemon::RedirectToSyslog(kIdent);
    // State is recorded while the redirection holds and compared after the guard has gone, when
    // failure messages reach the real output again.
    fstat(1, &st1);
    fstat(2, &st2);
    for (int fd : {1, 2}) EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK) << "descriptor " << fd << " must not block";
    fstat(syslogManager.descriptor(), &sock);
    tied = std::cin.tie() == &std::cout;
    std::cerr << "error line" << std::endl;
    std::cout << "output line" << std::endl;
    std::clog << "log line" << std::endl;
    (void)!write(1, "raw out\nraw ", 12);
    (void)!write(1, "out again\n", 10);
    (void)!write(2, "raw err", 7);
    OutputRelay::Flush();
  }
  EXPECT_TRUE(S_ISSOCK(sock.st_mode));
  EXPECT_TRUE(S_ISFIFO(st1.st_mode));
  EXPECT_TRUE(S_ISFIFO(st2.st_mode));
  // Different inodes show two separate pipes, which is what lets raw output and raw errors carry
  // different priorities.
  EXPECT_NE(st1.st_ino, st2.st_ino);
  EXPECT_TRUE(tied);
  EXPECT_STREQ(syslogManager.ident(), kIdent.c_str());
  EXPECT_EQ(syslogManager.options(), 8);

  const std::string h = kStamp + kIdent + ": ";
  // The number in brackets is facility * 8 + severity. With facility 3 (daemon), 27 is 3 * 8 + 3
  // (error), 29 is 3 * 8 + 5 (notice) and 31 is 3 * 8 + 7 (debug). The unfinished "raw " is held
  // until "out again" completes it, both raw output lines share one datagram, and Flush sends "raw
  // err" although it has no newline.
  std::vector<std::string> expected = {
      "<27>" + h + "error line" + '\0',
      "<29>" + h + "output line" + '\0',
      "<31>" + h + "log line" + '\0',
      "<29>" + h + "raw out" + '\0' + "<29>" + h + "raw out again" + '\0',
      "<27>" + h + "raw err" + '\0',
  };
  EXPECT_EQ(drain(), expected);
}

// A raw write that the daemon's full pipe refuses to a stdio stream is
// counted as a lost line.
TEST_F(DaemonTest, WhatTheFullPipeRefusesIsCounted) {
  ASSERT_TRUE(logger_.ok());
  // 64 bytes with the newline, so 4096 / 64 = 64 whole lines fill the pipe exactly and leave no
  // room for even a short write.
  const std::string filler = std::string(63, 'f') + "\n";
  {
    StreamGuard guard;
    Daemon::RedirectToSyslog(kIdent);
    // fcntl returns the capacity really set, which the kernel may round up; the count of 64 holds
    // only for exactly 4096.
    ASSERT_EQ(4096, fcntl(1, F_SETPIPE_SZ, 4096));
    int lines = 0;
    while (write(1, filler.data(), filler.size()) == static_cast<ssize_t>(filler.size())) ++lines;
    ASSERT_EQ(64, lines);
    fputs("refused\n", stdout);
    fflush(stdout);
    OutputRelay::Flush();
  }
  const std::string h = kStamp + kIdent + ": ";
  std::vector<std::string> d = drain();
  ASSERT_EQ(d.size(), 2u);
  // Each message takes 102 bytes: 4 for the priority, 16 for the stamp, 16 for the ident, 2 for ":
  // ", 63 of text and the closing NUL. All 64, 6528 bytes, are expected in a single datagram.
  EXPECT_EQ(splitMessages(d[0]), Messages(64, "<29>" + h + filler.substr(0, 63)));
  EXPECT_EQ(splitMessages(d[1]), Messages{"<27>" + h + "SysLogManager: 1 messages lost"});
}

TEST_F(DaemonTest, IdentIsCutAt79Characters) {
  // The change of letter at 70 makes the cut visible: 79 characters are 70 of 'i' and 9 of 'j'.
  const std::string longIdent = std::string(70, 'i') + std::string(30, 'j');
  {
    StreamGuard guard;
    Daemon::RedirectToSyslog(longIdent);
    std::cout << "x" << std::endl;
  }
  const std::string ident79 = longIdent.substr(0, 79);
  EXPECT_STREQ(syslogManager.ident(), ident79.c_str());
  std::vector<std::string> d = drain();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(splitMessages(d[0]), (Messages{"<29>" + kStamp + ident79 + ": x"}));
}

// Without a logger the lines are counted as lost; one that comes later
// gets what is written from then on, and the count.
TEST_F(DaemonTest, RedirectWithoutLoggerRelaysOnceALoggerComes) {
  logger_.close();
  {
    StreamGuard guard;
    Daemon::RedirectToSyslog(kIdent);
    EXPECT_EQ(syslogManager.descriptor(), -1);
    (void)!write(1, "nobody hears\n", 13);
    OutputRelay::Flush();
    EXPECT_EQ(1u, syslogManager.lostMessages());
    // Bound to the path the fixture's logger has given up. The test does not reopen the log
    // itself; the next relayed line has to find the new socket.
    LoggerSocket later(root_ / "/dev/log");
    ASSERT_TRUE(later.ok());
    (void)!write(2, "heard\n", 6);
    OutputRelay::Flush();
    std::string heard, count;
    ASSERT_TRUE(later.receive(heard));
    ASSERT_TRUE(later.receive(count));
    const std::string h = kStamp + kIdent + ": ";
    EXPECT_EQ(splitMessages(heard), Messages{"<27>" + h + "heard"});
    EXPECT_EQ(splitMessages(count), Messages{"<27>" + h + "SysLogManager: 1 messages lost"});
  }
}

// ---- Daemon::Init, in a detached child ----

TEST_F(DaemonTest, InitDetachesAndSendsTheStreamsToTheLogger) {
  ASSERT_TRUE(logger_.ok());
  // An EXPECT failing in the grandchild would not reach this process, so the body prints what it
  // finds and the parent compares the logged lines.
  ASSERT_TRUE(runDetached([] {
    Daemon::Params p;
    p.ident = kIdent;
    Daemon::Init(p);
    // The detached grandchild from here on.
    pid_t self = getpid();
    char cwd[PATH_MAX] = "";
    (void)!getcwd(cwd, sizeof cwd);
    struct stat in {};
    fstat(0, &in);
    std::cout << "cwd " << cwd << std::endl;
    std::cout << "session leader " << (getsid(0) == self) << std::endl;
    // On Linux, character device 1,3 is /dev/null.
    std::cerr << "stdin null " << (S_ISCHR(in.st_mode) && in.st_rdev == makedev(1, 3)) << std::endl;
    Daemon::Params again;
    // Different settings make an effective second call show: the output would move to a log file,
    // or the process id would change.
    again.mode = 1;
    again.ident = "/logs";
    Daemon::Init(again);  // does nothing
    std::clog << "same process " << (getpid() == self) << std::endl;
    dprintf(1, "raw %d\n", 1);
    // Has to come before _exit, which would end the process with the raw line possibly still
    // unread in the pipe.
    OutputRelay::Flush();
    _exit(0);
  }));
  const std::string h = kStamp + kIdent + ": ";
  std::vector<std::string> expected = {
      "<29>" + h + "cwd /" + '\0',          "<29>" + h + "session leader 1" + '\0',
      "<27>" + h + "stdin null 1" + '\0',   "<31>" + h + "same process 1" + '\0',
      "<29>" + h + "raw 1" + '\0',
  };
  EXPECT_EQ(drain(), expected);
}

TEST_F(DaemonTest, InitInLogFileMode) {
  std::filesystem::create_directory(root_ / "/logs");
  char here[PATH_MAX] = "";
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const std::string start = here;
  ASSERT_TRUE(runDetached([&start] {
    Daemon::Params p;
    p.mode = 1;
    p.nochdir = true;
    p.ident = "/logs";
    Daemon::Init(p);
    char cwd[PATH_MAX] = "";
    (void)!getcwd(cwd, sizeof cwd);
    std::cout << "out" << std::endl;
    std::cerr << "err" << std::endl;
    std::clog << "cwd kept " << (start == cwd) << std::endl;
    std::exit(0);  // the sentry's destructor writes the file out
  }));
  EXPECT_EQ(readFile(root_ / "/logs/2001_09_09-01.log"),
            "46:40:00000: out\n46:40:00000: err\n46:40:00000: cwd kept 1\n");
  // In log file mode nothing may reach the logger, although one is listening.
  EXPECT_TRUE(drain(100).empty());
}

// ---- LogFileStreamBuf ----

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(root_ / "/logs"); }

  ManualClock clock_;
  TempRoot root_;
};

TEST_F(LogFileTest, LineSyncedInPiecesGetsOnePrefix) {
  // Prefixes are minute:second:microseconds, the last padded to five digits, so 42 gives 00042.
  // The line keeps the time of its first piece; 1.5 s later the clock stands at 41.500042 s, hence
  // 46:41:500042 for "next".
  clock_.setTimeOfDay({1000000000, 42});
  {
    LogFileStreamBuf buf("/logs");
    std::ostream os(&buf);
    // 40 characters through a 16-byte put area: synced three times.
    os << "0123456789012345678901234567890123456789";
    clock_.advanceMicros(1500000);
    os << "\n" << std::flush;
    os << "next\n" << std::flush;
  }
  EXPECT_EQ(readFile(root_ / "/logs/2001_09_09-01.log"),
            "46:40:00042: 0123456789012345678901234567890123456789\n"
            "46:41:500042: next\n");
}

TEST_F(LogFileTest, UnfinishedLineContinuesWithoutPrefix) {
  {
    LogFileStreamBuf buf("/logs");
    std::ostream os(&buf);
    os << "abc" << std::flush;
    clock_.advanceMicros(1000000);
    // "def" ends the line begun at second 40 and gets no prefix, while "ghi" opens a line at
    // second 41. The newline written at second 42 only closes that line.
    os << "def\nghi" << std::flush;
    clock_.advanceMicros(1000000);
    os << "\n" << std::flush;
    os << "a\nb\n" << std::flush;
  }
  EXPECT_EQ(readFile(root_ / "/logs/2001_09_09-01.log"),
            "46:40:00000: abcdef\n"
            "46:41:00000: ghi\n"
            "46:42:00000: a\n"
            "46:42:00000: b\n");
}

TEST_F(LogFileTest, NewHourStartsANewFile) {
  const std::string first = root_ / "/logs/2001_09_09-01.log";
  const std::string second = root_ / "/logs/2001_09_09-02.log";
  { std::ofstream(first) << "from an earlier run\n"; }
  {
    LogFileStreamBuf buf("/logs");
    EXPECT_EQ(buf.hour(), 1);
    EXPECT_EQ(readFile(first), "");  // restart in the same hour starts afresh
    std::ostream os(&buf);
    os << "before" << std::endl;
    // Exactly one hour, so both lines carry the prefix 46:40:00000 and only the file name tells
    // them apart.
    clock_.advanceMicros(3600ull * 1000000u);  // 02:46:40
    os << "after" << std::endl;
    EXPECT_EQ(buf.hour(), 2);
    EXPECT_EQ(readFile(first), "46:40:00000: before\n");  // closed at the change
  }
  EXPECT_EQ(readFile(second), "46:40:00000: after\n");
}

TEST_F(LogFileTest, MissingDirectoryLosesLinesUntilTheNextHour) {
  {
    LogFileStreamBuf buf("/later");
    std::ostream os(&buf);
    os << "lost" << std::endl;
    // The directory now exists, but the file for hour 01 could not be opened earlier, and "lost"
    // is not written late. The change to hour 02 opens a new file, which succeeds.
    std::filesystem::create_directory(root_ / "/later");
    clock_.advanceMicros(3600ull * 1000000u);
    os << "kept" << std::endl;
  }
  EXPECT_FALSE(std::filesystem::exists(root_ / "/later/2001_09_09-01.log"));
  EXPECT_EQ(readFile(root_ / "/later/2001_09_09-02.log"), "46:40:00000: kept\n");
}

}  // namespace
