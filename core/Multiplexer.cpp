#include "core/Multiplexer.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <new>
#include <utility>

#include "core/Log.h"
#include "core/MuxTime.h"

namespace {

constexpr uint32_t kPingInterval = 1000;       // the watchdog must see a PING this often
constexpr uint32_t kMaxTimerWait = 7200000;    // longer waits mean a broken timer list
constexpr uint32_t kBrokenListDelay = 1000;
constexpr const char* kWatchdogDevice = "/dev/misc/gw-wd";

}  // namespace

// Constant-initialised: other static objects may attach before main.
#if defined(__clang__)
[[clang::require_constant_initialization]]
#endif
Multiplexer multiplexer;

template <class T>
void PodVector<T>::resize(size_t n) {
  if (n > capacity_) {
    size_t cap = std::max<size_t>(n, capacity_ ? capacity_ * 2 : 8);
    T* p = static_cast<T*>(std::realloc(data_, cap * sizeof(T)));
    if (!p) throw std::bad_alloc();
    data_ = p;
    capacity_ = cap;
  }
  size_ = n;
}

template <class T>
void PodVector<T>::insert(size_t pos, const T& v) {
  resize(size_ + 1);
  for (size_t i = size_ - 1; i > pos; --i) data_[i] = data_[i - 1];
  data_[pos] = v;
}

template <class T>
void PodVector<T>::erase(size_t pos) {
  for (size_t i = pos; i + 1 < size_; ++i) data_[i] = data_[i + 1];
  --size_;
}

template class PodVector<pollfd>;
template class PodVector<Dpc*>;
template class PodVector<TimerPoolPlugin*>;

Multiplexer::TimerPollNotify::~TimerPollNotify() = default;

// ---- descriptor handlers ----

bool Multiplexer::event_exists(EventHandler* h) const {
  return new_.contains(h) || serviced_.contains(h) || watched_.contains(h);
}

void Multiplexer::attach(EventHandler* h) {
  if (event_exists(h)) {
    std::cerr << "duplicate multiplexer attach " << std::flush;
    std::cerr << '"' << h->event_name() << '"' << " ignored." << std::endl;
    return;
  }
  new_.insert_to_tail(h);
}

void Multiplexer::detach(EventHandler* h) {
  for (F_dual_list<EventHandler>* list : {&new_, &serviced_, &watched_}) {
    if (list->contains(h)) {
      list->remove(h);
      return;
    }
  }
  std::cerr << "indvalid Multiplexer::detach " << std::flush;
  std::cerr << h->event_name() << std::endl;
}

// ---- deferred procedure calls ----

void Multiplexer::attach(Dpc* d) {
  auto it = std::lower_bound(activeDpc_.begin(), activeDpc_.end(), d, std::less<Dpc*>());
  if (it != activeDpc_.end() && *it == d) return;
  activeDpc_.insert(static_cast<size_t>(it - activeDpc_.begin()), d);
}

void Multiplexer::dettach(Dpc* d) {
  for (PodVector<Dpc*>* list : {&activeDpc_, &runDpc_}) {
    for (size_t i = 0; i < list->size(); ++i) {
      if ((*list)[i] == d) {
        list->erase(i);
        break;
      }
    }
  }
}

void Multiplexer::execute_dpc() {
  runDpc_.resize(activeDpc_.size());
  std::copy(activeDpc_.begin(), activeDpc_.end(), runDpc_.begin());
  // A callback may deactivate (or destroy) any Dpc: dettach takes it off the
  // run list too, so it is not called later in this run.
  while (!runDpc_.empty()) {
    Dpc* d = runDpc_[0];
    runDpc_.erase(0);
    dpcMeasure_.begin();
    if (DpcHandler* h = d->handler()) h->Invoke();
    dpcMeasure_.end();
  }
}

// ---- timers ----

void Multiplexer::set(TimerEvent* e) {
  if (e->pending) timers_.remove(e);
  timers_.insert_to_tail_by_grown(e);
  e->pending = true;
}

void Multiplexer::reset(TimerEvent* e) {
  if (!e->pending) return;
  timers_.remove(e);
  e->pending = false;
}

