// The RAZU signalling codec: a known packet of every type both ways, the
// result codes for missing records, unknown types and every cut of every
// packet and every too small buffer, what a decode keeps of the record, the
// caller-id setters, the name table, the dump (and its bound for every
// buffer size), the comparisons and the queue record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "radio/sig_proto.h"
#include "testing/Hex.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the octets in memory in the order written, which is network order on any host, so s_addr
// needs no htonl here.
in_addr ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t octets[4] = {a, b, c, d};
  in_addr address;
  std::memcpy(&address.s_addr, octets, 4);
  return address;
}

// The string is cut by the returned count and not by a terminator, so a dump that returns 0 gives
// an empty string.
std::string dump(const sig_proto& p, int mode = SIG_PROTO_DUMP_NAME) {
  char text[8192];
  const long n = sprintf_sig_proto(text, sizeof text, &p, mode);
  return std::string(text, size_t(n));
}

// The record is initialised before fill runs, so a vector names just the fields it cares about and
// the others keep their initial values.
sig_proto record(uint32_t type, const std::function<void(sig_proto&)>& fill) {
  sig_proto p;
  sig_proto_init(&p);
  p.type = type;
  fill(p);
  return p;
}

// Header fields: priority, t, p, r, s, b, rv, sh, pw, rs, c, status.
void header(sig_proto& p, int priority, int t, int ptt, int r, int s, int b, int rv, int sh, int pw, int rs, int c,
            int status) {
  // On the wire the second byte is priority in the high nibble, then t, p, r and s down to bit 0.
  // The last two bytes form a big-endian word with b, rv, sh and pw from bit 15 down, status in
  // bits 11 to 3, c in bits 2 and 1, and rs in bit 0. In the GW_FLAG_RS vector, c of 2 and rs of 1
  // give 2 * 2 + 1 = 0x05.
  sig_proto_set_base(&p, priority, t, ptt, r, s, b, rv, sh, pw, rs, c, status);
}
// Priority 5 shifted left by four plus p as 0x04 gives 0x54, and status 33 shifted left by three
// is 264, or 0x0108.
void plainHeader(sig_proto& p) { header(p, 5, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 33); }  // 54 01 08

// One known packet with the record it stands for. For the caller-id types, bytes.size(), required
// and needs all differ: with three letters in GW_SEL_CALL they are 8, 8 and 15, and with four they
// are 12, 9 and 16. Filling in a new vector means working out each of the three.
struct Vector {
  const char* name;
  sig_proto record;
  Bytes bytes;
  size_t required;  // bytes a decode needs
  int needs;        // buffer size the encoder needs
};

