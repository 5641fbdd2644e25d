/*
 * Writes ASN.1 values as aligned PER into a vector owned by the caller, the counterpart of
 * PERDecoder. The do_visit functions put numbers and lengths together from bit fields, and
 * containers pass the same encoder to their parts, so everything lands in one buffer in visiting
 * order. Open types are the exception: they are built in a nested encoder, because their octet
 * count goes first. A value that breaks its description makes the visit return false, and what was
 * already written stays in the buffer, so the output counts only after true.
 */
#include "asn1/PEREncoder.h"

#include <algorithm>
#include <climits>
#include <string>

#include "asn1/ASN1.h"

namespace ASN1 {

namespace {

const unsigned kUnconstrainedUpper = 0xFFFFFFFFu;
const size_t kReserved = 256;

// Octets needed for an unsigned number, at least 1.
unsigned octetsFor(uint32_t n) {
  // Gives 1 for 255 and 2 for 256. Stopping at 4 keeps the shift below 32 bits.
  unsigned octets = 1;
  while (octets < 4 && (n >> (8 * octets)) != 0) ++octets;
  return octets;
}

// Whether a sized value's characters go without alignment: a constrained
// size whose largest string fits in 16 bits.
bool smallConstrained(const ConstrainedObject::InfoType* d, unsigned bitsPerChar) {
  // PERDecoder applies the same test. The two must agree, or one side would skip padding bits that
  // the other does not have.
  return d->constraint != Unconstrained && uint64_t(d->upperBound) * bitsPerChar <= 16;
}

// True when n lies outside lowerBound..upperBound: the lower bound is taken
// as a signed number when it is negative, else both bounds as unsigned.
bool outsideBounds(const ConstrainedObject::InfoType* d, unsigned n) {
  if (d->lowerBound < 0) {
    // For a lower bound of -1, n = 0xFFFFFFFF is read as -1 and lies inside; as an unsigned number
    // it would look far too large.
    const int32_t v = static_cast<int32_t>(n);
    return v < d->lowerBound || v > static_cast<int32_t>(d->upperBound);
  }
  return n < static_cast<unsigned>(d->lowerBound) || n > d->upperBound;
}

// Position of c in a character set given in ascending code order.
bool charPosition(const AbstractString::InfoType* d, unsigned char c, unsigned& position) {
  // Compared as unsigned characters, so that codes from 128 up sort after the others and the
  // binary search holds.
  const unsigned char* first = reinterpret_cast<const unsigned char*>(d->charSet);
  const unsigned char* last = first + d->charSetSize;
  const unsigned char* it = std::lower_bound(first, last, c);
  if (it == last || *it != c) return false;
  position = unsigned(it - first);
  return true;
}

// Shifting a 32-bit number by 32 or more is undefined, so full-width fields are answered first.
bool fits(unsigned value, unsigned bits) { return bits >= 32 || (value >> bits) == 0; }

// Arcs that the content-octet form gives back unchanged.
bool writableArcs(const OBJECT_IDENTIFIER::Arcs& arcs) {
  if (arcs.empty()) return true;
  // A single arc cannot be written, as the encoding merges the first two into 40 * first + second.
  // That is also why the second must stay below 40 under 0 and 1, and why under 2 the sum with 80
  // must still fit in 32 bits.
  if (arcs.size() < 2 || arcs[0] > 2) return false;
  if (arcs[0] < 2) return arcs[1] < 40;
  return arcs[1] <= 0xFFFFFFFFu - 80;
}

}  // namespace

// Replaces the contents of octets. A value that needs no bits, such as Null, gives true with an
// empty vector.
bool encodeAlignedPER(const AbstractData& value, std::vector<char>& octets) {
  PEREncoder encoder(octets);
  return value.do_accept(encoder);
}

// Keeps a pointer to out, which must outlive the encoder. A freeBits of 8 means that no octet is
// partly filled, so the next bit opens a new one.
PEREncoder::PEREncoder(std::vector<char>& out) : buffer(&out), freeBits(8) {
  buffer->clear();
  buffer->reserve(kReserved);
}

PEREncoder::~PEREncoder() {}

// ---- bit level --------------------------------------------------------

void PEREncoder::encodeSingleBit(bool bit) {
  // New octets start as zero, because bits are only ever set in them with OR.
  if (freeBits == 8) buffer->push_back(0);
  --freeBits;
  if (bit) buffer->back() = static_cast<char>(static_cast<unsigned char>(buffer->back()) | (1u << freeBits));
  if (freeBits == 0) freeBits = 8;
}

void PEREncoder::encodeMultiBit(unsigned value, unsigned n) {
  if (n > 32) n = 32;
  while (n > 0) {
    if (freeBits == 8) buffer->push_back(0);
    const unsigned take = std::min<unsigned>(n, freeBits);
    // Takes the highest remaining bits first and masks off anything above bit n. With 3 free bits,
    // a 10-bit number goes as its top 3 and then its lower 7.
    const unsigned bits = (value >> (n - take)) & ((1u << take) - 1);
    freeBits = static_cast<uint16_t>(freeBits - take);
    buffer->back() = static_cast<char>(static_cast<unsigned char>(buffer->back()) | (bits << freeBits));
    n -= take;
    if (freeBits == 0) freeBits = 8;
  }
}

void PEREncoder::encodeBitMap(const std::vector<char>& map, unsigned n) {
  for (unsigned i = 0; i < n; i += 8) {
    const unsigned take = std::min(8u, n - i);
    // A map shorter than n is continued with zero bits.
    const unsigned octet = i / 8 < map.size() ? static_cast<unsigned char>(map[i / 8]) : 0;
    // Map bits sit at the top of each octet: for n = 10 the second octet is shifted right by 6 to
    // give its 2 bits.
    encodeMultiBit(octet >> (8 - take), take);
  }
}

void PEREncoder::encodeBlock(const char* p, unsigned n) {
  // Empty blocks must not align, since decodeBlock does not align for them either.
  if (n == 0) return;
  byteAlign();
  buffer->insert(buffer->end(), p, p + n);
}

void PEREncoder::encodeByte(unsigned octet) {
  byteAlign();
  buffer->push_back(static_cast<char>(octet));
}

// ---- numbers and lengths ---------------------------------------------

bool PEREncoder::encodeUnsigned(unsigned value, unsigned lb, unsigned ub) {
  const uint32_t offset = value - lb;
  const uint32_t span = ub - lb;
  // One comparison covers both bounds, because a value below lb wraps: with 10..20, value 9 gives
  // the offset 0xFFFFFFFF, which is above the span of 10.
  if (offset > span) return false;
  if (span == 0) return true;
  const uint32_t range = span + 1;  // 0 stands for the whole 32-bit range
  if (range != 0 && range <= 255) {
    encodeMultiBit(offset, CountBits(range));
  } else if (range == 256) {
    byteAlign();
    encodeMultiBit(offset, 8);
  } else if (range != 0 && range <= 65536) {
    byteAlign();
    encodeMultiBit(offset, 16);
  } else {
    // Only the octets that the offset needs are written, after their count: offset 300 takes two
    // octets, 0x01 0x2C, on an octet boundary.
    const unsigned octets = octetsFor(offset);
    encodeUnsigned(octets, 1, (CountBits(range) + 7) / 8);
    byteAlign();
    encodeMultiBit(offset, 8 * octets);
  }
  return true;
}

bool PEREncoder::encodeLength(unsigned n, unsigned lb, unsigned ub) {
  if (n < lb || n > ub) return false;
  // With a bound this small the length is an ordinary constrained number, which may take a few
  // bits or, for a fixed size, none.
  if (ub <= 65535) return encodeUnsigned(n, lb, ub);
  // Longer lengths would need fragments, which this format does not have.
  if (n > PEREncoder::kLongestLength) return false;
  byteAlign();
  if (n <= 127) {
    encodeMultiBit(n, 8);
  } else {
    // The two top bits 10 mark the two-octet form: 300 becomes 0x812C. Lengths must stay within 14
    // bits to leave these marks intact.
    encodeMultiBit(0x8000 | n, 16);
  }
  return true;
}

bool PEREncoder::encodeConstrainedLength(const ConstrainedObject& value, unsigned n) {
  const ConstrainedObject::InfoType* d = value.info();
  const unsigned lb = d->lowerBound < 0 ? 0 : static_cast<unsigned>(d->lowerBound);
  switch (d->constraint) {
    case FixedConstraint:
    case PartiallyConstrained:
      return encodeLength(n, lb, d->upperBound);
    case ExtendableConstraint: {
      const bool outside = n < lb || n > d->upperBound;
      // The extension bit goes ahead of the length and tells the reader which of the two forms
      // follows.
      encodeSingleBit(outside);
      return outside ? encodeLength(n, 0, kUnconstrainedUpper) : encodeLength(n, lb, d->upperBound);
    }
    default:
      return encodeLength(n, 0, kUnconstrainedUpper);
  }
}

bool PEREncoder::encodeConstraint(const ConstrainedObject& value, unsigned n) {
  const ConstrainedObject::InfoType* d = value.info();
  // Returns whether the number has to go in the unconstrained form. The extension bit is written
  // here, so this must be called exactly once and before the number itself.
  switch (d->constraint) {
    case ExtendableConstraint: {
      const bool outside = outsideBounds(d, n);
      encodeSingleBit(outside);
      return outside;
    }
    case FixedConstraint:
      return false;
    default:
      return true;
  }
}

void PEREncoder::encodeSmallUnsigned(unsigned n) {
  if (n <= 63) {
    // Seven bits for a 6-bit number: the leading 0 is the flag for the short form.
    encodeMultiBit(n, 7);
    return;
  }
  encodeSingleBit(true);
  const unsigned octets = octetsFor(n);
  encodeLength(octets, 0, kUnconstrainedUpper);
  byteAlign();
  encodeMultiBit(n, 8 * octets);
}

bool PEREncoder::encodeAnyType(const AbstractData* value) {
  // The contents are encoded apart from the main buffer, since their count must precede them and
  // their alignment starts afresh.
  std::vector<char> inner;
  if (value != nullptr) {
    PEREncoder nested(inner);
    if (!value->do_accept(nested)) return false;
  }
  // An open type has at least one octet, so a missing value or one without any bits, such as Null,
  // becomes a single zero octet.
  if (inner.empty()) inner.push_back(0);
  if (inner.size() > PEREncoder::kLongestLength) return false;
  const unsigned n = static_cast<unsigned>(inner.size());
  if (!encodeLength(n, 0, kUnconstrainedUpper)) return false;
  encodeBlock(inner.data(), n);
  return true;
}

// The fewest two's-complement octets, preceded by their count.
bool PEREncoder::encodeUnconstrainedInteger(int value) {
  const int64_t v = value;
  // Grows until the signed range holds the number: -128..127 take one octet, while 128 and -129
  // take two. The 64-bit arithmetic keeps the limits for four octets from overflowing.
  unsigned octets = 1;
  while (octets < 4 && (v < -(int64_t(1) << (8 * octets - 1)) || v >= (int64_t(1) << (8 * octets - 1)))) ++octets;
  encodeLength(octets, 0, kUnconstrainedUpper);
  byteAlign();
  encodeMultiBit(static_cast<uint32_t>(value), 8 * octets);
  return true;
}

// ---- kinds ------------------------------------------------------------

bool PEREncoder::do_visit(const Null&) { return true; }

bool PEREncoder::do_visit(const BOOLEAN& value) {
  encodeSingleBit(value.getValue());
  return true;
}

bool PEREncoder::do_visit(const INTEGER& value) {
  const ConstrainedObject::InfoType* d = value.info();
  const unsigned n = value.getUnsignedValue();
  const unsigned lb = static_cast<unsigned>(d->lowerBound);
  switch (d->constraint) {
    case FixedConstraint:
      return encodeUnsigned(n, lb, d->upperBound);
    case ExtendableConstraint:
      if (encodeConstraint(value, n)) return encodeUnconstrainedInteger(value.getValue());
      return encodeUnsigned(n, lb, d->upperBound);
    case PartiallyConstrained:
      // Unlike the fixed case, the number's form does not depend on the bound, so the bound has to
      // be checked separately here.
      if (d->lowerBound < 0 ? value.getValue() < d->lowerBound : n < lb) return false;
      return encodeUnconstrainedInteger(value.getValue());
    default:
      return encodeUnconstrainedInteger(value.getValue());
  }
}

// The number itself, not the position of its item.
bool PEREncoder::do_visit(const ENUMERATED& value) {
  const ENUMERATED::InfoType* d = value.info();
  const int v = value.getValue();
  if (v < 0 || d->maxValue < 0) return false;
  const bool above = v > d->maxValue;
  if (d->extendable) {
    encodeSingleBit(above);
    if (above) {
      // Adding 1 in unsigned arithmetic cannot overflow. With maxValue 5, the value 9 goes as a 1
      // bit, the small number 10, and then 9 in the range 0..9.
      encodeSmallUnsigned(unsigned(v) + 1);
      return encodeUnsigned(unsigned(v), 0, unsigned(v));
    }
  } else if (above) {
    return false;
  }
  return encodeUnsigned(unsigned(v), 0, unsigned(d->maxValue));
}

bool PEREncoder::do_visit(const OBJECT_IDENTIFIER& value) {
  if (!writableArcs(value.arcs)) return false;
  std::vector<char> contents;
  value.encodeCommon(contents);
  // The count has a single octet, so longer contents cannot be expressed.
  if (contents.size() > 255) return false;
  encodeUnsigned(unsigned(contents.size()), 0, 255);
  encodeBlock(contents.data(), unsigned(contents.size()));
  return true;
}

bool PEREncoder::do_visit(const BIT_STRING& value) {
  const unsigned n = value.size();
  const std::vector<char>& bytes = value.getData();
  // encodeBitMap would quietly fill missing octets with zeros, so a string with too little data is
  // refused first.
  if (bytes.size() < (uint64_t(n) + 7) / 8) return false;
  if (!encodeConstrainedLength(value, n)) return false;
  if (n > 16) {
    byteAlign();
    encodeBitMap(bytes, n);
    // Pads the last octet, because the decoder reads long bit strings in whole octets: 20 bits
    // take three, and the next field begins after them.
    byteAlign();
  } else {
    encodeBitMap(bytes, n);
  }
  return true;
}

bool PEREncoder::do_visit(const OCTET_STRING& value) {
  if (value.size() > UINT_MAX) return false;
  const unsigned n = static_cast<unsigned>(value.size());
  if (!encodeConstrainedLength(value, n)) return false;
  // One or two octets go without alignment, just as PERDecoder reads them.
  if (n == 1 || n == 2) {
    for (unsigned i = 0; i < n; ++i) encodeMultiBit(static_cast<unsigned char>(value[i]), 8);
  } else {
    encodeBlock(value.data(), n);
  }
  return true;
}

bool PEREncoder::do_visit(const AbstractString& value) {
  const AbstractString::InfoType* d = value.info();
  if (value.size() > UINT_MAX) return false;
  const unsigned n = static_cast<unsigned>(value.size());
  if (!encodeConstrainedLength(value, n)) return false;
  const unsigned bits = d->alignedBits;
  const bool small = smallConstrained(d, bits);
  if (bits == 8 && !small) {
    encodeBlock(value.data(), n);  // every octet as it is
    return true;
  }
  if (n == 0) return true;
  if (bits == 0 || bits > 16) return false;
  if (!small) byteAlign();
  // Must match the decoder's choice: either the character code is written, or its position in
  // charSet, and a character missing from the set is then refused.
  const bool byCode = d->canonicalBits <= bits && d->canonicalBits > 4;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    unsigned field = c;
    if (!byCode && d->charSetSize != 0 && !charPosition(d, c, field)) return false;
    // Writing would cut off the upper bits and yield another character, so a field that is too
    // wide fails instead.
    if (!fits(field, bits)) return false;
    encodeMultiBit(field, bits);
  }
  return true;
}

