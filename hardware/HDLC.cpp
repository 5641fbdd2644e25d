#include "hardware/HDLC.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include <cstring>
#include <iostream>
#include <new>

#include "asn1/schema/LGCP.h"
#include "core/Driver.h"
#include "core/DriverRetry.h"
#include "core/Log.h"
#include "core/PassShare.h"
#include "core/TraceCtl.h"
#include "hardware/HwMux.h"
#include "hardware/MccDevice.h"

namespace {

// Controller buffer size and thresholds of every HDLC link channel.
constexpr int32_t kBufferSize = 512;
constexpr int32_t kRxThreshold = 1;
constexpr int32_t kTxThreshold = 4;

class NullClient : public HDLC::Notify {
 public:
  void on_hdlc_receive(Packet&) override {}
  void on_hdlc_error(Cause::Type) override {}
  void on_hdlc_ready() override {}
};

}  // namespace

GenericHDLC::~GenericHDLC() = default;

HDLC::Notify::~Notify() = default;

HDLC::HDLC() {
  unbind();
  writes_.Bind(this, &HDLC::OnWriteRest);
}

HDLC::~HDLC() {
  dropNext();
  release();
}

HDLC::Notify* HDLC::nullClient() {
  static NullClient client;
  return &client;
}

ssize_t DropMccFrame(int fd) {
  static uint8_t scratch[packet_max_size];
  return DriverRead(fd, scratch, sizeof scratch);
}

void HDLC::PutHeader(std::ostream& os) const { os << "hdlc" << " [" << id << "/" << timeslot << "]: "; }

void HDLC::link_info(LGCP::HdlcLinkInfo& info) const {
  info.set_txSU(static_cast<int>(txSU));
  info.set_txDiscard(static_cast<int>(txDiscard));
  info.set_txError(static_cast<int>(txError));
  info.set_txOverflow(static_cast<int>(txOverflow));
  info.set_rxSU(static_cast<int>(rxSU));
}

bool HDLC::takeNext() {
  // An open channel that is itself the line would be fed from itself: it
  // stays as it is, serving the links it serves.
  refusedChannel_ = false;
  const int line = link_type == LinkBRI ? line_tx_channel : line_channel;
  if (channel_ >= 0 && (channel_ == line || channel_ == line_channel)) {
    Log::error(*this) << "channel " << channel_ << " refused as its own line" << std::endl;
    refusedChannel_ = true;
    dropNext();
    return false;
  }
  if (nextFd_ >= 0) return true;

  int32_t type;
  switch (link_type) {
    case LinkSS7: type = Mcc::kTypeSs7; break;
    case LinkData: type = Mcc::kTypeData; break;
    case LinkBRI: type = Mcc::kTypeBri; break;
    default:
      Log::error(*this) << "unknown link type " << link_type << std::endl;
      return false;
  }

  Driver& driver = Driver::instance();
  int fd = driver.Open(Mcc::kDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    Log::error(*this) << "fail to open MCC device: " << strerror(err) << std::endl;
    return false;
  }
  Mcc::Allocation record{type, kBufferSize, 0, kRxThreshold, kTxThreshold};
  if (driver.Ioctl(fd, Mcc::MCC_ALLOCATE, &record) < 0) {
    int err = errno;
    Log::error(*this) << "MCC_ALLOCATE fail: " << strerror(err) << std::endl;
    driver.Close(fd);
    return false;
  }
  int channel = driver.Ioctl(fd, Mcc::MCC_TIMESLOT, nullptr);
  if (channel < 0) {
    int err = errno;
    Log::error(*this) << "MCC_TIMESLOT fail: " << strerror(err) << std::endl;
    driver.Close(fd);
    return false;
  }

  // The new channel is taken while the old one is still open, so that the
  // driver hands out neither the old number nor one the switch lets go of
  // with it: a refused one leaves the old channel as it was.
  // A channel that a standing link names as an output (a slot may name any
  // channel), or the line itself, would cut that link or feed the line from
  // itself: it goes back unswitched.
  if (channel == line || channel == line_channel || HwMux::standing(channel, channel)) {
    Log::error(*this) << "channel " << channel << " refused: " << (HwMux::standing(channel, channel) ? "a link stands on it" : "it is the line") << std::endl;
    driver.Close(fd);
    refusedChannel_ = true;
    return false;
  }
  nextFd_ = fd;
  nextChannel_ = channel;
  return true;
}

