// Shared by the fuzz targets that drive a link on the loop: checks that abort
// with the target's name, a clock the input moves, and one input's run, which
// silences the standard streams and finds every packet block back at its end.
#ifndef MOLVANE_FUZZ_FUZZRUN_H
#define MOLVANE_FUZZ_FUZZRUN_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <vector>

#include "core/Multiplexer.h"
#include "core/MuxTime.h"
#include "core/Packet.h"

namespace fuzzrun {

// The name failed checks are reported under; set by Run.
inline const char* target = "fuzz";

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
  }
}

class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class Clock : public Mux::Clock {
 public:
  uint64_t monotonicMicroseconds() override { return now; }
  Mux::timeval timeOfDay() override { return {1000000000, 0}; }
  uint64_t now = 1000000;
};

// One input's run: the loop runs on `clock` and std::clog, std::cout and
// std::cerr write nowhere while it lives. Its end checks that every packet
// block taken since its start is back in the pool, so whatever holds packets
// must go before it.
class Run {
 public:
  explicit Run(const char* name)
      : previousClock_(Mux::setClock(&clock)),
        savedLog_(std::clog.rdbuf(null())),
        savedOut_(std::cout.rdbuf(null())),
        savedErr_(std::cerr.rdbuf(null())),
        poolBefore_(Packet::pool_free()) {
    target = name;
  }
  ~Run() {
    check(Packet::pool_free() == poolBefore_, "packet blocks lost");
    std::cerr.rdbuf(savedErr_);
    std::cout.rdbuf(savedOut_);
    std::clog.rdbuf(savedLog_);
    Mux::setClock(previousClock_);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Moves the clock on and runs the timers now due.
  void advance(uint64_t microseconds) {
    clock.now += microseconds;
    multiplexer.timers_schedule();
  }

  Clock clock;

 private:
  static NullBuffer* null() {
    static NullBuffer buffer;
    return &buffer;
  }

  Mux::Clock* previousClock_;
  std::streambuf* savedLog_;
  std::streambuf* savedOut_;
  std::streambuf* savedErr_;
  unsigned poolBefore_;
};

// The input's steps, read from octet `from` on; a read past its end gives 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size, size_t from) : data_(data), size_(size), at_(from) {}

  bool more() const { return at_ < size_; }
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  // A length octet, then that many octets or as many as are left.
  std::vector<uint8_t> frame() {
    size_t length = next();
    if (length > size_ - at_) length = size_ - at_;
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + length);
    at_ += length;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_;
};

}  // namespace fuzzrun

#endif