bool PEREncoder::do_visit(const BMPString& value) {
  const BMPString::InfoType* d = value.info();
  if (value.size() > UINT_MAX) return false;
  const unsigned n = static_cast<unsigned>(value.size());
  if (!encodeConstrainedLength(value, n)) return false;
  if (n == 0) return true;
  const unsigned bits = d->alignedBits;
  if (bits == 0 || bits > 32) return false;
  if (!smallConstrained(d, 16)) byteAlign();
  for (unsigned i = 0; i < n; ++i) {
    const wchar_t c = value[i];
    if (!value.legalCharacter(c)) return false;
    // Written relative to firstChar. A character below it wraps to a very large number, which a
    // field narrower than 32 bits refuses.
    const unsigned field = static_cast<unsigned>(c) - static_cast<unsigned>(d->firstChar);
    if (!fits(field, bits)) return false;
    encodeMultiBit(field, bits);
  }
  return true;
}

bool PEREncoder::do_visit(const CHOICE& value) {
  const CHOICE::InfoType* d = value.info();
  const AbstractData* selection = value.getSelection();
  if (value.choiceID < 0 || selection == nullptr) return false;
  const unsigned id = static_cast<unsigned>(value.choiceID);
  if (id >= d->selectionCount) return false;
  const unsigned roots = d->rootSelectionCount;
  if (d->extendable) {
    const bool extension = id >= roots;
    encodeSingleBit(extension);
    if (extension) {
      // Additions count from 0 after the roots: with 3 roots, id 4 is written as 1. The value then
      // goes as an open type, so that a reader without this alternative can find its end.
      encodeSmallUnsigned(id - roots);
      return encodeAnyType(selection);
    }
  } else if (id >= roots) {
    return false;
  }
  // With one root alternative there is nothing to choose, so no index is written.
  if (roots > 1 && !encodeUnsigned(id, 0, roots - 1)) return false;
  return selection->do_accept(*this);
}

