/*
 * Translates a radio's signalling state between three forms: the packet on the network, the plain
 * record, and the controller's TERM values. A packet passes through DecodeProto into a record and
 * from there through EncodeASN into a request. A modifier takes the opposite way, through
 * DecodeASN into a record and then through the packet encoder of the role. The record's command
 * selects which payload fields are read or written, while the header fields go through one shared
 * table in both directions. Values the controller link cannot carry are refused when a packet is
 * decoded, and replaced by neutral ones when a status is encoded.
 */
#include "radio/RazuRadioState.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asn1/schema/TERM.h"
#include "core/INet4Addr.h"
#include "radio/RadioControl.h"
#include "radio/sig_proto.h"

namespace RTPSignalling {

namespace {

using Params = TERM::RazuRadioModifierParams;

// Both bounds count as inside, so the first and the last enumerator of a range pass.
bool inRange(int v, int low, int high) { return v >= low && v <= high; }

// These tests rest on the enumerators lying in sequence between the two named ones: 0..2 for
// squelch, 0..7 for RTE. The -1 of a new state falls outside.
bool squelchFits(int v) { return inRange(v, TERM::RadioSquelshe::no_config, TERM::RadioSquelshe::on); }
bool rteFits(int v) { return inRange(v, TERM::RadioRTE::no_config, TERM::RadioRTE::j3e); }
// not-use (-1) has no encoding on the controller link.
bool standbyFits(int v) { return inRange(v, TERM::RadioStandby::active, TERM::RadioStandby::standby); }

// A value outside the range becomes no-config, not the nearest bound: -1 and 9 both give
// no_config. This serves the way up to the controller; DecodeProto refuses such a value instead.
int squelchUp(int v) { return squelchFits(v) ? v : TERM::RadioSquelshe::no_config; }
int rteUp(int v) { return rteFits(v) ? v : TERM::RadioRTE::no_config; }
// The standby fields of a state the controller has not set yet (-1): the
// link has no encoding of not-use, and a group is 0..255; they go up as
// active and group 0, the zero values, like the no-config of squelch and RTE.
int standbyUp(int v) { return standbyFits(v) ? v : TERM::RadioStandby::active; }
// The range test has to come before the cast: -1 turned straight into unsigned would be
// 4294967295, no valid group.
unsigned groupUp(int v) { return inRange(v, 0, 255) ? static_cast<unsigned>(v) : 0u; }

// The caller-id text: at most 255 bytes, up to its zero byte.
void copyCallerId(char (&to)[256], const char* from, size_t room) {
  // Clearing the whole array first supplies the closing zero byte and wipes the tail of a longer
  // id that was there before.
  std::memset(to, 0, sizeof to);
  // The source is a fixed field that may be filled to its end without a zero byte, so the search
  // for one stops at the field's size. The cap of 255 keeps the last byte of the target zero.
  std::memcpy(to, from, strnlen(from, room < 255 ? room : 255));
}

// Cuts by the string's length, not at a zero byte; the later readers, callerIdText and
// encodeCallerId, stop at the first zero byte.
void copyCallerId(char (&to)[256], const std::string& from) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, from.data(), from.size() < 255 ? from.size() : 255);
}

// The limit of 255 keeps the read inside the array even if its last byte were not zero.
std::string callerIdText(const RazuRadioState& s) { return std::string(s.caller_id, strnlen(s.caller_id, 255)); }

// The source address of a request's dotted text (inet_addr: an unparsable
// text gives 255.255.255.255).
uint32_t address(const std::string& text) { return ::inet_addr(text.c_str()); }

// Text that does not begin with a number gives 0, and whatever follows the number is ignored; no
// error is reported to the caller.
float number(const std::string& text) { return static_cast<float>(std::strtod(text.c_str(), nullptr)); }

// The largest finite float has 39 digits before the point, so with sign, point and six decimals it
// takes 47 characters and fits the buffer. The text shows the float's own value: 118.1 is stored
// as the nearest float and goes up as 118.099998.
std::string numberText(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%4.6f", double(v));
  return text;
}

