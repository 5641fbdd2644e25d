// Timers and the time base on the manual clock: order, replacement, the
// 32-bit wrap and the two-hour rule.
#include "core/Timer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/Multiplexer.h"
#include "core/MuxTime.h"
#include "testing/LoopDriver.h"

namespace {

using ::testing::ElementsAre;

// Each callback appends its own name, so comparing the vector with ElementsAre checks the order
// and the number of calls together.
struct Recorder {
  std::vector<std::string> fired;
  void a(Timer*) { fired.push_back("a"); }
  void b(Timer*) { fired.push_back("b"); }
  void c(Timer*) { fired.push_back("c"); }
  void plain() { fired.push_back("plain"); }
};

class Timers : public ::testing::Test {
 protected:
  // A watched descriptor, so that a pass with no timer is no hang.
  Timers() {
    int p[2];
    // The ASSERT macros return from the function and so cannot be used in a constructor; abort()
    // stops the program instead.
    if (pipe(p) != 0) abort();
    rd = Fd(p[0]);
    wr = Fd(p[1]);
    ev.Schedule(rd, POLLIN);
  }
  LoopDriver loop;
  Recorder rec;
  Fd rd, wr;
  // Declared after the descriptors, so it is destroyed before them, while rd and wr still exist.
  Event ev;
};

TEST_F(Timers, EqualDeadlinesFireInTheOrderSet) {
  Timer t1, t2, t3;
  // Armed in the order t2, t1, t3, which differs from the order of declaration, so the result can
  // only come from the order of the set() calls.
  t2.set(100, &Recorder::b, &rec);
  t1.set(100, &Recorder::a, &rec);
  t3.set(100, &Recorder::c, &rec);
  loop.clock.advanceMillis(100);
  loop.passes(1);
  EXPECT_THAT(rec.fired, ElementsAre("b", "a", "c"));
}

TEST_F(Timers, SettingAgainReplacesThePendingEvent) {
  Timer t;
  t.set(100, &Recorder::a, &rec);
  t.set(200, &Recorder::b, &rec);
  EXPECT_EQ(multiplexer.timer_count(), 1u);
  // 300 ms is past both deadlines: had the event at 100 ms survived the second set(), "a" would
  // have been recorded as well.
  loop.clock.advanceMillis(300);
  loop.passes(1);
  EXPECT_THAT(rec.fired, ElementsAre("b"));
  EXPECT_FALSE(t.is_set());
}

TEST_F(Timers, DestroyingTheHandleCancels) {
  {
    // The handle goes out of scope 10 ms before its deadline. The clock then passes that deadline,
    // to show that no callback comes from the dead handle.
    Timer t;
    t.set(10, &Recorder::a, &rec);
  }
  EXPECT_EQ(multiplexer.timer_count(), 0u);
  loop.clock.advanceMillis(20);
  loop.passes(1);
  EXPECT_TRUE(rec.fired.empty());
}

TEST_F(Timers, ZeroDelayFromACallbackFiresInTheSameStep) {
  struct Chain {
    Timer t;
    std::vector<std::string> fired;
    void first(Timer*) {
      fired.push_back("first");
      // Arms the same handle from within its own callback. The new event is due at once, so the
      // running timers_schedule() has to pick it up before it returns.
      t.set(0, &Chain::second, this);
    }
    void second(Timer*) { fired.push_back("second"); }
  } chain;
  chain.t.set(5, &Chain::first, &chain);
  loop.clock.advanceMillis(5);
  // One call runs both callbacks; -1 says that no timer is left to wait for.
  EXPECT_EQ(multiplexer.timers_schedule(), -1);
  EXPECT_THAT(chain.fired, ElementsAre("first", "second"));
}

TEST_F(Timers, OrderSurvivesTheMillisecondWrap) {
  // 100 ms before Mux::milliseconds() wraps to 0.
  loop.clock.setMonotonicMicros((0x100000000ull - 100) * 1000);
  EXPECT_EQ(Mux::milliseconds(), 0xFFFFFF9Cu);
  Timer longer, shorter;
  // The clock reads 4294967196, so this deadline wraps to 100 while the shorter one is 4294967246.
  // Comparing the plain unsigned values would put the longer timer first; the order has to come
  // from the distance to the deadline.
  longer.set(200, &Recorder::a, &rec);
  shorter.set(50, &Recorder::b, &rec);
  EXPECT_EQ(multiplexer.timers_schedule(), 50);
  loop.clock.advanceMillis(50);
  // This call fires the shorter timer and returns what is left for the longer one, 200 - 50 = 150.
  EXPECT_EQ(multiplexer.timers_schedule(), 150);
  loop.clock.advanceMillis(150);  // past the wrap
  EXPECT_EQ(Mux::milliseconds(), 100u);
  EXPECT_EQ(multiplexer.timers_schedule(), -1);
  EXPECT_THAT(rec.fired, ElementsAre("b", "a"));
}

TEST_F(Timers, WaitOverTwoHoursResetsEveryDeadline) {
  loop.clock.setMonotonicMicros(10ull * 3600 * 1000 * 1000);
  Timer t1, t2;
  t1.set(10000, &Recorder::a, &rec);
  t2.set(20000, &Recorder::b, &rec);
  const uint64_t start = loop.clock.monotonicMicroseconds();
  // In milliseconds the clock goes from 36000000 to 25210000. The first deadline is 36010000, so
  // the wait would be 10800000, three hours and thus over the limit.
  loop.clock.setMonotonicMicros(start - 3ull * 3600 * 1000 * 1000 + 10 * 1000 * 1000);  // 3 h back
  const uint32_t now = Mux::milliseconds();
  testing::internal::CaptureStderr();
  int wait = multiplexer.timers_schedule();
  std::string err = testing::internal::GetCapturedStderr();
  // Instead of the three hours, both deadlines are moved to one second from now. The error text
  // still gives the first deadline as it was before the move.
  EXPECT_EQ(wait, 1000);
  EXPECT_EQ(err,
            "******** RUNTIME ERROR CONDITION *************Multiplexer::timers_schedule() invalid wait time detected!\n"
            "now = " + std::to_string(now) + "\n" +
            "first = " + std::to_string(static_cast<uint32_t>(start / 1000 + 10000)) + "\n" +
            "count = 2\n");
  // Both timers fire at 1000 ms, so their former distance of 10 s is gone and only their order
  // remains.
  loop.clock.advanceMillis(999);
  multiplexer.timers_schedule();
  EXPECT_TRUE(rec.fired.empty());
  loop.clock.advanceMillis(1);
  multiplexer.timers_schedule();
  EXPECT_THAT(rec.fired, ElementsAre("a", "b"));  // order kept
}

TEST_F(Timers, WallClockStepsDoNotMoveTimers) {
  Timer t;
  t.set(1000, &Recorder::a, &rec);
  Mux::timeval tod = loop.clock.timeOfDay();
  tod.tv_sec -= 3600;  // the time of day jumps an hour back
  loop.clock.setTimeOfDay(tod);
  loop.clock.advanceMicros(0);
  // The full 1000 ms are still to go, because deadlines are counted on the monotonic clock and not
  // on the time of day.
  EXPECT_EQ(multiplexer.timers_schedule(), 1000);
  loop.clock.advanceMillis(1000);
  multiplexer.timers_schedule();
  EXPECT_THAT(rec.fired, ElementsAre("a"));
}

TEST(TimeBase, SystemMillisecondsAreMonotonic) {
  struct timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  uint32_t ms = Mux::milliseconds();
  clock_gettime(CLOCK_MONOTONIC, &after);
  auto toMs = [](const timespec& t) {
    // Cuts to whole microseconds, then to milliseconds, and keeps the low 32 bits, so that the
    // bounds are comparable with Mux::milliseconds().
    return static_cast<uint32_t>((static_cast<uint64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000) / 1000);
  };
  // The signed difference keeps before <= ms <= after valid even if the 32-bit count wraps between
  // the readings.
  EXPECT_LE(static_cast<int32_t>(toMs(before) - ms), 0);
  EXPECT_GE(static_cast<int32_t>(toMs(after) - ms), 0);
}

struct SpecOwner {
  static const TimerSpec<SpecOwner> kRetry;
  // The record's address is a template argument, so kRetry must be a static member declared above
  // this line.
  TimerSpec<SpecOwner>::SpecTimer<&kRetry> retry;
  int fired = 0;
  void onRetry() { ++fired; }
};
const TimerSpec<SpecOwner> SpecOwner::kRetry = {&SpecOwner::onRetry, 250};

TEST_F(Timers, SpecTimerArmsFromItsRecord) {
  SpecOwner o;
  // Only the owner is passed; the callback and the 250 ms come from kRetry. Hence nothing at 249
  // ms and one call at 250.
  o.retry.set(&o);
  loop.clock.advanceMillis(249);
  multiplexer.timers_schedule();
  EXPECT_EQ(o.fired, 0);
  loop.clock.advanceMillis(1);
  multiplexer.timers_schedule();
  EXPECT_EQ(o.fired, 1);
}

struct Plugin : TimerPoolPlugin {
  int next = -1;
  Plugin* unhookOther = nullptr;
  int asked = 0;
  int timerPoll() override {
    ++asked;
    // Changes the set of hooked plugins while the multiplexer is going through it.
    if (unhookOther) unhookOther->timerUnhook();
    return next;
  }
};

TEST_F(Timers, PluginsBoundTheWait) {
  Plugin p1, p2;
  p1.next = 300;
  p2.next = 40;
  p1.timerHook();
  p2.timerHook();
  p1.timerHook();  // once only
  loop.passes(1);
  // The smaller of the two answers, 300 and 40, becomes the timeout.
  EXPECT_EQ(loop.calls.back().timeout, 40);

  p1.unhookOther = &p2;  // unhooked while the plugins are polled: not asked
  loop.passes(1);
  // Still 1 from the first pass: p1 unhooked p2 before its turn came, so only the 300 of p1 bounds
  // the wait.
  EXPECT_EQ(p2.asked, 1);
  EXPECT_EQ(loop.calls.back().timeout, 300);
}

struct TimevalCase {
  Mux::timeval a, b;
  // Milliseconds from a to b, 0 when b is earlier. Seconds and microseconds are converted apart,
  // so 5.999999 to 6.000001 gives 1000 - 999 = 1 although the two are 2 microseconds apart.
  int64_t diff;
  int cmp;
};

TEST(TimeBase, TimevalArithmetic) {
  const TimevalCase cases[] = {
      {{10, 0}, {11, 500000}, 1500, -1},
      {{11, 500000}, {10, 0}, 0, 1},  // b earlier than a
      {{5, 999999}, {6, 1}, 1, -1},  // (1000) + (-999998 / 1000)
      {{7, 7}, {7, 7}, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Mux::timevaldiff(c.a, c.b), c.diff);
    EXPECT_EQ(Mux::timevalcompare(c.a, c.b), c.cmp);
  }
  Mux::timeval t{1, 800000};
  // 800000 + 300000 microseconds exceed a second, so one is carried: 2 s and 100000.
  Mux::timevaladd(t, Mux::make_from_msec(300));
  EXPECT_EQ(t.tv_sec, 2);
  EXPECT_EQ(t.tv_usec, 100000);
  // 100000 - 200000 is negative, so a second is borrowed: 1 s and 900000.
  Mux::timevalsub(t, Mux::make_from_usec(200000));
  EXPECT_EQ(t.tv_sec, 1);
  EXPECT_EQ(t.tv_usec, 900000);
}

TEST(TimeBase, TimevalToStringIsLocalTime) {
  const char* old = getenv("TZ");
  // Copied because setenv() may invalidate the pointer that getenv() returned.
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // EXPECT rather than ASSERT, so a failure still reaches the lines that restore the time zone.
  EXPECT_EQ(Mux::timevaltostring(Mux::timeval{0, 5}), "1970-01-01 00:00:00.000005");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
