/*
 * Meters work per loop pass: Begin opens or continues a turn, Take counts, Spent tests, and each
 * first brings the counters up to the current pass through Sync. Outside a pass none of them
 * touches the state.
 */
#include "core/PassShare.h"

#include "core/Multiplexer.h"
#include "core/MuxTime.h"

void PassShare::Sync() const {
  const uint64_t pass = multiplexer.pass_count();
  if (pass == pass_) return;
  pass_ = pass;
  if (!refused_) ++round_;
  refused_ = false;
  taken_ = 0;
  started_ = false;
}

bool PassShare::Spent() const {
  if (!multiplexer.in_pass()) return false;
  Sync();
  if (taken_ >= units_) return true;
  return started_ && Mux::microseconds() - start_ >= us_;
}

bool PassShare::Begin(Member& m) {
  if (!multiplexer.in_pass()) return true;
  Sync();
  // round_ starts at 1 and a new Member at 0, so its first turn is open.
  if (m.round_ == round_ && m.pass_ != pass_) return false;
  if (Spent()) {
    // A turn going on in this pass is over; one not begun keeps its place.
    if (m.round_ != round_) refused_ = true;
    return false;
  }
  if (!started_) {
    started_ = true;
    start_ = Mux::microseconds();
  }
  m.round_ = round_;
  m.pass_ = pass_;
  return true;
}

void PassShare::Take(unsigned n) {
  if (!multiplexer.in_pass()) return;
  Sync();
  taken_ += n;
}

PassShare& PassShare::records() {
  static PassShare share(512, 50000);
  return share;
}

PassShare& PassShare::frames() {
  static PassShare share(256, 50000);
  return share;
}
