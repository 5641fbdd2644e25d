/*
 * Turns clock differences into running statistics; begin() must come before each end().
 */
#include "core/Measure.h"

#include <ostream>

#include "core/MuxTime.h"

void Measure::begin() { stamp_ = Mux::microseconds(); }

uint32_t Measure::end() {
  // Unsigned subtraction survives one counter wrap: 5 - 0xfffffffb gives 10.
  uint32_t d = Mux::microseconds() - stamp_;
  sample(d);
  return d;
}

void Measure::sample(uint32_t d) {
  if (first_) {
    first_ = false;
    min_ = max_ = last_ = d;
    count_ = 1;
    return;
  }
  ++count_;
  if (d < min_) min_ = d;
  if (d > max_) max_ = d;
  last_ = d;
}

void Measure::put(std::ostream& os) const {
  os << "min=" << min_ << " max=" << max_ << " avg=" << last_ << " counter=" << count_;
}
