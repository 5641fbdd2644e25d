// Aligned PER: the octets of each rule, the values that cannot be written,
// the inputs that must be refused, and the coder environment's entry points.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"
#include "asn1/PERDecoder.h"
#include "asn1/PEREncoder.h"
#include "testing/HandTypes.h"
#include "testing/Hex.h"
#include "testing/PerTypes.h"

namespace {

using ASN1::AbstractData;
using Value = std::unique_ptr<AbstractData>;
using namespace PerTest;

// Expected octets in the tables are joined with repeat() and spaced freely, while toHex prints
// lower case with single spaces. Passing the text through octets and back makes a string
// comparison depend on the octets alone.
std::string canonicalHex(const std::string& text) { return toHex(fromHex(text)); }

// A default CoderEnv selects the aligned PER rules that the tables below spell out. The octets are
// appended through the back inserter and the vector is not cleared, so a caller that reuses a
// vector has to clear it first.
bool encodePER(const AbstractData& value, std::vector<char>& out) {
  ASN1::CoderEnv env;
  return ASN1::encode(value, &env, std::back_inserter(out));
}

// Decodes from a heap copy of exactly the given octets, so that a read past
// the end shows under AddressSanitizer.
bool decodePER(const std::vector<char>& octets, AbstractData& value) {
  // Length zero is fine here: new char[0] yields a valid pointer, so an empty input still gives
  // the decoder a proper empty range.
  std::unique_ptr<char[]> exact(new char[octets.size()]);
  // An empty vector may return a null data(), and memcpy must not be given a null pointer even for
  // zero octets.
  if (!octets.empty()) std::memcpy(exact.get(), octets.data(), octets.size());
  const char* first = exact.get();
  ASN1::CoderEnv env;
  // The final flag is the one that the CoderEnv tests try both ways with equal results. Nothing
  // here checks that all the octets were used, so a true result speaks for the value and not for
  // what follows it.
  return ASN1::decode(first, first + octets.size(), &env, value, true);
}

// The new object is built from the type description and takes no content from the argument, so a
// decode into it cannot pass by finding old values. Going through the description also keeps
// constraints that the C++ class alone does not carry: a NumericString value in the table is a
// plain AbstractString with another info pointer.
Value fresh(const AbstractData& like) {
  const AbstractData::InfoType* d = like.baseInfo();
  return Value(d->create(d));
}

// An instantiation such as make<Hand::Message> converts to std::function<Value()>, so table rows
// can name it directly where a default-built value is enough.
template <class T>
Value make() {
  return Value(new T);
}

// ---- value builders ---------------------------------------------------

template <class Range>
Value flaggedInt(unsigned v) {
  // The flag takes the first bit of the encoding, so the value under test starts off an octet
  // boundary and any padding shows. For 5, the range 0..254 continues straight on as 1 00000101,
  // giving 82 80, while 0..255 first pads to the next octet, giving 80 05.
  std::unique_ptr<Flagged<Range>> s(new Flagged<Range>);
  s->set_flag(true);
  // The unsigned setter serves signed ranges as well, because callers pass the wrapped bit
  // pattern: unsigned(-5) in -128..127 has the offset 123 from the lower bound and is written as
  // 7B.
  boost::polymorphic_downcast<ASN1::INTEGER*>(&s->get_value())->setUnsignedValue(v);
  return Value(s.release());
}

template <class Enum>
Value flaggedEnum(int v) {
  // The number is stored without a range check at this point, which the refusal tables need. For
  // Payload, 123 becomes 1 1111011, that is FB, while 124 has to be turned down later by the
  // encoder.
  std::unique_ptr<Flagged<Enum>> s(new Flagged<Enum>);
  s->set_flag(true);
  boost::polymorphic_downcast<ASN1::ENUMERATED*>(&s->get_value())->setValue(v);
  return Value(s.release());
}

template <class Sized>
Value flaggedOctets(const std::string& hex) {
  // An empty hex text gives an empty string, used to test size bounds from below and as a blank
  // target for decoding.
  std::unique_ptr<Flagged<Sized>> s(new Flagged<Sized>);
  s->set_flag(true);
  *boost::polymorphic_downcast<ASN1::OCTET_STRING*>(&s->get_value()) = fromHex(hex);
  return Value(s.release());
}

// With the flag in front, the text "ab" shows both the short length field and the unaligned
// characters: 1, then length bit 1, then 01100001 01100010, which packs to D8 58 80.
Value flaggedShortName(const std::string& text) {
  std::unique_ptr<Flagged<ShortName>> s(new Flagged<ShortName>);
  s->set_flag(true);
  *boost::polymorphic_downcast<ASN1::AbstractString*>(&s->get_value()) = text;
  return Value(s.release());
}

// INTEGER's own description has no bounds, so the value travels as a length octet and the fewest
// two's-complement octets: 128 needs 00 80 because a lone 80 would read as -128.
Value integer(int v) { return Value(new ASN1::INTEGER(v, &ASN1::INTEGER::theInfo)); }

// No flag precedes this value, so the extension bit is the first bit. A root number such as 5 is 0
// 0101, or 28. Above the root, the number plus one goes out as a small number, followed by the
// number itself in a field sized for 0..number: 13 gives 1, 0 001110, 1101, which is 8E D0.
Value errorCause(int v) {
  Hand::ErrorCause* e = new Hand::ErrorCause;
  e->setValue(v);
  return Value(e);
}

Value octets(const std::string& hex) { return Value(new ASN1::OCTET_STRING(fromHex(hex))); }

// The filler 'x' is octet 78, which is why the expected texts repeat "78". Passing another
// description keeps the same content but changes how its length is written, for example to a
// 16-bit count.
Value octetsOfLength(unsigned n, const void* info = &ASN1::OCTET_STRING::theInfo) {
  return Value(new ASN1::OCTET_STRING(n, 'x', info));
}

Value charString(const void* info, const char* text) { return Value(new ASN1::AbstractString(info, text)); }

// Bits are taken from the most significant end of each octet, so the hex must supply at least n
// bits. With n = 20 and AB CD EF, the last octet gives just its upper four bits and the encoding
// ends in E0.
Value bits(unsigned n, const std::string& hex) {
  ASN1::BIT_STRING* b = new ASN1::BIT_STRING;
  b->resize(n);
  std::vector<char> bytes = fromHex(hex);
  for (unsigned i = 0; i < n; ++i)
    if (bytes[i / 8] & (0x80 >> (i % 8))) b->set(i);
  return Value(b);
}

// The expected text follows from the elements: a count, then a length and the characters for each
// one. An empty string therefore costs one 00 octet, which the rows with 128 and 129 default
// strings rely on.
Value names(std::vector<std::string> texts) {
  Hand::Names* list = new Hand::Names;
  for (const std::string& t : texts) list->push_back(ASN1::IA5String(t));
  return Value(list);
}

// The list has a size bound of eight, so its count takes four bits and the elements then start on
// an octet boundary: {1, 2} is 0010 plus padding, then 01 02. Nine values can be built here and
// are refused when encoded.
Value ints(std::vector<unsigned> values) {
  Hand::Ints* list = new Hand::Ints;
  for (unsigned v : values) {
    Hand::Int0to255 i;
    i = v;
    list->push_back(i);
  }
  return Value(list);
}

// A Message of the controller link's shape; seq and slot below 0 are absent.
std::unique_ptr<Hand::Message> message(int seq, int slot, int pduId, AbstractData* pdu) {
  std::unique_ptr<Hand::Message> m(new Hand::Message);
  if (seq >= 0) {
    // An optional field has two numbers, its id among the optional fields and its position among
    // all fields, and both are needed here. The field is included before its value is set.
    m->includeOptionalField(Hand::Message::seq_optionalId, Hand::Message::posSeq);
    m->set_seq(seq);
  }
  if (slot >= 0) {
    m->includeOptionalField(Hand::Message::slot_optionalId, Hand::Message::posSlot);
    m->set_slot(unsigned(slot));
  }
  // The pdu pointer is handed over here, so callers pass a fresh object or release() theirs and do
  // not delete it afterwards.
  m->get_pdu().setSelection(pduId, pdu);
  return m;
}

// The selection pointer goes straight into the new Command, which in turn goes into the message,
// so a caller writes the whole nest as one expression and frees only the returned Value.
Value command(int seq, int slot, int id, AbstractData* selection) {
  return Value(message(seq, slot, Hand::PDU::idCommand, new Hand::Command(id, selection)).release());
}

// The selection comes before the id here, the reverse of command(). There is no slot parameter, so
// a response that needs a slot is built through message() directly.
Value response(int seq, AbstractData* selection, int id) {
  return Value(message(seq, -1, Hand::PDU::idResponse, new Hand::Response(id, selection)).release());
}

// Neither seq nor slot is present, so the presence bits are 00 and the two choice bits 10 for the
// signal follow them, giving the leading octet 20. The timestamp comes next as 01 07.
Value tonecSignal(int timestamp, int id, AbstractData* selection) {
  Hand::TonecEvent* ev = new Hand::TonecEvent;
  ev->set_timestamp(timestamp);
  ev->get_event().setSelection(id, selection);
  return Value(message(-1, -1, Hand::PDU::idSignal, new Hand::Signal(Hand::Signal::idTonec, ev)).release());
}

// A null selection is accepted, so rows that need just an object of this type to decode into can
// pass nullptr; writing such a value is another matter.
Value tonecCode(int id, AbstractData* selection) { return Value(new Hand::TonecCode(id, selection)); }

// The concrete pointer is returned so that callers can add optional fields before they give the
// object up as a Value. The name has a length of at least 1, written as an offset in six bits:
// "ab" after three zero bits is 000 000001, hence 00 80 before 61 62.
std::unique_ptr<Hand::Record> record(const std::string& name) {
  std::unique_ptr<Hand::Record> r(new Hand::Record);
  r->set_name(name);
  return r;
}

// The addition map ends at the last addition present. For x that is one bit: the count less one in
// seven zero bits, then map bit 1, making octet 01. The value follows as an open type, 02 01 05,
// where 02 counts the octets of the INTEGER encoding.
Value recordWithX(int x) {
  std::unique_ptr<Hand::Record> r = record("ab");
  r->includeOptionalField(Hand::Record::x_optionalId, Hand::Record::posX);
  r->set_x(x);
  return Value(r.release());
}

// With w present and the three additions before it absent, the map has four bits, 0001. The count
// less one is 3, so the bits are 0000011 0001, which pad to 06 20 before the open type 01 80.
Value recordWithW() {
  std::unique_ptr<Hand::Record> r = record("ab");
  r->includeOptionalField(Hand::Record::w_optionalId, Hand::Record::posW);
  r->set_w(true);
  return Value(r.release());
}

// Both root fields are announced in the first octet, 0 11 for the extension bit and two presence
// bits, giving 60. The value -1 then needs an aligned 01 FF, and b shares its octet with the start
// of the name length.
Value recordWithRoots() {
  std::unique_ptr<Hand::Record> r = record("ab");
  r->includeOptionalField(Hand::Record::a_optionalId, Hand::Record::posA);
  r->set_a(-1);
  r->includeOptionalField(Hand::Record::b_optionalId, Hand::Record::posB);
  r->set_b(true);
  return Value(r.release());
}

// Removing the only addition must also take back the extension bit. If it stayed set, the encoding
// would announce additions without having one, instead of equalling the plain record's 00 80 61
// 62.
Value recordExtensionRemoved() {
  std::unique_ptr<Hand::Record> r = record("ab");
  r->includeOptionalField(Hand::Record::y_optionalId, Hand::Record::posY);
  r->removeOptionalField(Hand::Record::y_optionalId);
  return Value(r.release());
}

// A new Lists already holds a Record inside its open field, so the name can be set without
// providing an object. In the encoding 03 is the open type's length and 00 00 61 is the complete
// inner record.
Value lists() {
  std::unique_ptr<Hand::Lists> l(new Hand::Lists);
  boost::polymorphic_downcast<Hand::Record*>(l->get_open().get_data())->set_name("a");
  return Value(l.release());
}

// The arcs are stored without a check, so invalid identifiers can be built as well. The first two
// arcs share one number, 40 * 1 + 2 = 42 or 2A; later arcs use seven bits an octet with the top
// bit set on all but the last, so 840 is 86 48.
Value oid(std::vector<uint32_t> arcs) {
  ASN1::OBJECT_IDENTIFIER* o = new ASN1::OBJECT_IDENTIFIER;
  o->arcs = arcs;
  return Value(o);
}

// Filling the buffer and giving no typed value makes the open type carry the octets as they are,
// with nothing but a length in front.
Value openBytes(const std::string& hex) {
  ASN1::OpenData* o = new ASN1::OpenData;
  o->make_buf() = fromHex(hex);
  return Value(o);
}

// The copies are joined without a space between them, so results need canonicalHex() or fromHex()
// before they are compared or decoded.
std::string repeat(const std::string& hex, unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += hex;
  return s;
}

// ---- the table of encodings -----------------------------------------

struct Case {
  const char* name;
  // A factory is stored because a Value is a unique_ptr and cannot be copied, while the test
  // parameters are. It also gives each test an object of its own.
  std::function<Value()> make;
  // This text is both the expected output of the encoder and the input of the decoder, so the two
  // directions are checked against the same octets and not against each other.
  std::string hex;
};

// Each row feeds three tests: exact encoding, decoding to an equal value, and refusal of shortened
// input. A row must therefore be a valid value whose encoding uses at least one bit of its last
// octet. Rows built with the flagged helpers begin with a 1 bit, so 5 in 0..65536 is 1 00 plus
// padding and then 05, where 00 stands for one octet.
std::vector<Case> encodingTable() {
  return {
      // The controller link's message shape.
      {"ping seq 5", [] { return command(5, -1, Hand::Command::idPing, new ASN1::Null); }, "80 01 05 18"},
      {"success seq 5", [] { return response(5, new ASN1::Null, Hand::Response::idSuccess); }, "80 01 05 40"},
      {"error internal seq 5", [] { return response(5, errorCause(Hand::ErrorCause::internal).release(), 1); },
       "80 01 05 65"},
      {"no optional field present", [] { return response(-1, new ASN1::Null, 0); }, "10"},
      {"slot 7 presence bits 01",
       [] { return Value(message(-1, 7, Hand::PDU::idResponse, new Hand::Response(0, new ASN1::Null)).release()); },
       "40 00 07 40"},
      {"seq and slot", [] { return command(5, 7, Hand::Command::idPing, new ASN1::Null); }, "C0 01 05 00 07 18"},
      {"signal with root alternative", [] { return tonecSignal(7, Hand::TonecCode::idDtmf, new Hand::Int0to127); },
       "20 01 07 00 00"},
      {"signal with extension alternative",
       [] { return tonecSignal(7, Hand::TonecCode::idDtmfDone, new ASN1::Null); }, "20 01 07 80 01 00"},
      {"command with a list", [] {
         // The list passes to the command, so the local pointer lets go of it. The choices fill 06
         // 80 including the padding; then come the count 02 and the two strings as 01 61 and 02 62
         // 63.
         Value n = names({"a", "bc"});
         return command(-1, -1, Hand::Command::idDisplay, n.release());
       }, "06 80 02 01 61 02 62 63"},

      // Constrained whole numbers: bit fields up to 255 values, aligned octets above.
      {"0..1 in one bit", [] { return flaggedInt<Int0to1>(1); }, "C0"},
      {"0..254 in 8 unaligned bits", [] { return flaggedInt<Int0to254>(5); }, "82 80"},
      {"0..255 in an aligned octet", [] { return flaggedInt<Int0to255>(5); }, "80 05"},
      {"0..256 in two aligned octets", [] { return flaggedInt<Int0to256>(5); }, "80 00 05"},
      {"0..65535 in two aligned octets", [] { return flaggedInt<Int0to65535>(65535); }, "80 FF FF"},
      {"0..65536 one octet", [] { return flaggedInt<Int0to65536>(5); }, "80 05"},
      {"0..65536 three octets", [] { return flaggedInt<Int0to65536>(65536); }, "C0 01 00 00"},
      {"0..4294967295 holding 0", [] { return flaggedInt<Int0toMax>(0); }, "80 00"},
      {"0..4294967295 holding 65536", [] { return flaggedInt<Int0toMax>(65536); }, "C0 01 00 00"},
      {"0..4294967295 holding the top", [] { return flaggedInt<Int0toMax>(4294967295u); }, "E0 FF FF FF FF"},
      {"-128..127 holding -5", [] { return flaggedInt<IntSigned8>(unsigned(-5)); }, "80 7B"},
      {"5..5 takes no bits", [] { return flaggedInt<IntFive>(5); }, "80"},
      // Semi-constrained: the value itself, not its offset.
      {"semi-constrained", [] { return flaggedInt<Semi>(300); }, "80 02 01 2C"},
      {"extensible range, inside", [] { return flaggedInt<SmallExt>(3); }, "98"},
      {"extensible range, outside", [] { return flaggedInt<SmallExt>(300); }, "C0 02 01 2C"},
      // Unconstrained: fewest two's-complement octets.
      {"integer 0", [] { return integer(0); }, "01 00"},
      {"integer 127", [] { return integer(127); }, "01 7F"},
      {"integer 128", [] { return integer(128); }, "02 00 80"},
      {"integer -1", [] { return integer(-1); }, "01 FF"},
      {"integer -128", [] { return integer(-128); }, "01 80"},
      {"integer -129", [] { return integer(-129); }, "02 FF 7F"},
      {"integer minimum", [] { return integer(INT_MIN); }, "04 80 00 00 00"},
      {"integer maximum", [] { return integer(INT_MAX); }, "04 7F FF FF FF"},

      // ENUMERATED travels as its number within 0..maxValue.
      {"Payload ptR2S (123) in 7 bits", [] { return flaggedEnum<Hand::Payload>(Hand::Payload::ptR2S); }, "FB"},
      {"Payload ptG729 (3) in 7 bits", [] { return flaggedEnum<Hand::Payload>(Hand::Payload::ptG729); }, "83"},
      {"IpQoSDSCP cs1 (8) in 6 bits", [] { return flaggedEnum<Hand::IpQoSDSCP>(Hand::IpQoSDSCP::cs1); }, "90"},
      {"IpQoSDSCP cs7 (56)", [] { return flaggedEnum<Hand::IpQoSDSCP>(Hand::IpQoSDSCP::cs7); }, "F0"},
      {"numbers out of order", [] { return flaggedEnum<Hand::CountersNSizes>(2); }, "C0"},
      {"extensible enumeration in root", [] { return errorCause(Hand::ErrorCause::internal); }, "28"},
      {"enumeration above maxValue", [] { return errorCause(13); }, "8E D0"},
      {"enumeration far above maxValue", [] { return errorCause(200); }, "C0 01 C9 C8"},
      {"largest enumeration number", [] { return errorCause(INT_MAX); }, "C0 04 80 00 00 00 C0 7F FF FF FF"},

      // CHOICE.
      {"two root alternatives", [] { return Value(new Hand::Response(1, errorCause(0).release())); }, "80"},
      {"root alternative of an extensible CHOICE",
       [] {
         // The type is a seven-bit range, which follows the choice index without padding:
         // extension bit 0, index 000, then 0000101 make 00 A0. An extension alternative is
         // instead wrapped in an open type and starts on an octet boundary.
         Hand::Int0to127* d = new Hand::Int0to127;
         *d = 5;
         return tonecCode(Hand::TonecCode::idDtmf, d);
       },
       "00 A0"},
      {"extension alternative as an open type", [] { return tonecCode(Hand::TonecCode::idDtmfDone, new ASN1::Null); },
       "80 01 00"},

      // SEQUENCE: presence bits, extension bit and additions.
      {"no optional fields", [] { return Value(record("ab").release()); }, "00 80 61 62"},
      {"two optional root fields", [] { return recordWithRoots(); }, "60 01 FF 82 61 62"},
      {"first extension addition", [] { return recordWithX(5); }, "80 80 61 62 01 02 01 05"},
      {"fourth extension addition", [] { return recordWithW(); }, "80 80 61 62 06 20 01 80"},
      {"extension included and removed", [] { return recordExtensionRemoved(); }, "00 80 61 62"},
      {"type-constrained open type", [] { return lists(); }, "00 00 03 00 00 61"},

      // Length determinants.
      {"length 0", [] { return octets(""); }, "00"},
      {"length 127", [] { return octetsOfLength(127); }, "7F" + repeat("78", 127)},
      {"length 128", [] { return octetsOfLength(128); }, "80 80" + repeat("78", 128)},
      {"length 16383", [] { return octetsOfLength(16383); }, "BF FF" + repeat("78", 16383)},
      {"constrained length of 16 bits", [] { return octetsOfLength(300, &OctetsWide::theInfo); },
       "01 2C" + repeat("78", 300)},

      // OCTET STRING: one or two octets as unaligned fields after a constrained length.
      {"sized, empty", [] { return flaggedOctets<Octets0to8>(""); }, "80"},
      {"sized, one octet unaligned", [] { return flaggedOctets<Octets0to8>("AB"); }, "8D 58"},
      {"sized, two octets unaligned", [] { return flaggedOctets<Octets0to8>("AB CD"); }, "95 5E 68"},
      {"sized, three octets aligned", [] { return flaggedOctets<Octets0to8>("AB CD EF"); }, "98 AB CD EF"},
      {"1..2, one octet", [] { return flaggedOctets<Octets1to2>("AB"); }, "AA C0"},
      {"1..2, two octets", [] { return flaggedOctets<Octets1to2>("AB CD"); }, "EA F3 40"},
      {"extensible size, inside", [] { return flaggedOctets<OctetsExt>("AB"); }, "95 60"},
      {"extensible size, outside", [] { return flaggedOctets<OctetsExt>("AB CD EF"); }, "C0 03 AB CD EF"},
      {"unsized, one octet aligned anyway", [] { return flaggedOctets<ASN1::OCTET_STRING>("AB"); }, "80 01 AB"},
      {"unsized, two octets aligned anyway", [] { return flaggedOctets<ASN1::OCTET_STRING>("AB CD"); },
       "80 02 AB CD"},

      // Character strings.
      {"IA5String raw octets", [] { return Value(new ASN1::IA5String("ab")); }, "02 61 62"},
      {"IA5String any octet", [] { return Value(new ASN1::IA5String("\xff")); }, "01 FF"},
      {"small sized IA5String, 8-bit fields", [] { return flaggedShortName("ab"); }, "D8 58 80"},
      {"NumericString by position", [] { return charString(&ASN1::NumericString::theInfo, "19"); }, "02 2A"},
      {"NumericString with space", [] { return charString(&ASN1::NumericString::theInfo, " 0"); }, "02 01"},
      {"PrintableString", [] { return charString(&ASN1::PrintableString::theInfo, "A"); }, "01 41"},
      {"BMPString", [] { return Value(new ASN1::BMPString(L"A", &ASN1::BMPString::theInfo)); }, "01 00 41"},

      // SEQUENCE OF counts.
      {"empty list", [] { return names({}); }, "00"},
      {"list of two", [] { return names({"a", "bc"}); }, "02 01 61 02 62 63"},
      {"list of 128", [] { return names(std::vector<std::string>(128)); }, "80 80" + repeat("00", 128)},
      {"sized list count in 4 bits", [] { return ints({1, 2}); }, "20 01 02"},
      {"sized list, empty", [] { return ints({}); }, "00"},

      // Kinds no link carries.
      {"BIT STRING of 3 bits", [] { return bits(3, "A0"); }, "03 A0"},
      {"BIT STRING of 20 bits", [] { return bits(20, "AB CD EF"); }, "14 AB CD E0"},
      {"OBJECT IDENTIFIER", [] { return oid({1, 2, 840, 113549}); }, "06 2A 86 48 86 F7 0D"},
      {"empty OBJECT IDENTIFIER", [] { return oid({}); }, "00"},
      {"GeneralizedTime", [] { return Value(new ASN1::GeneralizedTime("20240131235959Z")); },
       "0F 32 30 32 34 30 31 33 31 32 33 35 39 35 39 5A"},
      {"open type kept as octets", [] { return openBytes("AB CD"); }, "02 AB CD"},

      // Encodings without any bit.
      {"lone NULL", [] { return make<ASN1::Null>(); }, ""},
      {"single-value range", [] {
         // A range of one value carries no information, so the encoding is empty and the decoder
         // takes the 5 from the bounds. The flagged form of the same type yields 80, the flag bit
         // alone.
         Value v(new IntFive);
         static_cast<ASN1::INTEGER&>(*v).setValue(5);
         return v;
       }, ""},
  };
}

class EncodingTable : public ::testing::TestWithParam<Case> {};

TEST_P(EncodingTable, EncodesToTheOctets) {
  Value v = GetParam().make();
  std::vector<char> out;
  ASSERT_TRUE(encodePER(*v, out));
  EXPECT_EQ(canonicalHex(GetParam().hex), toHex(out));
}

// The input comes from the table, so an error made alike by encoder and decoder cannot cancel out.
// The target is a new object of the same type, holding nothing of the expected value.
TEST_P(EncodingTable, DecodesBackToAnEqualValue) {
  Value v = GetParam().make();
  Value back = fresh(*v);
  ASSERT_TRUE(decodePER(fromHex(GetParam().hex), *back));
  EXPECT_EQ(0, back->do_compare(*v)) << back->asValueNotation() << "\nexpected\n" << v->asValueNotation();
}

TEST_P(EncodingTable, EveryTruncationIsRefused) {
  // For rows without any octets the loop below does not run, which is right: the empty input is
  // their complete encoding.
  const std::vector<char> whole = fromHex(GetParam().hex);
  Value v = GetParam().make();
  // Long encodings: every length near the ends, then a sample in between.
  for (size_t n = 0; n < whole.size(); n += (n < 40 || n + 40 > whole.size()) ? 1 : 97) {
    Value back = fresh(*v);
    // Only lengths shorter than the whole are tried, and each must fail, because the last octet of
    // every row holds bits that the value needs.
    EXPECT_FALSE(decodePER(std::vector<char>(whole.begin(), whole.begin() + long(n)), *back)) << "length " << n;
  }
}

// Test names take letters, digits and underscores, so other characters are replaced. Replacement
// can make two names alike, and the row index keeps them apart. The cast matters because isalnum
// is undefined for negative char values.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string s;
  for (const char* p = info.param.name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return s + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Per, EncodingTable, ::testing::ValuesIn(encodingTable()), caseName);

// ---- decoded values ---------------------------------------------------

TEST(PerDecode, PingHasTheFieldsOfItsOctets) {
  Hand::Message m;
  // In 80 the presence bits 1 0 say that seq is there and slot is not, and the rest is padding
  // before 01 05. In 18 the bits 00 pick the command, the bits after them pick ping, and the Null
  // adds none.
  ASSERT_TRUE(decodePER(fromHex("80 01 05 18"), m));
  EXPECT_TRUE(m.hasOptionalField(Hand::Message::seq_optionalId));
  EXPECT_FALSE(m.hasOptionalField(Hand::Message::slot_optionalId));
  EXPECT_EQ(5, m.get_seq().getValue());
  // This stops the test at a wrong alternative, since the checks after it make sense for a command
  // alone.
  ASSERT_EQ(Hand::PDU::idCommand, m.get_pdu().choiceID);
  // Decoded children are objects of their typed classes.
  const Hand::Command* c = dynamic_cast<const Hand::Command*>(m.get_pdu().getSelection());
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(Hand::Command::idPing, c->choiceID);
}

TEST(PerDecode, ErrorResponseCarriesTheCauseNumber) {
  Hand::Message m;
  // The last octet, 65, reads as 01 for the response, 1 for the error, extension bit 0, and 0101
  // for cause 5.
  ASSERT_TRUE(decodePER(fromHex("80 01 05 65"), m));
  const Hand::Response* r = dynamic_cast<const Hand::Response*>(m.get_pdu().getSelection());
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(Hand::Response::idError, r->choiceID);
  const Hand::ErrorCause* e = dynamic_cast<const Hand::ErrorCause*>(r->getSelection());
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(Hand::ErrorCause::internal, e->getValue());
}

TEST(PerDecode, OctetsAfterTheValueAreNotExamined) {
  Hand::Message m;
  // The first four octets are a complete message. Success here means that a caller who must reject
  // trailing data has to check for it separately.
  ASSERT_TRUE(decodePER(fromHex("80 01 05 18 FF FF C0"), m));
  EXPECT_EQ(0, m.do_compare(*command(5, -1, Hand::Command::idPing, new ASN1::Null)));
}

TEST(PerDecode, UnknownExtensionAdditionsAreSkipped) {
  // Additions 4 and 5 are unknown to Record; the last ends with the buffer.
  Hand::Record r;
  // After the name, 0A 18 reads as 0000101, a map of six bits, and then 000011. The open types 01
  // 00 and 02 AB CD belong to the last two bits, and their length octets let the decoder step over
  // contents it cannot interpret.
  ASSERT_TRUE(decodePER(fromHex("80 80 61 62 0A 18 01 00 02 AB CD"), r));
  EXPECT_EQ("ab", std::string(r.get_name()));
  for (unsigned id = Hand::Record::x_optionalId; id <= Hand::Record::w_optionalId; ++id)
    EXPECT_FALSE(r.hasOptionalField(id));
  // Written again, only what the description knows is written.
  std::vector<char> out;
  // The unknown additions were not kept, so the extension bit falls back to 0 and the first octet
  // changes from 80 to 00. Decoding and encoding again is therefore not lossless for such input.
  ASSERT_TRUE(encodePER(r, out));
  EXPECT_EQ("00 80 61 62", toHex(out));
}

TEST(PerDecode, KnownAdditionAfterUnknownOnesIsReadFromItsOpenType) {
  Hand::Record r;
  // Map of 6 bits 000101: w (addition 3) and an unknown one (5).
  ASSERT_TRUE(decodePER(fromHex("80 80 61 62 0A 28 01 80 01 00"), r));
  // The open types come in map order, so 01 80 belongs to w and holds its true bit, while 01 00 is
  // the unknown one and is stepped over.
  ASSERT_TRUE(r.hasOptionalField(Hand::Record::w_optionalId));
  EXPECT_TRUE(r.get_w().getValue());
}

TEST(PerDecode, ChoiceWithTheSameIndexDecodesIntoItsSelection) {
  Hand::TonecCode c;
  c.choiceID = Hand::TonecCode::idDtmf;
  // The selection object is created for the index set just before, so the choice already holds a
  // value when decoding begins.
  ASSERT_TRUE(c.createSelection());
  const AbstractData* before = c.getSelection();
  ASSERT_TRUE(decodePER(fromHex("00 A0"), c));
  // When the index read equals the current one, the existing object is filled in place and a
  // pointer to it stays usable. A different index, as in the next decode, brings a new object, so
  // a pointer from before must not be used after that.
  EXPECT_EQ(before, c.getSelection());
  EXPECT_EQ(5, static_cast<const ASN1::INTEGER*>(c.getSelection())->getValue());

  ASSERT_TRUE(decodePER(fromHex("80 01 00"), c));
  EXPECT_EQ(Hand::TonecCode::idDtmfDone, c.choiceID);
  EXPECT_NE(nullptr, dynamic_cast<const ASN1::Null*>(c.getSelection()));
}

TEST(PerDecode, UnknownExtensionAlternativeMarksTheChoiceFailed) {
  // The choice starts with a valid selection so that the test can see it go. The input 81 is the
  // extension bit followed by small number 1, and the type knows extension index 0 alone.
  Hand::TonecCode c(Hand::TonecCode::idR1, new ASN1::Null);
  EXPECT_FALSE(decodePER(fromHex("81 01 00"), c));  // extension index 1: none known
  // A failed choice is marked -2, which differs from the -1 of a choice that has not been given a
  // selection. The old value is dropped too, so it cannot be taken for the decoded one.
  EXPECT_EQ(-2, c.choiceID);
  EXPECT_EQ(nullptr, c.getSelection());

  Hand::TonecCode root(Hand::TonecCode::idR1, new ASN1::Null);
  // 60 is extension bit 0 followed by 110. Three bits can hold 6 and 7 although the root indexes
  // end at 5, so the decoder has to check the index after reading it.
  EXPECT_FALSE(decodePER(fromHex("60"), root));  // root index 6 of 6 alternatives
  EXPECT_EQ(-2, root.choiceID);
}

TEST(PerDecode, FailedListKeepsTheElementsBeforeTheFailure) {
  Hand::Ints list;
  EXPECT_FALSE(decodePER(fromHex("30 01 02"), list));  // three announced, two present
  // The list ends up with the elements that were read, not with the announced three. A false
  // result thus does not mean an unchanged or empty target.
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(1u, list[0].getValue());
  EXPECT_EQ(2u, list[1].getValue());
}

TEST(PerDecode, ListsAreResizedToTheCount) {
  Hand::Names list;
  list.push_back(ASN1::IA5String("old"));
  list.push_back(ASN1::IA5String("older"));
  list.push_back(ASN1::IA5String("oldest"));
  // The list holds three strings beforehand, and the count 1 must shrink it and overwrite the
  // first element instead of appending to it.
  ASSERT_TRUE(decodePER(fromHex("01 01 61"), list));
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("a", std::string(list[0]));
}

TEST(PerDecode, EncoderWritesMoreElementsThanTheDecoderTakes) {
  // One more than the decoder's array limit of 128. The encoder does not apply that limit, so a
  // peer using this decoder will refuse what is written here.
  Value many = names(std::vector<std::string>(129));
  std::vector<char> out;
  ASSERT_TRUE(encodePER(*many, out));
  EXPECT_EQ(canonicalHex("80 81" + repeat("00", 129)), toHex(out));
  Hand::Names back;
  EXPECT_FALSE(decodePER(out, back));
  // The count is checked before the list grows, so a large announced number does not cause a large
  // allocation. This differs from a list that runs out of input, which keeps its first elements.
  EXPECT_EQ(0u, back.size());  // refused before any element
}

TEST(PerDecode, StringLongerThanTheLimitIsRefused) {
  // The wide type writes its length as a constrained number, so the unconstrained form's limit of
  // 16383 octets does not get in the way and the decoder's own limit is what is tested.
  Value big = octetsOfLength(ASN1::MaximumStringSize + 1, &OctetsWide::theInfo);
  std::vector<char> out;
  ASSERT_TRUE(encodePER(*big, out));
  Value back = fresh(*big);
  EXPECT_FALSE(decodePER(out, *back));

  Value limit = octetsOfLength(ASN1::MaximumStringSize, &OctetsWide::theInfo);
  // encodePER() appends, so without this the decoder would read the oversized string again.
  out.clear();
  ASSERT_TRUE(encodePER(*limit, out));
  back = fresh(*limit);
  EXPECT_TRUE(decodePER(out, *back));
}

TEST(PerDecode, OpenTypeDoesNotLendItsValueTheOctetsAfterIt) {
  // The contained Record needs three octets; its open type holds one, and
  // the two that follow the open type are not part of it.
  Hand::Lists l;
  // The octets differ from the valid encoding of lists() just in the length, 01 in place of 03.
  // The failure therefore comes from the inner limit and not from missing input.
  EXPECT_FALSE(decodePER(fromHex("00 00 01 00 00 61"), l));
}

TEST(PerDecode, KeptOpenTypeOctetsDecodeLater) {
  ASN1::OpenData open;
  // No typed value is set in the open type, so the contents 01 05 are kept as octets after the
  // length 02 is read.
  ASSERT_TRUE(decodePER(fromHex("02 01 05"), open));
  ASSERT_TRUE(open.has_buf());
  // The object supplies the type that the octets lacked. It has to be in place before
  // do_revisit(), which decodes into it.
  open.set_data(new ASN1::INTEGER);
  // The decoder has no input range of its own; do_revisit() reads the octets kept in the open
  // type.
  ASN1::PERDecoder decoder(nullptr, nullptr);
  ASSERT_TRUE(decoder.do_revisit(open));
  EXPECT_EQ(5, static_cast<const ASN1::INTEGER*>(open.get_data())->getValue());

  ASN1::OpenData empty;
  // Without a kept buffer there is nothing to decode, and the call reports failure instead of
  // leaving the caller with an unfilled value.
  EXPECT_FALSE(decoder.do_revisit(empty));
}

// ---- inputs that must be refused -------------------------------------

struct BadInput {
  const char* name;
  std::function<Value()> make;  // a value of the type to decode
  std::string hex;
};

// Most rows break one rule and are otherwise well formed, so the refusal has one cause. The count
// 90 is 1001, nine elements for a limit of eight. NumericString has eleven characters, so position
// 1011 in 01 B0 is one too far. The row above the array limit supplies all 129 elements, and the
// extension map row supplies 136 bits for its 129, so neither fails for lack of input.
std::vector<BadInput> badInputs() {
  return {
      {"message from nothing", make<Hand::Message>, ""},
      {"root index without alternative", make<Hand::Message>, "30"},
      {"INTEGER without its octets", make<Hand::Message>, "C0 01"},
      {"integer of five octets", [] { return integer(0); }, "05 01 02 03 04 05"},
      {"length octet 11xxxxxx", [] { return octets(""); }, "C0 00"},
      {"two-octet length 11xxxxxx", [] { return octets(""); }, "FF FF"},
      {"octets past the end", [] { return octets(""); }, "02 AB"},
      {"two-octet length past the end", [] { return octets(""); }, "80 80" + repeat("00", 127)},
      {"below a lower bound", [] { return flaggedInt<Semi>(10); }, "80 01 09"},
      {"extension form of a root number", [] { return errorCause(0); }, "86 A0"},
      {"extension form that disagrees with itself", [] { return errorCause(0); }, "8E C0"},
      {"extension form of a number without room", [] { return errorCause(0); }, "80"},
      {"count above the size", [] { return ints({}); }, "90"},
      {"length above the size", [] { return flaggedOctets<Octets0to8>(""); }, "C8"},
      {"root index beyond the root alternatives", [] { return tonecCode(0, nullptr); }, "60"},
      {"count above the array limit", [] { return names({}); }, "80 81" + repeat("00", 129)},
      {"digit position beyond the set", [] { return charString(&ASN1::NumericString::theInfo, ""); }, "01 B0"},
      {"object identifier ends inside an arc", [] { return oid({}); }, "02 2A 86"},
      {"object identifier past the end", [] { return oid({}); }, "07 2A"},
      {"time without text", [] { return Value(new ASN1::GeneralizedTime); }, "00"},
      {"bit string past the end", [] { return bits(0, ""); }, "14 AB CD"},
      {"open type past the end", [] { return openBytes(""); }, "03 AB"},
      {"addition's open type past the end", [] { return Value(new Hand::Record); }, "80 80 61 62 01 05 01"},
      {"unknown addition past the end", [] { return Value(new Hand::Record); }, "80 80 61 62 0A 18 01 00 05 AB"},
      {"extension map above the array limit", [] { return Value(new Hand::Record); },
       "80 80 61 62 80 01 80" + repeat("FF", 17)},
      {"extension alternative past the end", [] { return tonecCode(0, nullptr); }, "80 02 00"},
      {"boolean from nothing", make<ASN1::BOOLEAN>, ""},
      {"choice from nothing, even with one root alternative", [] { return Value(new Hand::Signal); }, ""},
  };
}

// Each parameter type needs its own fixture class, which is why the tables do not share one.
class RefusedInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(RefusedInput, DecodeFails) {
  Value v = GetParam().make();
  // The octets are decoded into the built value itself, since it serves as an object of the right
  // type and its content does not matter.
  EXPECT_FALSE(decodePER(fromHex(GetParam().hex), *v));
}

// No index is added here, so row names must still differ after the replacement; googletest rejects
// duplicate names in a suite.
std::string badName(const ::testing::TestParamInfo<BadInput>& info) {
  std::string s;
  for (const char* p = info.param.name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Per, RefusedInput, ::testing::ValuesIn(badInputs()), badName);

// ---- numbers above their bound ----------------------------------------

// A range or enumeration number takes whatever its bit field holds. Above a
// closed bound the value is not valid, and the encoder refuses it; an
// extensible enumeration writes it in its extension form.
TEST(PerDecode, NumbersAboveTheBoundAreTakenAsTheFieldHoldsThem) {
  // The inputs are well formed, but the field has room beyond the bound. For 0..254, FF 80 is the
  // flag and then 11111111, which is 255. For Payload, FE is the flag and 1111110, which is 126
  // where 123 is the highest allowed.
  const struct {
    const char* name;
    // Supplies just the type to decode into; its starting value differs from the expected one or
    // is absent.
    std::function<Value()> type;
    std::string hex;
    std::function<Value()> expected;
    // Stands for both isValid() and the encoder's answer, which must agree. True does not promise
    // the same octets again: 13 read from the root field as 68 is written in the extension form,
    // 8E D0, and the value 1 read from four octets goes back into one.
    bool valid;
  } cases[] = {
      {"0..254 holding 255", [] { return flaggedInt<Int0to254>(0); }, "FF 80",
       [] { return flaggedInt<Int0to254>(255); }, false},
      {"0..65536 holding 65537", [] { return flaggedInt<Int0to65536>(0); }, "C0 01 00 01",
       [] { return flaggedInt<Int0to65536>(65537); }, false},
      {"0..65536 in four octets", [] { return flaggedInt<Int0to65536>(0); }, "E0 00 00 00 01",
       [] { return flaggedInt<Int0to65536>(1); }, true},
      {"slot 1024", make<Hand::Message>, "C0 01 05 04 00 18",
       [] { return command(5, 1024, Hand::Command::idPing, new ASN1::Null); }, false},
      {"slot 65535", make<Hand::Message>, "40 FF FF 18",
       [] { return command(-1, 65535, Hand::Command::idPing, new ASN1::Null); }, false},
      {"connect to 1024", make<Hand::Message>, "C0 01 1E 00 09 04 04 00",
       [] {
         // The assignment keeps 1024 although the type ends at 1023, which lets the expected value
         // match what the two-octet field delivered.
         Hand::Int0to1023* receiver = new Hand::Int0to1023;
         *receiver = 1024;
         return command(30, 9, Hand::Command::idConnect, receiver);
       },
       false},
      {"closed enumeration 126", [] { return flaggedEnum<Hand::Payload>(0); }, "FE",
       [] { return flaggedEnum<Hand::Payload>(126); }, false},
      {"closed enumeration IpQoSDSCP 57", [] { return flaggedEnum<Hand::IpQoSDSCP>(0); }, "F2",
       [] { return flaggedEnum<Hand::IpQoSDSCP>(57); }, false},
      {"extensible enumeration 13 in the root field", [] { return errorCause(0); }, "68",
       [] { return errorCause(13); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value v = c.type();
    ASSERT_TRUE(decodePER(fromHex(c.hex), *v));
    Value expected = c.expected();
    EXPECT_EQ(0, v->do_compare(*expected)) << v->asValueNotation() << "\nexpected\n" << expected->asValueNotation();
    EXPECT_EQ(c.valid, v->isValid());
    std::vector<char> out;
    // A number that was accepted from the wire can still be refused on the way out, so code that
    // forwards decoded messages should check this result.
    EXPECT_EQ(c.valid, encodePER(*v, out));
  }
}

// ---- values that cannot be written -----------------------------------

struct Unwritable {
  const char* name;
  std::function<Value()> make;
};

// The values break a bound, lack a part, or need a form that is not written. Lengths from 16384 on
// would need PER's fragmented form. In an identifier that starts with arc 1, the second arc may go
// up to 39, so {1, 40} is out, and a single arc cannot form the combined first number.
std::vector<Unwritable> unwritables() {
  return {
      {"negative enumeration number", [] { return flaggedEnum<Hand::RadioStandby>(Hand::RadioStandby::not_use); }},
      {"number above maxValue of a closed enumeration", [] { return flaggedEnum<Hand::Payload>(124); }},
      {"number above its range", [] { return flaggedInt<Int0to254>(255); }},
      {"number below a signed range", [] { return flaggedInt<IntSigned8>(unsigned(-129)); }},
      {"number above a signed range", [] { return flaggedInt<IntSigned8>(128); }},
      {"other number of a single-value range", [] { return flaggedInt<IntFive>(6); }},
      {"below a lower bound", [] { return flaggedInt<Semi>(9); }},
      {"pdu without selection", make<Hand::Message>},
      {"choice without selection", make<Hand::TonecCode>},
      {"choice index beyond the alternatives", [] { return tonecCode(7, new ASN1::Null); }},
      {"choice index beyond the root of a closed choice", [] { return Value(new Hand::Response(2, new ASN1::Null)); }},
      {"failed selection", [] { return Value(new Hand::Response(-2, nullptr)); }},
      {"choice with an index but no value", [] { return Value(new Hand::Response(0, nullptr)); }},
      {"octets longer than the size", [] { return flaggedOctets<Octets1to2>("01 02 03"); }},
      {"octets shorter than the size", [] { return flaggedOctets<Octets1to2>(""); }},
      {"length of 16384 in the unconstrained form", [] { return octetsOfLength(16384); }},
      {"open type of 16384 octets", [] {
         Value o(new ASN1::OpenData);
         // The string alone would be accepted: 16382 fits the two-octet length form. Its two
         // length octets bring the contents to 16384, one more than the open type's own length can
         // express. A string one octet shorter would fit.
         static_cast<ASN1::OpenData&>(*o).set_data(octetsOfLength(16382).release());  // 2 + 16382 octets
         return o;
       }},
      {"open type holding nothing", [] { return Value(new ASN1::OpenData); }},
      {"string shorter than the size", [] { return Value(record("").release()); }},
      {"character outside the set", [] { return charString(&ASN1::NumericString::theInfo, "1a"); }},
      {"list longer than the size", [] { return ints({1, 2, 3, 4, 5, 6, 7, 8, 9}); }},
      {"refused element", [] {
         // The bad number sits three levels down in an otherwise valid message, so the row checks
         // that a refusal by an inner value reaches the top.
         Hand::Int0to1023* slot = new Hand::Int0to1023;
         *slot = 1024;
         return command(-1, -1, Hand::Command::idConnect, slot);
       }},
      {"object identifier of one arc", [] { return oid({1}); }},
      {"object identifier with a second arc too large", [] { return oid({1, 40}); }},
  };
}

class RefusedValue : public ::testing::TestWithParam<Unwritable> {};

TEST_P(RefusedValue, EncodeFailsAndWritesNothing) {
  Value v = GetParam().make();
  // The output starts with two octets so that a partial write and a wrongly cleared vector would
  // both be seen.
  std::vector<char> out = {'x', 'y'};
  EXPECT_FALSE(encodePER(*v, out));
  // 78 79 is "xy" unchanged. This also holds when earlier parts of a message were valid and the
  // failure came late, so a caller may reuse the vector after a failure.
  EXPECT_EQ("78 79", toHex(out));
}

// As with the refused inputs, there is no index, and a new row needs a name that stays distinct
// once punctuation is replaced.
std::string unwritableName(const ::testing::TestParamInfo<Unwritable>& info) {
  std::string s;
  for (const char* p = info.param.name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Per, RefusedValue, ::testing::ValuesIn(unwritables()), unwritableName);

TEST(PerEncode, EncodingIsAppendedToWhatTheOutputHolds) {
  std::vector<char> out = {'x'};
  ASSERT_TRUE(encodePER(*response(5, new ASN1::Null, 0), out));
  // The new encoding starts on an octet of its own after the 78 and has the same octets as in an
  // empty vector; alignment counts from the start of the value.
  EXPECT_EQ("78 80 01 05 40", toHex(out));
}

TEST(PerEncode, LoneNullInsideAnOpenTypeIsOneZeroOctet) {
  ASN1::OpenData open(new ASN1::Null, &ASN1::OpenData::theInfo);
  std::vector<char> out;
  ASSERT_TRUE(encodePER(open, out));
  // A Null has no bits, but the contents of an open type may not be empty, so one zero octet
  // stands in and the length is 1. At the top level the same value encodes to nothing.
  EXPECT_EQ("01 00", toHex(out));
}

// ---- the rules one by one --------------------------------------------

struct NumberRule {
  // Signed ranges are passed as wrapped unsigned numbers, so lb can be larger than ub. The offset
  // value - lb still comes out right modulo 2^32: for -128 in -128..127 it is 0.
  unsigned value, lb, ub;
  const char* hex;  // after one leading 1 bit; null: refused
};

TEST(PerRules, ConstrainedWholeNumbers) {
  // The size of the range picks the form, and the offset from lb is what is written. 0..254 has
  // 255 values and uses eight unaligned bits; 0..255 has 256 and uses an aligned octet. 1000 in
  // 1..1000 is offset 999, or 03 E7. 65536 in 1..65536 still fits two octets as FF FF, while in
  // 0..65536 it needs a length field first.
  const NumberRule rules[] = {
      {7, 0, 7, "F0"},           {0, 0, 2, "80"},      {2, 0, 2, "C0"},
      {100, 100, 100, "80"},     {254, 0, 254, "FF 00"}, {255, 0, 255, "80 FF"},
      {256, 0, 256, "80 01 00"}, {1000, 1, 1000, "80 03 E7"}, {65536, 1, 65536, "80 FF FF"},
      {65536, 0, 65536, "C0 01 00 00"}, {0xFFFFFFFFu, 0, 0xFFFFFFFFu, "E0 FF FF FF FF"},
      {unsigned(-128), unsigned(-128), 127, "80 00"}, {3, 0, 2, nullptr}, {99, 100, 200, nullptr},
  };
  for (const NumberRule& r : rules) {
    SCOPED_TRACE(std::to_string(r.value) + " in " + std::to_string(r.lb) + ".." + std::to_string(r.ub));
    std::vector<char> out;
    ASN1::PEREncoder enc(out);
    // One bit ahead of the number moves it off the octet boundary; otherwise aligned and unaligned
    // forms of eight bits would look the same.
    enc.encodeSingleBit(true);
    const bool ok = enc.encodeUnsigned(r.value, r.lb, r.ub);
    if (r.hex == nullptr) {
      EXPECT_FALSE(ok);
      // A refused number adds neither bits nor padding, so the leading bit is all that is left.
      EXPECT_EQ("80", toHex(out));
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(canonicalHex(r.hex), toHex(out));
    const std::vector<char> in = fromHex(r.hex);
    ASN1::PERDecoder dec(in.data(), in.data() + in.size());
    EXPECT_EQ(1, dec.decodeSingleBit());
    unsigned back = 0;
    // These low-level readers return 0 for success, unlike the bool of the encoder's functions.
    ASSERT_EQ(0, dec.decodeUnsigned(r.lb, r.ub, back));
    EXPECT_EQ(r.value, back);
  }
}

struct LengthRule {
  // UINT_MAX as the upper bound stands for no bound at all and selects the general form of the
  // length.
  unsigned n, lb, ub;
  const char* hex;  // null: refused
};

TEST(PerRules, LengthDeterminants) {
  // Up to 127 the general form is one octet; up to 16383 it is 10 followed by 14 bits, so 128 is
  // 80 80. An upper bound over 65535 also leads to the general form, which holds the length
  // itself: 2 in 1..100000 is 02 and not the offset 1. A fixed size writes nothing.
  const LengthRule rules[] = {
      {0, 0, UINT_MAX, "00"},       {127, 0, UINT_MAX, "7F"}, {128, 0, UINT_MAX, "80 80"},
      {16383, 0, UINT_MAX, "BF FF"}, {16384, 0, UINT_MAX, nullptr}, {100000, 0, UINT_MAX, nullptr},
      {3, 0, 8, "30"},              {5, 5, 5, ""},            {9, 0, 8, nullptr},
      {2, 3, 10, nullptr},          {2, 1, 100000, "02"},     {65535, 0, 65535, "FF FF"},
  };
  for (const LengthRule& r : rules) {
    SCOPED_TRACE(std::to_string(r.n) + " in " + std::to_string(r.lb) + ".." + std::to_string(r.ub));
    std::vector<char> out;
    ASN1::PEREncoder enc(out);
    const bool ok = enc.encodeLength(r.n, r.lb, r.ub);
    if (r.hex == nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(canonicalHex(r.hex), toHex(out));
    const std::vector<char> in = fromHex(r.hex);
    ASN1::PERDecoder dec(in.data(), in.data() + in.size());
    unsigned back = 0;
    ASSERT_EQ(0, dec.decodeLength(r.lb, r.ub, back));
    // For the fixed size 5 the input is empty, and the length comes from the bounds alone.
    EXPECT_EQ(r.n, back);
  }
}

TEST(PerRules, LengthReadingRefusals) {
  // In order: a first octet 11xxxxxx, which marks a fragment; the same mark with a second octet; a
  // two-octet form cut after its first octet; and no input.
  const char* inputs[] = {"C0", "FF FF", "80", ""};
  for (const char* hex : inputs) {
    const std::vector<char> in = fromHex(hex);
    ASN1::PERDecoder dec(in.data(), in.data() + in.size());
    unsigned n = 0;
    EXPECT_EQ(-1, dec.decodeLength(0, UINT_MAX, n)) << hex;
  }
  // A semi-constrained length below its lower bound.
  const std::vector<char> in = fromHex("01");
  ASN1::PERDecoder dec(in.data(), in.data() + in.size());
  unsigned n = 0;
  // The general form carries the length itself, so 01 can fall below the bound of 2 and the
  // decoder has to compare. A constrained length is an offset and cannot go below its bound.
  EXPECT_EQ(-1, dec.decodeLength(2, UINT_MAX, n));
}

TEST(PerRules, NormallySmallNumbers) {
  const struct {
    unsigned n;
    const char* hex;
  } rules[] = {{0, "00"}, {63, "7E"}, {64, "80 01 40"}, {256, "80 02 01 00"}, {0xFFFFFFFFu, "80 04 FF FF FF FF"}};
  // Up to 63 the number is a 0 bit and six bits, so 63 is 0 111111, or 7E. From 64 on it is a 1
  // bit, padding, a length octet and the fewest octets that hold the number: 64 becomes 80 01 40.
  for (const auto& r : rules) {
    std::vector<char> out;
    ASN1::PEREncoder enc(out);
    enc.encodeSmallUnsigned(r.n);
    EXPECT_EQ(canonicalHex(r.hex), toHex(out)) << r.n;
    ASN1::PERDecoder dec(out.data(), out.data() + out.size());
    unsigned back = 0;
    ASSERT_TRUE(dec.decodeSmallUnsigned(back));
    EXPECT_EQ(r.n, back);
  }
  // A number of no octets, one of five octets that cannot fit 32 bits, and one that announces two
  // octets but has one.
  for (const char* bad : {"80 00", "80 05 01 02 03 04 05", "80 02 01"}) {
    const std::vector<char> in = fromHex(bad);
    ASN1::PERDecoder dec(in.data(), in.data() + in.size());
    unsigned n = 0;
    EXPECT_FALSE(dec.decodeSmallUnsigned(n)) << bad;
  }
}

TEST(PerRules, BitsCrossOctetsAndRunOutCleanly) {
  std::vector<char> out;
  ASN1::PEREncoder enc(out);
  // The fields join without gaps: 101 and nine 1 bits make BF F, and the 32-bit value continues in
  // the middle of that octet, so its digits appear shifted by half an octet.
  enc.encodeMultiBit(0x5, 3);
  enc.encodeMultiBit(0x1FF, 9);
  enc.encodeMultiBit(0xDEADBEEF, 32);
  EXPECT_EQ("bf fd ea db ee f0", toHex(out));

  ASN1::PERDecoder dec(out.data(), out.data() + out.size());
  unsigned v = 0;
  ASSERT_TRUE(dec.decodeMultiBit(3, v));
  EXPECT_EQ(5u, v);
  ASSERT_TRUE(dec.decodeMultiBit(9, v));
  EXPECT_EQ(0x1FFu, v);
  ASSERT_TRUE(dec.decodeMultiBit(32, v));
  EXPECT_EQ(0xDEADBEEFu, v);
  // Of the 48 bits in six octets, 3 + 9 + 32 = 44 are used. The decoder sees whole octets and
  // counts the four padding bits as readable.
  EXPECT_EQ(4u, dec.getBitsLeft());
  EXPECT_FALSE(dec.decodeMultiBit(5, v));
  // More bits than an unsigned holds. Both this and the refused five-bit read leave the position
  // alone, as the four-bit read after them shows.
  EXPECT_FALSE(dec.decodeMultiBit(33, v));
  ASSERT_TRUE(dec.decodeMultiBit(4, v));
  EXPECT_EQ(0u, dec.getBitsLeft());
  // With no bits left the result is 0, the same as for a real 0 bit, so a caller has to look at
  // getBitsLeft() first.
  EXPECT_EQ(0, dec.decodeSingleBit());
}

// ---- the coder environment -------------------------------------------

TEST(CoderEnv, UnknownRuleNeitherWritesNorTouches) {
  // Rule number 3 is not one the coder knows, so both directions must fail before any work is
  // done.
  ASN1::CoderEnv env(3);
  Value ping = command(5, -1, Hand::Command::idPing, new ASN1::Null);
  std::vector<char> out;
  EXPECT_FALSE(ASN1::encode(*ping, &env, std::back_inserter(out)));
  EXPECT_TRUE(out.empty());

  const std::vector<char> in = fromHex("80 01 05 18");
  Hand::Message m;
  EXPECT_FALSE(ASN1::decode(in.data(), in.data() + in.size(), &env, m, true));
  EXPECT_FALSE(m.hasOptionalField(Hand::Message::seq_optionalId));
  // -1 is the state of a choice that was never given a selection. A decoder that had started and
  // failed would have left traces here or in seq.
  EXPECT_EQ(-1, m.get_pdu().choiceID);

  EXPECT_FALSE(ASN1::encode(*ping, static_cast<ASN1::CoderEnv*>(nullptr), std::back_inserter(out)));
}

TEST(CoderEnv, DecodersGetTheEnvironmentUnlessTold) {
  // The environment is only handed on; both ways decode the same.
  ASN1::CoderEnv env;
  const std::vector<char> in = fromHex("80 01 05 18");
  Hand::Message a, b;
  EXPECT_TRUE(ASN1::decode(in.data(), in.data() + in.size(), &env, a, false));
  EXPECT_TRUE(ASN1::decode(in.data(), in.data() + in.size(), &env, b, true));
  EXPECT_EQ(0, a.do_compare(b));
}

TEST(CoderEnv, ValueNotationRoundTrip) {
  ASN1::CoderEnv env(ASN1::CoderEnv::avn);
  Value ping = command(5, 7, Hand::Command::idPing, new ASN1::Null);
  std::vector<char> text;
  ASSERT_TRUE(ASN1::encode(*ping, &env, std::back_inserter(text)));
  // The text coder must produce what asValueNotation() prints, without a terminator or anything
  // else added.
  EXPECT_EQ(ping->asValueNotation(), std::string(text.begin(), text.end()));
  Hand::Message back;
  const char* first = text.data();
  ASSERT_TRUE(ASN1::decode(first, first + text.size(), &env, back, true));
  EXPECT_EQ(0, back.do_compare(*ping));

  Hand::Message nothing;
  // The buffer still holds the ping's text, and encoding appends, so the emptiness check below
  // needs a clean start.
  text.clear();
  EXPECT_FALSE(ASN1::encode(nothing, &env, std::back_inserter(text)));
  EXPECT_TRUE(text.empty());
}

TEST(CoderEnv, RuleOneIsBer) {
  ASN1::CoderEnv env(ASN1::CoderEnv::ber);
  std::vector<char> out;
  Value sent = response(5, new ASN1::Null, 0);
  ASSERT_TRUE(ASN1::encode(*sent, &env, std::back_inserter(out)));
  // 30 09 wraps the message, 80 01 05 is seq, and A2 04 wraps the pdu, A1 02 the response and 80
  // 00 the empty success. The lengths add up as 3 + 2 + 4 = 9.
  EXPECT_EQ(canonicalHex("30 09 80 01 05 A2 04 A1 02 80 00"), toHex(out));
  Hand::Message back;
  const char* first = out.data();
  ASSERT_TRUE(ASN1::decode(first, first + out.size(), &env, back, true));
  EXPECT_EQ(0, back.do_compare(*sent));
}

TEST(CoderEnv, ModuleRegistry) {
  // Static storage keeps the table alive for as long as the module that points to it, and the
  // entry count in the module has to follow the size of this array.
  static const ASN1::Module::TypeEntry types[] = {{"Message", &Hand::Message::theInfo}};
  static const ASN1::Module hand = {"Hand", types, 1};
  ASN1::CoderEnv env;
  EXPECT_EQ(nullptr, env.findModule("Hand"));
  const std::string name = "Hand";  // looked up by content, not by address
  env.modules.insert(std::make_pair(hand.name, &hand));
  // The returned pointer is the registered object itself and not a copy, so a module must outlive
  // the environments that refer to it.
  EXPECT_EQ(&hand, env.findModule(name.c_str()));
  EXPECT_EQ(nullptr, env.findModule("LGCP"));
}

// ---- a value with every construct ------------------------------------

Value everything() {
  std::unique_ptr<Everything> e(new Everything);
  // The position at index id must belong to that optional field. Adding an optional field means
  // adding its position at the same index; otherwise the loop pairs the wrong ones or reads past
  // the array.
  for (unsigned id = 0; id <= Everything::wider_optionalId; ++id) {
    static const unsigned positions[] = {Everything::posFlag,  Everything::posCount, Everything::posInts,
                                         Everything::posOid,   Everything::posTime,  Everything::posRecordField,
                                         Everything::posExtra, Everything::posMsg,   Everything::posWider};
    e->includeOptionalField(id, positions[id]);
  }
  // The casts applied to this result are static and unchecked, so each line has to name a position
  // whose field really has that type.
  auto field = [&](unsigned pos) -> AbstractData& { return *e->fields[pos]; };
  static_cast<ASN1::BOOLEAN&>(field(Everything::posFlag)).setValue(true);
  // Too large for two octets in two's complement, so a three-octet integer is covered.
  static_cast<ASN1::INTEGER&>(field(Everything::posCount)).setValue(-70000);
  static_cast<ASN1::INTEGER&>(field(Everything::posSmall)).setValue(200);
  // Above INT_MAX, so the signed setter could not take it.
  static_cast<ASN1::INTEGER&>(field(Everything::posBig)).setUnsignedValue(3000000000u);
  static_cast<ASN1::INTEGER&>(field(Everything::posSigned)).setValue(-100);
  static_cast<ASN1::INTEGER&>(field(Everything::posSemi)).setValue(12);
  static_cast<ASN1::INTEGER&>(field(Everything::posExt)).setValue(9);
  static_cast<ASN1::ENUMERATED&>(field(Everything::posCause)).setValue(40);
  static_cast<ASN1::ENUMERATED&>(field(Everything::posPayload)).setValue(Hand::Payload::ptR2S);
  static_cast<ASN1::CHOICE&>(field(Everything::posCode)).setSelection(Hand::TonecCode::idDtmfDone, new ASN1::Null);
  static_cast<Hand::Names&>(field(Everything::posNames)).push_back(ASN1::IA5String("x"));
  // The elements are left at their default value; the count is what matters here.
  static_cast<ASN1::SEQUENCE_OF_Base&>(field(Everything::posInts)).resize(3);
  static_cast<ASN1::OCTET_STRING&>(field(Everything::posOctets)) = fromHex("01 02 03 04");
  static_cast<ASN1::OCTET_STRING&>(field(Everything::posShortOctets)) = fromHex("05");
  static_cast<ASN1::AbstractString&>(field(Everything::posName)) = "host";
  static_cast<ASN1::AbstractString&>(field(Everything::posDigits)) = "0 9";
  static_cast<ASN1::BIT_STRING&>(field(Everything::posBits)).resize(9);
  // Bit 8 is the last of nine and the first of the second octet, so a coder that dropped the
  // incomplete octet would lose it.
  static_cast<ASN1::BIT_STRING&>(field(Everything::posBits)).set(8);
  // The code unit 263A has two different non-zero octets, so swapped or dropped octets would show.
  static_cast<ASN1::BMPString&>(field(Everything::posWide)) = std::wstring(L"\x263A");
  // Under arc 2 the second arc may exceed 39. The combined number is 80 + 999 = 1079 and takes two
  // octets, 88 37.
  static_cast<ASN1::OBJECT_IDENTIFIER&>(field(Everything::posOid)).arcs = {2, 999, 3};
  static_cast<ASN1::GeneralizedTime&>(field(Everything::posTime)).set("20240131235959.250+0130");
  static_cast<ASN1::OpenData&>(field(Everything::posOpen)).make_buf() = fromHex("AA");
  boost::polymorphic_downcast<Hand::Record*>(static_cast<ASN1::OpenData&>(field(Everything::posRecord)).get_data())
      ->set_name("r");
  // The message on the right is a temporary that ends with this statement, so the line depends on
  // assignment giving the field its own copy of the nested choice.
  static_cast<Hand::Message&>(field(Everything::posMessage)) = *message(1, 2, 0, new Hand::Command(0, new ASN1::Null));
  static_cast<Hand::Record&>(field(Everything::posRecordField)) = *boost::polymorphic_downcast<Hand::Record*>(
      recordWithW().get());
  static_cast<ASN1::BOOLEAN&>(field(Everything::posExtra)).setValue(true);
  static_cast<Hand::Message&>(field(Everything::posMsg)).get_pdu().setSelection(1, new Hand::Response(0, new ASN1::Null));
  static_cast<ASN1::INTEGER&>(field(Everything::posWider)).setValue(65536);
  return Value(e.release());
}

TEST(PerRoundTrip, EveryConstructDecodesToAnEqualValue) {
  Value v = everything();
  std::vector<char> out;
  ASSERT_TRUE(encodePER(*v, out));
  Everything back;
  ASSERT_TRUE(decodePER(out, back));
  EXPECT_EQ(0, back.do_compare(*v)) << back.asValueNotation() << "\nexpected\n" << v->asValueNotation();
  std::vector<char> again;
  ASSERT_TRUE(encodePER(back, again));
  // Comparing octets as well catches differences that do_compare() passes over, such as the offset
  // of a time.
  EXPECT_EQ(toHex(out), toHex(again));
  // Here each shorter length is tried without sampling, so the cut falls inside every kind of
  // field in turn.
  for (size_t n = 0; n < out.size(); ++n) {
    Everything part;
    EXPECT_FALSE(decodePER(std::vector<char>(out.begin(), out.begin() + long(n)), part)) << "length " << n;
  }
}

// The offset takes no part in comparing times, so a text that does not read
// back to its offset is only seen in the octets.
TEST(PerRoundTrip, TimeOffsetOfMoreThan99HoursEncodesAsDecoded) {
  // "20240131235959-9998": 99 hours and 98 minutes.
  const std::vector<char> in = fromHex("13 32 30 32 34 30 31 33 31 32 33 35 39 35 39 2D 39 39 39 38");
  ASN1::GeneralizedTime t;
  ASSERT_TRUE(decodePER(in, t));
  // 99 * 60 + 98 = 6038, negative for the minus sign. The minutes field is taken as written, even
  // above 59.
  EXPECT_EQ(-6038, t.offsetMinutes);
  std::vector<char> out;
  ASSERT_TRUE(encodePER(t, out));
  // Plain division of 6038 by 60 would give 100 hours and 38 minutes, which does not fit two
  // digits for the hours. The text must come out as 9998 again for the octets to match.
  EXPECT_EQ(toHex(in), toHex(out));
}

}  // namespace
