/*
 * Translates between three forms of a radio state: the controller's TERM messages, the flat
 * ED137RadioState, and the r2s_proto records of the header extensions. Controller values start
 * from a copy of radioState_ and pass through SendRadioStateToChan, which compares, stores, packs
 * and writes them and then sets the source filter. Network packets are drained in OnRtpExtEvent,
 * thinned to the last of each run, and reported by OnRtpProtoRXEvent. The gateway class supplies
 * the storing and encoding steps and the timer work. A notify call may end the control, so code
 * after one checks a Liveness watch or touches no member.
 */
#include "radio/ED137RadioControl.h"

#include <poll.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "asn1/schema/TERM.h"
#include "core/INet4Addr.h"
#include "core/Log.h"
#include "core/MuxTime.h"
#include "hardware/RtpExtDevice.h"

namespace RTPSignalling {

namespace {

uint32_t u32(int v) { return static_cast<uint32_t>(v); }

// Leaves flags alone: the caller sets the kind. The session fields are not touched either.
void decodeHeader(TERM::ED137RadioHeader const& h, ED137RadioState& s) {
  s.ptt_type = u32(h.get_ptt().getValue());
  s.squ = u32(h.get_squ().getValue());
  s.ptt_id = u32(h.get_ptt_id().getValue());
  s.ptt_mute = h.get_ptt_mute().getValue() ? 1 : 0;
  s.ptt_summation = h.get_ptt_summation().getValue() ? 1 : 0;
  s.sct = h.get_sct().getValue() ? 1 : 0;
}

// Overwrites flags with the Rx kind plus SQI (0x1003), so it fits only a state that is Rx already
// and has to run after the caller's flags = kRx.
void decodeSQI(TERM::ED137RadioExtensionSQI const& sqi, ED137RadioState& s) {
  s.flags = ED137RadioState::kRxSQI;
  s.bss_method = u32(sqi.get_bss_method().getValue());
  s.bss_quality = u32(sqi.get_bss_quality().getValue());
}

void encodeHeader(ED137RadioState const& s, TERM::ED137RadioHeader& h) {
  h.get_ptt().setValue(static_cast<int>(s.ptt_type));
  h.get_squ().setValue(static_cast<int>(s.squ));
  h.set_ptt_id(s.ptt_id);
  h.set_ptt_mute(s.ptt_mute != 0);
  h.set_ptt_summation(s.ptt_summation != 0);
  h.set_sct(s.sct != 0);
}

void encodeSQI(ED137RadioState const& s, TERM::ED137RadioExtensionSQI& sqi) {
  sqi.get_bss_method().setValue(static_cast<int>(s.bss_method));
  sqi.set_bss_quality(s.bss_quality);
}

// The highest values the controller link has for them.
constexpr uint32_t kPttTypeMax = 4;    // emergency-ptt-on
// DecodeProto refuses a record above either limit, since the value could not be put into the
// report.
constexpr uint32_t kBssMethodMax = 3;  // psd

}  // namespace

// ---- parameters and state ----

void ED137RadioParams::Init(TERM::ED137RadioResponse const& r) {
  // An absent optional keeps what the struct held before, which is the default on a fresh one.
  if (r.has_transmission_depend_on_squ()) transmission_depend_on_squ = r.get_transmission_depend_on_squ().getValue();
  if (r.has_sigtime()) sigtime = u32(r.get_sigtime().getValue());
  if (r.has_r2s_keepalive_period()) keepalive_period = u32(r.get_r2s_keepalive_period().getValue());
  if (r.has_r2s_keepalive_multiplier()) keepalive_multiplier = u32(r.get_r2s_keepalive_multiplier().getValue());
  type = u32(r.get_type().getValue());
  txrxmode = u32(r.get_txrxmode().getValue());
}

// Flags and session count too: the same header from another address or ssrc, or with SQI newly
// present, is a different state.
bool ED137RadioState::IsEqual(ED137RadioState const& o) const {
  return flags == o.flags && ptt_type == o.ptt_type && squ == o.squ && ptt_id == o.ptt_id && ptt_mute == o.ptt_mute &&
         ptt_summation == o.ptt_summation && sct == o.sct && bss_method == o.bss_method &&
         bss_quality == o.bss_quality && session_addr == o.session_addr && ssrc == o.ssrc;
}

int ED137RadioState::DecodeASN(TERM::ED137RadioModifier const& m) {
  uint32_t address = 0;
  // Parsed into a local before the first member is written, so that a refused modifier leaves the
  // state whole.
  if (!ParseAddress(std::string(m.get_addr().get_session_addr()), address)) return -1;
  // A modifier with neither rx nor tx parameters ends with flags 0, which is neither kind;
  // EncodeProto of the gateway role then refuses it and nothing is sent.
  flags = 0;
  session_addr = address;
  ssrc = static_cast<uint32_t>(m.get_addr().get_session_ssrc().getValue());
  TERM::ED137RadioModifierParams const& params = m.get_params();
  if (const TERM::ED137RadioRxCommand* rx = params.get_rx()) {
    flags = kRx;
    decodeHeader(rx->get_header(), *this);
    // Without SQI the old bss values stay in the fields, but flags no longer announce them.
    if (rx->has_sqi()) decodeSQI(rx->get_sqi(), *this);
  } else if (const TERM::ED137RadioTxCommand* tx = params.get_tx()) {
    flags = kTx;
    decodeHeader(tx->get_header(), *this);
  }
  return 0;
}

int ED137RadioState::DecodeASN(TERM::ED137RadioStatus const& status) {
  flags = kRx;
  decodeHeader(status.get_header(), *this);
  if (status.has_sqi()) decodeSQI(status.get_sqi(), *this);
  return 0;
}

int ED137RadioState::EncodeASN(TERM::ED137RadioModifierParams& params) const {
  if (IsRx()) {
    TERM::ED137RadioRxCommand& rx = params.select_rx();
    encodeHeader(*this, rx.get_header());
    if (HasSQI()) {
      rx.include_sqi();
      encodeSQI(*this, rx.get_sqi());
    }
  } else if (IsTx()) {
    encodeHeader(*this, params.select_tx().get_header());
  }
  return 0;
}

// ---- the control ----

bool ED137RadioControl::SendASNToChan(TERM::RadioStatus const& status) {
  const TERM::ED137RadioStatus* v = status.get_ed_137();
  if (v == nullptr) return false;
  // A status carries no session, so the copy supplies session_addr and ssrc from the current radio
  // state.
  ED137RadioState state = radioState_;
  state.DecodeASN(*v);
  SendRadioStateToChan(state);
  // True says that the message was of this dialect, not that a packet went out: the state may be
  // unchanged or the write may fail.
  return true;
}

bool ED137RadioControl::SendASNToChan(TERM::RadioModifier const& modifier) {
  const TERM::ED137RadioModifier* v = modifier.get_ed_137();
  if (v == nullptr) return false;
  ED137RadioState state = radioState_;
  if (state.DecodeASN(*v) != 0) {
    Log::error(*this) << "rtpExt refused: session address is no IPv4 address" << std::endl;
    return false;
  }
  SendRadioStateToChan(state);
  return true;
}

bool ED137RadioControl::GetSQU() { return radioState_.squ > 0; }

int ED137RadioControl::PutProtoFromRadioToChan(ED137RadioState const&) { return 0; }
int ED137RadioControl::PutProtoFromChanToRadio(ED137RadioState const&) { return 0; }
bool ED137RadioControl::AccessFormChanToRadio(ED137RadioState const&) { return true; }
int ED137RadioControl::EncodeProto(ED137RadioState const&, r2s_proto&) { return 0; }

int ED137RadioControl::EncodeStatusASN(ED137RadioState const& s, TERM::RtpRadioRequest& request) {
  TERM::ED137RadioStatus& status = request.get_status().select_ed_137();
  encodeHeader(s, status.get_header());
  // Replaces the value encodeHeader set: here the mute counts as signed, so 1 reports as muted but
  // 0x80000000, negative as int32_t, does not.
  status.get_header().set_ptt_mute(static_cast<int32_t>(s.ptt_mute) > 0);
  // Included whatever the flags say, so a state without SQI reports the bss values it still holds.
  status.include_sqi();
  encodeSQI(s, status.get_sqi());
  return 0;
}

int ED137RadioControl::EncodeASN(ED137RadioState const& radio, ED137RadioState const& s,
                                 TERM::RtpRadioRequest& request) {
  EncodeStatusASN(radio, request);
  request.include_request();
  TERM::ED137RadioModifier& m = request.get_request().select_ed_137();
  m.get_addr().set_session_addr(INet4::dotted(s.session_addr));
  m.get_addr().set_session_ssrc(s.ssrc);
  s.EncodeASN(m.get_params());
  return 0;
}

// Ors its bits into flags and leaves squ, sct and the bss fields alone for a Tx record, which is
// why the state has to come in zeroed. On -1 the state may be partly written and is not to be
// used.
int ED137RadioControl::DecodeProto(r2s_proto const& p, ED137RadioState& s) {
  s.session_addr = p.src_addr;
  s.ssrc = p.ssrc;
  if (p.type == R2S_PROTO_TYPE_TX) {
    s.flags |= ED137RadioState::kTx;
    s.ptt_type = p.tx.ptt_type;
    s.ptt_id = p.tx.ptt_id;
    s.ptt_mute = p.tx.ptt_mute;
    s.ptt_summation = p.tx.ptt_summation;
  } else if (p.type == R2S_PROTO_TYPE_RX) {
    s.flags |= ED137RadioState::kRx;
    s.ptt_type = p.rx.ptt_type;
    s.squ = p.rx.squ;
    s.ptt_id = p.rx.ptt_id;
    s.ptt_mute = p.rx.ptt_mute;
    s.ptt_summation = p.rx.ptt_summation;
    s.sct = p.rx.sct;
    // The record's own count is capped at the array's size, so the loop stays inside additional[].
    const uint32_t count = p.additional_count < R2S_PROTO_MAX_ADDITIONALS ? p.additional_count
                                                                          : R2S_PROTO_MAX_ADDITIONALS;
    for (uint32_t i = 0; i < count; ++i) {
      if (p.additional[i].kind != R2S_PROTO_SQI) continue;
      // Added to kRx (0x1001) this gives 0x1003, which is kRxSQI. With several SQI entries the
      // last one wins.
      s.flags |= 0x0002;
      s.bss_quality = p.additional[i].rx_sqi.quality_index;
      s.bss_method = p.additional[i].rx_sqi.method;
    }
  } else {
    return -1;
  }
  // Three-bit fields the controller link has fewer values for.
  if (s.ptt_type > kPttTypeMax || s.bss_method > kBssMethodMax) return -1;
  return 0;
}

int ED137RadioControl::SendProtoToChan(r2s_proto& packet) {
  unsigned char buffer[RtpExt::kPacketBuffer];
  const int n = r2s_proto_pack(&packet, buffer, static_cast<int>(sizeof buffer));
  if (n < 1) return 0;
  return static_cast<int>(extension().Write(buffer, static_cast<size_t>(n)));
}

// With either of these two parameters below 1 every state is sent, even a repeated one; otherwise
// only a state that differs from radioState_ in some field.
bool ED137RadioControl::NeedSendProto(ED137RadioState const& state) const {
  const rtp_ext_init_params& init = initParams();
  if (init.params[2] < 1 || init.params[3] < 1) return true;
  return !state.IsEqual(radioState_);
}

// The comparison has to come before PutProtoFromRadioToChan: the gateway role stores the state
// into radioState_ there, and a later comparison would mostly find no change.
int ED137RadioControl::SendRadioStateToChan(ED137RadioState const& state) {
  // An unchanged state sends nothing, but still asks for the filter: one the
  // driver refused before is asked again.
  if (NeedSendProto(state) && PutProtoFromRadioToChan(state) == 0) {
    r2s_proto packet;
    if (EncodeProto(state, packet) == 0) {
      SendProtoToChan(packet);
      // Only an Rx send moves lastSend_. Another kind passes null, so it does not put off the
      // periodic Rx refresh.
      StampSend(state.IsRx() ? &lastSend_ : nullptr);
    }
  }
  in_addr a;
  a.s_addr = radioState_.session_addr;
  // Uses radioState_, already updated by the step above: a PTT type other than 0 limits reception
  // to the session's address, and 0 lifts the filter.
  UpdateAccess(radioState_.ptt_type != 0, a);
  return 0;
}

// Reads until ReadPacket has no more and reports one packet per run of the same source. Packets
// A1, A2, B1 give two reports, A2 when B1 arrives and B1 after the loop.
void ED137RadioControl::OnRtpExtEvent(int, short revents) {
  if ((revents & POLLIN) == 0) return;
  setNowStamp(Mux::milliseconds());
  std::memset(&prevProto_, 0, sizeof prevProto_);
  bool decoded = false;
  const Liveness::Watch alive(liveness());
  unsigned char buffer[RtpExt::kPacketBuffer];
  for (;;) {
    const ssize_t n = ReadPacket(buffer, sizeof buffer);
    if (n <= 0) break;
    std::memset(&rxProto_, 0, sizeof rxProto_);
    // A packet that does not unpack is skipped before lastReceive_ is stamped, so it does not
    // count as a sign of life from the peer.
    if (r2s_proto_unpack_tx(&rxProto_, buffer, static_cast<int>(n)) != 0) continue;
    lastReceive_ = nowStamp();
    // The source is not in the packed bytes; it comes from the info that ReadPacket fetched along
    // with this packet.
    rxProto_.src_addr = packetInfo().src_addr;
    rxProto_.ssrc = packetInfo().ssrc;
    if (decoded && cmp_r2s_proto_source(&rxProto_, &prevProto_) != 0) {
      OnRtpProtoRXEvent(prevProto_);
      // The report may have ended this control; prevProto_ and the other members are gone then.
      if (!alive) return;
    }
    prevProto_ = rxProto_;
    decoded = true;
  }
  if (decoded) OnRtpProtoRXEvent(prevProto_);
}

int ED137RadioControl::OnRtpProtoRXEvent(r2s_proto const& packet) {
  ED137RadioState state;
  // A packet the controller cannot be told of is dropped.
  if (DecodeProto(packet, state) != 0) return 0;
  if (!AccessFormChanToRadio(state)) return 0;
  const uint32_t age = Age(lastNotify_, nowStamp());
  // A repeated state is held back until interval() has passed since the last report. With an
  // interval of 200, a repeat after 150 ms is dropped and one after 200 ms is reported. The test
  // needs chanState_ as it was before the next step stores the new state.
  if (state.IsEqual(chanState_) && age < interval()) return 0;
  PutProtoFromChanToRadio(state);
  TERM::RtpRadioRequest report;
  EncodeASN(radioState_, state, report);
  // Stamped before the notify call, as the control may not exist after it.
  lastNotify_ = nowStamp();
  if (notify() != nullptr) notify()->RadioControlNotify(report);
  return 0;
}

// ---- the gateway role ----

namespace {

// Copies everything except the bss values when the source has no SQI. If the target holds quality
// 20 and a state without SQI arrives, 20 stays while flags follow the new state.
void copyState(ED137RadioState const& from, ED137RadioState& to) {
  const uint32_t method = to.bss_method, quality = to.bss_quality;
  to = from;
  if (!from.HasSQI()) {
    to.bss_method = method;
    to.bss_quality = quality;
  }
}

}  // namespace

int ED137RadioGWControl::PutProtoFromRadioToChan(ED137RadioState const& state) {
  copyState(state, radioState_);
  return 0;
}

int ED137RadioGWControl::PutProtoFromChanToRadio(ED137RadioState const& state) {
  copyState(state, chanState_);
  return 0;
}

// Decides by the session parameters alone, not by the state. A packet refused here has already
// refreshed lastReceive_, so the keep-alive goes on while nothing is reported.
bool ED137RadioGWControl::AccessFormChanToRadio(ED137RadioState const&) {
  const bool typeFits = params_.type == 2 || params_.type == 3 || params_.type == 4;
  const bool modeFits = params_.txrxmode == 0 || params_.txrxmode == 2;
  return typeFits && modeFits;
}

int ED137RadioGWControl::EncodeProto(ED137RadioState const& s, r2s_proto& packet) {
  std::memset(&packet, 0, sizeof packet);
  if (s.IsRx()) {
    r2s_proto_init(&packet, R2S_PROTO_TYPE_RX);
    r2s_proto_set_rx_header(&packet, s.ptt_type, s.squ, s.ptt_id, s.ptt_mute, s.ptt_summation, s.sct);
    if (s.HasSQI()) r2s_proto_add_rx_sqi(&packet, s.bss_quality, s.bss_method);
    return 0;
  }
  if (s.IsTx()) {
    r2s_proto_init(&packet, R2S_PROTO_TYPE_TX);
    r2s_proto_set_tx_header(&packet, s.ptt_type, s.ptt_id, s.ptt_mute, s.ptt_summation);
    return 0;
  }
  // Neither kind: the callers send nothing and leave the send stamp as it is.
  return -1;
}

unsigned long ED137RadioGWControl::ProcessRadioStatus(unsigned long nowArg, unsigned long interval) {
  const uint32_t now = static_cast<uint32_t>(nowArg);
  // The defaults give 200 x 10 = 2000 ms. A product of 0 switches the supervision off.
  const uint32_t limit = params_.keepalive_period * params_.keepalive_multiplier;
  const uint32_t silent = Age(lastReceive_, now);
  if (limit != 0 && silent >= limit && notify() != nullptr) {
    const Liveness::Watch alive(liveness());
    // lastReceive_ is not moved, so the abort is told again on each later tick while the silence
    // lasts.
    notify()->RadioControlNotify(151);
    if (!alive) return interval;
  }
  if (Age(lastSend_, now) >= interval) {
    // A state the controller has not set yet has flags 0 and becomes 0x1001 here, so the refresh
    // also runs before the first command.
    radioState_.flags |= ED137RadioState::kRx;
    r2s_proto packet;
    if (EncodeProto(radioState_, packet) == 0) {
      SendProtoToChan(packet);
      lastSend_ = now;
    }
  }
  // Measured from the last send, whoever made it: 60 ms after a send with an interval of 200, the
  // next tick comes in 150 ms.
  return NextTick(Age(lastSend_, now), interval);
}

}  // namespace RTPSignalling
