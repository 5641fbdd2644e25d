/*
 * Ties owned descriptors to the event loop. Schedule detaches the Event, swaps its private
 * duplicate and attaches it again; shedule_event then describes that duplicate for poll, and
 * svc_event hands the readiness bits to the bound callback. Detaching comes before the descriptor
 * closes, so the loop is not left watching a closed number.
 */
#include "core/Event.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/Driver.h"
#include "core/Multiplexer.h"

bool SetCloexec(int fd, bool on) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return false;
  flags = on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC);
  return fcntl(fd, F_SETFD, flags) == 0;
}

bool NonBlockMode(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool BlockMode(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

Fd& Fd::operator=(const Fd& o) {
  if (this != &o) {
    // Duplicated before the close; if that fails, this ends up empty and its old descriptor is
    // still closed.
    int copy = o.dup();
    close();
    fd_ = copy;
  }
  return *this;
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) Driver::instance().Close(fd_);
}

int Fd::dup() const {
  if (fd_ < 0) return -1;
  int d = Driver::instance().Dup(fd_);
  return d < 0 ? -1 : d;
}

int Fd::close() {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  int r = Driver::instance().Close(fd_);
  fd_ = -1;
  return r;
}

bool Fd::NonBlock() const { return fd_ >= 0 && NonBlockMode(fd_); }

EventHandler::~EventHandler() {
  // A handler must not outlive its place in the loop's lists.
  if (attached) mux_detach();
}

std::string EventHandler::event_name() const { return "unknown"; }

bool EventHandler::is_named() const { return false; }

void EventHandler::mux_attach() {
  if (attached) return;
  multiplexer.attach(this);
  attached = true;
}

void EventHandler::mux_detach() {
  if (!attached) return;
  multiplexer.detach(this);
  attached = false;
}

Event::Handler::~Handler() = default;

Event::~Event() {
  delete handler_;
  handler_ = nullptr;
  if (fd_) mux_detach();
  fd_.close();
}

void Event::Schedule(const Fd& fd, short events) {
  if (fd_) mux_detach();
  // Given its own descriptor(), the Event keeps it and changes only the events; closing it first
  // would leave nothing to duplicate.
  if (&fd != &fd_) {
    fd_.close();
    fd_ = Fd(fd.dup());
  }
  events_ = events;
  if (fd_) mux_attach();
}

void Event::Schedule(int fd, short events) {
  if (fd_) mux_detach();
  fd_.close();
  // The old descriptor is already closed here, so fd must not be this Event's own number.
  fd_ = Fd(fd >= 0 ? Driver::instance().Dup(fd) : -1);
  events_ = events;
  if (fd_) mux_attach();
}

void Event::Release() {
  if (fd_) mux_detach();
  fd_.close();
}

void Event::Bind(Handler* h) {
  Handler* old = handler_;
  handler_ = h;
  // Binding the same handler again keeps it; a replaced one is deleted, so handlers must come from
  // new.
  if (old != h) delete old;
}

void Event::UnBind() { Bind(nullptr); }

void Event::shedule_event(pollfd& p) {
  p.fd = fd_.get();
  p.events = events_;
  p.revents = 0;
}

void Event::svc_event(short revents) {
  // POLLHUP or POLLERR that was not asked for still reaches the callback, but is not counted.
  if (revents & events_) ++count_;
  // The callback may rebind, release or delete this Event: touch nothing after.
  if (handler_) handler_->Invoke(fd_.get(), revents);
}
