/*
 * Moves bytes between one stream socket and the protocol layer above it. The event loop calls
 * on_event, which reports errors, sends waiting bytes and then reads one packet for the layer
 * above. A write either waits in message for the socket or, when a backlog limit is set, goes
 * through queue_write and is finished by send_backlog from the loop or the timer. Failures end in
 * on_error, which releases the socket before the status climbs, so code that has called it must
 * not touch the object again.
 */
#include "control/StrmProtocol.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <utility>

#include "core/Log.h"
#include "core/Multiplexer.h"
#include "core/MuxTime.h"
#include "core/ProtocolStatus.h"

bool strm_protocol_debug = false;

namespace {

StrmProtocol::PollFunction writePoll = nullptr;

int pollForWrite(pollfd* fds, nfds_t n, int timeout) {
  return writePoll ? writePoll(fds, n, timeout) : ::poll(fds, n, timeout);
}

// send() keeps a closed peer from raising SIGPIPE; other descriptors get write().
ssize_t writeSome(int fd, const uint8_t* data, size_t len) {
  // The fallback runs only for ENOTSOCK, so a real socket error keeps its errno for the caller.
  ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data, len);
  return n;
}

std::string errorText(int err) { return std::strerror(err); }

// Writes what the socket takes without waiting; err is 0 when it took all
// or would wait, else the failure's errno.
size_t writeAvailable(int fd, const uint8_t* data, size_t len, int& err) {
  err = 0;
  size_t done = 0;
  while (done < len) {
    ssize_t n = writeSome(fd, data + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // A write that takes nothing without failing counts as a full socket; otherwise this loop
    // would spin.
    int e = n < 0 ? errno : EAGAIN;
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) err = e;
    break;
  }
  return done;
}

}  // namespace

StrmProtocol::PollFunction StrmProtocol::setWritePoll(PollFunction f) {
  PollFunction old = writePoll;
  writePoll = f;
  return old;
}

StrmProtocol::StrmProtocol() { init(); }

StrmProtocol::StrmProtocol(const Fd& fd) {
  init();
  attach(fd);
}

StrmProtocol::~StrmProtocol() {
  if (strm_protocol_debug)
    std::clog << "Enter StrmProtocol::~StrmProtocol()" << " this=" << static_cast<const void*>(this) << std::endl;
  release();
}

void StrmProtocol::init() {
  textName_ = "StrmProtocol";
  failedWrites_ = 0;
  debug_ = false;
  event_.Bind("StrmProtocol::on_event", &StrmProtocol::on_event, this);
}

void StrmProtocol::attach(const Fd& fd) {
  Fd copy(fd);  // fd may be our own descriptor
  release();
  fd_ = std::move(copy);
  // A newly connected socket normally has nothing queued for sending, so a count other than 0 is
  // taken to mean that TIOCOUTQ reports free space here. The answer is kept for free_space.
  int queued = 0;
  if (!fd_ || ::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0) queued = 0;
  outqFree_ = queued != 0;
}

void StrmProtocol::attach(int fd) {
  Fd borrowed(fd);
  attach(borrowed);
  // Gives the descriptor up without closing it, so that it stays the caller's when the temporary
  // Fd is destroyed.
  borrowed.release();
}

void StrmProtocol::release() {
  // What waited for this connection goes with it.
  backlog_.clear();
  backlogBytes_ = 0;
  headSent_ = 0;
  backlogTimer_.reset();
  if (!fd_) return;
  // The Event lets go before the descriptor is closed, so the loop does not go on watching a
  // number the system may hand out again.
  event_.Release();
  fd_.close();
}

// ---- statistics

int32_t StrmProtocol::sendbuf_space() const {
  int v = 0;
  socklen_t len = sizeof v;
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &v, &len) != 0) return -1;
  return v;
}

int32_t StrmProtocol::recvbuf_space() const {
  int v = 0;
  socklen_t len = sizeof v;
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &v, &len) != 0) return -1;
  return v;
}

int32_t StrmProtocol::inq_space() const {
  int v = 0;
  if (::ioctl(fd_.get(), FIONREAD, &v) != 0) return -1;
  return v;
}

int32_t StrmProtocol::outq_space() const {
  int v = 0;
  if (::ioctl(fd_.get(), TIOCOUTQ, &v) != 0) return -1;
  return v;
}

int32_t StrmProtocol::free_space() const {
  int32_t outq = outq_space();
  if (outqFree_) return outq;
  // With a send buffer of 4096 bytes and 1000 queued, 3096 are free.
  return sendbuf_space() - outq;
}

void StrmProtocol::put_statistics(std::ostream& os) const {
  os << ", sendbuf=" << sendbuf_space() << ", recvbuf=" << recvbuf_space() << ", free=" << free_space()
     << ", inq=" << inq_space() << ", outq=" << outq_space();
}

