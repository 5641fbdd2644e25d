// Scalar values: comparisons, ENUMERATED and named-number names, OBJECT
// IDENTIFIER content octets, bit and octet strings, copies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "testing/HandTypes.h"

using namespace ASN1;

namespace {

// Pins how scalar ASN.1 values compare, turn into names or content octets, and survive copying.
// Most tests walk a table of rows; where a row carries a description pointer, the enumerated tests
// create the value through that description and downcast it, so the object's real type is checked
// as well. Ordering tables reduce do_compare to -1, 0 or 1 with this helper and then swap the
// operands, so the sign matters there and not the size of the result. Copies come from do_clone
// and are owned by the test through a unique_ptr. Each test builds its own values, so the tests do
// not depend on each other's order.
int sign(int x) { return (x > 0) - (x < 0); }

// ---- INTEGER -------------------------------------------------------------

typedef Constrained_INTEGER<FixedConstraint, 0, 4294967295u> UInt32;
// The negative lower bound matters: the ordering table expects -1 to sort below 0 under this
// description.
typedef Constrained_INTEGER<FixedConstraint, -128, 127> Int8;
// With a lower bound of 0 the same bits are ordered as unsigned, even for a stored -1.
typedef Constrained_INTEGER<FixedConstraint, 0, 1023> Int10;

// 4294967295 has the same 32 bits as -1, so a signed comparison would put it below zero. The
// second value is never assigned, which also pins that a default value sorts below the maximum.
TEST(ScalarInteger, FullUnsignedRange) {
  UInt32 big, zero;
  big = 4294967295u;
  EXPECT_EQ(4294967295u, big.getValue());
  EXPECT_TRUE(big.isUnsigned());
  EXPECT_GT(big.do_compare(zero), 0);
  EXPECT_LT(zero.do_compare(big), 0);
}

TEST(ScalarInteger, SignedOrderingWhereTheDescriptionSaysSigned) {
  const struct {
    // Untyped, so one table can hold addresses of different description types; it goes to the
    // INTEGER constructor as it is.
    const void* info;
    int a, b, expected;
  } table[] = {
      {&Int8::theInfo, -1, 0, -1},
      {&INTEGER::theInfo, -1, 0, -1},
      {&INTEGER::theInfo, 2147483647, -1, 1},
      {&INTEGER::theInfo, -2147483647 - 1, 2147483647, -1},
      {&Int10::theInfo, -1, 0, 1},  // unsigned: -1 is 4294967295
      {&INTEGER::theInfo, 7, 7, 0},
  };
  // The extreme rows rule out comparing by subtraction: 2147483647 minus -1 does not fit an int
  // and would come out with the wrong sign.
  for (const auto& row : table) {
    INTEGER a(row.a, row.info), b(row.b, row.info);
    EXPECT_EQ(row.expected, sign(a.do_compare(b))) << row.a << " " << row.b;
    EXPECT_EQ(-row.expected, sign(b.do_compare(a))) << row.a << " " << row.b;
  }
}

// Both numbers lie above the upper bound of 1023, yet they are stored and read back unchanged,
// through setValue and through assignment from an unsigned. Code that needs a value in range has
// to check it separately.
TEST(ScalarInteger, StoringNeverChecksTheRange) {
  std::unique_ptr<AbstractData> v(Int10::theInfo.create(&Int10::theInfo));
  Int10& i = dynamic_cast<Int10&>(*v);
  i.setValue(5000);
  EXPECT_EQ(5000, i.getValue());
  i = 70000u;
  EXPECT_EQ(70000u, i.getValue());
}

TEST(ScalarInteger, CloneKeepsDescriptionClassAndValue) {
  INTEGER plain(-9, &INTEGER::theInfo);
  std::unique_ptr<AbstractData> c(plain.do_clone());
  // The pointer itself is compared: a clone shares the description of its source and does not get
  // a new one.
  EXPECT_EQ(&INTEGER::theInfo, c->info());
  EXPECT_EQ(-9, dynamic_cast<INTEGER&>(*c).getValue());

  Int10 ranged;
  ranged = 1000u;
  std::unique_ptr<AbstractData> rc(ranged.do_clone());
  // A fatal check, because the static_cast on the next line is undefined if the clone is not an
  // Int10.
  ASSERT_NE(nullptr, dynamic_cast<Int10*>(rc.get()));
  EXPECT_EQ(1000u, static_cast<Int10&>(*rc).getValue());
}

TEST(ScalarIntegerWithNamedNumber, NamesAndValues) {
  // The description refers to this array by pointer, so the array has to live as long as the
  // description does.
  static const IntegerWithNamedNumber::NameEntry entries[] = {{-5, "minusFive"}, {0, "zero"}, {7, "seven"}};
  // The 3 at the end is the number of entries and has to change together with the array.
  static const IntegerWithNamedNumber::InfoType info = {
      {{&IntegerWithNamedNumber::create, 2}, Unconstrained, 0, 4294967295u}, entries, 3};
  IntegerWithNamedNumber v(&info);
  std::string name = "untouched";
  const struct {
    int value;
    const char* name;
  } table[] = {{-5, "minusFive"}, {0, "zero"}, {7, "seven"}, {-6, nullptr}, {1, nullptr}, {8, nullptr}};
  for (const auto& row : table) {
    v.setValue(row.value);
    // Set again for each row, so that a failed lookup can be seen to leave the caller's string
    // alone. The misses -6, 1 and 8 lie below, between and above the named numbers.
    name = "untouched";
    EXPECT_EQ(row.name != nullptr, v.getName(name)) << row.value;
    EXPECT_EQ(row.name ? row.name : "untouched", name) << row.value;
  }
  EXPECT_TRUE(v.setFromName("minusFive"));
  EXPECT_EQ(-5, v.getValue());
  // A failed lookup keeps the old value, -5. ENUMERATED behaves differently: there an unknown name
  // changes the value.
  EXPECT_FALSE(v.setFromName("eight"));
  EXPECT_EQ(-5, v.getValue());
  std::unique_ptr<AbstractData> c(v.do_clone());
  EXPECT_NE(nullptr, dynamic_cast<IntegerWithNamedNumber*>(c.get()));
}

// ---- BOOLEAN, NULL -----------------------------------------------------

TEST(ScalarBoolean, FalseBeforeTrue) {
  // The first value is default-constructed, so this also pins false as the default.
  BOOLEAN f, t(true, &BOOLEAN::theInfo);
  EXPECT_FALSE(f.getValue());
  EXPECT_LT(f.do_compare(t), 0);
  EXPECT_GT(t.do_compare(f), 0);
  EXPECT_EQ(0, t.do_compare(t));
  std::unique_ptr<AbstractData> c(t.do_clone());
  EXPECT_TRUE(dynamic_cast<BOOLEAN&>(*c).getValue());
  Null a, b;
  EXPECT_EQ(0, a.do_compare(b));
}

// ---- ENUMERATED ----------------------------------------------------------

struct NameRow {
  // Also supplies the create function, so each row yields an object of the type it describes.
  const ENUMERATED::InfoType* info;
  int value;
  const char* name;  // null: no item has the number
};

// Covers gaps and both ends of each number range, negative numbers included. For ErrorCause 13 the
// lookup returns false, the caller's string stays "untouched", and the form without an argument
// returns an empty string.
TEST(ScalarEnumerated, NamesOfNumbers) {
  const NameRow table[] = {
      {&Hand::ErrorCause::theInfo, 4, "unexpectedMsgType"},
      {&Hand::ErrorCause::theInfo, 0, "invalidParams"},
      {&Hand::ErrorCause::theInfo, 12, "destroyInProgress"},
      {&Hand::ErrorCause::theInfo, 13, nullptr},
      {&Hand::ErrorCause::theInfo, -1, nullptr},
      {&Hand::Payload::theInfo, 123, "ptR2S"},
      {&Hand::Payload::theInfo, 13, "ptG728"},
      {&Hand::Payload::theInfo, 14, nullptr},
      {&Hand::RadioStandby::theInfo, -1, "not-use"},
      {&Hand::RadioStandby::theInfo, 0, "active"},
      {&Hand::RadioStandby::theInfo, 1, "standby"},
      {&Hand::IpQoSDSCP::theInfo, 8, "cs1"},
      {&Hand::IpQoSDSCP::theInfo, 9, nullptr},
      {&Hand::IpQoSDSCP::theInfo, 1, "le"},
      {&Hand::IpQoSDSCP::theInfo, 23, "count"},
      {&Hand::IpQoSDSCP::theInfo, 44, "voice-admit"},
      {&Hand::CountersNSizes::theInfo, 2, "ggsChannelsCount"},
      {&Hand::CountersNSizes::theInfo, 1, "v1radioChannelsCount"},
      {&Hand::CountersNSizes::theInfo, 3, "dconChannelsCount"},
      {&Hand::CountersNSizes::theInfo, 0, nullptr},
  };
  for (const NameRow& row : table) {
    std::unique_ptr<AbstractData> v(row.info->create(row.info));
    ENUMERATED& e = dynamic_cast<ENUMERATED&>(*v);
    e.setValue(row.value);
    std::string name = "untouched";
    EXPECT_EQ(row.name != nullptr, e.getName(name)) << row.value;
    EXPECT_EQ(row.name ? row.name : "untouched", name) << row.value;
    // This form has no way to report a miss except by the empty string, unlike the one above,
    // which returns a bool.
    EXPECT_EQ(row.name ? row.name : "", e.getName()) << row.value;
  }
}

// Several names may share one number. In CountersNSizes both "v2radioChannelsCount" and
// "radioChannelsMaxCount" give 2, while looking up 2 gives "ggsChannelsCount", so going from name
// to number and back need not return the same name.
TEST(ScalarEnumerated, NumbersOfNames) {
  const NameRow table[] = {
      {&Hand::ErrorCause::theInfo, 5, "internal"},
      {&Hand::ErrorCause::theInfo, 0, "invalidParams"},
      {&Hand::Payload::theInfo, 123, "ptR2S"},
      {&Hand::Payload::theInfo, 12, "ptT38-TCP-TPKT"},
      {&Hand::RadioStandby::theInfo, -1, "not-use"},
      {&Hand::RadioStandby::theInfo, 1, "standby"},
      {&Hand::IpQoSDSCP::theInfo, 23, "count"},
      {&Hand::IpQoSDSCP::theInfo, 10, "af11"},
      {&Hand::CountersNSizes::theInfo, 2, "v2radioChannelsCount"},
      {&Hand::CountersNSizes::theInfo, 2, "radioChannelsMaxCount"},
  };
  for (const NameRow& row : table) {
    std::unique_ptr<AbstractData> v(row.info->create(row.info));
    ENUMERATED& e = dynamic_cast<ENUMERATED&>(*v);
    // Starts from a number that no row expects, so a name that maps to 0, such as "invalidParams",
    // proves that a value was really stored.
    e.setValue(99);
    EXPECT_TRUE(e.setFromName(row.name)) << row.name;
    EXPECT_EQ(row.value, e.getValue()) << row.name;
  }
}

// After a failed lookup the value is the maximum plus one: 12 becomes 13 for ErrorCause, 1 becomes
// 2 for RadioStandby, 123 becomes 124 for Payload. A caller that ignores the false result
// therefore still holds a value that fails isStrictlyValid.
TEST(ScalarEnumerated, UnknownNameLeavesOneAboveTheMaximum) {
  const struct {
    const ENUMERATED::InfoType* info;
    const char* name;
    int after;
  } table[] = {
      {&Hand::ErrorCause::theInfo, "nosuch", 13},
      {&Hand::ErrorCause::theInfo, "Internal", 13},      // case matters
      {&Hand::ErrorCause::theInfo, "intern", 13},        // whole names only
      {&Hand::ErrorCause::theInfo, "internalx", 13},
      {&Hand::RadioStandby::theInfo, "not-use=-1", 2},   // the number is not part of the name
      {&Hand::RadioStandby::theInfo, "", 2},
      {&Hand::Payload::theInfo, "ptR2S=123", 124},
  };
  for (const auto& row : table) {
    std::unique_ptr<AbstractData> v(row.info->create(row.info));
    ENUMERATED& e = dynamic_cast<ENUMERATED&>(*v);
    EXPECT_FALSE(e.setFromName(row.name)) << row.name;
    EXPECT_EQ(row.after, e.getValue()) << row.name;
    EXPECT_FALSE(e.isStrictlyValid());
  }
}

TEST(ScalarEnumerated, DescriptionFlagsCopiesAndOrder) {
  Hand::ErrorCause a(Hand::ErrorCause::busError);
  Hand::Payload p;
  EXPECT_EQ(12, a.getMaximum());
  EXPECT_TRUE(a.extendable());
  EXPECT_FALSE(p.extendable());
  EXPECT_TRUE(a.isStrictlyValid());
  a.setValue(-7);
  EXPECT_TRUE(a.isStrictlyValid());  // no lower check

  // Assignment copies the number and keeps the description.
  p.setValue(123);
  // Assigning through the base type allows a number from a different enumeration.
  ENUMERATED& base = a;
  base = p;
  // 123 is above ErrorCause's maximum of 12, so assignment does no range check either.
  EXPECT_EQ(123, a.getValue());
  EXPECT_EQ(&Hand::ErrorCause::theInfo, a.info());

  Hand::ErrorCause lo(Hand::ErrorCause::invalidSlot), hi(Hand::ErrorCause::internal);
  EXPECT_LT(lo.do_compare(hi), 0);
  EXPECT_GT(hi.do_compare(lo), 0);
  Hand::RadioStandby minMost, maxMost;
  // The difference of these two is -4294967295, which wraps to 1 in 32 bits and would turn the
  // order round.
  minMost.setValue(-2147483647 - 1);
  maxMost.setValue(2147483647);
  EXPECT_LT(minMost.do_compare(maxMost), 0);  // no wrapped difference
  EXPECT_GT(maxMost.do_compare(minMost), 0);

  std::unique_ptr<AbstractData> c(hi.do_clone());
  ASSERT_NE(nullptr, dynamic_cast<Hand::ErrorCause*>(c.get()));
  EXPECT_EQ(5, static_cast<Hand::ErrorCause&>(*c).getValue());
}

// ---- OBJECT IDENTIFIER ---------------------------------------------------

std::vector<char> bytes(std::initializer_list<int> list) {
  std::vector<char> v;
  // The octets arrive as ints because a value such as 0x86 in a braced list of char is a narrowing
  // error where char is signed.
  for (int b : list) v.push_back(static_cast<char>(b));
  return v;
}

// The first two arcs share one number, 40 times the first plus the second: 1 and 2 give 42, or
// 0x2A. Each number is then written in groups of seven bits, highest first, with the top bit set
// on all but the last octet: 840 is 6 * 128 + 72, giving 0x86 0x48. The largest arc, 4294967295,
// needs five octets.
TEST(ScalarObjectIdentifier, EncodeContentOctets) {
  const struct {
    std::vector<uint32_t> arcs;
    std::vector<char> octets;
  } table[] = {
      {{1, 2, 840, 113549}, bytes({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D})},
      {{1}, {}},
      {{}, {}},
      {{0, 39}, bytes({0x27})},
      {{2, 0}, bytes({0x50})},
      {{1, 3, 6, 1, 4, 1, 127, 128}, bytes({0x2B, 6, 1, 4, 1, 0x7F, 0x81, 0x00})},
      {{1, 3, 4294967295u}, bytes({0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F})},
  };
  for (const auto& row : table) {
    OBJECT_IDENTIFIER oid;
    oid.arcs = row.arcs;
    std::vector<char> out;
    oid.encodeCommon(out);
    EXPECT_EQ(row.octets, out) << row.arcs.size();
    // A single arc encodes to nothing, so decoding could not give it back.
    if (row.arcs.size() >= 2) {
      OBJECT_IDENTIFIER back;
      EXPECT_TRUE(back.decodeCommon(out.data(), static_cast<unsigned>(out.size())));
      EXPECT_EQ(row.arcs, back.arcs);
    }
  }
}

// Numbers from 80 up belong to first arc 2: 0x81 0x00 is 128, which splits into 2 and 48. Below
// that, 40 gives {1, 0} and 39 gives {0, 39}. Input that ends on an octet with its top bit set is
// truncated and fails. Empty input succeeds with no arcs.
TEST(ScalarObjectIdentifier, DecodeContentOctets) {
  const struct {
    std::vector<char> octets;
    bool ok;
    std::vector<uint32_t> arcs;
  } table[] = {
      {bytes({0x50}), true, {2, 0}},
      {bytes({0x28}), true, {1, 0}},
      {bytes({0x27}), true, {0, 39}},
      {bytes({0x81, 0x00}), true, {2, 48}},
      {{}, true, {}},
      {bytes({0x2A, 0x86}), false, {1, 2}},   // truncated: the arcs before it stay
      {bytes({0x86}), false, {}},
      {bytes({0x2A, 0x03, 0xFF}), false, {1, 2, 3}},
  };
  for (const auto& row : table) {
    OBJECT_IDENTIFIER oid;
    // Old arcs that must be gone afterwards, also when decoding fails or the input is empty.
    oid.arcs = {9, 9, 9};
    EXPECT_EQ(row.ok, oid.decodeCommon(row.octets.data(), static_cast<unsigned>(row.octets.size())));
    EXPECT_EQ(row.arcs, oid.arcs);
  }
}

// The first differing arc decides, and a prefix sorts before the longer identifier. Arcs are
// unsigned: 4294967295 has to sort above 1, though a signed reading would make it -1.
TEST(ScalarObjectIdentifier, Ordering) {
  const struct {
    std::vector<uint32_t> a, b;
    int expected;
  } table[] = {
      {{1, 2, 3}, {1, 2, 4}, -1},
      {{1, 2}, {1, 2, 0}, -1},
      {{1, 2, 3}, {1, 2, 3}, 0},
      {{1, 4294967295u}, {1, 1}, 1},
      {{}, {}, 0},
  };
  for (const auto& row : table) {
    OBJECT_IDENTIFIER a, b;
    a.arcs = row.a;
    b.arcs = row.b;
    EXPECT_EQ(row.expected, sign(a.do_compare(b)));
    EXPECT_EQ(-row.expected, sign(b.do_compare(a)));
  }
  OBJECT_IDENTIFIER a;
  a.arcs = {1, 3, 6};
  std::unique_ptr<AbstractData> c(a.do_clone());
  EXPECT_EQ(a.arcs, dynamic_cast<OBJECT_IDENTIFIER&>(*c).arcs);
}

// ---- BIT STRING ----------------------------------------------------------

BIT_STRING bits(unsigned count, std::initializer_list<int> packed) {
  BIT_STRING b;
  // The size comes first, because it creates the bytes that the loop writes into. The list must
  // not hold more bytes than the count needs.
  b.resize(count);
  size_t i = 0;
  // Whole bytes are written, so padding bits can be set too; the row with 0xDF depends on that.
  for (int byte : packed) b.getData()[i++] = static_cast<char>(byte);
  return b;
}

// Bits count from the top of each byte: 0xC0 starts 110 and 0xA0 starts 101. Bytes compare as
// unsigned, so 0x90 is above 0x60 although it is negative as a signed char. With three bits, 0xDF
// is also 110 and equals 0xC0.
TEST(ScalarBitString, Ordering) {
  const struct {
    BIT_STRING a, b;
    int expected;
  } table[] = {
      {bits(3, {0xC0}), bits(3, {0xA0}), 1},  // the second bit decides
      {bits(8, {0x90}), bits(8, {0x60}), 1},
      {bits(8, {0x01}), bits(8, {0x02}), -1},
      {bits(3, {0xC0}), bits(4, {0xC0}), -1},  // equal bytes: by bit count
      {bits(12, {0xFF, 0x10}), bits(12, {0xFF, 0x10}), 0},
      {bits(3, {0xC0}), bits(3, {0xDF}), 0},   // padding bits are not part of the value
      {bits(0, {}), bits(0, {}), 0},
  };
  for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
    EXPECT_EQ(table[i].expected, sign(table[i].a.do_compare(table[i].b))) << i;
    EXPECT_EQ(-table[i].expected, sign(table[i].b.do_compare(table[i].a))) << i;
  }
}