int Multiplexer::timers_schedule() {
  const uint32_t now = Mux::milliseconds();
  while (TimerEvent* head = timers_.head()) {
    if (static_cast<int32_t>(now - head->deadline) < 0) break;
    timers_.remove_from_head();
    head->pending = false;
    timerMeasure_.begin();
    head->fire();
    timerMeasure_.end();
  }
  execute_dpc();
  TimerEvent* head = timers_.head();
  if (!head) return -1;
  uint32_t wait = head->deadline - now;
  if (static_cast<int32_t>(wait) <= 0) return 0;
  if (wait <= kMaxTimerWait) return static_cast<int>(wait);
  std::cerr << "******** RUNTIME ERROR CONDITION *************"
            << "Multiplexer::timers_schedule() invalid wait time detected!" << std::endl
            << "now = " << now << std::endl
            << "first = " << head->deadline << std::endl
            << "count = " << timers_.count() << std::endl;
  for (TimerEvent* e = timers_.head(); e; e = e->next) e->deadline = now + kBrokenListDelay;
  return static_cast<int>(kBrokenListDelay);
}

class Multiplexer::TimerPollGuard : public Multiplexer::TimerPollNotify {
 public:
  explicit TimerPollGuard(PodVector<TimerPoolPlugin*>& loopList) : loopList_(loopList) {}
  void removeTimerPoolPlugin(TimerPoolPlugin* p) override {
    remove(loopList_, p);
    remove(toPoll_, p);
  }
  static void remove(PodVector<TimerPoolPlugin*>& list, TimerPoolPlugin* p) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == p) {
        list.erase(i);
        return;
      }
  }

  PodVector<TimerPoolPlugin*>& loopList_;
  PodVector<TimerPoolPlugin*> toPoll_;
};

void Multiplexer::hook(TimerPoolPlugin* p) { plugins_.push_back(p); }

void Multiplexer::unhook(TimerPoolPlugin* p) {
  if (pollGuard_)
    pollGuard_->removeTimerPoolPlugin(p);
  else
    TimerPollGuard::remove(plugins_, p);
}

int Multiplexer::timerPoll_schedule() {
  if (plugins_.empty()) return -1;
  TimerPollGuard guard(plugins_);
  pollGuard_ = &guard;
  for (TimerPoolPlugin* p : plugins_) guard.toPoll_.push_back(p);
  plugins_.clear();
  int minimum = 0x7fffffff;
  while (!guard.toPoll_.empty()) {
    TimerPoolPlugin* p = guard.toPoll_[0];
    guard.toPoll_.erase(0);
    plugins_.push_back(p);
    int r = p->timerPoll();
    if (r >= 0 && r < minimum) minimum = r;
  }
  pollGuard_ = nullptr;
  return minimum;
}

void Multiplexer::PutHeader(std::ostream& os) const { os << "Mux: "; }

// ---- watchdog ----

void Multiplexer::resetWD() {
  if (!watchdog_) return;
  if (watchdog_.Write("PING", 4) != 4) {
    int err = errno;
    Log::error(*this) << "ping watchdog failed: " << strerror(err) << std::endl;
  }
}

bool Multiplexer::open_watchdog() {
  if (watchdog_) return true;
  DriverFd fd = DriverFd::Open(kWatchdogDevice, O_WRONLY);
  if (!fd) {
    int err = errno;
    Log::error(*this) << "fail to open watchdog: " << strerror(err) << std::endl;
    return false;
  }
  if (fd.Write("START", 5) != 5) {
    int err = errno;
    Log::error(*this) << "fail to activate watchdog: " << strerror(err) << std::endl;
    return false;
  }
  watchdog_ = std::move(fd);
  // From START the loop owes a PING within a second, whatever comes first.
  watchdogStart_ = Mux::milliseconds();
  lastPing_ = 0;
  return true;
}

// ---- the loop ----

Multiplexer::PollFunction Multiplexer::setPollFunction(PollFunction f) {
  PollFunction old = poll_;
  poll_ = f;
  return old;
}

