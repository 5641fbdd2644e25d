// More hand-written schema types for the value-notation tests and the
// value-notation fuzzer, written the way generated code is (constant
// descriptions; typed classes that add no data and whose descriptions'
// create functions make the typed class itself). They add the kinds that
// the Hand module does not use.
//
// Module Notation:
//   ClkSel ::= ENUMERATED { internal, bext, e1 }
//   Enable ::= ENUMERATED { disabled, enabled }
//   ClockCfg ::= SEQUENCE { clkSel0 ClkSel, bextEn Enable, source INTEGER (0..15) }
//   IniName ::= SEQUENCE { section IA5String, name IA5String, index INTEGER }
//   SnmpId ::= CHOICE { oid IA5String, name IniName }
//   SnmpSetCommand ::= SEQUENCE { uniq INTEGER, id SnmpId, value IA5String }
//   SnmpSetCommands ::= SEQUENCE { commands SEQUENCE OF SnmpSetCommand }
//   Empty ::= SEQUENCE { }
//   Sparse ::= SEQUENCE { a INTEGER OPTIONAL, b BOOLEAN OPTIONAL }
//   Level ::= INTEGER { minus(-5), zero(0), ten(10) }
//   Ints ::= SEQUENCE OF INTEGER
//   Flags ::= SET OF BOOLEAN
//   AllKinds ::= SEQUENCE {
//       null NULL, flag BOOLEAN, int INTEGER, small INTEGER (-128..127),
//       big INTEGER (0..4294967295), level Level, cause Hand.ErrorCause,
//       oid OBJECT IDENTIFIER, bits BIT STRING, octets OCTET STRING,
//       text IA5String, visible VisibleString, bmp BMPString,
//       response Hand.Response, ints Ints, flags Flags,
//       event Hand.TonecEvent, note IA5String OPTIONAL, ..., extra INTEGER }
//   Holder ::= SEQUENCE { open ANY OPTIONAL }   -- an untyped open type
//   CfgCommand ::= CHOICE { clockCfg ClockCfg }
//   CfgPdu ::= CHOICE { command CfgCommand, response Hand.Response }
//   CfgMessage ::= SEQUENCE { seq INTEGER OPTIONAL, slot INTEGER (0..1023) OPTIONAL, pdu CfgPdu }
#ifndef MOLVANE_TESTING_NOTATIONTYPES_H
#define MOLVANE_TESTING_NOTATIONTYPES_H

#include <boost/polymorphic_cast.hpp>
#include <string>

#include "asn1/ASN1.h"
#include "testing/HandTypes.h"

