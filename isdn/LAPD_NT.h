// ISDN::LAPD_NT: the network side of a basic-rate D channel shared by up to
// eight terminals (point-to-multipoint). One Protocol layer holding the TEI
// manager (automatic assignment, the 60 s identity check, removal) and eight
// small per-terminal data links, ISDN::LAPD_NT_user, one per assigned TEI.
//
// Frames come in through receive and leave through transmit; they carry no
// flags and no FCS. Layer-3 messages from the terminals go up unchanged
// (on_message). Messages from above go down to the terminal whose last
// message carried the same call reference; SETUP goes to all terminals as a
// broadcast UI frame. A packet given to message must have been prepared with
// the stack's prepare_head (4 octets of head room).
//
// Deliberate differences from Q.921, kept on purpose:
// - No full state machine: SABME is sent on assignment and the UA is not
//   awaited; a SABME from a terminal resets the link in any state.
// - Every I frame is sent with P = 1 and answered by the terminal's RR.
// - No MDL error reporting and no statistics; malformed frames, control
//   values not handled and commands where responses are required (and the
//   reverse) are dropped silently.
// - A frame from a TEI the manager does not know adopts that TEI when a user
//   is free; a check response for an unknown TEI does the same.
// - I frames go out in a window of 7 (the acknowledgement queue): no more
//   are outstanding than can be sent again. Further messages wait in order
//   (as while the peer is busy) and follow as acknowledgements open the
//   window; at most 128 wait, and one more is refused, the waiting ones
//   kept. refuses tells the owner beforehand what message would drop: a
//   message of 3 octets or fewer, or one no assigned terminal carries.
// - REJ and T200 expiry send every unacknowledged frame again from the
//   oldest. An acknowledgement that leaves frames outstanding keeps T200
//   running (restarted when it acknowledged something, which also ends the
//   count of expiries); T203 runs only with nothing outstanding or the peer
//   busy. An RR that ends a busy condition sends the held messages as the
//   window lets them.
// - An I frame taken in sequence with P = 0 is acknowledged at once by an
//   RR response, unless an I frame sent while handling it carried the N(R).
// - The N(R) of an in-sequence I frame with 3 octets of information or fewer
//   is not processed.
// - Every downlink SETUP is broadcast as a UI frame, whatever TEIs are held.
// Besides:
// - V(A) holds N(R) - 1 of the last accepted acknowledgement, so it starts at
//   127 after a reset; the T200 poll is sent when V(S) = V(A) + 1.
// - Every I frame sent, a retransmission included, carries the current V(R).
// - An N(R) other than the last one accepted or one acknowledging frames
//   outstanding is refused and unassigns the terminal; a REJ acknowledges
//   the frames before its N(R) like any other acknowledgement.
// - A new assignment forgets the call reference of the terminal before.
// - A terminal freed (a check unanswered, a refused N(R), DISC, DM, FRMR,
//   N200, a duplicated TEI, deactivation) drops the messages held for it
//   then. A terminal's SABME drops the frames outstanding; the messages
//   waiting go out on the new link. Either drop gets one error line with
//   the number, whatever the log level.
#ifndef MOLVANE_ISDN_LAPD_NT_H
#define MOLVANE_ISDN_LAPD_NT_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "core/CleanQueue.h"
#include "core/Packet.h"
#include "core/Protocol.h"
#include "core/Timer.h"

namespace ISDN {

class LAPD_NT;

// The data link towards one terminal (one TEI, SAPI 0).
class LAPD_NT_user {
 public:
  // States.
  enum { Unassigned = 0, Assigned = 1, WaitAnswer = 2 };

  static constexpr unsigned T200_ms = 1000;
  static constexpr unsigned T203_ms = 10000;
  static constexpr unsigned Tcheck_ms = 2000;  // answer to a TEI check
  static constexpr int N200 = 3;
  static constexpr unsigned kAckLimit = 7;     // I frames unacknowledged
  static constexpr unsigned kOutLimit = 128;   // messages waiting for the window

