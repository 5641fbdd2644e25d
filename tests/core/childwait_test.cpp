// Child processes reported through the event loop: real children end with
// several statuses or die by a signal, and each attached waiter gets its raw
// wait status once, inside the loop. Also the SIGCHLD handler itself: errno
// is kept, and a full socket pair neither holds it nor loses the record.
#include "core/ChildWait.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/Multiplexer.h"
#include "core/MuxTime.h"
#include "core/Timer.h"

namespace {

// A pid no child can have.
constexpr int32_t kNobody = 0x7ffffff0;

// (waiter name, status) in the order the handlers ran.
std::vector<std::pair<std::string, int>> journal;

struct Waiter {
  explicit Waiter(std::string n) : name(std::move(n)) { wait.Bind(this, &Waiter::onEnd); }
  void onEnd(int status) {
    journal.emplace_back(name, status);
    if (then) then(status);
  }
  std::string name;
  ChildWait wait;
  std::function<void(int)> then;
};

pid_t spawnExit(int code) {
  pid_t pid = fork();
  if (pid == 0) _exit(code);
  return pid;
}

// A child that runs until it gets a signal (or the test ends).
pid_t spawnPaused() {
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) pause();
  }
  return pid;
}

// A child that exits with code once a byte is written to release.
struct Held {
  pid_t pid;
  int release;
  void go() {
    char c = 1;
    if (write(release, &c, 1) != 1) ADD_FAILURE() << "release failed";
    close(release);
  }
};

Held spawnHeld(int code) {
  int p[2];
  if (pipe(p) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char c;
    while (read(p[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(code);
  }
  close(p[0]);
  return Held{pid, p[1]};
}

// Waits, without reaping, until the child has ended.
void awaitEnd(pid_t pid) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

struct Expiry {
  bool expired = false;
  void fire(Timer*) { expired = true; }
};

// Runs loop passes on the real poll until done() or ms have passed; a short
// timer keeps every poll bounded.
bool pumpUntil(const std::function<bool()>& done, unsigned ms = 10000) {
  const uint32_t start = Mux::milliseconds();
  Expiry tick;
  Timer t;
  while (!done() && Mux::milliseconds() - start < ms) {
    t.set(20, &Expiry::fire, &tick);
    multiplexer.run_pass();
  }
  return done();
}

std::string logLine(pid_t pid, int status) {
  return "terminate child process, pid=" + std::to_string(pid) + " status=" + std::to_string(status) + "\n";
}

class SignalBlock {
 public:
  SignalBlock() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGCHLD);
    sigprocmask(SIG_BLOCK, &s, &old_);
  }
  ~SignalBlock() { unblock(); }
  // Pending SIGCHLDs are handled before this returns.
  void unblock() {
    if (blocked_) sigprocmask(SIG_SETMASK, &old_, nullptr);
    blocked_ = false;
  }

 private:
  sigset_t old_;
  bool blocked_ = true;
};

class ChildWaitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ChildWait::Activate(); }
  void SetUp() override {
    journal.clear();
    multiplexer.begin_run(false, true);
    savedLog_ = std::clog.rdbuf(log_.rdbuf());
  }
  void TearDown() override { std::clog.rdbuf(savedLog_); }

  std::string log() const { return log_.str(); }
  bool logged(const std::string& text) const { return log_.str().find(text) != std::string::npos; }
  bool loggedPid(pid_t pid) const { return logged("terminate child process, pid=" + std::to_string(pid) + " "); }
  static ChildWaitService& service() { return *ChildWaitService::childWaitService; }

  // Writes nobody's records into the socket pair until it is full.
  static int fillSocketPair() {
    int n = 0;
    for (;;) {
      int32_t rec[2] = {kNobody, 0};
      if (send(service().writeEnd.get(), rec, sizeof rec, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof rec)) break;
      ++n;
    }
    EXPECT_EQ(errno, EAGAIN);
    return n;
  }

 private:
  std::ostringstream log_;
  std::streambuf* savedLog_ = nullptr;
};