namespace Notation {

using ASN1::AbstractData;

// Gives the value-notation tests schema types driven by static description tables. A typed class
// keeps no data of its own: its default constructor hands the base its theInfo, and for a record
// that description points to parallel tables with the fields' descriptions, optional numbers and
// names. A description carries a create function, so code that holds only a description can build
// the matching object. The getters then downcast the base's fields entries by Position, which
// works only while enum, tables and getters keep the same order. AllKinds and CfgMessage combine
// these types with others from the Hand module.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 15> Int0to15;
// The range crosses zero, so the bounds must be compared as signed values: read as unsigned
// 32-bit, -128 would be 4294967168 and lie above the upper bound.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, -128, 127> IntM128to127;
// The upper bound is 2^32 - 1, so values from 2147483648 up do not fit a signed 32-bit int and
// have to be handled as unsigned.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 4294967295u> Int0to4294967295;

// ---- ClockCfg ----------------------------------------------------------

class ClkSel : public ASN1::ENUMERATED {
 public:
  // The values run from 0 without gaps because the name table is laid out by value: bext = 1 goes
  // with ClkSel_enum_names__[1]. A new value needs its name at the same index, and both figures in
  // theInfo raised with it.
  enum NamedNumber { internal = 0, bext = 1, e1 = 2 };
  ClkSel() : ENUMERATED(&theInfo) {}
  // Lets an object follow a description other than theInfo. The parameter is untyped, so the
  // compiler cannot tell whether it really is an ENUMERATED description; the caller must see to
  // that.
  explicit ClkSel(const void* info) : ENUMERATED(info) {}
  ~ClkSel() override {}
  // Reached through the pointer in theInfo by code that does not know the class. The object comes
  // from new as a plain pointer, so the receiver has to take charge of deleting it.
  static AbstractData* create(const void* info) { return new ClkSel(info); }
  static const InfoType theInfo;
};
// inline lets several source files include this header and share one table; without it an array
// with external linkage would be defined more than once at link time.
inline const char* const ClkSel_enum_names__[] = {"internal", "bext", "e1"};
// 10 is the ASN.1 universal tag of ENUMERATED and false says that the schema has no extension
// marker. Then come the highest value, 2, and the number of names, 3, which differ by one because
// numbering starts at 0.
inline const ASN1::ENUMERATED::InfoType ClkSel::theInfo = {{&ClkSel::create, 10}, false, 2, ClkSel_enum_names__, 3};

class Enable : public ASN1::ENUMERATED {
 public:
  enum NamedNumber { disabled = 0, enabled = 1 };
  Enable() : ENUMERATED(&theInfo) {}
  explicit Enable(const void* info) : ENUMERATED(info) {}
  ~Enable() override {}
  static AbstractData* create(const void* info) { return new Enable(info); }
  static const InfoType theInfo;
};
inline const char* const Enable_enum_names__[] = {"disabled", "enabled"};
// Two names and a highest value of 1. If the count were larger than the table, a lookup by value
// could read past its end.
inline const ASN1::ENUMERATED::InfoType Enable::theInfo = {{&Enable::create, 10}, false, 1, Enable_enum_names__, 2};

class ClockCfg : public ASN1::SEQUENCE {
 public:
  // A position indexes fields and all three tables, so a new field means changing the enum, the
  // tables, their sizes and the count in theInfo together. The compiler rejects too many
  // initializers but not too few: a missing description becomes null, and a missing id becomes 0,
  // which reads as an OPTIONAL field rather than a mandatory one.
  enum Position { posClkSel0 = 0, posBextEn, posSource };
  ClockCfg() : SEQUENCE(&theInfo) {}
  explicit ClockCfg(const void* info) : SEQUENCE(info) {}
  ~ClockCfg() override {}

  // polymorphic_downcast compares with a dynamic_cast inside an assertion and is a plain
  // static_cast when assertions are off. A table entry of the wrong type therefore stops a debug
  // build here, but is undefined behaviour in a release build.
  ClkSel& get_clkSel0() { return *boost::polymorphic_downcast<ClkSel*>(fields[posClkSel0]); }
  void set_clkSel0(ClkSel::NamedNumber v) { get_clkSel0().setValue(v); }
  Enable& get_bextEn() { return *boost::polymorphic_downcast<Enable*>(fields[posBextEn]); }
  void set_bextEn(Enable::NamedNumber v) { get_bextEn().setValue(v); }
  Int0to15& get_source() { return *boost::polymorphic_downcast<Int0to15*>(fields[posSource]); }
  // Hands the value to the integer's own assignment. The range 0..15 is not tested here, so 16 is
  // passed on just as 15 is.
  void set_source(unsigned v) { get_source() = v; }

  static AbstractData* create(const void* info) { return new ClockCfg(info); }
  static const void* const fieldInfos[3];
  static const int32_t fieldIds[3];
  static const char* const fieldNames[3];
  static const InfoType theInfo;
};
// Holds addresses, not copies, so the descriptions must live as long as the program; being static
// members, they do.
inline const void* const ClockCfg::fieldInfos[3] = {&ClkSel::theInfo, &Enable::theInfo, &Int0to15::theInfo};
// -1 marks a field that is not OPTIONAL. An OPTIONAL field has its number here instead, as in
// Sparse.
inline const int32_t ClockCfg::fieldIds[3] = {-1, -1, -1};
inline const char* const ClockCfg::fieldNames[3] = {"clkSel0", "bextEn", "source"};
// 16 is the universal tag of SEQUENCE. The three counts are root fields, extension additions and
// OPTIONAL root fields, here 3, 0 and 0; AllKinds with 18, 1 and 1 shows them apart.
inline const ASN1::SEQUENCE::InfoType ClockCfg::theInfo = {
    {&ClockCfg::create, 16}, false, fieldInfos, fieldIds, 3, 0, 0, nullptr, nullptr, fieldNames};

// ---- SnmpSetCommands ---------------------------------------------------

class IniName : public ASN1::SEQUENCE {
 public:
  enum Position { posSection = 0, posName, posIndex };
  IniName() : SEQUENCE(&theInfo) {}
  explicit IniName(const void* info) : SEQUENCE(info) {}
  ~IniName() override {}