// DumpText, Comparisons and previous() pick vectors by position, so a new one belongs at the end.
// An insertion further up would shift those indexes onto other records.
const std::vector<Vector>& vectors() {
  static const std::vector<Vector> all = {
      {"GW_FLAG every bit",
       record(GW_FLAG, [](sig_proto& p) { header(p, 15, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 511); }),
       {0x01, 0xFF, 0xFF, 0xFF},
       4,
       4},
      {"GW_FLAG", record(GW_FLAG, plainHeader), {0x01, 0x54, 0x01, 0x08}, 4, 4},
      {"GW_ADJUST_CHAN",
       record(GW_ADJUST_CHAN,
              [](sig_proto& p) {
                plainHeader(p);
                // The channel id and the frequency both travel big-endian, the frequency as its
                // IEEE 754 bits: 146.5 is 0x43128000.
                sig_proto_set_gw_adjust_chan(&p, 7, 146.5f);
              }),
       {0x02, 0x54, 0x01, 0x08, 0x00, 0x00, 0x00, 0x07, 0x43, 0x12, 0x80, 0x00},
       12,
       12},
      {"GW_FLAG_PTT",
       record(GW_FLAG_PTT, [](sig_proto& p) { header(p, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0); }),
       {0x03, 0x04, 0x00, 0x00},
       4,
       4},
      {"GW_FLAG_BSS",
       record(GW_FLAG_BSS, [](sig_proto& p) { header(p, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0); }),
       {0x04, 0x00, 0x80, 0x00},
       4,
       4},
      {"GW_FLAG_RV",
       record(GW_FLAG_RV, [](sig_proto& p) { header(p, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0); }),
       {0x05, 0x00, 0x40, 0x00},
       4,
       4},
      {"GW_FLAG_SH",
       record(GW_FLAG_SH, [](sig_proto& p) { header(p, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0); }),
       {0x06, 0x00, 0x20, 0x00},
       4,
       4},
      {"GW_FLAG_PW",
       record(GW_FLAG_PW, [](sig_proto& p) { header(p, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0); }),
       {0x07, 0x00, 0x10, 0x00},
       4,
       4},
      {"GW_FLAG_RS",
       record(GW_FLAG_RS, [](sig_proto& p) { header(p, 0, 1, 0, 1, 1, 0, 0, 0, 0, 1, 2, 0); }),
       {0x08, 0x0B, 0x00, 0x05},
       4,
       4},
      {"GW_SEL_CALL of 3",
       record(GW_SEL_CALL,
              [](sig_proto& p) {
                plainHeader(p);
                // Four header bytes, one length byte and three letters make 8, already a multiple
                // of four, so no padding follows. The encoder still asks for 15 bytes of room,
                // seven more than the text needs.
                sig_proto_set_gw_selcall(&p, "ABC", 3);
              }),
       {0x09, 0x54, 0x01, 0x08, 0x03, 0x41, 0x42, 0x43},
       8,
       15},
      {"GW_SEL_CALL of 4",
       record(GW_SEL_CALL,
              [](sig_proto& p) {
                plainHeader(p);
                // The text ends at byte 9 and the packet is padded with zeros to 12. A decode
                // needs just the 9, so a cut inside the padding still succeeds.
                sig_proto_set_gw_selcall(&p, "ABCD", 4);
              }),
       {0x09, 0x54, 0x01, 0x08, 0x04, 0x41, 0x42, 0x43, 0x44, 0x00, 0x00, 0x00},
       9,
       16},
      {"GW_SEL_CALL empty",
       record(GW_SEL_CALL,
              [](sig_proto& p) {
                plainHeader(p);
                // An empty caller-id still sends its zero length byte, which makes 5 bytes, padded
                // to 8.
                sig_proto_set_gw_selcall(&p, "", 0);
              }),
       {0x09, 0x54, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00},
       5,
       12},
      {"GW_SELECT_RC_CHAN",
       record(GW_SELECT_RC_CHAN,
              [](sig_proto& p) {
                plainHeader(p);
                // The two trailing zeros count as part of this fixed layout: required is 8, so a
                // packet cut after the channel byte is short. That differs from the padding behind
                // a caller-id.
                sig_proto_set_gw_select_rc_chan(&p, 3, 7);
              }),
       {0x0A, 0x54, 0x01, 0x08, 0x03, 0x07, 0x00, 0x00},
       8,
       8},
      {"GW_ADJUST_SQUELSHE",
       record(GW_ADJUST_SQUELSHE,
              [](sig_proto& p) {
                plainHeader(p);
                sig_proto_set_gw_adjust_squelsh(&p, 2);
              }),
       {0x0B, 0x54, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00},
       8,
       8},
      {"GW_ADJUST_RTE",
       record(GW_ADJUST_RTE,
              [](sig_proto& p) {
                plainHeader(p);
                sig_proto_set_gw_adjust_rte(&p, 7);
              }),
       {0x0C, 0x54, 0x01, 0x08, 0x07, 0x00, 0x00, 0x00},
       8,
       8},
      {"GW_ADJUST_STANDBY",
       record(GW_ADJUST_STANDBY,
              [](sig_proto& p) {
                plainHeader(p);
                sig_proto_set_gw_adjust_standby(&p, 1);
              }),
       {0x0D, 0x54, 0x01, 0x08, 0x01, 0x00, 0x00, 0x00},
       8,
       8},
      {"WM_FLAG", record(WM_FLAG, plainHeader), {0x81, 0x54, 0x01, 0x08}, 4, 4},
      {"WM_TRANS",
       record(WM_TRANS,
              [](sig_proto& p) {
                plainHeader(p);
                sig_proto_set_wm_transmite(&p, ip(10, 1, 2, 3), 258);
              }),
       {0x82, 0x54, 0x01, 0x08, 0x03, 0x02, 0x01, 0x0A, 0x00, 0x00, 0x01, 0x02},
       12,
       12},
      {"WM_RADIO_QUALITY",
       record(WM_RADIO_QUALITY,
              [](sig_proto& p) {
                plainHeader(p);
                sig_proto_set_wm_radio_quality(&p, 0.75f);
              }),
       {0x83, 0x54, 0x01, 0x08, 0x3F, 0x40, 0x00, 0x00},
       8,
       8},
      {"WM_CHAN",
       record(WM_CHAN,
              [](sig_proto& p) {
                plainHeader(p);
                // The id uses four different bytes so that a wrong byte order shows. The frequency
                // -1.5 is 0xBFC00000, and squelsh and rte take one byte each before two of
                // padding.
                sig_proto_set_wm_chan(&p, 0x01020304, -1.5f, 2, 5);
              }),
       {0x84, 0x54, 0x01, 0x08, 0x01, 0x02, 0x03, 0x04, 0xBF, 0xC0, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00},
       16,
       16},
      {"WM_SEL_CALL_TRANS",
       record(WM_SEL_CALL_TRANS,
              [](sig_proto& p) {
                plainHeader(p);
                // Twelve bytes of header, address and SSRC, the length byte and two letters make
                // the 15 a decode needs. One zero pads the packet to 16, and the encoder wants 15
                // + 7 = 22 bytes of room.
                sig_proto_set_wm_selcall_transmite(&p, ip(192, 168, 0, 1), 0xDEADBEEF, "XY", 2);
              }),
       {0x85, 0x54, 0x01, 0x08, 0x01, 0x00, 0xA8, 0xC0, 0xDE, 0xAD, 0xBE, 0xEF, 0x02, 0x58, 0x59, 0x00},
       15,
       22},
      {"WM_SELECT_RC_CHAN",
       record(WM_SELECT_RC_CHAN,
              [](sig_proto& p) {
                plainHeader(p);
                sig_proto_set_wm_select_rc_chan(&p, 0xFF, 1);
              }),
       {0x86, 0x54, 0x01, 0x08, 0xFF, 0x01, 0x00, 0x00},
       8,
       8},
      {"WM_STANDBY",
       record(WM_STANDBY,
              [](sig_proto& p) {
                plainHeader(p);
                sig_proto_set_wm_standby(&p, 1, 0x2A, 0);
              }),
       {0x87, 0x54, 0x01, 0x08, 0x01, 0x2A, 0x00, 0x00},
       8,
       8},
  };
  return all;
}

