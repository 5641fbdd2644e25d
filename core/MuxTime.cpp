/*
 * Answers time queries either live from the installed Clock or from one stored pair of readings,
 * monotonic and wall clock. mux_settimeofday() stores the pair, and from then on the readings
 * stand still until it is called again or mux_cleartimeofday() drops back to live time. The
 * timeval arithmetic and the select() wrappers work only on their arguments and never consult that
 * state.
 */
#include "core/MuxTime.h"

#include <sys/time.h>
#include <time.h>

#include <cstdio>

namespace Mux {
namespace {

class SystemClock : public Clock {
 public:
  uint64_t monotonicMicroseconds() override {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened before the multiplication, so the product is formed in 64 bits: 3 s and
    // 4500 ns give 3000004.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  }
  timeval timeOfDay() override {
    struct ::timeval tv;
    gettimeofday(&tv, nullptr);
    return timeval{static_cast<int32_t>(tv.tv_sec), static_cast<int32_t>(tv.tv_usec)};
  }
};

SystemClock systemClock;
Clock* current = &systemClock;

// The cached reading of both clocks; valid while `cached` is set.
bool cached = false;
uint64_t cachedMonotonic = 0;
timeval cachedTimeOfDay{0, 0};

uint64_t monotonicNow() { return cached ? cachedMonotonic : current->monotonicMicroseconds(); }

}  // namespace

Clock::~Clock() = default;

// Returns null when the system clock was installed, so the result can be handed back later to
// restore the previous state. The clock is not owned and must outlive its installation. A filled
// cache keeps serving the old clock's readings until it is refreshed or cleared.
Clock* setClock(Clock* c) {
  Clock* old = current == &systemClock ? nullptr : current;
  current = c ? c : &systemClock;
  return old;
}

Clock& clock() { return *current; }

// Dividing before truncating lets the result run through the full 32-bit range: at 4294967296
// microseconds this gives 4294967, while microseconds() is back at 0.
uint32_t milliseconds() { return static_cast<uint32_t>(monotonicNow() / 1000u); }
uint32_t microseconds() { return static_cast<uint32_t>(monotonicNow()); }
uint32_t seconds() { return static_cast<uint32_t>(mux_gettimeofday().tv_sec); }

int gettimeval(timeval& tv) {
  tv = mux_gettimeofday();
  return 0;
}

std::string timevaltostring(const timeval& tv) {
  time_t secs = tv.tv_sec;
  struct tm tmv;
  localtime_r(&secs, &tmv);
  char date[64];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tmv);
  char out[96];
  snprintf(out, sizeof out, "%s.%06ld", date, static_cast<long>(tv.tv_usec));
  return out;
}

// Brings tv_usec into 0..999999 by carrying or borrowing whole seconds; {2, -200000} becomes {1,
// 800000}. timevalcompare() relies on this form.
static void normalise(timeval& t) {
  while (t.tv_usec >= 1000000) {
    t.tv_usec -= 1000000;
    ++t.tv_sec;
  }
  while (t.tv_usec < 0) {
    t.tv_usec += 1000000;
    --t.tv_sec;
  }
}

void timevaladd(timeval& a, const timeval& b) {
  a.tv_sec += b.tv_sec;
  a.tv_usec += b.tv_usec;
  normalise(a);
}

void timevalsub(timeval& a, const timeval& b) {
  a.tv_sec -= b.tv_sec;
  a.tv_usec -= b.tv_usec;
  normalise(a);
}

void timevaladd2(const timeval& a, const timeval& b, timeval& out) {
  out = a;
  timevaladd(out, b);
}

// out is overwritten before b is read, so out may be the same object as a but not as b.
void timevalsub2(const timeval& a, const timeval& b, timeval& out) {
  out = a;
  timevalsub(out, b);
}

void timevalset(timeval& tv, unsigned long long ms) {
  tv.tv_sec = static_cast<int32_t>(ms / 1000);
  tv.tv_usec = static_cast<int32_t>((ms % 1000) * 1000);
}

timeval make_from_msec(unsigned ms) {
  timeval tv;
  timevalset(tv, ms);
  return tv;
}

timeval make_from_usec(unsigned us) {
  return timeval{static_cast<int32_t>(us / 1000000u), static_cast<int32_t>(us % 1000000u)};
}

// Whole milliseconds from a to b, or 0 when b is earlier. The microsecond part may be negative:
// {1, 900000} to {3, 100000} is 2000 - 800 = 1200.
int64_t timevaldiff(const timeval& a, const timeval& b) {
  if (timevalcompare(b, a) < 0) return 0;
  return (static_cast<int64_t>(b.tv_sec) - a.tv_sec) * 1000 +
         (static_cast<int64_t>(b.tv_usec) - a.tv_usec) / 1000;
}

int timevalcompare(const timeval& a, const timeval& b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec ? -1 : 1;
  if (a.tv_usec != b.tv_usec) return a.tv_usec < b.tv_usec ? -1 : 1;
  return 0;
}

static int max_fd(Set* r, Set* w, Set* e) {
  int m = -1;
  for (Set* s : {r, w, e})
    if (s && s->max > m) m = s->max;
  return m;
}

// An empty set is passed as null, which select() ignores.
static fd_set* raw(Set* s) { return s && s->max >= 0 ? &s->set : nullptr; }

// The timeout is copied because select() may modify it; a null tv waits without limit. The sets
// are overwritten with the ready descriptors, so refill them before another call.
int select(Set* r, Set* w, Set* e, timeval* tv) {
  struct ::timeval t;
  struct ::timeval* tp = nullptr;
  if (tv) {
    t.tv_sec = tv->tv_sec;
    t.tv_usec = tv->tv_usec;
    tp = &t;
  }
  return ::select(max_fd(r, w, e) + 1, raw(r), raw(w), raw(e), tp);
}

int select(Set* r, Set* w, Set* e) { return select(r, w, e, nullptr); }
int select(Set* r, Set* w) { return select(r, w, nullptr, nullptr); }
int select(Set* r) { return select(r, nullptr, nullptr, nullptr); }
int select_rd(Set* r, timeval* tv) { return select(r, nullptr, nullptr, tv); }
int select_wr(Set* w, timeval* tv) { return select(nullptr, w, nullptr, tv); }

}  // namespace Mux

// Reads the installed clock directly, so a repeated call refreshes a cache that is already set.
void mux_settimeofday() {
  Mux::cached = false;
  Mux::cachedMonotonic = Mux::current->monotonicMicroseconds();
  Mux::cachedTimeOfDay = Mux::current->timeOfDay();
  Mux::cached = true;
}

void mux_cleartimeofday() { Mux::cached = false; }

Mux::timeval mux_gettimeofday() { return Mux::cached ? Mux::cachedTimeOfDay : Mux::current->timeOfDay(); }