// A decoded value goes as an open type; octets kept undecoded go unchanged.
bool PEREncoder::do_visit(const OpenData& value) {
  // The decoded value wins over kept octets, so changes made to it are what goes out.
  if (value.has_data()) return encodeAnyType(value.get_data());
  if (!value.has_buf()) return false;
  const std::vector<char>& octets = *value.get_buf();
  if (octets.size() > PEREncoder::kLongestLength) return false;
  const unsigned n = static_cast<unsigned>(octets.size());
  if (!encodeLength(n, 0, kUnconstrainedUpper)) return false;
  encodeBlock(octets.data(), n);
  return true;
}

bool PEREncoder::do_visit(const GeneralizedTime& value) {
  const std::string text = value.get();
  if (text.size() > PEREncoder::kLongestLength) return false;
  if (!encodeLength(unsigned(text.size()), 0, kUnconstrainedUpper)) return false;
  encodeBlock(text.data(), unsigned(text.size()));
  return true;
}

bool PEREncoder::do_visit(const SEQUENCE_OF_Base& value) {
  if (!encodeConstrainedLength(value, value.size())) return false;
  for (SEQUENCE_OF_Base::const_iterator it = value.begin(); it != value.end(); ++it)
    if (*it == nullptr || !(*it)->do_accept(*this)) return false;
  return true;
}

