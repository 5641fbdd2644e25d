// LoopDriver: drives the event loop pass by pass for tests. It installs a
// manual clock and a scripted poll() in place of the system ones: each poll
// records its wait and, unless a result is scripted, advances the manual
// clock by the wait and reports nothing ready.
#ifndef MOLVANE_TESTING_LOOPDRIVER_H
#define MOLVANE_TESTING_LOOPDRIVER_H

#include <poll.h>

#include <deque>
#include <map>
#include <vector>

#include "testing/ManualClock.h"

class LoopDriver {
 public:
  struct PollCall {
    int timeout;
    std::vector<pollfd> fds;  // as the loop filled them
  };
  // One scripted poll result: readiness bits by descriptor, or an errno.
  struct Result {
    std::map<int, short> ready;
    int error = 0;            // non-zero: poll fails with this errno
    int advanceMillis = -1;   // clock step during this poll; -1: the wait (0 if unbounded)
  };

  LoopDriver();
  ~LoopDriver();
  LoopDriver(const LoopDriver&) = delete;
  LoopDriver& operator=(const LoopDriver&) = delete;

  // Queues the result of a later poll.
  void script(Result r) { script_.push_back(std::move(r)); }
  void ready(int fd, short bits) { script(Result{{{fd, bits}}, 0, -1}); }

  // Runs `passes` passes (run_pass) without the start and end steps.
  void passes(int n = 1);

  ManualClock clock;
  std::vector<PollCall> calls;

 private:
  static int fakePoll(pollfd* fds, nfds_t n, int timeout);
  static LoopDriver* current_;

  std::deque<Result> script_;
  int (*previousPoll_)(pollfd*, nfds_t, int) = nullptr;
};

#endif