// Takes the same twelve fields that kHeaderFields lists for packets, but is not driven by that
// table, so a new flag has to be added here and in encodeFlags as well. The command is left alone.
void decodeFlags(const TERM::RadioFlags& f, RazuRadioState& s) {
  s.priority = f.get_prio().getValue();
  s.ptt = f.get_ptt().getValue();
  s.bss = f.get_bss().getValue();
  s.vad_rx = f.get_vad_rx().getValue();
  s.vad_tx = f.get_vad_tx().getValue();
  s.sql = f.get_sql().getValue();
  s.sh = f.get_sh().getValue();
  s.pwr = f.get_pwr().getValue();
  s.rv = f.get_rv().getValue();
  s.resv = f.get_resv().getValue();
  s.li = static_cast<int>(f.get_li().getValue());
  s.selcall = static_cast<int>(f.get_selcall().getValue());
}

// The one-bit flags are folded to true or false, so a ptt of 2 goes up as true. Priority, li and
// selcall go up as numbers without a range test; the record is expected to hold 0..15, 0..511 and
// 0..3.
void encodeFlags(const RazuRadioState& s, TERM::RadioFlags& f) {
  f.set_prio(s.priority);
  f.set_ptt(s.ptt != 0);
  f.set_bss(s.bss != 0);
  f.set_vad_rx(s.vad_rx != 0);
  f.set_vad_tx(s.vad_tx != 0);
  f.set_sql(s.sql != 0);
  f.set_sh(s.sh != 0);
  f.set_pwr(s.pwr != 0);
  f.set_rv(s.rv != 0);
  f.set_resv(s.resv != 0);
  f.set_li(static_cast<unsigned>(s.li));
  f.set_selcall(static_cast<unsigned>(s.selcall));
}

// Channel number and frequency travel as a pair; the frequency is decimal text on the controller
// link and a float in the record and in packets.
void decodeFrequency(const TERM::RadioFrequency& f, RazuRadioState& s) {
  s.channel_id = f.get_channel().getValue();
  s.frequency = number(f.get_frequency());
}

void encodeFrequency(const RazuRadioState& s, TERM::RadioFrequency& f) {
  f.set_channel(s.channel_id);
  f.set_frequency(numberText(s.frequency));
}

void decodeRemote(const TERM::RadioRemote& r, RazuRadioState& s) {
  s.rc_interface = static_cast<int>(r.get_no().getValue());
  s.rc_channel = static_cast<int>(r.get_ch().getValue());
}

void encodeRemote(const RazuRadioState& s, TERM::RadioRemote& r) {
  r.set_no(static_cast<unsigned>(s.rc_interface));
  r.set_ch(static_cast<unsigned>(s.rc_channel));
}

// The flags, session address and SSRC of a transfer (wm-trans), and with
// the caller-id of a selective call (gw-set-selcall, wm-selcall); false,
// and nothing taken, when the ip does not parse.
template <class Command>
bool decodeTransfer(const Command& v, RazuRadioState& s) {
  // Parsed into a local before anything is stored, so a bad ip leaves flags, session address and
  // SSRC as they were. DecodeASN has already set the command and the source by then, which is why
  // its caller must discard the state on kBadAddress.
  uint32_t ip = 0;
  if (!ParseAddress(std::string(v.get_ip()), ip)) return false;
  decodeFlags(v.get_flags(), s);
  s.session_addr = ip;
  s.session_ssrc = v.get_ssrc().getValue();
  return true;
}

// The caller-id is copied only once the ip has parsed, so a refused call does not leave half of
// its data in the state.
template <class Command>
bool decodeSelCall(const Command& v, RazuRadioState& s) {
  if (!decodeTransfer(v, s)) return false;
  copyCallerId(s.caller_id, v.get_cid());
  return true;
}

// Sends session address and SSRC as the state holds them. DecodeProto fills neither for
// GW_SEL_CALL, so such an event decoded into a new state goes up with 0 for both.
template <class Command>
void encodeTransfer(const RazuRadioState& s, Command& v) {
  encodeFlags(s, v.get_flags());
  v.set_ip(INet4::dotted(s.session_addr));
  v.set_ssrc(s.session_ssrc);
}

template <class Command>
void encodeSelCall(const RazuRadioState& s, Command& v) {
  encodeTransfer(s, v);
  v.get_cid().assignInAlphabet(callerIdText(s));
}

