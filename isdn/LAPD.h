// ISDN::LAPD: the Q.921 data link of one ISDN D channel, user or network
// side, primary rate or (after change_to_bri) basic rate with the user side of
// TEI management.
//
// The link is a Protocol layer that its slot puts alone in a ProtocolsFamily.
// Frames come in through receive (or the HDLC::Notify part) and leave through
// the GenericHDLC pointer, never through the stack; they carry no flags and no
// FCS. Layer-3 messages pass unchanged: the information field of an in-sequence
// I frame goes up with on_message, a message from above (message) is queued and
// leaves as the information field of I frames. Queued messages hold the
// layer-3 octets only; each transmission prepends the address and control
// octets on a copy of the handle, so a retransmitted frame carries one header
// with the current N(S) and N(R).
#ifndef MOLVANE_ISDN_LAPD_H
#define MOLVANE_ISDN_LAPD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>

#include "core/CleanQueue.h"
#include "core/Cyclic.h"
#include "core/Packet.h"
#include "core/Protocol.h"
#include "core/Timer.h"
#include "hardware/HDLC.h"

namespace ACP {
class IsdnLinkInfo;
}

namespace ISDN {

struct Side {
  enum type { user = 0, network = 1 };
};
// "user" or "network".
std::ostream& operator<<(std::ostream& os, Side::type side);

// The text of a link state; "(unknown)" for a number above 7.
const char* statetext(unsigned char state);

// The state variables of a link; also the snapshot a status carries.
class LAPDFullState {
 public:
  // A line end, then seven lines "   - ..." (no line end after the last).
  void out(std::ostream& os) const;

  uint32_t state = 3;
  uint32_t tei = 0;
  uint32_t sapi = 0;
  uint32_t peer_tei = 0;   // of the last frame received
  uint32_t peer_sapi = 0;  // of the last frame received
  int32_t RC = 0;
  bool peer_busy = false;
  bool own_busy = false;
  bool RejectException = false;
  bool L3Initiated = false;
  bool Establishable = true;
  bool QueuedUp = false;
  bool RetrRQ = false;
  bool AckRQ = false;
  bool T200_running = false;
  bool T202_running = false;
  bool T203_running = false;
  Cyclic<unsigned int, 127u> VS, VA, VR;
};

// Deliberate differences from Q.921, kept on purpose:
// - k = 7 on basic rate as well as on primary rate (Q.921 has k = 1 for
//   SAPI 0 on basic rate).
// - The TEI identity request is sent five times (N202 + 2), 2000 ms apart.
// - A new link starts in state 3 with TEI 0, also on basic rate: it needs no
//   TEI assignment before its first establishment.
// - A UA received in any state but 6 and 7 resets V(S), V(A), V(R) and
//   empties the acknowledge queue before its handling. An unsolicited UA in
//   state 6 or 7 changes nothing: its MDL-ERROR is reported and the first of
//   each multiple-frame period gets a line.
// - A SABME received in any state does the same reset first.
// - No FRMR is ever sent; received frames that are too long, carry a
//   forbidden I field or have an undefined control field are dropped or
//   ignored without an MDL-ERROR (codes 2048 to 16384 are never raised).
// - I frames are always sent with P = 0 and are accepted whatever their C/R
//   bit.
// - One timer stands for T200, T202 and T203: starting one while another is
//   flagged replaces the pending expiry and is reported as a status.
// - A UI frame with a layer-3 message on the user side starts an
//   establishment from state 3; one under way (state 4) goes on as it was,
//   its retry count untouched.
// - A DL-ESTABLISH request during a release (state 5) is kept: once the
//   release has ended and been reported, the link establishes. A
//   DL-RELEASE request or an MDL-REMOVE meanwhile drops it.
// - MDL-REMOVE empties both queues in every state, during a release too
//   (whose kept DL-ESTABLISH it drops); waiting for a TEI, it stops T202 and
//   leaves the link without one.
// - T202 expiring N202 times empties both queues as well.
// - Own receiver busy is never set, so RNR is never sent.
// - "tx full" is written once for a run of refused frames.
// Besides:
// - With 128 messages waiting, refuses() turns a DL-DATA request away
//   ("queue full"), so that the owner refuses it; message() itself still
//   drops and counts one past 128.
// - Messages dropped from the queues (a discard, or the frames outstanding
//   at a link reset: the peer's SABME, the UA that ends an establishment)
//   get one error line with their number, whatever the log level. Messages
//   not yet sent at such a reset go out on the new link.
// - Frames too short for their type (a U frame under 3 octets, an I or S frame
//   under 4) are dropped silently, as frames under 2 octets are.
// - Messages that wait when the link enters state 6 are sent at once.
// - Entering state 1 or 2 with T202 not running starts the TEI request, also
//   after a DL-DATA request in state 0.
// - A basic-rate network-side link ignores, with a log line, the TEI
//   management messages meant for the user side (identity assigned, denied,
//   check request, remove): it keeps TEI 0 and its state.
// - The owner must not delete the link inside one of its callbacks.
class LAPD : public Protocol, private LAPDFullState, public HDLC::Notify {
 public:
  // States.
  enum {
    TeiUnassigned = 0,
    AssignAwaitingTei = 1,
    EstablishAwaitingTei = 2,
    TeiAssigned = 3,
    AwaitingEstablishment = 4,
    AwaitingRelease = 5,
    MultipleFrameEstablished = 6,
    TimerRecovery = 7
  };

