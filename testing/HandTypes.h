// Hand-written schema types for the ASN.1 tests, written the way generated
// code is: constant descriptions, and typed classes that add no data, whose
// descriptions' create functions make the typed class itself.
//
// Module Hand:
//   ErrorCause ::= ENUMERATED { invalidParams, insufficientResources, invalidSlot,
//       slotNotExists, unexpectedMsgType, internal, unsupported, reconnectionFail,
//       disconnectFail, connectFail, busError, slotIdBusy, destroyInProgress, ... }
//   Payload ::= ENUMERATED { ptG711-Alaw, ptG711-Ulaw, ptG723, ptG729, ptG711mcc-Alaw,
//       ptG711mcc-Ulaw, reserv-1 .. reserv-5, ptT38-UDP-TL, ptT38-TCP-TPKT, ptG728,
//       ptR2S(123) }
//   RadioStandby ::= ENUMERATED { not-use(-1), active, standby }
//   IpQoSDSCP ::= ENUMERATED { cs0, le, cs1(8), af11(10) ... cs7(56), count(23) }
//   CountersNSizes ::= ENUMERATED { dconChannelsCount(3), ggsChannelsCount(2),
//       v1radioChannelsCount(1), v2radioChannelsCount, radioChannelsMinCount(1),
//       radioChannelsMaxCount, digital2WireLineCount(2) }
//   Response ::= CHOICE { success NULL, error ErrorCause }
//   TonecCode ::= CHOICE { dtmf INTEGER (0..127), r1 NULL, ced NULL, cng NULL,
//       iva NULL, tone-presence NULL, ..., dtmfDone NULL }
//   TonecEvent ::= SEQUENCE { timestamp INTEGER, event TonecCode }
//   Signal ::= CHOICE { tonec TonecEvent, ... }
//   Names ::= SEQUENCE OF IA5String
//   Ints ::= SEQUENCE (SIZE (0..8)) OF INTEGER (0..255)
//   Command ::= CHOICE { query NULL, testBpc NULL, connect INTEGER (0..1023),
//       disconnect NULL, create NULL, destroy NULL, activate NULL, deactivate NULL,
//       userData OCTET STRING, ioctl NULL, trunkCfg NULL, clockCfg NULL, ping NULL,
//       display Names, protoRazu NULL, ... }
//   PDU ::= CHOICE { command Command, response Response, signal Signal }
//   Message ::= SEQUENCE { seq INTEGER OPTIONAL, slot INTEGER (0..1023) OPTIONAL, pdu PDU }
//   DName ::= IA5String (SIZE (1..64))
//   Record ::= SEQUENCE { a INTEGER OPTIONAL, b BOOLEAN OPTIONAL, name DName, ...,
//       x INTEGER, y OCTET STRING, z Payload, w BOOLEAN }
//   Lists ::= SEQUENCE { names Names, ints Ints OPTIONAL, open TYPE-IDENTIFIER.&Type (Record) }
//
// Message, PDU, Response and ErrorCause have the shape and indexes of the
// controller link's message; in Command, Signal and TonecCode the alternatives
// not listed above are stand-ins (NULL), so only the listed ones have the
// link's encoding.
#ifndef MOLVANE_TESTING_HANDTYPES_H
#define MOLVANE_TESTING_HANDTYPES_H

#include <boost/polymorphic_cast.hpp>
#include <string>

#include "asn1/ASN1.h"

