/*
 * Codes, decodes and prints the radio signalling packets held in a sig_proto record. A packet is
 * four header bytes with type, flags, priority and status, then a payload chosen by type;
 * sig_proto_pack, sig_proto_unpack, fixedLength and the dump table each have their own list of
 * types, so a new payload has to be added to each. The setters fill the record, pack turns it into
 * bytes, and unpack checks the lengths and replaces the record only when all of it was decoded.
 * cmp_sig_proto and cmp_sig_proto_flags compare records through their dumps, so a change to the
 * dump text changes what they see.
 */
#include "radio/sig_proto.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/INet4Addr.h"

// A negative id ends both searches, so new rows go in before the last one.
const s_sig_proto_table_name sig_proto_packet_const_name[SIG_PROTO_NAME_TABLE_ROWS] = {
    {GW_FLAG, "GW_FLAG"},
    {GW_ADJUST_CHAN, "GW_ADJUST_CHAN"},
    {GW_FLAG_PTT, "GW_FLAG_PTT"},
    {GW_FLAG_BSS, "GW_FLAG_BSS"},
    {GW_FLAG_RV, "GW_FLAG_RV"},
    {GW_FLAG_SH, "GW_FLAG_SH"},
    {GW_FLAG_PW, "GW_FLAG_PW"},
    {GW_FLAG_RS, "GW_FLAG_RS"},
    {GW_SEL_CALL, "GW_SEL_CALL"},
    {GW_SELECT_RC_CHAN, "GW_SELECT_RC_CHAN"},
    {GW_ADJUST_SQUELSHE, "GW_ADJUST_SQUELSHE"},
    {GW_ADJUST_RTE, "GW_ADJUST_RTE"},
    {GW_ADJUST_STANDBY, "GW_ADJUST_STANDBY"},
    {WM_FLAG, "WM_FLAG"},
    {WM_TRANS, "WM_TRANS"},
    {WM_RADIO_QUALITY, "WM_RADIO_QUALITY"},
    {WM_CHAN, "WM_CHAN"},
    {WM_SEL_CALL_TRANS, "WM_SEL_CALL_TRANS"},
    {WM_SELECT_RC_CHAN, "WM_SELECT_RC_CHAN"},
    {WM_STANDBY, "WM_STANDBY"},
    {-1, ""},
};

// The position is the record index that init_sig_proto_queue gives the type: GW_FLAG goes to
// record 0, GW_ADJUST_CHAN to record 7. Reordering the list moves types to other records.
const uint32_t init_sig_proto_type[SIG_PROTO_QUEUE_INIT_TYPES] = {
    GW_FLAG,    GW_FLAG_PTT,    GW_FLAG_BSS,      GW_FLAG_RV,        GW_FLAG_SH,        GW_FLAG_PW,
    GW_FLAG_RS, GW_ADJUST_CHAN, GW_SEL_CALL,      GW_SELECT_RC_CHAN, GW_ADJUST_STANDBY, WM_FLAG,
    WM_TRANS,   WM_CHAN,        WM_RADIO_QUALITY, WM_SEL_CALL_TRANS, WM_STANDBY};

