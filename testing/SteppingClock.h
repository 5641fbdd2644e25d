// SteppingClock: a Mux::Clock whose monotonic time moves on by a step at
// every reading, from where the clock it replaces stands, for work that
// must see its own time pass (a share that ends when its time is spent).
// Constructing one installs it; destroying it puts back the clock it
// replaced, unmoved.
//
//   { SteppingClock busy(3000); service.OnDpc(); }  // 3 ms a reading
#ifndef MOLVANE_TESTING_STEPPINGCLOCK_H
#define MOLVANE_TESTING_STEPPINGCLOCK_H

#include <cstdint>

#include "core/MuxTime.h"

class SteppingClock : public Mux::Clock {
 public:
  explicit SteppingClock(uint64_t stepMicros)
      : step_(stepMicros), now_(Mux::clock().monotonicMicroseconds()), timeOfDay_(Mux::clock().timeOfDay()) {
    previous_ = Mux::setClock(this);
  }
  ~SteppingClock() override { Mux::setClock(previous_); }
  SteppingClock(const SteppingClock&) = delete;
  SteppingClock& operator=(const SteppingClock&) = delete;

  uint64_t monotonicMicroseconds() override { return now_ += step_; }
  Mux::timeval timeOfDay() override { return timeOfDay_; }

 private:
  uint64_t step_;
  uint64_t now_;
  Mux::timeval timeOfDay_;
  Mux::Clock* previous_ = nullptr;
};

#endif
