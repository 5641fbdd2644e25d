// ManualClock: a Mux::Clock that tests move by hand. Constructing one installs
// it as the loop's clock; destroying it puts back the clock it replaced.
// Monotonic time and time of day are both settable; advancing moves both.
#ifndef MOLVANE_TESTING_MANUALCLOCK_H
#define MOLVANE_TESTING_MANUALCLOCK_H

#include <cstdint>

#include "core/MuxTime.h"

class ManualClock : public Mux::Clock {
 public:
  // Starts at monotonic 1 s and time of day 2001-09-09 01:46:40 UTC.
  ManualClock();
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  uint64_t monotonicMicroseconds() override { return monotonic_; }
  Mux::timeval timeOfDay() override { return timeOfDay_; }

  // Sets the monotonic time only; the time of day stays.
  void setMonotonicMicros(uint64_t us) { monotonic_ = us; }
  void setTimeOfDay(const Mux::timeval& tv) { timeOfDay_ = tv; }
  // Moves both clocks forward.
  void advanceMicros(uint64_t us);
  void advanceMillis(uint64_t ms) { advanceMicros(ms * 1000u); }

 private:
  uint64_t monotonic_ = 1000000u;
  Mux::timeval timeOfDay_{1000000000, 0};
  Mux::Clock* previous_ = nullptr;
};

#endif
