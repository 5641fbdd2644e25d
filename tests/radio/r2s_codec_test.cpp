// The ED-137 header-extension codec: known extensions both ways for every
// feature of both directions, the result codes for missing records,
// uncodable types and every cut of every extension, the feature limit, and
// tshark's ED-137 dissector on what the encoder writes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "radio/r2s_proto.h"
#include "testing/Hex.h"
#include "testing/Tshark.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Spreads flags over f1 to f8 from the highest bit down: 0xA5 gives 1, 0, 1, 0, 0, 1, 0, 1. form
// picks the encoding, 0 for the one-byte record and 1 for the four-byte one. The g and b values
// default to zero because the short form does not carry them, and a record holding others would
// not survive the round trip.
r2s_proto_rx_additional_rrc rxRrc(uint8_t flags, uint32_t form, uint32_t g1 = 0, uint32_t g2 = 0, uint32_t b1 = 0,
                                  uint32_t b2 = 0) {
  r2s_proto_rx_additional_rrc r = {};
  uint32_t* f[8] = {&r.f1, &r.f2, &r.f3, &r.f4, &r.f5, &r.f6, &r.f7, &r.f8};
  for (int i = 0; i < 8; ++i) *f[i] = (flags >> (7 - i)) & 1;
  r.form = form, r.g1 = g1, r.g2 = g2, r.b1 = b1, r.b2 = b2;
  return r;
}

// Borrows the bit split of rxRrc and copies the eight flags in order, so it relies on the Tx
// record declaring its fields in the sequence f1 to f8.
r2s_proto_tx_additional_rrc txRrc(uint8_t flags) {
  const r2s_proto_rx_additional_rrc r = rxRrc(flags, 0);
  return {r.f1, r.f2, r.f3, r.f4, r.f5, r.f6, r.f7, r.f8};
}

// Packs to 3A 98: PTT type 001, SQU 1, PTT id 101010, mute 0, summation 1, SCT 1, then two zero
// bits and X. Adding a feature sets X, the lowest bit, which is why the vectors with features
// start 3A 99.
void rxHeader(r2s_proto& p) { r2s_proto_set_rx_header(&p, 1, 1, 0x2A, 0, 1, 1); }
// Packs to 2A A0. The bit that holds SQU in an Rx header stays 0 here, as does the SCT bit; mute
// is the 0x20 of the second byte.
void txHeader(r2s_proto& p) { r2s_proto_set_tx_header(&p, 1, 0x2A, 1, 0); }

// The values sit at the edges of their fields: the one-bit flags are tried as 1 and 0, and
// 0x7FFFFF and 0xFFFF fill 23 and 16 bits.
const r2s_proto_rx_additional_mam kMam = {1, 0x123456, 0, 0x7FFFFF, 0x0102, 0xABCD, 0xFFFF};
// 4C is type 4 with 12 value bytes. Each flag shares a byte with the top of the 23-bit number
// after it, so 1 and 0x123456 become 92 34 56, while 0 and 0x7FFFFF become 7F FF FF.
const Bytes kMamBytes = {0x4C, 0x92, 0x34, 0x56, 0x7F, 0xFF, 0xFF, 0x01, 0x02, 0xAB, 0xCD, 0xFF, 0xFF};

