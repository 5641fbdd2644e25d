// TimerLoop: the loop driven on the manual clock alone, for tests of a
// protocol's timers. A quiet pipe stays watched, so that a pass with no
// timer pending is not taken for a hang; advance() moves the clock and runs
// the timers then due.
#ifndef MOLVANE_TESTING_TIMERLOOP_H
#define MOLVANE_TESTING_TIMERLOOP_H

#include <cstdint>

#include "core/Event.h"
#include "testing/LoopDriver.h"

class TimerLoop : public LoopDriver {
 public:
  TimerLoop();

  // Moves the clock by ms and runs the timers now due.
  void advance(uint32_t ms);
  // Moves the clock in steps of at most `step` ms, running the timers due
  // at each.
  void run(uint32_t ms, uint32_t step = 100);

 private:
  Fd quietRead_, quietWrite_;
  Event quiet_;
};

#endif
