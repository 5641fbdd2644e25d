// SS7::SLC: the MTP level-2 signalling link control of one SS7 signalling
// link on one HDLC channel (basic error correction): alignment from idle to
// in service ("worked"), the link-status, fill-in and message signal units,
// sequence numbering, acknowledgement, retransmission and the counters its
// slot reports.
//
// The link is a Protocol layer that its slot puts alone in a ProtocolsFamily.
// Signal units come in through receive (or the HDLC::Notify part) and leave
// through the GenericHDLC pointer, without flags and check bits. MSUs from
// above (message) hold SIO and SIF only; each transmission prepends the three
// header octets on a copy of the handle, so buffered MSUs keep no header.
// Received MSUs go up unchanged with on_message. Every return to idle is
// reported with on_deactivate and a Protocol_status_error "impossible phasing".
//
// Deliberate differences from Q.703, kept on purpose:
// - T7 is 12000 ms; T5 exists but is never started.
// - No SIB or SIPO is ever sent; own processor outage and level-2
//   congestion are not handled.
// - In service, SIO, SIN, SIE and SIOS take the link out of service. SIB
//   (the far end busy) keeps it in service and starts T6 unless it runs;
//   while it runs T7 is not started. A FISU or MSU that acknowledges an MSU
//   ends the busy state (T6 stops, T7 restarts for MSUs still
//   unacknowledged); with nothing unacknowledged any FISU or MSU ends it.
//   T6 running out takes the link out of service. SIPO (the far end's
//   processor outage) keeps it in service and refuses MSUs from above until
//   a FISU or MSU is received. Any other status is ignored with a line.
// - T7 is restarted only by an acknowledgement.
// - Each LSSU and FISU is sent once, on the events of the state machine;
//   the link never repeats a signal unit while its state is unchanged.
// - Proving has no error-rate monitor and no proving retries; the end of T4
//   gives aligned ready, the first FISU or MSU after that (or during
//   proving) gives in service.
// - There is no automatic restart after a failure: the link stays idle
//   until local_activate or the far end's SIO, SIN or SIE.
// - Leaving service discards the MSUs waiting in the transmission buffer
//   and those unacknowledged in the retransmission buffer at once, with one
//   line that gives both numbers; nothing is left for a later period in
//   service.
// - refuses names a full transmission buffer (200 waiting), so the slot
//   refuses the MSU to the controller; each such refusal counts as a TB
//   overflow. put_to_tb still drops, with its line, what it is given past
//   the limit.
// Besides:
// - When the handling of a received unit takes the link to idle part-way
//   (for example in its BSN processing), the rest of that unit is not
//   handled: nothing more is sent or delivered for it.
// - An acknowledgement that frees room in the retransmission buffer sends
//   the MSUs waiting in the transmission buffer at once.
// - When the channel refuses an MSU, the FSN of the units sent meanwhile
//   stays that of the last MSU sent.
// - An MSU from above shorter than 3 octets (it would read as a FISU or an
//   LSSU) is refused: refuses names it, and message drops it with a line.
// - The lines about a received length indicator that does not match its
//   unit, about LSSUs ignored in service, and about the far end's busy state
//   and processor outage beginning and ending, keep to a line budget each.
// - The owner must not delete the link inside one of its callbacks.
#ifndef MOLVANE_SS7_SLC_H
#define MOLVANE_SS7_SLC_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "core/CleanQueue.h"
#include "core/Cyclic.h"
#include "core/LineBudget.h"
#include "core/Packet.h"
#include "core/Protocol.h"
#include "core/Timer.h"
#include "hardware/HDLC.h"

namespace SS7 {

class SLC : public Protocol, public HDLC::Notify {
 public:
  using Seq = Cyclic<unsigned int, 127u>;

  // The status of a link-status signal unit. Received status octets are not
  // masked: any octet value may reach the state machine.
  enum Indication : uint8_t { SIO = 0, SIN = 1, SIE = 2, SIOS = 3, SIPO = 4, SIB = 5 };

  // The eight log switches, in the order the controller gives them.
  struct LogSwitches {
    bool state = false;
    bool raw_receive = false;
    bool raw_transmit = false;
    bool mtp_transmit = false;
    bool mtp_receive = false;
    bool mtp_activate = false;
    bool timers = false;
    bool msu_processing = false;
  };

  // The counters, never reset. rtb_size is set by each statistics() call.
  struct Statistics {
    uint32_t su_sent = 0;          // FISUs and MSUs handed to the channel
    uint32_t su_received = 0;      // received units of 3 octets or more
    uint32_t octets_sent = 0;      // of those sent, headers included
    uint32_t octets_received = 0;  // of every received packet
    uint32_t tb_overflows = 0;     // MSUs refused by a full TB
    uint32_t rtb_size = 0;         // MSUs waiting for acknowledgement
    uint32_t retransmissions = 0;  // retransmissions (not MSUs)
    uint32_t nacks = 0;            // negative acknowledgements sent
  };

