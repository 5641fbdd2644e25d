// Descriptor events: `Fd`, the owning descriptor value shared by every socket
// and device user; `EventHandler`, what the event loop polls and serves; and
// `Event`, its one kind, which watches a duplicate of a descriptor and calls a
// bound callback with the descriptor and its readiness bits.
#ifndef MOLVANE_CORE_EVENT_H
#define MOLVANE_CORE_EVENT_H

#include <poll.h>

#include <string>

#include "core/FDualList.h"
#include "core/Measure.h"

// Sets (on) or clears FD_CLOEXEC; returns whether it worked.
bool SetCloexec(int fd, bool on = true);
// Adds O_NONBLOCK; false when the flags can't be read or written.
bool NonBlockMode(int fd);
// Removes O_NONBLOCK.
bool BlockMode(int fd);

// Owns one descriptor; a copy owns a close-on-exec duplicate of it. The
// duplicate and the close go through the driver seam (core/Driver.h), so a
// board device's descriptor held here stays known to the installed driver.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd& o) : fd_(o.dup()) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(const Fd& o);
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();

  // A close-on-exec duplicate; -1 when invalid or dup() fails.
  int dup() const;
  // Closes and invalidates; on an invalid Fd: -1 with errno EBADF.
  int close();
  bool NonBlock() const;

  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What the event loop knows of a watched descriptor.
class EventHandler : public F_dual_list_item<EventHandler> {
 public:
  EventHandler() = default;
  EventHandler(const EventHandler&) = delete;
  EventHandler& operator=(const EventHandler&) = delete;
  virtual ~EventHandler();

  virtual void shedule_event(pollfd& p) = 0;
  virtual void svc_event(short revents) = 0;
  virtual std::string event_name() const;
  virtual bool is_named() const;

  void mux_attach();
  void mux_detach();
  // Serves the readiness bits the loop stored.
  void svc_event() { svc_event(readiness); }

  bool is_attached() const { return attached; }

  bool attached = false;
  short readiness = 0;
};

class Event : public EventHandler {
 public:
  class Handler {
   public:
    virtual ~Handler();
    virtual void Invoke(int fd, short revents) = 0;
  };

  template <class T>
  class THandler : public Handler {
   public:
    using Action = void (T::*)(int, short);
    THandler(Action a, T* o) : action_(a), object_(o) {}
    void Invoke(int fd, short revents) override {
      if (action_) (object_->*action_)(fd, revents);
    }

   private:
    Action action_;
    T* object_;
  };

  Event() = default;
  ~Event() override;

  // Watches a duplicate of fd for events (re-attaching behind the watched
  // handlers); an invalid fd leaves the Event idle.
  void Schedule(const Fd& fd, short events);
  void Schedule(int fd, short events);
  // Stops watching and closes the own descriptor; the callback stays bound.
  void Release();

  void Bind(Handler* h);
  void UnBind();
  template <class T>
  void Bind(const std::string& name, void (T::*action)(int, short), T* object) {
    name_ = name;
    Bind(new THandler<T>(action, object));
  }

  void shedule_event(pollfd& p) override;
  void svc_event(short revents) override;
  std::string event_name() const override { return name_; }
  bool is_named() const override { return true; }

  const Fd& descriptor() const { return fd_; }
  short events() const { return events_; }
  uint32_t count() const { return count_; }
  // Whether a callback is bound.
  bool is_bound() const { return handler_ != nullptr; }
  const Measure& measure() const { return measure_; }

 private:
  Handler* handler_ = nullptr;
  Fd fd_;
  short events_ = 0;
  std::string name_ = "Unknown";
  uint32_t count_ = 0;
  Measure measure_;
};

#endif