// One extension: how the record is built, its bytes, where its features end
// (after the two header bytes), and the buffer size the encoder needs (the
// room features claim, which for an Rx RRC is 5 in either form).
struct Vector {
  // Also the key into the table of expected tshark results, so a new or renamed vector needs its
  // entry there too.
  const char* name;
  bool rx;
  std::function<void(r2s_proto&)> build;
  Bytes bytes;
  // The first entry, 2, is the end of the header and not of a feature. The list is empty for
  // vectors without features, whose X bit is 0.
  std::vector<size_t> ends;
  // Can exceed bytes.size(): the short Rx RRC writes 4 bytes but needs 2 + 5 = 7, and the vector
  // with every Rx feature writes 24 but needs 2 + 2 + 5 + 5 + 13 = 27.
  int needs;
};

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Built once and shared by the tests. The order matters to the tshark test, which matches row i of
// the dissector's output to vector i.
const std::vector<Vector>& vectors() {
  static const std::vector<Vector> all = {
      {"rx header", true, rxHeader, {0x3A, 0x98, 0x00, 0x00}, {}, 4},
      {"rx every header bit",
       true,
       [](r2s_proto& p) { r2s_proto_set_rx_header(&p, 7, 1, 63, 1, 1, 1); },
       {0xFF, 0xF8, 0x00, 0x00},
       {},
       4},
      {"rx sqi",
       true,
       [](r2s_proto& p) {
         rxHeader(p);
         // The index takes the upper five bits and the method the lower three: 20 * 8 + 2 = 0xA2,
         // behind 0x11 for type 1, length 1.
         r2s_proto_add_rx_sqi(&p, 20, 2);
       },
       {0x3A, 0x99, 0x11, 0xA2},
       {2, 4},
       4},
      {"rx rrc short",
       true,
       [](r2s_proto& p) {
         rxHeader(p);
         const r2s_proto_rx_additional_rrc r = rxRrc(0xA5, 0);
         r2s_proto_add_rx_rrc(&p, &r);
       },
       {0x3A, 0x99, 0x31, 0xA5},
       {2, 4},
       7},
      {"rx rrc long",
       true,
       [](r2s_proto& p) {
         rxHeader(p);
         // The long form has length 4: the flag byte, a byte with g1 in its top bit and g2 in the
         // next, then b1 and b2. Here g1 alone gives 0x80; in the vector with every feature g2
         // alone gives 0x40.
         const r2s_proto_rx_additional_rrc r = rxRrc(0xA5, 1, 1, 0, 0x12, 0x34);
         r2s_proto_add_rx_rrc(&p, &r);
       },
       {0x3A, 0x99, 0x34, 0xA5, 0x80, 0x12, 0x34},
       {2, 7},
       7},
      {"rx mam",
       true,
       [](r2s_proto& p) {
         rxHeader(p);
         r2s_proto_add_rx_mam(&p, &kMam);
       },
       cat({0x3A, 0x99}, kMamBytes),
       {2, 15},
       15},
      {"rx every feature",
       true,
       [](r2s_proto& p) {
         rxHeader(p);
         const r2s_proto_rx_additional_sqi sqi = {31, 7};
         r2s_proto_add_rx_sqi(&p, &sqi);
         // Both forms in one extension show that the decoder tells them apart by the length
         // nibble, 0x31 against 0x34, and keeps both records in order.
         const r2s_proto_rx_additional_rrc shortForm = rxRrc(0x5A, 0), longForm = rxRrc(0xFF, 1, 0, 1, 0, 0xFF);
         r2s_proto_add_rx_rrc(&p, &shortForm);
         r2s_proto_add_rx_rrc(&p, &longForm);
         r2s_proto_add_rx_mam(&p, &kMam);
       },
       cat({0x3A, 0x99, 0x11, 0xFF, 0x31, 0x5A, 0x34, 0xFF, 0x40, 0x00, 0xFF}, kMamBytes),
       {2, 4, 6, 11, 24},
       27},
      {"tx header", false, txHeader, {0x2A, 0xA0, 0x00, 0x00}, {}, 4},
      {"tx every header bit",
       false,
       [](r2s_proto& p) { r2s_proto_set_tx_header(&p, 7, 63, 1, 1); },
       {0xEF, 0xF0, 0x00, 0x00},
       {},
       4},
      {"tx climax time delay",
       false,
       [](r2s_proto& p) {
         txHeader(p);
         const r2s_proto_tx_additional_climax_time_delay d = {0x7F};
         r2s_proto_add_tx_time_delay(&p, &d);
       },
       {0x2A, 0xA1, 0x21, 0x7F},
       {2, 4},
       4},
      {"tx rrc",
       false,
       [](r2s_proto& p) {
         txHeader(p);
         const r2s_proto_tx_additional_rrc r = txRrc(0x5A);
         r2s_proto_add_tx_rrc(&p, &r);
       },
       {0x2A, 0xA1, 0x31, 0x5A},
       {2, 4},
       4},
      {"tx rrm",
       false,
       [](r2s_proto& p) {
         txHeader(p);
         // Three value bytes: the flag is the top bit and the number the 23 bits below it, so 1
         // and 0x000102 become 80 01 02.
         const r2s_proto_tx_additional_rrm r = {1, 0x000102};
         r2s_proto_add_tx_rrm(&p, &r);
       },
       {0x2A, 0xA1, 0x43, 0x80, 0x01, 0x02},
       {2, 6},
       6},
      {"tx every feature",
       false,
       [](r2s_proto& p) {
         txHeader(p);
         const r2s_proto_tx_additional_climax_time_delay d = {0};
         const r2s_proto_tx_additional_rrc r = txRrc(0xFF);
         const r2s_proto_tx_additional_rrm m = {0, 0x7FFFFF};
         r2s_proto_add_tx_time_delay(&p, &d);
         r2s_proto_add_tx_rrc(&p, &r);
         r2s_proto_add_tx_rrm(&p, &m);
       },
       {0x2A, 0xA1, 0x21, 0x00, 0x31, 0xFF, 0x43, 0x7F, 0xFF, 0xFF},
       {2, 4, 6, 10},
       10},
  };
  return all;
}