  // One state of the link. An operation a state does not react to does
  // nothing; the link has one overload per state class for each reaction.
  class State {
   public:
    enum type { idle = 0, not_aligned = 1, aligned = 2, proving = 3, aligned_ready = 4, worked = 5 };
    virtual ~State();
    virtual void on_enter(SLC& link) = 0;
    virtual void on_leave(SLC& link) = 0;
    virtual void fisu(SLC& link) = 0;
    virtual void lssu(SLC& link, Indication status) = 0;
    virtual void msu(SLC& link, Packet& p) = 0;
    virtual void message(SLC& link, Packet& p) = 0;
    virtual type get_state_id() const = 0;
  };

  // The concrete state with id Id; each operation calls the link's overload
  // for this class (the nearest base class's overload when it has none).
  template <State::type Id, class Base>
  class TState : public Base {
   public:
    void on_enter(SLC& link) override;
    void on_leave(SLC& link) override;
    void fisu(SLC& link) override;
    void lssu(SLC& link, Indication status) override;
    void msu(SLC& link, Packet& p) override;
    void message(SLC& link, Packet& p) override;
    State::type get_state_id() const override { return Id; }
  };
  using Idle = TState<State::idle, State>;
  using NotAligned = TState<State::not_aligned, State>;
  using Aligned = TState<State::aligned, State>;
  using Proving = TState<State::proving, State>;
  using AlignedReady = TState<State::aligned_ready, Proving>;
  using Worked = TState<State::worked, State>;

  // A timer of the state machine: its duration and its expiry handler.
  struct TimerRecord {
    unsigned ms;
    void (SLC::*handler)(Timer*);
  };
  static const TimerRecord T1, T2, T3, T4n, T4e, T5, T6, T7;

  // Limits of the buffers.
  static constexpr unsigned kRtbLimit = 127;  // MSUs sent and unacknowledged
  static constexpr unsigned kTbLimit = 200;   // MSUs waiting to be sent
  static constexpr unsigned kTbCapacity = 327;
  // Octets of an MSU from above: SIO and 272 of signalling information.
  static constexpr unsigned kMaxMsu = 273;
  // Fewer octets would read as a FISU or an LSSU.
  static constexpr unsigned kMinMsu = 3;
  // Lines a period about units with a bad length, about ignored LSSUs, and
  // about the far end's busy state and processor outage.
  static constexpr unsigned kLinesPerPeriod = 5;

  SLC();
  ~SLC() override;

  // ---- Protocol
  const Protocol_name& name() const override { return name_; }
  void local_prepare_head(Packet& p) override;  // 3 octets of head room
  void local_prepare_tail(Packet& p) override;  // none
  void local_activate() override;               // starts alignment from idle
  void local_deactivate() override;             // back to idle, in any state
  void message(Packet& p) override;             // an MSU from above
  void receive(Packet& p) override;             // one signal unit from below
  void protocol_info(std::ostream& os) const override;  // "MTP/L2"

  // ---- HDLC::Notify
  void on_hdlc_receive(Packet& p) override;  // receive
  // Logged; the owner takes the link down (the channel has closed).
  void on_hdlc_error(HDLC::Notify::Cause::Type cause) override;
  void on_hdlc_ready() override;             // the transmission step

  // The trunk carrying the link changed state: not normal takes a link that
  // is not idle to idle.
  void OnTrunkHardStatus(bool normal);

  // The current state's id (ACP::SS7State numbering).
  State::type get_state_id() const { return current_->get_state_id(); }
  // "idle", "not aligned", ...; "unknown" for another id.
  static const char* state_text(unsigned id);
  // The counters, with rtb_size set to the current RTB count.
  const Statistics& statistics() const;
  // The FSN of the last MSU accepted (127 after each reset).
  unsigned int bsnt() const { return BSNT; }

  // Why an MSU of that many octets from above would not be sent: longer
  // than kMaxMsu, the link not in service, the far end in processor outage,
  // shorter than kMinMsu, or the TB full (counted as a TB overflow). Null
  // when it would be.
  const char* refuses(size_t octets) const;
  // The far end is busy (T6 runs) or in processor outage.
  bool far_end_busy() const { return far_busy_; }
  bool far_end_outage() const { return far_outage_; }

  // Sends one MSU at once, outside the buffers, with the current FSN.
  bool send_msu(Packet& p);
  // True when less than 1000 ms have passed since the time stamp; otherwise
  // the time stamp becomes now and the result is false.
  bool CoutCongestion();

  // Log prefixes: "SS7/L2 [dpc=.., slc=.., trunk=..] (state): " and the
  // short one without the state and the ": ".
  void PutHeader(std::ostream& os) const;
  void PutShortInfo(std::ostream& os) const;