  // Supervisory and unnumbered control values (U types without P/F).
  enum FrameCode : uint8_t {
    RR = 0x01,
    RNR = 0x05,
    REJ = 0x09,
    UI = 0x03,
    DM = 0x0F,
    DISC = 0x43,
    UA = 0x63,
    SABME = 0x6F,
    FRMR = 0x87,
    XID = 0xAF
  };

  LAPD_NT_user();
  LAPD_NT_user(const LAPD_NT_user&) = delete;
  LAPD_NT_user& operator=(const LAPD_NT_user&) = delete;
  ~LAPD_NT_user();

  void set_lapd(LAPD_NT* manager) { lapd_ = manager; }
  void set_log(unsigned int level) { log_level = level; }

  // Takes the TEI into multiple-frame operation (sends SABME); on a user
  // whose check is pending only ends the check.
  void assign();
  void unassign();
  // Starts the 2000 ms wait for a check response (assigned users only).
  void checking();

  // A frame from this user's TEI: the octets after the address.
  void receive(Packet& p, bool response);
  // Whether a layer-3 message from above is for this terminal: assigned,
  // and its call reference the one the terminal used last.
  bool carries(const Packet& p) const;
  // No room for another message: kOutLimit wait for the window.
  bool full() const { return out_q_.count() >= kOutLimit; }
  // A layer-3 message from above, sent or held in order; false when it is
  // not for this terminal or its queue is full (nothing changed).
  bool message(Packet& p);

  // Frame handlers.
  void on_I(Packet& info, unsigned char ns, unsigned char nr, bool p);
  void on_RR(unsigned char nr, bool pf, bool command);
  void on_RNR(unsigned char nr, bool pf, bool command);
  void on_REJ(unsigned char nr, bool pf, bool command);
  void on_SABME(bool p);
  void on_DM(bool f);
  void on_DISC(bool p);
  void on_FRMR(bool f);
  void on_XID(bool pf);

  // Senders.
  void tx_I(Packet& p, unsigned char vr, unsigned char vs);
  void tx_S(unsigned char type, bool pf, bool command);
  void tx_U(unsigned char type, bool pf, bool command);

  void on_timer(Timer* t);
  void retransmit();
  // Accepts the acknowledgement n and removes what it acknowledges; false
  // for an N(R) out of range.
  bool ack_queue(unsigned char n);
  void set_busy();
  void set_unbusy();

  // Log prefix: LAPD_user(NT BRI)[Tei=..,assigned]: 
  void PutHeader(std::ostream& os) const;

  // ---- inspection
  int state() const { return state_; }
  bool is_free() const { return state_ == Unassigned; }
  unsigned char tei() const { return tei_; }
  void set_tei(unsigned char tei) { tei_ = tei; }
  unsigned char vr() const { return vr_; }
  unsigned char va() const { return va_; }
  unsigned char vs() const { return vs_; }
  unsigned char call_reference() const { return call_ref_; }
  bool check_pending() const { return check_pending_; }
  bool peer_busy() const { return peer_busy_; }
  int retry_count() const { return retry_; }
  unsigned short check_ri() const { return check_ri_; }
  void set_check_ri(unsigned short ri) { check_ri_ = ri; }
  unsigned out_count() const { return out_q_.count(); }
  unsigned ack_count() const { return ack_q_.count(); }
  bool link_timer_running() const { return link_timer_.is_set(); }
  bool check_timer_running() const { return check_timer_.is_set(); }

  uint32_t log_level = 0;

 private:
  bool logs() const { return log_level > 1; }
  // Both queues emptied, with a line when anything was dropped.
  void drop_queues();
  // Sends p as the next I frame, kept until acknowledged; starts T200
  // unless it runs for an older frame.
  void send_now(Packet& p);
  // I frames sent and not yet acknowledged: V(S) - (V(A) + 1) modulo 128.
  unsigned outstanding() const;
  // Sends held messages while the peer is not busy and fewer than
  // kAckLimit frames are outstanding.
  void release();
  // After an acknowledgement, REJ or SABME: held messages as the window
  // lets them, then T203 (state 1) with nothing outstanding or the peer
  // busy, else T200 (state 2), restarted when restart or not running.
  void settle(bool restart);
  void tx_I(Packet& p, unsigned char vr, unsigned char vs, bool store);
  // An accepted N(R) gives state 1 and T203; a refused one unassigns.
  void acknowledged(unsigned char nr);
  void restart_link_timer(unsigned ms);
  void on_check_timer(Timer* t);

