/*
 * Runs one signalling link as a state machine: received units and MSUs from above go to the
 * current state object, whose class selects the reaction, while timer expiries and channel-ready
 * calls act on the link directly. Outgoing MSUs wait in the TB, move to the RTB once the channel
 * has taken them, and leave it when a received BSN covers them or return to the TB for a
 * retransmission. A single timer serves all states, so at most one T is pending. next_state may
 * run deep inside a handler, and code that goes on after such a call must test current_ first.
 */
#include "ss7/SLC.h"

#include <ostream>

#include "core/ExtFormat.h"
#include "core/Log.h"
#include "core/MuxTime.h"
#include "core/ProtocolStatus.h"

namespace SS7 {

namespace {

constexpr unsigned kHeader = 3;  // BSN/BIB, FSN/FIB, LI
constexpr unsigned kMaxLi = 63;

// The length indicator stops at 63: 62 octets give 62, while 63 and 273 octets both give 63.
uint8_t li_of(unsigned length) { return static_cast<uint8_t>(length < kMaxLi ? length : kMaxLi); }

}  // namespace

const SLC::TimerRecord SLC::T1 = {45000, &SLC::on_T1};
const SLC::TimerRecord SLC::T2 = {7000, &SLC::on_T2};
const SLC::TimerRecord SLC::T3 = {1500, &SLC::on_T3};
// T4n and T4e share a handler; on_enter(Proving&) chooses between them by the emergency flag.
const SLC::TimerRecord SLC::T4n = {8200, &SLC::on_T4};
const SLC::TimerRecord SLC::T4e = {500, &SLC::on_T4};
const SLC::TimerRecord SLC::T5 = {100, &SLC::on_T5};
const SLC::TimerRecord SLC::T6 = {4500, &SLC::on_T6};
const SLC::TimerRecord SLC::T7 = {12000, &SLC::on_T7};

// ---- states

SLC::State::~State() = default;

// Here *this has the concrete state type, so overload resolution picks the reaction at compile
// time. AlignedReady derives from Proving and has no fisu, lssu or msu overload of its own, so it
// reacts to received units as Proving does, but it has its own on_enter.
template <SLC::State::type Id, class Base>
void SLC::TState<Id, Base>::on_enter(SLC& link) {
  link.on_enter(*this);
}
template <SLC::State::type Id, class Base>
void SLC::TState<Id, Base>::on_leave(SLC& link) {
  link.on_leave(*this);
}
template <SLC::State::type Id, class Base>
void SLC::TState<Id, Base>::fisu(SLC& link) {
  link.fisu(*this);
}
template <SLC::State::type Id, class Base>
void SLC::TState<Id, Base>::lssu(SLC& link, Indication status) {
  link.lssu(*this, status);
}
template <SLC::State::type Id, class Base>
void SLC::TState<Id, Base>::msu(SLC& link, Packet& p) {
  link.msu(*this, p);
}
template <SLC::State::type Id, class Base>
void SLC::TState<Id, Base>::message(SLC& link, Packet& p) {
  link.message(*this, p);
}

// The member definitions above are visible in this file alone, so each state class is instantiated
// here; a new state needs its line too.
template class SLC::TState<SLC::State::idle, SLC::State>;
template class SLC::TState<SLC::State::not_aligned, SLC::State>;
template class SLC::TState<SLC::State::aligned, SLC::State>;
template class SLC::TState<SLC::State::proving, SLC::State>;
template class SLC::TState<SLC::State::aligned_ready, SLC::Proving>;
template class SLC::TState<SLC::State::worked, SLC::State>;

const char* SLC::state_text(unsigned id) {
  // The order must follow State::type, whose values index this table.
  static const char* const texts[] = {"idle", "not aligned", "aligned", "proving", "aligned ready", "worked"};
  return id < sizeof texts / sizeof texts[0] ? texts[id] : "unknown";
}

std::ostream& operator<<(std::ostream& os, SLC::Indication status) {
  switch (status) {
    case SLC::SIO:
      return os << "out of alignment";
    case SLC::SIN:
      return os << "normal alignment";
    case SLC::SIE:
      return os << "emergency alignment";
    case SLC::SIOS:
      return os << "out of service";
    case SLC::SIPO:
      return os << "processor outage";
    case SLC::SIB:
      return os << "busy";
  }
  return os << "unknown:" << ext::OutUnsignedInHex(status, 2);
}

// ---- construction

SLC::SLC()
    : time_stamp_(Mux::milliseconds()),
      length_lines_(kLinesPerPeriod,
                    [this](unsigned long n) {
                      // These callbacks hold this, and current_ points at a member, so a link must
                      // stay at the address where it was built.
                      Log::error(*this) << n << " more units with a bad length not logged" << std::endl;
                    }),
      lssu_lines_(kLinesPerPeriod, [this](unsigned long n) {
        Log::error(*this) << n << " more ignored lssu not logged" << std::endl;
      }),
      far_lines_(kLinesPerPeriod, [this](unsigned long n) {
        Log::notice(*this) << n << " more far end busy or outage lines not logged" << std::endl;
      }) {}

SLC::~SLC() = default;

// ---- Protocol

void SLC::local_prepare_head(Packet& p) { p.reserve_head(kHeader); }

void SLC::local_prepare_tail(Packet& p) { p.reserve_tail(0); }

void SLC::local_activate() {
  if (is_idle()) {
    if (log.mtp_activate) Log::debug(*this) << "local_activate: executing..." << std::endl;
    next_state(not_aligned_);
    return;
  }
  if (log.mtp_activate) Log::debug(*this) << "local_activate: ignored." << std::endl;
  // In service nothing is restarted; the layer above is only told again that the link is active.
  if (current_ == &worked_) on_activate();
}

void SLC::local_deactivate() {
  if (log.mtp_activate) Log::debug(*this) << "local_deactivate()" << std::endl;
  // There is no idle test, so a call in idle enters idle again: SIOS is sent and on_deactivate
  // reported once more.
  next_state(idle_);
}

void SLC::protocol_info(std::ostream& os) const { os << "MTP/L2"; }

void SLC::message(Packet& p) {
  if (log.mtp_transmit) dump_octets(" mtp tx", p);
  current_->message(*this, p);
}

void SLC::receive(Packet& p) {
  if (log.raw_receive) dump_octets(" rx raw", p);
  const unsigned length = p.length();
  // Counted before the length test, so units too short to handle are included.
  stats_.octets_received += length;
  if (length < kHeader) {
    Log::error(*this) << "ignore packet, length too small " << p.text() << std::endl;
    return;
  }
  const uint8_t b = p.pull();
  const uint8_t f = p.pull();
  LI = p.pull();
  BSNR = b & 0x7Fu;
  BIBR = (b & 0x80u) != 0;
  FSNR = f & 0x7Fu;
  FIBR = (f & 0x80u) != 0;

  const unsigned left = p.length();
  // A unit with 63 or more octets after the header must announce 63, the highest value a sender
  // uses.
  const unsigned expected = left > kMaxLi ? kMaxLi : left;
  if (LI != expected) {
    // A far end can send these at will: the lines keep to their budget.
    const bool line = length_lines_.Take();
    if (line)
      Log::error(*this) << "invalid packet length," << " expected = " << LI << ", received = " << left << std::endl;
    // From 63 octets up the indicator gives no exact length, so nothing is cut. Below that the
    // surplus goes: with LI 5 and 7 octets left, 2 are trimmed. With LI 9 and 4 left, the 4 are
    // handled as they came.
    if (expected == kMaxLi) {
      if (line) Log::error(*this) << "can't truncate signalling unit." << std::endl;
    } else if (LI < left) {
      if (line) Log::error(*this) << "truncate " << (left - LI) << " octet(s) : " << p.text() << std::endl;
      p.trim(left - LI);
    }
  } else {
    length_lines_.EndRun();
  }
  // From here LI is the real length, which may exceed 63. It decides the kind of unit: 0 is a
  // FISU, 1 or 2 an LSSU, 3 or more an MSU.
  LI = p.length();
  ++stats_.su_received;

  if (LI == 0) {
    current_->fisu(*this);
  } else if (LI < 3) {
    current_->lssu(*this, static_cast<Indication>(p[0]));
  } else {
    current_->msu(*this, p);
  }
}

// ---- HDLC::Notify

void SLC::on_hdlc_receive(Packet& p) { receive(p); }

void SLC::on_hdlc_error(HDLC::Notify::Cause::Type cause) {
  Log::debug(*this) << "hdlc error [cause=" << static_cast<int>(cause) << "]" << std::endl;
}

void SLC::on_hdlc_ready() {
  Log::debug(*this) << "hdlc ready" << std::endl;
  // Resumes what a full channel interrupted. With an empty TB in service this sends a FISU.
  process_tb();
}

// ---- owner's requests

void SLC::OnTrunkHardStatus(bool normal) {
  // The idle test keeps a failing trunk from reporting a second on_deactivate for a link already
  // down.
  if (normal || is_idle()) return;
  Log::debug(*this) << " transport OFF by low level terminated" << std::endl;
  next_state(idle_);
}

const SLC::Statistics& SLC::statistics() const {
  // The caller gets a reference to the live counters, which keep changing after the call; rtb_size
  // alone stays as set here.
  stats_.rtb_size = rtb_count_;
  return stats_;
}

const char* SLC::refuses(size_t octets) const {
  // The first reason that applies is returned. message itself tests only the minimum length and
  // the TB limit, so the other conditions hold only if the caller asks here first.
  if (octets > kMaxMsu) return "longer than an SIO and 272 octets";
  if (current_ != &worked_) return "link not in service";
  if (far_outage_) return "far end processor outage";
  if (octets < kMinMsu) return "shorter than 3 octets";
  if (tb_.count() >= kTbLimit) {
    // Refused here rather than dropped by put_to_tb: counted the same.
    ++stats_.tb_overflows;
    return "queue full (no space in TB buffer)";
  }
  return nullptr;
}

bool SLC::send_msu(Packet& p) {
  // With no octets after the header the unit would go out as a FISU. Nothing else is checked, and
  // no copy is kept for retransmission.
  if (p.length() == 0) {
    if (log.msu_processing) Log::error(*this) << "fail to send msu (bad packet)" << std::endl;
    return false;
  }
  return send(p);
}

bool SLC::CoutCongestion() {
  const uint32_t now = Mux::milliseconds();
  // The unsigned difference survives the clock's wrap: a stamp of 0xFFFFFF00 and a now of 200 give
  // 456 ms.
  if (now - time_stamp_ < 1000) return true;
  time_stamp_ = now;
  return false;
}

void SLC::PutShortInfo(std::ostream& os) const {
  os << "SS7/L2 " << "[" << "dpc=" << dpc << ", slc=" << slc << ", trunk=" << trunk << "]";
}

void SLC::PutHeader(std::ostream& os) const {
  PutShortInfo(os);
  os << " " << "(" << state_text(get_state_id()) << ")" << ": ";
}

// ---- state changes

void SLC::next_state(State& s) {
  if (log.state) {
    PutShortInfo(std::clog);
    std::clog << ": " << "change state from \"" << state_text(current_->get_state_id()) << "\" to \""
              << state_text(s.get_state_id()) << "\"" << std::endl;
  }
  // on_leave cancels the old state's timer, so it must run before on_enter starts the new one.
  // current_ changes in between because on_enter may call code that tests it, such as process_tb.
  current_->on_leave(*this);
  current_ = &s;
  s.on_enter(*this);
}

void SLC::on_leave(State&) { timer_.reset(); }

void SLC::on_enter(Idle&) {
  // Must come before reset, which empties the RTB and would leave the discard line a count of 0.
  drop_buffers();
  reset();
  sios();
  // Comes last because the layer above may react by starting the link again; by then the idle
  // state is complete.
  on_deactivate(new Protocol_status_error(this, "impossible phasing"));
}

void SLC::on_enter(NotAligned&) {
  reset();
  start(T2);
  sio();
}

void SLC::on_enter(Aligned&) {
  start(T3);
  if (log.timers) Log::debug(*this) << "set T3" << std::endl;
  if (emergency) {
    sie();
  } else {
    sin();
  }
}

void SLC::on_enter(Proving&) {
  if (emergency) {
    start(T4e);
    sie();
  } else {
    start(T4n);
    sin();
  }
  if (log.timers) Log::debug(*this) << "set T4" << std::endl;
}

void SLC::on_enter(AlignedReady&) {
  start(T1);
  send_fisu();
}

void SLC::on_enter(Worked&) {
  reset();
  send_fisu();
  process_tb();
  on_activate();
}

// ---- alignment

void SLC::lssu(Idle&, Indication status) {
  // A far end that starts first is followed even from idle: SIO leads to aligned, while SIN or SIE
  // skips aligned and goes straight to proving.
  if (status == SIO) {
    next_state(aligned_);
  } else if (status == SIN || status == SIE) {
    next_state(proving_);
  }
}

// idle_ is passed only to select the overload; the reaction is the same and current_ is not
// touched by the argument.
void SLC::lssu(NotAligned&, Indication status) { lssu(idle_, status); }

void SLC::lssu(Aligned&, Indication status) {
  if (status == SIN || status == SIE) next_state(proving_);
}

void SLC::lssu(Proving&, Indication status) {
  // Applies in aligned ready too. Any other octet, including a value outside the enum, ends the
  // attempt.
  if (status != SIN && status != SIE) next_state(idle_);
}

void SLC::fisu(Proving&) { next_state(worked_); }

// The MSU only moves the link and is not delivered. BSNT starts at 127, so if this one had FSN 0,
// the next FISU with FSN 0 differs from 127 and draws a nack, which asks for the MSU again.
void SLC::msu(Proving&, Packet&) { next_state(worked_); }

// ---- in service: reception

void SLC::take_expected() {
  // The unit is judged against these values as they stood on arrival, since handling it may change
  // BSNT, BIBT and FIBT.
  expected_BSNT = BSNT;
  expected_BIBT = BIBT;
  expected_FIBT = FIBT;
}

void SLC::far_end_sends() {
  if (far_outage_) {
    far_outage_ = false;
    if (far_lines_.Take()) Log::notice(*this) << "far end processor outage ended" << std::endl;
  }
  // With MSUs unacknowledged only an acknowledgement ends it (process_bsnr).
  if (far_busy_ && rtb_count_ == 0) end_busy();
}

void SLC::end_busy() {
  // Cleared before anyone calls start_T7, which does nothing while the flag is set.
  far_busy_ = false;
  if (far_lines_.Take()) Log::notice(*this) << "far end busy ended" << std::endl;
  timer_.reset();
}

void SLC::start_T7() {
  if (!far_busy_) start(T7);
}

void SLC::fisu(Worked&) {
  far_end_sends();
  take_expected();
  // The far end's FIB matches the BIB sent here, so any retransmission asked for has begun. If the
  // bits differ while a nack is outstanding, the far end has not answered it yet, and only its
  // acknowledgement is used.
  if (FIBR == expected_BIBT) {
    nack_outstanding_ = false;
    abnormal_fib_ = false;
    process_bsnr();
    if (current_ != &worked_) return;
    // A FISU repeats the FSN of the last MSU sent. With BSNT 4, an FSN of 5 shows that MSU 5 was
    // lost.
    if (FSNR != expected_BSNT) nack();
  } else if (!nack_outstanding_) {
    abnormal_fib();
  } else {
    process_bsnr();
  }
}

void SLC::msu(Worked&, Packet& p) {
  far_end_sends();
  take_expected();
  // A repeat of the last accepted MSU is dropped whole; its BSN and BIB are not processed either.
  if (FSNR == expected_BSNT) {
    if (log.msu_processing) {
      Log::debug(*this) << "discard msu due to 5.2.2/i Q.702" << " fsnr=" << unsigned(FSNR)
                        << " fsnx=" << unsigned(expected_BSNT) << std::endl;
    }
    return;
  }
  if (FIBR == expected_BIBT) {
    nack_outstanding_ = false;
    abnormal_fib_ = false;
    process_bsnr();
    if (current_ != &worked_) return;
    // Seq counts modulo 128, so after BSNT 127 the MSU expected is 0. With BSNT 5, an FSN of 7
    // means 6 is missing and draws a nack.
    if (FSNR == expected_BSNT + Seq(1)) {
      // BSNT moves before send_fisu so that this FISU carries the acknowledgement. on_message
      // comes last because the layer above may send or deactivate from inside it.
      BSNT = FSNR;
      if (log.msu_processing) Log::error(*this) << "ack!" << std::endl;
      send_fisu();
      if (log.mtp_receive) dump_octets(" mtp rx", p);
      on_message(p);
    } else {
      if (log.msu_processing) {
        Log::debug(*this) << "discard msu due to 5.2.2/ii Q.702" << " fsnr=" << unsigned(FSNR)
                          << " fsnx=" << unsigned(expected_BSNT) << std::endl;
      }
      nack();
    }
  } else if (!nack_outstanding_) {
    abnormal_fib();
  } else {
    process_bsnr();
  }
}

void SLC::lssu(Worked&, Indication status) {
  switch (status) {
    case SIO:
    case SIN:
    case SIE:
    case SIOS: break;
    case SIB:
      // Busy: the link stays in service while T6 runs.
      if (!far_busy_) {
        far_busy_ = true;
        if (far_lines_.Take()) Log::notice(*this) << "far end busy: T6 started" << std::endl;
        // T6 takes the place of a running T7. Further SIBs do not restart it, so the 4500 ms count
        // from the first one.
        start(T6);
      }
      return;
    case SIPO:
      if (!far_outage_) {
        far_outage_ = true;
        if (far_lines_.Take())
          Log::notice(*this) << "far end processor outage: msu refused until it ends" << std::endl;
      }
      return;
    default:
      if (lssu_lines_.Take()) {
        std::ostream& os = Log::error(*this);
        os << "receive lssu: " << status << " ignored ";
        dump_fields(os);
        os << std::endl;
      }
      return;
  }
  {
    std::ostream& os = Log::error(*this);
    os << "receive lssu: " << status << " ";
    dump_fields(os);
    os << std::endl;
  }
  next_state(idle_);
}

void SLC::abnormal_fib() {
  // One mismatch is tolerated. A second one before a unit with the right FIB clears the flag takes
  // the link down.
  if (!abnormal_fib_) {
    abnormal_fib_ = true;
    return;
  }
  if (log.msu_processing) {
    std::ostream& os = Log::error(*this);
    os << "bad start of a retransmission: ";
    dump_fields(os);
    os << std::endl;
  }
  next_state(idle_);
}

void SLC::process_bsnr() {
  // Adding 127 modulo 128 subtracts one. Distances are measured from the number before the oldest
  // unacknowledged MSU, so the test works across the wrap. With FSNF 5 and FSNL 7, reach is 3: BSN
  // 4 gives 0 and acknowledges nothing, 6 gives 2 and covers 5 and 6, and 8 gives 4, which is out
  // of range.
  const Seq before_oldest = FSNF + Seq(127);
  const unsigned reach = Seq(FSNL + Seq(128 - before_oldest));
  const unsigned at = Seq(BSNR + Seq(128 - before_oldest));
  if (at > reach) {
    // The first BSN out of range is only remembered; another one before a valid BSN takes the link
    // to idle.
    if (!abnormal_bsn_) {
      abnormal_bsn_ = true;
      return;
    }
    if (log.msu_processing) {
      std::ostream& os = Log::error(*this);
      os << "bad su acknowledgement received: ";
      dump_fields(os);
      os << std::endl;
    }
    next_state(idle_);
    return;
  }
  abnormal_bsn_ = false;
  const Seq stop = BSNR + Seq(1);
  const bool acknowledged = FSNF != stop;
  if (acknowledged) {
    // Only an acknowledgement ends the far end's busy state and restarts T7.
    if (far_busy_) end_busy();
    start_T7();
    // Frees the MSUs from FSNF up to and including BSNR. The range test above guarantees that the
    // loop stays within those held.
    while (FSNF != stop) {
      rtb_[unsigned(FSNF)] = Packet();
      --rtb_count_;
      ++FSNF;
    }
  }
  // FSNF one past FSNL means an empty RTB, so T7 has nothing left to watch. While the far end is
  // busy the timer is T6 and must keep running.
  if (FSNF + Seq(127) == FSNL && !far_busy_) timer_.reset();
  // An inverted BIB is a request to retransmit. It is handled after the release above, so
  // acknowledged MSUs are not sent again.
  if (BIBR != expected_FIBT) {
    // The test for waiting MSUs matters because process_tb answers an empty TB with a FISU.
    retransmit();
  } else if (acknowledged && !tb_.empty()) {
    // The window opened: MSUs held back by a full RTB go now.
    process_tb();
  }
}

void SLC::nack() {
  // The inverted BIB, sent with the BSN of the last accepted MSU, asks for everything after it.
  // Until the far end's FIB follows, nack_outstanding_ keeps later units from drawing more nacks.
  BIBT = !BIBT;
  expected_BIBT = BIBT;
  nack_outstanding_ = true;
  send_fisu();
  ++stats_.nacks;
  if (log.msu_processing) Log::error(*this) << "nack!" << std::endl;
}

void SLC::retransmit() {
  if (log.msu_processing) Log::error(*this) << "retransmit" << " rtb=" << rtb_count_ << std::endl;
  ++stats_.retransmissions;
  // Numbering goes back to just before the oldest unacknowledged MSU. With 5, 6 and 7 in the RTB,
  // FSNT becomes 4 and FSNL counts down from 7 to 4, so process_tb gives them the same numbers
  // again.
  FSNT = FSNF + Seq(127);
  // Taking over the received BIB tells the far end that the retransmission starts here.
  FIBT = BIBR;
  // Goes from the newest to the oldest, so the sending order relies on append placing each MSU
  // ahead of those already in the TB. kTbCapacity has room for this: 200 waiting and 127 returned
  // make 327.
  for (unsigned n = rtb_count_; n > 0; --n) {
    tb_.append(rtb_[unsigned(FSNL)]);
    rtb_[unsigned(FSNL)] = Packet();
    --FSNL;
  }
  FSNL = FSNT;
  rtb_count_ = 0;
  process_tb();
}

void SLC::dump_fields(std::ostream& os) const {
  os << " BSN=" << unsigned(BSNR) << " BIB=" << (BIBR ? 1 : 0) << " FSN=" << unsigned(FSNR)
     << " FIB=" << (FIBR ? 1 : 0);
}

void SLC::dump_octets(const char* what, const Packet& p) const {
  std::ostream& os = Log::debug(*this);
  os << what;
  for (unsigned i = 0, n = p.length(); i < n; ++i) os << ' ' << ext::OutUnsignedInHex(p[int(i)], 2);
  os << std::endl;
}

// ---- in service: transmission

void SLC::reset() {
  // Leaves the TB alone; only drop_buffers clears it. With FSNT and FSNL at 127, the first MSU
  // gets FSN 0.
  release_rtb();
  nack_outstanding_ = false;
  abnormal_bsn_ = false;
  abnormal_fib_ = false;
  far_busy_ = false;
  far_outage_ = false;
  BSNT = 127;
  FSNT = 127;
  BIBT = true;
  FIBT = true;
}

void SLC::drop_buffers() {
  if (tb_.empty() && rtb_count_ == 0) return;
  Log::error(*this) << "discard " << tb_.count() << " msu in TB and " << rtb_count_ << " unacknowledged in RTB"
                    << std::endl;
  tb_.clear();
  release_rtb();
}

void SLC::release_rtb() {
  // Assigning empty packets drops the handles, so the old buffers are not held until their numbers
  // come round again.
  for (Packet& p : rtb_) p = Packet();
  FSNF = 0;
  FSNL = 127;
  rtb_count_ = 0;
}

void SLC::message(Worked&, Packet& p) {
  if (p.length() < kMinMsu) {
    // Shorter units would reach the far end as a FISU or an LSSU.
    Log::error(*this) << "ignoring short msu: " << p.text() << std::endl;
    return;
  }
  put_to_tb(p);
  process_tb();
}

void SLC::put_to_tb(Packet& p) {
  // The limit is below the queue's capacity to keep room for a full RTB coming back in retransmit.
  if (tb_.count() < kTbLimit) {
    tb_.put(p);
    return;
  }
  ++stats_.tb_overflows;
  Log::error(*this) << "no space in TB buffer," << " TB=" << tb_.count() << " RTB=" << rtb_count_
                    << " ignoring msu: " << p.text() << std::endl;
}

void SLC::process_tb() {
  if (current_ != &worked_) return;
  if (tb_.empty()) {
    send_fisu();
    return;
  }
  // At most 127 of the 128 numbers may be outstanding. With 128, a BSN equal to FSNL would make
  // stop equal to FSNF in process_bsnr and look like no acknowledgement.
  while (rtb_count_ < kRtbLimit && !tb_.empty()) {
    Packet msu;
    // The MSU is only copied here and is removed once send succeeds, so a refusal by the channel
    // keeps it at the front for the next on_hdlc_ready.
    tb_.preview(&msu);
    FSNT = FSNL + Seq(1);
    if (!send(msu)) {
      // No MSU carries this number yet: fill-in units keep the last one sent.
      FSNT = FSNL;
      return;
    }
    tb_.get(nullptr);
    FSNL = FSNT;
    rtb_[unsigned(FSNL)] = msu;
    // A retransmission leaves T7 running from the last acknowledgement.
    if (++rtb_count_ == 1 && !timer_.is_set()) start_T7();
  }
}

bool SLC::send_fisu() {
  Packet p;
  p.reserve_head(kHeader);
  return send(p);
}

bool SLC::send(Packet p) {
  if (!hdlc) {
    Log::debug(*this) << "no HDLC interface attached!!!" << std::endl;
    return false;
  }
  // A packet without room for the header is copied into one that has it; local_prepare_head avoids
  // this copy.
  if (p._headroom() < kHeader) {
    Packet roomy;
    roomy.reserve_head(kHeader);
    roomy.put(p);
    p = roomy;
  }
  // Pushed in reverse, so the unit starts with BSN/BIB, then FSN/FIB, then LI. The top bit is the
  // indicator: FIBT set and FSNT 5 give 0x85.
  p.push(li_of(p.length()));
  p.push(static_cast<uint8_t>((FIBT ? 0x80u : 0u) | unsigned(FSNT)));
  p.push(static_cast<uint8_t>((BIBT ? 0x80u : 0u) | unsigned(BSNT)));
  if (!hdlc->hdlc_transmit(p)) {
    if (log.raw_transmit) Log::debug(*this) << " tx full!" << std::endl;
    return false;
  }
  if (log.raw_transmit) dump_octets(" tx raw", p);
  // Only units the channel took are counted; octets_sent includes the 3 header octets.
  ++stats_.su_sent;
  stats_.octets_sent += p.length();
  return true;
}

void SLC::lssu(Indication status) {
  if (!hdlc) return;
  Packet p;
  p.reserve_head(0);
  // A fixed header: both numbers 127 with their indicator bits set, as reset leaves them, and a
  // length of 1. The unit bypasses send, so it is not counted, and a refusal by the channel goes
  // unnoticed.
  p.put(uint8_t(0xFF));
  p.put(uint8_t(0xFF));
  p.put(uint8_t(0x01));
  p.put(static_cast<uint8_t>(status));
  hdlc->hdlc_transmit(p);
}

// ---- timers

void SLC::start(const TimerRecord& t) { timer_.set(t.ms, t.handler, this); }

// In aligned ready no FISU or MSU came within 45 s.
void SLC::on_T1(Timer*) {
  if (log.timers) Log::debug(*this) << "T1 expired" << std::endl;
  next_state(idle_);
}

// After local_activate no SIO, SIN or SIE came within 7 s.
void SLC::on_T2(Timer*) {
  if (log.timers) Log::debug(*this) << "T2 expired" << std::endl;
  next_state(idle_);
}

// In aligned no SIN or SIE came within 1.5 s.
void SLC::on_T3(Timer*) {
  if (log.timers) Log::debug(*this) << "T3 expired" << std::endl;
  next_state(idle_);
}

// Here expiry is the success case: proving lasted its full time without a status that ends it.
void SLC::on_T4(Timer*) {
  if (log.timers) Log::debug(*this) << "T4 expired." << std::endl;
  next_state(aligned_ready_);
}

void SLC::on_T5(Timer*) {}

void SLC::on_T6(Timer*) {
  if (log.timers) Log::debug(*this) << "T6 expired" << std::endl;
  Log::error(*this) << "far end busy for " << T6.ms << " ms: out of service" << std::endl;
  next_state(idle_);
}

// MSUs were outstanding and none was acknowledged for 12 s; entering idle discards them together
// with the TB.
void SLC::on_T7(Timer*) {
  if (log.timers) Log::debug(*this) << "T7 expired: " << rtb_count_ << " packets in RTB." << std::endl;
  next_state(idle_);
}

}  // namespace SS7