namespace Hand {

using ASN1::AbstractData;

// Describes a small schema to the ASN1 library as a graph of constants: a description points to a
// create function and to the descriptions of its parts, so Message::theInfo leads through PDU,
// Signal and TonecEvent down to TonecCode and its integer. A constructor hands such a description
// to the base class, and the getters cast the base's generic elements back to the typed classes.
// This holds as long as the parallel tables agree: an id or position constant, its description
// entry and its name entry share one index. Descriptions are constants shared between objects;
// values live in the objects.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 1023> Int0to1023;
// 128 possible values, so a packed encoding needs 7 bits; TonecCode's dtmf alternative has this
// type.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 127> Int0to127;
// Element type of Ints. This range limits each integer there, while the 8 in Ints::theInfo limits
// how many there are.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 255> Int0to255;

// ---- ENUMERATED --------------------------------------------------------

class ErrorCause : public ASN1::ENUMERATED {
 public:
  // The values run from 0 without a gap, so each one is also the index of its name in
  // ErrorCause_enum_names__: busError is 10 and so is its entry. A new cause has to go into both
  // lists at the same place.
  enum NamedNumber {
    invalidParams = 0,
    insufficientResources = 1,
    invalidSlot = 2,
    slotNotExists = 3,
    unexpectedMsgType = 4,
    internal = 5,
    unsupported = 6,
    reconnectionFail = 7,
    disconnectFail = 8,
    connectFail = 9,
    busError = 10,
    slotIdBusy = 11,
    destroyInProgress = 12
  };
  ErrorCause() : ENUMERATED(&theInfo) {}
  // Used by create. A const void* says nothing of what it points to, so the caller has to pass the
  // address of an ENUMERATED::InfoType.
  explicit ErrorCause(const void* info) : ENUMERATED(info) {}
  // Not explicit, so a bare constant such as ErrorCause::busError can stand where an ErrorCause is
  // expected.
  ErrorCause(NamedNumber v) : ENUMERATED(&theInfo) { setValue(v); }
  ~ErrorCause() override {}
  // Sets the value in place; without this overload, assigning a constant would first build a
  // temporary ErrorCause through the converting constructor.
  ErrorCause& operator=(NamedNumber v) {
    setValue(v);
    return *this;
  }
  // Reached through the pointer in theInfo by code that knows only AbstractData. The object comes
  // from new and is returned as a bare pointer.
  static AbstractData* create(const void* info) { return new ErrorCause(info); }
  static const InfoType theInfo;
};
inline const char* const ErrorCause_enum_names__[] = {
    "invalidParams", "insufficientResources", "invalidSlot",    "slotNotExists", "unexpectedMsgType",
    "internal",      "unsupported",           "reconnectionFail", "disconnectFail", "connectFail",
    "busError",      "slotIdBusy",            "destroyInProgress"};
// 10 is ASN.1's universal tag number for ENUMERATED. Then come the extension flag, the largest
// root value and the number of names: values 0 to 12 give 12 and 13. The two differ by one here
// because the numbering starts at 0 and has no gaps.
inline const ASN1::ENUMERATED::InfoType ErrorCause::theInfo = {
    {&ErrorCause::create, 10}, true, 12, ErrorCause_enum_names__, 13};

class Payload : public ASN1::ENUMERATED {
 public:
  // After 0 to 13 the values jump to 123, so a value is not in general an index into the names:
  // ptR2S is entry 14.
  enum NamedNumber {
    ptG711_Alaw = 0,
    ptG711_Ulaw = 1,
    ptG723 = 2,
    ptG729 = 3,
    ptG711mcc_Alaw = 4,
    ptG711mcc_Ulaw = 5,
    reserv_1 = 6,
    reserv_2 = 7,
    reserv_3 = 8,
    reserv_4 = 9,
    reserv_5 = 10,
    ptT38_UDP_TL = 11,
    ptT38_TCP_TPKT = 12,
    ptG728 = 13,
    ptR2S = 123
  };
  Payload() : ENUMERATED(&theInfo) {}
  explicit Payload(const void* info) : ENUMERATED(info) {}
  ~Payload() override {}
  static AbstractData* create(const void* info) { return new Payload(info); }
  static const InfoType theInfo;
};
// An entry without a number has the value after the one before it, starting at 0; "=" sets a value
// outright. Without "=123" the last name would stand for 14, the value after ptG728.
inline const char* const Payload_enum_names__[] = {
    "ptG711-Alaw", "ptG711-Ulaw", "ptG723",   "ptG729",       "ptG711mcc-Alaw", "ptG711mcc-Ulaw", "reserv-1", "reserv-2",
    "reserv-3",    "reserv-4",    "reserv-5", "ptT38-UDP-TL", "ptT38-TCP-TPKT", "ptG728",         "ptR2S=123"};
// The largest value is 123 but there are only 15 names, which is why the description carries both
// numbers.
inline const ASN1::ENUMERATED::InfoType Payload::theInfo = {{&Payload::create, 10}, false, 123, Payload_enum_names__, 15};

class RadioStandby : public ASN1::ENUMERATED {
 public:
  enum NamedNumber { not_use = -1, active = 0, standby = 1 };
  RadioStandby() : ENUMERATED(&theInfo) {}
  explicit RadioStandby(const void* info) : ENUMERATED(info) {}
  ~RadioStandby() override {}
  static AbstractData* create(const void* info) { return new RadioStandby(info); }
  static const InfoType theInfo;
};
// The start at -1 carries on through the unnumbered entries: active is -1 + 1 = 0 and standby is
// 1.
inline const char* const RadioStandby_enum_names__[] = {"not-use=-1", "active", "standby"};
// 1 is the largest value and 3 the number of names; they differ by two because the values begin at
// -1.
inline const ASN1::ENUMERATED::InfoType RadioStandby::theInfo = {
    {&RadioStandby::create, 10}, false, 1, RadioStandby_enum_names__, 3};

class IpQoSDSCP : public ASN1::ENUMERATED {
 public:
  enum NamedNumber {
    cs0 = 0, le = 1, cs1 = 8, af11 = 10, af12 = 12, af13 = 14, cs2 = 16, af21 = 18,
    af22 = 20, af23 = 22, cs3 = 24, af31 = 26, af32 = 28, af33 = 30, cs4 = 32, af41 = 34,
    af42 = 36, af43 = 38, cs5 = 40, voice_admit = 44, ef = 46, cs6 = 48, cs7 = 56, count = 23
  };
  IpQoSDSCP() : ENUMERATED(&theInfo) {}
  explicit IpQoSDSCP(const void* info) : ENUMERATED(info) {}
  ~IpQoSDSCP() override {}
  static AbstractData* create(const void* info) { return new IpQoSDSCP(info); }
  static const InfoType theInfo;
};
// count comes last but its value lies between af23 (22) and cs3 (24), so it needs its number;
// without one it would follow cs7 as 57.
inline const char* const IpQoSDSCP_enum_names__[] = {
    "cs0",     "le",      "cs1=8",   "af11=10", "af12=12", "af13=14",         "cs2=16", "af21=18",
    "af22=20", "af23=22", "cs3=24",  "af31=26", "af32=28", "af33=30",         "cs4=32", "af41=34",
    "af42=36", "af43=38", "cs5=40",  "voice-admit=44",    "ef=46",  "cs6=48", "cs7=56", "count=23"};
// The largest value, 56, belongs to cs7 and not to the last entry. The 24 names leave 33 of the 57
// values from 0 to 56 without a name.
inline const ASN1::ENUMERATED::InfoType IpQoSDSCP::theInfo = {
    {&IpQoSDSCP::create, 10}, false, 56, IpQoSDSCP_enum_names__, 24};

class CountersNSizes : public ASN1::ENUMERATED {
 public:
  // Names share values here: four of them are 2 and two are 1. A name gives one value, but the
  // value 2 alone does not tell which of its four names was meant.
  enum NamedNumber {
    dconChannelsCount = 3,
    ggsChannelsCount = 2,
    v1radioChannelsCount = 1,
    v2radioChannelsCount = 2,
    radioChannelsMinCount = 1,
    radioChannelsMaxCount = 2,
    digital2WireLineCount = 2
  };
  CountersNSizes() : ENUMERATED(&theInfo) {}
  explicit CountersNSizes(const void* info) : ENUMERATED(info) {}
  ~CountersNSizes() override {}
  static AbstractData* create(const void* info) { return new CountersNSizes(info); }
  static const InfoType theInfo;
};
// The unnumbered entries depend on their neighbours: v2radioChannelsCount is 1 + 1 = 2, and
// radioChannelsMaxCount is again 2 because radioChannelsMinCount goes back to 1. Reordering the
// entries would change these values.
inline const char* const CountersNSizes_enum_names__[] = {
    "dconChannelsCount=3",     "ggsChannelsCount=2", "v1radioChannelsCount=1", "v2radioChannelsCount",
    "radioChannelsMinCount=1", "radioChannelsMaxCount", "digital2WireLineCount=2"};
// The largest value, 3, is that of the first entry, and 7 counts names, not the three distinct
// values.
inline const ASN1::ENUMERATED::InfoType CountersNSizes::theInfo = {
    {&CountersNSizes::create, 10}, false, 3, CountersNSizes_enum_names__, 7};

// ---- CHOICE Response, TonecCode ----------------------------------------

class Response : public ASN1::CHOICE {
 public:
  enum Id { idSuccess = 0, idError = 1 };
  Response() : CHOICE(&theInfo) {}
  explicit Response(const void* info) : CHOICE(info) {}
  // The id and the object have to agree, which the type AbstractData* does not enforce: for
  // idError, selectionInfos[1] describes an ErrorCause, so the selection should be one.
  Response(int id, AbstractData* selection) : CHOICE(&theInfo, id, selection) {}
  ~Response() override {}
  static AbstractData* create(const void* info) { return new Response(info); }
  static const void* const selectionInfos[2];
  static const char* const selectionNames[2];
  static const InfoType theInfo;
};
inline const void* const Response::selectionInfos[2] = {&ASN1::Null::theInfo, &ErrorCause::theInfo};
inline const char* const Response::selectionNames[2] = {"success", "error"};
// The 0 stands where the other types have a tag number: an ASN.1 CHOICE has no tag of its own. The
// two counts are the root alternatives and the total, equal here because there are no extension
// alternatives.
inline const ASN1::CHOICE::InfoType Response::theInfo = {
    {&Response::create, 0}, false, selectionInfos, 2, 2, nullptr, selectionNames};

// Extendable, with one extension alternative (dtmfDone, index 6).
class TonecCode : public ASN1::CHOICE {
 public:
  // Counting up from 0 gives idDtmfDone the value 6, the first index past the six root
  // alternatives.
  enum Id { idDtmf = 0, idR1, idCed, idCng, idIva, idTonePresence, idDtmfDone };
  TonecCode() : CHOICE(&theInfo) {}
  explicit TonecCode(const void* info) : CHOICE(info) {}
  TonecCode(int id, AbstractData* selection) : CHOICE(&theInfo, id, selection) {}
  ~TonecCode() override {}
  static AbstractData* create(const void* info) { return new TonecCode(info); }
  static const void* const selectionInfos[7];
  static const char* const selectionNames[7];
  static const InfoType theInfo;
};
inline const void* const TonecCode::selectionInfos[7] = {
    &Int0to127::theInfo,  &ASN1::Null::theInfo, &ASN1::Null::theInfo, &ASN1::Null::theInfo,
    &ASN1::Null::theInfo, &ASN1::Null::theInfo, &ASN1::Null::theInfo};
inline const char* const TonecCode::selectionNames[7] = {"dtmf", "r1",            "ced",     "cng",
                                                         "iva",  "tone-presence", "dtmfDone"};
// Of 7 alternatives 6 are in the root, so indexes 0 to 5 are root and 6 is an extension. Moving an
// entry across that border, or changing the 6 alone, would change how the alternative is encoded.
inline const ASN1::CHOICE::InfoType TonecCode::theInfo = {
    {&TonecCode::create, 0}, true, selectionInfos, 6, 7, nullptr, selectionNames};

// ---- SEQUENCE TonecEvent, CHOICE Signal ----------------------------------

class TonecEvent : public ASN1::SEQUENCE {
 public:
  TonecEvent() : SEQUENCE(&theInfo) {}
  explicit TonecEvent(const void* info) : SEQUENCE(info) {}
  ~TonecEvent() override {}