TEST_F(ChildWaitTest, ServiceIsActive) {
  ASSERT_NE(ChildWaitService::childWaitService, nullptr);
  ChildWaitService& s = service();
  EXPECT_EQ(s.event.event_name(), "ChildWaitService::OnChildEvent");
  EXPECT_EQ(s.event.events(), POLLIN);
  EXPECT_TRUE(s.event.is_attached());
  for (int fd : {s.event.descriptor().get(), s.writeEnd.get()}) {
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK) << fd;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
  struct sigaction sa;
  ASSERT_EQ(sigaction(SIGCHLD, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_sigaction, &ChildWaitService::SigChldHandlerWrapper);
  EXPECT_TRUE(sa.sa_flags & SA_RESTART);
  EXPECT_FALSE(sa.sa_flags & SA_SIGINFO);
}

TEST_F(ChildWaitTest, EachWaiterGetsItsRawStatusOnce) {
  struct End {
    int code;    // exit code, when signal is 0
    int signal;  // killed by this signal
  };
  const End ends[] = {{0, 0}, {1, 0}, {7, 0}, {42, 0}, {255, 0}, {0, SIGTERM}, {0, SIGKILL}, {0, SIGUSR1}};
  std::vector<std::unique_ptr<Waiter>> waiters;
  std::vector<pid_t> pids;
  for (const End& e : ends) {
    pid_t pid = e.signal ? spawnPaused() : spawnExit(e.code);
    ASSERT_GT(pid, 0);
    // Attached after the fork: the child may well have ended already.
    waiters.push_back(std::make_unique<Waiter>(std::to_string(pids.size())));
    waiters.back()->wait.Attach(pid);
    EXPECT_TRUE(waiters.back()->wait.is_attached());
    EXPECT_EQ(waiters.back()->wait.pid(), pid);
    pids.push_back(pid);
  }
  for (size_t i = 0; i < pids.size(); ++i)
    if (ends[i].signal) kill(pids[i], ends[i].signal);

  ASSERT_TRUE(pumpUntil([&] { return journal.size() == pids.size(); }));
  pumpUntil([] { return false; }, 50);  // nothing more arrives
  ASSERT_EQ(journal.size(), pids.size());

  for (size_t i = 0; i < pids.size(); ++i) {
    int served = 0;
    int status = -1;
    for (auto& [name, s] : journal)
      if (name == std::to_string(i)) ++served, status = s;
    EXPECT_EQ(served, 1) << i;
    if (ends[i].signal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ends[i].signal) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == ends[i].code) << status;
    }
    EXPECT_TRUE(logged(logLine(pids[i], status))) << log();
    EXPECT_FALSE(waiters[i]->wait.is_attached());
  }
}

TEST_F(ChildWaitTest, HandlerRunsInsideRun) {
  Waiter w("w");
  w.then = [](int) { multiplexer.terminate(); };
  Timer safety;
  Expiry e;
  struct Stop {
    Expiry* e;
    void fire(Timer* t) {
      e->fire(t);
      multiplexer.terminate();
    }
  } stop{&e};
  safety.set(10000, &Stop::fire, &stop);
  pid_t pid = spawnExit(3);
  w.wait.Attach(pid);
  multiplexer.run(false, true);
  EXPECT_FALSE(e.expired);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].second, 3 << 8);
}

TEST_F(ChildWaitTest, DestroyedWaitersGetNothingAndOthersStayServed) {
  Held a = spawnHeld(1), b = spawnHeld(2), c = spawnHeld(3);
  auto wa = std::make_unique<Waiter>("a");
  auto wb = std::make_unique<Waiter>("b");
  Waiter wc("c");
  wa->wait.Attach(a.pid);
  wb->wait.Attach(b.pid);
  wc.wait.Attach(c.pid);

  a.go();
  ASSERT_TRUE(pumpUntil([] { return journal.size() == 1; }));
  wa.reset();  // after its handler ran
  wb.reset();  // before its child ended
  EXPECT_EQ(service().waiters.size(), 1u);
  EXPECT_TRUE(wc.wait.is_attached());

  b.go();
  c.go();
  ASSERT_TRUE(pumpUntil([&] { return journal.size() == 2 && loggedPid(b.pid); }));
  EXPECT_EQ(journal, (std::vector<std::pair<std::string, int>>{{"a", 1 << 8}, {"c", 3 << 8}}));
  EXPECT_TRUE(logged(logLine(b.pid, 2 << 8)));
}

