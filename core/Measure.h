// Measure: duration statistics in microseconds (minimum, maximum, last
// sample, count), taken around loop callbacks and printed in the status dump.
#ifndef MOLVANE_CORE_MEASURE_H
#define MOLVANE_CORE_MEASURE_H

#include <cstdint>
#include <iosfwd>

class Measure {
 public:
  void begin();
  // Closes one sample; returns its duration.
  uint32_t end();
  // "min=.. max=.. avg=.. counter=.."; "avg" is the last sample.
  void put(std::ostream& os) const;

  uint32_t minimum() const { return min_; }
  uint32_t maximum() const { return max_; }
  uint32_t last() const { return last_; }
  uint32_t count() const { return count_; }

  // Records one sample of d microseconds.
  void sample(uint32_t d);

 private:
  uint32_t min_ = 0;
  uint32_t max_ = 0;
  uint32_t last_ = 0;
  bool first_ = true;
  uint32_t stamp_ = 0;
  uint32_t count_ = 0;
};

#endif
