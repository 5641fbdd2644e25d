// One pass of the event loop, step by step, on the manual clock and the
// scripted poll; and callbacks that delete what is running.
#include "core/Multiplexer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/LoopDriver.h"

namespace {

using ::testing::ElementsAre;

// Shared by all callbacks, so one comparison checks both who was called and in what order.
std::vector<std::string> journal;

// A pipe whose read end an Event watches; the callback writes to the journal.
struct Watched {
  explicit Watched(std::string n) : name(std::move(n)) {
    int p[2];
    // gtest's ASSERT macros cannot be used in a constructor, so a failed pipe ends the program.
    if (pipe(p) != 0) abort();
    rd = Fd(p[0]);
    wr = Fd(p[1]);
    ev.Bind(name, &Watched::onEvent, this);
    ev.Schedule(rd, POLLIN);
  }
  void onEvent(int, short bits) {
    // The bits are written as a number: POLLIN is 1 on Linux, so "a:1" means input is ready and
    // "a:0" a call with nothing ready.
    journal.push_back(name + ":" + std::to_string(bits));
    // Must stay the last statement: then may delete this object, after which no member can be
    // used.
    if (then) then();
  }
  int fd() const { return ev.descriptor().get(); }

  std::string name;
  Fd rd, wr;
  Event ev;
  std::function<void()> then;
};

// Target for both Dpc and Timer callbacks. As in Watched, then runs last because it may delete
// things.
struct Called {
  explicit Called(std::string n) : name(std::move(n)) {}
  void onDpc() {
    journal.push_back(name);
    if (then) then();
  }
  void onTimer(Timer*) {
    journal.push_back(name);
    if (then) then();
  }
  std::string name;
  std::function<void()> then;
};

class LoopPass : public ::testing::Test {
 protected:
  // The journal is global and would otherwise still hold the entries of the test before.
  void SetUp() override { journal.clear(); }
  LoopDriver loop;
};

TEST_F(LoopPass, TimersThenDpcsTwiceThenHandlers) {
  // Two DPCs at known addresses, activated in the order opposite to them.
  Dpc dpcs[2];
  Called d0("dpc0"), d1("dpc1");
  dpcs[0].Bind(&d0, &Called::onDpc);
  dpcs[1].Bind(&d1, &Called::onDpc);
  dpcs[1].Activate();
  dpcs[0].Activate();
  dpcs[0].Activate();  // twice: still once on the list
  EXPECT_EQ(multiplexer.dpc_count(), 2u);

  Called late("timer@10"), early("timer@5");
  Timer tLate, tEarly;
  // Armed in the order opposite to their deadlines, so the expected order can only come from the
  // deadlines.
  tLate.set(10, &Called::onTimer, &late);
  tEarly.set(5, &Called::onTimer, &early);
  Watched w("fd");
  loop.clock.advanceMillis(20);
  loop.ready(w.fd(), POLLIN);
  loop.passes(1);

  // Due timers come first, by deadline. The DPC list is then run twice, and since a DPC stays
  // active until it is deactivated, both appear twice. The descriptor's handler is last.
  EXPECT_THAT(journal, ElementsAre("timer@5", "timer@10", "dpc0", "dpc1", "dpc0", "dpc1", "fd:1"));
  dpcs[0].Deactivate();
  dpcs[1].Deactivate();
}

TEST_F(LoopPass, EveryWatchedHandlerIsCalledWithItsOwnBits) {
  Watched a("a"), b("b"), c("c");
  loop.passes(1);  // nothing ready: nobody is called
  EXPECT_TRUE(journal.empty());

  loop.ready(b.fd(), POLLIN);
  loop.passes(1);
  // Once a descriptor is ready, every watched handler is called, those with nothing ready with
  // bits 0. A callback therefore has to cope with 0.
  EXPECT_THAT(journal, ElementsAre("a:0", "b:1", "c:0"));
  EXPECT_EQ(a.ev.count(), 0u);  // bits 0 do not count
  EXPECT_EQ(b.ev.count(), 1u);
}

TEST_F(LoopPass, NewHandlersJoinBehindTheWatchedOnesFromTheNextPass) {
  Watched a("a"), b("b");
  std::unique_ptr<Watched> late;
  a.then = [&] {
    // The guard matters because a is called again in the second pass, with bits 0, and must not
    // replace the handler under test.
    if (!late) late = std::make_unique<Watched>("late");
  };
  loop.ready(a.fd(), POLLIN);
  loop.passes(1);
  // The new handler is neither called nor polled in the pass that creates it; it takes the third
  // place in the next one.
  EXPECT_THAT(journal, ElementsAre("a:1", "b:0"));
  EXPECT_EQ(loop.calls.back().fds.size(), 2u);

  journal.clear();
  loop.ready(late->fd(), POLLIN);
  loop.passes(1);
  ASSERT_EQ(loop.calls.back().fds.size(), 3u);
  EXPECT_EQ(loop.calls.back().fds[2].fd, late->fd());
  EXPECT_THAT(journal, ElementsAre("a:0", "b:0", "late:1"));
}

TEST_F(LoopPass, ReschedulingMovesAHandlerToTheTail) {
  Watched a("a"), b("b");
  loop.passes(1);
  // Scheduling again makes a join anew behind the others, so the poll set goes from a, b to b, a.
  a.ev.Schedule(a.ev.descriptor(), POLLIN | POLLOUT);  // own descriptor: same fd
  loop.passes(1);
  ASSERT_EQ(loop.calls.back().fds.size(), 2u);
  EXPECT_EQ(loop.calls.back().fds[0].fd, b.fd());
  EXPECT_EQ(loop.calls.back().fds[1].fd, a.fd());
  EXPECT_EQ(loop.calls.back().fds[1].events, POLLIN | POLLOUT);
}

TEST_F(LoopPass, StopFlagKeepsUnservedHandlersWatchedInOrder) {
  Watched a("a"), b("b"), c("c");
  // Stops the run from inside the first handler. b and c are not called in this pass but must not
  // drop out of the watched list.
  a.then = [] { multiplexer.terminate(); };
  loop.ready(a.fd(), POLLIN);
  loop.passes(1);
  EXPECT_THAT(journal, ElementsAre("a:1"));
  EXPECT_EQ(multiplexer.watched_count(), 3u);

  // The next run polls and serves all three, in their order.
  std::ostringstream logged;
  // end_run() writes to std::clog. The old buffer is put back right after, since logged is a local
  // that clog must not outlive.
  auto* saved = std::clog.rdbuf(logged.rdbuf());
  multiplexer.end_run();
  std::clog.rdbuf(saved);
  multiplexer.begin_run(false, true);
  journal.clear();
  // Without this, a would be called with bits 0 in the next pass and stop the loop again before b
  // and c.
  a.then = nullptr;
  loop.ready(c.fd(), POLLIN);
  loop.passes(1);
  ASSERT_EQ(loop.calls.back().fds.size(), 3u);
  EXPECT_EQ(loop.calls.back().fds[0].fd, a.fd());
  EXPECT_EQ(loop.calls.back().fds[2].fd, c.fd());
  EXPECT_THAT(journal, ElementsAre("a:0", "b:0", "c:1"));
}

TEST_F(LoopPass, WaitComesFromTheNextDeadline) {
  Watched w("w");
  loop.passes(1);
  EXPECT_EQ(loop.calls.back().timeout, -1);  // no timer, no watchdog: unbounded

  Called t("t");
  Timer timer;
  // The clock stands still, so the whole 1500 ms are left and become the poll timeout.
  timer.set(1500, &Called::onTimer, &t);
  loop.passes(1);
  EXPECT_EQ(loop.calls.back().timeout, 1500);
  // The test does not move the clock itself: the wait of the pass before used up the 1500 ms, so
  // the timer is due now.
  loop.passes(1);
  EXPECT_THAT(journal, ElementsAre("t"));
}

TEST_F(LoopPass, InterruptedPollEndsThePassQuietly) {
  Watched w("w");
  LoopDriver::Result r;
  r.error = EINTR;
  // The result also claims input, yet no handler may run: after EINTR the ready bits are ignored.
  r.ready[w.fd()] = POLLIN;
  loop.script(r);
  loop.passes(1);
  EXPECT_TRUE(journal.empty());
}

TEST_F(LoopPass, DuplicateAttachAndStrayDetachAreReported) {
  Watched w("dup");
  testing::internal::CaptureStderr();
  multiplexer.attach(&w.ev);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "duplicate multiplexer attach \"dup\" ignored.\n");
  // No pass has run yet, so the handler may still count as new; the sum of both lists shows that
  // the second attach added nothing.
  EXPECT_EQ(multiplexer.watched_count() + multiplexer.new_count(), 1u);