void StrmProtocol::PutHeader(std::ostream& os) const { os << "SockStream[" << serviceName_ << "]: "; }

// ---- the stack

void StrmProtocol::local_prepare_head(Packet& p) { p.reserve_head(0); }

void StrmProtocol::local_prepare_tail(Packet& p) { p.reserve_tail(0); }

void StrmProtocol::local_activate() {
  if (!fd_) {
    on_deactivate(new Protocol_status_error(this, "fd not attached"));
    return;
  }
  event_.Schedule(fd_, POLLIN);
  // The first Schedule hands the descriptor to the Event, and watch() takes it from there, so a
  // hold set earlier can be applied only now.
  if (held_) watch();
  on_activate();
}

void StrmProtocol::local_deactivate() {
  release();
  on_deactivate(new Protocol_status_success(this, "success"));
}

void StrmProtocol::on_error(const std::string& text) {
  release();
  // Climbs to the owner, which may tear the stack down: touch nothing after.
  on_deactivate(new Protocol_status_error(this, text));
}

// ---- reading

void StrmProtocol::on_event(int, short revents) {
  if (revents & POLLERR) {
    on_error("pollerr: " + errorText(errno));
  } else if (revents & POLLHUP) {
    on_error("pollhup: " + errorText(errno));
  } else {
    // When send_backlog returns false the link is gone and this object may be too, so the read
    // must not follow.
    if ((revents & POLLOUT) && !backlog_.empty() && !send_backlog()) return;
    if ((revents & POLLIN) && !held_) read_once();
  }
}

