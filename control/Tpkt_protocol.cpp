#include "control/Tpkt_protocol.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>

#include "core/Log.h"
#include "core/MuxTime.h"
#include "core/PassShare.h"
#include "core/Profile.h"
#include "core/ProtocolStatus.h"

namespace {

Profile::Point messagePoint("Tpkt_protocol::message");

}  // namespace

// One receive() in progress. reset() and the destructor mark every receive()
// on the stack of calls, innermost first, so that each stops at once.
struct Tpkt_protocol::Receiving {
  Receiving* outer;
  bool interrupted = false;
  bool destroyed = false;
};

Tpkt_protocol::Tpkt_protocol()
    : badBytes_(1, [this](unsigned long n) { Log::debug(*this) << n << " bad bytes skipped" << std::endl; }),
      tooSmall_(1, [this](unsigned long n) { Log::debug(*this) << n << " frames too small" << std::endl; }),
      refused_(1, [this](unsigned long n) {
        Log::error(*this) << holder_ << ": " << n << " more frames dropped: no packet block to hold them" << std::endl;
      }),
      takenBack_(1, [this](unsigned long n) {
        Log::error(*this) << holder_ << ": " << n << " more unfinished frames dropped: their blocks taken back"
                          << std::endl;
      }),
      noBlock_(1, [this](unsigned long n) {
        Log::error(*this) << n << " more frames dropped: no packet block left" << std::endl;
      }) {}

Tpkt_protocol::~Tpkt_protocol() {
  for (Receiving* r = receiving_; r; r = r->outer) r->destroyed = r->interrupted = true;
}

void Tpkt_protocol::local_prepare_head(Packet& p) { p.reserve_head(header_size); }

void Tpkt_protocol::local_prepare_tail(Packet& p) { p.reserve_tail(0); }

void Tpkt_protocol::local_activate() { reset(); }

void Tpkt_protocol::local_deactivate() {
  reset();
  on_deactivate(new Protocol_status_success(this, "TPKT deactivated"));
}

void Tpkt_protocol::hold_incomplete_frames(Packet_share* share, const std::string& holder) {
  share_ = share;
  holder_ = holder;
}

void Tpkt_protocol::on_deactivate(Smart_pointer<Internal_protocol_status> status) {
  // Whatever waits belongs to the link that ended, however it ended: gone
  // before the owner hears of it, so that none of it is handed up after.
  reset();
  EndBadRuns();
  refused_.EndRun();
  takenBack_.EndRun();
  noBlock_.EndRun();
  Protocol::on_deactivate(status);
}

void Tpkt_protocol::EndBadRuns() {
  badBytes_.EndRun();
  tooSmall_.EndRun();
}

void Tpkt_protocol::PutHeader(std::ostream& os) const { os << protocolName_.name() << ' '; }

void Tpkt_protocol::reset() {
  timer_.reset();
  resume_.reset();
  std::string().swap(held_);
  heldFrom_ = 0;
  setHeld(false);
  frame_.release();
  claim_.release();
  expected_ = 0;
  next_state(idle);
  for (Receiving* r = receiving_; r; r = r->outer) r->interrupted = true;
}

// ---- sending

void Tpkt_protocol::message(Packet& p) {
  const unsigned len = p.length();
  if (len > max_payload) {
    // The length field cannot describe it: a wrapped length would break the
    // framing of everything sent after it.
    Log::error(*this) << "message too big, length = " << len << " max = " << max_payload << ", not sent."
                      << std::endl;
    return;
  }
  if (p.is_null() || p._headroom() < header_size) {
    // Not prepared through the stack: move the payload behind fresh head room.
    Packet framed;
    prepare_head(framed);
    if (len) std::memcpy(framed.put(len), static_cast<const Packet&>(p)->fdata, len);
    p = std::move(framed);
  }
  messagePoint.begin();
  p.push16_b(static_cast<unsigned short>(len + header_size));
  p.push(uint8_t(0));
  p.push(version);
  messagePoint.end();
  transmit(p);
}

// ---- receiving

void Tpkt_protocol::receive(Packet& p) {
  const Packet& bytes = p;
  if (holding()) {
    // Earlier bytes wait: these go behind them.
    held_.erase(0, heldFrom_);
    heldFrom_ = 0;
    if (p.length() > 0) held_.append(reinterpret_cast<const char*>(bytes->fdata), p.length());
    return;
  }
  turnFrames_ = 0;
  turnStart_ = Mux::microseconds();
  if (!PassShare::frames().Begin(turn_)) {
    // Not this link's turn in the pass: the read waits for a later one.
    if (p.length() > 0) {
      held_.assign(reinterpret_cast<const char*>(bytes->fdata), p.length());
      heldFrom_ = 0;
      wait();
    }
    return;
  }
  if (take(p) == Taken::held) {
    held_.assign(reinterpret_cast<const char*>(bytes->fdata), p.length());
    heldFrom_ = 0;
  }
}

Tpkt_protocol::Taken Tpkt_protocol::take(Packet& p) {
  Receiving self{receiving_};
  receiving_ = &self;
  while (p.length() > 0) {
    switch (state_) {
      case idle:
        receive_idle(p);
        break;
      case wait_reserved:
        receive_wait_r(p);
        break;
      case length_1:
        receive_len_1(p);
        break;
      case length_2:
        receive_len_2(p);
        break;
      case body:
        receive_body(p);
        break;
      case ignore:
        receive_ignore(p);
        break;
    }
    if (self.destroyed) return Taken::stopped;
    if (self.interrupted) {
      // Reset from above while a frame was handed up: the rest of this read
      // belongs to a connection that is gone.
      receiving_ = self.outer;
      return Taken::stopped;
    }
    if (p.length() > 0 && shareSpent()) {
      receiving_ = self.outer;
      wait();
      return Taken::held;
    }
  }
  receiving_ = self.outer;
  if (holding()) return Taken::all;
  if (state_ != idle)
    timer_.set(timeout_ms, &Tpkt_protocol::on_timeout, this);
  else
    timer_.reset();
  return Taken::all;
}

