// One-shot timers of the event loop. A `TimerEvent` is pending on the loop's
// deadline-ordered list from its construction until it fires or is deleted;
// a `Timer` is the owner's handle, holding at most one pending event: arming
// it replaces that event and destroying it cancels it.
//
// Deadlines are Mux::milliseconds() values (32 bits, wrapping) compared by
// signed difference.
#ifndef MOLVANE_CORE_TIMER_H
#define MOLVANE_CORE_TIMER_H

#include <cstdint>
#include <memory>

#include "core/FDualList.h"

class Timer;

class TimerEvent : public F_dual_list_item<TimerEvent> {
 public:
  TimerEvent() = default;
  TimerEvent(const TimerEvent&) = delete;
  TimerEvent& operator=(const TimerEvent&) = delete;
  virtual ~TimerEvent();
  // Called by the loop after it has taken the event off its list.
  virtual void fire() = 0;

  // Deadline = now + ms; (re)inserted behind events with the same deadline.
  void schedule(unsigned ms);
  // Takes the event off the loop's list when it is pending.
  void reset();
  int32_t compare(const TimerEvent* other) const {
    return static_cast<int32_t>(deadline - other->deadline);
  }

  uint32_t deadline = 0;
  bool pending = false;  // on the loop's timer list
};

class Timer {
 public:
  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() = default;

  // Arms (fn)(this) on object after ms milliseconds, replacing the pending event.
  template <class T>
  void set(unsigned ms, void (T::*fn)(Timer*), T* object);

  // Gives the held event up without deleting it.
  TimerEvent* release() { return event_.release(); }
  // Deletes (and so cancels) the held event unless it is e, then holds e.
  void reset(TimerEvent* e = nullptr) {
    if (event_.get() != e) event_.reset(e);
  }
  TimerEvent* get() const { return event_.get(); }
  bool is_set() const { return event_ != nullptr; }

 private:
  std::unique_ptr<TimerEvent> event_;
};

template <class T>
class ObjTimerEvent2 : public TimerEvent {
 public:
  using Callback = void (T::*)(Timer*);
  ObjTimerEvent2(Timer* owner, Callback fn, T* object, unsigned ms) : owner_(owner), fn_(fn), object_(object) {
    schedule(ms);
  }
  void fire() override {
    Timer* owner = owner_;
    owner->release();
    (object_->*fn_)(owner);
    delete this;
  }

 private:
  Timer* owner_;
  Callback fn_;
  T* object_;
};

template <class T>
class ObjTimerEvent1 : public TimerEvent {
 public:
  using Callback = void (T::*)();
  ObjTimerEvent1(Timer* owner, Callback fn, T* object, unsigned ms) : owner_(owner), fn_(fn), object_(object) {
    schedule(ms);
  }
  void fire() override {
    owner_->release();
    (object_->*fn_)();
    delete this;
  }

 private:
  Timer* owner_;
  Callback fn_;
  T* object_;
};

class SimpleTimerEvent1 : public TimerEvent {
 public:
  SimpleTimerEvent1(Timer* owner, void (*fn)(), unsigned ms) : owner_(owner), fn_(fn) { schedule(ms); }
  void fire() override {
    owner_->release();
    fn_();
    delete this;
  }

 private:
  Timer* owner_;
  void (*fn_)();
};

template <class T>
void Timer::set(unsigned ms, void (T::*fn)(Timer*), T* object) {
  reset(new ObjTimerEvent2<T>(this, fn, object, ms));
}

// A timer whose callback and delay are a static record of the owner class:
//   static const TimerSpec<Slot> kRetry;  TimerSpec<Slot>::SpecTimer<&kRetry> t;
template <class T>
struct TimerSpec {
  void (T::*fn)();
  unsigned ms;

  template <const TimerSpec* Spec>
  class SpecTimer : public Timer {
   public:
    void set(T* object) { reset(new ObjTimerEvent1<T>(this, Spec->fn, object, Spec->ms)); }
  };
};

#endif
