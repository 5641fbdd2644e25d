// Value notation: the printed text of every kind (golden strings), the stream
// operators' handling of stream state, reading the text back (round trips
// over every kind), the reader's refusals and what a failed read leaves.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/AVNDecoder.h"
#include "asn1/AVNEncoder.h"
#include "asn1/CoderEnv.h"
#include "asn1/IOWrapper.h"
#include "testing/HandTypes.h"
#include "testing/NotationTypes.h"

using namespace ASN1;

namespace {

// Owning handle for a value whose concrete type is known only through its descriptor. Every
// builder below returns one, so the value is freed when the test case drops it.
typedef std::unique_ptr<AbstractData> Value;

// A new value of the type described by info.
template <class Info>
Value make(const Info& info) {
  // Binding to the base descriptor type lets one template serve all types: create is a function
  // held in the descriptor, and it is given that same descriptor so that it knows which type to
  // build.
  const AbstractData::InfoType& d = info;
  return Value(d.create(&d));
}

// Prints through operator<<, not through asValueNotation. The two differ for an unknown
// alternative, where only the operator writes a marker. If printing fails midway, the text written
// so far is returned.
std::string print(const AbstractData& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// ---- builders ------------------------------------------------------------

Hand::Message messageExample1() {
  // An optional field has to be included as well as set, because the printer goes by presence. The
  // include call takes two numbers, the field's index among the optional ones and its position in
  // the sequence.
  Hand::Message m;
  m.includeOptionalField(Hand::Message::seq_optionalId, Hand::Message::posSeq);
  m.set_seq(12);
  m.includeOptionalField(Hand::Message::slot_optionalId, Hand::Message::posSlot);
  m.set_slot(5);
  // Objects made with new are handed to setSelection and not deleted here; the choice that
  // receives them owns them from then on.
  Hand::ErrorCause* cause = new Hand::ErrorCause(Hand::ErrorCause::invalidSlot);
  m.get_pdu().setSelection(Hand::PDU::idResponse, new Hand::Response(Hand::Response::idError, cause));
  return m;
}

// The same shape as the first example but ending in a SEQUENCE, so that a brace block is reached
// through two choices. The fields of ClockCfg are set without include calls because they are
// mandatory.
Notation::CfgMessage messageExample2() {
  Notation::CfgMessage m;
  m.includeOptionalField(Notation::CfgMessage::seq_optionalId, Notation::CfgMessage::posSeq);
  m.set_seq(3);
  Notation::ClockCfg* cfg = new Notation::ClockCfg;
  cfg->set_clkSel0(Notation::ClkSel::internal);
  cfg->set_bextEn(Notation::Enable::enabled);
  cfg->set_source(2);
  m.get_pdu().setSelection(Notation::CfgPdu::idCommand, new Notation::CfgCommand(Notation::CfgCommand::idClockCfg, cfg));
  return m;
}

// Gives the deepest nesting of the example messages: a list in a sequence, a sequence in the list,
// and another sequence behind a choice. The tests on indentation and on full buffers rely on that
// depth.
Notation::SnmpSetCommands snmpExample4() {
  Notation::SnmpSetCommands cmds;
  Notation::SnmpSetCommand cmd;
  cmd.set_uniq(7);
  Notation::IniName* name = new Notation::IniName;
  name->set_section("snmpagent");
  name->set_name("host");
  name->set_index(0);
  cmd.get_id().setSelection(Notation::SnmpId::idName, name);
  cmd.set_value("1");
  cmds.get_commands().push_back(cmd);
  return cmds;
}

// One sequence with a field of each kind, filled with values that stress the printer. The optional
// note field is left out, so the expected text has no line for it, while extra is included.
Notation::AllKinds allKinds() {
  Notation::AllKinds a;
  a.get_flag().setValue(true);
  a.get_int().setValue(-7);
  // Assigns the bit pattern 4294967295, yet the expected text shows -1, while the same pattern in
  // the big field below prints as 4294967295. The field's type decides whether the number is shown
  // as signed.
  a.get_small() = static_cast<unsigned>(-1);
  a.get_big() = 4294967295u;
  a.get_level().setValue(10);
  a.get_cause().setValue(Hand::ErrorCause::invalidSlot);
  a.get_oid().arcs = {1, 2, 840};
  a.get_bits().resize(3);
  a.get_bits().set(0);
  a.get_bits().set(2);
  // The cast is needed because 0xff does not fit a signed char, and a brace list refuses a
  // narrowing conversion.
  a.get_octets() = std::vector<char>{0x0a, char(0xff), 0x01};
  a.get_text() = "hi there";
  a.get_visible() = "V";
  a.get_bmp() = L"ok";
  // Both choices in this value, this one and the one inside event, must have a selection. A choice
  // without one makes the printer stop with a failure at that field.
  a.get_response().setSelection(Hand::Response::idSuccess, new Null);
  a.get_ints().push_back(INTEGER(1, &INTEGER::theInfo));
  a.get_ints().push_back(INTEGER(-2, &INTEGER::theInfo));
  a.get_flags().push_back(BOOLEAN(true, &BOOLEAN::theInfo));
  a.get_flags().push_back(BOOLEAN(false, &BOOLEAN::theInfo));
  a.get_event().set_timestamp(9);
  // The number is built separately because the choice takes an object of its own and not a plain
  // number.
  Hand::Int0to127* digit = new Hand::Int0to127;
  *digit = 5u;
  a.get_event().get_event().setSelection(Hand::TonecCode::idDtmf, digit);
  a.includeOptionalField(Notation::AllKinds::extra_optionalId, Notation::AllKinds::posExtra);
  a.get_extra().setValue(42);
  return a;
}

// Builds a value from its descriptor and lets the caller fill it as a T. T may be a base of the
// created type: the Level descriptor is used with T = INTEGER, for example.
template <class T>
Value scalar(const void* info, std::function<void(T&)> fill) {
  // The descriptors have different types, hence the void pointer. This cast is valid only for an
  // object whose AbstractData::InfoType part lies at its very start, so pass nothing but the
  // address of a theInfo object.
  const AbstractData::InfoType* d = static_cast<const AbstractData::InfoType*>(info);
  Value v(d->create(d));
  // The reference form of dynamic_cast throws std::bad_cast when T does not fit the created type,
  // so a mismatched table row fails at once and is not filled through a wrong type.
  fill(dynamic_cast<T&>(*v));
  return v;
}

// ---- output: the worked examples -------------------------------------------

TEST(NotationOutput, MessageWithOptionalFieldsAndNestedChoices) {
  // A choice prints as identifier, colon and value on the same line and adds no depth. Here PDU
  // gives "response :", Response gives "error :" and the enumerated value ends the line with its
  // item name.
  EXPECT_EQ(
      "{\n"
      "  seq 12,\n"
      "  slot 5,\n"
      "  pdu response : error : invalidSlot\n"
      "}",
      print(messageExample1()));
}

// The two choices add no indentation, so the inner fields sit at four blanks, one level below pdu,
// and the closing brace returns to the two blanks of the pdu line. The last field of a block has
// no comma.
TEST(NotationOutput, SequenceReachedThroughChoicesOpensOnTheFieldLine) {
  EXPECT_EQ(
      "{\n"
      "  seq 3,\n"
      "  pdu command : clockCfg : {\n"
      "    clkSel0 internal,\n"
      "    bextEn enabled,\n"
      "    source 2\n"
      "  }\n"
      "}",
      print(messageExample2()));
}

// List elements have no identifier in front; only the value is printed, one to a line.
TEST(NotationOutput, ListOfStrings) {
  Hand::Names names;
  names.push_back(IA5String("a"));
  names.push_back(IA5String("b"));
  EXPECT_EQ("{\n  \"a\",\n  \"b\"\n}", print(names));
}

// Depths to follow: commands at two blanks, the element's brace at four, its fields at six, the
// fields of IniName at eight. The choice "name :" between the last two adds nothing.
TEST(NotationOutput, ListOfSequencesIndentsEachLevel) {
  EXPECT_EQ(
      "{\n"
      "  commands {\n"
      "    {\n"
      "      uniq 7,\n"
      "      id name : {\n"
      "        section \"snmpagent\",\n"
      "        name \"host\",\n"
      "        index 0\n"
      "      },\n"
      "      value \"1\"\n"
      "    }\n"
      "  }\n"
      "}",
      print(snmpExample4()));
}

// Scalars stay on the field's line, also the object identifier with its own braces, while lists
// and sequences open a block. A block that is not the last field carries its comma after the
// closing brace.
TEST(NotationOutput, EveryKindInsideOneSequence) {
  EXPECT_EQ(
      "{\n"
      "  null NULL,\n"
      "  flag TRUE,\n"
      "  int -7,\n"
      "  small -1,\n"
      "  big 4294967295,\n"
      "  level ten,\n"
      "  cause invalidSlot,\n"
      "  oid { 1 2 840 },\n"
      "  bits '101'B,\n"
      "  octets '0a ff 01'H,\n"
      "  text \"hi there\",\n"
      "  visible \"V\",\n"
      "  bmp \"ok\",\n"
      "  response success : NULL,\n"
      "  ints {\n"
      "    1,\n"
      "    -2\n"
      "  },\n"
      "  flags {\n"
      "    TRUE,\n"
      "    FALSE\n"
      "  },\n"
      "  event {\n"
      "    timestamp 9,\n"
      "    event dtmf : 5\n"
      "  },\n"
      "  extra 42\n"
      "}",
      print(allKinds()));
}

// ---- output: each kind on its own -------------------------------------------

struct PrintCase {
  // Label of the row, shown when a check fails; it has no part in the comparison.
  const char* what;
  // Called inside the loop, so each row builds its own value just before it is printed.
  std::function<Value()> build;
  const char* text;
};

TEST(NotationOutput, EachKindAtTopLevel) {
  const PrintCase cases[] = {
      {"null", [] { return make(Null::theInfo); }, "NULL"},
      {"false", [] { return make(BOOLEAN::theInfo); }, "FALSE"},
      {"true", [] { return scalar<BOOLEAN>(&BOOLEAN::theInfo, [](BOOLEAN& b) { b = true; }); }, "TRUE"},
      {"unconstrained -1", [] { return scalar<INTEGER>(&INTEGER::theInfo, [](INTEGER& i) { i.setValue(-1); }); },
       "-1"},
      {"0..1023 holding -1",
       [] { return scalar<INTEGER>(&Hand::Int0to1023::theInfo, [](INTEGER& i) { i.setValue(-1); }); },
       "4294967295"},
      {"0..1023 holding 5000",
       [] { return scalar<INTEGER>(&Hand::Int0to1023::theInfo, [](INTEGER& i) { i.setValue(5000); }); }, "5000"},
      {"-128..127 holding -128",
       [] { return scalar<INTEGER>(&Notation::IntM128to127::theInfo, [](INTEGER& i) { i.setValue(-128); }); },
       "-128"},
      {"named number", [] { return scalar<INTEGER>(&Notation::Level::theInfo, [](INTEGER& i) { i.setValue(-5); }); },
       "minus"},
      {"unnamed number", [] { return scalar<INTEGER>(&Notation::Level::theInfo, [](INTEGER& i) { i.setValue(7); }); },
       "7"},
      {"ErrorCause 2", [] { return scalar<ENUMERATED>(&Hand::ErrorCause::theInfo, [](ENUMERATED& e) { e.setValue(2); }); },
       "invalidSlot"},
      {"ErrorCause 13",
       [] { return scalar<ENUMERATED>(&Hand::ErrorCause::theInfo, [](ENUMERATED& e) { e.setValue(13); }); }, "13"},
      {"Payload 123", [] { return scalar<ENUMERATED>(&Hand::Payload::theInfo, [](ENUMERATED& e) { e.setValue(123); }); },
       "ptR2S"},
      {"RadioStandby -1",
       [] { return scalar<ENUMERATED>(&Hand::RadioStandby::theInfo, [](ENUMERATED& e) { e.setValue(-1); }); },
       "not-use"},
      {"IpQoSDSCP 8", [] { return scalar<ENUMERATED>(&Hand::IpQoSDSCP::theInfo, [](ENUMERATED& e) { e.setValue(8); }); },
       "cs1"},
      {"IpQoSDSCP 9", [] { return scalar<ENUMERATED>(&Hand::IpQoSDSCP::theInfo, [](ENUMERATED& e) { e.setValue(9); }); },
       "9"},
      {"IpQoSDSCP -3",
       [] { return scalar<ENUMERATED>(&Hand::IpQoSDSCP::theInfo, [](ENUMERATED& e) { e.setValue(-3); }); }, "-3"},
      {"CountersNSizes 2 (first item numbered 2)",
       [] { return scalar<ENUMERATED>(&Hand::CountersNSizes::theInfo, [](ENUMERATED& e) { e.setValue(2); }); },
       "ggsChannelsCount"},
      {"(a) oid", [] { return scalar<OBJECT_IDENTIFIER>(&OBJECT_IDENTIFIER::theInfo,
                                                        [](OBJECT_IDENTIFIER& o) { o.arcs = {1, 2, 840}; }); },
       "{ 1 2 840 }"},
      {"large arc", [] { return scalar<OBJECT_IDENTIFIER>(&OBJECT_IDENTIFIER::theInfo,
                                                          [](OBJECT_IDENTIFIER& o) { o.arcs = {2, 4294967295u}; }); },
       "{ 2 4294967295 }"},
      {"(b) oid without arcs", [] { return make(OBJECT_IDENTIFIER::theInfo); }, "{ }"},
      {"(c) bits", [] { return scalar<BIT_STRING>(&BIT_STRING::theInfo, [](BIT_STRING& b) {
                          // The size has to be there before bits are set. Bit 0 is the leftmost
                          // printed digit, so bits 0 and 2 of three give 101.
                          b.resize(3);
                          b.set(0);
                          b.set(2);
                        }); },
       "'101'B"},
      {"bits over two octets", [] { return scalar<BIT_STRING>(&BIT_STRING::theInfo, [](BIT_STRING& b) {
                                      // Bits 1 and 9 of ten lie in different octets. The printer
                                      // must cross the octet border without a gap and stop at the
                                      // tenth digit, leaving the padding of the second octet
                                      // unprinted.
                                      b.resize(10);
                                      b.set(1);
                                      b.set(9);
                                    }); },
       "'0100000001'B"},
      {"(d) no bits", [] { return make(BIT_STRING::theInfo); }, "''B"},
      {"(e) octets", [] { return scalar<OCTET_STRING>(&OCTET_STRING::theInfo, [](OCTET_STRING& o) {
                            o = std::vector<char>{0x0a, char(0xff), 0x01};
                          }); },
       "'0a ff 01'H"},
      {"zero octet", [] { return scalar<OCTET_STRING>(&OCTET_STRING::theInfo, [](OCTET_STRING& o) { o.assign(1, 0); }); },
       "'00'H"},
      {"(f) no octets", [] { return make(OCTET_STRING::theInfo); }, "''H"},
      {"string held as is", [] { return scalar<AbstractString>(&IA5String::theInfo, [](AbstractString& s) {
                                   // Quotes, newlines and backslashes go out unescaped. A string
                                   // holding a quote therefore cannot be read back, which is why
                                   // the round trip over all characters skips that one.
                                   s = "say \"hi\"\n\\";
                                 }); },
       "\"say \"hi\"\n\\\""},
      {"empty string", [] { return make(IA5String::theInfo); }, "\"\""},
      {"PrintableString", [] { return scalar<AbstractString>(&PrintableString::theInfo, [](AbstractString& s) {
                                 s = "A b";
                               }); },
       "\"A b\""},
      {"ASCII BMPString", [] { return scalar<BMPString>(&BMPString::theInfo, [](BMPString& s) { s = L"Ab 1"; }); },
       "\"Ab 1\""},
      {"(g) BMPString that does not convert",
       [] { return scalar<BMPString>(&BMPString::theInfo, [](BMPString& s) { s = std::wstring(1, wchar_t(0x0410)); }); },
       "{{ 0, 0, 4, 16}}"},
      {"BMPString with one character above 127",
       [] { return scalar<BMPString>(&BMPString::theInfo, [](BMPString& s) { s = std::wstring(L"a") + wchar_t(0xe9); }); },
       "{{ 0, 0, 0, 97}, { 0, 0, 0, 233}}"},
      {"UTC time", [] { return scalar<GeneralizedTime>(&GeneralizedTime::theInfo, [](GeneralizedTime& t) {
                          t.set("20240131235959Z");
                        }); },
       "\"20240131235959Z\""},
      {"time with fraction and offset",
       [] { return scalar<GeneralizedTime>(&GeneralizedTime::theInfo, [](GeneralizedTime& t) {
              t.set("20240131235959.007-0030");
            }); },
       "\"20240131235959.007-0030\""},
      {"(h) alternative holding octets", [] {
         Value v = make(Hand::Command::theInfo);
         // make returns the base type, so the cast to CHOICE is needed to reach setSelection. The
         // octets print in their own notation after the colon.
         dynamic_cast<CHOICE&>(*v).setSelection(Hand::Command::idUserData,
                                                new OCTET_STRING(std::vector<char>{1, 2, char(255)}));
         return v;
       },
       "userData : '01 02 ff'H"},
      {"alternative that is a CHOICE", [] {
         Value v = make(Hand::Response::theInfo);
         dynamic_cast<CHOICE&>(*v).setSelection(Hand::Response::idError, new Hand::ErrorCause(Hand::ErrorCause::internal));
         Value pdu = make(Hand::PDU::theInfo);
         // release passes ownership to the outer choice. With get in its place both the choice and
         // v would delete the same object.
         dynamic_cast<CHOICE&>(*pdu).setSelection(Hand::PDU::idResponse, v.release());
         return pdu;
       },
       "response : error : internal"},
      {"extension alternative", [] {
         Value v = make(Hand::TonecCode::theInfo);
         // An alternative from the extension part prints just like one from the root; nothing in
         // the text tells them apart.
         dynamic_cast<CHOICE&>(*v).setSelection(Hand::TonecCode::idDtmfDone, new Null);
         return v;
       },
       "dtmfDone : NULL"},
      {"open type holding a value", [] {
         Value v = make(OpenData::theInfo);
         // With a decoded value inside, the open type prints that value's own notation and adds no
         // wrapper.
         dynamic_cast<OpenData&>(*v).set_data(new BOOLEAN(true, &BOOLEAN::theInfo));
         return v;
       },
       "TRUE"},
      {"open type holding only octets", [] {
         Value v = make(OpenData::theInfo);
         // With no decoded value, the raw octets are printed in the form of an OCTET STRING.
         dynamic_cast<OpenData&>(*v).set_buf(new std::vector<char>{char(0xab), 0x0c});
         return v;
       },
       "'ab 0c'H"},
      {"empty SEQUENCE", [] { return make(Notation::Empty::theInfo); }, "{\n}"},
      {"SEQUENCE with every optional field absent", [] { return make(Notation::Sparse::theInfo); }, "{\n}"},
      {"empty SEQUENCE OF", [] { return make(Hand::Names::theInfo); }, "{\n}"},
  };
  for (const PrintCase& c : cases) {
    Value v = c.build();
    EXPECT_EQ(c.text, print(*v)) << c.what;
    // asValueNotation is a second way to the same text and has to agree with the stream operator
    // on each of these values.
    EXPECT_EQ(c.text, v->asValueNotation()) << c.what;
  }
}

// An absent field must leave neither a blank line nor a stray comma, and an empty block still
// takes two lines, with its brace at the depth of the line that opened it.
TEST(NotationOutput, AbsentFieldsLeaveNoTraceAndEmptyBlocksCloseAtTheirDepth) {
  Hand::Message m;
  m.includeOptionalField(Hand::Message::slot_optionalId, Hand::Message::posSlot);
  m.set_slot(1);
  m.get_pdu().setSelection(Hand::PDU::idCommand, new Hand::Command(Hand::Command::idDisplay, new Hand::Names));
  EXPECT_EQ(
      "{\n"
      "  slot 1,\n"
      "  pdu command : display : {\n"
      "  }\n"
      "}",
      print(m));

  // Included and removed again: presence is what counts.
  m.removeOptionalField(Hand::Message::slot_optionalId);
  // The comma after slot went away with the field, so commas are placed according to the fields
  // that are present.
  EXPECT_EQ("{\n  pdu command : display : {\n  }\n}", print(m));

  Hand::Lists lists;
  // resize adds an element with its default value, the empty string, which prints as a pair of
  // quotes.
  lists.get_names().resize(1);
  // Included but left empty: a present list prints an empty block, in contrast to an absent one,
  // which prints nothing.
  lists.includeOptionalField(Hand::Lists::ints_optionalId, Hand::Lists::posInts);
  // The open field of a new Lists value already holds a Hand::Record, so it can be filled in place
  // without set_data. The cast throws if it ever holds another type.
  Hand::Record& rec = dynamic_cast<Hand::Record&>(*lists.get_open().get_data());
  rec.set_name("n");
  rec.includeOptionalField(Hand::Record::z_optionalId, Hand::Record::posZ);
  rec.set_z(Hand::Payload::ptR2S);
  EXPECT_EQ(
      "{\n"
      "  names {\n"
      "    \"\"\n"
      "  },\n"
      "  ints {\n"
      "  },\n"
      "  open {\n"
      "    name \"n\",\n"
      "    z ptR2S\n"
      "  }\n"
      "}",
      print(lists));
}

TEST(NotationOutput, ListOfListsAndOfChoices) {
  Hand::Command cmd;
  Hand::Names* names = new Hand::Names;
  names->push_back(IA5String("x"));
  cmd.setSelection(Hand::Command::idDisplay, names);
  EXPECT_EQ("display : {\n  \"x\"\n}", print(cmd));

  // No ready type exists here for a list of lists, so a descriptor is put together with
  // Hand::Names as the element type. It is static so that it outlives the value built from its
  // address.
  static const SEQUENCE_OF_Base::InfoType listOfLists = {
      {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 4294967295u}, &Hand::Names::theInfo};
  SEQUENCE_OF_Base outer(&listOfLists);
  // The elements are created from the descriptor's element type, which makes the cast to
  // Hand::Names below possible. The first stays empty, to show an empty block followed by a comma.
  outer.resize(2);
  dynamic_cast<Hand::Names&>(outer[1]).push_back(IA5String("y"));
  EXPECT_EQ("{\n  {\n  },\n  {\n    \"y\"\n  }\n}", print(outer));
}

// ---- output: the stream -----------------------------------------------------

TEST(NotationStream, ValueAfterAPrefixIndentsFromTheLineStart) {
  // Indentation counts from the start of the line and not from the column where the value began,
  // so the prefix does not push the fields to the right.
  std::ostringstream os;
  Notation::ClockCfg cfg;
  // Only one field is set; the other two are mandatory and therefore print with their defaults,
  // disabled and 0.
  cfg.set_clkSel0(Notation::ClkSel::bext);
  os << "set clock source cmd: " << cfg;
  const std::string text = "{\n  clkSel0 bext,\n  bextEn disabled,\n  source 0\n}";
  EXPECT_EQ("set clock source cmd: " + text, os.str());
  // Each value starts afresh at depth 0.
  os << ' ' << cfg;
  EXPECT_EQ("set clock source cmd: " + text + " " + text, os.str());
}

// Integers and unnamed enumerated values take the base from the stream: with std::hex, 255 prints
// as ff and 26 as 1a. Octet strings are hexadecimal whatever the base is and always use two
// digits.
TEST(NotationStream, NumbersFollowTheStreamBaseAndOctetsRestoreTheFlags) {
  std::ostringstream os;
  os << std::hex;
  INTEGER i(255, &INTEGER::theInfo);
  Hand::ErrorCause unnamed;
  // No item of ErrorCause has the number 26. A named value would print as its name and would not
  // show the effect of the base.
  unnamed.setValue(26);
  os << i << ' ' << unnamed;
  EXPECT_EQ("ff 1a", os.str());

  std::ostringstream up;
  // Each of these settings could spoil an octet: showbase would add a prefix, and left adjustment
  // with a star as fill would pad 0a on the wrong side. Only uppercase is meant to show in the
  // result.
  up << std::uppercase << std::showbase << std::left;
  up.fill('*');
  OCTET_STRING o(std::vector<char>{0x0a, char(0xbc)});
  const std::ios_base::fmtflags before = up.flags();
  up << o;
  EXPECT_EQ("'0A BC'H", up.str());
  EXPECT_EQ(before, up.flags());
  // The flags come back, but the fill character is a blank afterwards and not the star set above.
  // A caller that needs its own fill must set it again after printing octets.
  EXPECT_EQ(' ', up.fill());
}

// The fill character of the stream makes up the indentation, so a caller who has changed it sees
// it in front of each field: here two dots for one level.
TEST(NotationStream, IndentationIsMadeOfTheFillCharacter) {
  std::ostringstream os;
  os.fill('.');
  Notation::Sparse s;
  s.includeOptionalField(Notation::Sparse::a_optionalId, Notation::Sparse::posA);
  s.includeOptionalField(Notation::Sparse::b_optionalId, Notation::Sparse::posB);
  os << s;
  EXPECT_EQ("{\n..a 0,\n..b FALSE\n}", os.str());
}

// A new Message has no selection in pdu. The printer finds this out only on reaching the field, so
// everything up to and including "pdu " has gone out by then.
TEST(NotationStream, UnselectedChoiceFailsAndKeepsWhatWasWritten) {
  Hand::Message m;
  m.includeOptionalField(Hand::Message::seq_optionalId, Hand::Message::posSeq);
  m.set_seq(4);
  const std::string partial = "{\n  seq 4,\n  pdu ";

  std::ostringstream os;
  os << m;
  EXPECT_EQ(partial, os.str());
  EXPECT_TRUE(os.fail());
  // failbit alone says that the value could not be printed; badbit is kept for trouble with the
  // buffer or with memory.
  EXPECT_FALSE(os.bad());
  // Once failbit is set, the standard inserters write nothing either, so the rest of a log line is
  // lost. The unknown alternative further down is treated differently for this reason.
  os << "dropped";
  EXPECT_EQ(partial, os.str());

  // asValueNotation hands back the partial text without any sign of the failure. A non-empty
  // result is therefore no proof that the whole value was printed.
  EXPECT_EQ(partial, m.asValueNotation());

  std::ostringstream direct;
  EXPECT_EQ(std::ios_base::failbit, m.print_on(direct));
  EXPECT_TRUE(direct.good());  // print_on reports, it does not set
  // The same stream still works, since the failure above was only returned and never stored in it.
  EXPECT_EQ(std::ios_base::goodbit, messageExample1().print_on(direct));

  // A choice index that names no alternative, and an empty open type.
  Hand::Response r;
  // setSelection accepts an index that fits no alternative; the check comes when printing. As no
  // identifier can be found, not even a first word is written.
  r.setSelection(7, new Null);
  EXPECT_EQ("", r.asValueNotation());
  std::ostringstream open;
  // An open type with neither a value nor octets has nothing to print and fails before the first
  // character.
  open << OpenData();
  EXPECT_TRUE(open.fail());
  EXPECT_EQ("", open.str());
}

// An alternative unknown here (as a decoder leaves it): the stream operator
// writes a marker and the stream stays good, so a log line goes on; print_on
// and asValueNotation still refuse the value.
TEST(NotationStream, UnknownAlternativeIsMarkedAndTheStreamGoesOn) {
  Hand::Message m;
  m.includeOptionalField(Hand::Message::seq_optionalId, Hand::Message::posSeq);
  m.set_seq(4);
  // The selection pointer is null here, so the printer has to recognise this index before it
  // touches the selected value.
  m.get_pdu().setSelection(CHOICE::unknownSelection_, nullptr);
  const std::string partial = "{\n  seq 4,\n  pdu ";

  std::ostringstream os;
  os << "before " << m << " after";
  EXPECT_TRUE(os.good());
  // After the marker the walk goes on as usual and closes the block, so the text stays balanced
  // and " after" still arrives.
  EXPECT_EQ("before " + partial + AVNEncoder::kUnknownAlternative + "\n} after", os.str());

  std::ostringstream thrown;
  // With failbit in the mask, setting that bit even for a moment would throw. This proves the
  // operator never sets it on the way, which a look at the final state could not.
  thrown.exceptions(std::ios_base::failbit);
  EXPECT_NO_THROW(thrown << m);

  std::ostringstream direct;
  EXPECT_EQ(std::ios_base::failbit, m.print_on(direct));
  // print_on stops at the choice and writes no marker; the marker belongs to the stream operator
  // alone.
  EXPECT_EQ(partial, direct.str());
  EXPECT_EQ(partial, m.asValueNotation());
}

// eofbit alone is enough to stop the output, because the operator asks for a good stream and not
// merely for one that has not failed. The state must also stay exactly as found: eofbit does not
// gain failbit.
TEST(NotationStream, AStreamInAFailedStateGetsNothing) {
  for (std::ios_base::iostate state : {std::ios_base::eofbit, std::ios_base::failbit, std::ios_base::badbit}) {
    std::ostringstream os;
    os.setstate(state);
    os << messageExample1();
    EXPECT_EQ("", os.str());
    EXPECT_EQ(state, os.rdstate());
  }
}

// A buffer that takes a fixed number of characters and then refuses.
class ShortBuffer : public std::streambuf {
 public:
  explicit ShortBuffer(size_t room) : room_(room) {}
  std::string text;

 protected:
  // The class sets up no put area, so each character comes through here one by one and the limit
  // is exact to the character.
  int_type overflow(int_type c) override {
    // An eof argument means there is no character to store. not_eof turns it into some other
    // value, which reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    // Tested before storing, so text never grows beyond room_. Returning eof is how a buffer tells
    // the stream that it refused; the stream then sets badbit.
    if (text.size() >= room_) return traits_type::eof();
    text.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  size_t room_;
};

TEST(NotationStream, AFullBufferEndsTheWalk) {
  // The complete text serves as the yardstick: with room for n characters the buffer must hold
  // exactly its first n.
  const std::string whole = snmpExample4().asValueNotation();
  // The sizes cut before the first character, after the opening brace, in the middle, and just
  // before the last brace. The casts give the list a single element type, which the deduction
  // needs.
  for (size_t room : {size_t(0), size_t(1), size_t(10), size_t(40), whole.size() - 1}) {
    ShortBuffer buf(room);
    std::ostream os(&buf);
    os << snmpExample4();
    EXPECT_TRUE(os.bad()) << room;
    // fail() is true for badbit as well, so a caller who tests only fail() notices the full buffer
    // too.
    EXPECT_TRUE(os.fail()) << room;
    // An exact prefix also shows that nothing was tried after the refusal and that no piece was
    // left out before it.
    EXPECT_EQ(whole.substr(0, room), buf.text) << room;
  }
  // The counterpart: room for exactly the text is enough, so the printer sends no extra character
  // at the end.
  ShortBuffer buf(whole.size());
  std::ostream os(&buf);
  os << snmpExample4();
  EXPECT_TRUE(os.good());
  EXPECT_EQ(whole, buf.text);

  // Octet, bit and list loops stop as well.
  Notation::AllKinds a = allKinds();
  const std::string all = a.asValueNotation();
  // Steps of seven move the cut through all the kinds without trying every position. Room stays
  // below the full length, so each pass has to fail.
  for (size_t room = 0; room < all.size(); room += 7) {
    ShortBuffer b(room);
    std::ostream s(&b);
    s << a;
    EXPECT_TRUE(s.bad()) << room;
    EXPECT_EQ(all.substr(0, room), b.text) << room;
  }
}

// do_it turns exceptions into stream state as the stream's mask asks.
template <class E>
class Throwing : public IOWrapper<char> {
 public:
  // do_it calls this function for the actual work, so throwing here stands for a failure in the
  // middle of reading or printing.
  std::ios_base::iostate do_real_io() override { throw E("x"); }
};
// A separate version is needed because std::bad_alloc has no standard constructor that takes a
// message.
template <>
class Throwing<std::bad_alloc> : public IOWrapper<char> {
 public:
  std::ios_base::iostate do_real_io() override { throw std::bad_alloc(); }
};

TEST(NotationStream, ExceptionsBecomeStreamStateByTheMask) {
  const std::ios_base::iostate none = std::ios_base::goodbit, fail = std::ios_base::failbit,
                               bad = std::ios_base::badbit;
  // bad_alloc leads to badbit and any other exception here to failbit. It is rethrown only if the
  // mask holds that very bit: bad_alloc with only failbit in the mask sets badbit and stays
  // silent.
  const struct {
    bool badAlloc;
    std::ios_base::iostate mask;
    std::ios_base::iostate state;
    bool rethrown;
  } cases[] = {
      {true, none, bad, false},  {true, fail, bad, false},         {true, bad, bad, true},
      {true, fail | bad, bad, true}, {false, none, fail, false}, {false, fail, fail, true},
      {false, bad, fail, false},
  };
  for (const auto& c : cases) {
    std::ostringstream os;
    os.exceptions(c.mask);
    bool threw = false;
    try {
      if (c.badAlloc) {
        Throwing<std::bad_alloc> w;
        w.do_it(os);
      } else {
        Throwing<std::runtime_error> w;
        w.do_it(os);
      }
    } catch (const std::bad_alloc&) {
      threw = c.badAlloc;
    } catch (const std::runtime_error& e) {
      // The message tells the original exception from std::ios_base::failure, which is itself a
      // runtime_error in C++11. A plain setstate call that throws its own exception would not
      // pass.
      threw = !c.badAlloc && std::string(e.what()) == "x";
    }
    EXPECT_EQ(c.rethrown, threw) << c.badAlloc << " " << c.mask;
    // The state is compared after the catch, so the bit must be set in the rethrown cases too.
    EXPECT_EQ(c.state, os.rdstate()) << c.badAlloc << " " << c.mask;
  }
}

// No exception is under way here, as the unselected choice is only reported. The throw comes from
// setting failbit on the stream and so has the standard type.
TEST(NotationStream, FailureWithFailInTheMaskThrows) {
  std::ostringstream os;
  os.exceptions(std::ios_base::failbit);
  EXPECT_THROW(os << Hand::Response(), std::ios_base::failure);
  EXPECT_TRUE(os.fail());
}

// ---- input: the texts of the reader's own examples ---------------------------

TEST(NotationInput, EmptyBracesTouchNoField) {
  // Each text gets a freshly built message, so a field changed by one text cannot hide in the next
  // comparison.
  for (const char* text : {"{ }", "{}", "  {\n}"}) {
    Hand::Message m = messageExample1();
    EXPECT_TRUE(m.setFromValueNotation(text)) << text;
    // do_compare gives 0 for equal values. Even the mandatory pdu may be missing from the text;
    // the message keeps what it held.
    EXPECT_EQ(0, m.do_compare(messageExample1())) << text;
  }
}

TEST(NotationInput, MessageWithNestedChoices) {
  Hand::Message m;
  ASSERT_TRUE(m.setFromValueNotation("{ seq 12, slot 5, pdu response : error : invalidSlot }"));
  EXPECT_EQ(0, m.do_compare(messageExample1()));
  // Reading a field that is optional also marks it present; no include call is needed beforehand.
  EXPECT_TRUE(m.hasOptionalField(Hand::Message::seq_optionalId));
  EXPECT_EQ(5u, m.get_slot().getValue());
}

TEST(NotationInput, MandatoryFieldsMayBeLeftOutOnlyAtTheEnd) {
  Notation::ClockCfg cfg;
  ASSERT_TRUE(cfg.setFromValueNotation("{ clkSel0 internal, bextEn enabled, source 2 }"));
  EXPECT_EQ(Notation::ClkSel::internal, cfg.get_clkSel0().getValue());
  EXPECT_EQ(Notation::Enable::enabled, cfg.get_bextEn().getValue());
  EXPECT_EQ(2u, cfg.get_source().getValue());

  // Starts with values other than the defaults, so that fields which are kept can be told from
  // fields which are reset.
  Notation::ClockCfg kept;
  kept.set_clkSel0(Notation::ClkSel::e1);
  kept.set_bextEn(Notation::Enable::enabled);
  kept.set_source(9);
  EXPECT_TRUE(kept.setFromValueNotation("{ clkSel0 internal }"));
  // Only the field named in the text changes. The closing brace ends the reading, and bextEn and
  // source keep their old values.
  EXPECT_EQ(Notation::ClkSel::internal, kept.get_clkSel0().getValue());
  EXPECT_EQ(Notation::Enable::enabled, kept.get_bextEn().getValue());
  EXPECT_EQ(9u, kept.get_source().getValue());

  Notation::ClockCfg skipped;
  // clkSel0 is mandatory and comes first. Meeting bextEn in its place would mean passing over it,
  // which is refused, whereas stopping early is not.
  EXPECT_FALSE(skipped.setFromValueNotation("{ bextEn enabled }"));
}

TEST(NotationInput, TrailingCommaOnlyWhenNothingMandatoryFollows) {
  Hand::Message m;
  // After a comma the reader expects another field as long as a mandatory one is still to come,
  // and pdu is. In the next text pdu has been read, so the same comma does no harm.
  EXPECT_FALSE(m.setFromValueNotation("{ seq 12, }"));

  Hand::Message n;
  ASSERT_TRUE(n.setFromValueNotation("{ seq 1, pdu response : success : NULL, }"));
  EXPECT_EQ(1, n.get_seq().getValue());
  EXPECT_EQ(Hand::PDU::idResponse, n.get_pdu().choiceID);

  // Optional fields after the comma may be missing; the comma needs white
  // space before a closing brace of an enclosing block.
  Hand::Lists l;
  EXPECT_TRUE(l.setFromValueNotation("{ names { \"a\" }, open { name \"x\", } }"));
  // The open type was read into the Record it already held; the text itself does not say which
  // type it is.
  EXPECT_EQ("x", dynamic_cast<Hand::Record&>(*l.get_open().get_data()).get_name());
}

TEST(NotationInput, EnumeratedNamesEndAtCommaOrBrace) {
  Notation::ClockCfg cfg;
  // No white space separates the names from the comma and the brace, so these two must end a name
  // and still be there for the sequence to read.
  ASSERT_TRUE(cfg.setFromValueNotation("{clkSel0 e1,bextEn enabled}"));
  EXPECT_EQ(Notation::ClkSel::e1, cfg.get_clkSel0().getValue());
  EXPECT_EQ(Notation::Enable::enabled, cfg.get_bextEn().getValue());

  Hand::ErrorCause e;
  // An unknown name changes the value although the read fails. A named integer behaves otherwise
  // and keeps its old number.
  EXPECT_FALSE(e.setFromValueNotation("nosuchcause"));
  EXPECT_EQ(13, e.getValue());  // one above the largest item
  Hand::Payload p;
  EXPECT_TRUE(p.setFromValueNotation("ptR2S"));
  EXPECT_EQ(123, p.getValue());
}

// The letter after the closing quote sets the base, whichever type is being read, so both types
// share one table. Digits fill octets from the left: '0a0'H is twelve bits stored as 0a 00, and
// '101'B is three bits stored as a0.
TEST(NotationInput, OctetAndBitStrings) {
  const struct {
    const char* text;
    bool ok;
    // On failure these are the octets completed before the bad digit: '0102zz'H leaves 01 02. A
    // failing row with an empty list makes no claim about the content.
    std::vector<char> octets;
    unsigned bits;  // for the BIT STRING reading
  } cases[] = {
      {"'0a FF 01'H", true, {0x0a, char(0xff), 0x01}, 24},
      {"'0a0'H", true, {0x0a, 0x00}, 12},
      {"'101'B", true, {char(0xa0)}, 3},
      {"'1000000011'B", true, {char(0x80), char(0xc0)}, 10},
      {" ' 1 0\n1 ' \n B", true, {char(0xa0)}, 3},
      {"''H", true, {}, 0},
      {"'1x'H", false, {}, 0},
      {"'0102zz'H", false, {0x01, 0x02}, 16},
      {"'01\t02'H", false, {0x01}, 8},
      {"'12'B", false, {}, 0},
      {"'01'X", false, {}, 0},
      {"'01'", false, {}, 0},
      {"'01", false, {}, 0},
      {"01'H", false, {}, 0},
  };
  for (const auto& c : cases) {
    OCTET_STRING o;
    EXPECT_EQ(c.ok, o.setFromValueNotation(c.text)) << c.text;
    if (c.ok || !c.octets.empty()) {
      EXPECT_EQ(c.octets, static_cast<const std::vector<char>&>(o)) << c.text;
    }
  }
  for (const auto& c : cases) {
    BIT_STRING b;
    // The value starts with five bits, which shows that a successful read replaces the old content
    // and does not add to it.
    b.resize(5);
    const bool ok = b.setFromValueNotation(c.text);
    EXPECT_EQ(c.ok, ok) << c.text;
    if (ok || !c.octets.empty()) {
      EXPECT_EQ(c.octets, b.getData()) << c.text;
      EXPECT_EQ(c.bits, b.size()) << c.text;
    }
    // The octet count must match the bit count rounded up, after failures too: twelve bits need
    // (12 + 7) / 8 = 2 octets.
    EXPECT_EQ((b.size() + 7) / 8, b.getData().size()) << c.text;
  }
}

// The closing quote may be missing if at least one character follows the opening one; a lone quote
// is refused. Text after the closing quote is ignored.
TEST(NotationInput, UnterminatedStringReadsWhatIsThere) {
  IA5String s;
  EXPECT_TRUE(s.setFromValueNotation("\"abc"));
  EXPECT_EQ("abc", static_cast<const std::string&>(s));
  // The same object is read again and again, so each expected text also shows that the former
  // content was replaced.
  EXPECT_TRUE(s.setFromValueNotation("  \"line\none\" rest"));
  EXPECT_EQ("line\none", static_cast<const std::string&>(s));
  EXPECT_TRUE(s.setFromValueNotation("\"\""));
  EXPECT_EQ("", static_cast<const std::string&>(s));
  EXPECT_FALSE(s.setFromValueNotation("\""));
  EXPECT_FALSE(s.setFromValueNotation("abc"));
}

// White space is skipped before each letter, tabs included. After the last letter a separator or
// the end must follow: a comma or a closing brace will do, while the X in NULLX will not. Case
// matters.
TEST(NotationInput, NullLettersMaySpreadOverWhiteSpace) {
  Null n;
  EXPECT_TRUE(n.setFromValueNotation("NU LL"));
  EXPECT_TRUE(n.setFromValueNotation("\tN\nULL,"));
  EXPECT_FALSE(n.setFromValueNotation("NUL"));
  EXPECT_FALSE(n.setFromValueNotation("NULLX"));
  BOOLEAN b;
  EXPECT_TRUE(b.setFromValueNotation("TR UE"));
  EXPECT_TRUE(b.getValue());
  EXPECT_TRUE(b.setFromValueNotation("FALSE}"));
  EXPECT_FALSE(b.getValue());
  EXPECT_FALSE(b.setFromValueNotation("true"));
}

TEST(NotationInput, IntegersReadAsThePrinterWritesThem) {
  INTEGER plain;
  EXPECT_TRUE(plain.setFromValueNotation(" -2147483648"));
  // Written as a subtraction because 2147483648 does not fit an int, so the minus sign would be
  // applied to a wider type.
  EXPECT_EQ(-2147483647 - 1, plain.getValue());
  // The unconstrained type is signed, so one above 2147483647 is refused. The type 0..1023 below
  // is read as unsigned and accepts everything up to 4294967295, as it must, since it prints -1
  // that way.
  EXPECT_FALSE(plain.setFromValueNotation("2147483648"));
  EXPECT_FALSE(plain.setFromValueNotation("4294967295"));

  Hand::Int0to1023 ranged;
  EXPECT_TRUE(ranged.setFromValueNotation("4294967295"));
  EXPECT_EQ(4294967295u, ranged.getValue());
  EXPECT_TRUE(ranged.setFromValueNotation("5000"));  // no range check
  EXPECT_EQ(5000u, ranged.getValue());
  EXPECT_FALSE(ranged.setFromValueNotation("4294967296"));
  EXPECT_FALSE(ranged.setFromValueNotation("x"));

  Notation::IntM128to127 small;
  EXPECT_TRUE(small.setFromValueNotation("-1"));
  // The qualified call picks the getValue of INTEGER itself, which returns the signed number.
  EXPECT_EQ(-1, small.INTEGER::getValue());

  // Takes either a name or a number. A number is accepted even when a name exists for it, so "10"
  // reads the same as "ten".
  IntegerWithNamedNumber level(&Notation::Level::theInfo);
  EXPECT_TRUE(level.setFromValueNotation("minus"));
  EXPECT_EQ(-5, level.getValue());
  EXPECT_TRUE(level.setFromValueNotation("-12"));
  EXPECT_EQ(-12, level.getValue());
  EXPECT_TRUE(level.setFromValueNotation("10"));
  EXPECT_EQ(10, level.getValue());
  EXPECT_FALSE(level.setFromValueNotation("eleven"));
  // The 10 is left from the read before: a name that is not found leaves the number untouched.
  EXPECT_EQ(10, level.getValue());
}

// In the form name(number) only the number counts, so iso(1) gives 1; a bare name is refused
// because nothing here translates it. A missing closing brace is accepted after some arcs but not
// after the opening brace alone.
TEST(NotationInput, ObjectIdentifierItems) {
  const struct {
    const char* text;
    bool ok;
    std::vector<uint32_t> arcs;
  } cases[] = {
      {"{ 1 2 840 }", true, {1, 2, 840}},
      {"{1 2}", true, {1, 2}},
      {"{ }", true, {}},
      {"{ iso(1) member-body(2) 840 }", true, {1, 2, 840}},
      {"{ iso (1) 2 }", true, {1, 2}},
      {"{ 1 4294967295 }", true, {1, 4294967295u}},
      {"{ 1 2", true, {1, 2}},  // no closing brace: up to the end
      {"{ 1 4294967296 }", false, {1}},
      {"{ 1 iso }", false, {1}},
      {"{ iso 2 }", false, {}},
      {"{", false, {}},
      {"1 2", false, {}},
  };
  for (const auto& c : cases) {
    OBJECT_IDENTIFIER o;
    EXPECT_EQ(c.ok, o.setFromValueNotation(c.text)) << c.text;
    // Checked for failing rows as well: arcs read before the bad item stay, so "{ 1 4294967296 }"
    // leaves 1 behind.
    EXPECT_EQ(c.arcs, o.arcs) << c.text;
  }
  // Arcs read are added to those the value holds.
  OBJECT_IDENTIFIER o;
  o.arcs = {1, 2};
  EXPECT_TRUE(o.setFromValueNotation("{ 3 }"));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), o.arcs);
}

TEST(NotationInput, StringKindsAndTime) {
  BMPString bmp;
  EXPECT_TRUE(bmp.setFromValueNotation("\"Ab 1\""));
  EXPECT_EQ(L"Ab 1", static_cast<const std::wstring&>(bmp));
  EXPECT_FALSE(bmp.setFromValueNotation("\"\xc3\xa9\""));  // no conversion in the process's locale
  // This is the form the printer uses for characters it cannot convert. The reader does not take
  // it, so such strings can be printed but not read back.
  EXPECT_FALSE(bmp.setFromValueNotation("{{ 0, 0, 4, 16}}"));

  GeneralizedTime t;
  EXPECT_TRUE(t.setFromValueNotation("\"20240131235959.250+0130\""));
  EXPECT_EQ(2024, t.year);
  EXPECT_EQ(250, t.milliseconds);
  // The offset +0130 is one hour and thirty minutes, stored as 90 minutes.
  EXPECT_EQ(90, t.offsetMinutes);
  // The reader asks only for a quoted string and then succeeds, so true says nothing about whether
  // the text was a time.
  EXPECT_TRUE(t.setFromValueNotation("\"whatever\""));  // set() decides
  EXPECT_FALSE(t.setFromValueNotation("20240131235959Z"));
}

TEST(NotationInput, ChoiceReusesTheSelectionOfTheSameAlternative) {
  Hand::PDU pdu;
  pdu.setSelection(Hand::PDU::idResponse, new Hand::Response(Hand::Response::idError, new Hand::ErrorCause));
  // Kept only to compare addresses. The second read below selects another alternative, so this
  // pointer must not be used after it.
  const AbstractData* before = pdu.getSelection();
  ASSERT_TRUE(pdu.setFromValueNotation("response : error : busError"));
  // The same alternative is read into the object already there, which keeps the address, and with
  // it any content the text does not mention.
  EXPECT_EQ(before, pdu.getSelection());
  EXPECT_EQ("response : error : busError", pdu.asValueNotation());

  ASSERT_TRUE(pdu.setFromValueNotation("command : connect : 17"));
  EXPECT_EQ(Hand::PDU::idCommand, pdu.choiceID);
  EXPECT_EQ("command : connect : 17", pdu.asValueNotation());

  Hand::TonecCode code;
  // The blank before the colon is required, because an identifier runs up to white space;
  // "success:" with no blank is refused below. The blank after the colon may be left out.
  ASSERT_TRUE(code.setFromValueNotation("dtmfDone :NULL"));  // an extension alternative
  EXPECT_EQ(Hand::TonecCode::idDtmfDone, code.choiceID);
}

TEST(NotationInput, ExtensionFieldsAreOptionalFields) {
  Hand::Record r;
  // Skips a, x and z, which are optional. Root and extension fields stand side by side in the
  // text, with no mark between them.
  ASSERT_TRUE(r.setFromValueNotation("{ b TRUE, name \"n\", y '01'H, w FALSE }"));
  EXPECT_FALSE(r.hasOptionalField(Hand::Record::a_optionalId));
  EXPECT_TRUE(r.hasOptionalField(Hand::Record::b_optionalId));
  EXPECT_FALSE(r.hasOptionalField(Hand::Record::x_optionalId));
  EXPECT_TRUE(r.hasOptionalField(Hand::Record::y_optionalId));
  EXPECT_FALSE(r.hasOptionalField(Hand::Record::z_optionalId));
  EXPECT_TRUE(r.hasOptionalField(Hand::Record::w_optionalId));
  EXPECT_EQ("{\n  b TRUE,\n  name \"n\",\n  y '01'H,\n  w FALSE\n}", r.asValueNotation());

  // Out of order: w then y is refused, since y was passed over.
  Hand::Record s;
  // The reader only moves forward through the fields. After w nothing is left that could match y,
  // so the order in the text has to be that of the type.
  EXPECT_FALSE(s.setFromValueNotation("{ name \"n\", w FALSE, y '01'H }"));
}

// ---- input: what a failed read leaves -----------------------------------------

TEST(NotationInput, AFailedReadKeepsWhatItStored) {
  Hand::Names names;
  names.push_back(IA5String("old"));
  EXPECT_FALSE(names.setFromValueNotation("{ \"a\", \"b\", c }"));
  // The old element is gone: the list is emptied before reading, so even a failed read does not
  // bring it back. The two elements before the bad one remain.
  ASSERT_EQ(2u, names.size());
  EXPECT_EQ("b", static_cast<const std::string&>(names[1]));

  Hand::Names cut;
  EXPECT_FALSE(cut.setFromValueNotation("{ \"a\", \"b\""));
  EXPECT_EQ(1u, cut.size());  // the element without its "," or "}" is not kept

  Hand::Message m;
  EXPECT_FALSE(m.setFromValueNotation("{ seq 4, slot 2 pdu response : success : NULL }"));
  EXPECT_TRUE(m.hasOptionalField(Hand::Message::seq_optionalId));
  // slot was stored before the missing comma was noticed, so a field stays even though the text
  // right after it is wrong. A list treats its last element differently, as shown above.
  EXPECT_TRUE(m.hasOptionalField(Hand::Message::slot_optionalId));
  EXPECT_EQ(2u, m.get_slot().getValue());
  // -1 is the index of a choice with no selection; the reader never got as far as pdu.
  EXPECT_EQ(-1, m.get_pdu().choiceID);

  Hand::Message unknown;
  EXPECT_FALSE(unknown.setFromValueNotation("{ seq 1, pdu nothing : NULL }"));
  // The identifier matches no alternative, so no selection is made at all.
  EXPECT_EQ(-1, unknown.get_pdu().choiceID);
}

// One row for a text that a type must refuse. The descriptor is an untyped pointer for the same
// reason as in scalar, and the same condition applies to it.
struct Refusal {
  const void* info;
  const char* text;
};

// Some rows show limits that are easy to miss. An enumerated value reads names only, so "error :
// 2" fails although unnamed numbers are printed as digits. A trailing comma is refused in a list,
// and the last row leaves out section, a mandatory field that comes before name.
TEST(NotationInput, RefusesBadText) {
  const Refusal cases[] = {
      {&Null::theInfo, ""},
      {&Null::theInfo, "null"},
      {&BOOLEAN::theInfo, "1"},
      {&BOOLEAN::theInfo, ""},
      {&INTEGER::theInfo, ""},
      {&INTEGER::theInfo, "   "},
      {&INTEGER::theInfo, "- 1"},
      {&Notation::Level::theInfo, ""},
      {&Hand::ErrorCause::theInfo, ""},
      {&Hand::ErrorCause::theInfo, "internal:"},
      {&OBJECT_IDENTIFIER::theInfo, ""},
      {&OCTET_STRING::theInfo, ""},
      {&IA5String::theInfo, ""},
      {&BMPString::theInfo, "x"},
      {&GeneralizedTime::theInfo, ""},
      {&Hand::Response::theInfo, ""},
      {&Hand::Response::theInfo, "success"},
      {&Hand::Response::theInfo, "success NULL"},
      {&Hand::Response::theInfo, "success: NULL"},
      {&Hand::Response::theInfo, "Success : NULL"},
      {&Hand::Response::theInfo, "error : 2"},
      {&Hand::Names::theInfo, ""},
      {&Hand::Names::theInfo, "{"},
      {&Hand::Names::theInfo, "\"a\""},
      {&Hand::Names::theInfo, "{ \"a\" \"b\" }"},
      {&Hand::Names::theInfo, "{ \"a\", }"},
      {&Hand::Names::theInfo, "{ \"a\";"},
      {&Hand::Message::theInfo, ""},
      {&Hand::Message::theInfo, "{"},
      {&Hand::Message::theInfo, "{ seq"},
      {&Hand::Message::theInfo, "{ seq 1"},
      {&Hand::Message::theInfo, "{ seq 1,"},
      {&Hand::Message::theInfo, "{ seq 1; }"},
      {&Hand::Message::theInfo, "seq 1"},
      {&Hand::Message::theInfo, "{ pdu response : success : NULL, bogus 1 }"},
      {&Hand::Message::theInfo, "{ slot 1, seq 2, pdu response : success : NULL }"},
      {&Hand::Message::theInfo, "{ pdu response : success : NULL, }x"},  // the identifier read is "}x"
      {&Notation::Empty::theInfo, "{ a 1 }"},
      {&Notation::Holder::theInfo, "{ open '01'H }"},
      {&Notation::Holder::theInfo, "{ open TRUE }"},
      {&Notation::SnmpSetCommands::theInfo, "{ commands { { uniq 1, id name : { name \"s\" }, value \"v\" } } }"},
  };
  for (const Refusal& c : cases) {
    const AbstractData::InfoType* d = static_cast<const AbstractData::InfoType*>(c.info);
    Value v(d->create(d));
    EXPECT_FALSE(v->setFromValueNotation(c.text)) << c.text;
    // The same text goes through the stream operator as well, which has to turn the refusal into
    // failbit. The value has already been through one failed read by then.
    std::istringstream is(c.text);
    is >> *v;
    EXPECT_TRUE(is.fail()) << c.text;
  }
}

// ---- input: round trips over every kind ---------------------------------------

struct RoundTrip {
  const char* what;
  std::function<Value()> build;
};

// Gives a value that was built as a local object a life beyond its builder, by copying it to the
// heap.
Value clone(const AbstractData& v) { return Value(v.do_clone()); }

// Equality has to hold in both directions: the text reads back to an equal value, and that value
// prints the same text. Rows are chosen for edges such as number limits, empty values, partly
// filled octets and separators inside strings.
TEST(NotationRoundTrip, PrintedTextReadsBackEqual) {
  const RoundTrip cases[] = {
      {"null", [] { return make(Null::theInfo); }},
      {"true", [] { return scalar<BOOLEAN>(&BOOLEAN::theInfo, [](BOOLEAN& b) { b = true; }); }},
      {"false", [] { return make(BOOLEAN::theInfo); }},
      {"int min", [] { return scalar<INTEGER>(&INTEGER::theInfo, [](INTEGER& i) { i.setValue(-2147483647 - 1); }); }},
      {"int max", [] { return scalar<INTEGER>(&INTEGER::theInfo, [](INTEGER& i) { i.setValue(2147483647); }); }},
      {"unsigned max",
       [] { return scalar<INTEGER>(&Notation::Int0to4294967295::theInfo, [](INTEGER& i) { i.setValue(-1); }); }},
      {"0..1023 out of range",
       [] { return scalar<INTEGER>(&Hand::Int0to1023::theInfo, [](INTEGER& i) { i.setValue(-3); }); }},
      {"-128..127", [] { return scalar<INTEGER>(&Notation::IntM128to127::theInfo, [](INTEGER& i) { i.setValue(-128); }); }},
      {"named", [] { return scalar<INTEGER>(&Notation::Level::theInfo, [](INTEGER& i) { i.setValue(-5); }); }},
      {"unnamed negative", [] { return scalar<INTEGER>(&Notation::Level::theInfo, [](INTEGER& i) { i.setValue(-6); }); }},
      {"enumerated", [] { return scalar<ENUMERATED>(&Hand::ErrorCause::theInfo, [](ENUMERATED& e) { e.setValue(12); }); }},
      {"enumerated explicit", [] { return scalar<ENUMERATED>(&Hand::Payload::theInfo, [](ENUMERATED& e) { e.setValue(123); }); }},
      {"enumerated negative",
       [] { return scalar<ENUMERATED>(&Hand::RadioStandby::theInfo, [](ENUMERATED& e) { e.setValue(-1); }); }},
      {"enumerated shared number",
       [] { return scalar<ENUMERATED>(&Hand::CountersNSizes::theInfo, [](ENUMERATED& e) { e.setValue(1); }); }},
      {"hyphenated item",
       [] { return scalar<ENUMERATED>(&Hand::IpQoSDSCP::theInfo, [](ENUMERATED& e) { e.setValue(44); }); }},
      {"oid", [] { return scalar<OBJECT_IDENTIFIER>(&OBJECT_IDENTIFIER::theInfo, [](OBJECT_IDENTIFIER& o) {
                 o.arcs = {0, 39, 4294967295u, 0};
               }); }},
      {"oid empty", [] { return make(OBJECT_IDENTIFIER::theInfo); }},
      {"bits 0", [] { return make(BIT_STRING::theInfo); }},
      {"bits 1", [] { return scalar<BIT_STRING>(&BIT_STRING::theInfo, [](BIT_STRING& b) { b.resize(1); b.set(0); }); }},
      {"bits 9", [] { return scalar<BIT_STRING>(&BIT_STRING::theInfo, [](BIT_STRING& b) {
                   b.resize(9);
                   b.set(3);
                   b.set(8);
                 }); }},
      {"bits 16", [] { return scalar<BIT_STRING>(&BIT_STRING::theInfo, [](BIT_STRING& b) {
                    b.resize(16);
                    // Sets bits 0, 3, 6, 9, 12 and 15, so both octets differ and the very last bit
                    // counts.
                    for (unsigned i = 0; i < 16; i += 3) b.set(i);
                  }); }},
      {"every octet", [] { return scalar<OCTET_STRING>(&OCTET_STRING::theInfo, [](OCTET_STRING& o) {
                        // All 256 octets, which includes zero and those that are negative in a
                        // signed char; a sign carried into the hexadecimal digits would show here.
                        for (int i = 0; i < 256; ++i) o.push_back(static_cast<char>(i));
                      }); }},
      {"no octets", [] { return make(OCTET_STRING::theInfo); }},
      {"string of every character but the quote",
       [] { return scalar<AbstractString>(&IA5String::theInfo, [](AbstractString& s) {
              for (int i = 0; i < 128; ++i) {
                // The quote is left out because it is printed as it is and would end the string
                // early. The zero character is included, so the text must not be handled as a
                // zero-terminated string.
                if (i != '"') s.push_back(static_cast<char>(i));
              }
            }); }},
      {"string of separators", [] { return scalar<AbstractString>(&IA5String::theInfo, [](AbstractString& s) {
                                 // Inside quotes the separators have no meaning; a reader that
                                 // looked for the closing brace first would fail here.
                                 s = " }, { : '' ";
                               }); }},
      {"empty string", [] { return make(IA5String::theInfo); }},
      {"visible string", [] { return scalar<AbstractString>(&VisibleString::theInfo, [](AbstractString& s) { s = "v~"; }); }},
      {"bmp", [] { return scalar<BMPString>(&BMPString::theInfo, [](BMPString& s) { s = L"x y\nz"; }); }},
      {"time utc", [] { return scalar<GeneralizedTime>(&GeneralizedTime::theInfo, [](GeneralizedTime& t) {
                     t.set("20240131235959Z");
                   }); }},
      {"time offset", [] { return scalar<GeneralizedTime>(&GeneralizedTime::theInfo, [](GeneralizedTime& t) {
                        t.set("19991231000001.999-0745");
                      }); }},
      {"time default", [] { return make(GeneralizedTime::theInfo); }},
      {"choice in choice", [] { return clone(messageExample1().get_pdu()); }},
      {"extension alternative", [] {
         Value v = make(Hand::TonecCode::theInfo);
         dynamic_cast<CHOICE&>(*v).setSelection(Hand::TonecCode::idDtmfDone, new Null);
         return v;
       }},
      {"message 1", [] { return clone(messageExample1()); }},
      {"message 2", [] { return clone(messageExample2()); }},
      {"snmp commands", [] { return clone(snmpExample4()); }},
      {"all kinds", [] { return clone(allKinds()); }},
      {"all kinds with note and without extra", [] {
         Notation::AllKinds a = allKinds();
         // Swaps which of the two optional fields is present, compared with the value from
         // allKinds.
         a.includeOptionalField(Notation::AllKinds::note_optionalId, Notation::AllKinds::posNote);
         a.get_note() = "n";
         a.removeOptionalField(Notation::AllKinds::extra_optionalId);
         return clone(a);
       }},
      {"default all kinds but a response", [] {
         Notation::AllKinds a;
         // A default AllKinds cannot be printed as it stands, because its two choices have no
         // selection. These two lines are the least that makes it printable.
         a.get_response().setSelection(Hand::Response::idError, new Hand::ErrorCause);
         a.get_event().get_event().setSelection(Hand::TonecCode::idCng, new Null);
         return clone(a);
       }},
      {"empty", [] { return make(Notation::Empty::theInfo); }},
      {"sparse", [] { return make(Notation::Sparse::theInfo); }},
      {"sparse b only", [] {
         Notation::Sparse s;
         s.includeOptionalField(Notation::Sparse::b_optionalId, Notation::Sparse::posB);
         s.set_b(true);
         return clone(s);
       }},
      {"record with extensions", [] {
         Hand::Record r;
         r.set_name("a name");
         r.includeOptionalField(Hand::Record::a_optionalId, Hand::Record::posA);
         r.set_a(-9);
         // x and z are present and the other extension fields are not, so the reader has to pass
         // over gaps among them.
         r.includeOptionalField(Hand::Record::x_optionalId, Hand::Record::posX);
         r.set_x(3);
         r.includeOptionalField(Hand::Record::z_optionalId, Hand::Record::posZ);
         r.set_z(Hand::Payload::ptT38_UDP_TL);
         return clone(r);
       }},
      {"lists with an open type", [] {
         Hand::Lists l;
         l.get_names().push_back(IA5String("p"));
         l.get_names().push_back(IA5String(""));
         l.includeOptionalField(Hand::Lists::ints_optionalId, Hand::Lists::posInts);
         l.get_ints().resize(3);
         // Only the middle element is set; its neighbours keep the default and must keep their
         // places.
         l.get_ints()[1] = 255u;
         Hand::Record& r = dynamic_cast<Hand::Record&>(*l.get_open().get_data());
         r.set_name("q");
         r.includeOptionalField(Hand::Record::w_optionalId, Hand::Record::posW);
         return clone(l);
       }},
      {"message with a list in a choice", [] {
         Hand::Message m;
         Hand::Names* names = new Hand::Names;
         // The comma within the string must not be taken for the one that separates elements.
         names->push_back(IA5String("a, b"));
         m.get_pdu().setSelection(Hand::PDU::idCommand, new Hand::Command(Hand::Command::idDisplay, names));
         return clone(m);
       }},
      {"signal", [] {
         Hand::TonecEvent* ev = new Hand::TonecEvent;
         ev->set_timestamp(-1);
         ev->get_event().setSelection(Hand::TonecCode::idTonePresence, new Null);
         Hand::Message m;
         m.get_pdu().setSelection(Hand::PDU::idSignal, new Hand::Signal(Hand::Signal::idTonec, ev));
         return clone(m);
       }},
  };
  for (const RoundTrip& c : cases) {
    Value original = c.build();
    const std::string text = original->asValueNotation();
    // The descriptor comes from the value itself, so the new objects have the same type without
    // the row having to name it.
    const AbstractData::InfoType* d = original->baseInfo();

    Value fromString(d->create(d));
    // An assertion and not an expectation, because comparing after a failed read would only add
    // noise. It ends the whole test, so later rows are not run.
    ASSERT_TRUE(fromString->setFromValueNotation(text)) << c.what << "\n" << text;
    EXPECT_EQ(0, fromString->do_compare(*original)) << c.what << "\n" << text;
    EXPECT_EQ(text, fromString->asValueNotation()) << c.what;

    // Through the stream operators, with text after the value.
    std::stringstream ss;
    // The blank and the semicolon check where the reader stops: it must neither swallow the
    // semicolon nor need the end of the input to finish.
    ss << *original << " ;";
    Value fromStream(d->create(d));
    ss >> *fromStream;
    EXPECT_FALSE(ss.fail()) << c.what;
    EXPECT_EQ(0, fromStream->do_compare(*original)) << c.what;
    std::string rest;
    ss >> rest;
    // Reads exactly ";" only if the value was consumed completely and nothing beyond it.
    EXPECT_EQ(";", rest) << c.what;
  }
}

// ---- input: the stream operator and get_from ------------------------------------

TEST(NotationStreamInput, OperatorReadsOneValueAndStopsAfterIt) {
  // Three values of different kinds follow each other in one stream. Each read has to leave the
  // stream where the next can begin, without a separator other than white space.
  std::istringstream is("  TRUE 17 {\n  \"a\"\n} rest");
  BOOLEAN b;
  INTEGER i;
  Hand::Names names;
  is >> b >> i >> names;
  EXPECT_FALSE(is.fail());
  EXPECT_TRUE(b.getValue());
  EXPECT_EQ(17, i.getValue());
  EXPECT_EQ(1u, names.size());
  std::string rest;
  is >> rest;
  EXPECT_EQ("rest", rest);

  // A value at the very end of the input reads successfully.
  std::istringstream end("42");
  end >> i;
  // Tests fail() and not good(), since reading a number up to the end of the input may set eofbit
  // although the read succeeded.
  EXPECT_FALSE(end.fail());
  EXPECT_EQ(42, i.getValue());
}

TEST(NotationStreamInput, FailureSetsTheFailFlagAndKeepsTheConsumedText) {
  // pdu is still missing when bogus turns up, so the identifier is refused. It has been taken from
  // the stream by then and is not put back.
  std::istringstream is("{ seq 1, bogus 2 } tail");
  Hand::Message m;
  is >> m;
  EXPECT_TRUE(is.fail());
  // Without this the next extraction would do nothing, as failbit is still set. It then finds "2",
  // the first text the reader did not touch.
  is.clear();
  std::string next;
  is >> next;
  EXPECT_EQ("2", next);

  // Nothing is read from a stream in a failed state.
  std::istringstream failed("TRUE");
  failed.setstate(std::ios_base::failbit);
  BOOLEAN b;
  failed >> b;
  EXPECT_FALSE(b.getValue());
  // The state has to be cleared before peek, which would report the end of the input on a failed
  // stream. The T proves that not a single character was taken.
  failed.clear();
  EXPECT_EQ('T', failed.peek());

  // Only white space: the input sentry fails.
  std::istringstream blank("   ");
  blank >> b;
  EXPECT_TRUE(blank.fail());
}

// get_from is the reading counterpart of print_on: the outcome is returned, and putting it into
// the stream is left to the operator.
TEST(NotationStreamInput, GetFromReportsWithoutSettingTheStream) {
  std::istringstream good("NULL");
  Null n;
  EXPECT_EQ(std::ios_base::goodbit, n.get_from(good));
  std::istringstream bad("NOPE");
  EXPECT_EQ(std::ios_base::failbit, n.get_from(bad));
  EXPECT_FALSE(bad.fail());
}

// ---- rule 0 of the coder entry points ----------------------------------------------

TEST(NotationCoder, RuleZeroWritesAndReadsTheText) {
  CoderEnv env(CoderEnv::avn);
  // The leading x shows whether encode appends to the output or overwrites it.
  std::vector<char> out{'x'};
  ASSERT_TRUE(encode(messageExample1(), &env, std::back_inserter(out)));
  const std::string text = messageExample1().asValueNotation();
  EXPECT_EQ("x" + text, std::string(out.begin(), out.end()));  // appended, no terminating zero

  Hand::Message m;
  // Starts one past the x. The buffer has no terminating zero, so the reader has to rely on the
  // end pointer alone.
  ASSERT_TRUE(decode(out.data() + 1, out.data() + out.size(), &env, m, true));
  EXPECT_EQ(0, m.do_compare(messageExample1()));

  // The end of the range ends the text.
  Hand::Message cut;
  // One character less cuts off the final brace, which is still in memory right behind the range.
  // A reader that ran past the end would succeed here.
  EXPECT_FALSE(decode(out.data() + 1, out.data() + out.size() - 1, &env, cut, true));

  // An unprintable value appends nothing.
  out.assign(1, 'x');
  // A message without a pdu fails only after some text has been produced. Unlike the stream
  // operator, encode holds that partial text back.
  EXPECT_FALSE(encode(Hand::Message(), &env, std::back_inserter(out)));
  EXPECT_EQ(std::vector<char>{'x'}, out);
}

// ---- the lexical routines ---------------------------------------------------------

TEST(NotationLexical, DigitConversion) {
  // Octets are filled from the left and padded with zero bits, while the bit count gives the true
  // length: "a" is a0 with 4 bits, and "11111111 1" is ff 80 with 9.
  const struct {
    const char* text;
    int base;
    bool ok;
    std::vector<char> octets;
    unsigned bits;
  } cases[] = {
      {"0aFf", 16, true, {0x0a, char(0xff)}, 16},
      {"a", 16, true, {char(0xa0)}, 4},
      {"0 1\n2", 16, true, {0x01, 0x20}, 12},
      {"11111111 1", 2, true, {char(0xff), char(0x80)}, 9},
      {"", 2, true, {}, 0},
      {"012", 2, false, {}, 0},
      {"0102g0", 16, false, {0x01, 0x02}, 16},
      {"01", 10, false, {}, 0},
  };
  for (const auto& c : cases) {
    // Filled beforehand, so that leftovers would be seen: both results have to be overwritten even
    // when the conversion fails.
    std::vector<char> octets{9, 9, 9};
    unsigned bits = 77;
    EXPECT_EQ(c.ok, get_from_string(c.text, octets, bits, c.base)) << c.text;
    // Only 2 and 16 are used as bases elsewhere; for another base just the refusal counts, and
    // what the outputs hold is left open.
    if (c.base == 10) continue;
    EXPECT_EQ(c.octets, octets) << c.text;
    EXPECT_EQ(c.bits, bits) << c.text;
  }
}

TEST(NotationLexical, NamesAndSeparators) {
  // The name ab occurs twice on purpose: the search returns the first match, index 1. Names must
  // match as a whole, so b is not found, and with a count of 1 the search never gets to ab.
  const char* const names[] = {"a", "ab", "ab"};
  int index = -1;
  EXPECT_TRUE(get_id(names, 3, "ab", index));
  EXPECT_EQ(1, index);
  EXPECT_FALSE(get_id(names, 3, "b", index));
  EXPECT_FALSE(get_id(names, 1, "ab", index));
  EXPECT_TRUE(is_space_or_newline(' '));
  EXPECT_TRUE(is_space_or_newline('\n'));
  // Only blank and newline count for this routine. Tabs are still skipped elsewhere, as the
  // reading of NULL shows, so the two rules must not be mixed up.
  EXPECT_FALSE(is_space_or_newline('\t'));
  EXPECT_FALSE(is_space_or_newline('\r'));

  // Two routines take turns on one stream. The first must stop right after its closing quote, and
  // both must skip the blank in front of their own opening quote.
  std::istringstream is(" \"a b\" 'ff'H");
  std::string text;
  std::vector<char> octets;
  unsigned bits = 0;
  EXPECT_TRUE(get_string(is, text));
  EXPECT_EQ("a b", text);
  EXPECT_TRUE(get_value_from(is, octets, bits));
  EXPECT_EQ(std::vector<char>{char(0xff)}, octets);
  EXPECT_EQ(8u, bits);
}

}  // namespace