  Event stray;
  // Bound, which gives it the name for the message, but never scheduled, so there is nothing to
  // detach.
  stray.Bind("stray", &Watched::onEvent, &w);
  testing::internal::CaptureStderr();
  multiplexer.detach(&stray);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "indvalid Multiplexer::detach stray\n");
}

using LoopDeathTest = LoopPass;

TEST_F(LoopDeathTest, NeitherTimerNorHandlerIsAHang) {
  // In this style gtest starts the test program again for the dying child instead of only forking
  // the running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With no timer and no descriptor nothing could ever wake the poll, so the loop aborts instead
  // of waiting for good.
  EXPECT_DEATH(loop.passes(1), "multiplexer: system hang detected!!!");
}

TEST_F(LoopDeathTest, PollFailureOtherThanEintrAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Watched w("w");
  LoopDriver::Result r;
  // Only EINTR is taken as a normal end of the wait; this error ends the program with the system's
  // text for it.
  r.error = EBADF;
  loop.script(r);
  EXPECT_DEATH(loop.passes(1), "multiplexer poll failed: Bad file descriptor");
}

// ---- deferred procedure calls ----

TEST_F(LoopPass, DpcRunsInAddressOrderAndStopsWhenDeactivated) {
  // Elements of an array have rising addresses, which makes the order of the calls predictable.
  Dpc dpcs[3];
  Called c0("d0"), c1("d1"), c2("d2");
  dpcs[0].Bind(&c0, &Called::onDpc);
  dpcs[1].Bind(&c1, &Called::onDpc);
  dpcs[2].Bind(&c2, &Called::onDpc);
  c0.then = [&] {
    dpcs[0].Deactivate();  // one-shot
    dpcs[2].Deactivate();  // a later one: not called in this run
    dpcs[1].Activate();    // already active: nothing changes
  };
  // Activated last to first, so the order d0, d1 below cannot come from the order of activation.
  for (int i : {2, 1, 0}) dpcs[i].Activate();
  multiplexer.execute_dpc();
  EXPECT_THAT(journal, ElementsAre("d0", "d1"));
  multiplexer.execute_dpc();
  // Only dpcs[1] is still active, so the second run adds just one more d1.
  EXPECT_THAT(journal, ElementsAre("d0", "d1", "d1"));
  dpcs[1].Deactivate();
}