r2s_proto built(const Vector& v) {
  r2s_proto p;
  // The type starts as 0, which the encoder refuses, so it is the header setter called by build
  // that gives the record its direction.
  r2s_proto_init(&p, 0);
  v.build(p);
  return p;
}

int unpack(const Vector& v, r2s_proto& p, const Bytes& bytes) {
  r2s_proto_init(&p, 0);
  // An exact heap copy, so that a read past the end shows under ASan.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  // An empty vector's data() may be null, hence the guard around memcpy. The zero-length array
  // still has a non-null address, so the decoder sees a short input and not a missing one.
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  return v.rx ? r2s_proto_unpack_rx(&p, exact.get(), int(bytes.size()))
              : r2s_proto_unpack_tx(&p, exact.get(), int(bytes.size()));
}

// Packs into a buffer of exactly size bytes followed by a guard.
struct Packed {
  // The number of bytes written, or one of the negative result codes.
  int result;
  Bytes buffer;
  bool guardIntact;
};
// Takes the record by value, so the const records of the callers can be packed through a non-const
// pointer. size must not be negative, as it also sets the buffer's length; the negative case is
// tested by calling the encoder directly.
Packed pack(r2s_proto p, int size) {
  Bytes b(size_t(size) + 16, 0xEE);
  Packed out;
  out.result = r2s_proto_pack(&p, b.data(), size);
  out.guardIntact = true;
  // One changed guard byte makes the flag false for good, which reveals a write beyond the size
  // the encoder was told.
  for (size_t i = size_t(size); i < b.size(); ++i) out.guardIntact &= b[i] == 0xEE;
  // Drops the guard, so callers can compare the buffer as a whole with the bytes they expect.
  b.resize(size_t(size));
  out.buffer = b;
  return out;
}

TEST(R2sCodec, KnownExtensionsBothWays) {
  for (const Vector& v : vectors()) {
    SCOPED_TRACE(v.name);
    const r2s_proto record = built(v);
    const Packed out = pack(record, 64);
    // Has to be an ASSERT: the checks below take a tail of 64 - v.bytes.size() bytes and rely on
    // the encoded length being right.
    ASSERT_EQ(int(v.bytes.size()), out.result);
    EXPECT_EQ(upperHex(v.bytes), upperHex(out.buffer.data(), v.bytes.size()));
    EXPECT_EQ(Bytes(64 - v.bytes.size(), 0), Bytes(out.buffer.begin() + long(v.bytes.size()), out.buffer.end()))
        << "the rest of the buffer is cleared";

    r2s_proto decoded;
    ASSERT_EQ(0, unpack(v, decoded, v.bytes));
    // Compares raw memory, including feature slots not in use, so it holds only while both records
    // start from r2s_proto_init and the decoder leaves nothing behind in unused fields.
    EXPECT_EQ(0, std::memcmp(&record, &decoded, sizeof record)) << "decodes to the record it was built from";
    EXPECT_EQ(v.rx ? R2S_PROTO_TYPE_RX : R2S_PROTO_TYPE_TX, decoded.type);
  }
}

