// Further hand-written schema types for the aligned PER tests, the fuzz
// target and the benchmark, written the way generated code is (constant
// descriptions; typed classes that add no data and whose descriptions'
// create functions make the typed class itself).
//
// Module PerTest:
//   Flagged{T} ::= SEQUENCE { flag BOOLEAN, value T }   -- one per T below
//   Octets0to8 ::= OCTET STRING (SIZE (0..8))
//   Octets1to2 ::= OCTET STRING (SIZE (1..2))
//   OctetsWide ::= OCTET STRING (SIZE (0..65535))
//   OctetsExt ::= OCTET STRING (SIZE (1..2, ...))
//   ShortName ::= IA5String (SIZE (1..2))
//   Semi ::= INTEGER (10..MAX)
//   SmallExt ::= INTEGER (0..7, ...)
//   Everything ::= SEQUENCE { ... every construct ..., ..., extra BOOLEAN,
//       msg Message, wide INTEGER (0..65536) }
#ifndef MOLVANE_TESTING_PERTYPES_H
#define MOLVANE_TESTING_PERTYPES_H

#include <boost/polymorphic_cast.hpp>

#include "asn1/ASN1.h"
#include "testing/HandTypes.h"

namespace PerTest {

using ASN1::AbstractData;

// Supplies types whose bounds lie on either side of the points where aligned PER changes its
// encoding. The typedefs and holder structs differ in the descriptions they carry; Flagged needs
// only T::theInfo from its parameter and puts one BOOLEAN ahead of the value, and Everything joins
// many kinds in one extensible record. Objects are built from a description through its create
// function, so enums, tables and counts have to stay in step.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 1> Int0to1;
// 255 values are the largest range that aligned PER writes as a plain bit-field: 8 bits with no
// padding before them.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 254> Int0to254;
// 256 values take one aligned octet. After the single bit in Flagged that adds 7 padding bits, 16
// bits in all against 9 for Int0to254.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 255> Int0to255;
// 257 values no longer fit one octet, so two aligned octets are used, even for 0.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 256> Int0to256;
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 65535> Int0to65535;
// 65537 values exceed two octets, and the form changes to a length followed by only the octets the
// value needs.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 65536> Int0to65536;
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 4294967295u> Int0toMax;
// PER sends the distance from the lower bound: -128 becomes 0 and 127 becomes 255.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, -128, 127> IntSigned8;
// With a single possible value nothing is sent; a decoder takes 5 from the bounds.
typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 5, 5> IntFive;
// Only the lower bound counts for PartiallyConstrained: 12 is sent as the offset 2, with a length
// before it.
typedef ASN1::Constrained_INTEGER<ASN1::PartiallyConstrained, 10, 4294967295u> Semi;
// 0..7 take an extension bit of 0 and three bits; 9 sets the bit and is sent as an unconstrained
// integer.
typedef ASN1::Constrained_INTEGER<ASN1::ExtendableConstraint, 0, 7> SmallExt;

struct Octets0to8 {
  static const ASN1::ConstrainedObject::InfoType theInfo;
};
// create makes a plain OCTET_STRING, which gets its size limits from this description. Nine
// possible lengths, 0 to 8, need a 4-bit length.
inline const ASN1::ConstrainedObject::InfoType Octets0to8::theInfo = {
    {&ASN1::OCTET_STRING::create, 4}, ASN1::FixedConstraint, 0, 8};

struct Octets1to2 {
  static const ASN1::ConstrainedObject::InfoType theInfo;
};
inline const ASN1::ConstrainedObject::InfoType Octets1to2::theInfo = {
    {&ASN1::OCTET_STRING::create, 4}, ASN1::FixedConstraint, 1, 2};

struct OctetsWide {
  static const ASN1::ConstrainedObject::InfoType theInfo;
};
inline const ASN1::ConstrainedObject::InfoType OctetsWide::theInfo = {
    {&ASN1::OCTET_STRING::create, 4}, ASN1::FixedConstraint, 0, 65535};

struct OctetsExt {
  static const ASN1::ConstrainedObject::InfoType theInfo;
};
// Lengths 1 and 2 take an extension bit of 0 and one length bit. Three octets are still valid, but
// set the extension bit and use the general length form.
inline const ASN1::ConstrainedObject::InfoType OctetsExt::theInfo = {
    {&ASN1::OCTET_STRING::create, 4}, ASN1::ExtendableConstraint, 1, 2};

struct ShortName {
  static const ASN1::AbstractString::InfoType theInfo;
};
// The size limits count characters. 128 is the size of the IA5 alphabet.
inline const ASN1::AbstractString::InfoType ShortName::theInfo = {
    {{&ASN1::IA5String::create, 22}, ASN1::FixedConstraint, 1, 2}, ASN1::IA5StringSet, 128, 7, 7, 8};

// SEQUENCE { flag BOOLEAN, value T }: shows where T's encoding starts after
// one bit.
template <class T>
class Flagged : public ASN1::SEQUENCE {
 public:
  enum Position { posFlag = 0, posValue = 1 };
  Flagged() : SEQUENCE(&theInfo) {}
  explicit Flagged(const void* info) : SEQUENCE(info) {}
  ~Flagged() override {}

