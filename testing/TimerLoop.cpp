/*
 * Splits simulated time into steps: run(250) calls advance() with 100, 100 and 50, and each call
 * moves the clock before passes(1).
 */
#include "testing/TimerLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

TimerLoop::TimerLoop() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) std::abort();
  quietRead_ = Fd(p[0]);
  quietWrite_ = Fd(p[1]);
  quiet_.Schedule(quietRead_, POLLIN);
}

void TimerLoop::advance(uint32_t ms) {
  clock.advanceMillis(ms);
  Result r;
  r.advanceMillis = 0;
  script(r);
  passes(1);
}

void TimerLoop::run(uint32_t ms, uint32_t step) {
  while (ms > 0) {
    // step must be above 0, or ms never shrinks.
    const uint32_t d = ms < step ? ms : step;
    advance(d);
    ms -= d;
  }
}