int unpack(sig_proto& p, const Bytes& bytes) {
  // An exact heap copy, so that a read past the end shows under ASan.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  // An empty vector may have a null data(), which memcpy must not be given. A zero-length new
  // still returns a non-null pointer, so the decoder sees an empty packet and answers PROTO_SHORT,
  // not PROTO_MISSING.
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  return sig_proto_unpack(&p, exact.get(), int(bytes.size()));
}

// The outcome of one pack call: its return value, the caller's part of the buffer and whether the
// bytes behind that part kept their fill.
struct Packed {
  int result;
  Bytes buffer;
  bool guardIntact;
};
// Packs into a buffer of exactly size bytes (first filled with 0xAA)
// followed by a guard.
Packed pack(sig_proto p, int size) {
  Bytes b(size_t(size) + 16, 0xAA);
  Packed out;
  out.result = sig_proto_pack(&p, b.data(), size);
  out.guardIntact = true;
  // A write past size shows as soon as one of the 16 guard bytes differs from 0xAA. The guard is
  // checked before the resize below drops it.
  for (size_t i = size_t(size); i < b.size(); ++i) out.guardIntact &= b[i] == 0xAA;
  b.resize(size_t(size));
  out.buffer = b;
  return out;
}

// A record with something in every field, to see what a decode keeps.
sig_proto previous() {
  // Vector 0 has each header bit set, so a header field that a decode clears is visible against
  // it.
  sig_proto p = vectors()[0].record;
  p.src_addr = ip(172, 16, 0, 9).s_addr;
  p.src_ssrc = 0x5555;
  // The old text has 15 letters, longer than any caller-id in the vectors, so leftovers behind a
  // shorter new one can be noticed.
  sig_proto_set_wm_selcall_transmite(&p, ip(1, 2, 3, 4), 77, "previous caller", 15);
  return p;
}

TEST(SigCodec, EveryTypeBothWays) {
  std::vector<uint32_t> types;
  for (const Vector& v : vectors()) {
    SCOPED_TRACE(v.name);
    types.push_back(v.record.type);
    // 64 bytes exceed the largest needs value, 22, and leave a tail in which the clearing can be
    // seen over the 0xAA fill.
    const Packed out = pack(v.record, 64);
    ASSERT_EQ(int(v.bytes.size()), out.result);
    EXPECT_EQ(upperHex(v.bytes), upperHex(out.buffer.data(), v.bytes.size()));
    EXPECT_EQ(Bytes(64 - v.bytes.size(), 0), Bytes(out.buffer.begin() + long(v.bytes.size()), out.buffer.end()))
        << "the whole buffer is cleared";

    sig_proto decoded;
    sig_proto_init(&decoded);
    ASSERT_EQ(0, unpack(decoded, v.bytes));
    // The dump covers type, flags, priority, status and payload. The origin fields src_addr and
    // src_ssrc do not appear in it.
    EXPECT_EQ(dump(v.record), dump(decoded));
    EXPECT_EQ(0, cmp_sig_proto(&v.record, &decoded));
  }
  // Every type of the name table has a vector.
  for (int row = 0; sig_proto_packet_const_name[row].id >= 0; ++row)
    EXPECT_NE(types.end(), std::find(types.begin(), types.end(), uint32_t(sig_proto_packet_const_name[row].id)))
        << sig_proto_packet_const_name[row].name;
}