// The packet header's priority, flags and status, and the state's field
// each stands for.
struct HeaderField {
  // Pointers to members let one loop copy a field pair in either direction; the packet side is
  // unsigned and the state side int, hence the casts in the loops.
  uint32_t sig_proto::*packet;
  int RazuRadioState::*state;
};
// encodeHeader, decodeHeader and CopyFlags all walk this table, so a pair added here reaches the
// three at once. The names on the two sides do not always match: flag_t goes with vad_tx, flag_c
// with selcall, and status with li.
constexpr HeaderField kHeaderFields[] = {
    {&sig_proto::priority, &RazuRadioState::priority}, {&sig_proto::flag_t, &RazuRadioState::vad_tx},
    {&sig_proto::flag_p, &RazuRadioState::ptt},         {&sig_proto::flag_r, &RazuRadioState::vad_rx},
    {&sig_proto::flag_s, &RazuRadioState::sql},         {&sig_proto::flag_b, &RazuRadioState::bss},
    {&sig_proto::flag_rv, &RazuRadioState::rv},         {&sig_proto::flag_sh, &RazuRadioState::sh},
    {&sig_proto::flag_rs, &RazuRadioState::resv},       {&sig_proto::flag_pw, &RazuRadioState::pwr},
    {&sig_proto::flag_c, &RazuRadioState::selcall},     {&sig_proto::status, &RazuRadioState::li},
};

// The packet header both roles write from a state.
void encodeHeader(const RazuRadioState& s, sig_proto& p) {
  // Must come first: it resets the packet, and the encoders write just the payload fields of their
  // own type afterwards.
  sig_proto_init(&p);
  p.type = static_cast<uint32_t>(s.command);
  p.src_addr = s.src_addr;
  p.src_ssrc = s.src_ssrc;
  for (const HeaderField& f : kHeaderFields) p.*f.packet = static_cast<uint32_t>(s.*f.state);
}

// Fills command, source and flags for unknown types too, before DecodeProto looks at the type.
void decodeHeader(const sig_proto& p, RazuRadioState& s) {
  s.command = static_cast<int>(p.type);
  s.src_addr = p.src_addr;
  s.src_ssrc = p.src_ssrc;
  for (const HeaderField& f : kHeaderFields) s.*f.state = static_cast<int>(p.*f.packet);
}

// The modifier alternatives that carry the flags alone, and the packet type
// each stands for (their order differs from that of the types).
struct FlagsAlternative {
  // The getter gives null unless its alternative is the one chosen in the modifier; the selector
  // chooses the alternative and returns it for filling. WM_FLAG is handled apart in both
  // directions.
  int command;
  const TERM::RadioCommandGWSetFlags* (Params::*get)() const;
  TERM::RadioCommandGWSetFlags& (Params::*select)();
};
// Used both ways: DecodeASN tries the getters in turn, EncodeASN looks up the selector by command.
// Another type that carries flags alone needs an entry here and a case in DecodeProto and
// EncodeWorkstationProto.
constexpr FlagsAlternative kFlagsAlternatives[] = {
    {GW_FLAG, &Params::get_gw_set_flags, &Params::select_gw_set_flags},
    {GW_FLAG_PTT, &Params::get_gw_set_ptt, &Params::select_gw_set_ptt},
    {GW_FLAG_BSS, &Params::get_gw_set_bss, &Params::select_gw_set_bss},
    {GW_FLAG_SH, &Params::get_gw_set_sh, &Params::select_gw_set_sh},
    {GW_FLAG_PW, &Params::get_gw_set_pwr, &Params::select_gw_set_pwr},
    {GW_FLAG_RV, &Params::get_gw_set_rv, &Params::select_gw_set_rv},
    {GW_FLAG_RS, &Params::get_gw_set_resv, &Params::select_gw_set_resv},
};

// The pointer leads into the constant table and stays valid. Null tells EncodeASN that the command
// has no modifier.
const FlagsAlternative* flagsAlternative(int command) {
  for (const FlagsAlternative& a : kFlagsAlternatives)
    if (a.command == command) return &a;
  return nullptr;
}

// Keeps the low eight bits without a range test: 256 becomes 0, and an unset -1 becomes 255.
uint8_t lowByte(int v) { return static_cast<uint8_t>(v & 0xFF); }

