// Signal installers and the host utilities: the process-id file, the process
// search over a "/proc" tree, folder scans, the interface list, host name,
// time stamp and console modes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "core/Console.h"
#include "core/DirScan.h"
#include "core/HostName.h"
#include "core/Interfaces.h"
#include "core/Paths.h"
#include "core/PidFile.h"
#include "core/ProcSearch.h"
#include "core/Signal.h"
#include "core/Timestamp.h"
#include "testing/FileFaults.h"
#include "testing/ManualClock.h"

namespace {

namespace fs = std::filesystem;

// ---- IPC::Signal ----

volatile sig_atomic_t lastSignal = 0;
// Write end of the pipe for wakeHandler(), or -1 while it has nothing to write to. It is volatile
// sig_atomic_t because a handler reads it while the test may be anywhere in its code.
volatile sig_atomic_t wakeFd = -1;

void plainHandler(int sig) { lastSignal = sig; }
void infoHandler(int sig, siginfo_t*, void*) { lastSignal = sig; }
// Only write() is called, which is allowed inside a signal handler. A failed write has no other
// way out than lastSignal = -1.
void wakeHandler(int) {
  char c = 'x';
  if (wakeFd >= 0 && write(wakeFd, &c, 1) < 0) lastSignal = -1;
}

// The flag bits an installer may set (the C library adds its own).
constexpr int kFlagBits = SA_SIGINFO | SA_RESTART | SA_NODEFER | SA_RESETHAND | SA_ONSTACK | SA_NOCLDSTOP;

struct sigaction current(int sig) {
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  return sa;
}

bool emptyMask(const sigset_t& s) {
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&s, sig) == 1) return false;
  return true;
}

// Puts back the disposition of one signal.
class SignalGuard {
 public:
  // Has to be built before the test installs anything, since whatever is in place at this moment
  // is what comes back at the end.
  explicit SignalGuard(int sig) : sig_(sig) { sigaction(sig, nullptr, &saved_); }
  ~SignalGuard() { sigaction(sig_, &saved_, nullptr); }

 private:
  int sig_;
  struct sigaction saved_;
};

struct InstallCase {
  bool infoForm;
  bool withMask;
  int flags;
  // What is read back, cut down to kFlagBits. In the cases below it differs from flags only by
  // SA_SIGINFO, which does not appear even when the caller passed it.
  int expectedFlags;
};

void PrintTo(const InstallCase& c, std::ostream* os) {
  *os << (c.infoForm ? "info" : "plain") << (c.withMask ? "+mask" : "") << " flags " << c.flags;
}

class SignalInstall : public ::testing::TestWithParam<InstallCase> {
 protected:
  // A fixture member, so the old handler comes back after the test body even when an ASSERT leaves
  // the body early.
  SignalGuard guard{SIGUSR1};
};

TEST_P(SignalInstall, FlagsWithoutSigInfoAndHandlerGetsTheSignal) {
  const InstallCase& c = GetParam();
  IPC::Signal::Set mask(SIGUSR2, SIGHUP);
  int r;
  if (c.infoForm)
    r = c.withMask ? IPC::Signal::handle(SIGUSR1, infoHandler, mask, c.flags)
                   : IPC::Signal::handle(SIGUSR1, infoHandler, c.flags);
  else
    r = c.withMask ? IPC::Signal::handle(SIGUSR1, plainHandler, mask, c.flags)
                   : IPC::Signal::handle(SIGUSR1, plainHandler, c.flags);
  ASSERT_EQ(r, 0);

  struct sigaction sa = current(SIGUSR1);
  EXPECT_EQ(sa.sa_flags & kFlagBits, c.expectedFlags);
  if (c.infoForm)
    EXPECT_EQ(sa.sa_sigaction, &infoHandler);
  else
    EXPECT_EQ(sa.sa_handler, &plainHandler);
  if (c.withMask) {
    EXPECT_EQ(sigismember(&sa.sa_mask, SIGUSR2), 1);
    EXPECT_EQ(sigismember(&sa.sa_mask, SIGHUP), 1);
    EXPECT_EQ(sigismember(&sa.sa_mask, SIGINT), 0);
  } else {
    EXPECT_TRUE(emptyMask(sa.sa_mask));
  }

  lastSignal = 0;
  // raise() returns only after the handler has run in this thread, so lastSignal can be checked
  // right away. It was cleared first so a value from an earlier case cannot pass.
  raise(SIGUSR1);
  EXPECT_EQ(lastSignal, SIGUSR1);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SignalInstall,
    ::testing::Values(InstallCase{false, false, SA_RESTART, SA_RESTART}, InstallCase{true, false, SA_RESTART, SA_RESTART},
                      InstallCase{true, true, SA_SIGINFO | SA_RESTART, SA_RESTART},
                      InstallCase{false, true, SA_SIGINFO, 0}, InstallCase{true, false, 0, 0},
                      InstallCase{false, false, SA_RESTART | SA_NODEFER, SA_RESTART | SA_NODEFER}),
    [](const ::testing::TestParamInfo<InstallCase>& info) {
      // Test names must be unique and made of letters and digits; the index separates cases of the
      // same form. The third case, info form with mask, becomes InfoMask2.
      return std::string(info.param.infoForm ? "Info" : "Plain") + (info.param.withMask ? "Mask" : "") +
             std::to_string(info.index);
    });