void Tpkt_protocol::wait() {
  timer_.reset();
  setHeld(true);
  // 1 ms: a timer armed for now would fire again within this pass.
  resume_.set(1, &Tpkt_protocol::on_resume, this);
}

bool Tpkt_protocol::shareSpent() const {
  return turnFrames_ >= share_frames || Mux::microseconds() - turnStart_ >= share_us || PassShare::frames().Spent();
}

void Tpkt_protocol::on_resume(Timer*) {
  turnFrames_ = 0;
  turnStart_ = Mux::microseconds();
  if (!PassShare::frames().Begin(turn_)) {
    resume_.set(1, &Tpkt_protocol::on_resume, this);
    return;
  }
  while (holding()) {
    Packet p;
    try {
      p.reserve_head(0);
    } catch (const std::bad_alloc&) {
      // None free for now: the bytes keep waiting.
      resume_.set(1, &Tpkt_protocol::on_resume, this);
      return;
    }
    const unsigned n = static_cast<unsigned>(std::min<size_t>(held_.size() - heldFrom_, p._tailroom()));
    std::memcpy(p.put(n), held_.data() + heldFrom_, n);
    // Counted as taken while it runs, so that take() sees whether more waits.
    heldFrom_ += n;
    const Taken taken = take(p);
    if (taken == Taken::stopped) return;
    if (taken == Taken::held) {
      heldFrom_ -= p.length();
      return;
    }
  }
  std::string().swap(held_);
  heldFrom_ = 0;
  // take() armed the incomplete-frame time-out for the last of them.
  setHeld(false);
}

void Tpkt_protocol::setHeld(bool held) {
  if (held == holdTold_) return;
  holdTold_ = held;
  if (hold_) hold_(held);
}

void Tpkt_protocol::receive_idle(Packet& p) {
  if (p.pull() == version) {
    next_state(wait_reserved);
    return;
  }
  if (badBytes_.Take()) Log::debug(*this) << "bad TPKT packet start." << std::endl;
  next_state(idle);
}

void Tpkt_protocol::receive_wait_r(Packet& p) {
  if (p.pull() == 0) {
    next_state(length_1);
    return;
  }
  // The version byte before it goes with it.
  if (badBytes_.Take(2)) Log::debug(*this) << "bad TPKT reserved." << std::endl;
  next_state(idle);
}

void Tpkt_protocol::receive_len_1(Packet& p) {
  expected_ = p.pull();
  next_state(length_2);
}

void Tpkt_protocol::receive_len_2(Packet& p) {
  const uint32_t n = expected_ * 256u + p.pull();
  if (n < header_size) {
    if (tooSmall_.Take()) Log::debug(*this) << "too small " << n << std::endl;
    expected_ = 0;
    next_state(idle);
    return;
  }
  EndBadRuns();
  expected_ = n - header_size;
  frame_.release();
  claim_.release();
  if (share_ && p.length() < expected_) {
    // The block would be held until the peer sends the rest.
    claim_ = share_->claim(this);
    if (!claim_) {
      if (refused_.Take())
        Log::error(*this) << holder_ << ": frame of " << expected_ << " bytes dropped: no packet block to hold it ("
                          << share_->held() << " of " << share_->limit() << " held, " << Packet::pool_free()
                          << " left)" << std::endl;
      next_state(ignore);
      return;
    }
  }
  try {
    frame_.reserve_head(0);
  } catch (const std::bad_alloc&) {
    claim_.release();
    if (noBlock_.Take())
      Log::error(*this) << "no packet block left, frame of " << expected_ << " bytes dropped" << std::endl;
    next_state(expected_ ? ignore : idle);
    return;
  }
  noBlock_.EndRun();
  const unsigned room = frame_._tailroom();
  if (expected_ > room) {
    Log::debug(*this) << "length too big, received = " << expected_ << " max = " << room << std::endl;
    frame_.release();
    claim_.release();
    next_state(ignore);
    return;
  }
  if (expected_ == 0) {
    deliver();
    return;
  }
  next_state(body);
}

void Tpkt_protocol::receive_body(Packet& p) {
  const unsigned n = std::min<unsigned>(p.length(), expected_);
  std::memcpy(frame_.put(n), p.pull(n), n);
  expected_ -= n;
  if (expected_ == 0) deliver();
}

void Tpkt_protocol::receive_ignore(Packet& p) {
  const unsigned n = std::min<unsigned>(p.length(), expected_);
  p.pull(n);
  expected_ -= n;
  if (expected_ == 0) next_state(idle);
}

void Tpkt_protocol::give_back() {
  if (state_ != body) return;
  const size_t length = frame_.length() + expected_;
  frame_.release();
  claim_.release();
  next_state(ignore);
  if (takenBack_.Take())
    Log::error(*this) << holder_ << ": unfinished frame of " << length << " bytes dropped: its block taken back for "
                      << "a newer frame" << std::endl;
}

void Tpkt_protocol::deliver() {
  // The layer is idle again before the frame goes up, so that whatever the
  // owner does meanwhile finds it in a clean state.
  Packet f = std::move(frame_);
  claim_.release();
  next_state(idle);
  ++turnFrames_;
  PassShare::frames().Take();
  on_message(f);
}

void Tpkt_protocol::on_timeout(Timer*) {
  std::clog << " TPKT packet timeout." << std::endl;
  reset();
}