  ASN1::IA5String& get_section() { return *boost::polymorphic_downcast<ASN1::IA5String*>(fields[posSection]); }
  // Replaces the text through the string's assignment; whether the characters belong to the IA5
  // alphabet is not looked at here.
  void set_section(const std::string& v) { get_section() = v; }
  ASN1::IA5String& get_name() { return *boost::polymorphic_downcast<ASN1::IA5String*>(fields[posName]); }
  void set_name(const std::string& v) { get_name() = v; }
  ASN1::INTEGER& get_index() { return *boost::polymorphic_downcast<ASN1::INTEGER*>(fields[posIndex]); }
  // Takes a signed int because index has no bounds in the schema, so -1 is as valid as 1.
  void set_index(int v) { get_index().setValue(v); }

  static AbstractData* create(const void* info) { return new IniName(info); }
  static const void* const fieldInfos[3];
  static const int32_t fieldIds[3];
  static const char* const fieldNames[3];
  static const InfoType theInfo;
};
// section and name share one description, so only their positions tell them apart. Mixing them up
// would pass the cast check in the getters and show only as swapped text.
inline const void* const IniName::fieldInfos[3] = {&ASN1::IA5String::theInfo, &ASN1::IA5String::theInfo,
                                                   &ASN1::INTEGER::theInfo};
inline const int32_t IniName::fieldIds[3] = {-1, -1, -1};
inline const char* const IniName::fieldNames[3] = {"section", "name", "index"};
inline const ASN1::SEQUENCE::InfoType IniName::theInfo = {
    {&IniName::create, 16}, false, fieldInfos, fieldIds, 3, 0, 0, nullptr, nullptr, fieldNames};

class SnmpId : public ASN1::CHOICE {
 public:
  // An Id is an index into selectionInfos and selectionNames: idName = 1 picks IniName::theInfo
  // and the name "name". Reordering one of the three without the others would pair a value with
  // the wrong type.
  enum Id { idOid = 0, idName = 1 };
  SnmpId() : CHOICE(&theInfo) {}
  explicit SnmpId(const void* info) : CHOICE(info) {}
  // Builds a choice that already has its alternative. The two arguments have to agree, and this
  // constructor does not compare them: idOid goes with an IA5String, idName with an IniName.
  SnmpId(int id, AbstractData* selection) : CHOICE(&theInfo, id, selection) {}
  ~SnmpId() override {}
  static AbstractData* create(const void* info) { return new SnmpId(info); }
  static const void* const selectionInfos[2];
  static const char* const selectionNames[2];
  static const InfoType theInfo;
};
inline const void* const SnmpId::selectionInfos[2] = {&ASN1::IA5String::theInfo, &IniName::theInfo};
inline const char* const SnmpId::selectionNames[2] = {"oid", "name"};
// The tag is 0 because a CHOICE has no universal tag in ASN.1; it is recognised by the tag of the
// chosen alternative. Both counts are 2, the length of the two selection tables.
inline const ASN1::CHOICE::InfoType SnmpId::theInfo = {
    {&SnmpId::create, 0}, false, selectionInfos, 2, 2, nullptr, selectionNames};

class SnmpSetCommand : public ASN1::SEQUENCE {
 public:
  enum Position { posUniq = 0, posId, posValue };
  SnmpSetCommand() : SEQUENCE(&theInfo) {}
  explicit SnmpSetCommand(const void* info) : SEQUENCE(info) {}
  ~SnmpSetCommand() override {}