// The caller-id of a state into a packet's area, with its length.
void encodeCallerId(const RazuRadioState& s, uint8_t& length, char* area) {
  // The limit of 255 lets the length fit its single byte. The area must have room for 255 bytes;
  // no zero byte is written, as encodeHeader has reset the packet before.
  const size_t n = strnlen(s.caller_id, 255);
  std::memcpy(area, s.caller_id, n);
  length = static_cast<uint8_t>(n);
}

}  // namespace

// Zero is what a new record holds and what DecodeASN sets for a full status; packet types begin at
// 1.
bool isDefaultInitCommand(int command) { return command <= 0; }

// Goes by the type alone. The header's ptt flag is not looked at, so a WM_FLAG packet with ptt 0
// counts as well.
bool isPTTCommand(int command) {
  switch (command) {
    case GW_FLAG:
    case GW_FLAG_PTT:
    case GW_SEL_CALL:
    case WM_FLAG:
    case WM_TRANS:
    case WM_SEL_CALL_TRANS:
      return true;
    default:
      return false;
  }
}

// Source, session, caller-id, channel and the other payload fields of the target stay as they are.
void RazuRadioMapping::CopyFlags(const RazuRadioState& from, RazuRadioState& to) {
  to.command = from.command;
  for (const HeaderField& f : kHeaderFields) to.*f.state = from.*f.state;
}

// Fills the header part, then the payload of the packet's type; fields of other types keep what
// the state held, so the caller decides what it starts from. Example: a GW_ADJUST_SQUELSHE packet
// with squelch 3 stores 3 in the state, fails squelchFits and returns -2.
int RazuRadioMapping::DecodeProto(const sig_proto& p, RazuRadioState& s) {
  decodeHeader(p, s);
  bool fits = true;
  switch (p.type) {
    // These types have no payload to read: decodeHeader has already taken everything they say.
    case GW_FLAG:
    case GW_FLAG_PTT:
    case GW_FLAG_BSS:
    case GW_FLAG_RV:
    case GW_FLAG_SH:
    case GW_FLAG_PW:
    case GW_FLAG_RS:
    case WM_FLAG:
      break;
    case GW_ADJUST_CHAN:
      s.channel_id = static_cast<int>(p.gw_adjust_chan.id);
      s.frequency = p.gw_adjust_chan.freq;
      // NaN or infinity would come out of numberText as a word instead of a decimal number.
      fits = std::isfinite(s.frequency);
      break;
    case GW_SEL_CALL:
      // The packet's length byte is not consulted; the text ends at its first zero byte or at the
      // end of the field.
      copyCallerId(s.caller_id, p.gw_sel_call.callerID, sizeof p.gw_sel_call.callerID);
      break;
    // Both types are read through the gateway member, while EncodeGatewayProto writes
    // wm_select_rc_chan, so the two members must overlay each other with the same layout.
    case GW_SELECT_RC_CHAN:
    case WM_SELECT_RC_CHAN:
      s.rc_interface = p.gw_select_rc_chan.interface;
      s.rc_channel = p.gw_select_rc_chan.channel;
      break;
    case GW_ADJUST_SQUELSHE:
      s.squelch = p.gw_adjust_squelsh.squelsh;
      fits = squelchFits(s.squelch);
      break;
    case GW_ADJUST_RTE:
      s.rte = p.gw_adjust_rte.rte;
      fits = rteFits(s.rte);
      break;
    case GW_ADJUST_STANDBY:
      s.standby_state = p.gw_adjust_standby.state;
      fits = standbyFits(s.standby_state);
      break;
    case WM_TRANS:
      s.session_addr = p.wm_trans.session_addr;
      s.session_ssrc = p.wm_trans.ssrc;
      break;
    case WM_RADIO_QUALITY:
      s.radio_quality = p.wm_radio_quality.radio_quality;
      fits = std::isfinite(s.radio_quality);
      break;
    case WM_CHAN:
      s.channel_id = static_cast<int>(p.wm_chan.id);
      s.frequency = p.wm_chan.freq;
      s.squelch = p.wm_chan.squelsh;
      s.rte = p.wm_chan.rte;
      // One bad value out of the three refuses the whole packet, although the good ones are
      // already in the state.
      fits = squelchFits(s.squelch) && rteFits(s.rte) && std::isfinite(s.frequency);
      break;
    case WM_SEL_CALL_TRANS:
      s.session_addr = p.wm_sel_call_trans.session_addr;
      s.session_ssrc = p.wm_sel_call_trans.ssrc;
      copyCallerId(s.caller_id, p.wm_sel_call_trans.callerID, sizeof p.wm_sel_call_trans.callerID);
      break;
    case WM_STANDBY:
      s.standby_state = p.wm_standby.state;
      s.standby_group = p.wm_standby.group;
      s.standby_receiver = p.wm_standby.receiver_state;
      // The group is not tested here; groupUp bounds it on the way to the controller.
      fits = standbyFits(s.standby_state) && standbyFits(s.standby_receiver);
      break;
    default:
      // Leaves before the range result matters, so an unknown type is told apart from a known one
      // with a bad value.
      return -1;
  }
  return fits ? 0 : kValueOutOfRange;
}