void StrmProtocol::read_once() {
  Packet p;
  try {
    // Takes the block that recv writes into; without it there would be no tail room to read to.
    p.reserve_head(0);
  } catch (const std::bad_alloc&) {
    Log::error(*this) << "no packet block left to read into, connection dropped" << std::endl;
    on_error("read error: no packet block left");
    return;
  }
  readMeasure_.begin();
  ssize_t n = ::recv(fd_.get(), p->ftail, p._tailroom(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // Saved before the measurement ends, since later calls may change errno.
  int err = errno;
  readMeasure_.end();
  if (n > 0) {
    if (debug_) {
      Log::debug(*this) << "receive success";
      put_statistics(std::clog);
      std::clog << std::endl;
    }
    p.put(static_cast<unsigned>(n));
    p.check("recv");
    // Comes last because the layers above may react to the packet by tearing the link down.
    on_message(p);
  } else if (n == 0) {
    on_error("read error: " + errorText(err));
  } else if (err != EAGAIN && err != EWOULDBLOCK) {
    on_error("read error: " + errorText(err));
  }
}

// ---- writing

void StrmProtocol::message(Packet& p) {
  if (backlogLimit_ > 0) {
    queue_write(p);
    return;
  }
  writeMeasure_.begin();
  const uint32_t start = Mux::milliseconds();
  // Read access only: a shared block is not copied.
  const Packet& data = p;
  const uint8_t* next = data.length() ? data->fdata : nullptr;
  size_t left = data.length();
  bool timedOut = false;
  int err = 0;

  while (left > 0) {
    ssize_t n = writeSome(fd_.get(), next, left);
    if (n > 0) {
      next += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    int e = n < 0 ? errno : EAGAIN;  // nothing taken: wait as for EAGAIN
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) {
      err = e;
      break;
    }
    // The signed difference survives a wrap of the millisecond counter: with start 4294967000 the
    // deadline wraps to 704, and at time 200 there are 504 ms left. The limit covers the whole
    // packet and does not start again after a partial write.
    int32_t remaining = static_cast<int32_t>(start + write_timeout_ms - Mux::milliseconds());
    if (remaining < 1) {
      timedOut = true;
      break;
    }
    // The poll may block the loop for nearly the full second, so the watchdog is reset on both
    // sides of it.
    multiplexer.resetWD();
    pollfd pfd{fd_.get(), POLLOUT, 0};
    int r = pollForWrite(&pfd, 1, remaining);
    int pe = errno;
    multiplexer.resetWD();
    // Ready or interrupted, the write is tried again, with the remaining time worked out afresh. A
    // poll that runs out or fails otherwise is treated as a time-out.
    if (r == 1 || (r < 0 && pe == EINTR)) continue;
    timedOut = true;
    break;
  }

  if (err != 0) {
    // Ended before the failure is reported, because the owner may destroy this object during that
    // call.
    writeMeasure_.end();
    write_error(err);
    return;
  }
  if (timedOut) {
    writeMeasure_.end();
    write_timeout();
    return;
  }
  if (debug_) {
    Log::debug(*this) << "write success";
    put_statistics(std::clog);
    std::clog << std::endl;
  }
  writeMeasure_.end();
}

void StrmProtocol::write_error(int err) {
  Log::error(*this) << "write error";
  put_statistics(std::cerr);
  std::cerr << ", error=" << errorText(err);
  if (backlogLimit_ > 0) std::cerr << ", backlog=" << backlogBytes_;
  std::cerr << std::endl;
  ++failedWrites_;
  on_error("write error: " + errorText(err));
}

void StrmProtocol::write_timeout() {
  Log::error(*this) << "write timeout";
  put_statistics(std::cerr);
  if (backlogLimit_ > 0) std::cerr << ", backlog=" << backlogBytes_;
  std::cerr << std::endl;
  ++failedWrites_;
  on_error("write timeout");
}

// ---- writing without waiting

void StrmProtocol::queue_write(const Packet& data) {
  writeMeasure_.begin();
  const uint8_t* next = data.length() ? data->fdata : nullptr;
  size_t left = data.length();
  // Only an empty backlog allows a direct write; otherwise these bytes would overtake packets that
  // are still waiting.
  if (backlog_.empty() && left > 0) {
    int err = 0;
    size_t taken = writeAvailable(fd_.get(), next, left, err);
    if (err != 0) {
      writeMeasure_.end();
      write_error(err);
      return;
    }
    next += taken;
    left -= taken;
  }
  if (left == 0) {
    writeMeasure_.end();
    if (debug_) {
      Log::debug(*this) << "write success";
      put_statistics(std::clog);
      std::clog << std::endl;
    }
    return;
  }
  // The min keeps the subtraction from wrapping if the limit was lowered below what already waits.
  // With a limit of 1000 and 700 waiting, a remainder of 300 fits and 301 drops the link.
  if (left > backlogLimit_ - std::min(backlogBytes_, backlogLimit_)) {
    writeMeasure_.end();
    Log::error(*this) << "write backlog full";
    put_statistics(std::cerr);
    std::cerr << ", backlog=" << backlogBytes_ << ", dropped=" << left << std::endl;
    ++failedWrites_;
    on_error("write backlog full");
    return;
  }
  const bool first = backlog_.empty();
  // Copies just the bytes not yet taken, so the packet's block is not needed after this call.
  backlog_.emplace_back(reinterpret_cast<const char*>(next), left);
  backlogBytes_ += left;
  // Only a packet that becomes the head starts the clock; one queued behind others gets its time
  // when it moves up.
  if (first) {
    headSent_ = 0;
    headSince_ = Mux::milliseconds();
    backlogTimer_.set(write_timeout_ms, &StrmProtocol::on_backlog_timer, this);
    watch();
  }
  writeMeasure_.end();
}

bool StrmProtocol::send_backlog() {
  while (!backlog_.empty()) {
    const std::string& head = backlog_.front();
    int err = 0;
    headSent_ += writeAvailable(fd_.get(), reinterpret_cast<const uint8_t*>(head.data()) + headSent_,
                                head.size() - headSent_, err);
    if (err != 0) {
      write_error(err);
      return false;
    }
    // The socket is full for now. The link is intact, so this is success, and headSent_ marks
    // where the next call goes on.
    if (headSent_ < head.size()) return true;
    backlogBytes_ -= head.size();
    backlog_.pop_front();
    headSent_ = 0;
    // The next packet gets its own full time. The running timer is left alone, since
    // on_backlog_timer works out the rest from headSince_.
    headSince_ = Mux::milliseconds();
  }
  backlogTimer_.reset();
  watch();
  return true;
}

void StrmProtocol::hold_reading(bool held) {
  if (held == held_) return;
  held_ = held;
  if (fd_) watch();
}

void StrmProtocol::watch() {
  short events = held_ ? 0 : POLLIN;
  // POLLOUT is asked for only while something waits; an idle socket is nearly always writable and
  // would wake the loop on every pass.
  if (!backlog_.empty()) events |= POLLOUT;
  event_.Schedule(event_.descriptor(), events);
}

void StrmProtocol::on_backlog_timer(Timer*) {
  // The socket may have room the loop has not reported yet.
  if (!send_backlog() || backlog_.empty()) return;
  // The timer may have been set for an earlier head. If it was set at 0 and the present head moved
  // up at 600, it fires at 1000 and is set again for the remaining 600 ms.
  const int32_t left = static_cast<int32_t>(headSince_ + write_timeout_ms - Mux::milliseconds());
  if (left >= 1) {
    backlogTimer_.set(static_cast<unsigned>(left), &StrmProtocol::on_backlog_timer, this);
    return;
  }
  write_timeout();
}
