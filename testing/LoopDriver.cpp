/*
 * Replaces the event loop's poll with a function that records each call, takes the next scripted
 * result and moves the manual clock. The hook is a plain function, so it finds its driver through
 * current_, and only one driver can be active at a time.
 */
#include "testing/LoopDriver.h"

#include <errno.h>

#include <iostream>

#include "core/Multiplexer.h"

LoopDriver* LoopDriver::current_ = nullptr;

LoopDriver::LoopDriver() {
  current_ = this;
  previousPoll_ = multiplexer.setPollFunction(&LoopDriver::fakePoll);
}

LoopDriver::~LoopDriver() {
  // A stop a test requested ends with it, as the end of a run would.
  if (multiplexer.stopping()) {
    // With no buffer, clog drops what end_run() writes to it.
    std::streambuf* saved = std::clog.rdbuf(nullptr);
    multiplexer.end_run();
    std::clog.rdbuf(saved);
    std::clog.clear();
  }
  multiplexer.setPollFunction(previousPoll_);
  current_ = nullptr;
}

void LoopDriver::passes(int n) {
  for (int i = 0; i < n; ++i) multiplexer.run_pass();
}

int LoopDriver::fakePoll(pollfd* fds, nfds_t n, int timeout) {
  LoopDriver& self = *current_;
  // Copied before revents is written, so the record shows what the loop asked for.
  self.calls.push_back(PollCall{timeout, std::vector<pollfd>(fds, fds + n)});
  Result r;
  if (!self.script_.empty()) {
    r = std::move(self.script_.front());
    self.script_.pop_front();
  }
  int step = r.advanceMillis >= 0 ? r.advanceMillis : (timeout > 0 ? timeout : 0);
  self.clock.advanceMillis(static_cast<uint64_t>(step));
  if (r.error) {
    errno = r.error;
    return -1;
  }
  int count = 0;
  for (nfds_t i = 0; i < n; ++i) {
    auto it = r.ready.find(fds[i].fd);
    fds[i].revents = it == r.ready.end() ? 0 : it->second;
    if (fds[i].revents) ++count;
  }
  return count;
}
