// The time base of the event loop (Mux::milliseconds and its siblings), the
// clock seam that lets tests drive it, and small timeval helpers.
//
// Loop time (milliseconds, microseconds) is read from a monotonic clock, so a
// step of the wall clock never stalls or rushes timers. Time of day (seconds,
// gettimeval) is the wall clock, for time stamps.
#ifndef MOLVANE_CORE_MUXTIME_H
#define MOLVANE_CORE_MUXTIME_H

#include <sys/select.h>

#include <cstdint>
#include <string>

namespace Mux {

struct timeval {
  int32_t tv_sec;
  int32_t tv_usec;
};

// The source of both clocks. The system clock is installed by default; tests
// install a clock they move by hand.
class Clock {
 public:
  virtual ~Clock();
  virtual uint64_t monotonicMicroseconds() = 0;
  virtual timeval timeOfDay() = 0;
};

// Installs c (nullptr: the system clock); returns the clock it replaces.
Clock* setClock(Clock* c);
Clock& clock();

// Monotonic milliseconds as an unsigned 32-bit value that wraps (~49.7 days).
uint32_t milliseconds();
// Monotonic microseconds truncated to 32 bits (wraps ~71.6 min); durations only.
uint32_t microseconds();
// Seconds of the time of day.
uint32_t seconds();
int gettimeval(timeval& tv);

std::string timevaltostring(const timeval& tv);

void timevaladd(timeval& a, const timeval& b);
void timevalsub(timeval& a, const timeval& b);
void timevaladd2(const timeval& a, const timeval& b, timeval& out);
void timevalsub2(const timeval& a, const timeval& b, timeval& out);
void timevalset(timeval& tv, unsigned long long ms);
timeval make_from_msec(unsigned ms);
timeval make_from_usec(unsigned us);
int64_t timevaldiff(const timeval& a, const timeval& b);
int timevalcompare(const timeval& a, const timeval& b);

struct timeval_timer {
  timeval start{0, 0};
  int32_t period = 0;

  void init(const timeval& s, int32_t p) {
    start = s;
    period = p;
  }
  void init_now(const timeval& s) { start = s; }
  bool is_expired(const timeval& now) const {
    return period > 0 && timevaldiff(start, now) > period;
  }
  void inc() { timevaladd(start, make_from_msec(static_cast<unsigned>(period))); }
};

// A select() descriptor set with its highest member, negative when empty.
struct Set {
  fd_set set;
  int max = -1;

  Set() { FD_ZERO(&set); }
  void add(int fd) {
    FD_SET(fd, &set);
    if (fd > max) max = fd;
  }
  bool has(int fd) const { return FD_ISSET(fd, &set); }
};

int select(Set* r, Set* w, Set* e, timeval* tv);
int select(Set* r, Set* w, Set* e);
int select(Set* r, Set* w);
int select(Set* r);
int select_rd(Set* r, timeval* tv);
int select_wr(Set* w, timeval* tv);

}  // namespace Mux

// Clock cache: while set, every reading above returns the stored time.
void mux_settimeofday();
void mux_cleartimeofday();
Mux::timeval mux_gettimeofday();

#endif