  ASN1::INTEGER& get_uniq() { return *boost::polymorphic_downcast<ASN1::INTEGER*>(fields[posUniq]); }
  void set_uniq(int v) { get_uniq().setValue(v); }
  // There is no set_id, as a choice needs both an alternative and its value. The caller works on
  // the SnmpId returned here instead.
  SnmpId& get_id() { return *boost::polymorphic_downcast<SnmpId*>(fields[posId]); }
  ASN1::IA5String& get_value() { return *boost::polymorphic_downcast<ASN1::IA5String*>(fields[posValue]); }
  void set_value(const std::string& v) { get_value() = v; }

  static AbstractData* create(const void* info) { return new SnmpSetCommand(info); }
  static const void* const fieldInfos[3];
  static const int32_t fieldIds[3];
  static const char* const fieldNames[3];
  static const InfoType theInfo;
};
inline const void* const SnmpSetCommand::fieldInfos[3] = {&ASN1::INTEGER::theInfo, &SnmpId::theInfo,
                                                          &ASN1::IA5String::theInfo};
inline const int32_t SnmpSetCommand::fieldIds[3] = {-1, -1, -1};
inline const char* const SnmpSetCommand::fieldNames[3] = {"uniq", "id", "value"};
inline const ASN1::SEQUENCE::InfoType SnmpSetCommand::theInfo = {
    {&SnmpSetCommand::create, 16}, false, fieldInfos, fieldIds, 3, 0, 0, nullptr, nullptr, fieldNames};

// The element type is stated twice: as the template argument, for typed access, and in theInfo as
// SnmpSetCommand's description, for building elements. The two must name the same type, or
// elements would be built as one class and used as another.
class SnmpSetCommandList : public ASN1::SEQUENCE_OF<SnmpSetCommand> {
 public:
  SnmpSetCommandList() : SEQUENCE_OF(&theInfo) {}
  explicit SnmpSetCommandList(const void* info) : SEQUENCE_OF(info) {}
  ~SnmpSetCommandList() override {}
  static AbstractData* create(const void* info) { return new SnmpSetCommandList(info); }
  static const InfoType theInfo;
};
// The inner braces describe the list's size: Unconstrained with bounds 0 and 4294967295, so an
// empty list is valid too. The last entry describes one element.
inline const ASN1::SEQUENCE_OF_Base::InfoType SnmpSetCommandList::theInfo = {
    {{&SnmpSetCommandList::create, 16}, ASN1::Unconstrained, 0, 4294967295u}, &SnmpSetCommand::theInfo};

class SnmpSetCommands : public ASN1::SEQUENCE {
 public:
  // The record wraps the list, so value notation opens two levels of braces before the first
  // command's own: { commands { { uniq 1, ... } } }.
  enum Position { posCommands = 0 };
  SnmpSetCommands() : SEQUENCE(&theInfo) {}
  explicit SnmpSetCommands(const void* info) : SEQUENCE(info) {}
  ~SnmpSetCommands() override {}

  SnmpSetCommandList& get_commands() {
    return *boost::polymorphic_downcast<SnmpSetCommandList*>(fields[posCommands]);
  }

