// ISDN::LAPD_NT_user: the data link towards one terminal.
#include <ostream>

#include "core/Log.h"
#include "isdn/LAPD_NT.h"

namespace ISDN {

namespace {

// Sequence numbers run from 0 to 127 and wrap. mod() reduces by masking, so this must stay a power
// of two.
constexpr unsigned char kModulus = 128;

// The mask also folds a negative difference back into range: 2 - 126 is -124 and gives 4, so
// distances stay right across the wrap.
unsigned char mod(int v) { return static_cast<unsigned char>(v & (kModulus - 1)); }

}  // namespace

LAPD_NT_user::LAPD_NT_user() = default;

// Both timers are armed with this object as callback target, so they are stopped before it goes
// away.
LAPD_NT_user::~LAPD_NT_user() {
  link_timer_.reset();
  check_timer_.reset();
}

void LAPD_NT_user::PutHeader(std::ostream& os) const {
  os << "LAPD_user(NT BRI)[";
  if (state_ == Unassigned) {
    os << "unassigned]:";
    return;
  }
  os << "Tei=" << unsigned(tei_) << (state_ == Assigned ? ",assigned" : ",wait_answer");
  if (check_pending_) os << ",check";
  if (peer_busy_) os << ",busy";
  os << "]";
}

void LAPD_NT_user::restart_link_timer(unsigned ms) { link_timer_.set(ms, &LAPD_NT_user::on_timer, this); }

// During a check of a live link this just ends the check and keeps queues and sequence numbers;
// otherwise it starts the link afresh. The state test matters because unassign() leaves
// check_pending_ set, and a terminal coming back needs the full restart.
void LAPD_NT_user::assign() {
  if (check_pending_ && state_ != Unassigned) {
    if (logs()) Log::debug(*this) << "checked" << std::endl;
    check_pending_ = false;
    check_timer_.reset();
    return;
  }
  if (logs()) Log::debug(*this) << "assigned" << std::endl;
  vr_ = 0;
  // va_ holds the last N(S) acknowledged, so 127 makes frame 0 the oldest one open and
  // outstanding() 0.
  va_ = kModulus - 1;
  vs_ = 0;
  state_ = Assigned;
  call_ref_ = 0;
  tx_U(SABME, true, true);
  peer_busy_ = false;
  check_pending_ = false;
  check_timer_.reset();
  drop_queues();
  ack_pending_ = false;
  retry_ = 0;
  restart_link_timer(T203_ms);
}

void LAPD_NT_user::unassign() {
  if (logs()) Log::debug(*this) << "unassigned" << std::endl;
  drop_queues();
  state_ = Unassigned;
  link_timer_.reset();
  check_timer_.reset();
}

void LAPD_NT_user::drop_queues() {
  // Whatever the log level: each was answered success.
  const unsigned dropped = out_q_.count() + ack_q_.count();
  if (dropped) Log::error(*this) << dropped << " waiting messages dropped" << std::endl;
  out_q_.clear();
  ack_q_.clear();
}

// Gives the terminal Tcheck_ms to be confirmed through assign(); otherwise on_check_timer() drops
// the link.
void LAPD_NT_user::checking() {
  if (state_ == Unassigned) return;
  if (logs()) Log::debug(*this) << "checking started" << std::endl;
  check_pending_ = true;
  check_timer_.set(Tcheck_ms, &LAPD_NT_user::on_check_timer, this);
}

void LAPD_NT_user::on_check_timer(Timer*) { unassign(); }

// ---- sending

bool LAPD_NT_user::carries(const Packet& p) const {
  // Octet 2 is the call reference value, and the mask removes its flag bit. on_I() sets call_ref_
  // from the messages it receives, so a message for another call is refused here.
  return state_ != Unassigned && p.length() >= 3 && call_ref_ == (p[2] & 0x7F);
}

// True means accepted, not necessarily sent: the message may wait in out_q_ until release() finds
// the window open.
bool LAPD_NT_user::message(Packet& p) {
  if (!carries(p) || full()) return false;
  // Held behind earlier messages while the window is closed.
  if (peer_busy_ || !out_q_.empty() || outstanding() >= kAckLimit) {
    out_q_.put(p);
    return true;
  }
  send_now(p);
  return true;
}

// Storing the frame and advancing vs_ belong together: ack_queue() removes as many frames from
// ack_q_ as va_ moves, so on a live link the queue length must equal outstanding().
void LAPD_NT_user::send_now(Packet& p) {
  tx_I(p, vr_, vs_, true);
  vs_ = mod(vs_ + 1);
  // T200 runs from the oldest frame outstanding.
  if (state_ != WaitAnswer || !link_timer_.is_set()) {
    state_ = WaitAnswer;
    restart_link_timer(T200_ms);
  }
}

void LAPD_NT_user::tx_I(Packet& p, unsigned char vr, unsigned char vs) { tx_I(p, vr, vs, false); }

// The header is pushed back to front, which gives address, TEI, N(S), N(R) on the wire. The last
// octet has the poll bit set: vr 5 gives 0x0B. The stored copy includes the header, so
// retransmit() has one octet to change.
void LAPD_NT_user::tx_I(Packet& p, unsigned char vr, unsigned char vs, bool store) {
  LAPD_NT::ensure_head(p, 4);
  p.push(static_cast<uint8_t>(vr << 1 | 1));
  p.push(static_cast<uint8_t>(vs << 1));
  p.push(static_cast<uint8_t>(tei_ << 1 | 1));
  p.push(uint8_t{0x02});
  if (store) ack_q_.put(p);
  ack_pending_ = false;
  Packet out = p;
  lapd_->send_to_layer1(out);
}

void LAPD_NT_user::tx_S(unsigned char type, bool pf, bool command) {
  Packet p;
  lapd_->prepare_head(p);
  p.put(static_cast<uint8_t>(command ? 0x02 : 0x00));
  p.put(static_cast<uint8_t>(tei_ << 1 | 1));
  p.put(type);
  p.put(static_cast<uint8_t>(vr_ << 1 | (pf ? 1 : 0)));
  ack_pending_ = false;
  lapd_->send_to_layer1(p);
}

// Unnumbered frames carry no N(R), so ack_pending_ stays as it is, unlike in tx_S(). The P/F bit
// sits in the control octet itself.
void LAPD_NT_user::tx_U(unsigned char type, bool pf, bool command) {
  Packet p;
  lapd_->prepare_head(p);
  p.put(static_cast<uint8_t>(command ? 0x02 : 0x00));
  p.put(static_cast<uint8_t>(tei_ << 1 | 1));
  p.put(static_cast<uint8_t>(type | (pf ? 0x10 : 0)));
  lapd_->send_to_layer1(p);
}

// Turns the queue round once: each frame is taken from the front and put back at the end, so the
// order is the same afterwards. The count is read first because the queue never runs empty in
// between.
void LAPD_NT_user::retransmit() {
  if (logs()) Log::debug(*this) << "retransmit queue" << std::endl;
  for (unsigned n = ack_q_.count(); n > 0; --n) {
    Packet f;
    ack_q_.get(f);
    // N(R) is brought up to date, while N(S) must stay the same for the terminal to recognise the
    // frame.
    f[3] = static_cast<uint8_t>(vr_ << 1 | 1);
    ack_q_.put(f);
    ack_pending_ = false;
    Packet out = f;
    lapd_->send_to_layer1(out);
  }
}

void LAPD_NT_user::set_busy() {
  if (!peer_busy_ && logs()) Log::debug(*this) << "set busy" << std::endl;
  peer_busy_ = true;
}

void LAPD_NT_user::set_unbusy() {
  if (peer_busy_ && logs()) Log::debug(*this) << "set unbusy" << std::endl;
  peer_busy_ = false;
}

// With va_ 125 and vs_ 2 the oldest open frame is 126 and the result is 4: frames 126, 127, 0 and
// 1.
unsigned LAPD_NT_user::outstanding() const { return mod(vs_ - mod(va_ + 1)); }

void LAPD_NT_user::release() {
  Packet p;
  while (!peer_busy_ && outstanding() < kAckLimit && out_q_.get(p)) send_now(p);
}

void LAPD_NT_user::settle(bool restart) {
  // Released first, since the frames sent here decide whether T200 or T203 has to run.
  release();
  if (outstanding() == 0 || peer_busy_) {
    // Nothing to recover, or a busy terminal: polled at T203.
    state_ = Assigned;
    restart_link_timer(T203_ms);
  } else if (restart || state_ != WaitAnswer || !link_timer_.is_set()) {
    state_ = WaitAnswer;
    restart_link_timer(T200_ms);
  }
}

// ---- acknowledgements

bool LAPD_NT_user::ack_queue(unsigned char n) {
  if (logs()) Log::debug(*this) << "ack queue" << std::endl;
  n = mod(n);
  const unsigned char next = mod(va_ + 1);  // oldest N(S) not acknowledged
  const unsigned char outstanding = mod(vs_ - next);
  const unsigned char acked = mod(n - next);
  // N(R) must lie between the oldest open frame and vs_. With va_ 125 and vs_ 2, N(R) 0
  // acknowledges frames 126 and 127 and moves va_ to 127; N(R) 3 would acknowledge five of four
  // and is refused with nothing changed.
  if (acked > outstanding) return false;
  if (acked == 0) return true;
  va_ = mod(n - 1);
  for (unsigned i = 0; i < acked; ++i) ack_q_.get(nullptr);
  return true;
}

// ---- receiving

void LAPD_NT_user::receive(Packet& p, bool response) {
  const unsigned len = p.length();
  const uint8_t control = len ? p[0] : 0;
  // The packet starts at the control octet. An empty one, read as control 0, also enters this
  // branch and is stopped by the length test.
  if (!(control & 0x01)) {
    if (response || len < 2) return;
    const unsigned char ns = static_cast<unsigned char>(control >> 1);
    const unsigned char nr = static_cast<unsigned char>(p[1] >> 1);
    const bool poll = (p[1] & 0x01) != 0;
    p.pull(2);
    on_I(p, ns, nr, poll);
    return;
  }
  if ((control & 0x03) == 0x01) {
    if (len < 2) return;
    const unsigned char nr = static_cast<unsigned char>(p[1] >> 1);
    const bool pf = (p[1] & 0x01) != 0;
    switch (control) {
      case RR: on_RR(nr, pf, !response); break;
      case RNR: on_RNR(nr, pf, !response); break;
      case REJ: on_REJ(nr, pf, !response); break;
      default: break;
    }
    return;
  }
  const bool pf = (control & 0x10) != 0;
  // The P/F bit is masked out so that one case serves both settings: 0x7F becomes 0x6F.
  switch (control & ~0x10 & 0xFF) {
    case SABME:
      if (!response) on_SABME(pf);
      break;
    case DISC:
      if (!response) on_DISC(pf);
      break;
    case DM:
      if (response) on_DM(pf);
      break;
    case FRMR:
      if (response) on_FRMR(pf);
      break;
    case XID:
      on_XID(pf);
      break;
    default:
      break;
  }
}

void LAPD_NT_user::acknowledged(unsigned char nr) {
  const unsigned char before = va_;
  if (!ack_queue(nr)) {
    unassign();
    return;
  }
  // Progress ends a recovery; an acknowledgement that takes nothing leaves
  // T200 running.
  const bool advanced = va_ != before;
  if (advanced) retry_ = 0;
  settle(advanced);
}

void LAPD_NT_user::on_I(Packet& info, unsigned char ns, unsigned char nr, bool p) {
  if (logs()) Log::debug(*this) << "received I frame" << std::endl;
  if (ns == vr_) {
    vr_ = mod(vr_ + 1);
    ack_pending_ = true;
    // vr_ has already moved on, so this RR acknowledges the frame just taken, and tx_S() clears
    // ack_pending_.
    if (p) tx_S(RR, true, false);
    if (info.length() > 3) {
      // Set before the hand-over: an answer sent from inside send_to_layer3() has to pass
      // carries(), which compares with it.
      call_ref_ = static_cast<unsigned char>(info[2] & 0x7F);
      lapd_->send_to_layer3(info);
      // The layer above may have answered through this user already.
      if (state_ == Unassigned) return;
      acknowledged(nr);
    }
  } else {
    // Out of sequence: the contents are dropped and REJ names vr_, the frame expected.
    tx_S(REJ, p, false);
    acknowledged(nr);
  }
  // Acknowledged at once unless an I frame did it.
  if (ack_pending_ && state_ != Unassigned) tx_S(RR, false, false);
}

void LAPD_NT_user::on_RR(unsigned char nr, bool pf, bool command) {
  if (logs()) Log::debug(*this) << "received RR frame" << std::endl;
  if (command && pf) tx_S(RR, true, false);
  // Cleared before acknowledged(), because release() sends nothing while the terminal is busy.
  set_unbusy();
  acknowledged(nr);
}

void LAPD_NT_user::on_RNR(unsigned char nr, bool pf, bool command) {
  if (logs()) Log::debug(*this) << "received RNR frame" << std::endl;
  set_busy();
  if (command && pf) tx_S(RR, true, false);
  acknowledged(nr);
}

void LAPD_NT_user::on_REJ(unsigned char nr, bool pf, bool command) {
  if (logs()) Log::debug(*this) << "received REJ frame" << std::endl;
  if (command && pf) tx_S(RR, true, false);
  if (!ack_queue(nr)) {
    unassign();
    return;
  }
  // Every frame outstanding again from the oldest, then what the window
  // lets through.
  retransmit();
  set_unbusy();
  retry_ = 0;
  settle(true);
}

void LAPD_NT_user::on_SABME(bool p) {
  if (logs()) Log::debug(*this) << "received SABME frame" << std::endl;
  vr_ = 0;
  va_ = kModulus - 1;
  vs_ = 0;
  ack_pending_ = false;
  if (p) tx_U(UA, true, false);
  // The held messages go out on the new link.
  if (!ack_q_.empty())
    Log::error(*this) << ack_q_.count() << " unacknowledged messages dropped: link reset by the peer" << std::endl;
  ack_q_.clear();
  set_unbusy();
  retry_ = 0;
  settle(true);
}

void LAPD_NT_user::on_DM(bool) {
  if (logs()) Log::debug(*this) << "received DM frame" << std::endl;
  unassign();
}

void LAPD_NT_user::on_DISC(bool p) {
  if (logs()) Log::debug(*this) << "received DISC frame" << std::endl;
  if (p) tx_U(UA, true, false);
  unassign();
}

void LAPD_NT_user::on_FRMR(bool) {
  if (logs()) Log::debug(*this) << "received FRMR frame" << std::endl;
  unassign();
}

void LAPD_NT_user::on_XID(bool) { if (logs()) Log::debug(*this) << "received XID frame" << std::endl; }

// ---- timers

void LAPD_NT_user::on_timer(Timer*) {
  switch (state_) {
    case Assigned:
      // T203 ran out on a quiet link: an RR command with the poll bit asks for a sign of life, and
      // T200 times the answer.
      state_ = WaitAnswer;
      tx_S(RR, true, true);
      retry_ = 0;
      restart_link_timer(T200_ms);
      break;
    case WaitAnswer:
      // If N200 were 3, three expiries would repeat the poll or the frames and the fourth would
      // give up the link.
      if (retry_ >= N200) {
        if (logs()) Log::debug(*this) << "T200 expiried N200 times" << std::endl;
        unassign();
        return;
      }
      ++retry_;
      if (vs_ == mod(va_ + 1))
        tx_S(RR, true, true);
      else
        retransmit();
      restart_link_timer(T200_ms);
      break;
    default:
      break;
  }
}

}  // namespace ISDN