// Writes the header before it looks at the command, so on -1 the packet is already changed and
// must not be sent. GW_ commands and full states (command 0) end in that -1. Values are written
// without the range tests that DecodeProto makes.
int RazuRadioMapping::EncodeGatewayProto(const RazuRadioState& s, sig_proto& p) {
  encodeHeader(s, p);
  switch (s.command) {
    case WM_FLAG:
      return 0;
    case WM_TRANS:
      p.wm_trans.session_addr = s.session_addr;
      p.wm_trans.ssrc = s.session_ssrc;
      return 0;
    case WM_RADIO_QUALITY:
      p.wm_radio_quality.radio_quality = s.radio_quality;
      return 0;
    case WM_CHAN:
      p.wm_chan.id = static_cast<uint32_t>(s.channel_id);
      p.wm_chan.freq = s.frequency;
      p.wm_chan.squelsh = lowByte(s.squelch);
      p.wm_chan.rte = lowByte(s.rte);
      return 0;
    case WM_SEL_CALL_TRANS:
      p.wm_sel_call_trans.session_addr = s.session_addr;
      p.wm_sel_call_trans.ssrc = s.session_ssrc;
      encodeCallerId(s, p.wm_sel_call_trans.callerID_length, p.wm_sel_call_trans.callerID);
      return 0;
    case WM_SELECT_RC_CHAN:
      p.wm_select_rc_chan.interface = lowByte(s.rc_interface);
      p.wm_select_rc_chan.channel = lowByte(s.rc_channel);
      return 0;
    case WM_STANDBY:
      p.wm_standby.state = lowByte(s.standby_state);
      p.wm_standby.group = lowByte(s.standby_group);
      p.wm_standby.receiver_state = lowByte(s.standby_receiver);
      return 0;
    default:
      return -1;
  }
}

// The counterpart for GW_ commands; a state with a WM_ command gets -1, again with the header
// already written.
int RazuRadioMapping::EncodeWorkstationProto(const RazuRadioState& s, sig_proto& p) {
  encodeHeader(s, p);
  switch (s.command) {
    // The flags-only types all carry the complete set of flags in the header, so nothing is left
    // to add; the type alone tells which flag is meant.
    case GW_FLAG:
    case GW_FLAG_PTT:
    case GW_FLAG_BSS:
    case GW_FLAG_RV:
    case GW_FLAG_SH:
    case GW_FLAG_PW:
    case GW_FLAG_RS:
      return 0;
    case GW_ADJUST_CHAN:
      p.gw_adjust_chan.id = static_cast<uint32_t>(s.channel_id);
      p.gw_adjust_chan.freq = s.frequency;
      return 0;
    case GW_SEL_CALL:
      // Only the caller-id joins the header here. The session address and SSRC that a
      // gw-set-selcall modifier brought stay behind in the state.
      encodeCallerId(s, p.gw_sel_call.callerID_length, p.gw_sel_call.callerID);
      return 0;
    case GW_SELECT_RC_CHAN:
      p.gw_select_rc_chan.interface = lowByte(s.rc_interface);
      p.gw_select_rc_chan.channel = lowByte(s.rc_channel);
      return 0;
    case GW_ADJUST_SQUELSHE:
      p.gw_adjust_squelsh.squelsh = lowByte(s.squelch);
      return 0;
    case GW_ADJUST_RTE:
      p.gw_adjust_rte.rte = lowByte(s.rte);
      return 0;
    case GW_ADJUST_STANDBY:
      p.gw_adjust_standby.state = lowByte(s.standby_state);
      return 0;
    default:
      return -1;
  }
}