  // fields holds generic pointers in the order of fieldInfos, so the index picks the type to cast
  // to. polymorphic_downcast asserts the type with a dynamic_cast, which catches a wrong index
  // while assertions are on; without them it is a plain static_cast. The result is dereferenced at
  // once, so the element has to exist.
  const ASN1::INTEGER& get_timestamp() const { return *boost::polymorphic_downcast<const ASN1::INTEGER*>(fields[0]); }
  ASN1::INTEGER& get_timestamp() { return *boost::polymorphic_downcast<ASN1::INTEGER*>(fields[0]); }
  void set_timestamp(int v) { get_timestamp().setValue(v); }
  const TonecCode& get_event() const { return *boost::polymorphic_downcast<const TonecCode*>(fields[1]); }
  TonecCode& get_event() { return *boost::polymorphic_downcast<TonecCode*>(fields[1]); }
  // Assigns to the element already held rather than replacing the pointer in fields, so a
  // reference got earlier from get_event stays valid.
  void set_event(const TonecCode& v) { get_event() = v; }

  static AbstractData* create(const void* info) { return new TonecEvent(info); }
  static const void* const fieldInfos[2];
  static const int32_t fieldIds[2];
  static const char* const fieldNames[2];
  static const InfoType theInfo;
};
inline const void* const TonecEvent::fieldInfos[2] = {&ASN1::INTEGER::theInfo, &TonecCode::theInfo};
// -1 marks a field that is not OPTIONAL; both are, so the optional count in theInfo is 0.
inline const int32_t TonecEvent::fieldIds[2] = {-1, -1};
inline const char* const TonecEvent::fieldNames[2] = {"timestamp", "event"};
// 16 is the universal tag number for SEQUENCE. The three counts after the arrays are the root
// fields, the extension fields and the OPTIONAL root fields: 2, 0 and 0.
inline const ASN1::SEQUENCE::InfoType TonecEvent::theInfo = {
    {&TonecEvent::create, 16}, false, fieldInfos, fieldIds, 2, 0, 0, nullptr, nullptr, fieldNames};

class Signal : public ASN1::CHOICE {
 public:
  enum Id { idTonec = 0 };
  Signal() : CHOICE(&theInfo) {}
  explicit Signal(const void* info) : CHOICE(info) {}
  Signal(int id, AbstractData* selection) : CHOICE(&theInfo, id, selection) {}
  ~Signal() override {}
  static AbstractData* create(const void* info) { return new Signal(info); }
  static const void* const selectionInfos[1];
  static const char* const selectionNames[1];
  static const InfoType theInfo;
};
inline const void* const Signal::selectionInfos[1] = {&TonecEvent::theInfo};
inline const char* const Signal::selectionNames[1] = {"tonec"};
// Extendable although no extension alternative is listed: the flag is true while both counts are
// 1.
inline const ASN1::CHOICE::InfoType Signal::theInfo = {
    {&Signal::create, 0}, true, selectionInfos, 1, 1, nullptr, selectionNames};

// ---- SEQUENCE OF Names, Ints -------------------------------------------

class Names : public ASN1::SEQUENCE_OF<ASN1::IA5String> {
 public:
  Names() : SEQUENCE_OF(&theInfo) {}
  explicit Names(const void* info) : SEQUENCE_OF(info) {}
  ~Names() override {}
  static AbstractData* create(const void* info) { return new Names(info); }
  static const InfoType theInfo;
};
// The schema sets no limit on the number of strings, so the bounds span the whole 32-bit range.
// The tag is 16 because SEQUENCE OF shares it with SEQUENCE.
inline const ASN1::SEQUENCE_OF_Base::InfoType Names::theInfo = {
    {{&Names::create, 16}, ASN1::Unconstrained, 0, 4294967295u}, &ASN1::IA5String::theInfo};

class Ints : public ASN1::SEQUENCE_OF<Int0to255> {
 public:
  Ints() : SEQUENCE_OF(&theInfo) {}
  explicit Ints(const void* info) : SEQUENCE_OF(info) {}
  ~Ints() override {}
  static AbstractData* create(const void* info) { return new Ints(info); }
  static const InfoType theInfo;
};
// The bounds 0 and 8 apply to the number of elements. That makes nine possible sizes, which a
// packed encoding can tell apart in 4 bits.
inline const ASN1::SEQUENCE_OF_Base::InfoType Ints::theInfo = {
    {{&Ints::create, 16}, ASN1::FixedConstraint, 0, 8}, &Int0to255::theInfo};

// ---- CHOICE Command, PDU; SEQUENCE Message --------------------------------

class Command : public ASN1::CHOICE {
 public:
  // The ids count up from 0, so idConnect is 2, idUserData 8 and idDisplay 13. A constant inserted
  // in the middle shifts those after it, and both arrays below have to shift with it.
  enum Id {
    idQuery = 0, idTestBpc, idConnect, idDisconnect, idCreate, idDestroy, idActivate, idDeactivate,
    idUserData, idIoctl, idTrunkCfg, idClockCfg, idPing, idDisplay, idProtoRazu
  };
  Command() : CHOICE(&theInfo) {}
  explicit Command(const void* info) : CHOICE(info) {}
  Command(int id, AbstractData* selection) : CHOICE(&theInfo, id, selection) {}
  ~Command() override {}
  static AbstractData* create(const void* info) { return new Command(info); }
  static const void* const selectionInfos[15];
  static const char* const selectionNames[15];
  static const InfoType theInfo;
};
// Three entries carry data: connect at 2, userData at 8 and display at 13. The rest are Null,
// where the choice of alternative is the whole message.
inline const void* const Command::selectionInfos[15] = {
    &ASN1::Null::theInfo, &ASN1::Null::theInfo,         &Int0to1023::theInfo, &ASN1::Null::theInfo,
    &ASN1::Null::theInfo, &ASN1::Null::theInfo,         &ASN1::Null::theInfo, &ASN1::Null::theInfo,
    &ASN1::OCTET_STRING::theInfo, &ASN1::Null::theInfo, &ASN1::Null::theInfo, &ASN1::Null::theInfo,
    &ASN1::Null::theInfo, &Names::theInfo,              &ASN1::Null::theInfo};
inline const char* const Command::selectionNames[15] = {
    "query",    "testBpc", "connect",  "disconnect", "create",   "destroy", "activate", "deactivate",
    "userData", "ioctl",   "trunkCfg", "clockCfg",   "ping",     "display", "protoRazu"};
// Both counts are 15, so the alternatives are all in the root. One added after the extension
// marker would raise only the second count, along with the array sizes.
inline const ASN1::CHOICE::InfoType Command::theInfo = {
    {&Command::create, 0}, true, selectionInfos, 15, 15, nullptr, selectionNames};

class PDU : public ASN1::CHOICE {
 public:
  enum Id { idCommand = 0, idResponse = 1, idSignal = 2 };
  PDU() : CHOICE(&theInfo) {}
  explicit PDU(const void* info) : CHOICE(info) {}
  PDU(int id, AbstractData* selection) : CHOICE(&theInfo, id, selection) {}
  ~PDU() override {}
  static AbstractData* create(const void* info) { return new PDU(info); }
  static const void* const selectionInfos[3];
  static const char* const selectionNames[3];
  static const InfoType theInfo;
};
inline const void* const PDU::selectionInfos[3] = {&Command::theInfo, &Response::theInfo, &Signal::theInfo};
inline const char* const PDU::selectionNames[3] = {"command", "response", "signal"};
inline const ASN1::CHOICE::InfoType PDU::theInfo = {
    {&PDU::create, 0}, false, selectionInfos, 3, 3, nullptr, selectionNames};

class Message : public ASN1::SEQUENCE {
 public:
  // A position indexes fields, while an optional id counts only the OPTIONAL fields. The two agree
  // here because seq and slot come first; in Lists, ints has position 1 but optional id 0.
  enum Position { posSeq = 0, posSlot = 1, posPdu = 2 };
  enum OptionalId { seq_optionalId = 0, slot_optionalId = 1 };
  Message() : SEQUENCE(&theInfo) {}
  explicit Message(const void* info) : SEQUENCE(info) {}
  ~Message() override {}

