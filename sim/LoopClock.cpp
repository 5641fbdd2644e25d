/*
 * Puts a clock that can be held in place of the loop's, with a poll function beside it. Readings
 * come from the replaced clock plus offset_, or from heldAt_ while held; hold() and run() carry
 * the value across from one to the other. The static poll finds its object through installed, so
 * the last one constructed is the one served.
 */
#include "sim/LoopClock.h"

#include "core/Multiplexer.h"

namespace Sim {
namespace {

LoopClock* installed = nullptr;

}  // namespace

// base_ is declared before previous_, so it takes the current clock before setClock replaces it.
LoopClock::LoopClock() : base_(&Mux::clock()), previous_(Mux::setClock(this)) {
  previousPoll_ = multiplexer.setPollFunction(&LoopClock::poll);
  installed = this;
}

LoopClock::~LoopClock() {
  if (&Mux::clock() == this) Mux::setClock(previous_);
  if (installed == this) {
    // Whoever replaced this poll since keeps theirs.
    Multiplexer::PollFunction now = multiplexer.setPollFunction(previousPoll_);
    if (now != &LoopClock::poll) multiplexer.setPollFunction(now);
    installed = nullptr;
  }
}

int LoopClock::poll(pollfd* fds, nfds_t n, int timeout) {
  LoopClock* c = installed;
  const int r = c && c->previousPoll_ ? c->previousPoll_(fds, n, timeout) : ::poll(fds, n, timeout);
  // The loop asked to be woken by then: the wait counts as gone by.
  if (c && c->held_ && timeout > 0 && timeout <= kPassWaitMs) c->heldAt_ += static_cast<uint64_t>(timeout) * 1000u;
  return r;
}

uint64_t LoopClock::monotonicMicroseconds() {
  if (held_) return heldAt_;
  return static_cast<uint64_t>(static_cast<int64_t>(base_->monotonicMicroseconds()) + offset_);
}

void LoopClock::hold() {
  if (held_) return;
  heldAt_ = monotonicMicroseconds();
  held_ = true;
}

void LoopClock::run() {
  if (!held_) return;
  // Held at 5000 with the base clock at 9000, the offset becomes -4000 and readings resume at
  // 5000.
  offset_ = static_cast<int64_t>(heldAt_) - static_cast<int64_t>(base_->monotonicMicroseconds());
  held_ = false;
}

void LoopClock::advanceMillis(uint64_t ms) {
  const uint64_t us = ms * 1000u;
  if (held_)
    heldAt_ += us;
  else
    offset_ += static_cast<int64_t>(us);
}

}  // namespace Sim