TEST_F(LoopPass, DpcActivatedDuringARunStartsWithTheNextRun) {
  Dpc first, second;
  Called c1("first"), c2("second");
  first.Bind(&c1, &Called::onDpc);
  second.Bind(&c2, &Called::onDpc);
  c1.then = [&] {
    first.Deactivate();
    // Which of the two locals has the higher address is not fixed, so the rule has to hold
    // wherever second would come in address order.
    second.Activate();
  };
  first.Activate();
  multiplexer.execute_dpc();
  EXPECT_THAT(journal, ElementsAre("first"));
  multiplexer.execute_dpc();
  EXPECT_THAT(journal, ElementsAre("first", "second"));
}

TEST_F(LoopPass, DpcActivatedByATimerRunsRightAfterTheTimers) {
  Watched w("w");
  Dpc dpc;
  Called d("dpc"), t("timer");
  dpc.Bind(&d, &Called::onDpc);
  // Without this the DPC would run again in the second DPC round of the same pass.
  d.then = [&] { dpc.Deactivate(); };
  t.then = [&] { dpc.Activate(); };
  Timer timer;
  timer.set(0, &Called::onTimer, &t);
  loop.passes(1);
  EXPECT_THAT(journal, ElementsAre("timer", "dpc"));
}

// ---- callbacks that delete what is running (meaningful under ASan) ----