TEST(ScalarBitString, BitsSizeAndCopies) {
  BIT_STRING b;
  EXPECT_EQ(0u, b.size());
  b.resize(10);
  // Ten bits round up to two bytes.
  EXPECT_EQ(2u, b.getData().size());
  b.set(0);
  b.set(9);
  b.set(10);  // beyond: ignored
  EXPECT_TRUE(b[0]);
  EXPECT_TRUE(b[9]);
  EXPECT_FALSE(b[10]);
  EXPECT_EQ(char(0x80), b.getData()[0]);
  // Bit 9 is the second bit of the second byte, 0x80 shifted right by one.
  EXPECT_EQ(char(0x40), b.getData()[1]);
  b.clear(0);
  EXPECT_FALSE(b[0]);
  // Nine bits still take two bytes, so the byte holding bit 9 stays; the bit itself has to be
  // cleared, or it would reappear on growing.
  b.resize(9);  // drops bit 9; growing again gives a clear bit
  b.resize(10);
  EXPECT_FALSE(b[9]);
  b.set(3);
  std::unique_ptr<AbstractData> c(b.do_clone());
  BIT_STRING& copy = dynamic_cast<BIT_STRING&>(*c);
  EXPECT_EQ(10u, copy.size());
  EXPECT_TRUE(copy[3]);
  EXPECT_EQ(0, copy.do_compare(b));
}

