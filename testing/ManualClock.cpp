/*
 * Stands in as the loop's clock and moves only when its callers move it.
 */
#include "testing/ManualClock.h"

ManualClock::ManualClock() { previous_ = Mux::setClock(this); }

ManualClock::~ManualClock() { Mux::setClock(previous_); }

void ManualClock::advanceMicros(uint64_t us) {
  monotonic_ += us;
  // 900000 plus 200000 carries one second and leaves 100000.
  uint64_t usec = static_cast<uint64_t>(timeOfDay_.tv_usec) + us % 1000000u;
  timeOfDay_.tv_sec = static_cast<int32_t>(timeOfDay_.tv_sec + static_cast<int64_t>(us / 1000000u + usec / 1000000u));
  timeOfDay_.tv_usec = static_cast<int32_t>(usec % 1000000u);
}
