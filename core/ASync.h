// ASync: two event-driven helpers for slots that must not block the loop.
//
// ASync::Copy pumps a byte stream from one descriptor to another through its
// own buffer, reading and writing as the descriptors become ready, and
// reports its end once through a completion handler. One pass of the loop
// moves at most kPassBytes (and the buffer it has begun): past that the copy
// waits for the source's next readiness report, so a source that is always
// ready (a file) or a fast peer, towards a destination that takes every
// write, goes on pass after pass instead of holding one. Give it non-blocking
// descriptors: it reads at once on Start and a blocking read or write would
// stall the loop. The side that is a board device is read or written through
// the driver, an interruption retried a few times at most (DriverRetry.h);
// one past that counts as any other error.
//
// ASync::Connect opens a non-blocking TCP connection to "a.b.c.d:port" with
// a time-out and reports once whether it connected, handing the connected
// descriptor to its handler.
#ifndef MOLVANE_CORE_ASYNC_H
#define MOLVANE_CORE_ASYNC_H

#include <poll.h>

#include <memory>
#include <string>

#include "core/Event.h"
#include "core/Timer.h"

namespace ASync {

class Copy {
 public:
  struct Status {
    enum Type { failed = 4, done = 5, aborted = 6 };
  };
  // Running states; a finished copy holds its Status::Type.
  enum State { idle = 0, copying = 1, draining = 2, flushing = 3 };
  // Which descriptor is a board device.
  enum class Device { none, source, destination };

  // Poll masks: reading, writing, and the end wait (0: none).
  struct EventsParams {
    int src = POLLIN;
    int dst = POLLOUT;
    int flush = POLLWRNORM;
  };

  class Handler {
   public:
    virtual ~Handler();
    virtual void Invoke(Status::Type status) = 0;
  };

  template <class T>
  class THandler : public Handler {
   public:
    using Action = void (T::*)(Status::Type);
    THandler(Action action, T* object) : action_(action), object_(object) {}
    void Invoke(Status::Type status) override { (object_->*action_)(status); }

   private:
    Action action_;
    T* object_;
  };

  Copy();
  // Closes everything; the handler is not called.
  ~Copy();
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  // Takes ownership of h, deleting the previous handler.
  void Bind(Handler* h);
  template <class T>
  void Bind(void (T::*action)(Status::Type), T* object) {
    Bind(new THandler<T>(action, object));
  }
  void UnBind();

  // Both end a running copy with Status::aborted.
  void set_events(const EventsParams& params);
  // 0 drops the buffer (Start then makes the default one).
  void set_bufsize(unsigned int size);

  // Copies from duplicates of src and dst until src ends; device names the
  // one that is a board device.
  void Start(const Fd& src, const Fd& dst, Device device = Device::none);
  // While copying: treats the source as ended (the copy drains, then is done).
  void Stop();

  int state() const { return state_; }
  // errno of the failed write; 0 when none or when the destination hung up.
  int error() const { return error_; }
  // Whether the source ended by a read error, or a device source by a
  // hang-up, rather than at the end of its input (a copy then still drains
  // and is done).
  bool source_failed() const { return sourceFailed_; }
  unsigned int count() const { return count_; }
  unsigned int bufsize() const { return bufsize_; }
  const EventsParams& events() const { return params_; }

  static constexpr unsigned int kDefaultBufsize = 1024;
  // What one start or readiness report moves at most before the next read.
  static constexpr unsigned int kPassBytes = 65536;

 private:
  using Step = bool (Copy::*)();

  bool SrcReady();
  bool DstReady();
  bool NotReady() { return false; }
  void Progress();
  // Source over: returns whether the pump goes on.
  bool Drain();
  bool FlushWait();
  void Complete(Status::Type status);
  void OnSrcEvent(int fd, short revents);
  void OnDstEvent(int fd, short revents);
  void Watch(short src, short dst);

  Fd src_;
  Fd dst_;
  Device device_ = Device::none;
  EventsParams params_;
  unsigned int bufsize_ = 0;
  int error_ = 0;
  bool sourceFailed_ = false;
  Step step_ = &Copy::NotReady;
  Handler* handler_ = nullptr;
  Event srcEvent_;
  Event dstEvent_;
  unsigned int count_ = 0;
  // Written since the running start or readiness report began.
  unsigned int passBytes_ = 0;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  int state_ = idle;
  std::unique_ptr<char[]> buffer_;
};

class Connect {
 public:
  struct Status {
    enum Type { failed = 2, connected = 3, stopped = 4 };
  };
  enum State { idle = 0, connecting = 1 };

  class Handler {
   public:
    virtual ~Handler();
    // fd is the connection for Status::connected, invalid otherwise.
    virtual void Invoke(Status::Type status, Fd fd) = 0;
  };

  template <class T>
  class THandler : public Handler {
   public:
    using Action = void (T::*)(Status::Type, Fd);
    THandler(Action action, T* object) : action_(action), object_(object) {}
    void Invoke(Status::Type status, Fd fd) override { (object_->*action_)(status, std::move(fd)); }

   private:
    Action action_;
    T* object_;
  };

  Connect() = default;
  // Closes the socket and cancels the time-out; the handler is not called.
  ~Connect();
  Connect(const Connect&) = delete;
  Connect& operator=(const Connect&) = delete;

  void Bind(Handler* h);
  template <class T>
  void Bind(void (T::*action)(Status::Type, Fd), T* object) {
    Bind(new THandler<T>(action, object));
  }
  void UnBind();

  // Connects to "a.b.c.d:port"; fails at once on a text that is not a
  // dotted address, or is the any-address, instead of reaching this host.
  void Start(const std::string& address, unsigned int timeoutMs);
  // While connecting: ends with Status::stopped.
  void Stop();

  int state() const { return state_; }

 private:
  void OnSocketEvent(int fd, short revents);
  void OnTimeOut(Timer*);
  void Complete(Status::Type status);

  int state_ = idle;
  Fd socket_;
  Event event_;
  Handler* handler_ = nullptr;
  Timer timer_;
};

}  // namespace ASync

#endif
