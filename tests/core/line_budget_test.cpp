// The line budget on the manual clock: the first lines of a period written,
// the rest counted and the count written once a period while they go on, a
// quiet period that gives the lines back, weights, and runs that end early.
#include "core/LineBudget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Multiplexer.h"
#include "testing/ManualClock.h"

namespace {

// The owner's words: "line" for an event's line, "count <n>" for a count.
class Budget : public ::testing::Test {
 protected:
  // Moves the loop's clock and fires what fell due.
  void advance(unsigned ms) {
    clock.advanceMillis(ms);
    multiplexer.timers_schedule();
  }
  LineBudget::Report report() {
    return [this](unsigned long n) { written.push_back("count " + std::to_string(n)); };
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(written);
    return out;
  }

  ManualClock clock;
  std::vector<std::string> written;
};

using Lines = std::vector<std::string>;

// One step of a script: events (with a weight), the clock moved, or the end
// of a run; then what was written by that step.
struct Step {
  enum Kind { Events, Advance, EndRun } kind;
  unsigned n;
  unsigned long weight;
  Lines written;
};

Step events(unsigned n, Lines w, unsigned long weight = 1) { return {Step::Events, n, weight, std::move(w)}; }
Step after(unsigned ms, Lines w) { return {Step::Advance, ms, 0, std::move(w)}; }
Step endRun(Lines w) { return {Step::EndRun, 0, 0, std::move(w)}; }

struct Script {
  const char* name;
  std::vector<Step> steps;
};

TEST_F(Budget, Scripts) {
  const unsigned P = LineBudget::kPeriodMs;
  const Lines none;
  const Lines three{"line", "line", "line"};
  const Script scripts[] = {
      {"a flood: three lines, then a count each period while it goes on",
       {events(1000, three), after(P - 1, none), events(5, none), after(1, {"count 1002"}),
        events(7, none), after(P, {"count 7"}), events(1, none), after(P, {"count 1"}),
        // The flood has stopped: a quiet period, and lines in full again.
        after(P, none), events(4, three), after(P, {"count 1"})}},
      {"within the budget nothing is counted",
       {events(3, three), after(P, none), events(3, three), after(P, none), events(2, {"line", "line"})}},
      {"a period with lines but no count still ends the limit",
       {events(2, {"line", "line"}), after(P / 2, none), events(1, {"line"}), after(P / 2, none),
        events(3, three)}},
      {"weights add up",
       {events(3, three), events(2, none, 2), events(1, none, 1000), after(P, {"count 1004"})}},
      {"a run that had its line is closed with its count at once",
       {events(10, three), endRun({"count 7"}), after(P, none), after(P, none), events(1, {"line"})}},
      {"a run without a count closes silently", {events(1, {"line"}), endRun(none), after(P, none)}},
      {"runs that start over the budget wait for the period's count",
       {events(3, three), endRun(none), events(1, none), endRun(none), events(2, none), endRun(none),
        after(P, {"count 3"}), events(1, none), endRun(none), after(P, {"count 1"})}},
      {"after a quiet period a new run has its line and its closing count",
       {events(4, three), endRun({"count 1"}), after(P, none), events(5, three), endRun({"count 2"})}},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    LineBudget b{3, report()};
    written.clear();
    int index = 0;
    for (const Step& step : s.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      switch (step.kind) {
        case Step::Events:
          for (unsigned i = 0; i < step.n; ++i)
            if (b.Take(step.weight)) written.push_back("line");
          break;
        case Step::Advance:
          advance(step.n);
          break;
        case Step::EndRun:
          b.EndRun();
          break;
      }
      EXPECT_EQ(step.written, take());
    }
  }
}

// The count line is the owner's and is written from the loop's timer: a
// budget that goes away takes its pending period with it.
TEST_F(Budget, APeriodEndsWithItsBudget) {
  const uint32_t timers = multiplexer.timer_count();
  {
    LineBudget b{1, report()};
    EXPECT_TRUE(b.Take());
    EXPECT_FALSE(b.Take());
    EXPECT_TRUE(b.periodRunning());
    EXPECT_EQ(timers + 1, multiplexer.timer_count());
  }
  EXPECT_EQ(timers, multiplexer.timer_count());
  advance(2 * LineBudget::kPeriodMs);
  EXPECT_TRUE(written.empty());
}

}  // namespace