TEST(SigCodec, EveryCutOfEveryPacketLeavesTheRecordUnchanged) {
  const sig_proto before = previous();
  for (const Vector& v : vectors()) {
    // A decode into a fresh record serves as the reference for the cuts that still succeed.
    sig_proto full;
    sig_proto_init(&full);
    ASSERT_EQ(0, unpack(full, v.bytes));
    // For GW_SEL_CALL of 4, lengths 0 to 8 must be short and 9 to 11 must decode. The full length
    // of 12 is left to the reference decode above.
    for (size_t length = 0; length < v.bytes.size(); ++length) {
      SCOPED_TRACE(std::string(v.name) + ", first " + std::to_string(length) + " bytes");
      sig_proto p = before;
      const int result = unpack(p, Bytes(v.bytes.begin(), v.bytes.begin() + long(length)));
      if (length < v.required) {
        EXPECT_EQ(PROTO_SHORT, result);
        EXPECT_EQ(0, std::memcmp(&before, &p, sizeof p));
      } else {
        // Only padding is cut.
        EXPECT_EQ(0, result);
        // The reference started from an initialised record and p from previous(), so equal dumps
        // also show that nothing of the old caller-id is left in the text.
        EXPECT_EQ(dump(full), dump(p));
      }
    }
  }
}

TEST(SigCodec, EveryTooSmallBuffer) {
  for (const Vector& v : vectors()) {
    // The sizes run up to needs and not to the packet's length. "ABC" packs into 8 bytes, yet a
    // buffer of 14 must still be refused.
    for (int size = 0; size < v.needs; ++size) {
      SCOPED_TRACE(std::string(v.name) + ", buffer of " + std::to_string(size));
      const Packed out = pack(v.record, size);
      EXPECT_EQ(PROTO_SHORT, out.result);
      EXPECT_TRUE(out.guardIntact);
      // Room for the four header bytes is checked before the buffer is touched. From four bytes
      // on, the encoder clears the buffer and writes the header first, and then finds the payload
      // does not fit, so a caller must not send what a failed pack left behind.
      if (size < 4) {
        EXPECT_EQ(Bytes(size_t(size), 0xAA), out.buffer) << "nothing written";
      } else {
        Bytes headerOnly(size_t(size), 0);
        std::copy(v.bytes.begin(), v.bytes.begin() + 4, headerOnly.begin());
        EXPECT_EQ(upperHex(headerOnly), upperHex(out.buffer)) << "the cleared buffer holds the header";
      }
    }
    SCOPED_TRACE(v.name);
    // With exactly the needed room the result is the padded packet length, for example 8 from a
    // buffer of 15.
    const Packed exact = pack(v.record, v.needs);
    EXPECT_EQ(int(v.bytes.size()), exact.result);
    EXPECT_TRUE(exact.guardIntact);
  }
}

