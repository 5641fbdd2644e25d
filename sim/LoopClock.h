// LoopClock: the loop's monotonic clock as a whole-daemon test drives it
// through the control socket. It follows the clock it replaced until held;
// held, it stands still and moves only when advanced; run again, it goes on
// from where it stood, so it never steps back. The time of day is the
// replaced clock's, untouched.
//
// While held, no timer falls due unless advanced: a protocol's time-outs
// wait for the test. Only the loop's next-pass waits (a timer a millisecond
// ahead: the rest of a share) go by: each poll that waits at most that long
// moves the held clock by its wait. Every share of a pass still ends by its
// count.
#ifndef MOLVANE_SIM_LOOPCLOCK_H
#define MOLVANE_SIM_LOOPCLOCK_H

#include <poll.h>

#include <cstdint>

#include "core/MuxTime.h"

namespace Sim {

class LoopClock : public Mux::Clock {
 public:
  // A poll wait this short (ms) passes on a held clock.
  static constexpr int kPassWaitMs = 1;

  // Installs itself over the loop's clock and poll; the destructor puts
  // those back if nothing replaced them meanwhile.
  LoopClock();
  ~LoopClock() override;
  LoopClock(const LoopClock&) = delete;
  LoopClock& operator=(const LoopClock&) = delete;

  uint64_t monotonicMicroseconds() override;
  Mux::timeval timeOfDay() override { return base_->timeOfDay(); }

  void hold();
  void run();
  void advanceMillis(uint64_t ms);
  bool held() const { return held_; }

 private:
  static int poll(pollfd* fds, nfds_t n, int timeout);

  Mux::Clock* base_;      // the clock followed
  Mux::Clock* previous_;  // what setClock gave back (nullptr: the system's)
  bool held_ = false;
  uint64_t heldAt_ = 0;  // the reading while held
  int64_t offset_ = 0;   // the reading less base_'s, while running
  int (*previousPoll_)(pollfd*, nfds_t, int) = nullptr;
};

}  // namespace Sim

#endif