TEST(Signal, InstallerResultIsSigactions) {
  errno = 0;
  // SIGKILL cannot be caught and SIGSTOP cannot be ignored, while 0 and -3 are no signal numbers.
  // The installers hand on the -1 of sigaction(), and errno still tells why.
  EXPECT_EQ(IPC::Signal::handle(SIGKILL, plainHandler, SA_RESTART), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(IPC::Signal::handle(0, infoHandler, 0), -1);
  EXPECT_EQ(IPC::Signal::ignore(SIGSTOP), -1);
  EXPECT_EQ(IPC::Signal::system(-3), -1);
}

TEST(Signal, IgnoreAndDefault) {
  SignalGuard guard(SIGUSR2);
  // Starts from a handler with a filled mask and SA_RESTART, so the checks below see whether
  // ignore() really clears both and not just the handler.
  IPC::Signal::handle(SIGUSR2, plainHandler, IPC::Signal::Set(SIGHUP, SIGINT), SA_RESTART);
  ASSERT_EQ(IPC::Signal::ignore(SIGUSR2), 0);
  struct sigaction sa = current(SIGUSR2);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);
  EXPECT_EQ(sa.sa_flags & kFlagBits, 0);
  EXPECT_TRUE(emptyMask(sa.sa_mask));
  raise(SIGUSR2);  // ignored: the test goes on

  ASSERT_EQ(IPC::Signal::system(SIGUSR2), 0);
  sa = current(SIGUSR2);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
  EXPECT_EQ(sa.sa_flags & kFlagBits, 0);
}