namespace {

// Bytes a packet of the type needs beyond what its length byte adds: the
// fixed part; -1 for a type without a layout.
int fixedLength(uint32_t type) {
  // Serves sig_proto_unpack both as the list of known types and as the first length check. The two
  // caller-id packets count up to and including their length byte: 4 + 1 = 5 for GW_SEL_CALL, 4 +
  // 8 + 1 = 13 for WM_SEL_CALL_TRANS.
  switch (type) {
    case GW_FLAG:
    case GW_FLAG_PTT:
    case GW_FLAG_BSS:
    case GW_FLAG_RV:
    case GW_FLAG_SH:
    case GW_FLAG_PW:
    case GW_FLAG_RS:
    case WM_FLAG:
      return 4;
    case GW_SEL_CALL:
      return 5;
    case GW_SELECT_RC_CHAN:
    case GW_ADJUST_SQUELSHE:
    case GW_ADJUST_RTE:
    case GW_ADJUST_STANDBY:
    case WM_RADIO_QUALITY:
    case WM_SELECT_RC_CHAN:
    case WM_STANDBY:
      return 8;
    case GW_ADJUST_CHAN:
    case WM_TRANS:
      return 12;
    case WM_SEL_CALL_TRANS:
      return 13;
    case WM_CHAN:
      return 16;
    default:
      return -1;
  }
}

// Shifts, not a memory copy, put the high byte first whatever the byte order of the host.
void put32(unsigned char* at, uint32_t v) {
  at[0] = static_cast<unsigned char>(v >> 24);
  at[1] = static_cast<unsigned char>(v >> 16);
  at[2] = static_cast<unsigned char>(v >> 8);
  at[3] = static_cast<unsigned char>(v);
}

uint32_t get32(const unsigned char* at) {
  return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | at[3];
}

// The bit pattern travels, not a rounded number: 1.0 leaves as 3F 80 00 00. memcpy is used because
// reading a float through an integer pointer is undefined.
void putFloat(unsigned char* at, float f) {
  uint32_t bits;
  static_assert(sizeof bits == sizeof f, "single precision is 32 bits");
  std::memcpy(&bits, &f, sizeof bits);
  put32(at, bits);
}

float getFloat(const unsigned char* at) {
  const uint32_t bits = get32(at);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A network-order address travels with its octets reversed.
void putAddress(unsigned char* at, uint32_t address) {
  // Works on the bytes as they lie in memory, so octets a, b, c, d leave as d, c, b, a on a host
  // of either byte order; put32 would give that only on a little-endian one. getAddress undoes it.
  unsigned char octets[4];
  std::memcpy(octets, &address, sizeof octets);
  for (int i = 0; i < 4; ++i) at[i] = octets[3 - i];
}

uint32_t getAddress(const unsigned char* at) {
  unsigned char octets[4];
  for (int i = 0; i < 4; ++i) octets[i] = at[3 - i];
  uint32_t address;
  std::memcpy(&address, octets, sizeof address);
  return address;
}

// Caller-id bytes and the length rounded up to a multiple of 4.
int putCallerId(unsigned char* at, int start, uint8_t length, const char* text) {
  // The result is the length of the whole packet, not of the caller-id: with start 4 and length 5
  // the bytes run up to 10 and the result is 12. The padding is zero because sig_proto_pack
  // cleared the buffer, and the room was checked there too.
  at[start] = length;
  std::memcpy(at + start + 1, text, length);
  return (start + 1 + length + 3) & ~3;
}

void setCallerId(uint8_t& length_field, char* area, const char* text, unsigned char length) {
  // The area is cleared in full so that no tail of an earlier caller-id remains and the last byte
  // stays zero. The length stored is the caller's, not a measured one: "AB" with length 4 is later
  // packed as A, B and two zero bytes.
  std::memset(area, 0, SIG_PROTO_CALLER_ID_SIZE);
  if (text == nullptr) {
    length_field = 0;
    return;
  }
  std::memcpy(area, text, strnlen(text, SIG_PROTO_CALLER_ID_SIZE - 1));
  length_field = length;
}

// The dump: lines appended while they fit; the text always ends with a zero
// byte inside the buffer.
class Dump {
 public:
  // size has to be at least 1, which sprintf_sig_proto checks. The zeros end the text even when
  // nothing is appended.
  Dump(char* dst, long size) : dst(dst), size(size) { std::memset(dst, 0, static_cast<size_t>(size)); }

  __attribute__((format(printf, 2, 3))) void line(const char* format, ...) {
    const long room = size - length;
    if (room <= 1) return;
    va_list args;
    va_start(args, format);
    // vsnprintf answers with the length the full text needs, not with what it wrote. When 25
    // characters meet a room of 10, 9 are stored and counted, the room falls to 1 and later calls
    // return at once.
    const int n = std::vsnprintf(dst + length, static_cast<size_t>(room), format, args);
    va_end(args);
    if (n > 0) length += n < room ? n : room - 1;
  }

  long length = 0;

 private:
  char* dst;
  long size;
};

// The %lu and %08lX formats read an unsigned long, which can be wider than uint32_t, so the value
// is widened before it is passed.
unsigned long ul(uint32_t v) { return v; }

void dumpCallerId(Dump& d, const char* prefix, uint8_t length, const char* text) {
  d.line("%s.callerID_length: %d,\n", prefix, length);
  d.line("%s.callerID : \n", prefix);
  // Without the cast, a byte above 0x7F would be sign-extended where char is signed: 0xE4 would
  // print as 0xFFFFFFE4.
  for (int i = 0; i < length; ++i) d.line("[%d] : 0x%02X,\n", i, static_cast<unsigned char>(text[i]));
}

void dumpAddress(Dump& d, const char* format, uint32_t address) {
  // The temporary text lives until the call to line has returned, so the pointer is valid while it
  // is formatted.
  d.line(format, INet4::dotted(address).c_str());
}

// Type, flag, priority and status lines; false when the mode ends the dump
// after the flags.
bool sprintf_base(Dump& d, const sig_proto& p, int mode) {
  const char* name = nullptr;
  if (mode & SIG_PROTO_DUMP_NAME) name = sig_proto_find_name_by_id(sig_proto_packet_const_name, int(p.type));
  // A type without a name falls back to its number. A mode with neither the name nor the type bit
  // prints no type line.
  if (name != nullptr)
    d.line("type      : %s,\n", name);
  else if (mode & (SIG_PROTO_DUMP_NAME | SIG_PROTO_DUMP_TYPE))
    d.line("type      : 0x%08lX,\n", ul(p.type));
  d.line("flag_t   : %lu,\n", ul(p.flag_t));
  d.line("flag_p   : %lu,\n", ul(p.flag_p));
  d.line("flag_r   : %lu,\n", ul(p.flag_r));
  d.line("flag_s   : %lu,\n", ul(p.flag_s));
  d.line("flag_b   : %lu,\n", ul(p.flag_b));
  d.line("flag_rv  : %lu,\n", ul(p.flag_rv));
  d.line("flag_sh  : %lu,\n", ul(p.flag_sh));
  d.line("flag_rs  : %lu,\n", ul(p.flag_rs));
  d.line("flag_pw  : %lu,\n", ul(p.flag_pw));
  d.line("flag_c   : %lu,\n", ul(p.flag_c));
  // What follows, priority and status as well as the payload, therefore plays no part in
  // cmp_sig_proto_flags.
  if (mode & SIG_PROTO_DUMP_FLAGS) return false;
  d.line("priority : %lu,\n", ul(p.priority));
  d.line("status   : %lu,\n", ul(p.status));
  return true;
}

void sprintf_gw_adjust_chan(Dump& d, const sig_proto& p) {
  d.line("gw_adjust_chan.id   : %lu,\n", ul(p.gw_adjust_chan.id));
  d.line("gw_adjust_chan.freq : %4.4f,\n", double(p.gw_adjust_chan.freq));
}

void sprintf_gw_selcall(Dump& d, const sig_proto& p) {
  dumpCallerId(d, "gw_sel_call", p.gw_sel_call.callerID_length, p.gw_sel_call.callerID);
}

void sprintf_gw_select_rc_chan(Dump& d, const sig_proto& p) {
  d.line("gw_select_rc_chan.interface : %d,\n", p.gw_select_rc_chan.interface);
  d.line("gw_select_rc_chan.channel   : %d,\n", p.gw_select_rc_chan.channel);
}

void sprintf_gw_adjust_squelsh(Dump& d, const sig_proto& p) {
  d.line("gw_adjust_squelsh.squelsh   : %d,\n", p.gw_adjust_squelsh.squelsh);
}

void sprintf_gw_adjust_rte(Dump& d, const sig_proto& p) { d.line("gw_adjust_rte.rte   : %d,\n", p.gw_adjust_rte.rte); }

void sprintf_gw_adjust_standby(Dump& d, const sig_proto& p) {
  d.line("gw_adjust_standby.state   : %d,\n", p.gw_adjust_standby.state);
}

void sprintf_wm_trans(Dump& d, const sig_proto& p) {
  dumpAddress(d, "wm_trans.session_addr : %s,\n", p.wm_trans.session_addr);
  d.line("wm_trans.ssrc         : 0x%08lX,\n", ul(p.wm_trans.ssrc));
}

void sprintf_wm_radio_qulity(Dump& d, const sig_proto& p) {
  d.line("wm_radio_quality.radio_quality : %4.5f,\n", double(p.wm_radio_quality.radio_quality));
}

void sprintf_wm_chan(Dump& d, const sig_proto& p) {
  d.line("wm_chan.id   : %lu,\n", ul(p.wm_chan.id));
  d.line("wm_chan.freq : %4.4f,\n", double(p.wm_chan.freq));
  d.line("wm_chan.squelsh : %d,\n", p.wm_chan.squelsh);
  d.line("wm_chan.rte     : %d,\n", p.wm_chan.rte);
}

void sprintf_wm_selcall(Dump& d, const sig_proto& p) {
  dumpAddress(d, "wm_sel_call_trans.session_addr : %s,\n", p.wm_sel_call_trans.session_addr);
  d.line("wm_sel_call_trans.ssrc         : 0x%08lX,\n", ul(p.wm_sel_call_trans.ssrc));
  dumpCallerId(d, "wm_sel_call_trans", p.wm_sel_call_trans.callerID_length, p.wm_sel_call_trans.callerID);
}

void sprintf_wm_select_rc_chan(Dump& d, const sig_proto& p) {
  d.line("wm_select_rc_chan.interface : %d,\n", p.wm_select_rc_chan.interface);
  d.line("wm_select_rc_chan.channel   : %d,\n", p.wm_select_rc_chan.channel);
}

void sprintf_wm_standby(Dump& d, const sig_proto& p) {
  d.line("wm_standby.state           : %d,\n", p.wm_standby.state);
  d.line("wm_standby.group           : %d,\n", p.wm_standby.group);
  d.line("wm_standby.receiver_state  : %d,\n", p.wm_standby.receiver_state);
}

// The dump of each type: the base lines, then the payload lines (none for
// type 0 and the header-only types).
struct DumpRow {
  uint32_t type;
  void (*payload)(Dump&, const sig_proto&);
};
// The row for type 0 lets a record fresh from sig_proto_init be dumped. A type without a row gives
// no text at all.
const DumpRow sig_proto_sprintf_table[21] = {
    {0, nullptr},
    {GW_FLAG, nullptr},
    {GW_ADJUST_CHAN, sprintf_gw_adjust_chan},
    {GW_FLAG_PTT, nullptr},
    {GW_FLAG_BSS, nullptr},
    {GW_FLAG_RV, nullptr},
    {GW_FLAG_SH, nullptr},
    {GW_FLAG_PW, nullptr},
    {GW_FLAG_RS, nullptr},
    {GW_SEL_CALL, sprintf_gw_selcall},
    {GW_SELECT_RC_CHAN, sprintf_gw_select_rc_chan},
    {GW_ADJUST_SQUELSHE, sprintf_gw_adjust_squelsh},
    {GW_ADJUST_RTE, sprintf_gw_adjust_rte},
    {GW_ADJUST_STANDBY, sprintf_gw_adjust_standby},
    {WM_FLAG, nullptr},
    {WM_TRANS, sprintf_wm_trans},
    {WM_RADIO_QUALITY, sprintf_wm_radio_qulity},
    {WM_CHAN, sprintf_wm_chan},
    {WM_SEL_CALL_TRANS, sprintf_wm_selcall},
    {WM_SELECT_RC_CHAN, sprintf_wm_select_rc_chan},
    {WM_STANDBY, sprintf_wm_standby},
};

// Equal means equal as printed text. Frequencies are printed with four decimals, so a smaller
// difference can go unseen, and the packet's origin is not compared because it is not printed. The
// longest caller-id takes 255 lines of at most 14 characters, 3570 in all, so the buffers hold a
// full dump.
int compareDumps(const sig_proto* a, const sig_proto* b, int mode) {
  if (a == nullptr || b == nullptr) return -1;
  char ta[8192], tb[8192];
  const long la = sprintf_sig_proto(ta, sizeof ta, a, mode);
  const long lb = sprintf_sig_proto(tb, sizeof tb, b, mode);
  if (la != lb) return static_cast<int>(lb - la);
  return std::memcmp(ta, tb, static_cast<size_t>(la));
}

}  // namespace

int sig_proto_init(sig_proto* p) {
  if (p != nullptr) std::memset(p, 0, sizeof *p);
  return 0;
}

int sig_proto_pack(sig_proto* p, unsigned char* buf, int size) {
  if (p == nullptr || buf == nullptr) return 0;
  if (size < 4) return PROTO_SHORT;
  // Reserved bytes and padding need no writes below because of this. It comes before the payload
  // size checks, so a call that then answers PROTO_SHORT has already overwritten the buffer.
  std::memset(buf, 0, static_cast<size_t>(size));
  buf[0] = static_cast<unsigned char>(p->type);
  buf[1] = static_cast<unsigned char>(((p->priority & 0x0F) << 4) | ((p->flag_t & 1) << 3) | ((p->flag_p & 1) << 2) |
                                      ((p->flag_r & 1) << 1) | (p->flag_s & 1));
  // The nine bits of status are split, the upper four here and the lower five in byte 3: 341 gives
  // 10 here and 21 there, which makes byte 3 0xA8 when flag_c and flag_rs are 0.
  buf[2] = static_cast<unsigned char>(((p->flag_b & 1) << 7) | ((p->flag_rv & 1) << 6) | ((p->flag_sh & 1) << 5) |
                                      ((p->flag_pw & 1) << 4) | ((p->status >> 5) & 0x0F));
  buf[3] = static_cast<unsigned char>(((p->status & 0x1F) << 3) | ((p->flag_c & 3) << 1) | (p->flag_rs & 1));
  switch (p->type) {
    case GW_ADJUST_CHAN:
      if (size < 12) return PROTO_SHORT;
      put32(buf + 4, p->gw_adjust_chan.id);
      putFloat(buf + 8, p->gw_adjust_chan.freq);
      return 12;
    case GW_SEL_CALL:
      // Asks for more room than the packet takes: a length of 5 needs a buffer of 17 bytes for a
      // result of 12.
      if (size < p->gw_sel_call.callerID_length + 12) return PROTO_SHORT;
      return putCallerId(buf, 4, p->gw_sel_call.callerID_length, p->gw_sel_call.callerID);
    case GW_SELECT_RC_CHAN:
    case WM_SELECT_RC_CHAN:
      if (size < 8) return PROTO_SHORT;
      // Both types go through gw_select_rc_chan here and in sig_proto_unpack, while the WM setter
      // and dump use wm_select_rc_chan. This relies on the two records sharing storage and layout.
      buf[4] = p->gw_select_rc_chan.interface;
      buf[5] = p->gw_select_rc_chan.channel;
      return 8;
    case GW_ADJUST_SQUELSHE:
      if (size < 8) return PROTO_SHORT;
      buf[4] = p->gw_adjust_squelsh.squelsh;
      return 8;
    case GW_ADJUST_RTE:
      if (size < 8) return PROTO_SHORT;
      buf[4] = p->gw_adjust_rte.rte;
      return 8;
    case GW_ADJUST_STANDBY:
      if (size < 8) return PROTO_SHORT;
      buf[4] = p->gw_adjust_standby.state;
      return 8;
    case WM_TRANS:
      if (size < 12) return PROTO_SHORT;
      putAddress(buf + 4, p->wm_trans.session_addr);
      put32(buf + 8, p->wm_trans.ssrc);
      return 12;
    case WM_RADIO_QUALITY:
      if (size < 8) return PROTO_SHORT;
      putFloat(buf + 4, p->wm_radio_quality.radio_quality);
      return 8;
    case WM_CHAN:
      if (size < 16) return PROTO_SHORT;
      put32(buf + 4, p->wm_chan.id);
      putFloat(buf + 8, p->wm_chan.freq);
      buf[12] = p->wm_chan.squelsh;
      buf[13] = p->wm_chan.rte;
      return 16;
    case WM_SEL_CALL_TRANS:
      if (size < p->wm_sel_call_trans.callerID_length + 20) return PROTO_SHORT;
      putAddress(buf + 4, p->wm_sel_call_trans.session_addr);
      put32(buf + 8, p->wm_sel_call_trans.ssrc);
      return putCallerId(buf, 12, p->wm_sel_call_trans.callerID_length, p->wm_sel_call_trans.callerID);
    case WM_STANDBY:
      if (size < 8) return PROTO_SHORT;
      buf[4] = p->wm_standby.state;
      buf[5] = p->wm_standby.group;
      buf[6] = p->wm_standby.receiver_state;
      return 8;
    // For the flag types the header alone is the packet, and a type without a case ends here as
    // well.
    default:
      return 4;
  }
}

int sig_proto_unpack(sig_proto* p, const unsigned char* buf, int len) {
  if (p == nullptr || buf == nullptr) return PROTO_MISSING;
  if (len < 4) return PROTO_SHORT;
  const uint32_t type = buf[0];
  const int fixed = fixedLength(type);
  if (fixed < 0) {
    // The refused type is the one thing stored, so the caller can tell which packet it was; the
    // other fields keep their old values.
    p->type = type;
    return PROTO_UNCODABLE;
  }
  // Makes the reads at fixed offsets below valid, including the length byte of the two caller-id
  // types. Their text needs a second check once that byte is known.
  if (len < fixed) return PROTO_SHORT;
  // Decoded into a copy: payload bytes the packet does not carry keep their
  // values, and a short packet leaves the record unchanged.
  sig_proto out = *p;
  switch (type) {
    case GW_ADJUST_CHAN:
      out.gw_adjust_chan.id = get32(buf + 4);
      out.gw_adjust_chan.freq = getFloat(buf + 8);
      break;
    case GW_SEL_CALL: {
      const uint8_t n = buf[4];
      // A length byte of 5 asks for 10 bytes. Padding up to 12 may be there or not and is not
      // read.
      if (len < 5 + n) return PROTO_SHORT;
      // The caller-id is the n bytes the packet carries, and nothing after.
      out.gw_sel_call.callerID_length = n;
      std::memset(out.gw_sel_call.callerID, 0, SIG_PROTO_CALLER_ID_SIZE);
      std::memcpy(out.gw_sel_call.callerID, buf + 5, n);
      break;
    }
    case GW_SELECT_RC_CHAN:
    case WM_SELECT_RC_CHAN:
      out.gw_select_rc_chan.interface = buf[4];
      out.gw_select_rc_chan.channel = buf[5];
      break;
    case GW_ADJUST_SQUELSHE:
      out.gw_adjust_squelsh.squelsh = buf[4];
      break;
    case GW_ADJUST_RTE:
      out.gw_adjust_rte.rte = buf[4];
      break;
    case GW_ADJUST_STANDBY:
      out.gw_adjust_standby.state = buf[4];
      break;
    case WM_TRANS:
      out.wm_trans.session_addr = getAddress(buf + 4);
      out.wm_trans.ssrc = get32(buf + 8);
      break;
    case WM_RADIO_QUALITY:
      out.wm_radio_quality.radio_quality = getFloat(buf + 4);
      break;
    case WM_CHAN:
      out.wm_chan.id = get32(buf + 4);
      out.wm_chan.freq = getFloat(buf + 8);
      out.wm_chan.squelsh = buf[12];
      out.wm_chan.rte = buf[13];
      break;
    case WM_SEL_CALL_TRANS: {
      // The length byte stands behind the address and the SSRC, and the text starts at 13.
      const uint8_t n = buf[12];
      if (len < 13 + n) return PROTO_SHORT;
      out.wm_sel_call_trans.session_addr = getAddress(buf + 4);
      out.wm_sel_call_trans.ssrc = get32(buf + 8);
      out.wm_sel_call_trans.callerID_length = n;
      std::memset(out.wm_sel_call_trans.callerID, 0, SIG_PROTO_CALLER_ID_SIZE);
      std::memcpy(out.wm_sel_call_trans.callerID, buf + 13, n);
      break;
    }
    case WM_STANDBY:
      out.wm_standby.state = buf[4];
      out.wm_standby.group = buf[5];
      out.wm_standby.receiver_state = buf[6];
      break;
    default:
      break;  // header only
  }
  // The header from the 4 bytes; the decoded copy replaces the record.
  out.type = type;
  out.priority = buf[1] >> 4;
  out.flag_t = (buf[1] >> 3) & 1;
  out.flag_p = (buf[1] >> 2) & 1;
  out.flag_r = (buf[1] >> 1) & 1;
  out.flag_s = buf[1] & 1;
  out.flag_b = buf[2] >> 7;
  out.flag_rv = (buf[2] >> 6) & 1;
  out.flag_sh = (buf[2] >> 5) & 1;
  out.flag_pw = (buf[2] >> 4) & 1;
  // Rejoins what sig_proto_pack split: 10 and 21 give 10 x 32 + 21 = 341.
  out.status = (uint32_t(buf[2] & 0x0F) << 5) | (buf[3] >> 3);
  out.flag_c = (buf[3] >> 1) & 3;
  out.flag_rs = buf[3] & 1;
  *p = out;
  return 0;
}

// src_addr and src_ssrc are not part of the packet and sig_proto_unpack leaves them alone, so they
// have to be filled in separately before two received records are compared. The result tells same
// from different; its sign is no order, since an unsigned difference is cast to int.
int cmp_sig_proto_header(const sig_proto* a, const sig_proto* b) {
  if (a == nullptr || b == nullptr) return -1;
  if (a->type != b->type) return static_cast<int>(b->type - a->type);
  if (a->src_ssrc != b->src_ssrc) return static_cast<int>(b->src_ssrc - a->src_ssrc);
  return static_cast<int>(b->src_addr - a->src_addr);
}

const char* sig_proto_find_name_by_id(const s_sig_proto_table_name* table, int id) {
  if (table == nullptr) return nullptr;
  for (int i = 0; i < SIG_PROTO_NAME_TABLE_ROWS && table[i].id >= 0; ++i)
    if (table[i].id == id) return table[i].name;
  return nullptr;
}

// The -1 for a name not found cannot be mistaken for a row, as the search stops at the first
// negative id.
int sig_proto_find_id_by_name(const s_sig_proto_table_name* table, const char* name) {
  if (table == nullptr || name == nullptr) return -1;
  for (int i = 0; i < SIG_PROTO_NAME_TABLE_ROWS && table[i].id >= 0; ++i)
    if (table[i].name != nullptr && std::strcmp(table[i].name, name) == 0) return table[i].id;
  return -1;
}

// Returns the number of characters without the closing zero; a dump that does not fit is cut and
// the length is that of the cut text. For a null argument, a size below 1 or a type without a row
// the result is 0 and dst is not touched, so it must not be printed then.
long sprintf_sig_proto(char* dst, long size, const sig_proto* p, int mode) {
  if (dst == nullptr || p == nullptr || size < 1) return 0;
  const DumpRow* row = nullptr;
  for (const DumpRow& r : sig_proto_sprintf_table)
    if (r.type == p->type) row = &r;
  if (row == nullptr) return 0;
  Dump d(dst, size);
  if (sprintf_base(d, *p, mode) && row->payload != nullptr) row->payload(d, *p);
  return d.length;
}

int cmp_sig_proto(const sig_proto* a, const sig_proto* b) { return compareDumps(a, b, SIG_PROTO_DUMP_TYPE); }

int cmp_sig_proto_flags(const sig_proto* a, const sig_proto* b) { return compareDumps(a, b, SIG_PROTO_DUMP_FLAGS); }

// Judged by type alone: flag_p is not read, so a GW_FLAG with flag_p 0 counts as well.
int sig_proto_is_ptt_command(const sig_proto* p) {
  if (p == nullptr) return 0;
  switch (p->type) {
    case GW_FLAG:
    case GW_FLAG_PTT:
    case GW_SEL_CALL:
    case WM_FLAG:
    case WM_TRANS:
    case WM_SEL_CALL_TRANS:
      return 1;
    default:
      return 0;
  }
}

int is_little_endian() {
  // The byte at the lowest address is 1 only when the low byte is stored first.
  const uint32_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1 ? 1 : 0;
}

// A negative argument keeps the present value, so a caller can change one flag and pass -1 for the
// rest. Values are stored uncut and masked only by sig_proto_pack: a priority of 17 stays 17 in
// the record and travels as 1, and a status above 511 loses its upper bits on the way.
int sig_proto_set_base(sig_proto* p, int priority, int t, int ptt, int r, int s, int b, int rv, int sh, int pw, int rs,
                       int c, int status) {
  if (p == nullptr) return 0;
  struct {
    int value;
    uint32_t* field;
  } const fields[] = {{priority, &p->priority}, {t, &p->flag_t},   {ptt, &p->flag_p}, {r, &p->flag_r},
                      {s, &p->flag_s},          {b, &p->flag_b},   {rv, &p->flag_rv}, {sh, &p->flag_sh},
                      {pw, &p->flag_pw},        {rs, &p->flag_rs}, {c, &p->flag_c},   {status, &p->status}};
  for (const auto& f : fields)
    if (f.value >= 0) *f.field = static_cast<uint32_t>(f.value);
  return 0;
}

int sig_proto_set_ptt(sig_proto* p, int ptt) {
  if (p != nullptr && ptt >= 0) p->flag_p = static_cast<uint32_t>(ptt);
  return 0;
}

// Like the other payload setters, this one leaves type alone. sig_proto_pack picks the payload by
// type, so the caller has to set the matching type itself or the values do not travel.
int sig_proto_set_gw_adjust_chan(sig_proto* p, unsigned id, float freq) {
  if (p != nullptr) p->gw_adjust_chan = {id, freq};
  return 0;
}

int sig_proto_set_gw_selcall(sig_proto* p, const char* text, unsigned char length) {
  if (p != nullptr) setCallerId(p->gw_sel_call.callerID_length, p->gw_sel_call.callerID, text, length);
  return 0;
}

int sig_proto_set_gw_select_rc_chan(sig_proto* p, unsigned char interface, unsigned char channel) {
  if (p != nullptr) p->gw_select_rc_chan = {interface, channel};
  return 0;
}

int sig_proto_set_gw_adjust_squelsh(sig_proto* p, unsigned char squelsh) {
  if (p != nullptr) p->gw_adjust_squelsh.squelsh = squelsh;
  return 0;
}

int sig_proto_set_gw_adjust_rte(sig_proto* p, unsigned char rte) {
  if (p != nullptr) p->gw_adjust_rte.rte = rte;
  return 0;
}

int sig_proto_set_gw_adjust_standby(sig_proto* p, unsigned char state) {
  if (p != nullptr) p->gw_adjust_standby.state = state;
  return 0;
}

int sig_proto_set_wm_transmite(sig_proto* p, in_addr address, unsigned ssrc) {
  // s_addr is in network order, the form putAddress expects, so it is stored without conversion.
  if (p != nullptr) p->wm_trans = {address.s_addr, ssrc};
  return 0;
}

int sig_proto_set_wm_selcall_transmite(sig_proto* p, in_addr address, unsigned ssrc, const char* text,
                                       unsigned char length) {
  if (p == nullptr) return 0;
  p->wm_sel_call_trans.session_addr = address.s_addr;
  p->wm_sel_call_trans.ssrc = ssrc;
  // The length goes into the record as given, but a null text makes it 0 whatever was passed.
  setCallerId(p->wm_sel_call_trans.callerID_length, p->wm_sel_call_trans.callerID, text, length);
  return 0;
}

int sig_proto_set_wm_radio_quality(sig_proto* p, float quality) {
  if (p != nullptr) p->wm_radio_quality.radio_quality = quality;
  return 0;
}

int sig_proto_set_wm_chan(sig_proto* p, unsigned id, float freq, unsigned char squelch, unsigned char rte) {
  if (p != nullptr) p->wm_chan = {id, freq, squelch, rte};
  return 0;
}

int sig_proto_set_wm_select_rc_chan(sig_proto* p, unsigned char interface, unsigned char channel) {
  if (p != nullptr) p->wm_select_rc_chan = {interface, channel};
  return 0;
}

int sig_proto_set_wm_standby(sig_proto* p, unsigned char state, unsigned char group, unsigned char receiver_state) {
  if (p != nullptr) p->wm_standby = {state, group, receiver_state};
  return 0;
}

int init_sig_proto_queue(sig_proto_queue* q) {
  if (q == nullptr) return 0;
  std::memset(q, 0, sizeof *q);
  // Records behind the listed types are marked 0xFFFFFFFF, which no unpacked packet can have,
  // since its type comes from a single byte. The bound of 32 has to agree with the size of
  // records.
  for (int i = 0; i < 32; ++i)
    q->records[i].type = i < SIG_PROTO_QUEUE_INIT_TYPES ? init_sig_proto_type[i] : 0xFFFFFFFFu;
  return 0;
}