// Session, caller-id, radio quality and source are not part of a status, so the state keeps its
// earlier values for them.
int RazuRadioMapping::DecodeASN(const TERM::RazuRadioStatus& status, RazuRadioState& s) {
  s.command = 0;
  decodeFlags(status.get_flags(), s);
  decodeFrequency(status.get_freq(), s);
  s.squelch = status.get_squelshe().getValue();
  s.rte = status.get_rte().getValue();
  decodeRemote(status.get_remote(), s);
  s.standby_state = status.get_standby_state_channel().getValue();
  s.standby_group = static_cast<int>(status.get_standby_group().getValue());
  s.standby_receiver = status.get_standby_state_receiver().getValue();
  return 0;
}

// Finds the chosen alternative by asking the getters until one is not null, flags-only ones first.
// If none answers, the command stays 0 and the result is still 0, so the caller sees a state
// without a command.
int RazuRadioMapping::DecodeASN(const TERM::RazuRadioModifier& modifier, RazuRadioState& s) {
  s.command = 0;
  // A source address that does not parse does not refuse the modifier, unlike the ip inside a
  // transfer or a selective call.
  s.src_addr = address(modifier.get_addr().get_session_addr());
  s.src_ssrc = modifier.get_addr().get_session_ssrc().getValue();
  const Params& params = modifier.get_params();
  for (const FlagsAlternative& a : kFlagsAlternatives) {
    // The parentheses are needed: a call binds tighter than the member pointer operator, while
    // a.get is still taken first.
    if (const TERM::RadioCommandGWSetFlags* flags = (params.*a.get)()) {
      s.command = a.command;
      decodeFlags(flags->get_flags(), s);
      return 0;
    }
  }
  // Each v in this chain hides the null one of the branch before it, so a branch sees its own
  // alternative only.
  if (const auto* v = params.get_gw_set_freq()) {
    s.command = GW_ADJUST_CHAN;
    decodeFrequency(v->get_freq(), s);
  } else if (const auto* v = params.get_gw_set_selcall()) {
    s.command = GW_SEL_CALL;
    if (!decodeSelCall(*v, s)) return kBadAddress;
  } else if (const auto* v = params.get_gw_set_remote()) {
    s.command = GW_SELECT_RC_CHAN;
    decodeRemote(v->get_remote(), s);
  } else if (const auto* v = params.get_gw_set_squelshe()) {
    s.command = GW_ADJUST_SQUELSHE;
    s.squelch = v->get_squelshe().getValue();
  } else if (const auto* v = params.get_gw_set_rte()) {
    s.command = GW_ADJUST_RTE;
    s.rte = v->get_rte().getValue();
  } else if (const auto* v = params.get_gw_set_standby()) {
    s.command = GW_ADJUST_STANDBY;
    s.standby_state = v->get_state().getValue();
  } else if (const auto* v = params.get_wm_flags()) {
    s.command = WM_FLAG;
    decodeFlags(v->get_flags(), s);
  } else if (const auto* v = params.get_wm_trans()) {
    s.command = WM_TRANS;
    if (!decodeTransfer(*v, s)) return kBadAddress;
  } else if (const auto* v = params.get_wm_quality()) {
    s.command = WM_RADIO_QUALITY;
    // The quality arrives as decimal text, like a frequency, and goes through the same conversion.
    s.radio_quality = number(v->get_bss_val());
  } else if (const auto* v = params.get_wm_chan()) {
    s.command = WM_CHAN;
    decodeFrequency(v->get_freq(), s);
    s.rte = v->get_rte().getValue();
    s.squelch = v->get_squelshe().getValue();
  } else if (const auto* v = params.get_wm_selcall()) {
    s.command = WM_SEL_CALL_TRANS;
    if (!decodeSelCall(*v, s)) return kBadAddress;
  } else if (const auto* v = params.get_wm_remote()) {
    s.command = WM_SELECT_RC_CHAN;
    decodeRemote(v->get_remote(), s);
  } else if (const auto* v = params.get_wm_standby()) {
    s.command = WM_STANDBY;
    s.standby_state = v->get_state_channel().getValue();
    s.standby_group = static_cast<int>(v->get_group().getValue());
    s.standby_receiver = v->get_state_receiver().getValue();
  }
  return 0;
}

