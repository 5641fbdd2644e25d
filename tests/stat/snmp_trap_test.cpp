// The SNMPv2c trap encoder: known byte vectors, every value type at its
// edges, every builder one byte short, and whole traps held to Debian's
// tshark SNMP dissector and to a real snmptrapd on the loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "stat/SnmpTrap.h"
#include "testing/Hex.h"
#include "testing/Tshark.h"

using namespace SnmpTrap;

namespace {

using Oid = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

// Takes a half-open range. The text is lower-case pairs with one space between, so n bytes make 3n
// - 1 characters; the tests below turn a text's length back into bytes with (size + 1) / 3.
std::string hexOf(uint8_t const* from, uint8_t const* to) { return toHex(std::vector<char>(from, to)); }
std::string hexOf(trap_context const& t) { return hexOf(t.buffer, t.buffer + t.message_length); }

// Arcs are kept as 32-bit numbers in host order. A binding's name is passed with its count of
// arcs, but an OID passed as a value is measured in bytes, hence the 9 * 4 beside the plain 9 and
// 11 further down.
Oid const sysUpTime0 = {1, 3, 6, 1, 2, 1, 1, 3, 0};
Oid const snmpTrapOid0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
Oid const trapId = {1, 3, 6, 1, 4, 1, 99999, 0, 1};

// A fresh context: request id from seed 0, community "varnok" or the one given.
void start(trap_context& t, char const* community = nullptr) {
  // The garbage fill makes a field that the set-up calls leave alone stand out, where zeros might
  // hide it. The seed has to be in place before trap_init, which derives the request id from it.
  std::memset(&t, 0xA5, sizeof t);
  snmp_session_seed(&t, 0);
  trap_settings s{};
  // s is zeroed and the last byte is left out of the copy, so the community stays terminated even
  // when it is cut.
  if (community) std::strncpy(s.community, community, sizeof s.community - 1);
  trap_init(&t, community ? &s : nullptr);
}

TEST(SnmpTrap, KnownVectors) {
  trap_context t;
  start(t);
  // 991873 is 0x0f2281, the three content bytes after "02 03" in the dump below.
  EXPECT_EQ(991873, t.request_id);
  EXPECT_STREQ("varnok", t.community);
  EXPECT_EQ(2048u, t.space_left);
  ASSERT_EQ(0, trap_pack_begin(&t));
  ASSERT_EQ(0, trap_pack_end(&t));
  // 28 bytes and the community; PDU length 15, binding list 0.
  EXPECT_EQ(28u + 6u, t.message_length);
  // The PDU's 15 bytes are the request id (5), two zero integers (3 each) and the empty list's
  // header (4). Before them come the outer header (4), the version (3), the community's tag and
  // length (2) and the PDU header (4), which makes 28. The outer length 0x1e is 30, the whole 34
  // less its own header.
  EXPECT_EQ("30 82 00 1e 02 01 01 04 06 76 61 72 6e 6f 6b a7 82 00 0f 02 03 0f 22 81 02 01 00 02 01 00 30 82 00 00",
            hexOf(t));
  EXPECT_EQ(2048u - 34u, t.space_left);
  EXPECT_EQ(uint32_t{trapEnded}, t.state);

  uint8_t buf[32];
  uint32_t space = sizeof buf;
  uint32_t const ticks = 100;
  // space goes in by reference and comes back reduced by what was written: 4 for the sequence
  // header, 10 for the name and 3 for the value, 17 in all. The first two arcs share one byte, 1 *
  // 40 + 3 = 0x2b, so nine arcs take eight bytes.
  uint8_t* end = snmp_build_var_op(buf, sysUpTime0.data(), 9, tagTimeTicks, 4, &ticks, space);
  ASSERT_NE(nullptr, end);
  EXPECT_EQ("30 82 00 0d 06 08 2b 06 01 02 01 01 03 00 43 01 64", hexOf(buf, end));
  EXPECT_EQ(sizeof buf - 17, space);

  // The bindings of a message follow one another; lengths are filled in at
  // the end.
  start(t, "public");
  ASSERT_EQ(0, trap_pack_begin(&t));
  ASSERT_EQ(0, trap_pack_add(&t, sysUpTime0.data(), 9, tagTimeTicks, &ticks, 4));
  ASSERT_EQ(0, trap_pack_add(&t, snmpTrapOid0.data(), 11, tagObjectId, trapId.data(), 9 * 4));
  ASSERT_EQ(0, trap_pack_end(&t));
  // The list length 0x2d is 45, the bindings of 17 and 28 bytes. The PDU adds its 15 to make 60
  // (0x3c), and the outer length is 75 (0x4b). The arc 99999 takes three base-128 digits, 6, 13
  // and 31, with the top bit set on all but the last: 86 8d 1f.
  EXPECT_EQ("30 82 00 4b 02 01 01 04 06 70 75 62 6c 69 63 a7 82 00 3c 02 03 0f 22 81 02 01 00 02 01 00 30 82 00 2d "
            "30 82 00 0d 06 08 2b 06 01 02 01 01 03 00 43 01 64 "
            "30 82 00 18 06 0a 2b 06 01 06 03 01 01 04 01 00 06 0a 2b 06 01 04 01 86 8d 1f 00 01",
            hexOf(t));
}

// A zero in the second column means that the value is not compared; the checks for positive and
// odd still apply to it. Seeds 0 and 0x80000000 give the same ids, so the top bit of the seed does
// not show in these two draws.
TEST(SnmpTrap, RequestIdFollowsTheSeedIn32Bits) {
  struct Case {
    uint32_t seed;
    int32_t first, second;
  } const cases[] = {
      {0, 991873, 1288378715},
      {0x80000000u, 991873, 1288378715},
      {0xFFFFFFFFu, 141865, 0},
  };
  for (Case const& c : cases) {
    trap_context t;
    snmp_session_seed(&t, c.seed);
    trap_init(&t, nullptr);
    EXPECT_EQ(c.first, t.request_id) << c.seed;
    // No new seed is given: the second call goes on from what the first left in the context, which
    // is why the id changes between traps.
    trap_init(&t, nullptr);
    if (c.second) {
      EXPECT_EQ(c.second, t.request_id) << c.seed;
    }
    EXPECT_GT(t.request_id, 0);
    EXPECT_EQ(1, t.request_id & 1);
  }
  EXPECT_EQ(0, snmp_session_seed(nullptr, 1));
  EXPECT_EQ(0, trap_init(nullptr, nullptr));
  // A community of 31 characters keeps its NUL: 30 are taken.
  trap_settings s;
  // The field is filled to its last byte and has no terminator, so the copy in trap_init has to be
  // bounded by the field's size.
  std::memset(s.community, 'c', sizeof s.community);
  trap_context t;
  trap_init(&t, &s);
  EXPECT_EQ(std::string(30, 'c'), t.community);
}

// One context goes through its states: initialised, begun, ended. A refused call returns -1 and
// must leave the state alone, which the successful calls after the refusals show. Once a message
// has ended, add, end and begin are all refused until trap_init.
TEST(SnmpTrap, CallsOutOfOrderAreRefused) {
  uint32_t const ticks = 1;
  trap_context t;
  start(t);
  EXPECT_EQ(-1, trap_pack_add(&t, sysUpTime0.data(), 9, tagTimeTicks, &ticks, 4));
  EXPECT_EQ(-1, trap_pack_end(&t));
  EXPECT_EQ(0, trap_pack_begin(&t));
  EXPECT_EQ(-1, trap_pack_begin(&t));
  EXPECT_EQ(0, trap_pack_add(&t, sysUpTime0.data(), 9, tagTimeTicks, &ticks, 4));
  EXPECT_EQ(-1, trap_pack_begin(&t));
  EXPECT_EQ(0, trap_pack_end(&t));
  EXPECT_EQ(-1, trap_pack_add(&t, sysUpTime0.data(), 9, tagTimeTicks, &ticks, 4));
  EXPECT_EQ(-1, trap_pack_end(&t));
  EXPECT_EQ(-1, trap_pack_begin(&t));
  EXPECT_EQ(-1, trap_pack_begin(nullptr));
  EXPECT_EQ(-1, trap_pack_add(nullptr, sysUpTime0.data(), 9, tagTimeTicks, &ticks, 4));
  EXPECT_EQ(-1, trap_pack_end(nullptr));
  // trap_init starts over.
  trap_init(&t, nullptr);
  EXPECT_EQ(0, trap_pack_begin(&t));
  EXPECT_EQ(0, trap_pack_end(&t));
}

// Each value behind the name 1.3 (06 01 2b): the value's bytes, or "" when
// the binding is refused.
TEST(SnmpTrap, EveryValueTypeAtItsEdges) {
  // A value reaches the builder as a pointer and a byte count, with numbers in the host's byte
  // order, so the helpers copy the memory as it is. The encoder does the conversion to big-endian.
  auto i32 = [](int32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  auto u32 = [](uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  auto oid = [](Oid const& o) {
    Bytes b(o.size() * 4);
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!o.empty()) std::memcpy(b.data(), o.data(), b.size());
    return b;
  };
  auto text = [](std::string const& s) { return Bytes(s.begin(), s.end()); };
  // 128 arcs is the longest OID accepted. The first two fold into 1 * 40 + 1 = 0x29 and the other
  // 126 take a byte each, so the content is 127 bytes (0x7f), still a one-byte length.
  Oid longOid(128, 1);
  Oid tooLongOid(129, 1);
  std::string longOidHex = "06 7f 29";
  for (int i = 0; i < 126; ++i) longOidHex += " 01";

  // Integers use the fewest bytes that keep their sign: 128 becomes 00 80 because 80 alone reads
  // as -128, and an unsigned value with its top bit set grows to five bytes. For OIDs, a second
  // arc of 40 under root 0 or 1 is refused, as 0.40 would encode like 1.0. Under root 2 it has no
  // such limit, so 2.4294967295 folds to 0x10000004f, which needs five base-128 digits.
  struct Case {
    char const* what;
    uint8_t type;
    Bytes value;
    // Passes a null pointer while keeping the size of value. The number types and BIT STRING
    // refuse that, but an OCTET STRING is written as that many zero bytes.
    bool nullValue;
    std::string expected;
  } const cases[] = {
      {"INTEGER 0", tagInteger, i32(0), false, "02 01 00"},
      {"INTEGER 127", tagInteger, i32(127), false, "02 01 7f"},
      {"INTEGER 128", tagInteger, i32(128), false, "02 02 00 80"},
      {"INTEGER -1", tagInteger, i32(-1), false, "02 01 ff"},
      {"INTEGER -128", tagInteger, i32(-128), false, "02 01 80"},
      {"INTEGER -129", tagInteger, i32(-129), false, "02 02 ff 7f"},
      {"INTEGER 32768", tagInteger, i32(32768), false, "02 03 00 80 00"},
      {"INTEGER -8388609", tagInteger, i32(-8388609), false, "02 04 ff 7f ff ff"},
      {"INTEGER max", tagInteger, i32(std::numeric_limits<int32_t>::max()), false, "02 04 7f ff ff ff"},
      {"INTEGER min", tagInteger, i32(std::numeric_limits<int32_t>::min()), false, "02 04 80 00 00 00"},
      {"INTEGER of 2 bytes", tagInteger, Bytes{0, 1}, false, ""},
      {"INTEGER without value", tagInteger, Bytes(4), true, ""},
      {"Counter32 0", tagCounter32, u32(0), false, "41 01 00"},
      {"Counter32 127", tagCounter32, u32(127), false, "41 01 7f"},
      {"Counter32 128", tagCounter32, u32(128), false, "41 02 00 80"},
      {"Counter32 256", tagCounter32, u32(256), false, "41 02 01 00"},
      {"Counter32 0x7fffffff", tagCounter32, u32(0x7FFFFFFF), false, "41 04 7f ff ff ff"},
      {"Counter32 0x80000000", tagCounter32, u32(0x80000000u), false, "41 05 00 80 00 00 00"},
      {"Gauge32 max", tagGauge32, u32(0xFFFFFFFFu), false, "42 05 00 ff ff ff ff"},
      {"TimeTicks 0xff", tagTimeTicks, u32(0xFF), false, "43 02 00 ff"},
      {"UInteger32 0x800000", tagUInteger32, u32(0x800000), false, "47 04 00 80 00 00"},
      {"Counter32 of 8 bytes", tagCounter32, Bytes(8), false, ""},
      {"Gauge32 without value", tagGauge32, Bytes(4), true, ""},
      {"OCTET STRING empty", tagOctetString, Bytes{}, false, "04 00"},
      {"OCTET STRING abc", tagOctetString, text("abc"), false, "04 03 61 62 63"},
      {"OCTET STRING without value", tagOctetString, Bytes(3), true, "04 03 00 00 00"},
      {"IpAddress", tagIpAddress, Bytes{10, 1, 2, 3}, false, "40 04 0a 01 02 03"},
      {"Opaque", tagOpaque, Bytes{0x9f, 0x78}, false, "44 02 9f 78"},
      {"NsapAddress", tagNsapAddress, Bytes{0x47}, false, "45 01 47"},
      {"BIT STRING", tagBitString, Bytes{0x04, 0xA0}, false, "03 02 04 a0"},
      {"BIT STRING empty", tagBitString, Bytes{}, false, ""},
      {"BIT STRING without value", tagBitString, Bytes(2), true, ""},
      {"NULL", tagNull, Bytes{}, false, "05 00"},
      {"OID", tagObjectId, oid({1, 3, 6, 1, 4, 1, 99999}), false, "06 08 2b 06 01 04 01 86 8d 1f"},
      {"OID no arc", tagObjectId, Bytes{}, false, "06 01 00"},
      {"OID one arc", tagObjectId, oid({2}), false, "06 01 50"},
      {"OID 0.39", tagObjectId, oid({0, 39}), false, "06 01 27"},
      {"OID 0.40", tagObjectId, oid({0, 40}), false, ""},
      {"OID 1.39", tagObjectId, oid({1, 39}), false, "06 01 4f"},
      {"OID 1.40", tagObjectId, oid({1, 40}), false, ""},
      {"OID 2.40", tagObjectId, oid({2, 40}), false, "06 01 78"},
      {"OID 2.max", tagObjectId, oid({2, 0xFFFFFFFFu}), false, "06 05 90 80 80 80 4f"},
      {"OID 3.1", tagObjectId, oid({3, 1}), false, ""},
      {"OID largest arc", tagObjectId, oid({1, 3, 0xFFFFFFFFu, 127, 128}), false,
       "06 09 2b 8f ff ff ff 7f 7f 81 00"},
      {"OID of 128 arcs", tagObjectId, oid(longOid), false, longOidHex},
      {"OID of 129 arcs", tagObjectId, oid(tooLongOid), false, ""},
      {"Counter64", tagCounter64, Bytes(8), false, ""},
      {"SEQUENCE", tagSequence, Bytes{}, false, ""},
      {"type 0", 0x00, Bytes{}, false, ""},
  };
  Oid const name = {1, 3};
  for (Case const& c : cases) {
    uint8_t buf[1024];
    uint32_t space = sizeof buf;
    // The order here is length, then value; trap_pack_add takes the value first and then its
    // length.
    uint8_t* end = snmp_build_var_op(buf, name.data(), 2, c.type, static_cast<uint32_t>(c.value.size()),
                                     c.nullValue ? nullptr : c.value.data(), space);
    // A refusal is a null result with the space untouched, so a caller can carry on as if the
    // binding had not been tried.
    if (c.expected.empty()) {
      EXPECT_EQ(nullptr, end) << c.what;
      EXPECT_EQ(sizeof buf, space) << c.what;
      continue;
    }
    ASSERT_NE(nullptr, end) << c.what;
    size_t const valueSize = (c.expected.size() + 1) / 3;
    char header[32];
    // The binding's length covers the three name bytes and the value, always in the two-byte form.
    // The 128-arc OID has 129 value bytes, which gives 132, written "30 82 00 84".
    snprintf(header, sizeof header, "30 82 %02x %02x ", static_cast<unsigned>((valueSize + 3) >> 8) & 0xFF,
             static_cast<unsigned>(valueSize + 3) & 0xFF);
    EXPECT_EQ(header + std::string("06 01 2b ") + c.expected, hexOf(buf, end)) << c.what;
    EXPECT_EQ(sizeof buf - 7 - valueSize, space) << c.what;
  }

  // A binding's name follows the same rules.
  uint8_t buf[64];
  uint32_t space = sizeof buf;
  // The fault sits in the first two arcs, with a valid arc after them, so the name has to be
  // checked by its leading pair and not just by its length.
  Oid const bad = {0, 40, 1};
  EXPECT_EQ(nullptr, snmp_build_var_op(buf, bad.data(), 3, tagNull, 0, nullptr, space));
  EXPECT_EQ(nullptr, snmp_build_var_op(buf, nullptr, 2, tagNull, 0, nullptr, space));
  EXPECT_EQ(sizeof buf, space);
}

// Strings take the shortest length form: one byte up to 127, 81 and one byte up to 255, 82 and two
// bytes above that. Sequences differ: they use 82 with two bytes even for small lengths.
TEST(SnmpTrap, StringLengthForms) {
  struct Case {
    uint32_t length;
    std::string header;
  } const cases[] = {{127, "04 7f"}, {128, "04 81 80"}, {255, "04 81 ff"}, {256, "04 82 01 00"}, {2000, "04 82 07 d0"}};
  for (Case const& c : cases) {
    uint8_t buf[2100];
    uint32_t space = sizeof buf;
    Bytes value(c.length, 0x5A);
    uint8_t* end = asn_build_string(buf, space, tagOctetString, value.data(), c.length);
    ASSERT_NE(nullptr, end) << c.length;
    size_t const headerSize = (c.header.size() + 1) / 3;
    EXPECT_EQ(c.header, hexOf(buf, buf + headerSize)) << c.length;
    EXPECT_EQ(headerSize + c.length, static_cast<size_t>(end - buf)) << c.length;
    EXPECT_EQ(Bytes(buf + headerSize, end), value) << c.length;
  }
}

// Each builder fails one byte short, leaving the space as it was, and fits
// exactly with the bytes it needs.
TEST(SnmpTrap, EveryBuilderOneByteShort) {
  using Build = std::function<uint8_t*(uint8_t*, uint32_t&)>;
  // These values are captured by reference in the table's lambdas, so they must outlive the loop
  // that calls them.
  Bytes const abc = {'a', 'b', 'c'};
  Bytes const big(200, 7);
  Bytes const bits = {0, 0xFF};
  uint32_t const ticks = 100;
  int32_t const minusOne = -1;
  // Each lambda fixes a builder's own arguments and leaves just the position and the space, so one
  // loop can drive them all. needed is the full encoded size: "string 200" is a tag, the length 81
  // c8 and 200 bytes, 203 together.
  struct Case {
    char const* what;
    uint32_t needed;
    Build build;
  } const cases[] = {
      {"length 127", 1, [](uint8_t* p, uint32_t& s) { return asn_build_length(p, s, 127); }},
      {"length 128", 2, [](uint8_t* p, uint32_t& s) { return asn_build_length(p, s, 128); }},
      {"length 255", 2, [](uint8_t* p, uint32_t& s) { return asn_build_length(p, s, 255); }},
      {"length 256", 3, [](uint8_t* p, uint32_t& s) { return asn_build_length(p, s, 256); }},
      {"length 65535", 3, [](uint8_t* p, uint32_t& s) { return asn_build_length(p, s, 65535); }},
      {"header", 2, [](uint8_t* p, uint32_t& s) { return asn_build_header(p, s, tagOctetString, 5); }},
      {"header long", 4, [](uint8_t* p, uint32_t& s) { return asn_build_header(p, s, tagOctetString, 300); }},
      {"sequence", 4, [](uint8_t* p, uint32_t& s) { return asn_build_sequence(p, s, tagSequence, 3); }},
      {"int -129", 4, [](uint8_t* p, uint32_t& s) { return asn_build_int(p, s, tagInteger, -129); }},
      {"int min", 6,
       [](uint8_t* p, uint32_t& s) { return asn_build_int(p, s, tagInteger, std::numeric_limits<int32_t>::min()); }},
      {"unsigned 0", 3, [](uint8_t* p, uint32_t& s) { return asn_build_unsigned_int(p, s, tagGauge32, 0); }},
      {"unsigned top bit", 7,
       [](uint8_t* p, uint32_t& s) { return asn_build_unsigned_int(p, s, tagCounter32, 0x80000000u); }},
      {"string", 5, [&](uint8_t* p, uint32_t& s) { return asn_build_string(p, s, tagOctetString, abc.data(), 3); }},
      {"string 200", 203,
       [&](uint8_t* p, uint32_t& s) { return asn_build_string(p, s, tagOctetString, big.data(), 200); }},
      {"bitstring", 4, [&](uint8_t* p, uint32_t& s) { return asn_build_bitstring(p, s, tagBitString, bits.data(), 2); }},
      {"null", 2, [](uint8_t* p, uint32_t& s) { return asn_build_null(p, s, tagNull); }},
      {"objid", 10, [](uint8_t* p, uint32_t& s) { return asn_build_objid(p, s, tagObjectId, sysUpTime0.data(), 9); }},
      {"objid empty", 3, [](uint8_t* p, uint32_t& s) { return asn_build_objid(p, s, tagObjectId, nullptr, 0); }},
      {"var op", 17,
       [&](uint8_t* p, uint32_t& s) { return snmp_build_var_op(p, sysUpTime0.data(), 9, tagTimeTicks, 4, &ticks, s); }},
      {"var op integer", 10,
       [&](uint8_t* p, uint32_t& s) {
         // Takes just the first two arcs, 1.3, so the name is three bytes; with the 4-byte header
         // and 02 01 ff for -1 that makes 10.
         return snmp_build_var_op(p, sysUpTime0.data(), 2, tagInteger, 4, &minusOne, s);
       }},
  };
  for (Case const& c : cases) {
    // The buffer has eight marked bytes beyond what is needed, so a write past the end lands in
    // owned memory and shows up in the 0xEE check instead of corrupting the heap.
    Bytes buf(c.needed + 8, 0xEE);
    uint32_t space = c.needed - 1;
    EXPECT_EQ(nullptr, c.build(buf.data(), space)) << c.what;
    EXPECT_EQ(c.needed - 1, space) << c.what;
    space = c.needed;
    // On success the result is the position just after the last byte written, which is where the
    // next builder would start.
    EXPECT_EQ(buf.data() + c.needed, c.build(buf.data(), space)) << c.what;
    EXPECT_EQ(0u, space) << c.what;
    EXPECT_EQ(0xEE, buf[c.needed]) << c.what << ": wrote past its bytes";
    space = 1000;
    // Null in gives null out even with ample space, so calls can be chained and the result checked
    // once at the end.
    EXPECT_EQ(nullptr, c.build(nullptr, space)) << c.what;
  }
  uint8_t b[8];
  uint32_t space = sizeof b;
  // 65535 is the largest length that fits in two bytes, so 65536 is refused although the builder
  // would write no more than a header.
  EXPECT_EQ(nullptr, asn_build_length(b, space, 65536));
  EXPECT_EQ(nullptr, asn_build_sequence(b, space, tagSequence, 65536));
  // True means that the header does not fit: a null position, or less space than asked for.
  // Exactly enough space passes.
  EXPECT_TRUE(_asn_build_header_check(nullptr, 100, 1));
  EXPECT_TRUE(_asn_build_header_check(b, 3, 4));
  EXPECT_FALSE(_asn_build_header_check(b, 4, 4));
}

// The message buffer: a binding that fills it exactly fits; one byte more is
// refused and the message can still be ended without it.
TEST(SnmpTrap, TheBufferRunsOutOneByteShort) {
  // Two arcs fold into one byte, so the name costs three bytes.
  Oid const name = {1, 3};
  for (uint32_t extra : {0u, 1u}) {
    trap_context t;
    start(t);
    ASSERT_EQ(0, trap_pack_begin(&t));
    ASSERT_EQ(2048u - 34u, t.space_left);
    // 4 (binding) + 3 (name) + 4 (string header) + the bytes.
    uint32_t const length = 2048u - 34u - 11u + extra;
    Bytes value(length, 'v');
    // The result is kept and checked later because the message is ended in both cases, and ending
    // must work after a refused binding too.
    int const r = trap_pack_add(&t, name.data(), 2, tagOctetString, value.data(), length);
    ASSERT_EQ(0, trap_pack_end(&t)) << extra;
    if (extra == 0) {
      EXPECT_EQ(0, r);
      EXPECT_EQ(0u, t.space_left);
      EXPECT_EQ(2048u, t.message_length);
      // The outer length is the full 2048 less its own four bytes, 2044 or 0x07fc.
      EXPECT_EQ("30 82 07 fc", hexOf(t.buffer, t.buffer + 4));
    } else {
      EXPECT_EQ(-1, r);
      // The length is that of a message without bindings, so nothing of the refused one was left
      // behind.
      EXPECT_EQ(34u, t.message_length);
      EXPECT_EQ("30 82 00 1e", hexOf(t.buffer, t.buffer + 4));
    }
  }
}

// The result is the number of arcs stored. Empty parts between dots are passed over, but the first
// part that is not wholly a number, or is above 4294967295, ends the parse and keeps what came
// before: "1.3a.4" gives just 1.
TEST(SnmpTrap, ParseOid) {
  struct Case {
    char const* text;
    int max;
    Oid expected;
  } const cases[] = {
      {"1.3.6.1.2.1.1.3.0", 16, {1, 3, 6, 1, 2, 1, 1, 3, 0}},
      {"1.3.6.1.2.1.1.3.0", 3, {1, 3, 6}},
      {"4294967295.0", 16, {0xFFFFFFFFu, 0}},
      {"1.4294967296.5", 16, {1}},
      {"1.3.x.4", 16, {1, 3}},
      {"1.3a.4", 16, {1}},
      {".1.3", 16, {1, 3}},
      {"1..3.", 16, {1, 3}},
      {"", 16, {}},
      {"7", 0, {}},
  };
  for (Case const& c : cases) {
    // One slot more than the largest max in the table, so the slot just after the result exists
    // and can be checked for its marker. A rejected arc that had been stored before the check
    // would overwrite it.
    Oid out(17, 0xDEADBEEF);
    int const n = parse_oid(out.data(), c.max, c.text);
    EXPECT_EQ(c.expected, Oid(out.begin(), out.begin() + n)) << c.text;
    EXPECT_EQ(0xDEADBEEF, out[static_cast<size_t>(n)]) << c.text;
  }
  uint32_t one;
  EXPECT_EQ(0, parse_oid(nullptr, 4, "1.3"));
  EXPECT_EQ(0, parse_oid(&one, 4, nullptr));
  // Only the first 127 characters are read: 64 arcs of "1.".
  std::string longText;
  for (int i = 0; i < 100; ++i) longText += "1.";
  Oid out(128);
  // 127 characters hold 63 times "1." and one last "1", which makes 64 arcs, well below the max of
  // 128 passed in.
  EXPECT_EQ(64, parse_oid(out.data(), 128, longText.c_str()));
}

uint64_t bootCentiseconds() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  // One hundredth of a second is 10,000,000 ns, and the division rounds down. The sum stays in 64
  // bits; the test below cuts it to 32 bits to match get_uptime, whose range covers about 497
  // days.
  return static_cast<uint64_t>(now.tv_sec) * 100u + static_cast<uint64_t>(now.tv_nsec) / 10000000u;
}

// Both the seconds and their fraction come from the boot clock: the uptime
// lies between two readings of it and never steps back.
TEST(SnmpTrap, UptimeFollowsTheBootClock) {
  uint32_t last = 0;
  for (int i = 0; i < 2000; ++i) {
    uint64_t const before = bootCentiseconds();
    uint32_t const up = get_uptime();
    uint64_t const after = bootCentiseconds();
    ASSERT_LE(static_cast<uint32_t>(before), up);
    ASSERT_GE(static_cast<uint32_t>(after), up);
    ASSERT_GE(up, last);
    last = up;
    // The loop alone could finish within a single hundredth. Twenty sleeps of at least 1 ms
    // stretch it over 20 ms, so the value has to step during the run.
    if (i % 100 == 0) usleep(1000);
  }
}

// The trap the receivers are shown: sysUpTime.0 and snmpTrapOID.0 first,
// then one binding of each kind they name.
struct SampleTrap {
  trap_context t;
  // Kept so that the tests can compare what a receiver prints with the exact value sent.
  uint32_t uptime = 0;