void HDLC::dropNext() {
  if (nextFd_ < 0) return;
  Driver::instance().Close(nextFd_);
  nextFd_ = -1;
  nextChannel_ = -1;
}

bool HDLC::activate() {
  if (!takeNext()) return false;
  const int fd = nextFd_, channel = nextChannel_;
  nextFd_ = nextChannel_ = -1;
  HwMux& mux = HwMux::instance();
  Driver& driver = Driver::instance();
  deactivate();
  txSU = txDiscard = txError = txOverflow = rxSU = 0;

  // A path to a line channel not yet given is not asked for; one the switch
  // refuses fails the activate, and what the switch made of the other goes
  // with the channel.
  const int refused = switchLine(channel, false);
  if (refused >= 0) {
    Log::error(*this) << "channel " << channel << ": the switch refused a connection to output " << refused
                      << std::endl;
    mux.Release(channel, fd);
    driver.Close(fd);
    return false;
  }
  channel_ = channel;

  event_.Bind("HDLC::OnEvent", &HDLC::on_event, this);
  event_.Schedule(fd, POLLIN | POLLOUT);
  int dupError = errno;
  driver.Close(fd);
  if (!is_open()) {
    // No descriptor left for the duplicate: nothing would ever be read.
    Log::error(*this) << "fail to watch MCC device: " << strerror(dupError) << std::endl;
    release();
    return false;
  }
  ++generation_;
  ready_ = false;
  if (traces.hdlc) Log::debug(*this) << "activated" << std::endl;
  return true;
}

int HDLC::switchLine(int channel, bool onlyMissing) {
  HwMux& mux = HwMux::instance();
  const int toLine = link_type == LinkBRI ? line_tx_channel : line_channel;
  if (toLine >= 0 && !(onlyMissing && mux.source(toLine) == channel) && !mux.Connect(channel, toLine)) return toLine;
  if (line_channel >= 0 && !(onlyMissing && mux.source(channel) == line_channel) &&
      !mux.Connect(line_channel, channel))
    return channel;
  return -1;
}

bool HDLC::rejoin() {
  if (channel_ < 0) return false;
  const int refused = switchLine(channel_, true);
  if (refused < 0) return true;
  Log::error(*this) << "channel " << channel_ << ": the switch refused a connection to output " << refused
                    << std::endl;
  return false;
}

void HDLC::release() {
  // The driver hands the channel out again: the switch lets go of it first,
  // and holds it while a line is still fed from it.
  // Forgotten first: the client's links name the channel no longer.
  const int channel = channel_;
  channel_ = -1;
  if (channel >= 0) HwMux::instance().Release(channel, event_.descriptor().get());
  event_.Release();
  writes_.Cancel();
  ready_ = false;
  ++generation_;
}

void HDLC::deactivate() {
  dropNext();
  release();
  if (traces.hdlc) Log::debug(*this) << "deactivated" << std::endl;
}

