#include "core/ASync.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "core/DriverRetry.h"
#include "core/INet4Addr.h"

namespace ASync {

namespace {
constexpr short kHangup = POLLERR | POLLHUP | POLLNVAL;
}  // namespace

// ---- Copy ----

Copy::Handler::~Handler() = default;

Copy::Copy() = default;

Copy::~Copy() {
  delete handler_;
  handler_ = nullptr;
}

void Copy::Bind(Handler* h) {
  Handler* old = handler_;
  handler_ = h;
  if (old != h) delete old;
}

void Copy::UnBind() { Bind(nullptr); }

void Copy::set_events(const EventsParams& params) {
  params_ = params;
  Complete(Status::aborted);
}

void Copy::set_bufsize(unsigned int size) {
  buffer_.reset();
  bufsize_ = 0;
  cursor_ = end_ = nullptr;
  if (size) {
    buffer_.reset(new char[size]);
    bufsize_ = size;
  }
  Complete(Status::aborted);
}

void Copy::Start(const Fd& src, const Fd& dst, Device device) {
  state_ = copying;
  src_ = src;
  dst_ = dst;
  device_ = device;
  srcEvent_.Release();
  dstEvent_.Release();
  srcEvent_.Bind("Copy::OnSrcEvent", &Copy::OnSrcEvent, this);
  dstEvent_.Bind("Copy::OnDstEvent", &Copy::OnDstEvent, this);
  if (!buffer_) {
    buffer_.reset(new char[kDefaultBufsize]);
    bufsize_ = kDefaultBufsize;
  }
  srcEvent_.Schedule(src_, 0);
  dstEvent_.Schedule(dst_, 0);
  error_ = 0;
  sourceFailed_ = false;
  count_ = 0;
  cursor_ = end_ = buffer_.get();
  step_ = &Copy::SrcReady;
  Progress();
}

void Copy::Stop() {
  if (state_ != copying) return;
  // Data still buffered is written on the destination's next event.
  Drain();
}

void Copy::Progress() {
  // A step that completes returns false and touches nothing afterwards: the
  // handler may have deleted or restarted the copy.
  passBytes_ = 0;
  while ((this->*step_)()) {
  }
}

// Re-arms an Event that still watches its descriptor; one given up after a
// hangup stays given up.
void Copy::Watch(short src, short dst) {
  if (srcEvent_.descriptor() && srcEvent_.events() != src) srcEvent_.Schedule(srcEvent_.descriptor(), src);
  if (dstEvent_.descriptor() && dstEvent_.events() != dst) dstEvent_.Schedule(dstEvent_.descriptor(), dst);
}

bool Copy::SrcReady() {
  if (passBytes_ >= kPassBytes && srcEvent_.descriptor()) {
    // This pass's share is spent: the next readiness report goes on.
    Watch(static_cast<short>(params_.src), 0);
    return false;
  }
  errno = 0;
  // A device's interruptions are retried by the driver call; one that
  // stands is another error.
  const bool device = device_ == Device::source;
  ssize_t n = device ? DriverRead(src_.get(), buffer_.get(), bufsize_) : ::read(src_.get(), buffer_.get(), bufsize_);
  if (n > 0) {
    cursor_ = buffer_.get();
    end_ = cursor_ + n;
    step_ = &Copy::DstReady;
    return true;
  }
  if (n == 0) return Drain();
  if (errno == EINTR && !device) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    Watch(static_cast<short>(params_.src), 0);
    return false;
  }
  if (count_ == 0) {
    Complete(Status::failed);
    return false;
  }
  sourceFailed_ = true;
  return Drain();
}

bool Copy::DstReady() {
  const size_t size = static_cast<size_t>(end_ - cursor_);
  const bool device = device_ == Device::destination;
  ssize_t n = device ? DriverWrite(dst_.get(), cursor_, size) : ::write(dst_.get(), cursor_, size);
  if (n > 0) {
    count_ += static_cast<unsigned int>(n);
    passBytes_ += static_cast<unsigned int>(n);
    cursor_ += n;
    if (cursor_ < end_) return true;
    if (state_ == draining) return FlushWait();
    step_ = &Copy::SrcReady;
    return true;
  }
  if (n < 0 && errno == EINTR && !device) return true;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    Watch(0, static_cast<short>(params_.dst));
    return false;
  }
  error_ = n < 0 ? errno : 0;
  Complete(Status::failed);
  return false;
}