  ASN1::BOOLEAN& get_flag() { return *boost::polymorphic_downcast<ASN1::BOOLEAN*>(fields[posFlag]); }
  void set_flag(bool v) { get_flag().setValue(v); }
  // Returned as the base because T may be a holder such as Octets0to8, whose field object is an
  // OCTET_STRING and could not be cast to T.
  AbstractData& get_value() { return *fields[posValue]; }

  static AbstractData* create(const void* info) { return new Flagged(info); }
  static const void* const fieldInfos[2];
  static const int32_t fieldIds[2];
  static const char* const fieldNames[2];
  static const InfoType theInfo;
};
// Static members of a class template may be defined in a header without inline; each T used gets
// its own tables.
template <class T>
const void* const Flagged<T>::fieldInfos[2] = {&ASN1::BOOLEAN::theInfo, &T::theInfo};
template <class T>
const int32_t Flagged<T>::fieldIds[2] = {-1, -1};
template <class T>
const char* const Flagged<T>::fieldNames[2] = {"flag", "value"};
// Without extension marker or OPTIONAL fields there is no preamble, so flag is the first bit and
// value follows it.
template <class T>
const ASN1::SEQUENCE::InfoType Flagged<T>::theInfo = {
    {&Flagged<T>::create, 16}, false, fieldInfos, fieldIds, 2, 0, 0, nullptr, nullptr, fieldNames};

// Every construct the coders know, OPTIONAL root fields and extension additions.
class Everything : public ASN1::SEQUENCE {
 public:
  enum Position {
    posFlag = 0, posNothing, posCount, posSmall, posBig, posSigned, posSemi, posExt, posCause, posPayload,
    posCode, posNames, posInts, posOctets, posShortOctets, posName, posDigits, posBits, posWide, posOid,
    posTime, posOpen, posRecord, posMessage, posRecordField,
    posExtra, posMsg, posWider
  };
  // The additions continue after the six OPTIONAL root fields: extra is 6 and wider is 8.
  enum OptionalId {
    flag_optionalId = 0, count_optionalId = 1, ints_optionalId = 2, oid_optionalId = 3, time_optionalId = 4,
    recordField_optionalId = 5, extra_optionalId = 6, msg_optionalId = 7, wider_optionalId = 8
  };
  Everything() : SEQUENCE(&theInfo) {}
  explicit Everything(const void* info) : SEQUENCE(info) {}
  ~Everything() override {}

  static AbstractData* create(const void* info) { return new Everything(info); }
  static const void* const fieldInfos[28];
  static const int32_t fieldIds[28];
  static const char* const fieldNames[28];
  static const InfoType theInfo;
};
inline const void* const Everything::fieldInfos[28] = {
    &ASN1::BOOLEAN::theInfo,      &ASN1::Null::theInfo,         &ASN1::INTEGER::theInfo,
    &Int0to254::theInfo,          &Int0toMax::theInfo,          &IntSigned8::theInfo,
    &Semi::theInfo,               &SmallExt::theInfo,           &Hand::ErrorCause::theInfo,
    &Hand::Payload::theInfo,      &Hand::TonecCode::theInfo,    &Hand::Names::theInfo,
    &Hand::Ints::theInfo,         &ASN1::OCTET_STRING::theInfo, &Octets0to8::theInfo,
    &Hand::DName::theInfo,        &ASN1::NumericString::theInfo, &ASN1::BIT_STRING::theInfo,
    &ASN1::BMPString::theInfo,    &ASN1::OBJECT_IDENTIFIER::theInfo, &ASN1::GeneralizedTime::theInfo,
    &ASN1::OpenData::theInfo,     &Hand::OpenRecord::theInfo,   &Hand::Message::theInfo,
    &Hand::Record::theInfo,       &ASN1::BOOLEAN::theInfo,      &Hand::Message::theInfo,
    &Int0to65536::theInfo};
// The root ids rise in field order from 0 to 5. The three additions all have 0, so this entry
// cannot serve as their OptionalId.
inline const int32_t Everything::fieldIds[28] = {0,  -1, 1,  -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, -1,
                                                 -1, -1, -1, -1, -1, 3,  4,  -1, -1, -1, 5,  0,  0, 0};
// wide is the BMPString at 18, while wider is the integer addition at 27.
inline const char* const Everything::fieldNames[28] = {
    "flag",  "nothing", "count", "small", "big",    "signed", "semi",   "ext",     "cause",       "payload",
    "code",  "names",   "ints",  "octets", "shortOctets", "name", "digits", "bits", "wide", "oid",
    "time",  "open",    "record", "message", "recordField", "extra", "msg", "wider"};
// 25 root fields and 3 additions fill the 28 entries. In PER the preamble is one extension bit and
// 6 presence bits, so flag, when present, is the eighth bit.
inline const ASN1::SEQUENCE::InfoType Everything::theInfo = {
    {&Everything::create, 16}, true, fieldInfos, fieldIds, 25, 3, 6, nullptr, nullptr, fieldNames};

}  // namespace PerTest

#endif
