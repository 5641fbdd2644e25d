// Deferred procedure calls: a `Dpc` stays active from Activate until
// Deactivate and is called by the event loop twice in every pass, right after
// the due timers and right before the loop waits. One-shot users deactivate it
// in their callback.
#ifndef MOLVANE_CORE_DPC_H
#define MOLVANE_CORE_DPC_H

class DpcHandler {
 public:
  virtual void Invoke() = 0;
  virtual ~DpcHandler();
};

class DpcHandler1 : public DpcHandler {
 public:
  explicit DpcHandler1(void (*fn)()) : fn_(fn) {}
  void Invoke() override { fn_(); }

 private:
  void (*fn_)();
};

template <class T>
class TDpcHandler : public DpcHandler {
 public:
  TDpcHandler(T* object, void (T::*fn)()) : object_(object), fn_(fn) {}
  void Invoke() override { (object_->*fn_)(); }

 private:
  T* object_;
  void (T::*fn_)();
};

class Dpc {
 public:
  Dpc() = default;
  Dpc(const Dpc&) = delete;
  Dpc& operator=(const Dpc&) = delete;
  // Leaves the loop and deletes the handler, so a Dpc destroyed while
  // active (also from its own callback) is never called again.
  ~Dpc();

  // Deletes the handler bound so far, then holds h.
  void Bind(DpcHandler* h);
  template <class T>
  void Bind(T* object, void (T::*fn)()) {
    Bind(new TDpcHandler<T>(object, fn));
  }

  void Activate();
  void Deactivate();
  bool is_active() const { return active_; }
  DpcHandler* handler() const { return handler_; }

 private:
  DpcHandler* handler_ = nullptr;
  bool active_ = false;
};

#endif