void HDLC::on_event(int, short revents) {
  const uint32_t generation = generation_;
  const Liveness::Watch alive(liveness_);
  // An error or hang-up is reported whatever was asked for: reading it out
  // closes the channel instead of spinning the loop.
  // A frame a pass, in turns with every other driver reader's records: a
  // channel whose turn has not come reads at a later pass.
  const bool turn = !(revents & POLLIN) || PassShare::records().Begin(turn_);
  if (turn && (revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) do_read();
  // The client deleted the channel.
  if (!alive) return;
  // The client closed, reopened or blocked the channel meanwhile: these
  // bits no longer describe it.
  if (generation != generation_) return;
  if ((revents & POLLOUT) && !ready_) {
    ready_ = true;
    event_.Schedule(event_.descriptor(), POLLIN);
    client_->on_hdlc_ready();
  }
}

bool HDLC::hdlc_transmit(Packet& p) {
  if (p.length() == 0) return true;
  if (!is_open()) {
    ++txDiscard;
    return false;
  }
  if (writes_.resting()) {
    ++txError;
    return false;
  }
  if (traces.hdlc) std::clog << "HDLC[" << id << "]: tx " << p.text() << std::endl;
  const Packet& frame = p;
  const ssize_t n = DriverWrite(event_.descriptor().get(), frame->fdata, frame.length());
  const int err = errno;
  if (n == static_cast<ssize_t>(frame.length())) {
    writes_.Succeeded();
    ++txSU;
    return true;
  }
  if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
    // Ready again at the next writable report.
    ready_ = false;
    ++generation_;
    event_.Schedule(event_.descriptor(), POLLIN | POLLOUT);
    return false;
  }
  // A failed write, one interrupted on and on, or a frame cut short (the
  // line got no frame): the client offers it again after a rest.
  ++txError;
  ready_ = false;
  ++generation_;
  event_.Schedule(event_.descriptor(), POLLIN);
  if (writes_.Failed()) WriteRetry::Describe(Log::error(*this), n, err, frame.length());
  return false;
}

void HDLC::OnWriteRest(bool letGo) {
  if (!is_open()) return;
  if (!letGo) {
    // Ready at the next writable report; the client then offers the frame.
    ready_ = false;
    ++generation_;
    event_.Schedule(event_.descriptor(), POLLIN | POLLOUT);
    return;
  }
  Log::error(*this) << "write error for " << WriteRetry::kGiveUpMs << " ms: channel closed" << std::endl;
  deactivate();
  // Last: the client may delete the channel.
  client_->on_hdlc_error(Notify::Cause::WriteError);
}

void HDLC::do_read() {
  if (traces.hdlc) Log::debug(*this) << "do_read" << std::endl;
  if (!is_open()) {
    Log::debug(*this) << "do_read: !m_event.IsActive()" << std::endl;
    return;
  }

  Packet p;
  try {
    p.reserve_head(0);
  } catch (const std::bad_alloc&) {
    DropMccFrame(event_.descriptor().get());
    Log::error(*this) << "frame dropped: no packet block left" << std::endl;
    return;
  }
  const ssize_t n = DriverRead(event_.descriptor().get(), p->ftail, p._tailroom());
  if (n > 0) {
    pace_.Record();
    PassShare::records().Take();
    p.put(static_cast<unsigned>(n));
    if (traces.hdlc) std::clog << "HDLC[" << id << "]: rx " << p.text() << std::endl;
    ++rxSU;
    // The client may close or delete the channel here: nothing of it is
    // touched after. The next frame waits for the next readable report.
    const Liveness::Watch alive(liveness_);
    try {
      client_->on_hdlc_receive(p);
    } catch (const std::bad_alloc&) {
      // What the frame had done on its way up stays done; the rest is lost
      // as if the line had lost it.
      if (alive)
        Log::error(*this) << "frame dropped: out of buffers" << std::endl;
      else
        std::cerr << "hdlc: frame dropped: out of buffers" << std::endl;
    }
    return;
  }
  int err = errno;
  if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
    // One frame a pass: ready with nothing, pass after pass, the channel rests.
    if (pace_.Idle()) Log::error(*this) << "read error: " << ReadPace::IdleText(err) << std::endl;
    return;
  }
  // A frame device reads 0 bytes only once the channel is gone: a hang-up,
  // whatever errno was left from before.
  Log::error(*this) << "read error: " << (n == 0 ? "end of file" : strerror(err)) << std::endl;
  deactivate();
  // Last: the client may delete the channel.
  client_->on_hdlc_error(Notify::Cause::ReadError);
}