  // Procedure constants.
  static constexpr int N200 = 3;
  static constexpr unsigned k = 7;
  static constexpr unsigned T200_ms = 1000;
  static constexpr unsigned T202_ms = 2000;
  static constexpr unsigned T203_ms = 10000;
  static constexpr unsigned kOutLimit = 128;    // DL-DATA beyond this is dropped
  static constexpr unsigned kFlowStop = 88;     // more waiting: flow stopped
  static constexpr unsigned kFlowResume = 64;   // this many or fewer: flowing
  static constexpr unsigned N201 = 260;         // octets of an information field

  // MDL-ERROR codes.
  enum ErrorCode : unsigned {
    ErrSupervisoryF1 = 1,
    ErrDmF1 = 2,
    ErrUaF1 = 4,
    ErrUaF0 = 8,
    ErrDmF0 = 16,
    ErrPeerSabme = 32,
    ErrN200Sabme = 64,
    ErrN200Disc = 128,
    ErrN200Enquiry = 256,
    ErrNr = 512,
    ErrFrmr = 1024,
    ErrUndefinedFrame = 2048,
    ErrIFieldNotPermitted = 4096,
    ErrWrongSize = 8192,
    ErrN201 = 16384,
    ErrTeiDenied = 32768
  };

  // Control field codes of tx_cmd_resp: 0-2 supervisory, the rest U frames
  // (without the P/F bit).
  enum FrameCode : uint8_t {
    RR = 0,
    RNR = 1,
    REJ = 2,
    UI = 0x03,
    DM = 0x0F,
    DISC = 0x43,
    UA = 0x63,
    SABME = 0x6F,
    FRMR = 0x87,
    XID = 0xAF
  };

  struct Stats {
    // "   - timers expire count: ..." and two more lines, each after a line end.
    void out(std::ostream& os) const;

    uint32_t t200 = 0;           // T200 expiries
    uint32_t t202 = 0;           // T202 expiries
    uint32_t t203 = 0;           // T203 expiries
    uint32_t errors = 0;         // never counted
    uint32_t retrains = 0;       // messages returned for retransmission
    uint32_t out_overflows = 0;  // DL-DATA dropped, 128 waiting
    uint32_t ack_overflows = 0;  // sent messages the acknowledge queue lost
    uint32_t taken = 0;          // DL-DATA requests ("tx counter")
    uint32_t received = 0;       // in-sequence I frames delivered
    uint32_t empty = 0;          // DL-DATA requests without octets
    uint32_t rejected = 0;       // I frames with N(S) other than V(R)
    uint32_t bad_nr = 0;         // N(R) recoveries
  };

  struct FlowStatus {
    enum Type { flowing = 0, stopped = 1 };
  };

  // The owner's side: told after every flow-status change.
  class Notify {
   public:
    virtual ~Notify();
    virtual void OnLAPD_FlowStatusChange(LAPD* link) = 0;
  };

  // An error status of this link: a text and the state when it was made.
  class Status : public Protocol_status_error, private LAPDFullState {
   public:
    Status(const LAPD* origin, const std::string& text);
    // The text, then the state.
    void out(std::ostream& os) const override;
    const LAPDFullState& snapshot() const { return *this; }
  };

  LAPD(Side::type side, unsigned int log_level);
  ~LAPD() override;

  // ---- Protocol
  const Protocol_name& name() const override { return name_; }
  void local_prepare_head(Packet& p) override;  // 4 octets of head room
  void local_activate() override;               // DL-ESTABLISH request
  void local_deactivate() override;             // DL-RELEASE request
  void message(Packet& p) override;             // DL-DATA request
  void receive(Packet& p) override;             // one frame from below

  // ---- HDLC::Notify
  void on_hdlc_receive(Packet& p) override;
  // Ignored; the owner takes the link down (the channel has closed).
  void on_hdlc_error(HDLC::Notify::Cause::Type cause) override;
  void on_hdlc_ready() override;

  // Log prefix: LAPD[id] (state text): 
  virtual void PutHeader(std::ostream& os) const;

  // ---- management (Q.921 MDL primitives)
  virtual void mdl_assign(unsigned char tei);
  virtual void on_mdl_assign();  // a TEI is needed; nothing here
  virtual void mdl_remove();
  // MDL-ERROR: reports a Status with the code's text through on_status.
  virtual void on_error(unsigned int code);
  static const char* error_text(unsigned int code);