  static AbstractData* create(const void* info) { return new SnmpSetCommands(info); }
  static const void* const fieldInfos[1];
  static const int32_t fieldIds[1];
  static const char* const fieldNames[1];
  static const InfoType theInfo;
};
inline const void* const SnmpSetCommands::fieldInfos[1] = {&SnmpSetCommandList::theInfo};
inline const int32_t SnmpSetCommands::fieldIds[1] = {-1};
inline const char* const SnmpSetCommands::fieldNames[1] = {"commands"};
inline const ASN1::SEQUENCE::InfoType SnmpSetCommands::theInfo = {
    {&SnmpSetCommands::create, 16}, false, fieldInfos, fieldIds, 1, 0, 0, nullptr, nullptr, fieldNames};

// ---- Empty, Sparse -----------------------------------------------------

class Empty : public ASN1::SEQUENCE {
 public:
  Empty() : SEQUENCE(&theInfo) {}
  explicit Empty(const void* info) : SEQUENCE(info) {}
  ~Empty() override {}
  static AbstractData* create(const void* info) { return new Empty(info); }
  static const InfoType theInfo;
};
// The table pointers are null because C++ has no arrays of length zero. Code that walks the fields
// must go by the count of 0 and not touch the tables.
inline const ASN1::SEQUENCE::InfoType Empty::theInfo = {
    {&Empty::create, 16}, false, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr};

class Sparse : public ASN1::SEQUENCE {
 public:
  enum Position { posA = 0, posB };
  // Numbers the OPTIONAL fields only, while Position numbers all fields. The two happen to match
  // here, but in AllKinds note has position 17 and optional number 0.
  enum OptionalId { a_optionalId = 0, b_optionalId = 1 };
  Sparse() : SEQUENCE(&theInfo) {}
  explicit Sparse(const void* info) : SEQUENCE(info) {}
  ~Sparse() override {}

  ASN1::INTEGER& get_a() { return *boost::polymorphic_downcast<ASN1::INTEGER*>(fields[posA]); }
  // Writes into the object already at fields[posA]. Nothing in this class makes an absent field
  // present, so the caller has to include it before using the getter or setter.
  void set_a(int v) { get_a().setValue(v); }
  ASN1::BOOLEAN& get_b() { return *boost::polymorphic_downcast<ASN1::BOOLEAN*>(fields[posB]); }
  void set_b(bool v) { get_b().setValue(v); }

  static AbstractData* create(const void* info) { return new Sparse(info); }
  static const void* const fieldInfos[2];
  static const int32_t fieldIds[2];
  static const char* const fieldNames[2];
  static const InfoType theInfo;
};
inline const void* const Sparse::fieldInfos[2] = {&ASN1::INTEGER::theInfo, &ASN1::BOOLEAN::theInfo};
inline const int32_t Sparse::fieldIds[2] = {0, 1};
inline const char* const Sparse::fieldNames[2] = {"a", "b"};
// The last count, 2, covers the ids 0 and 1 in fieldIds. With both fields OPTIONAL there are four
// forms of the value, from { } to one with a and b.
inline const ASN1::SEQUENCE::InfoType Sparse::theInfo = {
    {&Sparse::create, 16}, false, fieldInfos, fieldIds, 2, 0, 2, nullptr, nullptr, fieldNames};

// ---- Level, Ints, Flags ------------------------------------------------

struct Level {
  static const ASN1::IntegerWithNamedNumber::NameEntry nameEntries[3];
  // Level only holds a description and is not itself a data class. The create function belongs to
  // IntegerWithNamedNumber, so that is what a field of this type contains and what
  // AllKinds::get_level casts to.
  static const ASN1::IntegerWithNamedNumber::InfoType theInfo;
};
// Named numbers label values without restricting the type: -5 can be written as minus, while 7 is
// valid and has no name.
inline const ASN1::IntegerWithNamedNumber::NameEntry Level::nameEntries[3] = {
    {-5, "minus"}, {0, "zero"}, {10, "ten"}};
// 2 is the universal tag of INTEGER, and the closing 3 is the length of nameEntries, which a plain
// pointer cannot tell.
inline const ASN1::IntegerWithNamedNumber::InfoType Level::theInfo = {
    {{&ASN1::IntegerWithNamedNumber::create, 2}, ASN1::Unconstrained, 0, 4294967295u}, nameEntries, 3};

class Ints : public ASN1::SEQUENCE_OF<ASN1::INTEGER> {
 public:
  Ints() : SEQUENCE_OF(&theInfo) {}
  explicit Ints(const void* info) : SEQUENCE_OF(info) {}
  ~Ints() override {}
  static AbstractData* create(const void* info) { return new Ints(info); }
  static const InfoType theInfo;
};
inline const ASN1::SEQUENCE_OF_Base::InfoType Ints::theInfo = {
    {{&Ints::create, 16}, ASN1::Unconstrained, 0, 4294967295u}, &ASN1::INTEGER::theInfo};

class Flags : public ASN1::SET_OF<ASN1::BOOLEAN> {
 public:
  Flags() : SET_OF(&theInfo) {}
  explicit Flags(const void* info) : SET_OF(info) {}
  ~Flags() override {}
  static AbstractData* create(const void* info) { return new Flags(info); }
  static const InfoType theInfo;
};
// A SET OF uses the same description type as a SEQUENCE OF; the tag 17 in place of 16 is what
// marks it as a set here.
inline const ASN1::SEQUENCE_OF_Base::InfoType Flags::theInfo = {
    {{&Flags::create, 17}, ASN1::Unconstrained, 0, 4294967295u}, &ASN1::BOOLEAN::theInfo};

// ---- AllKinds ------------------------------------------------------------

class AllKinds : public ASN1::SEQUENCE {
 public:
  // The order is the schema's, and the getters and tables depend on it. posNull has no getter,
  // since a NULL has only one value and there is nothing to read or set.
  enum Position {
    posNull = 0, posFlag, posInt, posSmall, posBig, posLevel, posCause, posOid, posBits, posOctets,
    posText, posVisible, posBmp, posResponse, posInts, posFlags, posEvent, posNote, posExtra
  };
  // Additions are numbered on from the root's OPTIONAL fields: note is 0, so extra is 1. It needs
  // a number although the schema does not call it OPTIONAL, because a value from a sender that
  // does not know the addition lacks it.
  enum OptionalId { note_optionalId = 0, extra_optionalId = 1 };
  AllKinds() : SEQUENCE(&theInfo) {}
  explicit AllKinds(const void* info) : SEQUENCE(info) {}
  ~AllKinds() override {}