TEST(R2sCodec, EveryCutOfEveryExtension) {
  for (const Vector& v : vectors()) {
    for (size_t length = 0; length < v.bytes.size(); ++length) {
      SCOPED_TRACE(std::string(v.name) + ", first " + std::to_string(length) + " bytes");
      r2s_proto p;
      const int result = unpack(v, p, Bytes(v.bytes.begin(), v.bytes.begin() + long(length)));
      // The two header bytes are the least the decoder accepts, whatever the vector.
      if (length < 2) {
        EXPECT_EQ(PROTO_SHORT, result);
        continue;
      }
      // A cut at the end of a feature decodes the features before it; a cut
      // inside one is -9 with the features before it stored.
      size_t whole = 0;
      // Without features a cut after 2 or 3 bytes still decodes, because X is 0 and the two
      // padding bytes are not needed.
      bool atEnd = v.ends.empty();
      // Starts at 1 to skip the header's end. For the vector with every Rx feature cut to 8 bytes,
      // the ends 4 and 6 count and 11 does not: two features are stored and the result is
      // PROTO_SHORT, as 8 is no end.
      for (size_t i = 1; i < v.ends.size(); ++i) whole += v.ends[i] <= length;
      for (size_t end : v.ends) atEnd |= end == length;
      EXPECT_EQ(atEnd ? 0 : PROTO_SHORT, result);
      EXPECT_EQ(whole, p.additional_count);
    }
  }
}

TEST(R2sCodec, EveryTooSmallBuffer) {
  for (const Vector& v : vectors()) {
    const r2s_proto record = built(v);
    for (int size = 0; size < v.needs; ++size) {
      SCOPED_TRACE(std::string(v.name) + ", buffer of " + std::to_string(size));
      const Packed out = pack(record, size);
      EXPECT_EQ(PROTO_SHORT, out.result);
      EXPECT_TRUE(out.guardIntact);
    }
    SCOPED_TRACE(v.name);
    const Packed exact = pack(record, v.needs);
    // The result is the length written, not the room claimed: the short Rx RRC gets a buffer of 7
    // and answers 4.
    EXPECT_EQ(int(v.bytes.size()), exact.result);
    EXPECT_TRUE(exact.guardIntact);
  }
}

TEST(R2sCodec, ResultCodes) {
  r2s_proto rx;
  r2s_proto_init(&rx, 0);
  rxHeader(rx);
  unsigned char buffer[32];
  const unsigned char bytes[] = {0x3A, 0x98, 0x00, 0x00};

  EXPECT_EQ(PROTO_MISSING, r2s_proto_pack(nullptr, buffer, 32));
  EXPECT_EQ(0, r2s_proto_pack(&rx, nullptr, 32)) << "nothing written";
  // The functions for one direction answer 0 for a null record, whereas the general r2s_proto_pack
  // above answers PROTO_MISSING.
  EXPECT_EQ(0, r2s_proto_pack_rx(nullptr, buffer, 32));
  EXPECT_EQ(0, r2s_proto_pack_tx(&rx, nullptr, 32));
  EXPECT_EQ(PROTO_SHORT, r2s_proto_pack(&rx, buffer, -1));
  for (unsigned long type : {0ul, 3ul, 0x102ul}) {
    r2s_proto other = rx;
    r2s_proto_set_type(&other, type);
    EXPECT_EQ(PROTO_UNCODABLE, r2s_proto_pack(&other, buffer, 32)) << "type " << type;
  }
  // Works on a copy, so that rx keeps no features; the last check of this test counts on that.
  r2s_proto badForm = rx;
  r2s_proto_rx_additional_rrc rrc = rxRrc(0xFF, 2);
  r2s_proto_add_rx_rrc(&badForm, &rrc);
  EXPECT_EQ(PROTO_UNCODABLE, r2s_proto_pack(&badForm, buffer, 32));
  // An Rx RRC claims 5 bytes after the header's 2, so a buffer of 6 fails on room although the
  // form, 2, is invalid as well.
  EXPECT_EQ(PROTO_SHORT, r2s_proto_pack(&badForm, buffer, 6)) << "the room is looked at before the form";

  EXPECT_EQ(PROTO_MISSING, r2s_proto_unpack_rx(nullptr, bytes, 4));
  EXPECT_EQ(PROTO_MISSING, r2s_proto_unpack_tx(&rx, nullptr, 4));
  EXPECT_EQ(PROTO_SHORT, r2s_proto_unpack_rx(&rx, bytes, -5));

  // The setters leave a null record alone and answer 0.
  EXPECT_EQ(0, r2s_proto_init(nullptr, 1));
  EXPECT_EQ(0, r2s_proto_set_rx_header(nullptr, 1, 1, 1, 1, 1, 1));
  EXPECT_EQ(0, r2s_proto_add_rx_sqi(nullptr, 1, 1));
  EXPECT_EQ(0, r2s_proto_add_rx_sqi(&rx, nullptr));
  EXPECT_EQ(0u, rx.additional_count);
}