  const ASN1::INTEGER& get_seq() const { return *boost::polymorphic_downcast<const ASN1::INTEGER*>(fields[0]); }
  ASN1::INTEGER& get_seq() { return *boost::polymorphic_downcast<ASN1::INTEGER*>(fields[0]); }
  // Changes the integer alone. Whether the OPTIONAL field counts as present belongs to the
  // sequence, and this method does not touch it.
  void set_seq(int v) { get_seq().setValue(v); }
  const Int0to1023& get_slot() const { return *boost::polymorphic_downcast<const Int0to1023*>(fields[1]); }
  Int0to1023& get_slot() { return *boost::polymorphic_downcast<Int0to1023*>(fields[1]); }
  // Goes through the assignment operator of Int0to1023; the range 0 to 1023 is not checked in this
  // method.
  void set_slot(unsigned v) { get_slot() = v; }
  const PDU& get_pdu() const { return *boost::polymorphic_downcast<const PDU*>(fields[2]); }
  PDU& get_pdu() { return *boost::polymorphic_downcast<PDU*>(fields[2]); }
  void set_pdu(const PDU& v) { get_pdu() = v; }

  static AbstractData* create(const void* info) { return new Message(info); }
  static const void* const fieldInfos[3];
  static const int32_t fieldIds[3];
  static const char* const fieldNames[3];
  static const InfoType theInfo;
};
inline const void* const Message::fieldInfos[3] = {&ASN1::INTEGER::theInfo, &Int0to1023::theInfo, &PDU::theInfo};
// Holds the optional ids of seq and slot, and -1 for the mandatory pdu. These have to match
// OptionalId.
inline const int32_t Message::fieldIds[3] = {0, 1, -1};
inline const char* const Message::fieldNames[3] = {"seq", "slot", "pdu"};
// Three root fields, no extensions, two OPTIONAL fields. A packed encoding therefore begins with
// two presence bits, one for seq and one for slot.
inline const ASN1::SEQUENCE::InfoType Message::theInfo = {
    {&Message::create, 16}, false, fieldInfos, fieldIds, 3, 0, 2, nullptr, nullptr, fieldNames};

// ---- DName, Record, Lists -----------------------------------------------

struct DName {
  // A description without a class of its own: objects made from it are plain IA5String, which is
  // why Record's getters cast name to that type.
  static const ASN1::AbstractString::InfoType theInfo;
};
// Joins the create function of IA5String with this type's own size bounds of 1 to 64, so an empty
// string lies outside them. 22 is the universal tag number for IA5String, and 128 the number of
// characters in that set.
inline const ASN1::AbstractString::InfoType DName::theInfo = {
    {{&ASN1::IA5String::create, 22}, ASN1::FixedConstraint, 1, 64}, ASN1::IA5StringSet, 128, 7, 7, 8};

// Extendable, two OPTIONAL root fields before a mandatory one, four extension fields.
class Record : public ASN1::SEQUENCE {
 public:
  enum Position { posA = 0, posB, posName, posX, posY, posZ, posW };
  // The extension fields continue the numbering after the two OPTIONAL root fields: the id is 2
  // plus the place among the extensions. For w that is 2 + (6 - 3) = 5, although its position is
  // 6.
  enum OptionalId { a_optionalId = 0, b_optionalId = 1, x_optionalId = 2, y_optionalId, z_optionalId, w_optionalId };
  Record() : SEQUENCE(&theInfo) {}
  explicit Record(const void* info) : SEQUENCE(info) {}
  ~Record() override {}