  ASN1::BOOLEAN& get_flag() { return *boost::polymorphic_downcast<ASN1::BOOLEAN*>(fields[posFlag]); }
  ASN1::INTEGER& get_int() { return *boost::polymorphic_downcast<ASN1::INTEGER*>(fields[posInt]); }
  IntM128to127& get_small() { return *boost::polymorphic_downcast<IntM128to127*>(fields[posSmall]); }
  Int0to4294967295& get_big() { return *boost::polymorphic_downcast<Int0to4294967295*>(fields[posBig]); }
  ASN1::IntegerWithNamedNumber& get_level() {
    return *boost::polymorphic_downcast<ASN1::IntegerWithNamedNumber*>(fields[posLevel]);
  }
  Hand::ErrorCause& get_cause() { return *boost::polymorphic_downcast<Hand::ErrorCause*>(fields[posCause]); }
  ASN1::OBJECT_IDENTIFIER& get_oid() { return *boost::polymorphic_downcast<ASN1::OBJECT_IDENTIFIER*>(fields[posOid]); }
  ASN1::BIT_STRING& get_bits() { return *boost::polymorphic_downcast<ASN1::BIT_STRING*>(fields[posBits]); }
  ASN1::OCTET_STRING& get_octets() { return *boost::polymorphic_downcast<ASN1::OCTET_STRING*>(fields[posOctets]); }
  // Casts to the common string base, not to IA5String, so the check in the cast would also accept
  // a VisibleString; only the table fixes the exact type.
  ASN1::AbstractString& get_text() { return *boost::polymorphic_downcast<ASN1::AbstractString*>(fields[posText]); }
  ASN1::AbstractString& get_visible() {
    return *boost::polymorphic_downcast<ASN1::AbstractString*>(fields[posVisible]);
  }
  ASN1::BMPString& get_bmp() { return *boost::polymorphic_downcast<ASN1::BMPString*>(fields[posBmp]); }
  Hand::Response& get_response() { return *boost::polymorphic_downcast<Hand::Response*>(fields[posResponse]); }
  Ints& get_ints() { return *boost::polymorphic_downcast<Ints*>(fields[posInts]); }
  Flags& get_flags() { return *boost::polymorphic_downcast<Flags*>(fields[posFlags]); }
  Hand::TonecEvent& get_event() { return *boost::polymorphic_downcast<Hand::TonecEvent*>(fields[posEvent]); }
  ASN1::AbstractString& get_note() { return *boost::polymorphic_downcast<ASN1::AbstractString*>(fields[posNote]); }
  ASN1::INTEGER& get_extra() { return *boost::polymorphic_downcast<ASN1::INTEGER*>(fields[posExtra]); }