TEST_F(LoopPass, EventCallbackDeletesItsOwnEvent) {
  auto w = std::make_unique<Watched>("self");
  Watched other("other");
  // Destroys the Event, and the std::function being run, while the loop is still inside the
  // callback. The loop must not use that Event afterwards and must still go on to other.
  w->then = [&] { w.reset(); };
  loop.ready(w->fd(), POLLIN);
  loop.passes(1);
  EXPECT_THAT(journal, ElementsAre("self:1", "other:0"));
  EXPECT_EQ(multiplexer.watched_count(), 1u);
}

TEST_F(LoopPass, EventCallbackRebindsItsOwnEvent) {
  Watched w("w");
  Called spare("spare");
  struct Other {
    void onEvent(int, short) { journal.push_back("rebound"); }
  } other;
  // Only the target changes: the descriptor stays watched, so the second pass reaches the new
  // object without another Schedule().
  w.then = [&] { w.ev.Bind("w2", &Other::onEvent, &other); };
  loop.ready(w.fd(), POLLIN);
  loop.passes(1);
  loop.ready(w.fd(), POLLIN);
  loop.passes(1);
  EXPECT_THAT(journal, ElementsAre("w:1", "rebound"));
}

TEST_F(LoopPass, EventCallbackDeletesAHandlerNotYetServed) {
  Watched a("a");
  auto b = std::make_unique<Watched>("b");
  Watched c("c");
  // b lies between a and c in the list being served, so the loop has to step over the gap and
  // still reach c.
  a.then = [&] { b.reset(); };
  loop.ready(a.fd(), POLLIN);
  loop.passes(1);
  EXPECT_THAT(journal, ElementsAre("a:1", "c:0"));
  EXPECT_EQ(multiplexer.watched_count(), 2u);
}

TEST_F(LoopPass, DpcDeletesItselfAndALaterDpc) {
  // On the heap, so that the first callback can free both at once.
  auto dpcs = std::make_unique<Dpc[]>(2);
  Called c0("d0"), c1("d1");
  dpcs[0].Bind(&c0, &Called::onDpc);
  dpcs[1].Bind(&c1, &Called::onDpc);
  // Frees the running DPC and the one waiting behind it. The second must not be called, and both
  // must leave the list, as the count of 0 shows.
  c0.then = [&] { dpcs.reset(); };
  dpcs[0].Activate();
  dpcs[1].Activate();
  multiplexer.execute_dpc();
  EXPECT_THAT(journal, ElementsAre("d0"));
  EXPECT_EQ(multiplexer.dpc_count(), 0u);
}

TEST_F(LoopPass, TimerCallbackDestroysTheOwnerOfItsTimer) {
  struct Owner {
    Timer timer;
    Timer other;
    std::unique_ptr<Owner>* self = nullptr;
    void fired(Timer* t) {
      EXPECT_EQ(t, &timer);
      EXPECT_FALSE(timer.is_set());  // released before the callback
      journal.push_back("fired");
      // Has to come last: it destroys this object and both of its timers.
      self->reset();
    }
    // Due at the same moment as timer, so it would fire in the same pass if destroying it did not
    // cancel it.
    void never(Timer*) { journal.push_back("never"); }
  };
  // Gives the loop something to poll once both timers are gone; otherwise the pass would abort as
  // a hang.
  Watched w("w");
  auto owner = std::make_unique<Owner>();
  owner->self = &owner;
  owner->timer.set(10, &Owner::fired, owner.get());
  owner->other.set(10, &Owner::never, owner.get());
  loop.clock.advanceMillis(10);
  loop.passes(1);
  EXPECT_THAT(journal, ElementsAre("fired"));
  EXPECT_EQ(multiplexer.timer_count(), 0u);
}

