/*
 * Runs the RAZU dialect over the extension session, for the gateway and the workstation side.
 * radioState_ holds what the controller set and is sent to the peer; chanState_ gathers what the
 * peer reported. Controller requests go through SendRadioStateToChan, which merges, encodes and
 * writes them. Received packets are grouped into runs by OnRtpExtEvent, and EndRun hands the last
 * of each run to OnRtpProtoRXEvent, which checks access, merges and notifies. Both directions
 * finish by bringing the source filter in line with radioState_. The two sides use the same merge
 * functions in opposite directions.
 */
#include "radio/RazuRadioControl.h"

#include <poll.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "asn1/schema/TERM.h"
#include "core/INet4Addr.h"
#include "core/Log.h"
#include "core/MuxTime.h"
#include "hardware/RtpExtDevice.h"

namespace RTPSignalling {

namespace {

// What each GW_ type changes (every field for a full state).
void mergeByGatewayType(RazuRadioState const& from, RazuRadioState& to) {
  // GW_FLAG carries all six flags, while a GW_FLAG_ type carries just its own: GW_FLAG_PTT changes
  // ptt and leaves bss, sh, rv, pwr and resv alone. The command and the priority are taken over
  // whatever the type is.
  const int c = from.command;
  const bool full = isDefaultInitCommand(c);
  to.command = c;
  to.priority = from.priority;
  if (full || c == GW_FLAG || c == GW_FLAG_PTT) to.ptt = from.ptt;
  if (full || c == GW_FLAG || c == GW_FLAG_BSS) to.bss = from.bss;
  if (full || c == GW_FLAG || c == GW_FLAG_SH) to.sh = from.sh;
  if (full || c == GW_FLAG || c == GW_FLAG_RV) to.rv = from.rv;
  if (full || c == GW_FLAG || c == GW_FLAG_PW) to.pwr = from.pwr;
  if (full || c == GW_FLAG || c == GW_FLAG_RS) to.resv = from.resv;
  if (full || c == GW_ADJUST_CHAN) {
    to.channel_id = from.channel_id;
    to.frequency = from.frequency;
  }
  if (full || c == GW_SEL_CALL) std::memcpy(to.caller_id, from.caller_id, sizeof to.caller_id);
  if (full || c == GW_SELECT_RC_CHAN) {
    to.rc_interface = from.rc_interface;
    to.rc_channel = from.rc_channel;
  }
  if (full || c == GW_ADJUST_SQUELSHE) to.squelch = from.squelch;
  if (full || c == GW_ADJUST_RTE) to.rte = from.rte;
  if (full || c == GW_ADJUST_STANDBY) to.standby_state = from.standby_state;
}

// What each WM_ type changes besides the flags (every field for a full
// state); the session only where session says so.
void mergeByWorkstationType(RazuRadioState const& from, RazuRadioState& to, bool session) {
  const int c = from.command;
  const bool full = isDefaultInitCommand(c);
  if (full || c == WM_CHAN) {
    to.channel_id = from.channel_id;
    to.frequency = from.frequency;
    to.squelch = from.squelch;
    to.rte = from.rte;
  }
  if (full || c == WM_SELECT_RC_CHAN) {
    to.rc_interface = from.rc_interface;
    to.rc_channel = from.rc_channel;
  }
  // The caller decides through session whether the packet's session fields may replace those in
  // to.
  if (session && (full || c == WM_TRANS || c == WM_SEL_CALL_TRANS)) {
    to.session_addr = from.session_addr;
    to.session_ssrc = from.session_ssrc;
  }
  if (full || c == WM_RADIO_QUALITY) to.radio_quality = from.radio_quality;
  if (full || c == WM_STANDBY) {
    to.standby_state = from.standby_state;
    to.standby_group = from.standby_group;
    to.standby_receiver = from.standby_receiver;
  }
}

}  // namespace

bool RazuRadioControl::SendASNToChan(TERM::RadioStatus const& status) {
  const TERM::RazuRadioStatus* v = status.get_razu();
  if (v == nullptr) return false;
  // Decoding starts from a copy of the current state, so fields that DecodeASN does not set keep
  // their values. radioState_ itself changes later, in PutProtoFromRadioToChan.
  RazuRadioState state = radioState_;
  RazuRadioMapping::DecodeASN(*v, state);
  SendRadioStateToChan(state);
  return true;
}

bool RazuRadioControl::SendASNToChan(TERM::RadioModifier const& modifier) {
  const TERM::RazuRadioModifier* v = modifier.get_razu();
  if (v == nullptr) return false;
  RazuRadioState state = radioState_;
  // The decoder works on the copy, so a refused address leaves radioState_ as it was and nothing
  // is sent.
  if (RazuRadioMapping::DecodeASN(*v, state) == RazuRadioMapping::kBadAddress) {
    Log::error(*this) << "rtpExt refused: ip is no IPv4 address" << std::endl;
    return false;
  }
  SendRadioStateToChan(state);
  return true;
}

bool RazuRadioControl::GetSQU() { return radioState_.sql > 0; }

// Default hooks for the two sides to override. A non-zero result from PutProtoFromRadioToChan or
// EncodeProto keeps SendRadioStateToChan from writing a packet; false from AccessFormChanToRadio
// keeps an event from being merged and reported.
int RazuRadioControl::PutProtoFromRadioToChan(RazuRadioState const&) { return 0; }
int RazuRadioControl::PutProtoFromChanToRadio(RazuRadioState const&) { return 0; }
bool RazuRadioControl::AccessFormChanToRadio(RazuRadioState const&) { return true; }
int RazuRadioControl::EncodeProto(RazuRadioState const&, sig_proto&) { return 0; }

void RazuRadioControl::OnRtpExtEvent(int, short revents) {
  if ((revents & POLLIN) == 0) return;
  // The run the last pass's share cut may go on here: it was reported then,
  // with its packet of that time.
  bool continued = passCut();
  // Seeding with the last reported packet lets the first packet of this pass be compared with the
  // run that was cut. If that run does not go on, EndRun finds equal bytes and does not report it
  // twice.
  prevProto_ = reported_;
  bool any = continued;
  const Liveness::Watch alive(liveness());
  unsigned char buffer[RtpExt::kPacketBuffer];
  for (;;) {
    const ssize_t n = ReadPacket(buffer, sizeof buffer);
    if (n <= 0) break;
    sig_proto_init(&rxProto_);
    // A packet that cannot be unpacked neither ends nor extends the run, since prevProto_ is still
    // the last good one.
    if (sig_proto_unpack(&rxProto_, buffer, static_cast<int>(n)) != 0) continue;
    // The source comes from the driver's packet info and is filled in before the comparisons, so
    // the byte comparison in EndRun covers it too.
    rxProto_.src_addr = packetInfo().src_addr;
    rxProto_.src_ssrc = packetInfo().ssrc;
    // Packets with equal headers collapse into the newest. For A1, A2, B1, the arrival of B1
    // reports A2, and B1 itself is reported after the loop.
    if (any && cmp_sig_proto_header(&rxProto_, &prevProto_) != 0) {
      // False means the notification deleted this control, so no member may be touched any more.
      if (!EndRun(continued)) return;
      continued = false;
    }
    prevProto_ = rxProto_;
    any = true;
  }
  if (any) EndRun(continued);
}

// Closes a run by reporting its last packet. If the last pass was cut after reporting A2, a
// further A with the same bytes stays silent, while one whose content changed is reported. Returns
// false when the control did not survive the report.
bool RazuRadioControl::EndRun(bool continued) {
  // Both records were cleared before they were filled: equal bytes, equal
  // packets.
  if (continued && std::memcmp(&prevProto_, &reported_, sizeof reported_) == 0) return true;
  // Stored before the call, because the control may be gone afterwards and the next pass compares
  // against it.
  reported_ = prevProto_;
  const Liveness::Watch alive(liveness());
  OnRtpProtoRXEvent(reported_);
  return static_cast<bool>(alive);
}

int RazuRadioControl::OnRtpProtoRXEvent(sig_proto const& packet) {
  RazuRadioState event;
  // The event is filled even for a refused packet, as the log line prints its fields. A dropped
  // packet changes neither state nor the now stamp.
  if (RazuRadioMapping::DecodeProto(packet, event) == RazuRadioMapping::kValueOutOfRange) {
    if (!dropLines_.Take()) return 0;
    const char* name = sig_proto_find_name_by_id(sig_proto_packet_const_name, static_cast<int>(packet.type));
    Log::error(*this) << "drop " << (name ? name : "?") << " from " << INet4::dotted(packet.src_addr)
                      << ": value out of range (squelch " << event.squelch << ", rte " << event.rte << ", standby "
                      << event.standby_state << "/" << event.standby_receiver << ", frequency " << event.frequency
                      << ", quality " << event.radio_quality << ")" << std::endl;
    return 0;
  }
  dropLines_.EndRun();
  setNowStamp(Mux::milliseconds());
  if (AccessFormChanToRadio(event)) {
    PutProtoFromChanToRadio(event);
    TERM::RtpRadioRequest request;
    RazuRadioMapping::EncodeASN(radioState_, event, request);
    if (notify() != nullptr) {
      const Liveness::Watch alive(liveness());
      notify()->RadioControlNotify(request);
      // The filter update below reads members, so it must not run once the notification has
      // deleted the control.
      if (!alive) return 0;
    }
  }
  in_addr a;
  // Read after the notification, so a change it made to radioState_ already counts. An event
  // refused by the access check also gets here.
  a.s_addr = radioState_.session_addr;
  UpdateAccess(radioState_.ptt != 0, a);
  return 0;
}

int RazuRadioControl::SendRadioStateToChan(RazuRadioState const& state) {
  sig_proto packet;
  // The merge comes first and happens even when no packet follows: a full state returns -1 and is
  // only stored. The filter update below therefore works on the merged state.
  if (PutProtoFromRadioToChan(state) == 0 && EncodeProto(state, packet) == 0) {
    SendProtoToChan(packet);
    StampSend(sendStamp(state.command));
  }
  in_addr a;
  a.s_addr = radioState_.session_addr;
  UpdateAccess(radioState_.ptt != 0, a);
  return 0;
}

// Picks the stamp ProcessRadioStatus tests, so a packet just sent for the controller puts off its
// timed repeat. The three flag types share one stamp because a tick sends only one of them. Null
// means the type has no stamp of its own.
uint32_t* RazuRadioControl::sendStamp(int command) {
  switch (command) {
    case WM_FLAG:
    case WM_TRANS:
    case WM_SEL_CALL_TRANS:
      return &lastFlagSend_;
    case WM_CHAN:
      return &lastChanSend_;
    case WM_SELECT_RC_CHAN:
      return &lastRcChanSend_;
    case WM_STANDBY:
      return &lastStandbySend_;
    default:
      return nullptr;
  }
}

int RazuRadioControl::SendProtoToChan(sig_proto& packet) {
  unsigned char buffer[RtpExt::kPacketBuffer];
  const int n = sig_proto_pack(&packet, buffer, static_cast<int>(sizeof buffer));
  if (n < 1) return 0;
  return static_cast<int>(extension().Write(buffer, static_cast<size_t>(n)));
}

// ---- the gateway ----

int RazuRadioGWControl::PutProtoFromRadioToChan(RazuRadioState const& state) {
  // The flags are copied separately because the workstation merge leaves them out. Passing true
  // lets the controller's request set the session that holds the push-to-talk.
  RazuRadioMapping::CopyFlags(state, radioState_);
  mergeByWorkstationType(state, radioState_, true);
  return isDefaultInitCommand(state.command) ? -1 : 0;
}

int RazuRadioGWControl::PutProtoFromChanToRadio(RazuRadioState const& event) {
  chanState_.session_addr = event.src_addr;
  chanState_.session_ssrc = event.src_ssrc;
  mergeByGatewayType(event, chanState_);
  return isDefaultInitCommand(event.command) ? -1 : 0;
}

// Decides whose packets count while the radio transmits: the session's own, or a pre-empting
// push-to-talk. With the current priority at 3, a press at priority 1 gets in; another press at 3,
// or a release from a different station, does not. Being let in changes only chanState_;
// radioState_ stays as the controller set it.
bool RazuRadioGWControl::AccessFormChanToRadio(RazuRadioState const& event) {
  if (radioState_.ptt == 0) return true;
  // Pre-emption: a lower priority number wins the push-to-talk.
  if (isPTTCommand(event.command) && event.priority < radioState_.priority && event.ptt != 0) return true;
  return event.src_addr == radioState_.session_addr;
}

int RazuRadioGWControl::EncodeProto(RazuRadioState const& state, sig_proto& packet) {
  return RazuRadioMapping::EncodeGatewayProto(state, packet);
}

unsigned long RazuRadioGWControl::ProcessRadioStatus(unsigned long nowArg, unsigned long interval) {
  const uint32_t now = static_cast<uint32_t>(nowArg);
  // One packet of the radio's state as type; the send time moves only when
  // it encoded.
  auto send = [&](int type, uint32_t& stamp) {
    // The encoder takes the packet type from the state's command, so it is written there and stays
    // as the last type tried.
    radioState_.command = type;
    sig_proto packet;
    // An encoding failure leaves the stamp old, so the packet is due again at the next tick.
    if (EncodeProto(radioState_, packet) != 0) return;
    SendProtoToChan(packet);
    stamp = now;
  };
  // Due from an age of 1000 ms; a packet sent 400 ms ago waits for a later tick.
  if (Age(lastFlagSend_, now) > 999) {
    int type = WM_FLAG;
    // A set caller id marks the transmission as a selective call; an empty one makes it a plain
    // WM_TRANS.
    if (radioState_.ptt != 0) type = radioState_.caller_id[0] != 0 ? WM_SEL_CALL_TRANS : WM_TRANS;
    send(type, lastFlagSend_);
  }
  // (a NaN frequency fails the test)
  if (Age(lastChanSend_, now) > 999 && radioState_.channel_id >= 0 && radioState_.frequency >= 0.0f)
    send(WM_CHAN, lastChanSend_);
  if (radioState_.rc_interface >= 0 && radioState_.rc_channel >= 0) send(WM_SELECT_RC_CHAN, lastRcChanSend_);
  // A negative value in any of the three fields holds the whole group back.
  if (Age(lastStandbySend_, now) > 999 && radioState_.standby_state >= 0 && radioState_.standby_group >= 0 &&
      radioState_.standby_receiver >= 0)
    send(WM_STANDBY, lastStandbySend_);

  // The largest of the four ages sets the next tick. With ages 400, 0, 0 and 0 and an interval of
  // 1000, it comes after 610 ms, when the oldest send is 1010 ms old and passes the test above. If
  // the largest age has reached the interval, a whole interval is used.
  uint32_t age = Age(lastFlagSend_, now);
  for (uint32_t* stamp : {&lastChanSend_, &lastRcChanSend_, &lastStandbySend_}) {
    const uint32_t a = Age(*stamp, now);
    if (a > age) age = a;
  }
  return NextTick(age, interval);
}

// ---- the workstation ----

int RazuRadioWSControl::PutProtoFromRadioToChan(RazuRadioState const& state) {
  // The workstation sends GW_ types, and their merge covers the flags itself, so no separate copy
  // is needed.
  mergeByGatewayType(state, radioState_);
  return isDefaultInitCommand(state.command) ? -1 : 0;
}

int RazuRadioWSControl::PutProtoFromChanToRadio(RazuRadioState const& event) {
  // The sender's address is the default session; the merge below may replace it, so it has to be
  // set first.
  chanState_.session_addr = event.src_addr;
  chanState_.session_ssrc = event.src_ssrc;
  RazuRadioMapping::CopyFlags(event, chanState_);
  // Only a WM_SEL_CALL_TRANS brings its own session address and SSRC into chanState_. For a
  // WM_TRANS the sender's, set above, remain.
  mergeByWorkstationType(event, chanState_, event.command == WM_SEL_CALL_TRANS);
  return isDefaultInitCommand(event.command) ? -1 : 0;
}

int RazuRadioWSControl::EncodeProto(RazuRadioState const& state, sig_proto& packet) {
  return RazuRadioMapping::EncodeWorkstationProto(state, packet);
}

}  // namespace RTPSignalling
