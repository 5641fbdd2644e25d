// The BER coder: the octets written for each kind and for the link message,
// tags (automatic, own type tags, high tag numbers), lengths in their three
// forms, what reads back, the lenient reading of SEQUENCE contents, and the
// reader's refusal of input whose lengths or tags run past the end of the
// input or of the enclosing element. Every decoding reads from an
// exact-size heap copy, so AddressSanitizer sees any read past the end.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/BERDecoder.h"
#include "asn1/BEREncoder.h"
#include "asn1/BERTags.h"
#include "asn1/CoderEnv.h"
#include "asn1/DataLengthCounter.h"
#include "testing/HandTypes.h"
#include "testing/Hex.h"
#include "tests/asn1/TestBase.h"

namespace {

using ASN1::AbstractData;
using Value = std::unique_ptr<AbstractData>;

typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 4294967295u> IntUnsigned32;
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, -128, 127> IntSigned8;

// Parses and prints the text again, so an expected value may be written in capitals while toHex
// prints small letters.
std::string canonicalHex(const std::string& text) { return toHex(fromHex(text)); }

// Appends to out and never clears it. LongLengths therefore clears the vector between encodings,
// and the test of failed writes relies on the octets already there.
bool encodeBER(const AbstractData& value, std::vector<char>& out) {
  ASN1::CoderEnv env(ASN1::CoderEnv::ber);
  return ASN1::encode(value, &env, std::back_inserter(out));
}

// The failure text can't equal any hex string, so a comparison with expected octets fails and
// shows the reason.
std::string berHex(const AbstractData& value) {
  std::vector<char> out;
  if (!encodeBER(value, out)) return "(not encoded)";
  return toHex(out);
}

// Decodes from a heap copy of exactly the octets.
bool decodeBER(const std::vector<char>& octets, AbstractData& value) {
  std::unique_ptr<char[]> exact(new char[octets.size() + 1]);
  // The data() of an empty vector may be null, which memcpy must not be given even for a length of
  // zero.
  if (!octets.empty()) std::memcpy(exact.get(), octets.data(), octets.size());
  const char* first = exact.get();
  ASN1::CoderEnv env(ASN1::CoderEnv::ber);
  return ASN1::decode(first, first + octets.size(), &env, value, true);
}

bool decodeHex(const std::string& hex, AbstractData& value) { return decodeBER(fromHex(hex), value); }

// Builds an initial value of whatever type info describes, through the create function in the
// description. The pointer is untyped so that the tables can mix descriptions of different kinds;
// it must point to a record that begins with an AbstractData::InfoType.
Value make(const void* info) {
  const AbstractData::InfoType* d = static_cast<const AbstractData::InfoType*>(info);
  return Value(d->create(info));
}

// Takes 64 bits so that a case can name numbers above INT_MAX, then keeps the low 32 bits as an
// int. 4294967295 is stored as -1 and 2147483648 as INT_MIN; the type's constraint decides whether
// they are written as unsigned.
Value integer(const void* info, int64_t v) {
  Value i = make(info);
  static_cast<ASN1::INTEGER&>(*i).setValue(static_cast<int>(static_cast<uint32_t>(v)));
  return i;
}

Value enumerated(const ASN1::ENUMERATED::InfoType& d, int v) {
  Value e = make(&d);
  static_cast<ASN1::ENUMERATED&>(*e).setValue(v);
  return e;
}

// The octets are copied as given, without clearing bits past n. bits(3, "BF") thus really holds
// stray set bits, which the test of unused bits needs. Octets beyond the storage for n bits are
// dropped.
Value bits(unsigned n, const std::string& hex) {
  ASN1::BIT_STRING* b = new ASN1::BIT_STRING;
  b->resize(n);
  std::vector<char> data = fromHex(hex);
  for (size_t i = 0; i < data.size() && i < b->getData().size(); ++i) b->getData()[i] = data[i];
  return Value(b);
}

Value text(const ASN1::AbstractString::InfoType& d, const std::string& s) {
  Value v = make(&d);
  static_cast<ASN1::AbstractString&>(*v).assign(s);
  return v;
}

// A negative seq or slot leaves that optional field out. An optional field has to be included as
// well as set, hence the pairs of calls. Callers pass a newly allocated selection and do not
// delete it afterwards.
std::unique_ptr<Hand::Message> message(int seq, int slot, int pduId, AbstractData* selection) {
  std::unique_ptr<Hand::Message> m(new Hand::Message);
  if (seq >= 0) {
    m->includeOptionalField(Hand::Message::seq_optionalId, Hand::Message::posSeq);
    m->set_seq(seq);
  }
  if (slot >= 0) {
    m->includeOptionalField(Hand::Message::slot_optionalId, Hand::Message::posSlot);
    m->set_slot(unsigned(slot));
  }
  m->get_pdu().setSelection(pduId, selection);
  return m;
}

// With seq -1 this is the short message 30 06 A2 04 A1 02 80 00 that many of the reading cases
// use.
Value success(int seq) {
  return Value(
      message(seq, -1, Hand::PDU::idResponse, new Hand::Response(Hand::Response::idSuccess, new ASN1::Null)).release());
}

// A test name from a case's description.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  // GoogleTest doesn't accept spaces or punctuation in a test name, so each such character becomes
  // an underscore: "INTEGER -1" turns into INTEGER__1. Descriptions in one table must still differ
  // after this replacement. The cast matters because isalnum is undefined for negative values.
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// ---- descriptions with tags of their own ----------------------------------

// HighTags ::= SEQUENCE { a [31] Names, b [200] INTEGER, c [30] INTEGER OPTIONAL }
const void* const highTagInfos[3] = {&Hand::Names::theInfo, &ASN1::INTEGER::theInfo, &ASN1::INTEGER::theInfo};
// -1 marks a mandatory field; any other number is the field's index among the optional ones. Here
// c is optional field 0 at position 2, which is what includeOptionalField(0, 2) names in the
// encoding case.
const int32_t highTagIds[3] = {-1, -1, 0};
// The class bits of the identifier octet sit above a 16-bit tag number: 0x80001F is context class
// (0x80) with number 31, 0x8000C8 is number 200 and 0x80001E is number 30. Number 30 is the
// largest that fits into a single identifier octet.
const uint32_t highTagTags[3] = {0x80001F, 0x8000C8, 0x80001E};
const char* const highTagNames[3] = {"a", "b", "c"};
// The 16 beside create is the universal tag number of SEQUENCE, which appears as 30 once the
// constructed bit 0x20 is added.
const ASN1::SEQUENCE::InfoType highTags = {
    {&ASN1::SEQUENCE::create, 16}, false, highTagInfos, highTagIds, 3, 0, 1, nullptr, highTagTags, highTagNames};

// OwnTags ::= SEQUENCE { n INTEGER OPTIONAL, s IA5String, r Response, f BOOLEAN OPTIONAL }
// with every field under its own type tag (the untagged CHOICE: none).
const void* const ownTagInfos[4] = {&ASN1::INTEGER::theInfo, &ASN1::IA5String::theInfo, &Hand::Response::theInfo,
                                    &ASN1::BOOLEAN::theInfo};
// n is optional field 0 at position 0 and f is optional field 1 at position 3; s and r are
// mandatory.
const int32_t ownTagIds[4] = {0, -1, -1, 1};
const char* const ownTagNames[4] = {"n", "s", "r", "f"};
// defaultTag stands where highTags has its tag array, so the fields keep the tags of their types:
// 02 for n, 16 for s and 01 for f. The CHOICE r shows the tag of its chosen alternative, such as
// 80 for success.
const ASN1::SEQUENCE::InfoType ownTags = {
    {&ASN1::SEQUENCE::create, 16}, false,      ownTagInfos, ownTagIds, 4, 0, 2, nullptr,
    ASN1::SEQUENCE::defaultTag,    ownTagNames};

// A CHOICE type with an application tag of its own: [APPLICATION 3] Response.
const ASN1::CHOICE::InfoType taggedResponse = {
    {&Hand::Response::create, 0x400003}, false, Hand::Response::selectionInfos, 2, 2, nullptr,
    Hand::Response::selectionNames};

// ---- encoding ---------------------------------------------------------------

struct Encoding {
  const char* name;
  // A function rather than a value, so that each test builds a fresh object of its own when it
  // runs.
  std::function<Value()> make;
  const char* hex;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

class BerEncode : public ::testing::TestWithParam<Encoding> {};

// The octets, their length as counted before writing, and the value read back.
TEST_P(BerEncode, OctetsAndReadBack) {
  // The same value goes through three checks: its octets, the separately computed length, and a
  // comparison after reading back.
  const Value v = GetParam().make();
  std::vector<char> out;
  ASSERT_TRUE(encodeBER(*v, out));
  EXPECT_EQ(canonicalHex(GetParam().hex), toHex(out));
  // Lengths stand before contents in BER, so the counter has to agree exactly with what the
  // encoder writes.
  EXPECT_EQ(out.size(), ASN1::getObjectLength(*v, ASN1::ownTypeTag));
  // The description comes from the value itself, so hand-made ones such as highTags and
  // taggedResponse are read back under their own tags too.
  Value back = make(v->info());
  ASSERT_TRUE(decodeBER(out, *back));
  EXPECT_EQ(0, back->do_compare(*v)) << back->asValueNotation();
}

// Integers use the fewest octets that keep the sign: 128 is 00 80, because 80 alone means -128,
// and -129 is FF 7F. The first content octet of a BIT STRING counts the unused bits at the end, so
// 12 bits in two octets give 04 and 3 bits in one octet give 05.
const Encoding scalarEncodings[] = {
    {"NULL", [] { return Value(new ASN1::Null); }, "05 00"},
    {"BOOLEAN true", [] { return Value(new ASN1::BOOLEAN(true, &ASN1::BOOLEAN::theInfo)); }, "01 01 FF"},
    {"BOOLEAN false", [] { return Value(new ASN1::BOOLEAN(false, &ASN1::BOOLEAN::theInfo)); }, "01 01 00"},
    {"INTEGER 0", [] { return integer(&ASN1::INTEGER::theInfo, 0); }, "02 01 00"},
    {"INTEGER 127", [] { return integer(&ASN1::INTEGER::theInfo, 127); }, "02 01 7F"},
    {"INTEGER 128", [] { return integer(&ASN1::INTEGER::theInfo, 128); }, "02 02 00 80"},
    {"INTEGER -1", [] { return integer(&ASN1::INTEGER::theInfo, -1); }, "02 01 FF"},
    {"INTEGER -128", [] { return integer(&ASN1::INTEGER::theInfo, -128); }, "02 01 80"},
    {"INTEGER -129", [] { return integer(&ASN1::INTEGER::theInfo, -129); }, "02 02 FF 7F"},
    {"INTEGER 65535", [] { return integer(&ASN1::INTEGER::theInfo, 65535); }, "02 03 00 FF FF"},
    {"INTEGER largest", [] { return integer(&ASN1::INTEGER::theInfo, INT_MAX); }, "02 04 7F FF FF FF"},
    {"INTEGER smallest", [] { return integer(&ASN1::INTEGER::theInfo, INT_MIN); }, "02 04 80 00 00 00"},
    // A range from 0 holds unsigned numbers: those of 2^31 and above stay positive.
    {"0..4294967295 holding 4294967295", [] { return integer(&IntUnsigned32::theInfo, 4294967295u); },
     "02 05 00 FF FF FF FF"},
    {"0..4294967295 holding 2147483648", [] { return integer(&IntUnsigned32::theInfo, 2147483648u); },
     "02 05 00 80 00 00 00"},
    {"0..4294967295 holding 2147483647", [] { return integer(&IntUnsigned32::theInfo, 2147483647); },
     "02 04 7F FF FF FF"},
    {"-128..127 holding -1", [] { return integer(&IntSigned8::theInfo, -1); }, "02 01 FF"},
    {"ENUMERATED item 4", [] { return enumerated(Hand::ErrorCause::theInfo, 4); }, "0A 01 04"},
    {"ENUMERATED item 123", [] { return enumerated(Hand::Payload::theInfo, 123); }, "0A 01 7B"},
    {"ENUMERATED item -1", [] { return enumerated(Hand::RadioStandby::theInfo, -1); }, "0A 01 FF"},
    {"OBJECT IDENTIFIER",
     [] {
       // The first two arcs share one octet, 1 * 40 + 2 = 42 = 2A. Later arcs are split into
       // groups of 7 bits with the top bit set on all but the last: 840 = 6 * 128 + 72 gives 86
       // 48, and 113549 gives 86 F7 0D.
       ASN1::OBJECT_IDENTIFIER* o = new ASN1::OBJECT_IDENTIFIER;
       o->arcs = {1, 2, 840, 113549};
       return Value(o);
     },
     "06 06 2A 86 48 86 F7 0D"},
    {"BIT STRING of 8 bits", [] { return bits(8, "A5"); }, "03 02 00 A5"},
    {"BIT STRING of 3 bits", [] { return bits(3, "A0"); }, "03 02 05 A0"},
    {"BIT STRING of 0 bits", [] { return bits(0, ""); }, "03 01 00"},
    {"BIT STRING of 12 bits", [] { return bits(12, "ABC0"); }, "03 03 04 AB C0"},
    {"IA5String", [] { return text(ASN1::IA5String::theInfo, "ab"); }, "16 02 61 62"},
    {"PrintableString", [] { return text(ASN1::PrintableString::theInfo, "Hi"); }, "13 02 48 69"},
    {"BMPString", [] { return Value(new ASN1::BMPString(L"w\x20AC", &ASN1::BMPString::theInfo)); },
     "1E 04 00 77 20 AC"},
    {"GeneralizedTime", [] { return Value(new ASN1::GeneralizedTime("20240102030405Z")); },
     "18 0F 32 30 32 34 30 31 30 32 30 33 30 34 30 35 5A"},
};
// The prefix makes the suite Scalar/BerEncode, which keeps it apart from the plain TEST(BerEncode,
// ...) tests that share the name without using the fixture.
INSTANTIATE_TEST_SUITE_P(Scalar, BerEncode, ::testing::ValuesIn(scalarEncodings), caseName<Encoding>);

// Each length covers everything nested inside it, so it can be checked from the innermost element
// outwards. A context tag replaces the universal tag of a simple field, while a CHOICE under a tag
// is wrapped, with the alternative's own tag kept inside.
const Encoding constructedEncodings[] = {
    // pdu under [2] wraps the response alternative under [1], itself a CHOICE
    // wrapping success under [0], a NULL.
    {"the link message", [] { return success(-1); }, "30 06 A2 04 A1 02 80 00"},
    {"the link message with seq and slot",
     [] {
       // 1023 is 03 FF and needs two octets, and the cause internal is 5. The fields take 3 + 4 +
       // 7 = 14 octets, hence 0E.
       return Value(
           message(5, 1023, Hand::PDU::idResponse,
                   new Hand::Response(Hand::Response::idError, new Hand::ErrorCause(Hand::ErrorCause::internal)))
               .release());
     },
     "30 0E 80 01 05 81 02 03 FF A2 05 A1 03 81 01 05"},
    {"a command holding a list",
     [] {
       // The list's own tag gives way to [13], written AD, but its elements keep the IA5String tag
       // 16. The empty string still takes two octets, 16 00, so the list holds 3 + 2 = 5.
       Hand::Names* names = new Hand::Names;
       names->push_back(ASN1::IA5String("a"));
       names->push_back(ASN1::IA5String(""));
       return Value(
           message(-1, -1, Hand::PDU::idCommand, new Hand::Command(Hand::Command::idDisplay, names)).release());
     },
     "30 0B A2 09 A0 07 AD 05 16 01 61 16 00"},
    {"a signal with a nested CHOICE and SEQUENCE",
     [] {
       // -2 fits in the single octet FE. The event is a CHOICE, so A1 02 wraps the NULL that
       // stands under its alternative's tag as 86 00.
       Hand::TonecEvent* ev = new Hand::TonecEvent;
       ev->set_timestamp(-2);
       ev->get_event().setSelection(Hand::TonecCode::idDtmfDone, new ASN1::Null);
       return Value(message(-1, -1, Hand::PDU::idSignal, new Hand::Signal(Hand::Signal::idTonec, ev)).release());
     },
     "30 0D A2 0B A2 09 A0 07 80 01 FE A1 02 86 00"},
    {"a SEQUENCE without fields present", [] { return make(&TESTBASE::Extras::theInfo); }, "30 00"},
    {"a SEQUENCE OF",
     [] {
       // The elements carry their own INTEGER tags. 255 needs a leading zero octet to stay
       // positive, so the contents are 3 + 4 = 7 octets.
       Hand::Ints* l = new Hand::Ints;
       l->resize(2);
       (*l)[0] = 1;
       (*l)[1] = 255;
       return Value(l);
     },
     "30 07 02 01 01 02 02 00 FF"},
    {"extension fields and an open type",
     [] {
       // A new Lists already has a Record in its open field, which the cast below relies on. The
       // name is set before b, yet b is written first: the order comes from the type and not from
       // the calls.
       Hand::Lists* l = new Hand::Lists;
       l->get_names().push_back(ASN1::IA5String("n"));
       Hand::Record& r = *static_cast<Hand::Record*>(l->get_open().get_data());
       r.set_name("gw");
       r.includeOptionalField(Hand::Record::b_optionalId, Hand::Record::posB);
       r.set_b(true);
       r.includeOptionalField(Hand::Record::z_optionalId, Hand::Record::posZ);
       r.set_z(Hand::Payload::ptR2S);
       return Value(l);
     },
     // names [0]; open [2] wrapping the Record under its own tag: b [1],
     // name [2], then the extension z [5].
     "30 13 A0 03 16 01 6E A2 0C 30 0A 81 01 FF 82 02 67 77 85 01 7B"},
    {"fields under high tag numbers",
     [] {
       // A tag number of 31 or more sets the low five bits of the identifier to ones and follows
       // in groups of 7 bits: 200 = 1 * 128 + 72 gives 81 48. Fields are reached by position
       // because this type has no generated class.
       ASN1::SEQUENCE* s = new ASN1::SEQUENCE(&highTags);
       static_cast<Hand::Names*>(s->fields[0])->push_back(ASN1::IA5String("x"));
       static_cast<ASN1::INTEGER*>(s->fields[1])->setValue(7);
       s->includeOptionalField(0, 2);
       static_cast<ASN1::INTEGER*>(s->fields[2])->setValue(1);
       return Value(s);
     },
     // [31] constructed BF 1F, [200] primitive 9F 81 48, [30] 9E.
     "30 0E BF 1F 03 16 01 78 9F 81 48 01 07 9E 01 01"},
    {"fields under their own type tags",
     [] {
       // f is included but never set, so it is written with its initial value FALSE as 01 01 00.
       // The alternative success of r appears directly as 80 00, with no wrapper.
       ASN1::SEQUENCE* s = new ASN1::SEQUENCE(&ownTags);
       s->includeOptionalField(0, 0);
       static_cast<ASN1::INTEGER*>(s->fields[0])->setValue(5);
       static_cast<ASN1::AbstractString*>(s->fields[1])->assign("a");
       static_cast<ASN1::CHOICE*>(s->fields[2])->setSelection(Hand::Response::idSuccess, new ASN1::Null);
       s->includeOptionalField(1, 3);
       return Value(s);
     },
     "30 0B 02 01 05 16 01 61 80 00 01 01 00"},
    {"a CHOICE with a tag of its own",
     [] {
       // The description given to the constructor supplies the tag: application class 40,
       // constructed 20 and number 3 make 63. The chosen alternative sits inside as 81 01 0A.
       Hand::Response* r = new Hand::Response(&taggedResponse);
       r->setSelection(Hand::Response::idError, new Hand::ErrorCause(Hand::ErrorCause::busError));
       return Value(r);
     },
     "63 03 81 01 0A"},
};
INSTANTIATE_TEST_SUITE_P(Constructed, BerEncode, ::testing::ValuesIn(constructedEncodings), caseName<Encoding>);

// A length below 128 takes one octet. Above that, the first octet is 80 plus the number of length
// octets that follow: 200 gives 81 C8, 256 gives 82 01 00 and 70000 gives 83 01 11 70.
TEST(BerEncode, LongLengths) {
  ASN1::OCTET_STRING s;
  s.assign(200, 'x');
  std::vector<char> out;
  ASSERT_TRUE(encodeBER(s, out));
  EXPECT_EQ("04 81 c8", toHex(std::vector<char>(out.begin(), out.begin() + 3)));
  // One tag octet, two length octets and 200 of contents.
  EXPECT_EQ(203u, out.size());
  s.assign(256, 'x');
  out.clear();
  ASSERT_TRUE(encodeBER(s, out));
  EXPECT_EQ("04 82 01 00", toHex(std::vector<char>(out.begin(), out.begin() + 4)));
  s.assign(70000, 'x');
  out.clear();
  ASSERT_TRUE(encodeBER(s, out));
  EXPECT_EQ("04 83 01 11 70", toHex(std::vector<char>(out.begin(), out.begin() + 5)));
  // Only the last string, with three octets of length, is read back here.
  ASN1::OCTET_STRING back;
  ASSERT_TRUE(decodeBER(out, back));
  EXPECT_EQ(0, back.do_compare(s));
}

// Bits past the bit count are not part of the value.
TEST(BerEncode, UnusedBitsAreWrittenAsZero) { EXPECT_EQ(canonicalHex("03 02 05 A0"), berHex(*bits(3, "BF"))); }

// The output starts with two marker octets, 78 79. After every failed write exactly these must
// remain, even where fields ahead of the failing one could have been written.
TEST(BerEncode, WhatCannotBeWrittenLeavesTheOutputAlone) {
  std::vector<char> out{'x', 'y'};
  Hand::Message unselected;
  EXPECT_FALSE(encodeBER(unselected, out));
  // Deep inside a list, too.
  Hand::Names* names = new Hand::Names;
  // The one element is an empty string, which can be written, so this message succeeds and appends
  // to the markers. The resize below cuts the vector back to them.
  names->resize(1);
  Value deep(message(1, 2, Hand::PDU::idCommand, new Hand::Command(Hand::Command::idDisplay, names)).release());
  EXPECT_TRUE(encodeBER(*deep, out));
  out.resize(2);
  Hand::TonecEvent* ev = new Hand::TonecEvent;  // event left unselected
  // seq and slot come before the unselected event, so the failure shows up only after fields that
  // are fine.
  Value inner(message(1, 2, Hand::PDU::idSignal, new Hand::Signal(Hand::Signal::idTonec, ev)).release());
  EXPECT_FALSE(encodeBER(*inner, out));
  // Neither octets nor a value are held here, so there is nothing to write.
  ASN1::OpenData empty;
  EXPECT_FALSE(encodeBER(empty, out));
  EXPECT_EQ("78 79", toHex(out));
}

// The buffer already holds a complete element, 02 01 05, so no further tag or length is put around
// it.
TEST(BerEncode, OpenTypeOctetsAreCopied) {
  ASN1::OpenData o;
  o.make_buf() = fromHex("02 01 05");
  EXPECT_EQ("02 01 05", berHex(o));
}

TEST(BerLengths, IntegerDataLength) {
  // The cases sit on both sides of each limit: n octets hold -2^(8n-1) to 2^(8n-1) - 1, so 32767
  // fits in two octets and 32768 needs three.
  const struct {
    int value;
    unsigned octets;
  } cases[] = {{0, 1},       {-1, 1},       {127, 1},     {-128, 1},   {128, 2},     {-129, 2},
               {32767, 2},   {-32768, 2},   {32768, 3},   {-32769, 3}, {8388607, 3}, {-8388608, 3},
               {8388608, 4}, {-8388609, 4}, {INT_MAX, 4}, {INT_MIN, 4}};
  for (const auto& c : cases) EXPECT_EQ(c.octets, ASN1::getIntegerDataLength(c.value)) << c.value;
}

// Tag 0 counts the contents alone, 300. A length of 300 takes three octets (82 01 2C), so a
// one-octet tag such as 4 gives 304. Tag number 31 needs two identifier octets and 200 needs
// three, which gives 305 and 306.
TEST(BerLengths, ObjectLengthUnderATag) {
  ASN1::OCTET_STRING s;
  s.assign(300, 'x');
  EXPECT_EQ(300u, ASN1::getDataLength(s));
  EXPECT_EQ(300u, ASN1::getObjectLength(s, 0));
  EXPECT_EQ(304u, ASN1::getObjectLength(s, 4));
  EXPECT_EQ(305u, ASN1::getObjectLength(s, ASN1::contextTag(31)));
  EXPECT_EQ(306u, ASN1::getObjectLength(s, ASN1::contextTag(200)));
}

// ---- decoding -----------------------------------------------------------------

struct Decoding {
  const char* name;
  // Points to the type description that make() builds the target from; the octets are then read as
  // that type.
  const void* info;
  const char* hex;
  const char* notation;  // nullptr: the read fails
};

void PrintTo(const Decoding& d, std::ostream* os) { *os << d.name; }

class BerDecode : public ::testing::TestWithParam<Decoding> {};

// For a refused input the failure message prints what was read, which shows how the reader
// understood the octets.
TEST_P(BerDecode, Reads) {
  const Decoding& c = GetParam();
  Value v = make(c.info);
  const bool ok = decodeHex(c.hex, *v);
  if (c.notation == nullptr) {
    EXPECT_FALSE(ok) << v->asValueNotation();
  } else {
    ASSERT_TRUE(ok);
    EXPECT_EQ(c.notation, v->asValueNotation());
  }
}

// Several cases fix how lenient the reader is. Extra sign octets are accepted if the number still
// fits, and leading zeros in a length are ignored. The length octet 80 is taken as no contents, so
// the 41 after it is not read. The odd last octet of a BMPString is dropped. A BIT STRING must
// have its count octet, at most 7 unused bits, and enough octets to hold those bits.
const Decoding scalarDecodings[] = {
    {"INTEGER -129", &ASN1::INTEGER::theInfo, "02 02 FF 7F", "-129"},
    {"INTEGER without octets", &ASN1::INTEGER::theInfo, "02 00", nullptr},
    {"INTEGER with octets that repeat the sign", &ASN1::INTEGER::theInfo, "02 06 00 00 00 00 00 05", "5"},
    {"INTEGER smallest with a repeated sign", &ASN1::INTEGER::theInfo, "02 05 FF 80 00 00 00", "-2147483648"},
    {"INTEGER above 32 bits", &ASN1::INTEGER::theInfo, "02 05 01 00 00 00 05", nullptr},
    {"INTEGER below 32 bits", &ASN1::INTEGER::theInfo, "02 05 FF 7F FF FF FF", nullptr},
    {"INTEGER 2^32-1 into a signed type", &ASN1::INTEGER::theInfo, "02 05 00 FF FF FF FF", nullptr},
    {"INTEGER 2^32-1 into an unsigned type", &IntUnsigned32::theInfo, "02 05 00 FF FF FF FF", "4294967295"},
    // As writers that sent large unsigned numbers negative wrote it.
    {"INTEGER -1 into an unsigned type", &IntUnsigned32::theInfo, "02 01 FF", "4294967295"},
    {"INTEGER under another tag", &ASN1::INTEGER::theInfo, "0A 01 05", nullptr},
    {"ENUMERATED -1", &Hand::RadioStandby::theInfo, "0A 01 FF", "not-use"},
    {"ENUMERATED 2^31", &Hand::RadioStandby::theInfo, "0A 05 00 80 00 00 00", nullptr},
    {"BOOLEAN by its last octet", &ASN1::BOOLEAN::theInfo, "01 02 00 01", "TRUE"},
    {"BOOLEAN without octets", &ASN1::BOOLEAN::theInfo, "01 00", "FALSE"},
    {"BIT STRING of 8 bits", &ASN1::BIT_STRING::theInfo, "03 02 00 A0", "'10100000'B"},
    {"BIT STRING with unused bits set", &ASN1::BIT_STRING::theInfo, "03 02 04 AF", "'1010'B"},
    {"BIT STRING with 8 unused bits", &ASN1::BIT_STRING::theInfo, "03 02 08 A0", nullptr},
    {"BIT STRING of unused bits only", &ASN1::BIT_STRING::theInfo, "03 01 07", nullptr},
    {"BIT STRING without octets", &ASN1::BIT_STRING::theInfo, "03 00", nullptr},
    {"OBJECT IDENTIFIER ending at the end", &ASN1::OBJECT_IDENTIFIER::theInfo, "06 03 2A 86 48", "{ 1 2 840 }"},
    {"OBJECT IDENTIFIER cut inside an arc", &ASN1::OBJECT_IDENTIFIER::theInfo, "06 02 2A 86", nullptr},
    {"BMPString ending at the end", &ASN1::BMPString::theInfo, "1E 02 00 77", "\"w\""},
    {"BMPString with an odd octet", &ASN1::BMPString::theInfo, "1E 03 00 77 00", "\"w\""},
    {"OCTET STRING", &ASN1::OCTET_STRING::theInfo, "04 02 61 62", "'61 62'H"},
    {"OCTET STRING with a five-octet length", &ASN1::OCTET_STRING::theInfo, "04 85 00 00 00 00 01 41", "'41'H"},
    {"OCTET STRING in the indefinite form", &ASN1::OCTET_STRING::theInfo, "04 80 41", "''H"},
    {"IA5String", &ASN1::IA5String::theInfo, "16 01 7A", "\"z\""},
    {"GeneralizedTime", &ASN1::GeneralizedTime::theInfo, "18 0F 32 30 32 34 30 31 33 31 32 33 35 39 35 39 5A",
     "\"20240131235959Z\""},
    {"NULL with contents", &ASN1::Null::theInfo, "05 01 00", "NULL"},
};
INSTANTIATE_TEST_SUITE_P(Scalar, BerDecode, ::testing::ValuesIn(scalarDecodings), caseName<Decoding>);

// Unknown elements after the known fields are skipped, as are octets left over in a wrapper or
// after the whole message. The constructed bit may be missing, so 82 reads like A2. An unknown
// alternative is different: A3 inside the pdu fails the read, because nothing could be selected.
// In the own-tags case n is absent and 81 01 07 is the alternative error of r.
const Decoding sequenceDecodings[] = {
    {"the link message", &Hand::Message::theInfo, "30 06 A2 04 A1 02 80 00", "{\n  pdu response : success : NULL\n}"},
    {"the link message with primitive bits", &Hand::Message::theInfo, "30 06 82 04 81 02 80 00",
     "{\n  pdu response : success : NULL\n}"},
    {"the link message with trailing octets", &Hand::Message::theInfo, "30 06 A2 04 A1 02 80 00 80 01 05",
     "{\n  pdu response : success : NULL\n}"},
    {"the link message with an unknown element after pdu", &Hand::Message::theInfo,
     "30 0A A2 04 A1 02 80 00 85 02 01 02", "{\n  pdu response : success : NULL\n}"},
    {"a wrapper holding more than the alternative", &Hand::Message::theInfo, "30 08 A2 06 A1 02 80 00 05 00",
     "{\n  pdu response : success : NULL\n}"},
    {"an alternative that the CHOICE does not have", &Hand::Message::theInfo, "30 06 A2 04 A3 02 80 00", nullptr},
    {"an empty SEQUENCE of optional fields", &TESTBASE::Extras::theInfo, "30 00", "{\n}"},
    {"an empty SEQUENCE in the indefinite form", &TESTBASE::Extras::theInfo, "30 80", "{\n}"},
    {"an empty link message", &Hand::Message::theInfo, "30 00", nullptr},
    {"a SEQUENCE under another tag", &Hand::Message::theInfo, "31 06 A2 04 A1 02 80 00", nullptr},
    {"own type tags", &ownTags, "30 09 16 01 61 81 01 07 01 01 FF",
     "{\n  s \"a\",\n  r error : reconnectionFail,\n  f TRUE\n}"},
    {"high tag numbers in order", &highTags, "30 0B BF 1F 03 16 01 78 9F 81 48 01 07",
     "{\n  a {\n    \"x\"\n  },\n  b 7\n}"},
    {"a CHOICE with a tag of its own", &taggedResponse, "63 03 81 01 0A", "error : busError"},
    {"extension fields the type does not know", &Hand::Record::theInfo, "30 0B 82 02 67 77 85 01 00 8C 02 00 00",
     "{\n  name \"gw\",\n  z ptG711-Alaw\n}"},
};
INSTANTIATE_TEST_SUITE_P(Sequence, BerDecode, ::testing::ValuesIn(sequenceDecodings), caseName<Decoding>);

// A mandatory field whose tag never comes next is left at its initial value.
TEST(BerDecode, AMissingMandatoryFieldInsideTheContents) {
  // seq is read, then [7] matches no field and pdu never comes. The read still succeeds with the
  // pdu unselected (choiceID -1), so a true result alone doesn't make the message complete;
  // isValid() tells that. Empty contents, 30 00, are refused by contrast.
  Hand::Message m;
  ASSERT_TRUE(decodeHex("30 05 80 01 05 87 00", m));
  EXPECT_TRUE(m.hasOptionalField(Hand::Message::seq_optionalId));
  EXPECT_EQ(-1, m.get_pdu().choiceID);
  EXPECT_FALSE(m.isValid());
}

// Elements after a SEQUENCE are not its fields.
TEST(BerDecode, AFieldTagOutsideTheContentsIsNotAField) {
  // The SEQUENCE announces 4 octets, which the name fills. The 83 01 05 behind it has the tag of x
  // but lies outside, so x must stay absent.
  Hand::Record r;
  ASSERT_TRUE(decodeHex("30 04 82 02 67 77 83 01 05", r));
  EXPECT_FALSE(r.hasOptionalField(Hand::Record::x_optionalId));
  EXPECT_EQ("gw", r.get_name());
}

// The old message has seq, slot and another pdu alternative, and the new octets mention none of
// them; all three must be gone for the comparison to hold. A list likewise starts afresh instead
// of growing.
TEST(BerDecode, ReadingReplacesWhatTheValueHeld) {
  Value m =
      Value(message(5, 7, Hand::PDU::idCommand, new Hand::Command(Hand::Command::idPing, new ASN1::Null)).release());
  ASSERT_TRUE(decodeHex("30 06 A2 04 A1 02 80 00", *m));
  EXPECT_EQ(0, m->do_compare(*success(-1))) << m->asValueNotation();

  Hand::Names names;
  names.push_back(ASN1::IA5String("old"));
  ASSERT_TRUE(decodeHex("30 03 16 01 61", names));
  ASSERT_EQ(1u, names.size());
  EXPECT_EQ("a", names[0]);
}

TEST(BerDecode, OpenTypes) {
  // The element at the read position is the contained encoding.
  ASN1::OpenData o;
  // One whole element is kept, header included. The FF behind it is not part of it.
  ASSERT_TRUE(decodeHex("02 01 05 FF", o));
  ASSERT_TRUE(o.has_buf());
  EXPECT_EQ("02 01 05", toHex(*o.get_buf()));

  // Read again into a value of the contained type.
  o.set_data(ASN1::INTEGER::create(&ASN1::INTEGER::theInfo));
  // This decoder has no input of its own: do_revisit() reads the octets the open value kept from
  // the first read into the INTEGER just set.
  ASN1::BERDecoder again(nullptr, nullptr);
  ASSERT_TRUE(again.do_revisit(o));
  EXPECT_EQ(5, static_cast<ASN1::INTEGER*>(o.get_data())->getValue());

  // Under a field tag the wrapper's contents are the encoding.
  Hand::Lists l;
  // The names are empty (A0 00). A2 09 is only the wrapper, and the Record begins at 30 07 under
  // its own tag; 86 01 FF is its field w.
  ASSERT_TRUE(decodeHex("30 0D A0 00 A2 09 30 07 82 02 67 77 86 01 FF", l));
  const Hand::Record& r = *static_cast<const Hand::Record*>(l.get_open().get_data());
  EXPECT_EQ("gw", r.get_name());
  EXPECT_TRUE(r.hasOptionalField(Hand::Record::w_optionalId));
}

TEST(BerDecode, HeaderTagCheck) {
  // An OCTET STRING holding the letter A, then an INTEGER 5.
  const std::vector<char> in = fromHex("04 01 41 02 01 05");
  ASN1::BERDecoder d(in.data(), in.data() + in.size());
  ASN1::INTEGER i;
  unsigned length = 0;
  // This form compares the tag with the one i expects. The next tag is 04 and not 02, so it fails
  // and must leave the position for another try.
  EXPECT_FALSE(d.decodeHeader(i, length));
  EXPECT_EQ(in.data(), d.getPosition());  // a failed check moves nothing
  unsigned tag = 0;
  bool primitive = false;
  // This form takes any tag and reports it, then leaves the position at the contents.
  // decodeBlock() must consume that one octet before the INTEGER can be read.
  ASSERT_TRUE(d.decodeHeader(tag, primitive, length));
  EXPECT_EQ(4u, tag);
  EXPECT_TRUE(primitive);
  EXPECT_EQ(1u, length);
  char block[8] = {};
  EXPECT_EQ(1u, d.decodeBlock(block, 1));
  EXPECT_EQ('A', block[0]);
  EXPECT_TRUE(i.do_accept(d));
  EXPECT_EQ(5, i.getValue());
  // The input is used up, so the count returned is 0.
  EXPECT_EQ(0u, d.decodeBlock(block, 1));

  const std::vector<char> two = fromHex("41 42");
  ASN1::BERDecoder shortInput(two.data(), two.data() + two.size());
  // Asked for 8 octets with 2 left, it returns the number copied.
  EXPECT_EQ(2u, shortInput.decodeBlock(block, 8));
}

// ---- what the reader refuses --------------------------------------------------

struct Refusal {
  const char* name;
  const char* hex;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class BerRefuses : public ::testing::TestWithParam<Refusal> {};

// Every input is read as the link message, whatever its case is about, so nested cases need valid
// outer headers to reach the faulty element.
TEST_P(BerRefuses, LinkMessage) {
  Hand::Message m;
  EXPECT_FALSE(decodeHex(GetParam().hex, m)) << m.asValueNotation();
}

// In some cases the input itself ends too soon; in others octets remain, but the enclosing element
// has none left. In 30 04 A2 04 ... the field needs 6 octets where its SEQUENCE announces 4,
// though all 6 are present. The tag number in 3F 84 80 00 00 is 4 * 16384 = 65536, one more than
// 16 bits hold.
const Refusal refusals[] = {
    {"empty input", ""},
    {"an identifier alone", "30"},
    {"a high tag number cut short", "1F"},
    {"a high tag number without its last octet", "3F 81"},
    {"a tag number beyond 16 bits", "3F 84 80 00 00"},
    {"length octets cut short", "30 82 00"},
    {"contents past the end", "30 07 A2 04 A1 02 80 00"},
    {"a length that wraps a 32-bit pointer", "30 84 FF FF FF FA A2 04 A1 02 80 00"},
    {"a field past its SEQUENCE", "30 04 A2 04 A1 02 80 00"},
    {"an alternative past its wrapper", "30 06 A2 04 A1 03 80 00 00"},
    {"a NULL past its wrapper", "30 06 A2 04 A1 02 80 01 00"},
    {"a field past the SEQUENCE with octets to spare", "30 03 80 04 01 02 03 04 A2 04 A1 02 80 00"},
    {"a wrapper without contents", "30 02 A2 00"},
    {"a SEQUENCE OF element past its list", "30 09 A2 07 A0 05 AD 03 16 05 61 62"},
    {"a huge string length", "30 0C A2 0A A0 08 A8 84 7F FF FF FF 41 42"},
};
INSTANTIATE_TEST_SUITE_P(Input, BerRefuses, ::testing::ValuesIn(refusals), caseName<Refusal>);

// Every proper prefix of an encoding ends inside an element that announced
// more octets, so none of them reads; and no single corrupted octet makes
// the reader fail badly: what still reads, writes and reads back the same.
TEST(BerRefuses, TruncationsAndCorruptions) {
  // The value combines a list, integers, an open type and a string of 130 octets. That string
  // forces the long form of length on itself and on the elements around it, so cuts and changes
  // also hit length octets.
  Hand::Lists l;
  l.get_names().push_back(ASN1::IA5String("name"));
  l.includeOptionalField(Hand::Lists::ints_optionalId, Hand::Lists::posInts);
  l.get_ints().resize(2);
  l.get_ints()[1] = 200;
  Hand::Record& r = *static_cast<Hand::Record*>(l.get_open().get_data());
  r.set_name("gw");
  r.includeOptionalField(Hand::Record::y_optionalId, Hand::Record::posY);
  r.get_y().assign(130, 'y');
  std::vector<char> whole;
  ASSERT_TRUE(encodeBER(l, whole));

  // n = 0 is the empty input, and the full size is left out because that one reads.
  for (size_t n = 0; n < whole.size(); ++n) {
    Hand::Lists back;
    EXPECT_FALSE(decodeBER(std::vector<char>(whole.begin(), whole.begin() + n), back)) << n;
  }
  int reads = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    // The octets aim at special meanings: 1F announces a high tag number, 80 is the indefinite
    // length, 84 promises four length octets, and flipping 20 switches an identifier between
    // primitive and constructed.
    for (int octet : {0x00, 0x1F, 0x7F, 0x80, 0x84, 0xFF, static_cast<unsigned char>(whole[i]) ^ 0x20}) {
      std::vector<char> bad = whole;
      bad[i] = static_cast<char>(octet);
      Hand::Lists back;
      if (!decodeBER(bad, back)) continue;
      ++reads;
      std::vector<char> again;
      // A changed octet can give a value that reads but can't be written, for instance when a
      // mandatory CHOICE ends up unselected. That is accepted only if isValid() says so too.
      if (!encodeBER(back, again)) {
        EXPECT_FALSE(back.isValid()) << i;
        continue;
      }
      Hand::Lists twice;
      ASSERT_TRUE(decodeBER(again, twice)) << i << ": " << toHex(again);
      // The comparison is with the first value read and not with the changed octets, since lenient
      // reading can take in forms that the encoder writes differently.
      EXPECT_EQ(0, twice.do_compare(back)) << i;
    }
  }
  // Without at least one changed input that still reads, the checks on writing and reading again
  // would never have run.
  EXPECT_LT(0, reads);
}

}  // namespace