  bool check_pending_ = false;
  LAPD_NT* lapd_ = nullptr;
  unsigned char vr_ = 0;
  unsigned char va_ = 127;
  unsigned char vs_ = 0;
  unsigned char tei_ = 0;
  int32_t state_ = Unassigned;
  Timer link_timer_;
  Timer check_timer_;
  int32_t retry_ = 0;
  unsigned char call_ref_ = 0;
  bool peer_busy_ = false;
  CleanQueue<Packet, 135> out_q_;
  CleanQueue<Packet, kAckLimit> ack_q_;
  unsigned short check_ri_ = 0;
  // An I frame taken that no frame sent since has acknowledged.
  bool ack_pending_ = false;
};

// The TEI manager and the eight users; the only layer of its stack.
class LAPD_NT : public Protocol {
 public:
  static constexpr unsigned kUsers = 8;
  static constexpr unsigned TeiCheck_ms = 60000;
  static constexpr unsigned N201 = 260;  // octets of an information field

  // Why a layer-3 message of that many octets would not be sent (longer
  // than N201); null when it would be.
  static const char* refuses(size_t octets) { return octets > N201 ? "longer than N201 (260 octets)" : nullptr; }

  // TEI management message types.
  enum IdentityType : unsigned char {
    IdRequest = 1,
    IdAssigned = 2,
    IdDenied = 3,
    IdCheckRequest = 4,
    IdCheckResponse = 5,
    IdRemove = 6,
    IdVerify = 7
  };

  LAPD_NT();
  ~LAPD_NT() override;

  // Sets the level of the manager and of all eight users.
  void set_log(unsigned int level);

  // ---- Protocol
  void local_prepare_head(Packet& p) override;  // 4 octets of head room
  void local_prepare_tail(Packet& p) override;  // none
  void local_activate() override;               // check cycle; active at once
  void local_deactivate() override;             // every user freed
  void message(Packet& p) override;             // layer-3 message from above
                                                // (refuses tells what it drops)
  void receive(Packet& p) override;             // one frame from below

  // Why a layer-3 message from above would not be carried, null when it
  // would be: too short for a call reference and message type, no assigned
  // terminal with its call reference, or that terminal's queue full (full
  // set). A SETUP is always broadcast.
  const char* refuses(const Packet& p, bool* full);
  // The terminal a layer-3 message other than SETUP goes to: the first
  // assigned user whose call reference it carries; null when none.
  LAPD_NT_user* route(const Packet& p);

  // ---- TEI manager
  void check_all_Tei();
  // The octets after the control octet of a SAPI 63 UI frame.
  void on_tei_procedure(Packet& p);
  void tx_identity(unsigned short ri, int ai, unsigned char type);
  // The assigned user holding tei, else null.
  LAPD_NT_user* find_Tei(unsigned char tei);
  // The first free user, given tei (127: the lowest free automatic TEI);
  // null when no user is free or, for 127, no TEI is left.
  LAPD_NT_user* find_free_Tei(unsigned char tei);

  // ---- towards the users
  void send_to_layer1(Packet& p) { transmit(p); }
  void send_to_layer3(Packet& p) { on_message(p); }
  // Makes p a packet with len octets of head room free (copying when needed).
  static void ensure_head(Packet& p, unsigned len);

  // Log prefix: LAPD(NT BRI):
  void PutHeader(std::ostream& os) const;

  // ---- inspection
  LAPD_NT_user& user(unsigned i) { return users_[i]; }
  const LAPD_NT_user& user(unsigned i) const { return users_[i]; }
  bool check_timer_running() const { return check_timer_.is_set(); }

  uint32_t log_level = 0;

 private:
  void on_check_timer(Timer* t);
  void remove_twice(unsigned char tei);

  Timer check_timer_;
  LAPD_NT_user users_[kUsers];
};

}  // namespace ISDN

#endif