TEST(R2sCodec, HeaderFieldsAreMaskedAndTxLeavesSquAndSctZero) {
  r2s_proto p;
  r2s_proto_init(&p, 0);
  r2s_proto_set_rx_header(&p, 9, 2, 64 + 5, 2, 3, 2);  // 1, 0, 5, 0, 1, 0 in their widths
  // Kept to their widths the values are 001, 0, 000101, 0, 1, 0, which gives 0x21 and 0x50.
  // Without masking, the excess bits would spill into neighbouring fields.
  EXPECT_EQ("21 50 00 00", upperHex(pack(p, 4).buffer));

  // Whatever the Tx record holds in the words it does not use.
  r2s_proto_set_tx_header(&p, 7, 63, 1, 1);
  // The fields the Tx direction has no use for are filled with ones; if the encoder copied them,
  // the first byte would be FF instead of EF.
  p.tx.unused1 = p.tx.unused2 = 0xFFFFFFFF;
  EXPECT_EQ("EF F0 00 00", upperHex(pack(p, 4).buffer));
}

TEST(R2sCodec, FeaturesOfTheOtherDirectionAreNotWritten) {
  const r2s_proto_tx_additional_climax_time_delay delay = {0x7F};
  r2s_proto rx;
  r2s_proto_init(&rx, 0);
  rxHeader(rx);
  r2s_proto_add_tx_time_delay(&rx, &delay);
  r2s_proto_add_rx_sqi(&rx, 20, 2);
  // Appends a feature of a kind neither direction knows, by hand because no setter would make one.
  rx.additional[rx.additional_count++].kind = 9;
  // Exactly 4 bytes suffice, 2 for the header and 2 for the SQI, so skipped features claim no room
  // either.
  EXPECT_EQ("3A 99 11 A2", upperHex(pack(rx, 4).buffer));

  r2s_proto tx;
  r2s_proto_init(&tx, 0);
  txHeader(tx);
  r2s_proto_add_rx_sqi(&tx, 20, 2);
  const Packed only = pack(tx, 8);
  // The padding to 4 bytes belongs to a header without features. As soon as the record holds one,
  // even one that is not written, the header counts as 2 bytes.
  EXPECT_EQ(2, only.result) << "X stays set though nothing follows";
  EXPECT_EQ("2A A1", upperHex(only.buffer.data(), 2));
  r2s_proto_add_tx_time_delay(&tx, &delay);
  EXPECT_EQ("2A A1 21 7F", upperHex(pack(tx, 4).buffer));
}

