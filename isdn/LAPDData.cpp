// ISDN::LAPD: data transfer in the multiple-frame states: supervisory and I
// frames received, T200 and T203 expiry with timer recovery, the DL-DATA
// request and the pending-work step that acknowledges, retransmits and sends
// I frames with a window of 7 modulo 128.
#include <iostream>

#include "core/Log.h"
#include "isdn/LAPD.h"

namespace ISDN {

// ---- supervisory frames

void LAPD::on_RR(bool command, bool pf, unsigned nr) { on_supervisory(RR, command, pf, nr); }
void LAPD::on_REJ(bool command, bool pf, unsigned nr) { on_supervisory(REJ, command, pf, nr); }
void LAPD::on_RNR(bool command, bool pf, unsigned nr) { on_supervisory(RNR, command, pf, nr); }

// Shared body of the three handlers above. VA, peer_busy, the timers and the state change here;
// acknowledged frames leave ack_q_ when ack_queue_refreash() next runs.
void LAPD::on_supervisory(uint8_t code, bool command, bool pf, unsigned nr) {
  static const char* const names[] = {"RR ", "RNR ", "REJ "};
  // Keeps the code inside the names table, which it indexes directly below.
  if (code > REJ) return;
  if (log_level >= 4)
    Log::debug(*this) << names[code] << (command ? "command" : "response") << " pf=" << (pf ? 1 : 0)
                      << std::endl;
  if (state != MultipleFrameEstablished && state != TimerRecovery) return;

  // Set before N(R) is checked, so even a frame that ends in nr_recovery() updates it. queued_up()
  // sends nothing while it is set.
  peer_busy = code == RNR;
  if (state == MultipleFrameEstablished) {
    // No enquiry is open in this state, so a response with F=1 is unsolicited: an RR is only
    // logged, an RNR or REJ is reported as an error. Processing goes on in either case.
    if (pf) {
      if (command)
        tx_enquiry_response();
      else if (code != RR)
        on_error(ErrSupervisoryF1);
      else if (log_level >= 4)
        Log::debug(*this) << "receive RR (solicited response) in MFE_EST" << std::endl;
    }
    if (!nr_valid(nr)) {
      nr_recovery();
      return;
    }
    switch (code) {
      case RR:
        // Nothing is left outstanding, so T203, the idle supervision, takes over from T200.
        if (nr == VS) {
          VA = nr;
          stop_T200();
          start_T203();
        } else if (nr != VA) {
          // Part of the window is acknowledged. With VA=3, VS=7 and nr=5, frames 5 and 6 are still
          // out and T200 starts again for them. An nr equal to VA but not to VS leaves the timers
          // alone.
          VA = nr;
          start_T200();
        }
        break;
      case REJ:
        stop_T200();
        start_T203();
        retransmission(nr);
        break;
      case RNR:
        // The frames before nr are acknowledged, but the peer is busy. T200 runs so that its
        // expiry sends an enquiry and finds out when the condition ends.
        VA = nr;
        stop_T203();
        start_T200();
        break;
    }
    return;
  }

  // Timer recovery.
  if (!command && pf) {
    // A response with F=1 answers the enquiry and is what ends timer recovery; an invalid N(R)
    // goes to nr_recovery() instead.
    if (!nr_valid(nr)) {
      nr_recovery();
      return;
    }
    // A peer still busy must be polled again, hence T200; otherwise the link counts as idle until
    // queued_up() sends something.
    if (code == RNR) {
      start_T200();
    } else {
      stop_T200();
      start_T203();
    }
    retransmission(nr);
    change_state(MultipleFrameEstablished);
    return;
  }
  // A poll from the peer is answered whatever its N(R). VA may advance below, but without a final
  // response the state stays TimerRecovery and T200 is not touched.
  if (command && pf) tx_enquiry_response();
  if (nr_valid(nr)) {
    VA = nr;
    return;
  }
  if (code == RR && log_level >= 4)
    Log::debug(*this) << "receive RR with out of order N(R)" << std::endl;
  nr_recovery();
}

// ---- I frames

void LAPD::on_ICOM(Packet& info, bool p, unsigned ns, unsigned nr) {
  if (log_level >= 4) Log::debug(*this) << "I-Command" << " pf=" << (p ? 1 : 0) << std::endl;
  if (state != MultipleFrameEstablished && state != TimerRecovery) return;

  // While this side is busy the information is dropped and VR stays, so the peer has to send the
  // frame again. Its N(R) is still processed below.
  if (own_busy) {
    if (p) {
      tx_cmd_resp(RNR, true, false);
      AckRQ = false;
    }
  } else if (ns != VR) {
    // A gap in the sequence: one REJ is sent, and RejectException holds back further ones until
    // the expected frame arrives. Later out-of-sequence frames get an RR only if they poll.
    ++stats_.rejected;
    if (!RejectException) {
      RejectException = true;
      tx_cmd_resp(REJ, p, false);
      AckRQ = false;
    } else if (p) {
      tx_cmd_resp(RR, true, false);
      AckRQ = false;
    }
  } else {
    // VR and AckRQ are settled before on_message(), because a reply handed to message() from there
    // runs local_events() at once and must see the new values.
    ++VR;
    RejectException = false;
    ++stats_.received;
    if (p) {
      tx_cmd_resp(RR, true, false);
      AckRQ = false;
    } else {
      AckRQ = true;
    }
    on_message(info);
  }

  if (!nr_valid(nr)) {
    nr_recovery();
    return;
  }
  // In timer recovery only a final response settles the timers, and with a busy peer T200 must
  // keep polling, so both cases skip this and just move VA.
  if (!peer_busy && state == MultipleFrameEstablished) {
    if (nr == VS) {
      stop_T200();
      start_T203();
    } else if (nr != VA) {
      start_T200();
    }
  }
  VA = nr;
}

// ---- timer expiry

void LAPD::on_T200(Timer*) {
  // Cleared first, since queued_up() starts T200 only when this flag is false.
  T200_running = false;
  ++stats_.t200;
  switch (state) {
    case AwaitingEstablishment:
      if (RC == N200) {
        discard_queue();
        on_error(ErrN200Sabme);
        change_state(TeiAssigned);
        report_deactivated(new Status(this, "link error (T200 expired N200 times)"));
      } else {
        ++RC;
        tx_cmd_resp(SABME, true, true);
        start_T200();
      }
      break;
    case AwaitingRelease:
      if (RC == N200) {
        on_error(ErrN200Disc);
        change_state(TeiAssigned);
        release_ended(new Status(this, "link error (T200 expired N200 times)"));
      } else {
        ++RC;
        tx_cmd_resp(DISC, true, true);
        start_T200();
      }
      break;
    case MultipleFrameEstablished:
      // The enquiry sent here counts as the first. With N200 at 3, two more follow in
      // TimerRecovery and the next expiry, finding RC=3, sets up the link anew.
      RC = 0;
      tx_enquiry();
      ++RC;
      if (log_level >= 2) Log::debug(*this) << "ack expired" << std::endl;
      change_state(TimerRecovery);
      break;
    case TimerRecovery:
      if (RC == N200) {
        if (log_level >= 2) Log::debug(*this) << "ack error !!!" << std::endl;
        on_error(ErrN200Enquiry);
        establish();
        // Marks the set-up as the link's own, so queued_up() keeps QueuedUp raised during
        // AwaitingEstablishment.
        L3Initiated = false;
        change_state(AwaitingEstablishment);
      } else {
        if (log_level >= 2) Log::debug(*this) << "ack timeout expired RC=" << RC << std::endl;
        tx_enquiry();
        ++RC;
      }
      break;
    default: break;
  }
  local_events();
}

// T203 expires on an idle link; the enquiry checks that the peer is still there. RC stays 0 here,
// so this poll is not counted towards N200.
void LAPD::on_T203(Timer*) {
  T203_running = false;
  ++stats_.t203;
  Log::debug(*this) << "T203." << std::endl;
  if (state == MultipleFrameEstablished) {
    tx_enquiry();
    RC = 0;
    change_state(TimerRecovery);
  }
  local_events();
}

// ---- DL-DATA request

void LAPD::message(Packet& p) {
  // Counts each call, including empty messages and those dropped on a full queue.
  ++stats_.taken;
  if (p.length() == 0) {
    ++stats_.empty;
    return;
  }
  // A full queue loses the new message, not the waiting ones. The steps below still run, so
  // pending work gets its turn.
  if (out_q_.count() >= kOutLimit) {
    Log::debug(*this) << "discard outgoing message: buffer overflow" << std::endl;
    ++stats_.out_overflows;
  } else {
    if (log_level >= 3 && out_q_.count() > k)
      Log::debug(*this) << "outgoing queue size = " << out_q_.count()
                        << " tx counter = " << stats_.taken << std::endl;
    if (log_level >= 3) Log::debug(*this) << "add to tx queue: " << p.text() << std::endl;
    out_q_.put(p);
    QueuedUp = true;
  }
  if (state == TeiUnassigned) {
    // The state must change first: ensure_tei_request() does nothing outside the two states that
    // await a TEI.
    change_state(AssignAwaitingTei);
    ensure_tei_request();
  }
  if (out_q_.count() > kFlowStop) change_flowstatus(FlowStatus::stopped);
  local_events();
}

// ---- pending work

void LAPD::local_events() {
  ack_queue_refreash();
  queued_up();
  ack_pending();
  if (out_q_.count() <= kFlowResume) change_flowstatus(FlowStatus::flowing);
}

void LAPD::ack_queue_refreash() {
  // Adding 128 keeps the difference positive across the wrap: VS=2 and VA=126 give 4, so with 6
  // frames in ack_q_ two are dropped as acknowledged.
  const unsigned outstanding = (unsigned(VS) + 128u - unsigned(VA)) % 128u;
  unsigned acknowledged = 0;
  while (ack_q_.count() > outstanding) {
    ack_q_.get(nullptr);
    ++acknowledged;
  }
  if (acknowledged && log_level >= 3)
    Log::debug(*this) << "acknowledge " << acknowledged << " frames" << " VS=" << unsigned(VS)
                      << " VA=" << unsigned(VA) << std::endl;
  if (log_level >= 3 && out_q_.empty()) Log::debug(*this) << "outgoing queue empty." << std::endl;
  if (!RetrRQ) return;
  if (log_level >= 1 && !ack_q_.empty())
    Log::debug(*this) << "retransmission " << " VS=" << unsigned(VS) << " VA=" << unsigned(VA)
                      << std::endl;
  // Rewinds the numbering so that the frames moved back to out_q_ are numbered from VA again. The
  // trimming above has to come first: with VS equal to VA the count would be 0 and ack_q_ would be
  // emptied instead of sent again.
  VS = VA;
  Packet p;
  while (ack_q_.get_last(&p)) {
    out_q_.append(p);
    ++stats_.retrains;
  }
  RetrRQ = false;
}

void LAPD::queued_up() {
  if (!QueuedUp) return;
  for (;;) {
    // Lowered on each pass and raised again only where work remains, so a later local_events()
    // knows whether to try.
    QueuedUp = false;
    switch (state) {
      case MultipleFrameEstablished: {
        // The window is full when VS is k ahead of VA. With k=7 and VA=125 sending stops at VS=4,
        // with frames 125 to 127 and 0 to 3 out.
        if (peer_busy || VS == VA + Cyclic<unsigned int, 127u>(k)) {
          QueuedUp = true;
          return;
        }
        Packet head;
        // The head is only looked at; it leaves out_q_ after tx_iframe() succeeds, so a failed
        // send keeps its place.
        if (!out_q_.preview(&head)) return;
        if (!tx_iframe(head)) {
          QueuedUp = true;
          return;
        }
        out_q_.get(nullptr);
        if (!ack_q_.put(head)) {
          Log::debug(*this) << "ack queue overflow!" << std::endl;
          ++stats_.ack_overflows;
        }
        // Moves after the send, so the frame went out under the old VS. It also carried N(R),
        // which makes a separate RR needless.
        ++VS;
        AckRQ = false;
        // A running T200 belongs to an older frame and is not restarted.
        if (!T200_running) {
          stop_T203();
          start_T200();
        }
        if (out_q_.empty()) return;
        QueuedUp = true;
        break;
      }
      case TimerRecovery: QueuedUp = true; return;
      case AwaitingEstablishment:
        if (!L3Initiated) QueuedUp = true;
        return;
      default: return;
    }
  }
}

void LAPD::ack_pending() {
  if (!AckRQ || (state != MultipleFrameEstablished && state != TimerRecovery)) return;
  // The flag falls only when the RR was sent, so a failure is retried at the next local_events().
  if (tx_cmd_resp(RR, false, false)) AckRQ = false;
}

}  // namespace ISDN