  ASN1::INTEGER& get_a() { return *boost::polymorphic_downcast<ASN1::INTEGER*>(fields[posA]); }
  void set_a(int v) { get_a().setValue(v); }
  ASN1::BOOLEAN& get_b() { return *boost::polymorphic_downcast<ASN1::BOOLEAN*>(fields[posB]); }
  void set_b(bool v) { get_b().setValue(v); }
  ASN1::IA5String& get_name() { return *boost::polymorphic_downcast<ASN1::IA5String*>(fields[posName]); }
  const ASN1::IA5String& get_name() const { return *boost::polymorphic_downcast<const ASN1::IA5String*>(fields[posName]); }
  void set_name(const std::string& v) { get_name() = v; }
  ASN1::INTEGER& get_x() { return *boost::polymorphic_downcast<ASN1::INTEGER*>(fields[posX]); }
  void set_x(int v) { get_x().setValue(v); }
  // There is no setter for this field; its octets are changed through the reference returned.
  ASN1::OCTET_STRING& get_y() { return *boost::polymorphic_downcast<ASN1::OCTET_STRING*>(fields[posY]); }
  Payload& get_z() { return *boost::polymorphic_downcast<Payload*>(fields[posZ]); }
  void set_z(Payload::NamedNumber v) { get_z().setValue(v); }
  ASN1::BOOLEAN& get_w() { return *boost::polymorphic_downcast<ASN1::BOOLEAN*>(fields[posW]); }
  void set_w(bool v) { get_w().setValue(v); }