TEST(R2sCodec, UnknownFeaturePairsAreSkipped) {
  struct Case {
    const char* name;
    bool rx;
    Bytes bytes;
    uint32_t kind;  // of the one feature stored
  };
  // A feature is recognised by its type and length nibbles together, and an unknown pair is
  // stepped over by its length: 0x52 skips two value bytes, 0x00 none. 0x4C is a known pair in an
  // Rx header only, since the Tx feature of type 4 has length 3.
  const Case cases[] = {
      {"unknown type before SQI", true, {0x3A, 0x99, 0x52, 0x00, 0x00, 0x11, 0xA2}, R2S_PROTO_SQI},
      {"Tx CLIMAX in an Rx header", true, {0x3A, 0x99, 0x21, 0x7F, 0x11, 0xA2}, R2S_PROTO_SQI},
      {"RRC of 2 bytes", true, {0x3A, 0x99, 0x32, 0x01, 0x02, 0x11, 0xA2}, R2S_PROTO_SQI},
      {"empty feature", true, {0x3A, 0x99, 0x00, 0x11, 0xA2}, R2S_PROTO_SQI},
      {"Rx SQI in a Tx header", false, {0x2A, 0xA1, 0x11, 0xA2, 0x21, 0x7F}, R2S_PROTO_CLIMAX_TIME_DELAY},
      {"Rx MAM in a Tx header", false, cat(cat({0x2A, 0xA1}, kMamBytes), {0x31, 0x01}), R2S_PROTO_RRC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r2s_proto p;
    r2s_proto_init(&p, 0);
    const int result = c.rx ? r2s_proto_unpack_rx(&p, c.bytes.data(), int(c.bytes.size()))
                            : r2s_proto_unpack_tx(&p, c.bytes.data(), int(c.bytes.size()));
    EXPECT_EQ(0, result);
    ASSERT_EQ(1u, p.additional_count);
    EXPECT_EQ(c.kind, p.additional[0].kind);
  }
  // With X = 0 nothing after the header is looked at.
  const Bytes plain = {0x3A, 0x98, 0x11};
  r2s_proto p;
  r2s_proto_init(&p, 0);
  EXPECT_EQ(0, r2s_proto_unpack_rx(&p, plain.data(), 3));
  EXPECT_EQ(0u, p.additional_count);
}

TEST(R2sCodec, SixteenFeaturesAtMost) {
  r2s_proto p;
  r2s_proto_init(&p, 0);
  rxHeader(p);
  // Each quality index equals its position, so slot 15 holding 15 proves that the seventeenth was
  // dropped and did not overwrite an earlier one.
  for (unsigned long i = 0; i < 17; ++i) r2s_proto_add_rx_sqi(&p, i, 1);
  ASSERT_EQ(16u, p.additional_count);
  EXPECT_EQ(15u, p.additional[15].rx_sqi.quality_index);
  const Packed out = pack(p, 64);
  ASSERT_EQ(2 + 16 * 2, out.result);

  // Seventeen on the wire: sixteen stored, the rest not read.
  Bytes wire(out.buffer.begin(), out.buffer.begin() + out.result);
  // One more well-formed SQI, so the decoder stops because its record is full and not because of
  // bad input; the result is still 0.
  wire.push_back(0x11);
  wire.push_back(0xFF);
  r2s_proto decoded;
  r2s_proto_init(&decoded, 0);
  EXPECT_EQ(0, r2s_proto_unpack_rx(&decoded, wire.data(), int(wire.size())));
  EXPECT_EQ(16u, decoded.additional_count);
  EXPECT_EQ(0, std::memcmp(&p, &decoded, sizeof p));

  r2s_proto tx;
  r2s_proto_init(&tx, 0);
  const r2s_proto_tx_additional_rrm rrm = {1, 2};
  for (int i = 0; i < 17; ++i) r2s_proto_add_tx_rrm(&tx, &rrm);
  EXPECT_EQ(16u, tx.additional_count);
  r2s_proto_reset_additionals(&tx);
  EXPECT_EQ(0u, tx.additional_count);
}

TEST(R2sCodec, SourceComparison) {
  r2s_proto a, b;
  r2s_proto_init(&a, R2S_PROTO_TYPE_TX);
  a.ssrc = 100, a.src_addr = 0x0100000A;
  b = a;
  EXPECT_EQ(0, cmp_r2s_proto_source(&a, &b));
  b.src_addr = 0x0200000A;
  // The result is the second record's value minus the first's: 0x0200000A - 0x0100000A here, and
  // 90 - 100 = -10 for the SSRC below.
  EXPECT_EQ(0x01000000, cmp_r2s_proto_source(&a, &b));
  b.ssrc = 90;
  EXPECT_EQ(-10, cmp_r2s_proto_source(&a, &b)) << "the SSRC before the address";
  b.type = R2S_PROTO_TYPE_RX;
  EXPECT_EQ(1, cmp_r2s_proto_source(&a, &b)) << "the type before the SSRC";
  b = a;
  b.rx.sct = 1;
  r2s_proto_add_rx_sqi(&b, 1, 1);
  EXPECT_EQ(0, cmp_r2s_proto_source(&a, &b)) << "the content is not compared";
  EXPECT_EQ(-1, cmp_r2s_proto_source(nullptr, &b));
  EXPECT_EQ(-1, cmp_r2s_proto_source(&a, nullptr));
}

// An RTP packet of profile 0x0167 around one extension's content, padded
// to whole words.
Bytes rtpWith(const Bytes& content, uint16_t sequence) {
  // The RTP extension length counts 32-bit words, so the content must fill them: the 15 bytes of
  // the MAM vector grow to 16 and give a length of 4.
  Bytes padded = content;
  while (padded.size() % 4) padded.push_back(0);
  // 0x90 is RTP version 2 with the extension bit, 0x08 payload type 8. Then come the sequence
  // number, the timestamp 160, the SSRC, and the extension's profile and length in words.
  Bytes p = {0x90, 0x08, uint8_t(sequence >> 8),    uint8_t(sequence), 0, 0, 0, 160, 0x11, 0x22, 0x33, 0x44, 0x01,
             0x67, 0,    uint8_t(padded.size() / 4)};
  p.insert(p.end(), padded.begin(), padded.end());
  p.insert(p.end(), 20, 0xD5);  // voice
  return p;
}

TEST(R2sCodec, TsharkReadsWhatTheEncoderWrites) {
  // The positions matter: column 0 is the profile and columns 1 to 7 are the header bits that the
  // loop below joins into one string. The remaining columns are looked up by name.
  const std::vector<std::string> fields = {
      "rtp.ext.profile",
      "rtp.ext.ed137a.ptt_type",
      "rtp.ext.ed137a.squ",
      "rtp.ext.ed137a.ptt_id",
      "rtp.ext.ed137a.pm",
      "rtp.ext.ed137a.ptts",
      "rtp.ext.ed137a.sct",
      "rtp.ext.ed137a.x",
      "rtp.ext.ed137a.ft.type",
      "rtp.ext.ed137a.ft.len",
      "rtp.ext.ed137a.ft.sqi.qidx",
      "rtp.ext.ed137a.ft.sqi.qidx-ml",
      "rtp.ext.ed137a.ft.climax_delay.relative_value",
      "rtp.ext.ed137b.ft.rrc.mstxf1",
      "rtp.ext.ed137b.ft.rrc.murxf2",
      "rtp.ext.ed137a.ft.value",
      "rtp.ext.ed137b.ft.climax_ddc.mam_tqg",
      "rtp.ext.ed137b.ft.climax_ddc.mam_t1",
      "rtp.ext.ed137b.ft.climax_ddc.mam_t2",
      "rtp.ext.ed137b.ft.climax_ddc.mam_tsd",
      "rtp.ext.ed137b.ft.climax_ddc.mam_tj1",
      "rtp.ext.ed137b.ft.climax_ddc.mam_tid",
      "rtp.ext.ed137b.ft.climax_ddc.rmm_tqv",
      "rtp.ext.ed137b.ft.climax_ddc.rmm_t1",
      "_ws.malformed",
      "_ws.expert.message",
  };
  // Header "PTT type, SQU, PTT id, mute, summation, SCT, X"; features as
  // field -> value (every occurrence, joined by '|').
  using Fields = std::map<std::string, std::string>;
  // The values of kMam in decimal, as tshark prints them: 0x123456 is 1193046 and 0xABCD is 43981.
  const Fields mam = {
      {"rtp.ext.ed137b.ft.climax_ddc.mam_tqg", "1"},      {"rtp.ext.ed137b.ft.climax_ddc.mam_t1", "1193046"},
      {"rtp.ext.ed137b.ft.climax_ddc.mam_t2", "8388607"}, {"rtp.ext.ed137b.ft.climax_ddc.mam_tsd", "258"},
      {"rtp.ext.ed137b.ft.climax_ddc.mam_tj1", "43981"},  {"rtp.ext.ed137b.ft.climax_ddc.mam_tid", "65535"}};
  struct Expect {
    const char* header;
    const char* types;
    const char* lengths;
    // Only the listed fields are compared; other feature columns of the row may hold anything.
    Fields features;
  };
  const std::map<std::string, Expect> expected = {
      {"rx header", {"1 1 42 0 1 1 0", "", "", {}}},
      {"rx every header bit", {"7 1 63 1 1 1 0", "", "", {}}},
      {"rx sqi",
       {"1 1 42 0 1 1 1", "0x01", "1", {{"rtp.ext.ed137a.ft.sqi.qidx", "20"}, {"rtp.ext.ed137a.ft.sqi.qidx-ml", "2"}}}},
      {"rx rrc short",
       {"1 1 42 0 1 1 1", "0x03", "1", {{"rtp.ext.ed137b.ft.rrc.mstxf1", "1"}, {"rtp.ext.ed137b.ft.rrc.murxf2", "1"}}}},
      {"rx rrc long", {"1 1 42 0 1 1 1", "0x03", "4", {{"rtp.ext.ed137a.ft.value", "a5801234"}}}},
      {"rx mam", {"1 1 42 0 1 1 1", "0x04", "12", mam}},
      {"rx every feature",
       {"1 1 42 0 1 1 1", "0x01|0x03|0x03|0x04", "1|1|4|12",
        [&] {
          // Starts from the MAM values and adds the rest. The short RRC is 0x5A, whose top bit
          // makes mstxf1 0, while the long one shows up only as the raw value ff4000ff.
          Fields f = mam;
          f["rtp.ext.ed137a.ft.sqi.qidx"] = "31";
          f["rtp.ext.ed137a.ft.sqi.qidx-ml"] = "7";
          f["rtp.ext.ed137b.ft.rrc.mstxf1"] = "0";
          f["rtp.ext.ed137a.ft.value"] = "ff4000ff";
          return f;
        }()}},
      {"tx header", {"1 0 42 1 0 0 0", "", "", {}}},
      {"tx every header bit", {"7 0 63 1 1 0 0", "", "", {}}},
      {"tx climax time delay",
       {"1 0 42 1 0 0 1", "0x02", "1", {{"rtp.ext.ed137a.ft.climax_delay.relative_value", "127"}}}},
      {"tx rrc",
       {"1 0 42 1 0 0 1", "0x03", "1", {{"rtp.ext.ed137b.ft.rrc.mstxf1", "0"}, {"rtp.ext.ed137b.ft.rrc.murxf2", "0"}}}},
      {"tx rrm",
       {"1 0 42 1 0 0 1",
        "0x04",
        "3",
        {{"rtp.ext.ed137b.ft.climax_ddc.rmm_tqv", "1"}, {"rtp.ext.ed137b.ft.climax_ddc.rmm_t1", "258"}}}},
      {"tx every feature",
       {"1 0 42 1 0 0 1",
        "0x02|0x03|0x04",
        "1|1|3",
        {{"rtp.ext.ed137a.ft.climax_delay.relative_value", "0"},
         {"rtp.ext.ed137b.ft.rrc.mstxf1", "1"},
         {"rtp.ext.ed137b.ft.rrc.murxf2", "1"},
         {"rtp.ext.ed137b.ft.climax_ddc.rmm_tqv", "0"},
         {"rtp.ext.ed137b.ft.climax_ddc.rmm_t1", "8388607"}}}},
  };

  std::vector<Bytes> packets;
  for (const Vector& v : vectors()) {
    const Packed out = pack(built(v), 64);
    ASSERT_GT(out.result, 0) << v.name;
    // The sequence number is the packet's index, so the packets form one gapless stream in the
    // order of vectors().
    packets.push_back(rtpWith(Bytes(out.buffer.begin(), out.buffer.begin() + out.result), uint16_t(packets.size())));
  }
  const tshark::Decoded d = tshark::decodeUdp(packets, 5004, "rtp", fields);
  ASSERT_TRUE(d.ok) << d.error;

  // Every name asked for has to be in fields, since the index returned is used on the row without
  // a further check.
  auto column = [&](const std::string& name) {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i] == name) return i;
    return fields.size();
  };
  for (size_t i = 0; i < vectors().size(); ++i) {
    const Vector& v = vectors()[i];
    SCOPED_TRACE(v.name);
    const std::vector<std::string>& row = d.rows[i];
    // at() throws for a vector without an entry, so a missing expectation cannot pass unnoticed.
    const Expect& e = expected.at(v.name);
    EXPECT_EQ("0x0167", row[0]);
    std::string header;
    for (size_t c = 1; c <= 7; ++c) header += (c > 1 ? " " : "") + row[c];
    EXPECT_EQ(e.header, header);
    EXPECT_EQ(e.types, row[column("rtp.ext.ed137a.ft.type")]);
    EXPECT_EQ(e.lengths, row[column("rtp.ext.ed137a.ft.len")]);
    for (const auto& f : e.features) EXPECT_EQ(f.second, row[column(f.first)]) << f.first;
    // Empty columns here mean that the dissector neither gave up on the packet nor attached a
    // remark to it, which the field values alone would not show.
    EXPECT_EQ("", row[column("_ws.malformed")]);
    EXPECT_EQ("", row[column("_ws.expert.message")]);
  }
}

}  // namespace
