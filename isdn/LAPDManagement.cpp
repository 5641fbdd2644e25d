// ISDN::LAPD: basic-rate mode with the user side of TEI management and the
// handling of UI frames, the flow status, and the information record.
#include <iostream>

#include "asn1/schema/ACP.h"
#include "core/Log.h"
#include "isdn/LAPD.h"

namespace ISDN {

namespace {

// TEI management message types.
enum : uint8_t {
  // These values travel as the fourth octet of a message, after the entity octet and the two
  // octets of Ri.
  IdentityRequest = 1,
  IdentityAssigned = 2,
  IdentityDenied = 3,
  IdentityCheckRequest = 4,
  IdentityCheckResponse = 5,
  IdentityRemove = 6
};

// As the first octet of a UI frame's information it separates TEI management from layer-3 messages
// in on_UI().
constexpr uint8_t kManagementEntity = 0x0F;
// Stands for no particular TEI: any value will do in a request, all terminals are meant in a check
// or a removal.
constexpr unsigned kGroupTei = 127;
// The messages the network side sends to the user side.
bool forUserSide(uint8_t type) {
  // The two types left out, the request and the check response, travel the other way, from user to
  // network.
  return type == IdentityAssigned || type == IdentityDenied || type == IdentityCheckRequest || type == IdentityRemove;
}

// T202 expiries that repeat the identity request (five requests in all).
constexpr int kIdentityRepeats = 4;

}  // namespace

// Until this is called, TEI requests, identity messages and received UI frames are all ignored.
void LAPD::change_to_bri() { bri_ = true; }

// ---- TEI requests

void LAPD::BeginTeiAssignProcedure() {
  if (!bri_ || side != Side::user) return;
  change_state(AssignAwaitingTei);
  on_mdl_assign();
  // A random reference lets on_UI() pick out the answer to this request among those broadcast to
  // other terminals.
  Ri_ = static_cast<unsigned short>(random() & 0xFFFF);
  tx_identity(Ri_, kGroupTei, IdentityRequest);
  // RC counts the T202 expiries during assignment. T200 uses the same counter, so the data link
  // timers are stopped along with this reset.
  RC = 0;
  stop_T200();
  stop_T203();
  start_T202();
}

// Starts a request unless one is already running, which a running T202 shows.
// BeginTeiAssignProcedure() forces AssignAwaitingTei, so the former state is put back to keep a
// pending establishment from being forgotten.
void LAPD::ensure_tei_request() {
  if (T202_running || (state != AssignAwaitingTei && state != EstablishAwaitingTei)) return;
  const uint32_t waiting = state;
  BeginTeiAssignProcedure();
  change_state(waiting);
}

void LAPD::tx_identity(unsigned short ri, int ai, unsigned char type) {
  if (!bri_) return;
  Packet frame;
  frame.reserve_head(0);
  // SAPI 63 in the upper six bits; the C/R bit marks a command and is 0 from the user side and 1
  // from the network side.
  frame.put(static_cast<uint8_t>(side == Side::user ? 0xFC : 0xFE));
  frame.put(static_cast<uint8_t>(0xFF));
  frame.put(static_cast<uint8_t>(UI));
  frame.put(kManagementEntity);
  frame.put16(ri);
  frame.put(static_cast<uint8_t>(type));
  // Seven bits of Ai and the extension bit that ends the field: 64 becomes 0x81, 127 becomes 0xFF.
  frame.put(static_cast<uint8_t>((ai & 0x7F) << 1 | 0x01));
  xmit(frame);
}

void LAPD::on_T202(Timer*) {
  T202_running = false;
  ++stats_.t202;
  if (state == AssignAwaitingTei || state == EstablishAwaitingTei) {
    // RC is 0 at the first expiry, so the values 0 to 3 repeat the request and the fifth expiry
    // gives up.
    if (RC <= kIdentityRepeats - 1) {
      // With a new reference a late answer to the previous request no longer matches.
      Ri_ = static_cast<unsigned short>(random() & 0xFFFF);
      tx_identity(Ri_, kGroupTei, IdentityRequest);
      start_T202();
      ++RC;
    } else {
      state = TeiUnassigned;
      discard_queue();
      report_deactivated(new Status(this, "link error (T202 expired N202 times)"));
    }
  }
  local_events();
}

// ---- UI frames

void LAPD::on_UI(Packet& info) {
  if (!bri_ || info.length() == 0) return;
  if (log_level >= 4) Log::debug(*this) << "on_UI()" << std::endl;

  if (info[0] == kManagementEntity) {
    // Entity, two octets of Ri, type and Ai make five; the pulls below rely on them being there.
    if (info.length() < 5) return;
    info.pull();
    const unsigned short ri = info.pull16_l();
    const uint8_t type = info.pull();
    const unsigned ai = info.pull() >> 1;
    if (log_level >= 4)
      Log::debug(*this) << "on_UI() type=" << unsigned(type) << " Ai=" << ai << std::endl;
    // A network-side link has no TEI to be given, checked or taken.
    if (side == Side::network && forUserSide(type)) {
      Log::debug(*this) << "TEI management message type " << unsigned(type) << " (Ai=" << ai
                        << ") is for the user side, ignored" << std::endl;
      return;
    }
    switch (type) {
      case IdentityAssigned:
        // An answer with another Ri is meant for another terminal, and one outside the waiting
        // states comes too late.
        if ((state == AssignAwaitingTei || state == EstablishAwaitingTei) && ri == Ri_) {
          mdl_assign(static_cast<unsigned char>(ai));
          stop_T202();
          start_T200();
        }
        break;
      case IdentityDenied:
        // A denial is reported but does not stop T202 here, so its expiry can ask again.
        if (state == AssignAwaitingTei && ri == Ri_) {
          if (ai == kGroupTei)
            Log::debug(*this) << "ASP returned: All TEI's used" << std::endl;
          else
            Log::debug(*this) << "ASP returned: TEI " << ai << " denied" << std::endl;
          on_error(ErrTeiDenied);
        }
        break;
      case IdentityCheckRequest:
        // Relies on the order of the state values: those from TeiAssigned upwards hold a TEI. The
        // reply names the own TEI even when the check asked for all.
        if (state >= TeiAssigned && (ai == kGroupTei || ai == tei)) tx_identity(Ri_, static_cast<int>(tei), IdentityCheckResponse);
        break;
      case IdentityRemove:
        if (ai == kGroupTei || ai == tei) {
          // The TEI is given up first and a new one requested at once, without waiting for
          // traffic.
          mdl_remove();
          BeginTeiAssignProcedure();
        }
        break;
      default: break;
    }
    return;
  }

  // A layer-3 message: on the user side it also brings the link up; an
  // establishment under way goes on with its retry count.
  if (side == Side::user && state == TeiAssigned) local_activate();
  on_message(info);
}

// ---- flow status

void LAPD::change_flowstatus(FlowStatus::Type status) {
  if (status == flow_) return;
  // Stored before the callback, so a nested call with the same status ends at the test above.
  flow_ = status;
  if (notify) notify->OnLAPD_FlowStatusChange(this);
}

// ---- information record

bool LAPD::GetInfo(ACP::IsdnLinkInfo& info) const {
  // The record is filled in on each call; the return value only tells whether it differs from the
  // last one reported, so a caller can skip sending an unchanged one.
  info.set_side(side == Side::network ? ACP::IsdnSide::network : ACP::IsdnSide::user);
  info.set_msuTxCount(static_cast<int>(stats_.taken));
  info.set_msuRxCount(static_cast<int>(stats_.received));
  info.set_mT200(static_cast<int>(stats_.t200));
  info.set_mT203(static_cast<int>(stats_.t203));
  info.set_errors(static_cast<int>(stats_.errors));
  info.set_retrains(static_cast<int>(stats_.retrains));
  info.set_rejected(static_cast<int>(stats_.rejected));
  info.set_badconfirm(static_cast<int>(stats_.bad_nr));
  info.set_outOverflows(static_cast<int>(stats_.out_overflows));
  info.set_ackOverflows(static_cast<int>(stats_.ack_overflows));
  // The mask keeps the value within 0 to 7.
  info.set_lapdState(static_cast<ACP::LAPDState::NamedNumber>(state & 7));
  info.set_rc(RC);
  info.set_peerBusy(peer_busy);
  info.set_ownBusy(own_busy);
  info.set_rejException(RejectException);
  info.set_ackPending(false);
  info.set_l3Initiated(L3Initiated);
  info.set_establishable(Establishable);
  info.set_queuedUpRQ(QueuedUp);
  info.set_retrRQ(RetrRQ);
  info.set_ackRQ(AckRQ);
  info.set_t200run(T200_running);
  info.set_t203run(T203_running);
  info.set_vs(static_cast<int>(unsigned(VS)));
  info.set_va(static_cast<int>(unsigned(VA)));
  info.set_vr(static_cast<int>(unsigned(VR)));
  info.set_queueOut(static_cast<int>(out_q_.count()));
  info.set_queueAck(static_cast<int>(ack_q_.count()));

  // The first call compares with a default record, so it too returns false when nothing differs
  // from the defaults.
  if (!last_info_) last_info_ = std::make_unique<ACP::IsdnLinkInfo>();
  if (last_info_->do_compare(info) == 0) return false;
  *last_info_ = info;
  return true;
}

}  // namespace ISDN