// ---- SEQUENCE ---------------------------------------------------------

// Bits of additions that the description does not know (kept from a
// decoding) have no value to go with them and are not written.
unsigned PEREncoder::writtenExtensionBits(const SEQUENCE& value) {
  const unsigned known = value.fieldCount() - std::min(value.fieldCount(), unsigned(value.info()->rootFieldCount));
  // With 7 fields, 5 of them root fields, and 4 bits kept from a decoding, only the first 2 are
  // written.
  return std::min(unsigned(value.extensionMap.bitCount), known);
}

namespace {

bool anyBit(const SEQUENCE::BitMap& map, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (map[i]) return true;
  return false;
}

}  // namespace

bool PEREncoder::preVisitExtensionRoots(const SEQUENCE& value) {
  const SEQUENCE::InfoType* d = value.info();
  // Presence ids would not match the description's fields otherwise.
  if (value.optionalMap.bitCount != d->optionalFieldCount) return false;
  // The bit is set only if an addition will really be written. preVisitExtensions repeats the same
  // test; if the two differed, the reader would look for a bitmap that is not there, or miss one.
  if (d->extendable) encodeSingleBit(anyBit(value.extensionMap, writtenExtensionBits(value)));
  encodeBitMap(value.optionalMap.bytes, d->optionalFieldCount);
  return true;
}

bool PEREncoder::visitExtensionRoot(const SEQUENCE& value, int fieldIndex) {
  const AbstractData* field = value.getField(unsigned(fieldIndex));
  // A field that is marked present but has no value is an error, as the reader would expect it.
  return field != nullptr && field->do_accept(*this);
}

bool PEREncoder::preVisitExtensions(const SEQUENCE& value) {
  if (!value.info()->extendable) return true;
  const unsigned n = writtenExtensionBits(value);
  if (!anyBit(value.extensionMap, n)) return true;
  // The size goes less one. It cannot drop below zero here, since a set bit was found and n is
  // therefore at least 1.
  encodeSmallUnsigned(n - 1);
  encodeBitMap(value.extensionMap.bytes, n);
  return true;
}

bool PEREncoder::visitKnownExtension(const SEQUENCE& value, int fieldIndex) {
  const AbstractData* field = value.getField(unsigned(fieldIndex));
  // Each addition is wrapped as an open type, whose octet count lets an older reader step over it,
  // as visitUnknownExtensions does.
  return field != nullptr && encodeAnyType(field);
}

}  // namespace ASN1
