// Multiplexer: the one event loop of the process (the global `multiplexer`).
// Every piece of work after start-up begins in run(): a watched descriptor
// became ready (EventHandler), a one-shot timer fell due (TimerEvent), a
// deferred procedure call is active (Dpc). The loop also keeps the board's
// hardware watchdog alive and measures how long its callbacks take.
#ifndef MOLVANE_CORE_MULTIPLEXER_H
#define MOLVANE_CORE_MULTIPLEXER_H

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <string>

#include "core/Dpc.h"
#include "core/DriverFd.h"
#include "core/Event.h"
#include "core/FDualList.h"
#include "core/Measure.h"
#include "core/Timer.h"
#include "core/TimerPoolPlugin.h"

// A growable array of plain values that is constant-initialised, so the
// loop can be used by other static objects before its own turn comes.
template <class T>
class PodVector {
 public:
  constexpr PodVector() = default;
  PodVector(const PodVector&) = delete;
  PodVector& operator=(const PodVector&) = delete;
  ~PodVector() { std::free(data_); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* data() { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  void resize(size_t n);
  void push_back(const T& v) {
    resize(size_ + 1);
    data_[size_ - 1] = v;
  }
  void insert(size_t pos, const T& v);
  void erase(size_t pos);
  void clear() { size_ = 0; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class Multiplexer {
 public:
  // Called while the plugins are polled, so that one unhooked meanwhile is
  // not asked.
  class TimerPollNotify {
   public:
    virtual ~TimerPollNotify();
    virtual void removeTimerPoolPlugin(TimerPoolPlugin* p) = 0;
  };

  using PollFunction = int (*)(pollfd*, nfds_t, int);

  constexpr Multiplexer() = default;
  Multiplexer(const Multiplexer&) = delete;
  Multiplexer& operator=(const Multiplexer&) = delete;
  ~Multiplexer() = default;

  // The loop; returns when the stop flag is set (at once when it was set
  // before the call) and clears it. With watchdog the device
  // "/dev/misc/gw-wd" is kept alive; with noClockCache false the clock cache
  // is refreshed before the first pass and after every poll.
  void run(bool watchdog, bool noClockCache);
  // Sets the stop flag; safe in a signal handler.
  void terminate() { stop_.store(true, std::memory_order_relaxed); }

  void attach(EventHandler* h);
  void detach(EventHandler* h);
  bool event_exists(EventHandler* h) const;

  void set(TimerEvent* e);
  void reset(TimerEvent* e);
  // Fires the due timers, runs the DPCs once; milliseconds to the next
  // deadline, -1 when no timer is pending.
  int timers_schedule();
  // Milliseconds to the plugins' next deadline, 0 or less for none.
  int timerPoll_schedule();
  void hook(TimerPoolPlugin* p);
  void unhook(TimerPoolPlugin* p);

  void attach(Dpc* d);
  void dettach(Dpc* d);
  void execute_dpc();

  void resetWD();
  // Opens "/dev/misc/gw-wd" and starts it, unless it is open already; false
  // (with a line) when the device cannot be opened or started. From the
  // start the loop must ping within a second: the loop's ping clock starts
  // here, and a loop begun after it pings at once.
  bool open_watchdog();

  // The pieces of run(), for tests that drive the loop pass by pass.
  void begin_run(bool watchdog, bool noClockCache);
  void run_pass();
  void end_run();
  bool stopping() const { return stop_.load(std::memory_order_relaxed); }
  // Passes begun so far; shares a pass counts against (core/PassShare.h)
  // start afresh when it moves. in_pass: inside run_pass.
  uint64_t pass_count() const { return passes_; }
  bool in_pass() const { return inPass_; }

  // Replaces poll() (tests); nullptr restores it. Returns the previous one.
  PollFunction setPollFunction(PollFunction f);

  uint32_t timer_count() const { return timers_.count(); }
  uint32_t watched_count() const { return watched_.size(); }
  uint32_t new_count() const { return new_.size(); }
  size_t dpc_count() const { return activeDpc_.size(); }
  bool watchdog_open() const { return static_cast<bool>(watchdog_); }
  const Measure& dpc_measure() const { return dpcMeasure_; }
  const Measure& event_measure() const { return eventMeasure_; }
  const Measure& timer_measure() const { return timerMeasure_; }
  // The loop's part of the status dump: the three callback measurements,
  // the profile points and a table of the named watched handlers.
  void dump(std::ostream& out) const;
  // Log prefix: "Mux: ".
  void PutHeader(std::ostream& os) const;
  // Handlers in watched order, then the new ones (for the status dump).
  template <class F>
  void for_each_handler(F f) const {
    for (EventHandler* h = watched_.head(); h; h = h->next) f(h);
    for (EventHandler* h = serviced_.head(); h; h = h->next) f(h);
    for (EventHandler* h = new_.head(); h; h = h->next) f(h);
  }

 private:
  class TimerPollGuard;

  F_sorted_list<TimerEvent> timers_;
  F_dual_list<EventHandler> new_;
  F_dual_list<EventHandler> serviced_;
  F_dual_list<EventHandler> watched_;
  PodVector<pollfd> pollArray_;
  PodVector<Dpc*> activeDpc_;
  PodVector<Dpc*> runDpc_;
  std::atomic<bool> stop_{false};
  Measure dpcMeasure_;
  Measure eventMeasure_;
  Measure timerMeasure_;
  PodVector<TimerPoolPlugin*> plugins_;
  TimerPollNotify* pollGuard_ = nullptr;
  DriverFd watchdog_;

  bool clockCache_ = false;
  uint64_t passes_ = 0;
  bool inPass_ = false;
  uint32_t lastPing_ = 0;
  uint32_t watchdogStart_ = 0;
  PollFunction poll_ = nullptr;
};

extern Multiplexer multiplexer;

// The names of the poll bits set in events, joined by "|" ("POLLIN|POLLHUP");
// "" when none of the known bits is set.
std::string PollEventAsText(short events);

#endif