TEST_F(ChildWaitTest, ReattachedWaiterHearsOnlyTheLastChild) {
  Held a = spawnHeld(4), b = spawnHeld(5);
  Waiter w("w");
  w.wait.Attach(a.pid);
  w.wait.Attach(b.pid);
  EXPECT_EQ(service().waiters.size(), 1u);
  a.go();
  ASSERT_TRUE(pumpUntil([&] { return loggedPid(a.pid); }));
  EXPECT_TRUE(journal.empty());
  EXPECT_TRUE(w.wait.is_attached());
  b.go();
  ASSERT_TRUE(pumpUntil([] { return !journal.empty(); }));
  EXPECT_EQ(journal, (std::vector<std::pair<std::string, int>>{{"w", 5 << 8}}));
}

// Several waiters of one child each hear its end once, in the order they
// were attached; one that a handler before it destroys hears nothing, and
// one that a handler attaches to the ended child then waits on.
TEST_F(ChildWaitTest, EveryWaiterOfAChildHearsItsEnd) {
  Held child = spawnHeld(6);
  Waiter first("first"), second("second"), late("late");
  auto gone = std::make_unique<Waiter>("gone");
  first.then = [&](int) { late.wait.Attach(child.pid); };
  second.then = [&](int) { gone.reset(); };
  first.wait.Attach(child.pid);
  second.wait.Attach(child.pid);
  gone->wait.Attach(child.pid);

  child.go();
  ASSERT_TRUE(pumpUntil([&] { return loggedPid(child.pid); }));
  pumpUntil([] { return false; }, 50);  // nothing more arrives
  EXPECT_EQ(journal, (std::vector<std::pair<std::string, int>>{{"first", 6 << 8}, {"second", 6 << 8}}));
  EXPECT_TRUE(late.wait.is_attached());
  EXPECT_EQ(service().waiters.size(), 1u);
  late.wait.Detach();
}

TEST_F(ChildWaitTest, HandlerMayDeleteOrReattachItsWaiter) {
  // The handler deletes the waiter's owner.
  auto* owner = new Waiter("deleted");
  owner->then = [owner](int) { delete owner; };
  pid_t first = spawnExit(8);
  owner->wait.Attach(first);

  // The handler attaches its waiter to a new child once.
  Waiter again("again");
  pid_t second = -1;
  again.then = [&](int) {
    if (second < 0) {
      second = spawnExit(10);
      again.wait.Attach(second);
    }
  };
  again.wait.Attach(spawnExit(9));

  ASSERT_TRUE(pumpUntil([] { return journal.size() == 3; }));
  EXPECT_TRUE(service().waiters.empty());
  // The first child may end after the others on a loaded machine: only the
  // order of one waiter's own reports is fixed.
  int deleted = 0;
  std::vector<int> again_statuses;
  for (auto& [name, s] : journal) {
    if (name == "deleted") {
      ++deleted;
      EXPECT_EQ(s, 8 << 8);
    }
    if (name == "again") again_statuses.push_back(s);
  }
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(again_statuses, (std::vector<int>{9 << 8, 10 << 8}));
  EXPECT_TRUE(loggedPid(second));
}

TEST_F(ChildWaitTest, DetachedAndUnboundWaiters) {
  Waiter detached("detached");
  ChildWait unbound;  // its dummy handler does nothing
  Waiter rebound("first");
  struct Other {
    int status = -1;
    void onEnd(int s) { status = s; }
  } other;
  rebound.wait.Bind(&other, &Other::onEnd);  // replaces the first handler

  pid_t p1 = spawnExit(11), p2 = spawnExit(12), p3 = spawnExit(13);
  detached.wait.Attach(p1);
  detached.wait.Detach();
  detached.wait.Detach();  // twice is harmless
  EXPECT_FALSE(detached.wait.is_attached());
  unbound.Attach(p2);
  rebound.wait.Attach(p3);

  ASSERT_TRUE(pumpUntil([&] { return loggedPid(p1) && loggedPid(p2) && loggedPid(p3); }));
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(other.status, 13 << 8);
  EXPECT_FALSE(unbound.is_attached());
}