  // ---- basic rate, TEI management, flow, statistics
  void change_to_bri();
  bool is_bri() const { return bri_; }
  // Fills info; true when it differs from the record of the last true call.
  bool GetInfo(ACP::IsdnLinkInfo& info) const;
  FlowStatus::Type flow_status() const { return flow_; }
  void BeginTeiAssignProcedure();
  void tx_identity(unsigned short ri, int ai, unsigned char type);

  // Why a DL-DATA request of that many octets would not be carried out: the
  // message is longer than N201, the link is down with no establishment
  // under way, or 128 messages wait ("queue full ..."). Null when it would
  // be.
  const char* refuses(size_t octets) const;

  // A new Status "current status" with the current state.
  Smart_pointer<Internal_protocol_status> status() const;
  const char* state_text() const { return statetext(static_cast<unsigned char>(state)); }
  // The state and the counters on the output stream.
  void show_stat() const;

  // ---- owner's settings
  Side::type side;
  uint32_t link_id = 0;
  uint32_t log_level;
  Notify* notify = nullptr;
  GenericHDLC* hdlc = nullptr;
  // Source of the TEI reference numbers (16 bits are taken); Random::next()
  // unless replaced.
  std::function<int()> random;

  // ---- inspection
  const LAPDFullState& full_state() const { return *this; }
  const Stats& stats() const { return stats_; }
  unsigned short ri() const { return Ri_; }
  unsigned outgoing_count() const { return out_q_.count(); }
  unsigned ack_count() const { return ack_q_.count(); }
  bool timer_pending() const { return timer_.is_set(); }
  // Deadline of the pending expiry (Mux::milliseconds() clock).
  uint32_t timer_deadline() const { return timer_.is_set() ? timer_.get()->deadline : 0; }

 private:
  // Frame reception.
  void on_SABME(bool command, bool p);
  void on_DISC(bool command, bool p);
  void on_UA(bool command, bool f);
  void on_DM(bool command, bool f);
  void on_FRMR(bool command, bool pf);
  void on_UI(Packet& info);
  void on_RR(bool command, bool pf, unsigned nr);
  void on_REJ(bool command, bool pf, unsigned nr);
  void on_RNR(bool command, bool pf, unsigned nr);
  void on_supervisory(uint8_t code, bool command, bool pf, unsigned nr);
  void on_ICOM(Packet& info, bool p, unsigned ns, unsigned nr);

  // Shared steps.
  void establish();
  void clear_exception();
  // Both queues emptied, with a line when anything was dropped.
  void discard_queue();
  // V(S), V(A), V(R) back to 0; the frames outstanding are dropped, with a
  // line saying why.
  void reset_sequence(const char* why);
  void tx_enquiry();
  void tx_enquiry_response();
  void retransmission(unsigned nr);
  void nr_recovery();
  bool nr_valid(unsigned nr) const;
  void report_activated();
  void report_deactivated(Smart_pointer<Internal_protocol_status> status);
  // The release ended in state 3: reported, then the establishment asked
  // for meanwhile, if any, begins.
  void release_ended(Smart_pointer<Internal_protocol_status> status);
  void change_state(uint32_t n);
  // Starts the TEI request when the link waits for a TEI with T202 idle.
  void ensure_tei_request();

  // Sending.
  bool tx_cmd_resp(uint8_t code, bool pf, bool command);
  bool tx_iframe(const Packet& message);
  bool xmit(Packet& frame);
  uint8_t address1(bool command) const;
  void trace(const Packet& frame, bool sent) const;

  // Pending work.
  void local_events();
  void ack_queue_refreash();
  void queued_up();
  void ack_pending();
  void change_flowstatus(FlowStatus::Type status);

  // Timers.
  void start_T200();
  void start_T202();
  void start_T203();
  void stop_T200();
  void stop_T202();
  void stop_T203();
  void on_T200(Timer*);
  void on_T202(Timer*);
  void on_T203(Timer*);
  void breach(const char* text);

  Stats stats_;
  FlowStatus::Type flow_ = FlowStatus::flowing;
  mutable std::unique_ptr<ACP::IsdnLinkInfo> last_info_;
  bool bri_ = false;
  // A DL-ESTABLISH request came during the release.
  bool establish_pending_ = false;
  // The unsolicited UA of this multiple-frame period was logged.
  bool stray_ua_logged_ = false;
  // The last frame offered was refused ("tx full" written).
  bool tx_refused_ = false;
  unsigned short Ri_ = 0;
  Timer timer_;
  CleanQueue<Packet, 135> out_q_;
  CleanQueue<Packet, 7> ack_q_;
  Protocol_name_str name_{"ISDN::LAPD"};
};

// The shared trace text of one frame (dlogframe fills it).
constexpr unsigned logbuf_size = 1024;
extern char logbuf[logbuf_size];

}  // namespace ISDN

#endif