int RazuRadioMapping::EncodeStatusASN(const RazuRadioState& s, TERM::RtpRadioRequest& request) {
  // The reference points into the request itself, so the writes below fill it in place. For a new
  // state they give no-config for squelch and RTE, active for both standby states and group 0.
  TERM::RazuRadioStatus& status = request.get_status().select_razu();
  encodeFlags(s, status.get_flags());
  encodeFrequency(s, status.get_freq());
  encodeRemote(s, status.get_remote());
  status.get_squelshe().setValue(squelchUp(s.squelch));
  status.get_rte().setValue(rteUp(s.rte));
  status.get_standby_state_channel().setValue(standbyUp(s.standby_state));
  status.set_standby_group(groupUp(s.standby_group));
  status.get_standby_state_receiver().setValue(standbyUp(s.standby_receiver));
  return 0;
}

// Takes two states: radio is the full picture for the status, e the single event for the modifier.
// The status is written first and is there even when the event's command has no modifier.
int RazuRadioMapping::EncodeASN(const RazuRadioState& radio, const RazuRadioState& e, TERM::RtpRadioRequest& request) {
  EncodeStatusASN(radio, request);
  // Built apart from the request and attached at the end, so that the early return for a command
  // without a modifier leaves the request part out.
  TERM::RazuRadioModifier modifier;
  modifier.get_addr().set_session_addr(INet4::dotted(e.src_addr));
  modifier.get_addr().set_session_ssrc(e.src_ssrc);
  Params& params = modifier.get_params();
  switch (e.command) {
    case GW_ADJUST_CHAN:
      encodeFrequency(e, params.select_gw_set_freq().get_freq());
      break;
    case GW_SEL_CALL:
      encodeSelCall(e, params.select_gw_set_selcall());
      break;
    case GW_SELECT_RC_CHAN:
      encodeRemote(e, params.select_gw_set_remote().get_remote());
      break;
    case GW_ADJUST_SQUELSHE:
      params.select_gw_set_squelshe().get_squelshe().setValue(squelchUp(e.squelch));
      break;
    case GW_ADJUST_RTE:
      params.select_gw_set_rte().get_rte().setValue(rteUp(e.rte));
      break;
    case GW_ADJUST_STANDBY:
      // Goes up as it is, without standbyUp: the event must already hold active or standby, which
      // DecodeProto ensures for the packets it accepts.
      params.select_gw_set_standby().get_state().setValue(e.standby_state);
      break;
    case WM_FLAG:
      encodeFlags(e, params.select_wm_flags().get_flags());
      break;
    case WM_TRANS:
      encodeTransfer(e, params.select_wm_trans());
      break;
    case WM_RADIO_QUALITY:
      // Six decimals as for a frequency: 0.5 goes up as 0.500000.
      params.select_wm_quality().set_bss_val(numberText(e.radio_quality));
      break;
    case WM_CHAN: {
      TERM::RadioCommandWMChan& v = params.select_wm_chan();
      encodeFrequency(e, v.get_freq());
      v.get_squelshe().setValue(squelchUp(e.squelch));
      v.get_rte().setValue(rteUp(e.rte));
      break;
    }
    case WM_SEL_CALL_TRANS:
      encodeSelCall(e, params.select_wm_selcall());
      break;
    case WM_SELECT_RC_CHAN:
      encodeRemote(e, params.select_wm_remote().get_remote());
      break;
    case WM_STANDBY: {
      TERM::RadioCommandWMStandby& v = params.select_wm_standby();
      // Both standby states go up unmapped and must be in range by now, as DecodeProto tests them;
      // the group, which it does not test, is bounded here.
      v.get_state_channel().setValue(e.standby_state);
      v.set_group(groupUp(e.standby_group));
      v.get_state_receiver().setValue(e.standby_receiver);
      break;
    }
    default:
      // The flags-only types have no case of their own, so they arrive here together with unknown
      // commands, and the table lookup separates the two.
      if (const FlagsAlternative* a = flagsAlternative(e.command)) {
        encodeFlags(e, (params.*a->select)().get_flags());
        break;
      }
      return 0;  // no modifier: the request stays out
  }
  // Reached with a filled modifier only; the optional part is included before it is written to.
  request.include_request();
  request.get_request().set_razu(modifier);
  return 0;
}

}  // namespace RTPSignalling