// ---- run() with a real poll and a real signal ----

extern "C" void onAlarm(int) { multiplexer.terminate(); }

TEST(LoopRun, SignalDuringPollEndsTheRun) {
  struct sigaction sa {};
  sa.sa_handler = onAlarm;  // no SA_RESTART: poll returns EINTR
  struct sigaction old {};
  sigaction(SIGALRM, &sa, &old);
  // A descriptor that never gets ready, so the real poll blocks until the signal arrives.
  Watched w("idle");
  itimerval it{};
  // 50 ms, once: the repeat interval stays zero.
  it.it_value.tv_usec = 50000;
  setitimer(ITIMER_REAL, &it, nullptr);
  // Keeps what the run writes to stderr out of the test output; the text is not checked.
  testing::internal::CaptureStderr();
  std::ostringstream logged;
  auto* saved = std::clog.rdbuf(logged.rdbuf());
  multiplexer.run(false, true);
  std::clog.rdbuf(saved);
  testing::internal::GetCapturedStderr();
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(logged.str(), "Mux: terminating...\n");
}

// A SIGTERM during start-up: the run that follows ends before its first
// poll, and the next run starts afresh.
TEST_F(LoopPass, StopBeforeRunEndsItAtOnce) {
  Watched w("w");
  struct Safety {
    void fire(Timer*) { multiplexer.terminate(); }
  } safety;
  Timer timer;
  timer.set(10, &Safety::fire, &safety);  // ends the run should the stop be lost
  // A stop asked for before run() must be remembered. The empty call list below shows that the run
  // ended without polling even once.
  multiplexer.terminate();
  std::ostringstream logged;
  auto* saved = std::clog.rdbuf(logged.rdbuf());
  multiplexer.run(false, true);
  std::clog.rdbuf(saved);
  EXPECT_EQ(logged.str(), "Mux: terminating...\n");
  EXPECT_TRUE(loop.calls.empty());
  EXPECT_TRUE(journal.empty());
  // The stop is used up by the run it ended, so the next one does not end at once too.
  EXPECT_FALSE(multiplexer.stopping());
  // Disarmed so that the safety stop cannot reach into the next run.
  timer.reset();

  multiplexer.begin_run(false, true);
  loop.ready(w.fd(), POLLIN);
  loop.passes(1);
  EXPECT_EQ(loop.calls.size(), 1u);
  EXPECT_THAT(journal, ElementsAre("w:1"));
}

TEST(LoopMeasure, FreshAndAfterSamples) {
  Measure m;
  std::ostringstream fresh;
  m.put(fresh);
  // With no samples yet the minimum prints as 0, not as a large start value.
  EXPECT_EQ(fresh.str(), "min=0 max=0 avg=0 counter=0");
  for (uint32_t d : {5u, 3u, 9u}) m.sample(d);
  std::ostringstream after;
  m.put(after);
  EXPECT_EQ(after.str(), "min=3 max=9 avg=9 counter=3");
}

TEST(LoopMeasure, DurationAcrossTheMicrosecondWrap) {
  ManualClock clock;
  // The start is 4294967286, ten below 2^32. After 25 us the low 32 bits read 15, and the unsigned
  // 32-bit difference 15 - 4294967286 is again 25.
  clock.setMonotonicMicros(0xFFFFFFFFull - 9);  // 10 us before the 32-bit wrap
  Measure m;
  m.begin();
  clock.advanceMicros(25);
  EXPECT_EQ(m.end(), 25u);
}

}  // namespace