  SampleTrap(char const* community, uint32_t seed) {
    snmp_session_seed(&t, seed);
    trap_settings s{};
    std::strncpy(s.community, community, sizeof s.community - 1);
    trap_init(&t, &s);
    uptime = get_uptime();
    int32_t const minus = -123456;
    // 0x80000000 has its top bit set, so an encoding without the leading zero byte would be read
    // as negative; the receivers must show 2147483648.
    uint32_t const counter = 0x80000000u, gauge = 42;
    Bytes const ip = {10, 1, 2, 3};
    Oid const base = {1, 3, 6, 1, 4, 1, 99999, 1};
    auto name = [&](uint32_t leaf) {
      Oid o = base;
      o.push_back(leaf);
      return o;
    };
    Oid const n1 = name(1), n2 = name(2), n3 = name(3), n4 = name(4), n5 = name(5), n6 = name(6);
    // The chain stops at the first failure and leaves ok false. A constructor cannot use the
    // ASSERT macros, so each test checks ok before it uses the bytes.
    ok = trap_pack_begin(&t) == 0 &&
         trap_pack_add(&t, sysUpTime0.data(), 9, tagTimeTicks, &uptime, 4) == 0 &&
         trap_pack_add(&t, snmpTrapOid0.data(), 11, tagObjectId, trapId.data(), 9 * 4) == 0 &&
         trap_pack_add(&t, n1.data(), 9, tagInteger, &minus, 4) == 0 &&
         trap_pack_add(&t, n2.data(), 9, tagOctetString, "link down", 9) == 0 &&
         trap_pack_add(&t, n3.data(), 9, tagCounter32, &counter, 4) == 0 &&
         trap_pack_add(&t, n4.data(), 9, tagGauge32, &gauge, 4) == 0 &&
         trap_pack_add(&t, n5.data(), 9, tagIpAddress, ip.data(), 4) == 0 &&
         trap_pack_add(&t, n6.data(), 9, tagObjectId, sysUpTime0.data(), 9 * 4) == 0 && trap_pack_end(&t) == 0;
  }
  // The length is passed explicitly because the message contains zero bytes, which would cut a
  // string built from the pointer alone.
  std::string bytes() const { return std::string(reinterpret_cast<char const*>(t.buffer), t.message_length); }
  bool ok = false;
};

TEST(SnmpTrap, TsharkDecodesWholeTraps) {
  SampleTrap first("public", 0), second("varnok-2", 7);
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(second.ok);
  trap_context empty;
  start(empty);
  ASSERT_EQ(0, trap_pack_begin(&empty));
  ASSERT_EQ(0, trap_pack_end(&empty));
  std::string const emptyBytes(reinterpret_cast<char const*>(empty.buffer), empty.message_length);

  // The result has one row per datagram in the order given and one column per field in the order
  // listed, with repeated fields joined by "|". Port 162 is the standard one for traps. The last
  // two columns hold the dissector's own complaints and must stay empty.
  tshark::Decoded d = tshark::decodeUdp(
      {first.bytes(), second.bytes(), emptyBytes}, 162, "snmp",
      {"snmp.version", "snmp.community", "snmp.request_id", "snmp.data", "snmp.name", "snmp.value.timeticks",
       "snmp.value.oid", "snmp.value.int", "snmp.value.octets", "snmp.value.counter", "snmp.value.g32",
       "snmp.value.ipv4", "_ws.malformed", "_ws.expert.message"});
  ASSERT_TRUE(d.ok) << d.error;
  std::string const names =
      "1.3.6.1.2.1.1.3.0|1.3.6.1.6.3.1.1.4.1.0|1.3.6.1.4.1.99999.1.1|1.3.6.1.4.1.99999.1.2|"
      "1.3.6.1.4.1.99999.1.3|1.3.6.1.4.1.99999.1.4|1.3.6.1.4.1.99999.1.5|1.3.6.1.4.1.99999.1.6";
  for (size_t i = 0; i < 2; ++i) {
    SampleTrap const& s = i == 0 ? first : second;
    std::vector<std::string> const& row = d.rows[i];
    EXPECT_EQ("1", row[0]) << i;
    EXPECT_EQ(i == 0 ? "public" : "varnok-2", row[1]);
    EXPECT_EQ(std::to_string(s.t.request_id), row[2]);
    // The 7 is the tag number in the PDU's first byte, 0xa7.
    EXPECT_EQ("7", row[3]) << "snmpV2-trap";
    EXPECT_EQ(names, row[4]);
    EXPECT_EQ(std::to_string(s.uptime), row[5]);
    // Two of the bindings have an OID as value, the trap id and the last one, so the column holds
    // both in the order they were packed.
    EXPECT_EQ("1.3.6.1.4.1.99999.0.1|1.3.6.1.2.1.1.3.0", row[6]);
    EXPECT_EQ("-123456", row[7]);
    // The column shows octets in hex; this is "link down".
    EXPECT_EQ("6c696e6b20646f776e", row[8]);
    EXPECT_EQ("2147483648", row[9]);
    EXPECT_EQ("42", row[10]);
    EXPECT_EQ("10.1.2.3", row[11]);
    EXPECT_EQ("", row[12]) << "malformed";
    EXPECT_EQ("", row[13]) << "expert";
  }
  std::vector<std::string> const& row = d.rows[2];
  EXPECT_EQ("1", row[0]);
  EXPECT_EQ("varnok", row[1]);
  EXPECT_EQ("991873", row[2]);
  // The third datagram has no bindings, so its name column is empty while the header fields still
  // decode.
  EXPECT_EQ("", row[4]);
  EXPECT_EQ("", row[12]);
  EXPECT_EQ("", row[13]);
}

// A real snmptrapd on the loopback, printing what it accepts to a file.
class TrapReceiver {
 public:
  // Prepares the directory and the port before the fork, so that parent and child both know them.
  // If the directory cannot be made, pid_ stays -1 and started() is false.
  TrapReceiver() {
    char dir[] = "/tmp/molvane-trapd-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    out_ = dir_ + "/out.txt";
    // A port that was free a moment ago.
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    // Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket
    // is closed before the fork so that the daemon can bind the same port.
    port_ = ntohs(a.sin_port);
    ::close(s);
    pid_ = ::fork();
    // The child must leave through exec or _exit. Returning from here would run the rest of the
    // test program a second time.
    if (pid_ == 0) {
      FILE* f = freopen(out_.c_str(), "w", stdout);
      if (!f || !freopen((dir_ + "/err.txt").c_str(), "w", stderr)) _exit(127);
      setenv("SNMP_PERSISTENT_DIR", dir_.c_str(), 1);
      std::string const listen = "udp:127.0.0.1:" + std::to_string(port_);
      // -f keeps the daemon in the foreground, so pid_ stays its process id; -Lo logs to stdout,
      // which is the file by now. -On prints numeric OIDs, -C skips the configuration files and
      // the empty -m loads no MIBs, so the output does not depend on the host's setup. Without the
      // last option, a trap with no configured community would be dropped.
      execlp("snmptrapd", "snmptrapd", "-f", "-Lo", "-On", "-C", "-M", "/dev/null", "-m", "", "--disableAuthorization=yes",
             listen.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TrapReceiver() {
    // The guard matters: kill with -1 would signal every process this user may signal. The wait
    // that follows reaps the child and makes sure it has stopped writing before its files are
    // removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    // The path is empty when mkdtemp failed, and then there is nothing to remove.
    if (!dir_.empty()) {
      for (char const* f : {"/out.txt", "/err.txt"}) ::unlink((dir_ + f).c_str());
      tshark::run("rm -rf " + dir_, status_);
    }
  }
  // A copy would stop the same process and delete the same directory a second time.
  TrapReceiver(TrapReceiver const&) = delete;
  TrapReceiver& operator=(TrapReceiver const&) = delete;

  // Shows that the fork worked, not that the daemon runs. If exec fails, the caller notices by the
  // missing output.
  bool started() const { return pid_ > 0 && port_ != 0; }
  // Sends the datagram every 200 ms until the receiver has printed a line
  // holding `until` (it may not be listening yet at first); what it printed.
  std::string sendUntilPrinted(std::string const& datagram, std::string const& until) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    std::string out;
    // Gives up after 50 rounds, about ten seconds, and then returns whatever was printed, so the
    // caller has to look for `until` itself.
    for (int i = 0; i < 50 && out.find(until) == std::string::npos; ++i) {
      ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      usleep(200000);
      // The file is read from the start each time, so the result holds all the output so far and
      // may contain the same trap more than once.
      out = tshark::slurp(out_);
    }
    ::close(s);
    return out;
  }
  std::string errors() const { return tshark::slurp(dir_ + "/err.txt"); }

 private:
  std::string dir_, out_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  int status_ = 0;
};

TEST(SnmpTrap, SnmptrapdPrintsTheSameValues) {
  int status = 0;
  tshark::run("command -v snmptrapd >/dev/null 2>&1", status);
  ASSERT_EQ(0, status) << "snmptrapd is missing (scripts/setup installs it)";
  SampleTrap trap("public", 3);
  ASSERT_TRUE(trap.ok);
  TrapReceiver receiver;
  ASSERT_TRUE(receiver.started());
  // Waits for the name of the last binding, as the earlier ones come before it on the printed
  // line.
  std::string const out = receiver.sendUntilPrinted(trap.bytes(), ".1.3.6.1.4.1.99999.1.6");
  ASSERT_NE(std::string::npos, out.find(".1.3.6.1.4.1.99999.1.6")) << out << receiver.errors();
  // From the first trap printed to the end of its line.
  std::string const line = out.substr(out.find(".1.3.6.1.2.1.1.3.0"));
  // Cutting at the line end keeps the comparison to one printed trap when the datagram was sent
  // several times.
  std::string const trapLine = line.substr(0, line.find('\n'));
  for (std::string const& expected :
       {std::string(".1.3.6.1.2.1.1.3.0 = Timeticks: (") + std::to_string(trap.uptime) + ")",
        std::string(".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.99999.0.1"),
        std::string(".1.3.6.1.4.1.99999.1.1 = INTEGER: -123456"),
        std::string(".1.3.6.1.4.1.99999.1.2 = STRING: \"link down\""),
        std::string(".1.3.6.1.4.1.99999.1.3 = Counter32: 2147483648"),
        std::string(".1.3.6.1.4.1.99999.1.4 = Gauge32: 42"),
        std::string(".1.3.6.1.4.1.99999.1.5 = IpAddress: 10.1.2.3"),
        std::string(".1.3.6.1.4.1.99999.1.6 = OID: .1.3.6.1.2.1.1.3.0")})
    EXPECT_NE(std::string::npos, trapLine.find(expected)) << expected << "\n" << out;
}

}  // namespace
