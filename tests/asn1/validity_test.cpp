// The validity checks (isValid, isStrictlyValid) and the constraint tracer
// (trace_invalid): for each kind of violation the two answers and the exact
// line, and the path that the tracer builds through SEQUENCE fields, CHOICE
// alternatives, list elements and open types.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "asn1/ASN1.h"
#include "testing/HandTypes.h"
#include "tests/asn1/TestModule.h"

namespace {

using ASN1::AbstractData;
using Value = std::unique_ptr<AbstractData>;

// Descriptions for constraints that the hand types do not have.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, -128, 127> IntSigned8;
// The upper bound needs the full 32 bits, so a value stored as the int -1 has to be read as the
// unsigned 4294967295 to pass.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 4294967295u> IntUnsigned32;
typedef ASN1::Constrained_INTEGER<ASN1::ExtendableConstraint, 5, 10> Int5to10Ext;
typedef ASN1::Constrained_INTEGER<ASN1::PartiallyConstrained, 5, 4294967295u> Int5toMax;
// The upper bound stands for MAX although the lower bound is negative. Read as a signed 32-bit
// number it would be -1 and 1000 would fail, which the case holding 1000 guards against.
typedef ASN1::Constrained_INTEGER<ASN1::PartiallyConstrained, -5, 4294967295u> IntMinus5toMax;

const ASN1::ConstrainedObject::InfoType octets2 = {{&ASN1::OCTET_STRING::create, 4}, ASN1::FixedConstraint, 2, 2};
const ASN1::ConstrainedObject::InfoType bits0to16 = {{&ASN1::BIT_STRING::create, 3}, ASN1::FixedConstraint, 0, 16};
// The extension marker opens this size range at the top alone: 5 bits are valid but not strictly
// valid, while 0 bits fail both checks.
const ASN1::ConstrainedObject::InfoType bits1to4Ext = {
    {&ASN1::BIT_STRING::create, 3}, ASN1::ExtendableConstraint, 1, 4};
const ASN1::AbstractString::InfoType ia5From1to4Ext = {
    {{&ASN1::IA5String::create, 22}, ASN1::ExtendableConstraint, 1, 4}, ASN1::IA5StringSet, 128, 7, 7, 8};
const ASN1::BMPString::InfoType lowerCase1to3 = {
    {{&ASN1::BMPString::create, 30}, ASN1::FixedConstraint, 1, 3}, L'a', L'z', 5, 8};
const ASN1::SEQUENCE_OF_Base::InfoType ints2to3Ext = {
    {{&ASN1::SEQUENCE_OF_Base::create, 16}, ASN1::ExtendableConstraint, 2, 3}, &Hand::Int0to255::theInfo};

// Takes 64 bits so that the table can write both -129 and 4294967295 as plain numbers. info must
// describe an INTEGER, because the result of create is cast without a check.
Value integer(const void* info, int64_t v) {
  ASN1::INTEGER* i = static_cast<ASN1::INTEGER*>(ASN1::INTEGER::create(info));
  // Keeps the low 32 bits: 4294967295 is stored as -1, and -129 stays -129. Whether those bits
  // mean a signed or an unsigned number is then up to the constraint.
  i->setValue(static_cast<int>(static_cast<uint32_t>(v)));
  return Value(i);
}

Value enumerated(const ASN1::ENUMERATED::InfoType& d, int v) {
  ASN1::ENUMERATED* e = static_cast<ASN1::ENUMERATED*>(d.create(&d));
  e->setValue(v);
  return Value(e);
}

Value text(const ASN1::AbstractString::InfoType& d, const std::string& s) {
  ASN1::AbstractString* v = static_cast<ASN1::AbstractString*>(d.create(&d));
  v->assign(s);
  return Value(v);
}

Value octets(const ASN1::ConstrainedObject::InfoType& d, unsigned n) {
  ASN1::OCTET_STRING* v = static_cast<ASN1::OCTET_STRING*>(d.create(&d));
  v->assign(n, 'x');
  return Value(v);
}

Value bits(const ASN1::ConstrainedObject::InfoType& d, unsigned n) {
  ASN1::BIT_STRING* v = static_cast<ASN1::BIT_STRING*>(d.create(&d));
  v->resize(n);
  return Value(v);
}

Value wide(const std::wstring& s) { return Value(new ASN1::BMPString(s, &lowerCase1to3)); }

// resize makes the elements, which are then filled in place; the cast needs a list of INTEGERs. A
// number such as 300 is stored as it is, so the check has something to find.
Value ints(const ASN1::SEQUENCE_OF_Base::InfoType& d, std::initializer_list<unsigned> values) {
  ASN1::SEQUENCE_OF_Base* l = static_cast<ASN1::SEQUENCE_OF_Base*>(d.create(&d));
  l->resize(unsigned(values.size()));
  unsigned i = 0;
  for (unsigned v : values) static_cast<ASN1::INTEGER&>((*l)[i++]).setUnsignedValue(v);
  return Value(l);
}

Value timeOf(const char* t) { return Value(new ASN1::GeneralizedTime(t)); }

Value oid(std::initializer_list<uint32_t> arcs) {
  ASN1::OBJECT_IDENTIFIER* o = new ASN1::OBJECT_IDENTIFIER;
  o->arcs = arcs;
  return Value(o);
}

// The returned Value owns c, and selection is handed over to c, so callers pass a fresh or
// released object. A null selection or an id without an alternative is let through, to build the
// broken states in the table.
Value choice(AbstractData* c, int id, AbstractData* selection) {
  static_cast<ASN1::CHOICE*>(c)->setSelection(id, selection);
  return Value(c);
}

// The line trace_invalid writes ("" when it writes none), and whether it
// said the value was valid.
std::string traced(const AbstractData& v, bool& valid) {
  std::ostringstream os;
  // The tracer adds its path steps after this prefix, so "P:" is followed by ".slot" or "[1]", or
  // directly by the message for a fault in the top-level value.
  valid = ASN1::trace_invalid(os, "P:", v);
  return os.str();
}

// make is a function and not a finished value because a Value cannot be copied, whereas ValuesIn
// copies the cases. It also gives the test a fresh object to check.
struct Case {
  const char* name;
  std::function<Value()> make;
  bool valid;
  bool strict;
  std::string message;  // the tracer's text; empty: it finds nothing
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Failures then show the name instead of a byte dump.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// GoogleTest wants parameter names made of letters, digits and underscores, and unique within a
// suite. "-128..127 holding -1" becomes "_128__127_holding__1"; two case names that differ just in
// punctuation would collide.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  // A plain char may be negative, and passing such a value to isalnum is undefined, hence the
  // cast.
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

class Validity : public ::testing::TestWithParam<Case> {};

TEST_P(Validity, ChecksAndTrace) {
  const Case& c = GetParam();
  const Value v = c.make();
  EXPECT_EQ(c.valid, v->isValid());
  EXPECT_EQ(c.strict, v->isStrictlyValid());
  bool valid = false;
  const std::string line = traced(*v, valid);
  // The tracer's verdict is held against the message and not against c.valid, because the two can
  // differ: 3 in 5..10,... is valid, yet the tracer reports it and returns false.
  EXPECT_EQ(c.message.empty(), valid);
  EXPECT_EQ(c.message.empty() ? "" : "P:" + c.message + "\n", line);
}

const Case integerCases[] = {
    {"0..4294967295 holding 4294967295", [] { return integer(&IntUnsigned32::theInfo, 4294967295u); }, true, true, ""},
    {"-128..127 holding -1", [] { return integer(&IntSigned8::theInfo, -1); }, true, true, ""},
    {"-128..127 holding 200", [] { return integer(&IntSigned8::theInfo, 200); }, false, false,
     " The INTEGER value 200 is greater than upper bound 127"},
    {"-128..127 holding -129", [] { return integer(&IntSigned8::theInfo, -129); }, false, false,
     " The INTEGER value -129 is smaller than lower bound -128"},
    {"unconstrained holding the smallest number", [] { return integer(&ASN1::INTEGER::theInfo, INT_MIN); }, true, true,
     ""},
    {"0..1023 holding 5000", [] { return integer(&Hand::Int0to1023::theInfo, 5000); }, false, false,
     " The INTEGER value 5000 is greater than upper bound 1023"},
    // The range starts at 0, so -1 is the unsigned number 4294967295.
    {"0..1023 holding -1", [] { return integer(&Hand::Int0to1023::theInfo, -1); }, false, false,
     " The INTEGER value 4294967295 is greater than upper bound 1023"},
    {"5..10,... holding 11", [] { return integer(&Int5to10Ext::theInfo, 11); }, true, false, ""},
    // The tracer reports a number below an extendable range all the same.
    {"5..10,... holding 3", [] { return integer(&Int5to10Ext::theInfo, 3); }, true, false,
     " The INTEGER value 3 is smaller than lower bound 5"},
    {"5..MAX holding 4", [] { return integer(&Int5toMax::theInfo, 4); }, false, false,
     " The INTEGER value 4 is smaller than lower bound 5"},
    {"5..MAX holding 4294967295", [] { return integer(&Int5toMax::theInfo, 4294967295u); }, true, true, ""},
    {"-5..MAX holding 1000", [] { return integer(&IntMinus5toMax::theInfo, 1000); }, true, true, ""},
    {"-5..MAX holding -6", [] { return integer(&IntMinus5toMax::theInfo, -6); }, false, false,
     " The INTEGER value -6 is smaller than lower bound -5"},
};
INSTANTIATE_TEST_SUITE_P(Integer, Validity, ::testing::ValuesIn(integerCases), caseName);

// An extendable ENUMERATED above its range acts like an extendable INTEGER below its range: 13
// passes isValid, fails isStrictlyValid and is still reported. Among the times, hour 24 is
// accepted, but month 13, day 0 and offset +1201 are not.
const Case scalarCases[] = {
    {"NULL", [] { return Value(new ASN1::Null); }, true, true, ""},
    {"BOOLEAN", [] { return Value(new ASN1::BOOLEAN(true, &ASN1::BOOLEAN::theInfo)); }, true, true, ""},
    {"extendable ENUMERATED above maxValue", [] { return enumerated(Hand::ErrorCause::theInfo, 13); }, true, false,
     " This ENUMERATED has invalid value 13"},
    {"closed ENUMERATED above maxValue", [] { return enumerated(Hand::Payload::theInfo, 124); }, false, false,
     " This ENUMERATED has invalid value 124"},
    {"ENUMERATED with a negative item", [] { return enumerated(Hand::RadioStandby::theInfo, -1); }, true, true, ""},
    {"OBJECT IDENTIFIER without arcs", [] { return oid({}); }, false, false, " This OBJECT IDENTIFIER is not assigned"},
    {"OBJECT IDENTIFIER with one arc", [] { return oid({2}); }, true, true, ""},
    {"GeneralizedTime", [] { return timeOf("20240131235959.250+0130"); }, true, true, ""},
    {"GeneralizedTime at hour 24", [] { return timeOf("20240131240000Z"); }, true, true, ""},
    {"GeneralizedTime in month 13", [] { return timeOf("20241331235959Z"); }, false, false,
     " This GeneralizedTime is not valid"},
    {"GeneralizedTime with offset +1201", [] { return timeOf("20240131235959+1201"); }, false, false,
     " This GeneralizedTime is not valid"},
    {"GeneralizedTime on day 0", [] { return timeOf("20240100000000"); }, false, false,
     " This GeneralizedTime is not valid"},
};
INSTANTIATE_TEST_SUITE_P(Scalar, Validity, ::testing::ValuesIn(scalarCases), caseName);

// The tracer passes over a size above an extendable range in silence. It shows a bad character of
// a narrow string as itself but that of a BMPString as its code, so B appears as 66.
const Case sizedCases[] = {
    {"IA5String(SIZE(1..64)) empty", [] { return text(Hand::DName::theInfo, ""); }, false, false,
     " This AbstractString has size 0 smaller than its lower bound 1"},
    {"IA5String(SIZE(1..64)) of 65", [] { return text(Hand::DName::theInfo, std::string(65, 'a')); }, false, false,
     " This AbstractString has size 65 greater than its upper bound 64"},
    {"IA5String holding the byte 200", [] { return text(Hand::DName::theInfo, "ab\xC8"); }, false, false,
     " The character '\xC8' is not valid for the string"},
    {"IA5String(SIZE(1..4,...)) of 6", [] { return text(ia5From1to4Ext, "abcdef"); }, true, false, ""},
    {"NumericString with a letter", [] { return text(ASN1::NumericString::theInfo, "12a4"); }, false, false,
     " The character 'a' is not valid for the string"},
    {"GeneralString holding the byte 200", [] { return text(ASN1::GeneralString::theInfo, "\xC8"); }, true, true, ""},
    {"OCTET STRING(SIZE(2)) of 3", [] { return octets(octets2, 3); }, false, false,
     " This OCTET STRING has size 3 greater than its upper bound 2"},
    {"OCTET STRING(SIZE(2)) of 1", [] { return octets(octets2, 1); }, false, false,
     " This OCTET STRING has size 1 smaller than its lower bound 2"},
    {"unconstrained OCTET STRING of 0", [] { return octets(ASN1::OCTET_STRING::theInfo, 0); }, true, true, ""},
    {"BIT STRING(SIZE(0..16)) of 17", [] { return bits(bits0to16, 17); }, false, false,
     " This BIT STRING has size 17 greater than its upper bound 16"},
    {"BIT STRING(SIZE(1..4,...)) of 5", [] { return bits(bits1to4Ext, 5); }, true, false, ""},
    {"BIT STRING(SIZE(1..4,...)) of 0", [] { return bits(bits1to4Ext, 0); }, false, false,
     " This BIT STRING has size 0 smaller than its lower bound 1"},
    {"BMPString a..z of 3", [] { return wide(L"abc"); }, true, true, ""},
    {"BMPString a..z with a capital", [] { return wide(L"aB"); }, false, false,
     " The character '66' is not valid for the string"},
    {"BMPString a..z of 4", [] { return wide(L"abcd"); }, false, false,
     " This BMPString has size 4 greater than its upper bound 3"},
    {"SEQUENCE(SIZE(0..8)) OF of 9",
     [] {
       return ints(Hand::Ints::theInfo, {1, 2, 3, 4, 5, 6, 7, 8, 9});
     },
     false, false, " This SEQUENCE OF has size 9 greater than its upper bound 8"},
    {"SEQUENCE(SIZE(2..3,...)) OF of 4",
     [] {
       return ints(ints2to3Ext, {1, 2, 3, 4});
     },
     true, false, ""},
    {"SEQUENCE(SIZE(2..3,...)) OF of 1", [] { return ints(ints2to3Ext, {1}); }, false, false,
     " This SEQUENCE OF has size 1 smaller than its lower bound 2"},
    {"SEQUENCE OF whose third element is invalid",
     [] {
       // 300 and 400 both exceed 255, but the tracer reports just the first; indexes count from 0,
       // so 300 is [2].
       return ints(Hand::Ints::theInfo, {1, 2, 300, 400});
     },
     false, false, "[2] The INTEGER value 300 is greater than upper bound 255"},
    {"empty unconstrained SEQUENCE OF", [] { return Value(new Hand::Names); }, true, true, ""},
};
INSTANTIATE_TEST_SUITE_P(Sized, Validity, ::testing::ValuesIn(sizedCases), caseName);

// The two CHOICE messages separate a missing selection from an id that has no alternative: id 0
// without an object is "not selected", id 2 with an object is "not understood".
const Case choiceAndOpenCases[] = {
    {"CHOICE never selected", [] { return Value(new Hand::Response); }, false, false, " This CHOICE is not selected"},
    {"CHOICE whose selection failed",
     [] {
       Hand::Response* r = new Hand::Response;
       // Setting the id directly and then asking for its object leaves the state of a failed
       // selection, since 7 matches no alternative of Response.
       r->choiceID = 7;
       r->createSelection();
       return Value(r);
     },
     false, false, " This selection is not understood by this decoder"},
    {"CHOICE with an id but no object", [] { return choice(new Hand::Response, 0, nullptr); }, false, false,
     " This CHOICE is not selected"},
    // An id past the alternatives must not be looked up by name.
    {"CHOICE with an id past its alternatives", [] { return choice(new Hand::Response, 2, new ASN1::Null); }, false,
     false, " This selection is not understood by this decoder"},
    {"extendable CHOICE selecting an extension alternative",
     [] { return choice(new Hand::TonecCode, Hand::TonecCode::idDtmfDone, new ASN1::Null); }, true, false, ""},
    {"CHOICE whose selection is invalid",
     [] {
       // release moves the INTEGER out of its unique_ptr, so that the pointer is not left with two
       // owners once the CHOICE has it. 128 is one above the 0..127 limit.
       return choice(new Hand::TonecCode, Hand::TonecCode::idDtmf, integer(&Hand::Int0to127::theInfo, 128).release());
     },
     false, false, ".dtmf The INTEGER value 128 is greater than upper bound 127"},
    {"open type holding nothing", [] { return Value(new ASN1::OpenData); }, false, false,
     " This Open Type does not contain any valid data"},
    {"open type holding only octets",
     [] {
       ASN1::OpenData* o = new ASN1::OpenData;
       o->make_buf().push_back('\x05');
       return Value(o);
     },
     true, true, ""},
    // A held value is traced without a path step of its own.
    {"open type holding an invalid value",
     [] {
       return Value(new ASN1::OpenData(integer(&Hand::Int0to1023::theInfo, 5000).release(), &ASN1::OpenData::theInfo));
     },
     false, false, " The INTEGER value 5000 is greater than upper bound 1023"},
};
INSTANTIATE_TEST_SUITE_P(ChoiceAndOpen, Validity, ::testing::ValuesIn(choiceAndOpenCases), caseName);

// ---- paths through constructed values --------------------------------------

std::string traceOf(const AbstractData& v) {
  bool valid = false;
  return traced(v, valid);
}

TEST(ValidityPath, NestedChoicesNameEachAlternative) {
  Hand::Message m;
  // The Command is attached with no alternative of its own chosen, so the pdu is selected and the
  // fault lies one level deeper. The path therefore names both steps.
  m.get_pdu().setSelection(Hand::PDU::idCommand, new Hand::Command);
  EXPECT_FALSE(m.isValid());
  EXPECT_EQ("P:.pdu.command This CHOICE is not selected\n", traceOf(m));

  // The cast holds because idCommand was selected above. The change is made in place on the object
  // inside m, so the same message turns valid without another setSelection on the pdu.
  static_cast<Hand::Command*>(m.get_pdu().getSelection())->setSelection(Hand::Command::idPing, new ASN1::Null);
  EXPECT_TRUE(m.isValid());
  EXPECT_TRUE(m.isStrictlyValid());
  EXPECT_EQ("", traceOf(m));
}

TEST(ValidityPath, OnlyTheFirstInvalidFieldIsReported) {
  Hand::Message m;
  // The field must be marked present for its value to count. With slot absent the tracer goes on
  // to pdu, as the last step of this test shows.
  m.includeOptionalField(Hand::Message::slot_optionalId, Hand::Message::posSlot);
  m.set_slot(5000);  // invalid, and pdu is not selected either
  EXPECT_FALSE(m.isValid());
  EXPECT_FALSE(m.isStrictlyValid());
  EXPECT_EQ("P:.slot The INTEGER value 5000 is greater than upper bound 1023\n", traceOf(m));

  // Absent fields are not looked at, whatever their objects hold.
  m.removeOptionalField(Hand::Message::slot_optionalId);
  EXPECT_EQ("P:.pdu This CHOICE is not selected\n", traceOf(m));
}

TEST(ValidityPath, ExtensionFieldsAreCheckedWhenPresent) {
  Hand::Record r;
  // An empty name would be a second fault in the record, and the strict check at the end would
  // fail.
  r.set_name("gw");
  r.includeOptionalField(Hand::Record::z_optionalId, Hand::Record::posZ);
  r.get_z().setValue(124);
  EXPECT_FALSE(r.isValid());
  EXPECT_EQ("P:.z This ENUMERATED has invalid value 124\n", traceOf(r));
  r.removeOptionalField(Hand::Record::z_optionalId);
  EXPECT_TRUE(r.isStrictlyValid());
}

TEST(ValidityPath, ListElementsAndOpenTypesInsideASequence) {
  Hand::Lists l;
  // A new Lists already holds a Record in its open type, and the cast depends on that. The name
  // has to be filled first, since an empty one makes the whole value invalid.
  static_cast<Hand::Record*>(l.get_open().get_data())->set_name("n");
  EXPECT_TRUE(l.isStrictlyValid());

  l.includeOptionalField(Hand::Lists::ints_optionalId, Hand::Lists::posInts);
  l.get_ints().resize(3);
  l.get_ints()[1] = 256;
  EXPECT_EQ("P:.ints[1] The INTEGER value 256 is greater than upper bound 255\n", traceOf(l));

  // Repairs the list with the largest permitted number, so that the next trace gets past ints to
  // the open type.
  l.get_ints()[1] = 255;
  static_cast<Hand::Record*>(l.get_open().get_data())->set_name("");
  EXPECT_EQ("P:.open.name This AbstractString has size 0 smaller than its lower bound 1\n", traceOf(l));
}

// A valid alternative's name stays in its element's own tracer.
TEST(ValidityPath, ListOfChoices) {
  TESTMOD::Body::masks::value_type masks;
  masks.resize(3);
  // Element 1 is left unselected between two valid ones. If the name of element 0's alternative
  // leaked into the list's path, the line would no longer read "P:[1]".
  masks[0].setSelection(0, new ASN1::Null);
  masks[2].setSelection(1, new ASN1::Null);
  EXPECT_EQ("P:[1] This CHOICE is not selected\n", traceOf(masks));
  masks[1].setSelection(1, new ASN1::Null);
  EXPECT_EQ("", traceOf(masks));
}

TEST(ValidityPath, AnExtensionInsideTheRootOfItsParent) {
  // A valid but not strictly valid part makes its parents the same.
  Hand::TonecEvent ev;
  ev.get_event().setSelection(Hand::TonecCode::idDtmfDone, new ASN1::Null);
  Hand::Message m;
  // The Signal gets a heap copy of ev, which stays a separate local. The extension alternative at
  // the bottom is enough to make the whole message fail the strict check.
  m.get_pdu().setSelection(Hand::PDU::idSignal, new Hand::Signal(Hand::Signal::idTonec, new Hand::TonecEvent(ev)));
  EXPECT_TRUE(m.isValid());
  EXPECT_FALSE(m.isStrictlyValid());
  // An empty trace does not prove strict validity: the tracer has nothing to say about this
  // extension alternative.
  EXPECT_EQ("", traceOf(m));
}

TEST(ValidityPath, ChecksChangeNothing) {
  Hand::Message m;
  m.includeOptionalField(Hand::Message::seq_optionalId, Hand::Message::posSeq);
  m.set_seq(-7);
  m.get_pdu().setSelection(Hand::PDU::idResponse, new Hand::Response(Hand::Response::idSuccess, new ASN1::Null));
  // Copied before the checks run, with seq and pdu already set, so that the comparison has content
  // in which a change would show.
  const Hand::Message before(m);
  EXPECT_TRUE(m.isValid());
  EXPECT_TRUE(m.isStrictlyValid());
  traceOf(m);
  EXPECT_EQ(0, m.do_compare(before));
  EXPECT_EQ(-7, m.get_seq().getValue());
}

}  // namespace