TEST_F(ChildWaitTest, HandlerKeepsErrno) {
  // No child at all: waitpid ends with ECHILD inside the handler.
  errno = EAGAIN;
  raise(SIGCHLD);
  EXPECT_EQ(errno, EAGAIN);

  Waiter w("w");
  pid_t pid;
  {
    SignalBlock block;
    pid = spawnExit(14);
    w.wait.Attach(pid);
    awaitEnd(pid);
    errno = EINPROGRESS;
    block.unblock();  // the handler reaps the child and writes its record
    EXPECT_EQ(errno, EINPROGRESS);
  }
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // reaped already
  EXPECT_EQ(errno, ECHILD);
  ASSERT_TRUE(pumpUntil([] { return !journal.empty(); }));
  EXPECT_EQ(journal[0].second, 14 << 8);
}

TEST_F(ChildWaitTest, FullSocketPairNeitherHoldsTheHandlerNorLosesTheRecord) {
  Waiter w("w");
  pid_t pid;
  int filled;
  {
    SignalBlock block;
    pid = spawnExit(15);
    w.wait.Attach(pid);
    awaitEnd(pid);
    filled = fillSocketPair();
    ASSERT_GT(filled, 0);
    alarm(20);  // a handler stuck in writev would end the test here
    errno = EDOM;
    block.unblock();
    EXPECT_EQ(errno, EDOM);
    alarm(0);
  }
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(ChildWaitService::stored(), 1u);

  // The loop drains the socket pair; then the kept record follows.
  ASSERT_TRUE(pumpUntil([] { return !journal.empty(); }));
  EXPECT_EQ(journal[0].second, 15 << 8);
  EXPECT_EQ(ChildWaitService::stored(), 0u);
  std::string text = log();
  size_t nobody = 0;
  for (size_t at = 0; (at = text.find(logLine(kNobody, 0), at)) != std::string::npos; ++at) ++nobody;
  EXPECT_EQ(nobody, static_cast<size_t>(filled));
  EXPECT_GT(text.find(logLine(pid, 15 << 8)), text.rfind(logLine(kNobody, 0)));  // order kept
}

TEST_F(ChildWaitTest, RecordsBeyondTheStoreAreCountedAndLogged) {
  constexpr int kChildren = ChildWaitService::kStoredRecords + 6;
  std::vector<std::unique_ptr<Waiter>> waiters;
  const unsigned lostBefore = ChildWaitService::lost();
  {
    SignalBlock block;
    for (int i = 0; i < kChildren; ++i) {
      pid_t pid = spawnExit(i);
      ASSERT_GT(pid, 0);
      waiters.push_back(std::make_unique<Waiter>(std::to_string(i)));
      waiters.back()->wait.Attach(pid);
    }
    for (auto& w : waiters) awaitEnd(w->wait.pid());
    fillSocketPair();
    block.unblock();
  }
  EXPECT_EQ(ChildWaitService::stored(), ChildWaitService::kStoredRecords);
  EXPECT_EQ(ChildWaitService::lost() - lostBefore, 6u);

  ASSERT_TRUE(pumpUntil([] { return journal.size() == ChildWaitService::kStoredRecords; }));
  pumpUntil([] { return false; }, 50);
  EXPECT_EQ(journal.size(), ChildWaitService::kStoredRecords);
  for (auto& [name, status] : journal) EXPECT_EQ(status, std::stoi(name) << 8) << name;
  EXPECT_TRUE(logged("ChildWaitService: child records lost=6\n")) << log();
  EXPECT_EQ(service().waiters.size(), 6u);  // never served
}

TEST(ChildWaitStart, SocketPairFailureLeavesReportingOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Here the handler would reap the death test's own child.
  struct sigaction saved;
  sigaction(SIGCHLD, nullptr, &saved);
  signal(SIGCHLD, SIG_DFL);
  EXPECT_EXIT(
      {
        // The sanitizer's first type check of an object needs a descriptor:
        // let those checks happen before none are left.
        std::cerr << std::flush;
        bool attachedBefore = ChildWaitService::childWaitService->event.is_attached();
        rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = 0;
        setrlimit(RLIMIT_NOFILE, &rl);
        ChildWait::Activate();
        struct sigaction sa;
        sigaction(SIGCHLD, nullptr, &sa);
        bool off = !attachedBefore && sa.sa_handler == SIG_DFL &&
                   !ChildWaitService::childWaitService->event.is_attached();
        _exit(off ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "ChildWaitService: initialize fails\n");
  sigaction(SIGCHLD, &saved, nullptr);
}

}  // namespace