  // ---- owner's settings (before activation; log switches at any time)
  LogSwitches log;
  uint32_t trunk = 0;
  uint32_t slc = 0;
  uint32_t dpc = 0;
  uint32_t opc = 0;  // stored, not used
  bool emergency = false;
  GenericHDLC* hdlc = nullptr;

  // ---- inspection
  unsigned rtb_count() const { return rtb_count_; }
  unsigned tb_count() const { return tb_.count(); }
  unsigned fsnf() const { return FSNF; }
  unsigned fsnl() const { return FSNL; }
  unsigned fsnt() const { return FSNT; }
  bool bibt() const { return BIBT; }
  bool fibt() const { return FIBT; }
  bool timer_pending() const { return timer_.is_set(); }
  // Deadline of the pending expiry (Mux::milliseconds() clock).
  uint32_t timer_deadline() const { return timer_.is_set() ? timer_.get()->deadline : 0; }

 private:
  // State reactions, reached through the states; the overload for State& is
  // the "does nothing" default.
  void on_enter(State&) {}
  void on_enter(Idle&);
  void on_enter(NotAligned&);
  void on_enter(Aligned&);
  void on_enter(Proving&);
  void on_enter(AlignedReady&);
  void on_enter(Worked&);
  void on_leave(State&);  // cancels the timer
  void on_leave(Idle&) {}
  void fisu(State&) {}
  void fisu(Proving&);
  void fisu(Worked&);
  void lssu(State&, Indication) {}
  void lssu(Idle&, Indication status);
  void lssu(NotAligned&, Indication status);
  void lssu(Aligned&, Indication status);
  void lssu(Proving&, Indication status);
  void lssu(Worked&, Indication status);
  void msu(State&, Packet&) {}
  void msu(Proving&, Packet& p);
  void msu(Worked&, Packet& p);
  void message(State&, Packet&) {}
  void message(Worked&, Packet& p);

  // State changes.
  void next_state(State& s);
  bool is_idle() const { return current_ == &idle_; }

  // Sending.
  void lssu(Indication status);
  void sio() { lssu(SIO); }
  void sin() { lssu(SIN); }
  void sie() { lssu(SIE); }
  void sios() { lssu(SIOS); }
  bool send(Packet p);
  bool send_fisu();
  void put_to_tb(Packet& p);
  void process_tb();

  // Error correction.
  void reset();
  void take_expected();
  // A FISU or MSU in service: the far end is no longer in outage, nor busy
  // when no MSU waits for acknowledgement.
  void far_end_sends();
  // The far end's busy state ends: T6 stops.
  void end_busy();
  // Starts T7 unless the far end is busy (T6 stands instead).
  void start_T7();
  void process_bsnr();
  void abnormal_fib();
  void nack();
  void retransmit();
  void release_rtb();
  // Leaving service: empties the TB and the RTB, with a line when either
  // held MSUs.
  void drop_buffers();
  void dump_fields(std::ostream& os) const;
  void dump_octets(const char* what, const Packet& p) const;

  // Timers.
  void start(const TimerRecord& t);
  void on_T1(Timer*);
  void on_T2(Timer*);
  void on_T3(Timer*);
  void on_T4(Timer*);
  void on_T5(Timer*);
  void on_T6(Timer*);
  void on_T7(Timer*);

  // Received fields of the last unit.
  Seq BSNR = 127;
  bool BIBR = true;
  Seq FSNR = 127;
  bool FIBR = true;
  uint32_t LI = 0;
  // Sent fields.
  Seq BSNT = 127;
  bool BIBT = true;
  Seq FSNT = 127;
  bool FIBT = true;
  // Copies taken at the start of each received FISU or MSU.
  Seq expected_BSNT = 127;
  bool expected_BIBT = true;
  bool expected_FIBT = true;
  // Error-correction flags.
  bool nack_outstanding_ = false;
  bool abnormal_bsn_ = false;
  bool abnormal_fib_ = false;
  // The far end is busy: T6 runs.
  bool far_busy_ = false;
  // The far end reported processor outage.
  bool far_outage_ = false;
  // Retransmission buffer, indexed by FSN.
  Packet rtb_[128];
  Seq FSNF = 0;
  Seq FSNL = 127;
  unsigned rtb_count_ = 0;
  // Transmission buffer.
  CleanQueue<Packet, kTbCapacity> tb_;

  Timer timer_;
  Idle idle_;
  NotAligned not_aligned_;
  Aligned aligned_;
  Proving proving_;
  AlignedReady aligned_ready_;
  Worked worked_;
  State* current_ = &idle_;
  uint32_t time_stamp_;
  mutable Statistics stats_;
  LineBudget length_lines_;
  LineBudget lssu_lines_;
  LineBudget far_lines_;
  Protocol_name_str name_{"MTP/L2"};
};

// "out of alignment", "normal alignment", "emergency alignment", "out of
// service", "processor outage", "busy", or "unknown:" and the value in
// hexadecimal.
std::ostream& operator<<(std::ostream& os, SLC::Indication status);

}  // namespace SS7

#endif