void Multiplexer::begin_run(bool watchdog, bool noClockCache) {
  // A stop requested before the loop starts (a SIGTERM during start-up) is
  // kept: run() then ends at once. end_run() clears it for the next run.
  clockCache_ = !noClockCache;
  const bool startedBefore = static_cast<bool>(watchdog_);
  if (watchdog) open_watchdog();
  if (clockCache_) mux_settimeofday();
  // A watchdog started before (the start-up's time since START counts
  // against its second) gets its first PING as the loop begins.
  if (startedBefore) {
    lastPing_ = Mux::milliseconds();
    if (lastPing_ == 0) lastPing_ = 1;
    resetWD();
  }
}

void Multiplexer::run_pass() {
  ++passes_;
  inPass_ = true;
  struct PassEnd {
    bool& in;
    ~PassEnd() { in = false; }
  } const passEnd{inPass_};
  // 1-3: timers (and the first DPC run), plugins, the wait.
  int wait = timers_schedule();
  int pluginWait = timerPoll_schedule();
  if (pluginWait > 0 && (wait < 0 || pluginWait < wait)) wait = pluginWait;

  // 4: newly attached handlers join behind the watched ones.
  while (EventHandler* h = new_.remove_from_head()) watched_.insert_to_tail(h);

  // 7: nothing can ever wake the loop.
  if (wait < 0 && watched_.empty()) {
    std::cerr << "multiplexer: system hang detected!!!" << std::endl;
    std::abort();
  }

  // 8: while watched, never wait past the next due PING.
  if (watchdog_) {
    uint32_t now = Mux::milliseconds();
    uint32_t since = now - (lastPing_ ? lastPing_ : watchdogStart_);
    int left = since >= kPingInterval ? 0 : static_cast<int>(kPingInterval - since);
    if (wait < 0 || wait > left) wait = left;
  }

  // 9: the second DPC run; then the poll array is built from the handlers
  // still watched, so every entry belongs to a live handler.
  execute_dpc();
  if (pollArray_.size() != watched_.size()) pollArray_.resize(watched_.size());
  size_t i = 0;
  for (EventHandler* h = watched_.head(); h; h = h->next) h->shedule_event(pollArray_[i++]);

  // 10-12: wait, then ping.
  int n = (poll_ ? poll_ : ::poll)(pollArray_.data(), pollArray_.size(), wait);
  int pollErrno = errno;
  if (clockCache_) mux_settimeofday();
  if (watchdog_) {
    uint32_t now = Mux::milliseconds();
    if (lastPing_ == 0 || now < lastPing_ || now - lastPing_ >= kPingInterval) {
      lastPing_ = now;
      resetWD();
    }
  }

  // 13: serve.
  if (n == 0) return;
  if (n < 0) {
    if (pollErrno == EINTR) return;
    std::cerr << "multiplexer poll failed: " << strerror(pollErrno) << std::endl;
    std::abort();
  }
  i = 0;
  for (EventHandler* h = watched_.head(); h; h = h->next) h->readiness = pollArray_[i++].revents;
  while (!stopping()) {
    EventHandler* h = watched_.remove_from_head();
    if (!h) break;
    serviced_.insert_to_tail(h);
    eventMeasure_.begin();
    h->svc_event();  // may detach or delete any handler, this one included
    eventMeasure_.end();
  }
  // Handlers not served because of the stop flag stay watched, in order.
  while (EventHandler* h = watched_.remove_from_head()) serviced_.insert_to_tail(h);
  watched_.merge(serviced_);
}

void Multiplexer::end_run() {
  Log::debug(*this) << "terminating..." << std::endl;
  if (watchdog_) {
    if (watchdog_.Write("STOP", 4) != 4) {
      int err = errno;
      Log::error(*this) << "stop watchdog failed: " << strerror(err) << std::endl;
    }
    watchdog_.close();
  }
  if (clockCache_) mux_cleartimeofday();
  clockCache_ = false;
  stop_.store(false, std::memory_order_relaxed);
}

void Multiplexer::run(bool watchdog, bool noClockCache) {
  begin_run(watchdog, noClockCache);
  while (!stopping()) run_pass();
  end_run();
}
