// Child processes: a `ChildWait` learns, inside the event loop, how the child
// process it is attached to ended. The SIGCHLD handler reaps every finished
// child and passes {pid, wait status} as an 8-byte record through a datagram
// socket pair; the `ChildWaitService` Event on the other end hands each record
// to every waiter attached for that pid, in the order they were attached;
// each leaves the list before its handler runs (so the handler may destroy
// or re-attach it, or destroy a waiter not yet served).
//
// The service lives from static construction (every unit that includes this
// header counts itself) to process exit; ChildWait::Activate() starts the
// reporting.
#ifndef MOLVANE_CORE_CHILDWAIT_H
#define MOLVANE_CORE_CHILDWAIT_H

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <new>

#include "core/Event.h"
#include "core/FDualList.h"

class ChildWaitService;

class ChildWait : public F_dual_list_item<ChildWait> {
 public:
  // Built in place in the waiter's storage, never on the heap.
  class Handler {
   public:
    virtual ~Handler();
    virtual void Invoke(ChildWait& waiter, int status) = 0;
    static void operator delete(void*) {}
  };

  class DummyHandler : public Handler {
   public:
    void Invoke(ChildWait&, int) override {}
  };

  template <class T>
  class THandler1 : public Handler {
   public:
    using Action = void (T::*)(int status);
    THandler1(T* object, Action action) : object_(object), action_(action) {}
    // The call may destroy the waiter and with it this handler.
    void Invoke(ChildWait&, int status) override { (object_->*action_)(status); }

   private:
    T* object_;
    Action action_;
  };

  // Creates the service in the first user's static construction and
  // removes it after the last user's static destruction.
  class UsageCounter {
   public:
    UsageCounter();
    ~UsageCounter();
    UsageCounter(const UsageCounter&) = delete;
    UsageCounter& operator=(const UsageCounter&) = delete;
  };

  static constexpr std::size_t kHandlerStorage = 64;

  ChildWait();
  ~ChildWait();
  ChildWait(const ChildWait&) = delete;
  ChildWait& operator=(const ChildWait&) = delete;

  // Replaces the handler with one calling (object->*action)(status).
  template <class T>
  void Bind(T* object, void (T::*action)(int status)) {
    static_assert(sizeof(THandler1<T>) <= kHandlerStorage, "handler does not fit the waiter");
    static_assert(alignof(THandler1<T>) <= alignof(std::max_align_t), "handler alignment");
    handler_->~Handler();
    handler_ = new (storage_) THandler1<T>(object, action);
  }

  // Waits for pid: (re)appended at the tail of the waiter list.
  void Attach(int pid);
  // Leaves the waiter list; the handler is not called.
  void Detach();

  int pid() const { return pid_; }
  bool is_attached() const;

  // Sends sig to the child this waiter is attached to, unless that child
  // has ended: once reaped, its process id may be another process's, so a
  // child whose end the SIGCHLD handler has taken (its record not yet handed
  // over) is never signalled. Whether it was sent.
  bool Signal(int sig);

  // For a caller that holds the loop in a wait of its own: waits up to
  // timeoutMs for child records and hands each to its waiter, as the loop
  // does. Returns early when a signal interrupts the wait.
  static void Serve(int timeoutMs);

  // Sets up the socket pair and the SIGCHLD handler (once, at start-up).
  static void Activate();
  static void Initialize();
  static void Cleanup();

 private:
  friend class ChildWaitService;

  int pid_ = -1;
  // The order of its newest Attach: a record goes only to the waiters
  // attached before its delivery began.
  uint64_t attachOrder_ = 0;
  alignas(std::max_align_t) unsigned char storage_[kHandlerStorage];
  Handler* handler_;
};

class ChildWaitService {
 public:
  // Records kept by the SIGCHLD handler while the socket pair is full.
  static constexpr unsigned kStoredRecords = 64;

  // The service; null before static construction and after exit.
  static ChildWaitService* childWaitService;

  // The SIGCHLD handler (it uses the signal number only).
  static void SigChldHandlerWrapper(int sig, siginfo_t* info, void* context);
  void OnChildEvent(int fd, short revents);

  // Records waiting in the handler's store; records dropped so far because
  // the store was full too (their waiters never hear of their child).
  static unsigned stored();
  static unsigned lost();

  // Log prefix: "ChildWaitService: ".
  void PutHeader(std::ostream& os) const;

  Event event;
  Fd writeEnd;  // used only by the signal handler
  F_dual_list<ChildWait> waiters;
};

static ChildWait::UsageCounter childWaitUsageCounter;

#endif
