// ISDN::LAPD: construction, frame reception and dispatch, the establishment,
// release and management procedures, sending, and the one-timer rule.
#include "isdn/LAPD.h"

#include <iostream>
#include <string>

#include "asn1/schema/ACP.h"
#include "core/Log.h"
#include "core/Random.h"
#include "isdn/dlogframe.h"

namespace ISDN {

namespace {

// The two "success" texts go into a Protocol_status_success; the error texts go into a Status,
// which also carries a copy of the link's state.
const char* const kUaReceived = "success (UA received)";
const char* const kDeactivatedLocally = "success (deactivated locally)";
const char* const kDiscReceived = "remote error (DISC received)";
const char* const kDmReceived = "error (DM received)";
const char* const kMdlRemove = "error (MDL-REMOVE received)";

}  // namespace

// ---- construction

LAPD::Notify::~Notify() = default;

// The mask keeps 31 bits, so the conversion to int cannot give a negative number.
LAPD::LAPD(Side::type side_, unsigned int log_level_)
    : side(side_), log_level(log_level_), random([] { return static_cast<int>(Random::next() & 0x7FFFFFFFu); }) {}

LAPD::~LAPD() {
  // The timer, both queues and the kept record go with their members.
  timer_.reset();
}

// Four octets is the longest header the link writes: two of address and two of control. A message
// prepared with this room lets tx_iframe prepend its header without building a second packet.
void LAPD::local_prepare_head(Packet& p) { p.reserve_head(4); }

// ---- from below

void LAPD::on_hdlc_receive(Packet& p) { receive(p); }

void LAPD::on_hdlc_error(HDLC::Notify::Cause::Type) {}

void LAPD::on_hdlc_ready() { local_events(); }

// Checks the address, splits the control field into type, numbers and P/F bit, hands the frame to
// one handler, then runs the pending work. A frame that fails a check returns early, before any
// handler has run.
void LAPD::receive(Packet& p) {
  if (p.length() < 2) return;
  if (log_level >= 3) trace(p, false);

  const uint8_t a1 = p[0];
  const uint8_t a2 = p[1];
  peer_sapi = a1 >> 2;
  const bool cr = (a1 & 0x02) != 0;
  // The C/R bit means opposite things in the two directions: a command from the network has it
  // set, a command from the user has it clear. On the user side a first octet of 0x02 is thus a
  // command for SAPI 0, and 0x00 is a response.
  const bool command = side == Side::user ? cr : !cr;
  // Bit 0 is the address extension bit. It must be 0 in the first octet and 1 in the second, which
  // marks the end of a two-octet address.
  if (a1 & 0x01) return;
  peer_tei = a2;
  if (!(a2 & 0x01)) return;
  peer_tei = a2 >> 1;
  // Several terminals can share a basic-rate bus, so the user side takes only frames for its own
  // TEI or for the broadcast TEI 127.
  if (bri_ && side == Side::user && peer_tei != tei && peer_tei != 127) return;

  // A frame too short for its type is no frame.
  if (p.length() < 3) return;
  const uint8_t control = p[2];
  const bool u_frame = (control & 0x03) == 0x03;
  if (!u_frame && p.length() < 4) return;

  p.pull(3u);
  if (u_frame) {
    const bool pf = (control & 0x10) != 0;
    // The P/F bit (0x10) is masked out so that one case serves both values: SABME with P = 1
    // arrives as 0x7F and matches 0x6F.
    switch (control & ~0x10 & 0xFF) {
      case DISC: on_DISC(command, pf); break;
      case UI: on_UI(p); break;
      case DM: on_DM(command, pf); break;
      case SABME: on_SABME(command, pf); break;
      case UA: on_UA(command, pf); break;
      case FRMR: on_FRMR(command, pf); break;
      default: break;
    }
  } else {
    const uint8_t o4 = p.pull();
    const bool pf = (o4 & 0x01) != 0;
    const unsigned nr = o4 >> 1;
    if (control & 0x01)
      on_supervisory(static_cast<uint8_t>((control >> 2) & 0x03), command, pf, nr);
    else
      on_ICOM(p, pf, control >> 1, nr);
  }
  local_events();
}

// ---- shared steps

void LAPD::clear_exception() {
  peer_busy = false;
  own_busy = false;
  RejectException = false;
  AckRQ = false;
}

// Sends SABME with P = 1 and guards it with T200. State and L3Initiated are left to the caller,
// which sets both afterwards; RC starts from 0 for the new attempt.
void LAPD::establish() {
  clear_exception();
  RC = 0;
  tx_cmd_resp(SABME, true, true);
  // T203 has to stop first: both share one timer, and start_T200 reports a breach while T203 is
  // flagged.
  stop_T203();
  start_T200();
}

void LAPD::discard_queue() {
  if (log_level >= 1)
    Log::debug(*this) << "discard queue " << " OutData=" << out_q_.count()
                      << " AckData=" << ack_q_.count() << std::endl;
  // Whatever the log level: each was answered success.
  const unsigned dropped = out_q_.count() + ack_q_.count();
  if (dropped) Log::error(*this) << dropped << " waiting messages dropped" << std::endl;
  out_q_.clear();
  ack_q_.clear();
}

void LAPD::reset_sequence(const char* why) {
  // With all three numbers at 0 no sent frame counts as outstanding, so the acknowledge queue must
  // be emptied too; its messages would no longer match any N(S). The outgoing queue is left alone.
  VS = VA = VR = 0;
  if (!ack_q_.empty())
    Log::error(*this) << ack_q_.count() << " unacknowledged messages dropped: " << why << std::endl;
  ack_q_.clear();
}

void LAPD::tx_enquiry() {
  if (log_level >= 4) Log::debug(*this) << "tx_enquiry, ownBusy=" << (own_busy ? 1 : 0) << std::endl;
  tx_cmd_resp(own_busy ? RNR : RR, true, true);
  // The frame just sent carried V(R) as its N(R), which acknowledges everything received so far,
  // so no separate acknowledgement is owed.
  AckRQ = false;
  start_T200();
}

// Answers a poll with F = 1. Unlike tx_enquiry it expects no reply and therefore starts no timer.
void LAPD::tx_enquiry_response() {
  if (log_level >= 4) Log::debug(*this) << "tx_enquiry_response" << std::endl;
  tx_cmd_resp(own_busy ? RNR : RR, true, false);
  AckRQ = false;
}

// Sends nothing itself: it takes nr as the new V(A) and raises two flags, leaving the resending to
// the pending-work step.
void LAPD::retransmission(unsigned nr) {
  VA = nr;
  RetrRQ = true;
  QueuedUp = true;
}

void LAPD::nr_recovery() {
  ++stats_.bad_nr;
  // Reported before the state changes, because the status copies the link state at this moment and
  // should show where the error happened.
  on_error(ErrNr);
  establish();
  L3Initiated = false;
  change_state(AwaitingEstablishment);
}

// Tests V(A) <= N(R) <= V(S), counted round the cycle. The chained form depends on the operators
// of Cyclic; with plain integers the second comparison would be between a bool and V(S).
bool LAPD::nr_valid(unsigned nr) const { return (VA <= Cyclic<unsigned int, 127u>(nr)) <= VS; }

void LAPD::report_activated() {
  // A new multiple-frame period begins, so its first unsolicited UA gets a log line again.
  stray_ua_logged_ = false;
  on_activate();
}

void LAPD::report_deactivated(Smart_pointer<Internal_protocol_status> status) { on_deactivate(status); }

void LAPD::release_ended(Smart_pointer<Internal_protocol_status> status) {
  // The kept request is copied and cleared before the report, since the report calls out of the
  // link and a request made there must not be mixed up with the old one.
  const bool again = establish_pending_;
  establish_pending_ = false;
  report_deactivated(status);
  // The caller has already entered TeiAssigned. If the state differs now, the report led to
  // another change, for example a new establishment, and starting a second one would disturb it.
  if (!again || state != TeiAssigned) return;
  if (log_level >= 1) Log::debug(*this) << "DL-ESTABLISH kept during the release" << std::endl;
  establish();
  L3Initiated = true;
  change_state(AwaitingEstablishment);
}

const char* LAPD::refuses(size_t octets) const {
  // The length is checked first, so an oversized message gets this answer even when the link is
  // down. 260 octets pass, 261 do not.
  if (octets > N201) return "longer than N201 (260 octets)";
  bool carried = false;
  switch (state) {
    case EstablishAwaitingTei:
    case AwaitingEstablishment:
    case MultipleFrameEstablished:
    case TimerRecovery: carried = true; break;
    // During a release a message is accepted only if an establishment is to follow it; otherwise
    // no link would come up to carry it.
    case AwaitingRelease: carried = establish_pending_; break;
    default: break;
  }
  if (!carried) return "link down";
  // With 127 messages waiting one more is accepted; with 128 it is refused.
  if (out_q_.count() >= kOutLimit) return "queue full (128 waiting)";
  return nullptr;
}

void LAPD::change_state(uint32_t n) {
  if (n == state) return;
  const bool recovery_swap = (state == MultipleFrameEstablished && n == TimerRecovery) ||
                             (state == TimerRecovery && n == MultipleFrameEstablished);
  // Moves between states 6 and 7 are logged from level 4 on, other changes from level 2 on.
  if (log_level >= (recovery_swap ? 4u : 2u))
    std::clog << "LAPD[" << link_id << "] : change state \"" << statetext(static_cast<unsigned char>(state))
              << "\" -> \"" << statetext(static_cast<unsigned char>(n)) << "\"" << std::endl;
  state = n;
  // What waited for the link goes out with the next pending-work step.
  if (n == MultipleFrameEstablished && !out_q_.empty()) QueuedUp = true;
}

// ---- requests from above

void LAPD::local_activate() {
  if (log_level >= 1) Log::debug(*this) << "DL-ESTABLISH" << std::endl;
  switch (state) {
    case TeiUnassigned:
      RC = 0;
      on_mdl_assign();
      BeginTeiAssignProcedure();
      change_state(EstablishAwaitingTei);
      break;
    case AssignAwaitingTei:
      // The state is set first because ensure_tei_request acts on a link that waits for a TEI; it
      // leaves a running T202 alone.
      change_state(EstablishAwaitingTei);
      ensure_tei_request();
      break;
    case TeiAssigned:
      establish();
      L3Initiated = true;
      change_state(AwaitingEstablishment);
      break;
    // A SABME is already on its way, so no second one is sent and T200 and RC carry on. Only the
    // waiting messages are dropped, as they belong to the time before this request.
    case AwaitingEstablishment:
      discard_queue();
      L3Initiated = true;
      break;
    case AwaitingRelease:
      // Carried out once the release has ended.
      establish_pending_ = true;
      break;
    // A request on a working link restarts it: messages of the old link are dropped before the
    // SABME goes out. In state 7 T200 is already running, and start_T200 simply restarts it.
    case MultipleFrameEstablished:
    case TimerRecovery:
      discard_queue();
      establish();
      L3Initiated = true;
      change_state(AwaitingEstablishment);
      break;
    default: break;
  }
}

void LAPD::local_deactivate() {
  if (log_level >= 2) Log::debug(*this) << "DL-RELEASE" << std::endl;
  // Cleared in every state. During a release this is all the request does, as the DISC is already
  // out.
  establish_pending_ = false;
  switch (state) {
    case TeiAssigned:
      // There is nothing to release, so the request is answered at once and no frame is sent.
      report_deactivated(new Protocol_status_success(this, kDeactivatedLocally));
      break;
    case AwaitingEstablishment:
      discard_queue();
      RC = 0;
      tx_cmd_resp(DISC, true, true);
      stop_T203();
      stop_T202();
      start_T200();
      change_state(TeiAssigned);
      report_deactivated(new Protocol_status_success(this, kDeactivatedLocally));
      break;
    // Nothing is reported yet: the report follows when a UA or DM with F = 1 answers this DISC,
    // through release_ended.
    case MultipleFrameEstablished:
      discard_queue();
      RC = 0;
      tx_cmd_resp(DISC, true, true);
      stop_T203();
      start_T200();
      change_state(AwaitingRelease);
      break;
    // T203 needs no stop here, since T200 is the timer that runs during recovery.
    case TimerRecovery:
      discard_queue();
      RC = 0;
      tx_cmd_resp(DISC, true, true);
      start_T200();
      change_state(AwaitingRelease);
      break;
    default: break;
  }
}

// ---- unnumbered frames received

void LAPD::on_SABME(bool command, bool p) {
  if (log_level >= 4) Log::debug(*this) << "SABME " << (command ? "command" : "response") << std::endl;
  reset_sequence("link reset by the peer");
  switch (state) {
    case TeiAssigned:
      tx_cmd_resp(UA, p, false);
      clear_exception();
      start_T203();
      change_state(MultipleFrameEstablished);
      report_activated();
      break;
    // Both sides sent SABME at once. The peer's is acknowledged, but the state stays, because the
    // link still waits for the UA to its own.
    case AwaitingEstablishment: tx_cmd_resp(UA, p, false); break;
    // The link is being released, so the peer's attempt is turned down with DM while the wait for
    // the answer to the DISC goes on.
    case AwaitingRelease: tx_cmd_resp(DM, p, false); break;
    case MultipleFrameEstablished:
      tx_cmd_resp(UA, p, false);
      clear_exception();
      on_error(ErrPeerSabme);
      report_activated();
      // T200 stops before T203 starts. In the opposite order stop_T200 would clear the shared
      // timer and take the fresh T203 expiry with it.
      stop_T200();
      start_T203();
      break;
    case TimerRecovery:
      tx_cmd_resp(UA, p, false);
      clear_exception();
      // Comes before change_state so that the status still shows "Timer recovery".
      on_error(ErrPeerSabme);
      change_state(MultipleFrameEstablished);
      report_activated();
      stop_T200();
      start_T203();
      break;
    default: break;
  }
}

void LAPD::on_DISC(bool command, bool p) {
  if (log_level >= 4) Log::debug(*this) << "DISC " << (command ? "command" : "response") << std::endl;
  switch (state) {
    case TeiAssigned:
    // There is no link to disconnect, and DM says so; an establishment under way is not given up
    // for it.
    case AwaitingEstablishment: tx_cmd_resp(DM, p, false); break;
    // Both sides are releasing. The peer's DISC is confirmed, and the end of the own release is
    // still awaited.
    case AwaitingRelease: tx_cmd_resp(UA, p, false); break;
    case MultipleFrameEstablished:
      discard_queue();
      tx_cmd_resp(UA, p, false);
      // Either timer may be running in state 6. Each stop returns at once when its own flag is
      // clear, so calling both is harmless.
      stop_T200();
      stop_T203();
      change_state(TeiAssigned);
      report_deactivated(new Status(this, kDiscReceived));
      break;
    case TimerRecovery:
      discard_queue();
      tx_cmd_resp(UA, p, false);
      stop_T200();
      change_state(TeiAssigned);
      report_deactivated(new Status(this, kDiscReceived));
      break;
    default: break;
  }
}

void LAPD::on_UA(bool command, bool f) {
  if (log_level >= 4) Log::debug(*this) << "UA " << (command ? "command" : "response") << std::endl;
  // This test stands before reset_sequence on purpose: resetting here would lose frames the peer
  // has yet to acknowledge and break the numbering of a working link.
  if (state == MultipleFrameEstablished || state == TimerRecovery) {
    // Nothing asked for it: the frames outstanding stay as they are.
    if (!stray_ua_logged_) {
      stray_ua_logged_ = true;
      Log::error(*this) << "unsolicited UA ignored" << std::endl;
    }
    on_error(f ? ErrUaF1 : ErrUaF0);
    return;
  }
  reset_sequence("link reset");
  switch (state) {
    case TeiAssigned: on_error(f ? ErrUaF1 : ErrUaF0); break;
    case AwaitingEstablishment:
      // The SABME went out with P = 1, so its answer must have F = 1. Any other UA is only
      // reported, and the link keeps waiting under T200.
      if (!f) {
        on_error(ErrUaF0);
        break;
      }
      change_state(MultipleFrameEstablished);
      stop_T200();
      start_T203();
      report_activated();
      break;
    case AwaitingRelease:
      if (!f) {
        on_error(ErrUaF0);
        break;
      }
      stop_T200();
      change_state(TeiAssigned);
      // Must follow change_state: release_ended starts a kept establishment only from TeiAssigned.
      release_ended(new Protocol_status_success(this, kUaReceived));
      break;
    default: break;
  }
}

void LAPD::on_DM(bool command, bool f) {
  if (log_level >= 4) Log::debug(*this) << "DM " << (command ? "command" : "response") << std::endl;
  // DM is the one unnumbered frame whose handling depends on the C/R bit; the handlers for SABME,
  // DISC, UA and FRMR only log it.
  const bool final_response = !command && f;
  switch (state) {
    case TeiAssigned:
      // An unsolicited DM, with F = 0, is taken as the peer's invitation to set up the link.
      if (!command && !f && Establishable) {
        establish();
        L3Initiated = true;
        change_state(AwaitingEstablishment);
      }
      break;
    case AwaitingEstablishment:
      // The peer refused the SABME. Waiting messages are dropped because no link will come up for
      // them.
      if (final_response) {
        discard_queue();
        stop_T200();
        change_state(TeiAssigned);
        report_deactivated(new Status(this, kDmReceived));
      }
      break;
    case AwaitingRelease:
      // The peer has no link either, so the release is over, though it is reported with an error
      // status instead of success.
      if (final_response) {
        stop_T200();
        change_state(TeiAssigned);
        release_ended(new Status(this, kDmReceived));
      }
      break;
    case MultipleFrameEstablished:
      // No poll is outstanding in state 6, so a DM that claims to answer one is reported and
      // changes nothing.
      if (final_response) {
        on_error(ErrDmF1);
        break;
      }
      on_error(ErrDmF0);
      establish();
      L3Initiated = false;
      change_state(AwaitingEstablishment);
      break;
    // During recovery a poll is outstanding, so a DM with F = 1 can be a real answer. Either kind
    // means the peer has lost the link, and it is set up again.
    case TimerRecovery:
      on_error(final_response ? ErrDmF1 : ErrDmF0);
      establish();
      L3Initiated = false;
      change_state(AwaitingEstablishment);
      break;
    default: break;
  }
}

void LAPD::on_FRMR(bool command, bool pf) {
  if (log_level >= 4)
    Log::debug(*this) << "FRMR " << (command ? "command" : "response") << " pf=" << (pf ? 1 : 0)
                      << std::endl;
  // A rejected frame matters only on an established link; elsewhere the FRMR is ignored without a
  // report.
  if (state != MultipleFrameEstablished && state != TimerRecovery) return;
  on_error(ErrFrmr);
  establish();
  L3Initiated = false;
  change_state(AwaitingEstablishment);
}

// ---- management

void LAPD::mdl_assign(unsigned char tei_) {
  if (log_level >= 2) Log::debug(*this) << "MDL-ASSIGN" << " (tei=" << unsigned(tei_) << ")" << std::endl;
  // Stored before establish, because the address of the SABME is built from it.
  tei = tei_;
  if (state == EstablishAwaitingTei) {
    establish();
    L3Initiated = true;
    change_state(AwaitingEstablishment);
  } else {
    change_state(TeiAssigned);
  }
}

void LAPD::on_mdl_assign() {}

void LAPD::mdl_remove() {
  Log::debug(*this) << "MDL-REMOVE" << std::endl;
  establish_pending_ = false;
  // Nothing taken before the loss leaves after it, whatever the state.
  discard_queue();
  // Each case stops its timer and enters TeiUnassigned before reporting, so whoever is told finds
  // the link already without a TEI. States 1 and 3 report nothing, as no establishment was under
  // way there.
  switch (state) {
    case AssignAwaitingTei:
      stop_T202();
      change_state(TeiUnassigned);
      break;
    case EstablishAwaitingTei:
      stop_T202();
      change_state(TeiUnassigned);
      report_deactivated(new Status(this, kMdlRemove));
      break;
    case TeiAssigned: change_state(TeiUnassigned); break;
    case AwaitingEstablishment:
      stop_T200();
      change_state(TeiUnassigned);
      report_deactivated(new Status(this, kMdlRemove));
      break;
    case AwaitingRelease:
      stop_T200();
      change_state(TeiUnassigned);
      report_deactivated(new Status(this, kMdlRemove));
      break;
    case MultipleFrameEstablished:
      stop_T200();
      stop_T203();
      change_state(TeiUnassigned);
      report_deactivated(new Status(this, kMdlRemove));
      break;
    case TimerRecovery:
      stop_T200();
      change_state(TeiUnassigned);
      report_deactivated(new Status(this, kMdlRemove));
      break;
    default: break;
  }
}

// The codes are single bits, but the switch matches one code at a time; a combination such as 3
// gives "Other - Unknown".
const char* LAPD::error_text(unsigned int code) {
  switch (code) {
    case ErrSupervisoryF1: return "Supervisory (F = 1)";
    case ErrDmF1: return "DM (F = 1)";
    case ErrUaF1: return "UA (F = 1)";
    case ErrUaF0: return "UA (F = 0)";
    case ErrDmF0: return "Receipt of DM response (F = 0)";
    case ErrPeerSabme: return "Peer initiated re-establishment - SABME";
    case ErrN200Sabme: return "Unsuccessful retransmission (N200 times) - SABME";
    case ErrN200Disc: return "Unsuccessful retransmission (N200 times) - DISC";
    case ErrN200Enquiry: return "Unsuccessful retransmission (N200 times) - Status enquiry";
    case ErrNr: return "Other - N(R) error";
    case ErrFrmr: return "Other - Receipt of FRMR response";
    case ErrUndefinedFrame: return "Other - Receipt of undefined frame";
    case ErrIFieldNotPermitted: return "Other - Receipt of I field not permitted";
    case ErrWrongSize: return "Other - Receipt of frame with wrong size";
    case ErrN201: return "Other - N201 error";
    case ErrTeiDenied: return "Tei Assign - Tei denied";
    default: return "Other - Unknown";
  }
}

void LAPD::on_error(unsigned int code) {
  static std::string text;
  text = error_text(code);
  // The new Status copies the link state now, so callers raise an error before they change state.
  on_status(new Status(this, text));
}

// ---- sending

uint8_t LAPD::address1(bool command) const {
  // The user side sends commands with C/R 0, the network side with C/R 1.
  const bool cr = side == Side::user ? !command : command;
  // Bit 0 stays 0, as a second address octet follows. For SAPI 0 a user-side command gives 0x00
  // and a network-side command 0x02.
  return static_cast<uint8_t>((sapi & 0x3F) << 2 | (cr ? 0x02 : 0x00));
}

bool LAPD::tx_cmd_resp(uint8_t code, bool pf, bool command) {
  Packet frame;
  frame.reserve_head(0);
  frame.put(address1(command));
  // The TEI moves up one bit and bit 0 marks the last address octet: TEI 0 gives 0x01, TEI 127
  // gives 0xFF.
  frame.put(static_cast<uint8_t>((tei & 0x7F) << 1 | 0x01));
  // Codes up to REJ are S frames with two control octets: RR becomes 0x01, REJ 0x09, and V(R) = 5
  // with P/F set makes the second octet 0x0B. Other codes are U frames with one octet, so UA with
  // F = 1 is 0x73.
  if (code <= REJ) {
    frame.put(static_cast<uint8_t>(code << 2 | 0x01));
    frame.put(static_cast<uint8_t>(unsigned(VR) << 1 | (pf ? 1u : 0u)));
  } else {
    frame.put(static_cast<uint8_t>(code | (pf ? 0x10 : 0x00)));
  }
  return xmit(frame);
}

bool LAPD::tx_iframe(const Packet& message) {
  // A copy of the queued handle: the header goes on the copy's block, the
  // queued message keeps its layer-3 octets only.
  Packet frame = message;
  // A message that came without enough head room is copied into a packet that has it, as the four
  // pushes below need one octet each.
  if (frame._headroom() < 4) {
    Packet roomy;
    roomy.reserve_head(4);
    roomy.put(message);
    frame = roomy;
  }
  frame.push(static_cast<uint8_t>(unsigned(VR) << 1));
  frame.push(static_cast<uint8_t>(unsigned(VS) << 1));
  frame.push(static_cast<uint8_t>((tei & 0x7F) << 1 | 0x01));
  frame.push(address1(true));
  return xmit(frame);
}

bool LAPD::xmit(Packet& frame) {
  // A missing device and a full channel both return false, so the caller knows that the frame did
  // not leave.
  if (!hdlc) {
    if (log_level >= 4) Log::debug(*this) << "no HDLC device attached!!!" << std::endl;
    return false;
  }
  if (!hdlc->hdlc_transmit(frame)) {
    // One line for a stretch of refusals: the channel offers the frame again.
    if (!tx_refused_) Log::debug(*this) << "tx full" << std::endl;
    tx_refused_ = true;
    return false;
  }
  // An accepted frame ends the run of refusals, so the next refusal is logged again.
  tx_refused_ = false;
  if (log_level >= 3) trace(frame, true);
  return true;
}

void LAPD::trace(const Packet& frame, bool sent) const {
  // Received on the user side or sent by the network side: network to user.
  const int direction = (side == Side::user) != sent ? 1 : 0;
  const unsigned n = frame.length();
  // An empty packet may have no block to read from, so it is passed as null with length 0. The
  // text lands in the shared logbuf and must be printed before the next trace overwrites it.
  dlogframe(n ? frame.get()->fdata : nullptr, static_cast<int>(n), direction, logbuf);
  Log::debug(*this) << (sent ? "tx: " : "rx:") << logbuf << std::endl;
}

// ---- timers

void LAPD::breach(const char* text) { on_status(new Status(this, text)); }

void LAPD::start_T200() {
  // A breach is only reported; the start still goes ahead and takes over the shared timer.
  if (T202_running) breach("trying to start T200 while T202 running");
  if (T203_running) breach("trying to start T200 while T203 running");
  if (T200_running) stop_T200();
  T200_running = true;
  timer_.set(T200_ms, &LAPD::on_T200, this);
}

void LAPD::start_T202() {
  if (T200_running) breach("trying to start T202 while T200 running");
  if (T203_running) breach("trying to start T202 while T203 running");
  if (T202_running) stop_T202();
  T202_running = true;
  timer_.set(T202_ms, &LAPD::on_T202, this);
}

void LAPD::start_T203() {
  if (T200_running) breach("trying to start T203 while T200 running");
  if (T202_running) breach("trying to start T203 while T202 running");
  if (T203_running) stop_T203();
  T203_running = true;
  timer_.set(T203_ms, &LAPD::on_T203, this);
}

void LAPD::stop_T200() {
  // Lets callers stop a timer without knowing whether it runs, and keeps the expiry of another
  // timer from being cleared by mistake.
  if (!T200_running) return;
  if (T203_running) breach("trying to stop T200 while T203 running");
  if (T202_running) breach("trying to stop T200 while T202 running");
  T200_running = false;
  timer_.reset();
}

void LAPD::stop_T202() {
  if (!T202_running) return;
  if (T200_running) breach("trying to stop T202 while T200 running");
  if (T203_running) breach("trying to stop T202 while T203 running");
  T202_running = false;
  timer_.reset();
}

void LAPD::stop_T203() {
  if (!T203_running) return;
  if (T200_running) breach("trying to stop T203 while T200 running");
  if (T202_running) breach("trying to stop T203 while T202 running");
  T203_running = false;
  timer_.reset();
}

// ---- printed forms and texts

const char* statetext(unsigned char state) {
  // The order must follow the state numbers 0 to 7, because the state is used directly as the
  // index.
  static const char* const texts[] = {"TEI unassigned",         "Assign awaiting TEI",
                                      "Establish awaiting TEI", "TEI assigned",
                                      "Awaiting establishment", "Awaiting release",
                                      "Multiple frame established", "Timer recovery"};
  return state < 8 ? texts[state] : "(unknown)";
}

std::ostream& operator<<(std::ostream& os, Side::type side) {
  return os << (side == Side::network ? "network" : "user");
}

void LAPDFullState::out(std::ostream& os) const {
  auto b = [](bool v) { return v ? 1 : 0; };
  auto t = [](bool v) { return v ? "running" : "stopped"; };
  os << "\n   - state: " << statetext(static_cast<unsigned char>(state));
  os << "\n   - self: TEI=" << tei << ", SAPI=" << sapi << ", busy=" << b(own_busy);
  os << "\n   - peer: TEI=" << peer_tei << ", SAPI=" << peer_sapi << ", busy=" << b(peer_busy);
  os << "\n   - counters: VS=" << unsigned(VS) << ", VA=" << unsigned(VA) << ", VR=" << unsigned(VR)
     << ", RC=" << RC;
  os << "\n   - internal signals: AckRQ=" << b(AckRQ) << ", RetrRQ=" << b(RetrRQ) << ", QueuedUp=" << b(QueuedUp);
  os << "\n   - flags: L3Initiated=" << b(L3Initiated) << ", Establishable=" << b(Establishable)
     << ", RejectException=" << b(RejectException);
  os << "\n   - timers: T200 " << t(T200_running) << ", T202 " << t(T202_running) << ", T203 " << t(T203_running);
}

// The state is copied, not referred to, so the status keeps showing the moment it was made even
// after the link moves on.
LAPD::Status::Status(const LAPD* origin, const std::string& text)
    : Protocol_status_error(origin, text), LAPDFullState(origin->full_state()) {}

void LAPD::Status::out(std::ostream& os) const {
  os << message();
  LAPDFullState::out(os);
}

// Prints a selection: the counters taken, received, empty, rejected and bad_nr are left out and
// can be read through stats().
void LAPD::Stats::out(std::ostream& os) const {
  os << "\n   - timers expire count: T200: " << t200 << ", T202: " << t202 << ", T203: " << t203;
  os << "\n   - errors: " << errors << ", retrains: " << retrains;
  os << "\n   - queue overflows: out: " << out_overflows << ", ack: " << ack_overflows;
}

void LAPD::PutHeader(std::ostream& os) const {
  os << "LAPD[" << link_id << "] " << "(" << state_text() << ")" << ": ";
}

// Uses the error status class merely as a carrier for the state snapshot; no error has happened.
Smart_pointer<Internal_protocol_status> LAPD::status() const { return new Status(this, "current status"); }

void LAPD::show_stat() const {
  std::cout << " - current state: ";
  LAPDFullState::out(std::cout);
  std::cout << std::endl;
  std::cout << " - statistics: ";
  stats_.out(std::cout);
  std::cout << std::endl;
}

}  // namespace ISDN