  static AbstractData* create(const void* info) { return new Record(info); }
  static const void* const fieldInfos[7];
  static const int32_t fieldIds[7];
  static const char* const fieldNames[7];
  static const InfoType theInfo;
};
inline const void* const Record::fieldInfos[7] = {&ASN1::INTEGER::theInfo, &ASN1::BOOLEAN::theInfo, &DName::theInfo,
                                                  &ASN1::INTEGER::theInfo, &ASN1::OCTET_STRING::theInfo,
                                                  &Payload::theInfo,       &ASN1::BOOLEAN::theInfo};
// Only the first three entries follow the pattern of optional id or -1. The four extension fields
// hold 0, so their ids have to be taken from OptionalId and not from here.
inline const int32_t Record::fieldIds[7] = {0, 1, -1, 0, 0, 0, 0};
inline const char* const Record::fieldNames[7] = {"a", "b", "name", "x", "y", "z", "w"};
// The counts split the seven fields: the first 3 are root, the next 4 extensions, and 2 of the
// root fields are OPTIONAL. A field added at the end raises the second count and the three array
// sizes.
inline const ASN1::SEQUENCE::InfoType Record::theInfo = {
    {&Record::create, 16}, true, fieldInfos, fieldIds, 3, 4, 2, nullptr, nullptr, fieldNames};

struct OpenRecord {
  static const ASN1::TypeConstrainedOpenData::InfoType theInfo;
};
// Two types meet here: create makes the TypeConstrainedOpenData wrapper, and the second pointer
// tells what it may hold, a Record.
inline const ASN1::TypeConstrainedOpenData::InfoType OpenRecord::theInfo = {
    {&ASN1::TypeConstrainedOpenData::create, 0}, &Record::theInfo};

class Lists : public ASN1::SEQUENCE {
 public:
  enum Position { posNames = 0, posInts = 1, posOpen = 2 };
  enum OptionalId { ints_optionalId = 0 };
  Lists() : SEQUENCE(&theInfo) {}
  explicit Lists(const void* info) : SEQUENCE(info) {}
  ~Lists() override {}