// A SIGALRM whose handler writes a byte into the pipe being read: the read is
// restarted and gets the byte (disable_int), or fails with EINTR (enable_int).
TEST(Signal, InterruptSwitchDecidesWhetherASlowCallRestarts) {
  SignalGuard guard(SIGALRM);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  wakeFd = p[1];
  // Installed without SA_RESTART, so the flag seen after disable_int() was added by that call.
  // Both switches change the flag and keep the handler.
  ASSERT_EQ(IPC::Signal::handle(SIGALRM, wakeHandler, 0), 0);

  ASSERT_EQ(IPC::Signal::disable_int(SIGALRM), 0);
  EXPECT_TRUE(current(SIGALRM).sa_flags & SA_RESTART);
  EXPECT_EQ(current(SIGALRM).sa_handler, &wakeHandler);
  // One alarm after 20000 microseconds, 20 ms. The pipe is empty, so the read blocks until the
  // handler writes its byte, then the kernel restarts the read and it returns 1.
  ualarm(20000, 0);
  char c;
  EXPECT_EQ(read(p[0], &c, 1), 1);

  ASSERT_EQ(IPC::Signal::enable_int(SIGALRM), 0);
  EXPECT_FALSE(current(SIGALRM).sa_flags & SA_RESTART);
  EXPECT_EQ(current(SIGALRM).sa_handler, &wakeHandler);
  ualarm(20000, 0);
  errno = 0;
  // The byte is already in the pipe when the read gives up: without SA_RESTART the interrupted
  // call fails first, and the next read collects the byte.
  EXPECT_EQ(read(p[0], &c, 1), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(read(p[0], &c, 1), 1);  // the handler's byte is there

  // Disarms wakeHandler() before the descriptors are closed, so it cannot write to a number that
  // by then belongs to another file.
  wakeFd = -1;
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(IPC::Signal::disable_int(0), -1);
}

TEST(Signal, SetsHoldExactlyTheirSignals) {
  IPC::Signal::Set two(SIGINT, SIGTERM);
  IPC::Signal::Set three(SIGHUP, SIGUSR1, SIGUSR2);
  IPC::Signal::Set none;
  // Goes over all numbers from 1 to NSIG - 1, the same range is_signal() accepts below, so a
  // signal too many shows up as well as one missing.
  for (int sig = 1; sig < NSIG; ++sig) {
    EXPECT_EQ(two.contains(sig), sig == SIGINT || sig == SIGTERM) << sig;
    EXPECT_EQ(three.contains(sig), sig == SIGHUP || sig == SIGUSR1 || sig == SIGUSR2) << sig;
    EXPECT_FALSE(none.contains(sig)) << sig;
  }
  for (int sig : {SIGHUP, SIGCHLD, SIGRTMAX, NSIG - 1}) EXPECT_TRUE(IPC::Signal::Set::is_signal(sig)) << sig;
  for (int sig : {0, -1, NSIG, 1000}) EXPECT_FALSE(IPC::Signal::Set::is_signal(sig)) << sig;
}

// ---- board files under a scratch root ----

class ScratchRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the real name over the X's, so this must be an array of its own and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/molvane-host-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    Paths::setRoot(root);
  }
  void TearDown() override {
    // The root is reset first so no later path points into the folder being removed. With ec, a
    // failed removal is ignored instead of throwing out of TearDown().
    Paths::setRoot("");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Creates the folders on the way and replaces the whole content of an existing file. boardPath
  // begins with "/" and is appended to root as it is.
  void writeFile(const std::string& boardPath, const std::string& text) {
    fs::path p = root + boardPath;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root;
};

using PidFile = ScratchRoot;

TEST_F(PidFile, HoldsThePidWithoutLineEndAndIsRemovedAtTheEnd) {
  fs::create_directories(root + "/var/run");
  const std::string path = root + "/var/run/server.pid";
  {
    // The inner block ends the object's life before the last check, because the file is removed by
    // its destructor.
    Linux::Run run("server");
    EXPECT_EQ(run.path(), path);
    EXPECT_GE(run.descriptor(), 0);
    EXPECT_EQ(readFile(path), std::to_string(getpid()));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask can only be read by setting a new one, so it is put back at once. A mask of 022
    // gives 0644, one of 077 gives 0600.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    EXPECT_TRUE(fcntl(run.descriptor(), F_GETFL) & O_SYNC);
  }
  EXPECT_FALSE(fs::exists(path));
}

// Replaced whole: a reader never sees the file empty or half written.
TEST_F(PidFile, OverwritesAnOldFile) {
  writeFile("/var/run/server.pid", "123456789012\n");
  // Set on the old file before Run starts: no writes to it, yet new content under the name, means
  // another file took its place. watched() is checked first because without a working watch the 0
  // would prove nothing.
  testfiles::InodeWatch watch(root + "/var/run/server.pid");
  ASSERT_TRUE(watch.watched());
  Linux::Run run("server");
  EXPECT_EQ(watch.writes(), 0);
  EXPECT_EQ(readFile(root + "/var/run/server.pid"), std::to_string(getpid()));
}

TEST_F(PidFile, UnwritableFileIsSaidAndRemovesNothing) {
  // No "/var/run" folder under the root.
  testing::internal::CaptureStderr();
  {
    Linux::Run run("server");
    EXPECT_EQ(run.descriptor(), -1);
    // Folder and file appear while run is alive. Its destructor then finds a file it did not write
    // and must leave it.
    fs::create_directories(root + "/var/run");
    writeFile("/var/run/server.pid", "someone else's");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Linux::Run: cannot write /var/run/server.pid: " + std::string(strerror(ENOENT)) + "\n");
  EXPECT_EQ(readFile(root + "/var/run/server.pid"), "someone else's");
}

// One daemon per board: the lock of "/var/run/" is held by one open of the
// folder at a time, read-only and close-on-exec; a forked child that shares
// the open folder keeps it after the parent lets its copy go, and it ends
// when the last copy closes.
TEST_F(PidFile, BoardLockIsHeldByOneOpenOfTheFolderAndGoesWithItsLastCopy) {
  int fd = -1;
  errno = 0;
  EXPECT_EQ(Linux::BoardLock::Lock("/var/run/", fd), Linux::BoardLock::kFailed);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fd, -1);

  fs::create_directories(root + "/var/run");
  int first = -1;
  ASSERT_EQ(Linux::BoardLock::Lock("/var/run/", first), Linux::BoardLock::kTaken);
  ASSERT_GE(first, 0);
  EXPECT_EQ(fcntl(first, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(fcntl(first, F_GETFD) & FD_CLOEXEC);
  // Refused even within the same process, since the lock belongs to the open folder and not to the
  // process; fd stays -1.
  EXPECT_EQ(Linux::BoardLock::Lock("/var/run/", fd), Linux::BoardLock::kHeld);
  EXPECT_EQ(fd, -1);

  // A child shares the locked open folder until told to end.
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  // Empties the stdio buffers before fork(), so the child does not inherit output waiting to be
  // written.
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // The child must close its own copy of the write end, or its read below would never see the
    // end of the pipe and the child would not stop.
    close(hold[1]);
    char c;
    while (read(hold[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(hold[0]);
  close(first);
  EXPECT_EQ(Linux::BoardLock::Lock("/var/run/", fd), Linux::BoardLock::kHeld);
  close(hold[1]);
  int status = 0;
  // The lock goes when the child's copy of the folder closes, which is certain only once the child
  // has ended, so wait before trying again.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(Linux::BoardLock::Lock("/var/run/", fd), Linux::BoardLock::kTaken);
  close(fd);
}

// At the end the file goes only while it still names this process: a later
// start may have put its own id there.
TEST_F(PidFile, IsRemovedAtTheEndOnlyWhileItHoldsThisProcess) {
  struct Case {
    const char* what;
    std::string rewritten;  // "" keeps the file as written
    bool removed;
  };
  const Case cases[] = {
      {"as written", "", true},
      {"another process's id", "1", false},
      {"this id with a line end", std::to_string(getpid()) + "\n", true},
      {"not a number", "x", false},
  };
  fs::create_directories(root + "/var/run");
  const std::string path = root + "/var/run/server.pid";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Linux::Run run("server");
      ASSERT_GE(run.descriptor(), 0);
      if (!c.rewritten.empty()) writeFile("/var/run/server.pid", c.rewritten);
    }
    EXPECT_EQ(!c.removed, fs::exists(path));
    if (!c.removed) {
      EXPECT_EQ(readFile(path), c.rewritten);
    }
    fs::remove(path);
  }
}

// Running() names the process in the file only when it is alive, is not
// this process and runs this program (the same command name).
TEST_F(PidFile, RunningNamesALiveProcessOfThisProgramOnly) {
  // A live process of this program: a forked child waiting for its pipe.
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  fflush(nullptr);
  // Forked without exec, so it carries the same command name as this test.
  pid_t twin = fork();
  if (twin == 0) {
    close(hold[1]);
    char c;
    while (read(hold[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  // A live process of another program, also waiting for the pipe.
  pid_t other = fork();
  if (other == 0) {
    close(hold[1]);
    // The shell's read takes standard input, so it waits until the parent closes the pipe, as twin
    // does. Exit code 127 is reached only when execl() fails.
    dup2(hold[0], 0);
    execl("/bin/sh", "sh", "-c", "read line", nullptr);
    _exit(127);
  }
  close(hold[0]);
  // A process that ended.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Reaped here, because an ended child that nobody has waited for still has its process id.
  waitpid(gone, nullptr, 0);
  // The other program shows its own name once it runs.
  for (int i = 0; i < 2000; ++i) {
    // Between fork() and execl() the child still bears this program's name and would pass for a
    // twin. The loop gives it up to 2000 waits of 1 ms, about 2 seconds.
    std::string comm = readFile("/proc/" + std::to_string(other) + "/comm");
    if (comm == "sh\n") break;
    usleep(1000);
  }

  struct Case {
    const char* what;
    std::string text;  // "-" for no file
    pid_t expected;
  };
  const Case cases[] = {
      {"no file", "-", 0},
      {"empty", "", 0},
      {"not a number", "server", 0},
      {"this process", std::to_string(getpid()), 0},
      {"a process that ended", std::to_string(gone), 0},
      {"another program", std::to_string(other), 0},
      {"this program", std::to_string(twin), twin},
      {"this program, line end", std::to_string(twin) + "\n", twin},
  };
  fs::create_directories(root + "/var/run");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root + "/var/run/server.pid");
    if (c.text != "-") writeFile("/var/run/server.pid", c.text);
    EXPECT_EQ(Linux::Run::Running("server"), c.expected);
  }
  // Closing the last write end gives both waiting children the end of input; they end and are then
  // collected.
  close(hold[1]);
  waitpid(twin, nullptr, 0);
  waitpid(other, nullptr, 0);
}

// ---- process search ----

class ProcSearch : public ScratchRoot {
 protected:
  // Builds a small "/proc" under the scratch root. Processes 300 to 304 have readable names, 305
  // lacks the closing parenthesis, 306 is empty, and self, -8 and net are folders whose names are
  // no process ids.
  void SetUp() override {
    ScratchRoot::SetUp();
    stat(300, "300 (my proc) S 1 300 300 0 -1 4194560");
    stat(301, "301 (a)b) R 1 301 301 0 -1");
    stat(302, "302 ((paren) S 1");
    stat(303, "303 (twin) S 1");
    stat(304, "304 (twin) S 1");
    stat(305, "305 (broken S 1");
    stat(306, "");
    writeFile("/proc/self/stat", "7 (selfname) S 1");
    writeFile("/proc/-8/stat", "-8 (negative) S 1");
    writeFile("/proc/net/dev", "");
  }
  void stat(int pid, const std::string& text) { writeFile("/proc/" + std::to_string(pid) + "/stat", text); }
};

TEST_F(ProcSearch, NameRunsFromFirstOpeningToLastClosingParenthesis) {
  struct Case {
    const char* name;
    int hint;
    int expected;
  };
  const Case cases[] = {
      {"my proc", 0, 300},    // spaces
      {"a)b", 0, 301},        // a ")" inside the name
      {"(paren", 0, 302},     // a "(" inside the name
      {"a)b", 301, 301},      // the hint matches
      {"a)b", 300, 301},      // stale hint: another name there
      {"a)b", 999, 301},      // stale hint: no such process
      {"twin", 304, 304},     // the hint wins over the scan
      {"my", 0, -1},          // a prefix is no match
      {"my proc) S", 0, -1},  // nor is text past the last ")"
      {"broken S 1", 0, -1},  // no ")" at all
      {"selfname", 0, -1},    // entries that are not numbers are skipped
      {"negative", 0, -1},
      {"absent", 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_proc_by_name(c.name, c.hint), c.expected) << c.name << " hint " << c.hint;
  // A folder scan has no fixed order, so without a hint either process of that name is a right
  // answer.
  int twin = find_proc_by_name("twin", 0);
  EXPECT_TRUE(twin == 303 || twin == 304) << twin;
}

TEST_F(ProcSearch, WithoutProcFolderNothingIsFound) {
  fs::remove_all(root + "/proc");
  EXPECT_EQ(find_proc_by_name("my proc", 300), -1);
  EXPECT_EQ(find_proc_by_name("my proc", 0), -1);
}

std::string ownCommandName() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  // Takes the text between the first "(" and the last ")". In "7 (a)b) S" these are at 2 and 6, so
  // 3 characters from position 3 give "a)b".
  return text.substr(open + 1, close - open - 1);
}

TEST(ProcSearchHost, FindsThisProcess) {
  const std::string name = ownCommandName();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(find_proc_by_name(name.c_str(), getpid()), getpid());
  // Without the hint the scan finds this process or another of the same name.
  int found = find_proc_by_name(name.c_str(), -1);
  ASSERT_GT(found, 0);
  std::ifstream in("/proc/" + std::to_string(found) + "/stat");
  std::string line;
  std::getline(in, line);
  if (line.empty())
    EXPECT_NE(found, getpid()) << "only another process (a test of this program run beside) may end meanwhile";
  else
    EXPECT_NE(line.find("(" + name + ")"), std::string::npos) << line;
  EXPECT_EQ(find_proc_by_name("no-such-command-name", getpid()), -1);
}

// ---- folder scans ----

using ReadEntry = ScratchRoot;

TEST_F(ReadEntry, TheEndOfTheFolderEndsTheScanUnlogged) {
  writeFile("/a", "");
  writeFile("/b", "");
  DIR* dir = opendir(root.c_str());
  ASSERT_NE(dir, nullptr);
  bool logged = false;
  std::vector<std::string> names;
  testing::internal::CaptureStderr();
  while (dirent* e = readEntry(dir, "scan", root, logged)) names.push_back(e->d_name);
  // nullptr alone does not tell the end from an error; errno does, 0 for the end and the reason
  // for an error.
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  closedir(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a", "b"}));
  EXPECT_FALSE(logged);
}

// readdir() answers a read error with nullptr as it does the end: the error
// ends the scan too, and is logged the first time only.
TEST_F(ReadEntry, AReadErrorEndsTheScanAndIsLoggedOnce) {
  DIR* dir = opendir(root.c_str());
  ASSERT_NE(dir, nullptr);
  // The folder's descriptor now reads /dev/null, which has no entries to give.
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  // dup2() keeps the descriptor number, so dir goes on using it without noticing, while reading
  // entries from what is no folder now fails with ENOTDIR.
  ASSERT_EQ(dup2(null, dirfd(dir)), dirfd(dir));
  close(null);
  bool logged = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(readEntry(dir, "scan", root, logged), nullptr);
  EXPECT_EQ(errno, ENOTDIR);
  // The same logged flag is passed again; it is what keeps this second failure silent, so one scan
  // loop needs one flag that outlives its calls.
  EXPECT_EQ(readEntry(dir, "scan", root, logged), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "scan: reading " + root + " failed: " + std::strerror(ENOTDIR) + "\n");
  EXPECT_TRUE(logged);
  closedir(dir);
}

// ---- interfaces ----

struct Iface {
  std::string name;
  std::string listed;   // the address in the interface list
  std::string current;  // what SIOCGIFADDR gives ("" = the listed one)
  short flags = IFF_UP | IFF_RUNNING;
  int family = AF_INET;
  bool addrFails = false;
  bool flagsFail = false;
};

class FakeInterfaces : public Net::InterfaceQuery {
 public:
  // Takes the place of the real queries for the life of the object and keeps what was there
  // before, so the destructor can put it back.
  FakeInterfaces() { previous_ = Net::InterfaceQuery::install(this); }
  ~FakeInterfaces() override { Net::InterfaceQuery::install(previous_); }

  int Socket() override {
    if (socketFails) {
      errno = EMFILE;
      return -1;
    }
    // Counted only on success, so opened equal to closed shows that no socket was left open.
    ++opened;
    return kFd;
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    EXPECT_EQ(fd, kFd);
    requests.push_back(request);
    if (request == SIOCGIFCONF) {
      if (confFails) {
        errno = EINVAL;
        return -1;
      }
      auto* c = static_cast<ifconf*>(arg);
      offered = c->ifc_len;
      // ifc_len comes in as the buffer's size in bytes and goes out as the bytes filled. Only
      // whole records count, and interfaces beyond the buffer are left out without an error.
      size_t fit = static_cast<size_t>(c->ifc_len) / sizeof(ifreq);
      size_t n = 0;
      for (; n < interfaces.size() && n < fit; ++n) {
        ifreq& r = c->ifc_req[n];
        std::memset(&r, 0, sizeof r);
        std::strncpy(r.ifr_name, interfaces[n].name.c_str(), IFNAMSIZ);
        setAddress(r, interfaces[n].listed, interfaces[n].family);
      }
      c->ifc_len = static_cast<int>(n * sizeof(ifreq));
      return 0;
    }
    auto* r = static_cast<ifreq*>(arg);
    const Iface* f = find(r->ifr_name);
    if (!f) {
      errno = ENODEV;
      return -1;
    }
    if (request == SIOCGIFADDR) {
      if (f->addrFails) {
        errno = EADDRNOTAVAIL;
        return -1;
      }
      setAddress(*r, f->current.empty() ? f->listed : f->current, AF_INET);
      return 0;
    }
    if (request == SIOCGIFFLAGS) {
      if (f->flagsFail) {
        errno = EIO;
        return -1;
      }
      r->ifr_flags = f->flags;
      return 0;
    }
    ADD_FAILURE() << "unexpected request " << request;
    return -1;
  }
  int Close(int fd) override {
    EXPECT_EQ(fd, kFd);
    ++closed;
    return 0;
  }

  std::vector<Iface> interfaces;
  bool socketFails = false;
  bool confFails = false;
  int opened = 0;
  int closed = 0;
  int offered = 0;
  std::vector<unsigned long> requests;

 private:
  static constexpr int kFd = 77;
  static void setAddress(ifreq& r, const std::string& text, int family) {
    sockaddr_in a{};
    // The port stays 0 from the empty initialiser, which is why the expected texts end in ":0".
    a.sin_family = static_cast<sa_family_t>(family);
    inet_aton(text.c_str(), &a.sin_addr);
    std::memcpy(&r.ifr_addr, &a, sizeof a);
  }
  const Iface* find(const char* name) const {
    for (const Iface& f : interfaces)
      if (f.name == name) return &f;
    return nullptr;
  }
  Net::InterfaceQuery* previous_ = nullptr;
};

std::vector<std::string> texts(const std::list<INet4::Addr>& addrs) {
  std::vector<std::string> out;
  for (const INet4::Addr& a : addrs) out.push_back(a.GetString());
  return out;
}

using Strings = std::vector<std::string>;

TEST(Ifconfig, LoopbackAndEthernetByMode) {
  FakeInterfaces fake;
  fake.interfaces = {{"lo", "127.0.0.1", ""}, {"eth0", "10.0.0.5", ""}};
  struct Case {
    unsigned mode;
    Strings expected;
  };
  const Case cases[] = {
      {1, {"10.0.0.5:0"}},
      {4, {"10.0.0.5:0"}},
      {2, {}},
      {0, {"127.0.0.1:0", "10.0.0.5:0"}},
      {1 | 2, {"10.0.0.5:0"}},
  };
  for (const Case& c : cases) {
    std::list<INet4::Addr> out;
    INet4::Addr kept;
    kept.Assign("1.2.3.4:5", nullptr);
    out.push_back(kept);
    int n = Net::ifconfig(out, static_cast<Net::ifconfig_mode_t>(c.mode));
    EXPECT_EQ(n, static_cast<int>(c.expected.size())) << "mode " << c.mode;
    Strings expected{"1.2.3.4:5"};  // appended, not replaced
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(texts(out), expected) << "mode " << c.mode;
  }
  EXPECT_EQ(fake.opened, 5);
  EXPECT_EQ(fake.closed, 5);
  // The list buffer holds 16 records of this host's size.
  EXPECT_EQ(fake.offered, static_cast<int>(16 * sizeof(ifreq)));
}

TEST(Ifconfig, AddressClasses) {
  struct Case {
    const char* name;
    const char* address;
    unsigned mode;
    bool chosen;
  };
  const Case cases[] = {
      {"LO", "192.168.1.1", 1, false},  {"Lo", "127.0.0.1", 1, false},      {"lo0", "127.0.0.1", 1, true},
      {"lo", "169.254.0.1", 2, true},   {"lo", "169.254.255.254", 2, true}, {"lo", "169.255.0.1", 2, false},
      {"lo", "169.253.0.1", 2, false},  {"lo", "192.168.0.1", 4, true},     {"lo", "192.169.0.1", 4, false},
      {"lo", "172.16.0.1", 4, true},    {"lo", "172.31.255.255", 4, true},  {"lo", "172.32.0.1", 4, false},
      {"lo", "172.15.255.255", 4, false}, {"lo", "10.255.255.255", 4, true}, {"lo", "11.0.0.1", 4, false},
      {"lo", "9.255.255.255", 4, false}, {"lo", "169.254.1.1", 4, false},   {"lo", "169.254.1.1", 6, true},
      {"lo", "10.1.1.1", 6, true},      {"lo", "8.8.8.8", 6, false},        {"lo", "8.8.8.8", 0, true},
  };
  for (const Case& c : cases) {
    FakeInterfaces fake;
    fake.interfaces = {{c.name, c.address, ""}};
    std::list<INet4::Addr> out;
    EXPECT_EQ(Net::ifconfig(out, static_cast<Net::ifconfig_mode_t>(c.mode)), c.chosen ? 1 : 0)
        << c.name << " " << c.address << " mode " << c.mode;
  }
}

TEST(Ifconfig, ListedAddressChoosesTheReadOneIsAppended) {
  FakeInterfaces fake;
  fake.interfaces = {{"eth0", "10.0.0.5", "192.0.2.7"},
                     {"eth1", "10.0.0.6", "", IFF_UP, AF_INET6},
                     {"eth2", "10.0.0.7", "", IFF_UP, AF_INET, true},
                     {"eth3", "10.0.0.8", ""}};
  std::list<INet4::Addr> out;
  EXPECT_EQ(Net::ifconfig(out, Net::ifconfig_private), 2);
  // eth1 is no IPv4 record, eth2's address can't be read again.
  EXPECT_EQ(texts(out), (Strings{"192.0.2.7:0", "10.0.0.8:0"}));
  for (const INet4::Addr& a : out) EXPECT_EQ(a.sin_family, AF_INET);
}

TEST(Ifconfig, NoSocketOrNoListGivesMinusOne) {
  FakeInterfaces fake;
  fake.interfaces = {{"eth0", "10.0.0.5", ""}};
  std::list<INet4::Addr> addrs;
  std::list<std::string> names;
  fake.socketFails = true;
  EXPECT_EQ(Net::ifconfig(addrs, Net::ifconfig_all), -1);
  EXPECT_EQ(Net::ifconfig(names, Net::ifconfig_all, 0), -1);
  fake.socketFails = false;
  fake.confFails = true;
  EXPECT_EQ(Net::ifconfig(addrs, Net::ifconfig_all), -1);
  EXPECT_EQ(Net::ifconfig(names, Net::ifconfig_all, 0), -1);
  // Of four calls two never got a socket; the two that failed at the list still closed theirs, so
  // both counts are 2.
  EXPECT_EQ(fake.opened, 2);
  EXPECT_EQ(fake.closed, 2);
  EXPECT_TRUE(addrs.empty());
  EXPECT_TRUE(names.empty());
}

TEST(Ifconfig, NamesNeedAllFlagBits) {
  FakeInterfaces fake;
  Iface lo{"lo", "127.0.0.1", "", IFF_UP | IFF_LOOPBACK | IFF_RUNNING};
  Iface eth0{"eth0", "10.0.0.5", "", IFF_UP | IFF_RUNNING | IFF_MULTICAST};
  Iface eth1{"eth1", "10.0.1.5", "", IFF_UP};
  Iface eth2{"eth2", "10.0.2.5", "", IFF_UP | IFF_RUNNING, AF_INET, false, true};
  Iface eth3{"eth3", "10.0.3.5", "", IFF_UP | IFF_RUNNING, AF_INET, true, false};
  fake.interfaces = {lo, eth0, eth1, eth2, eth3};
  struct Case {
    unsigned mode;
    int flags;
    Strings expected;
  };
  // flags asks for all its bits at once and 0 asks for none. eth1 is only up, so it drops out when
  // running is wanted too; eth2 and eth3 never appear, because their flags or their address cannot
  // be read.
  const Case cases[] = {
      {0, 0, {"lo", "eth0", "eth1"}},
      {0, IFF_UP | IFF_RUNNING, {"lo", "eth0"}},
      {1, IFF_UP | IFF_RUNNING, {"eth0"}},
      {0, IFF_LOOPBACK, {"lo"}},
      {2, 0, {}},
  };
  for (const Case& c : cases) {
    std::list<std::string> out;
    EXPECT_EQ(Net::ifconfig(out, static_cast<Net::ifconfig_mode_t>(c.mode), c.flags),
              static_cast<int>(c.expected.size()));
    EXPECT_EQ(Strings(out.begin(), out.end()), c.expected) << "mode " << c.mode << " flags " << c.flags;
  }
}

TEST(IfconfigHost, LoopbackIsListedAndLeftOutByMode1) {
  std::list<INet4::Addr> all, notLo;
  ASSERT_GE(Net::ifconfig(all, Net::ifconfig_all), 1);
  Strings allTexts = texts(all);
  ASSERT_NE(std::find(allTexts.begin(), allTexts.end(), "127.0.0.1:0"), allTexts.end());
  ASSERT_GE(Net::ifconfig(notLo, Net::ifconfig_not_lo), 0);
  Strings notLoTexts = texts(notLo);
  EXPECT_EQ(std::find(notLoTexts.begin(), notLoTexts.end(), "127.0.0.1:0"), notLoTexts.end());
  // Holds on a host whose loopback interface has exactly one IPv4 address.
  EXPECT_EQ(notLo.size() + 1, all.size());

  std::list<std::string> names;
  ASSERT_GE(Net::ifconfig(names, Net::ifconfig_all, IFF_UP | IFF_LOOPBACK), 1);
  EXPECT_EQ(names.front(), "lo");
}

// ---- host name, time stamp, console ----

TEST(Host, HostnameIsTheSystemsNodeName) {
  utsname u;
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(Net::hostname(), u.nodename);
}

TEST(Host, TimestampIsDayMonthAndTimeOfTheLoopClock) {
  const char* oldTz = getenv("TZ");
  // Copied, because setenv() may overwrite or free the text getenv() points to.
  std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  {
    ManualClock clock;  // 2001-09-09 01:46:40 UTC
    std::ostringstream out;
    timestamp(out);
    EXPECT_EQ(out.str(), "09/09 01:46:40");
    // 22:13:20 brings 01:46:40 to midnight of 10 September, and 23 days more lead to 3 October.
    // Only this second text shows that the day stands before the month.
    clock.advanceMillis(((23 * 24 + 22) * 3600 + 13 * 60 + 20) * 1000ull);
    std::ostringstream later;
    timestamp(later);
    EXPECT_EQ(later.str(), "03/10 00:00:00");
  }
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Puts a descriptor in place of standard input for the life of the object.
class StdinSwap {
 public:
  // Saves the old descriptor first; a negative fd leaves standard input closed instead of
  // replaced.
  explicit StdinSwap(int fd) : saved_(dup(STDIN_FILENO)) {
    if (fd >= 0)
      dup2(fd, STDIN_FILENO);
    else
      close(STDIN_FILENO);
  }
  ~StdinSwap() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(Console, BinaryModeClearsLineEditingKeepsSignals) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // Switched on beforehand, so the flags found cleared later were cleared by the call and ISIG and
  // IEXTEN were really kept.
  before.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOPRT | ECHOCTL | ISIG | IEXTEN;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
  {
    StdinSwap swap(slave);
    testing::internal::CaptureStderr();
    Console::SwitchToBinaryMode();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  termios after;
  // Settings belong to the terminal, not to a descriptor, so they can be read through slave after
  // standard input has been put back.
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOPRT | ECHOCTL), 0u);
  EXPECT_EQ(after.c_lflag & (ISIG | IEXTEN), static_cast<tcflag_t>(ISIG | IEXTEN));
  close(slave);
  close(master);
}

TEST(Console, FailuresAreReported) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  {
    // A pipe has no terminal attributes, so the first call fails, while O_NONBLOCK can be set on a
    // pipe too and the second succeeds silently.
    StdinSwap swap(p[0]);
    testing::internal::CaptureStderr();
    Console::SwitchToBinaryMode();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't obtain terminal attributes\n");
    testing::internal::CaptureStderr();
    Console::SwitchToNonBlockMode();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK);
  }
  // Capture first: the capture file must not take the freed descriptor 0.
  testing::internal::CaptureStderr();
  {
    StdinSwap swap(-1);
    Console::SwitchToNonBlockMode();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't switch terminal to blocked mode\n");
  close(p[0]);
  close(p[1]);
}

}  // namespace
