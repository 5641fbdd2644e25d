// Tag words of the BER coder: the class bits as they stand in an identifier
// octet (0x00 universal, 0x40 application, 0x80 context-specific, 0xC0
// private) in bits 16..23 and the tag number in bits 0..15; [n] is
// 0x800000 + n. A description's tag field holds its type's own tag word (0
// for an untagged CHOICE or open type); 0 means that no tag is written.
//
// SEQUENCE fields and CHOICE alternatives take their tags from the
// description: without a table field or alternative i gets [i] (automatic
// tagging, the case of every type of the schema); a SEQUENCE whose
// fieldTags is SEQUENCE::defaultTag keeps each field's own type tag.
#ifndef MOLVANE_ASN1_BERTAGS_H
#define MOLVANE_ASN1_BERTAGS_H

#include <cstdint>

#include "asn1/CHOICE.h"
#include "asn1/SEQUENCE.h"

namespace ASN1 {

// In a coder's state: write or expect the value's own type tag.
const uint32_t ownTypeTag = 0xFFFFFFFFu;

inline uint32_t contextTag(unsigned number) { return 0x800000u + number; }

// The identifier class bits and the number of a tag word.
inline unsigned tagClassBits(uint32_t tag) { return (tag >> 16) & 0xC0u; }
inline unsigned tagNumber(uint32_t tag) { return tag & 0xFFFFu; }

// The own tag word of the type that a description describes.
inline uint32_t typeTag(const void* info) { return static_cast<const AbstractData::InfoType*>(info)->tag; }

// The tag word under which field i of a SEQUENCE type is written.
inline uint32_t fieldTag(const SEQUENCE::InfoType& d, unsigned i) {
  if (d.fieldTags == nullptr) return contextTag(i);
  if (d.fieldTags == SEQUENCE::defaultTag) return d.fieldInfos[i] ? typeTag(d.fieldInfos[i]) : 0;
  return d.fieldTags[i];
}

// The tag word under which alternative i (below selectionCount) of a
// CHOICE type is written.
inline uint32_t selectionTag(const CHOICE::InfoType& d, unsigned i) {
  return d.selectionTags == nullptr ? contextTag(i) : d.selectionTags[i];
}

}  // namespace ASN1

#endif