  Names& get_names() { return *boost::polymorphic_downcast<Names*>(fields[posNames]); }
  Ints& get_ints() { return *boost::polymorphic_downcast<Ints*>(fields[posInts]); }
  // Returns the open type's wrapper and not the Record inside it, since the wrapper is what
  // OpenRecord's create function makes.
  ASN1::TypeConstrainedOpenData& get_open() {
    return *boost::polymorphic_downcast<ASN1::TypeConstrainedOpenData*>(fields[posOpen]);
  }

  static AbstractData* create(const void* info) { return new Lists(info); }
  static const void* const fieldInfos[3];
  static const int32_t fieldIds[3];
  static const char* const fieldNames[3];
  static const InfoType theInfo;
};
inline const void* const Lists::fieldInfos[3] = {&Names::theInfo, &Ints::theInfo, &OpenRecord::theInfo};
// ints is the only OPTIONAL field, so it has optional id 0 while standing at position 1.
inline const int32_t Lists::fieldIds[3] = {-1, 0, -1};
inline const char* const Lists::fieldNames[3] = {"names", "ints", "open"};
inline const ASN1::SEQUENCE::InfoType Lists::theInfo = {
    {&Lists::create, 16}, false, fieldInfos, fieldIds, 3, 0, 1, nullptr, nullptr, fieldNames};

}  // namespace Hand

#endif