  static AbstractData* create(const void* info) { return new AllKinds(info); }
  static const void* const fieldInfos[19];
  static const int32_t fieldIds[19];
  static const char* const fieldNames[19];
  static const InfoType theInfo;
};
// IA5String stands at 10 and 17 and INTEGER at 2 and 18, so an entry moved between such places
// would not be noticed by the casts.
inline const void* const AllKinds::fieldInfos[19] = {
    &ASN1::Null::theInfo,       &ASN1::BOOLEAN::theInfo,      &ASN1::INTEGER::theInfo,
    &IntM128to127::theInfo,     &Int0to4294967295::theInfo,   &Level::theInfo,
    &Hand::ErrorCause::theInfo, &ASN1::OBJECT_IDENTIFIER::theInfo, &ASN1::BIT_STRING::theInfo,
    &ASN1::OCTET_STRING::theInfo, &ASN1::IA5String::theInfo,  &ASN1::VisibleString::theInfo,
    &ASN1::BMPString::theInfo,  &Hand::Response::theInfo,
    &Ints::theInfo,             &Flags::theInfo,              &Hand::TonecEvent::theInfo,
    &ASN1::IA5String::theInfo,  &ASN1::INTEGER::theInfo};
// Seventeen mandatory fields come first, then note with 0. The last 0 belongs to the addition and
// is not its OptionalId, which is 1.
inline const int32_t AllKinds::fieldIds[19] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, -1, -1, -1, -1, -1, -1, 0,  0};
inline const char* const AllKinds::fieldNames[19] = {
    "null", "flag", "int",  "small",    "big",  "level", "cause", "oid",   "bits", "octets",
    "text", "visible", "bmp", "response", "ints", "flags", "event", "note", "extra"};
// 18 root fields and 1 addition make up the 19 table entries. The tables are split at index 18, so
// additions must stay behind the root fields. The final 1 counts note alone, and true announces
// the extension marker.
inline const ASN1::SEQUENCE::InfoType AllKinds::theInfo = {
    {&AllKinds::create, 16}, true, fieldInfos, fieldIds, 18, 1, 1, nullptr, nullptr, fieldNames};

// ---- Holder --------------------------------------------------------------

class Holder : public ASN1::SEQUENCE {
 public:
  enum Position { posOpen = 0 };
  enum OptionalId { open_optionalId = 0 };
  Holder() : SEQUENCE(&theInfo) {}
  explicit Holder(const void* info) : SEQUENCE(info) {}
  ~Holder() override {}

  // The content is reached as OpenData because the description names no inner type. The field is
  // OPTIONAL, so it has to be present before this is called.
  ASN1::OpenData& get_open() { return *boost::polymorphic_downcast<ASN1::OpenData*>(fields[posOpen]); }

  static AbstractData* create(const void* info) { return new Holder(info); }
  static const void* const fieldInfos[1];
  static const int32_t fieldIds[1];
  static const char* const fieldNames[1];
  static const InfoType theInfo;
};
inline const void* const Holder::fieldInfos[1] = {&ASN1::OpenData::theInfo};
inline const int32_t Holder::fieldIds[1] = {0};
inline const char* const Holder::fieldNames[1] = {"open"};
inline const ASN1::SEQUENCE::InfoType Holder::theInfo = {
    {&Holder::create, 16}, false, fieldInfos, fieldIds, 1, 0, 1, nullptr, nullptr, fieldNames};

// ---- CfgMessage ----------------------------------------------------------