TEST(SigCodec, ResultCodes) {
  sig_proto p = previous();
  const Bytes flag = {0x01, 0x54, 0x01, 0x08};
  unsigned char buffer[8] = {};
  // A missing record or packet is told apart from a short one: PROTO_MISSING for the null
  // pointers, PROTO_SHORT for a negative length.
  EXPECT_EQ(PROTO_MISSING, sig_proto_unpack(nullptr, flag.data(), 4));
  EXPECT_EQ(PROTO_MISSING, sig_proto_unpack(&p, nullptr, 4));
  EXPECT_EQ(PROTO_SHORT, sig_proto_unpack(&p, flag.data(), -1));
  // The encoder answers 0 for a null argument, unlike the decoder, so a caller has to treat 0 as
  // nothing packed.
  EXPECT_EQ(0, sig_proto_pack(nullptr, buffer, 8));
  EXPECT_EQ(0, sig_proto_pack(&p, nullptr, 8));
  EXPECT_EQ(PROTO_SHORT, sig_proto_pack(&p, buffer, -4));
  const sig_proto before = previous();
  EXPECT_EQ(0, std::memcmp(&before, &p, sizeof p));

  // A type without a layout: only the type changes.
  for (int type : {0, 14, 77, 128, 136, 255}) {
    SCOPED_TRACE(type);
    sig_proto q = previous();
    const Bytes bytes = {uint8_t(type), 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(PROTO_UNCODABLE, unpack(q, bytes));
    sig_proto expected = previous();
    expected.type = uint32_t(type);
    EXPECT_EQ(0, std::memcmp(&expected, &q, sizeof q));
  }

  // A caller-id longer than the packet: -9, the record unchanged.
  Bytes long_id = {0x09, 0x54, 0x01, 0x08, 20};
  // The length byte claims 20 letters, which needs 25 bytes, but the packet ends after 15.
  long_id.resize(15, 'x');
  EXPECT_EQ(PROTO_SHORT, unpack(p, long_id));
  Bytes long_trans(13, 0);
  long_trans[0] = WM_SEL_CALL_TRANS;
  // Offset 12 is the length byte, behind four bytes each of header, address and SSRC. It claims
  // one letter where the packet ends, so 14 bytes would be needed and 13 are there.
  long_trans[12] = 1;
  EXPECT_EQ(PROTO_SHORT, unpack(p, long_trans));
  EXPECT_EQ(0, std::memcmp(&before, &p, sizeof p));
}

TEST(SigCodec, WhatADecodeKeeps) {
  // Bytes after the payload are ignored; the origin is never touched.
  sig_proto p = previous();
  Bytes flag(40, 0xFF);
  flag[0] = GW_FLAG;
  flag[1] = 0x54, flag[2] = 0x01, flag[3] = 0x08;
  ASSERT_EQ(0, unpack(p, flag));
  EXPECT_EQ(uint32_t(GW_FLAG), p.type);
  EXPECT_EQ(5u, p.priority);
  EXPECT_EQ(1u, p.flag_p);
  EXPECT_EQ(33u, p.status);
  EXPECT_EQ(previous().src_addr, p.src_addr);
  EXPECT_EQ(0x5555u, p.src_ssrc);
  // A header-only packet leaves the payload as it was.
  const sig_proto before = previous();
  EXPECT_EQ(0, std::memcmp(&before.wm_sel_call_trans, &p.wm_sel_call_trans, sizeof p.wm_sel_call_trans));

  // A payload shorter than the union keeps the bytes it does not carry.
  sig_proto_set_wm_standby(&p, 1, 2, 3);
  // The payloads share one union, so the squelch value 9 lands in the byte that wm_standby calls
  // state. The packet's zeros after it are padding and are not copied, which is why group and
  // receiver_state keep 2 and 3.
  ASSERT_EQ(0, unpack(p, {GW_ADJUST_SQUELSHE, 0, 0, 0, 9, 0, 0, 0}));
  EXPECT_EQ(9, p.wm_standby.state);
  EXPECT_EQ(2, p.wm_standby.group);
  EXPECT_EQ(3, p.wm_standby.receiver_state);

  // A caller-id is the bytes the packet carries and nothing after them.
  p = previous();
  ASSERT_EQ(0, unpack(p, {WM_SEL_CALL_TRANS, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 9, 2, 'X', 'Y', 0}));
  // The record held a longer text before, so this comparison also needs a terminator directly
  // after the Y.
  EXPECT_STREQ("XY", p.wm_sel_call_trans.callerID);
  EXPECT_EQ(2, p.wm_sel_call_trans.callerID_length);
  EXPECT_EQ(ip(1, 2, 3, 4).s_addr, p.wm_sel_call_trans.session_addr);
  EXPECT_EQ(9u, p.wm_sel_call_trans.ssrc);
}

TEST(SigCodec, CallerIdSettersReadNoMoreThanTheText) {
  using Setter = std::function<void(sig_proto&, const char*, unsigned char)>;
  // Each caller-id setter comes with the accessors for the text and length it fills, so one set of
  // checks serves both payloads.
  struct Case {
    const char* name;
    Setter set;
    std::function<const char*(const sig_proto&)> area;
    std::function<int(const sig_proto&)> length;
  };
  const Case cases[] = {
      {"gw_selcall", [](sig_proto& p, const char* t, unsigned char n) { sig_proto_set_gw_selcall(&p, t, n); },
       [](const sig_proto& p) { return p.gw_sel_call.callerID; },
       [](const sig_proto& p) { return int(p.gw_sel_call.callerID_length); }},
      {"wm_selcall_transmite",
       [](sig_proto& p, const char* t, unsigned char n) {
         sig_proto_set_wm_selcall_transmite(&p, ip(10, 0, 0, 1), 5, t, n);
       },
       [](const sig_proto& p) { return p.wm_sel_call_trans.callerID; },
       [](const sig_proto& p) { return int(p.wm_sel_call_trans.callerID_length); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text in a heap block of its own size: a longer read shows under ASan.
    for (const std::string& text : {std::string("AB"), std::string(), std::string(255, 'c'), std::string(300, 'd')}) {
      sig_proto p;
      // The fill makes each byte that the setter leaves alone visible in the checks of the area
      // below.
      std::memset(&p, 0xEE, sizeof p);
      std::unique_ptr<char[]> exact(new char[text.size() + 1]);
      std::memcpy(exact.get(), text.c_str(), text.size() + 1);
      // The length argument is one byte, so 300 letters are passed as 255, the longest caller-id
      // that still leaves room for a terminator in the 256-byte area.
      c.set(p, exact.get(), static_cast<unsigned char>(text.size() > 255 ? 255 : text.size()));
      const std::string kept = text.substr(0, 255);
      EXPECT_EQ(kept, std::string(c.area(p)));
      // The rest of the area must be cleared and not just terminated: after "AB" 254 zeros follow,
      // after 255 letters a single one.
      EXPECT_EQ(std::string(256 - kept.size(), '\0'), std::string(c.area(p) + kept.size(), 256 - kept.size()));
      EXPECT_EQ(int(kept.size()), c.length(p));
    }
    sig_proto p;
    std::memset(&p, 0xEE, sizeof p);
    // A null text wins over the length given with it: the stored length is 0, not 9.
    c.set(p, nullptr, 9);
    EXPECT_EQ(std::string(256, '\0'), std::string(c.area(p), 256));
    EXPECT_EQ(0, c.length(p));
  }
}

TEST(SigCodec, Setters) {
  sig_proto p;
  sig_proto_init(&p);
  // Each field starts at its highest value, so a change made by the second call cannot go
  // unnoticed.
  sig_proto_set_base(&p, 15, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 511);
  // An argument of -1 leaves its field alone, while 0 is a real value: p is cleared here and t, c
  // and status stay.
  sig_proto_set_base(&p, 4, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  EXPECT_EQ(4u, p.priority);
  EXPECT_EQ(0u, p.flag_p);
  EXPECT_EQ(1u, p.flag_t);
  EXPECT_EQ(3u, p.flag_c);
  EXPECT_EQ(511u, p.status);
  sig_proto_set_ptt(&p, 1);
  sig_proto_set_ptt(&p, -1);
  EXPECT_EQ(1u, p.flag_p);
  // The three one-byte adjustments share their byte, as do the two
  // remote-control channels.
  sig_proto_set_gw_adjust_standby(&p, 6);
  EXPECT_EQ(6, p.gw_adjust_squelsh.squelsh);
  sig_proto_set_wm_select_rc_chan(&p, 8, 9);
  EXPECT_EQ(8, p.gw_select_rc_chan.interface);
  EXPECT_EQ(9, p.gw_select_rc_chan.channel);
  for (int (*set)(sig_proto*, unsigned char) :
       {sig_proto_set_gw_adjust_squelsh, sig_proto_set_gw_adjust_rte, sig_proto_set_gw_adjust_standby})
    EXPECT_EQ(0, set(nullptr, 1));
  EXPECT_EQ(0, sig_proto_set_base(nullptr, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1));
  EXPECT_EQ(0, sig_proto_set_gw_selcall(nullptr, "x", 1));
  EXPECT_EQ(0, sig_proto_init(nullptr));
}

TEST(SigCodec, NameTable) {
  EXPECT_STREQ("WM_FLAG", sig_proto_find_name_by_id(sig_proto_packet_const_name, 129));
  EXPECT_EQ(nullptr, sig_proto_find_name_by_id(sig_proto_packet_const_name, 14));
  EXPECT_EQ(nullptr, sig_proto_find_name_by_id(sig_proto_packet_const_name, -1)) << "the end row is not a match";
  EXPECT_EQ(nullptr, sig_proto_find_name_by_id(nullptr, 1));
  EXPECT_EQ(GW_SEL_CALL, sig_proto_find_id_by_name(sig_proto_packet_const_name, "GW_SEL_CALL"));
  EXPECT_EQ(-1, sig_proto_find_id_by_name(sig_proto_packet_const_name, "gw_sel_call"));
  EXPECT_EQ(-1, sig_proto_find_id_by_name(sig_proto_packet_const_name, ""));
  EXPECT_EQ(-1, sig_proto_find_id_by_name(sig_proto_packet_const_name, nullptr));
  EXPECT_EQ(-1, sig_proto_find_id_by_name(nullptr, "WM_FLAG"));
  int rows = 0;
  // Looking up each row both ways also fails if two rows share an id under different names, or a
  // name under different ids.
  for (; sig_proto_packet_const_name[rows].id >= 0; ++rows) {
    const s_sig_proto_table_name& row = sig_proto_packet_const_name[rows];
    EXPECT_STREQ(row.name, sig_proto_find_name_by_id(sig_proto_packet_const_name, row.id));
    EXPECT_EQ(row.id, sig_proto_find_id_by_name(sig_proto_packet_const_name, row.name));
  }
  // 13 GW types, 1 to 13, and 7 WM types, 129 to 135.
  EXPECT_EQ(20, rows);
  // The table reaches past its end row, and a row back there has an empty name, not a null one.
  EXPECT_STREQ("", sig_proto_packet_const_name[127].name);
}

// The ten flag lines of a record whose only flag is p.
std::string flagLines(int p) {
  // The dump has its own order of flags, with rs before pw, unlike the argument order of header().
  return "flag_t   : 0,\nflag_p   : " + std::to_string(p) +
         ",\nflag_r   : 0,\nflag_s   : 0,\nflag_b   : 0,\nflag_rv  : 0,\n"
         "flag_sh  : 0,\nflag_rs  : 0,\nflag_pw  : 0,\nflag_c   : 0,\n";
}

TEST(SigCodec, DumpText) {
  const std::string flags = flagLines(1), base = "priority : 5,\nstatus   : 33,\n";
  const sig_proto trans = vectors()[17].record;
  ASSERT_EQ(uint32_t(WM_TRANS), trans.type);
  const std::string payload = "wm_trans.session_addr : 10.1.2.3,\nwm_trans.ssrc         : 0x00000102,\n";
  // The name mode wins over the type mode when both are set, the type mode alone prints the number
  // in hex, and mode 0 drops the type line. The flags mode stops after the ten flags, without
  // priority, status or payload.
  EXPECT_EQ("type      : WM_TRANS,\n" + flags + base + payload, dump(trans, SIG_PROTO_DUMP_NAME));
  EXPECT_EQ("type      : WM_TRANS,\n" + flags + base + payload, dump(trans, SIG_PROTO_DUMP_NAME | SIG_PROTO_DUMP_TYPE));
  EXPECT_EQ("type      : 0x00000082,\n" + flags + base + payload, dump(trans, SIG_PROTO_DUMP_TYPE));
  EXPECT_EQ(flags + base + payload, dump(trans, 0));
  EXPECT_EQ("type      : WM_TRANS,\n" + flags, dump(trans, SIG_PROTO_DUMP_NAME | SIG_PROTO_DUMP_FLAGS));

  struct Case {
    size_t vector;
    const char* payload;
  };
  // The number is the position in vectors(). Mode 0 keeps the type line out, so flags and base are
  // common to all rows and just the payload text differs. A header-only type such as WM_FLAG adds
  // nothing.
  const Case cases[] = {
      {2, "gw_adjust_chan.id   : 7,\ngw_adjust_chan.freq : 146.5000,\n"},
      {9, "gw_sel_call.callerID_length: 3,\ngw_sel_call.callerID : \n[0] : 0x41,\n[1] : 0x42,\n[2] : 0x43,\n"},
      {12, "gw_select_rc_chan.interface : 3,\ngw_select_rc_chan.channel   : 7,\n"},
      {13, "gw_adjust_squelsh.squelsh   : 2,\n"},
      {14, "gw_adjust_rte.rte   : 7,\n"},
      {15, "gw_adjust_standby.state   : 1,\n"},
      {16, ""},
      {18, "wm_radio_quality.radio_quality : 0.75000,\n"},
      {19, "wm_chan.id   : 16909060,\nwm_chan.freq : -1.5000,\nwm_chan.squelsh : 2,\nwm_chan.rte     : 5,\n"},
      {20,
       "wm_sel_call_trans.session_addr : 192.168.0.1,\nwm_sel_call_trans.ssrc         : 0xDEADBEEF,\n"
       "wm_sel_call_trans.callerID_length: 2,\nwm_sel_call_trans.callerID : \n[0] : 0x58,\n[1] : 0x59,\n"},
      {21, "wm_select_rc_chan.interface : 255,\nwm_select_rc_chan.channel   : 1,\n"},
      {22, "wm_standby.state           : 1,\nwm_standby.group           : 42,\nwm_standby.receiver_state  : 0,\n"},
  };
  for (const Case& c : cases) {
    const Vector& v = vectors()[c.vector];
    SCOPED_TRACE(v.name);
    EXPECT_EQ(flags + base + c.payload, dump(v.record, 0));
  }

  sig_proto none;
  sig_proto_init(&none);
  // Type 0 has no name, so the type line falls back to hex even in name mode.
  EXPECT_EQ("type      : 0x00000000,\n" + flagLines(0), dump(none, SIG_PROTO_DUMP_NAME | SIG_PROTO_DUMP_FLAGS));
  char text[64];
  // Unlike type 0, these types give no text at all and a result of 0.
  for (uint32_t type : {14u, 128u, 136u}) {
    none.type = type;
    EXPECT_EQ(0, sprintf_sig_proto(text, sizeof text, &none, SIG_PROTO_DUMP_NAME)) << type;
  }
  EXPECT_EQ(0, sprintf_sig_proto(text, 0, &trans, SIG_PROTO_DUMP_NAME));
  EXPECT_EQ(0, sprintf_sig_proto(nullptr, 64, &trans, SIG_PROTO_DUMP_NAME));
  EXPECT_EQ(0, sprintf_sig_proto(text, 64, nullptr, SIG_PROTO_DUMP_NAME));
}

TEST(SigCodec, DumpIsBoundedForEveryBufferSize) {
  for (const Vector& v : vectors()) {
    for (int mode : {SIG_PROTO_DUMP_NAME, SIG_PROTO_DUMP_FLAGS}) {
      const std::string full = dump(v.record, mode);
      ASSERT_FALSE(full.empty()) << v.name;
      // The range ends past the full text, so it covers a buffer equal to the text's length, where
      // the terminator costs the last character, and one a byte larger, where everything fits.
      for (long size = 1; size <= long(full.size()) + 2; ++size) {
        SCOPED_TRACE(std::string(v.name) + ", buffer of " + std::to_string(size));
        std::vector<char> buffer(size_t(size) + 16, '#');
        const long n = sprintf_sig_proto(buffer.data(), size, &v.record, mode);
        // The result counts the characters really written, not the length the full text would have
        // had as snprintf reports it. A buffer of 1 gives 0 and holds just the terminator.
        const long expected = std::min(long(full.size()), size - 1);
        ASSERT_EQ(expected, n);
        EXPECT_EQ(full.substr(0, size_t(n)), std::string(buffer.data(), size_t(n)));
        EXPECT_EQ('\0', buffer[size_t(n)]);
        EXPECT_EQ(std::string(16, '#'), std::string(buffer.begin() + size, buffer.end()));
      }
    }
  }
}

TEST(SigCodec, Comparisons) {
  const sig_proto a = vectors()[1].record;  // GW_FLAG
  sig_proto b = a;
  EXPECT_EQ(0, cmp_sig_proto(&a, &b));
  EXPECT_EQ(0, cmp_sig_proto_flags(&a, &b));
  b.priority = 6;
  EXPECT_NE(0, cmp_sig_proto(&a, &b));
  EXPECT_EQ(0, cmp_sig_proto_flags(&a, &b)) << "the flags alone";
  b.flag_s = 1;
  // A negative product fixes that swapping the arguments swaps the sign, without fixing the values
  // themselves.
  EXPECT_GT(0, cmp_sig_proto_flags(&a, &b) * cmp_sig_proto_flags(&b, &a)) << "opposite signs";
  // Dumps of different lengths: b's length minus a's.
  sig_proto shortCall = vectors()[9].record, longCall = vectors()[10].record;
  // The fourth letter adds one line, "[3] : 0x44," and its newline, so the difference is 12. The
  // longer dump comes first because the sizes are unsigned.
  const long difference =
      long(dump(longCall, SIG_PROTO_DUMP_TYPE).size() - dump(shortCall, SIG_PROTO_DUMP_TYPE).size());
  EXPECT_EQ(difference, cmp_sig_proto(&shortCall, &longCall));
  EXPECT_EQ(-1, cmp_sig_proto(nullptr, &a));
  EXPECT_EQ(-1, cmp_sig_proto_flags(&a, nullptr));

  // Headers: type, then SSRC, then source address, b minus a.
  sig_proto x = a, y = a;
  x.src_addr = 10, y.src_addr = 13;
  EXPECT_EQ(3, cmp_sig_proto_header(&x, &y));
  // The address difference of 3 is still there, but the SSRC is compared earlier and decides with
  // 7. The type set next outranks both with 129 - 1 = 128.
  y.src_ssrc = 7;
  EXPECT_EQ(7, cmp_sig_proto_header(&x, &y));
  y.type = WM_FLAG;
  EXPECT_EQ(WM_FLAG - GW_FLAG, cmp_sig_proto_header(&x, &y));
  y = x;
  y.priority = 0, y.flag_p = 0;
  EXPECT_EQ(0, cmp_sig_proto_header(&x, &y)) << "the flags are not compared";
  EXPECT_EQ(-1, cmp_sig_proto_header(&x, nullptr));
}

TEST(SigCodec, PushToTalkTypesAndHostOrder) {
  for (int type = 0; type < 256; ++type) {
    sig_proto p;
    // A fresh record has p clear, so the answer comes from the type alone and not from the
    // push-to-talk flag.
    sig_proto_init(&p);
    p.type = uint32_t(type);
    const bool ptt = type == 1 || type == 3 || type == 9 || type == 129 || type == 130 || type == 133;
    EXPECT_EQ(ptt ? 1 : 0, sig_proto_is_ptt_command(&p)) << type;
  }
  EXPECT_EQ(0, sig_proto_is_ptt_command(nullptr));
  EXPECT_EQ(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 0, is_little_endian());
}

TEST(SigCodec, Queue) {
  std::unique_ptr<sig_proto_queue> q(new sig_proto_queue);
  // The fill ensures that the zeros and types checked below were written by the init call.
  std::memset(q.get(), 0x5A, sizeof *q);
  EXPECT_EQ(0, init_sig_proto_queue(q.get()));
  // The queue's order is not numeric: 2 follows 8 and 132 comes before 131. Types 11, 12 and 134
  // have no slot, and the 15 slots after these 17 carry 0xFFFFFFFF as their type.
  const uint32_t types[17] = {1, 3, 4, 5, 6, 7, 8, 2, 9, 10, 13, 129, 130, 132, 131, 133, 135};
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(i < 17 ? types[i] : 0xFFFFFFFFu, q->records[i].type) << i;
    EXPECT_EQ(0u, q->records[i].flag_p);
  }
  EXPECT_EQ(std::string(128, '\0'), std::string(reinterpret_cast<char*>(q->block), 128));
}

}  // namespace
