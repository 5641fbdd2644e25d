#include "core/LineBudget.h"

bool LineBudget::Take(unsigned long weight) {
  if (used_ < lines_) {
    ++used_;
    runLogged_ = true;
    if (!period_.is_set()) period_.set(kPeriodMs, &LineBudget::OnPeriod, this);
    return true;
  }
  pending_ += weight;
  return false;
}

void LineBudget::EndRun() {
  // A run that began over the budget has no line of its own: its count goes
  // with the period's, so that short runs one after another stay a line a
  // period.
  if (runLogged_) WritePending();
  runLogged_ = false;
}

void LineBudget::OnPeriod(Timer*) {
  if (pending_ == 0) {
    // A quiet period: lines in full again.
    used_ = 0;
    return;
  }
  WritePending();
  period_.set(kPeriodMs, &LineBudget::OnPeriod, this);
}

void LineBudget::WritePending() {
  if (pending_ == 0) return;
  const unsigned long count = pending_;
  pending_ = 0;
  report_(count);
}