bool Copy::Drain() {
  srcEvent_.Release();
  src_.close();
  if (step_ == &Copy::DstReady) {
    state_ = draining;
    return true;
  }
  return FlushWait();
}

bool Copy::FlushWait() {
  if (params_.flush == 0) {
    Complete(Status::done);
    return false;
  }
  Watch(0, static_cast<short>(params_.flush));
  step_ = &Copy::NotReady;
  state_ = flushing;
  return false;
}

void Copy::Complete(Status::Type status) {
  if (state_ != copying && state_ != draining && state_ != flushing) return;
  // Safe from inside either Event's own callback (it touches nothing after).
  srcEvent_.UnBind();
  dstEvent_.UnBind();
  state_ = status;
  srcEvent_.Release();
  dstEvent_.Release();
  src_.close();
  dst_.close();
  step_ = &Copy::NotReady;
  if (handler_) handler_->Invoke(status);
}

void Copy::OnSrcEvent(int, short revents) {
  // A device that hangs up still hands over what it holds, then reads 0.
  if (device_ == Device::source && (revents & kHangup)) sourceFailed_ = true;
  if (revents & params_.src) {
    Progress();
  } else if (revents & kHangup) {
    // Left to the step in force: normally the read of the end of input.
    srcEvent_.Release();
    Progress();
  }
}

void Copy::OnDstEvent(int, short revents) {
  if (revents & kHangup) {
    error_ = 0;
    Complete(Status::failed);
  } else if (state_ == copying || state_ == draining) {
    if (revents & params_.dst) Progress();
  } else if (state_ == flushing) {
    if (revents & params_.flush) Complete(Status::done);
  }
}

// ---- Connect ----

Connect::Handler::~Handler() = default;

Connect::~Connect() {
  delete handler_;
  handler_ = nullptr;
}

void Connect::Bind(Handler* h) {
  Handler* old = handler_;
  handler_ = h;
  if (old != h) delete old;
}

void Connect::UnBind() { Bind(nullptr); }

void Connect::Start(const std::string& address, unsigned int timeoutMs) {
  // A new attempt replaces a pending one without reporting it.
  event_.Release();
  event_.UnBind();
  timer_.reset();
  state_ = connecting;
  socket_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!socket_ || !socket_.NonBlock()) {
    Complete(Status::failed);
    return;
  }
  INet4::Addr addr;
  addr.Reset();
  // A text that is no address would leave 0.0.0.0, which reaches this host:
  // refuse it, and the any-address itself, without connecting.
  if (!addr.Assign(address, nullptr) || addr.sin_addr.s_addr == htonl(INADDR_ANY)) {
    Complete(Status::failed);
    return;
  }
  if (::connect(socket_.get(), addr.Sockaddr(), INet4::Addr::Length()) == 0) {
    Complete(Status::connected);
    return;
  }
  if (errno != EINPROGRESS) {
    Complete(Status::failed);
    return;
  }
  event_.Bind("Connect::OnSocketEvent", &Connect::OnSocketEvent, this);
  event_.Schedule(socket_, POLLOUT);
  timer_.set(timeoutMs, &Connect::OnTimeOut, this);
}

void Connect::Stop() { Complete(Status::stopped); }

void Connect::OnSocketEvent(int, short revents) {
  if (revents & kHangup) {
    Complete(Status::failed);
  } else if (revents & POLLOUT) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
      Complete(Status::failed);
    else
      Complete(Status::connected);
  }
}

void Connect::OnTimeOut(Timer*) { Complete(Status::failed); }

void Connect::Complete(Status::Type status) {
  if (state_ != connecting) return;
  state_ = status;
  Fd connection;
  if (status == Status::connected) connection = socket_;
  socket_.close();
  event_.Release();
  event_.UnBind();
  timer_.reset();
  // The handler may delete this connector: only locals from here on.
  if (Handler* h = handler_) h->Invoke(status, std::move(connection));
}

}  // namespace ASync