class CfgCommand : public ASN1::CHOICE {
 public:
  // Even with one alternative the choice stays visible in value notation, which names it before
  // the value: clockCfg : { ... }.
  enum Id { idClockCfg = 0 };
  CfgCommand() : CHOICE(&theInfo) {}
  explicit CfgCommand(const void* info) : CHOICE(info) {}
  CfgCommand(int id, AbstractData* selection) : CHOICE(&theInfo, id, selection) {}
  ~CfgCommand() override {}
  static AbstractData* create(const void* info) { return new CfgCommand(info); }
  static const void* const selectionInfos[1];
  static const char* const selectionNames[1];
  static const InfoType theInfo;
};
inline const void* const CfgCommand::selectionInfos[1] = {&ClockCfg::theInfo};
inline const char* const CfgCommand::selectionNames[1] = {"clockCfg"};
inline const ASN1::CHOICE::InfoType CfgCommand::theInfo = {
    {&CfgCommand::create, 0}, false, selectionInfos, 1, 1, nullptr, selectionNames};

class CfgPdu : public ASN1::CHOICE {
 public:
  enum Id { idCommand = 0, idResponse = 1 };
  CfgPdu() : CHOICE(&theInfo) {}
  explicit CfgPdu(const void* info) : CHOICE(info) {}
  // Nested choices are built from the inside out: a ClockCfg goes into a CfgCommand with
  // idClockCfg, and that into a CfgPdu with idCommand.
  CfgPdu(int id, AbstractData* selection) : CHOICE(&theInfo, id, selection) {}
  ~CfgPdu() override {}
  static AbstractData* create(const void* info) { return new CfgPdu(info); }
  static const void* const selectionInfos[2];
  static const char* const selectionNames[2];
  static const InfoType theInfo;
};
// The second alternative is described in the Hand module, so one message type can lead to records
// from either module.
inline const void* const CfgPdu::selectionInfos[2] = {&CfgCommand::theInfo, &Hand::Response::theInfo};
inline const char* const CfgPdu::selectionNames[2] = {"command", "response"};
inline const ASN1::CHOICE::InfoType CfgPdu::theInfo = {
    {&CfgPdu::create, 0}, false, selectionInfos, 2, 2, nullptr, selectionNames};

class CfgMessage : public ASN1::SEQUENCE {
 public:
  enum Position { posSeq = 0, posSlot = 1, posPdu = 2 };
  enum OptionalId { seq_optionalId = 0, slot_optionalId = 1 };
  CfgMessage() : SEQUENCE(&theInfo) {}
  explicit CfgMessage(const void* info) : SEQUENCE(info) {}
  ~CfgMessage() override {}

  ASN1::INTEGER& get_seq() { return *boost::polymorphic_downcast<ASN1::INTEGER*>(fields[posSeq]); }
  void set_seq(int v) { get_seq().setValue(v); }
  Hand::Int0to1023& get_slot() { return *boost::polymorphic_downcast<Hand::Int0to1023*>(fields[posSlot]); }
  // As with ClockCfg::set_source, the range is left to the assignment: 1024 is passed on although
  // the schema ends at 1023. slot must also be present first.
  void set_slot(unsigned v) { get_slot() = v; }
  CfgPdu& get_pdu() { return *boost::polymorphic_downcast<CfgPdu*>(fields[posPdu]); }

  static AbstractData* create(const void* info) { return new CfgMessage(info); }
  static const void* const fieldInfos[3];
  static const int32_t fieldIds[3];
  static const char* const fieldNames[3];
  static const InfoType theInfo;
};
inline const void* const CfgMessage::fieldInfos[3] = {&ASN1::INTEGER::theInfo, &Hand::Int0to1023::theInfo,
                                                      &CfgPdu::theInfo};
// seq and slot carry optional numbers 0 and 1, equal to their OptionalId values; pdu is mandatory
// and so has -1.
inline const int32_t CfgMessage::fieldIds[3] = {0, 1, -1};
inline const char* const CfgMessage::fieldNames[3] = {"seq", "slot", "pdu"};
inline const ASN1::SEQUENCE::InfoType CfgMessage::theInfo = {
    {&CfgMessage::create, 16}, false, fieldInfos, fieldIds, 3, 0, 2, nullptr, nullptr, fieldNames};

}  // namespace Notation

#endif