// ---- OCTET STRING --------------------------------------------------------

TEST(ScalarOctetString, OrderingConstructionAndConversion) {
  OCTET_STRING ab(bytes({0x61, 0x62})), abc(bytes({0x61, 0x62, 0x63}));
  // Checks the exact result, not just its sign, for a string and its prefix.
  EXPECT_EQ(-1, ab.do_compare(abc));
  EXPECT_EQ(1, abc.do_compare(ab));
  // As signed chars these would be -128 and 127, and the order would be reversed.
  OCTET_STRING high(bytes({0x80})), low(bytes({0x7F}));
  EXPECT_GT(high.do_compare(low), 0);

  OCTET_STRING filled(3, 'z');
  EXPECT_EQ("zzz", std::string(filled));
  OCTET_STRING withZero(bytes({0x61, 0x00, 0x62}));
  // The length is given because a plain literal would end at the zero byte; the conversion has to
  // keep all three bytes.
  EXPECT_EQ(std::string("a\0b", 3), std::string(withZero));
  EXPECT_TRUE(OCTET_STRING().empty());

  std::unique_ptr<AbstractData> c(withZero.do_clone());
  OCTET_STRING& copy = dynamic_cast<OCTET_STRING&>(*c);
  EXPECT_EQ(0, copy.do_compare(withZero));
  // Changing the copy must not reach the original, which keeps its three bytes.
  copy.push_back('!');
  EXPECT_EQ(3u, withZero.size());
}

}  // namespace
