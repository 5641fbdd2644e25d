/*
 * Reads a BER encoding from front to back and fills the visited value from it, going down through
 * do_accept for nested values. position is the next octet to read and endPosition the limit of the
 * element being read, so entering an element narrows endPosition and leaving it puts the outer
 * limit back. Where a header carries a field or alternative tag, dontCheckTag exempts it from the
 * type's own tag check. For a SEQUENCE, preVisitExtensionRoots must come first, then the fields,
 * then visitUnknownExtensions, since the first saves the outer limit that the last restores.
 */
#include "asn1/BERDecoder.h"

#include <cstring>
#include <string>

#include "asn1/ASN1.h"
#include "asn1/BERTags.h"

namespace ASN1 {

// A reversed range becomes empty input, so the differences endPosition - position taken below
// cannot wrap when cast to size_t.
BERDecoder::BERDecoder(const char* first, const char* last, CoderEnv* e)
    : env(e), position(first), endPosition(last < first ? first : last), dontCheckTag(0) {}

BERDecoder::~BERDecoder() {}

// ---- headers and octets ----------------------------------------------

bool BERDecoder::decodeHeader(unsigned& tag, bool& primitive, unsigned& length) {
  // Octets are read as unsigned, because a plain char of 0x80 or more may be negative and would
  // spoil the shifts. p is a separate cursor: position moves only once the whole header is
  // accepted.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(position);
  const unsigned char* end = reinterpret_cast<const unsigned char*>(endPosition);
  if (p >= end) return false;
  const unsigned first = *p++;
  unsigned number = first & 0x1F;
  // A number field of 31 means that the tag number follows in base 128, with the top bit set on
  // each octet but the last: 0x81 0x00 gives 1, then 1 * 128 + 0 = 128.
  if (number == 31) {
    number = 0;
    unsigned octet;
    do {
      if (p >= end) return false;
      octet = *p++;
      number = (number << 7) | (octet & 0x7F);
      if (number > 0xFFFF) return false;  // beyond every tag word
    } while (octet & 0x80);
  }
  if (p >= end) return false;
  unsigned n = *p++;
  uint32_t len = n;
  if (n & 0x80) {
    // Long form in n & 0x7F octets; 0x80 alone (indefinite) reads as 0.
    n &= 0x7F;
    len = 0;
    for (; n > 0; --n) {
      // The test comes before the shift, so len cannot lose bits off the top of its 32. The octets
      // 0x82 0x01 0x00 give 1, then 256.
      if (p >= end || len > 0x00FFFFFFu) return false;
      len = (len << 8) | *p++;
    }
  }
  // The limit is that of the enclosing element, not of the whole buffer. The visit methods rely on
  // this test when they read length octets without checking again.
  if (len > size_t(end - p)) return false;
  // The two class bits land in bits 22 and 23, above the number: identifier 0xA1 gives the tag
  // word 0x800001, and primitive is false because 0x20 is set.
  tag = ((first & 0xC0) << 16) | number;
  primitive = (first & 0x20) == 0;
  length = len;
  position = reinterpret_cast<const char*>(p);
  return true;
}

bool BERDecoder::decodeHeader(AbstractData& value, unsigned& length) {
  const bool anyTag = dontCheckTag > 0;
  // Cleared before the read, so the exemption covers this one header and cannot reach a nested
  // value, even when the read fails.
  dontCheckTag = 0;
  const char* start = position;
  unsigned tag = 0;
  bool primitive = false;
  if (!decodeHeader(tag, primitive, length)) return false;
  if (tag == value.baseInfo()->tag || anyTag) return true;
  position = start;
  return false;
}

unsigned BERDecoder::decodeBlock(char* dst, unsigned count) {
  const size_t left = size_t(endPosition - position);
  const unsigned n = count < left ? count : unsigned(left);
  if (n > 0) std::memcpy(dst, position, n);
  position += n;
  return n;
}

// Two's complement, most significant octet first. Octets that only repeat
// the sign are passed over; the number must fit the value's 32 bits (an
// unsigned type also takes 2^31 .. 2^32-1).
bool BERDecoder::decodeInteger(unsigned length, bool allowUnsigned, int32_t& value) {
  if (length == 0) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(position);
  unsigned n = length;
  // An octet is redundant when the next one's top bit already shows the same sign. FF FF 80
  // shrinks to 80, which is -128, but 00 80 keeps its zero, without which 128 would turn into
  // -128.
  while (n > 1 && ((p[0] == 0x00 && (p[1] & 0x80) == 0) || (p[0] == 0xFF && (p[1] & 0x80) != 0))) {
    ++p;
    --n;
  }
  uint32_t v;
  // After the loop above, a zero in front of four octets means that p[1] has its top bit set, so
  // the number is at least 2^31. It is handed over as a bit pattern: 00 FF FF FF FF comes out as
  // -1 and stands for 2^32-1.
  if (n == 5 && p[0] == 0x00 && allowUnsigned) {
    v = (uint32_t(p[1]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 8) | p[4];
  } else if (n <= 4) {
    // Starting from all ones sign-extends a short negative number: the single octet FE gives
    // 0xFFFFFFFE, which is -2.
    v = (p[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
  } else {
    return false;
  }
  value = static_cast<int32_t>(v);
  // Moves by the full length, so the redundant octets passed over above are counted too.
  position += length;
  return true;
}

// ---- kinds ------------------------------------------------------------

bool BERDecoder::do_visit(Null& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length)) return false;
  position += length;
  return true;
}

bool BERDecoder::do_visit(BOOLEAN& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length)) return false;
  // Any nonzero octet counts as true; if there are several, the last one decides.
  if (length > 0) value.setValue(position[length - 1] != 0);
  position += length;
  return true;
}

bool BERDecoder::do_visit(INTEGER& value) {
  unsigned length = 0;
  int32_t v = 0;
  if (!decodeHeader(value, length) || !decodeInteger(length, value.isUnsigned(), v)) return false;
  value.setValue(v);
  return true;
}

bool BERDecoder::do_visit(ENUMERATED& value) {
  unsigned length = 0;
  int32_t v = 0;
  if (!decodeHeader(value, length) || !decodeInteger(length, false, v)) return false;
  value.setValue(v);
  return true;
}

bool BERDecoder::do_visit(OBJECT_IDENTIFIER& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length)) return false;
  if (!value.decodeCommon(position, length)) return false;
  position += length;
  return true;
}

bool BERDecoder::do_visit(OCTET_STRING& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length)) return false;
  value.assign(position, position + length);
  position += length;
  return true;
}

// The first octet counts the unused bits of the last one (0 without data);
// those bits are not part of the value and are cleared.
bool BERDecoder::do_visit(BIT_STRING& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length)) return false;
  if (length == 0) return false;
  const unsigned unused = static_cast<unsigned char>(*position);
  // Without data octets there can be no unused bits. The last test keeps octets * 8 within 32
  // bits, as 0x1FFFFFFF * 8 is 0xFFFFFFF8.
  if (unused > 7 || (length == 1 && unused != 0) || length - 1 > 0x1FFFFFFFu) return false;
  ++position;
  const unsigned octets = length - 1;
  value.resize(0);
  // Two data octets with 3 unused bits make 13 bits. The block copy below relies on this call
  // having made room for all the octets.
  value.resize(octets * 8 - unused);
  std::vector<char>& data = value.getData();
  if (decodeBlock(data.data(), octets) != octets) return false;
  // With 3 unused bits the mask keeps 0xF8 of the last octet. back() has an element here, because
  // a nonzero count without data was refused above.
  if (unused != 0) data.back() = static_cast<char>(data.back() & (0xFF << unused));
  return true;
}

bool BERDecoder::do_visit(AbstractString& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length)) return false;
  value.assign(position, length);
  position += length;
  return true;
}

// Two octets per character, high octet first; an odd last octet is passed over.
bool BERDecoder::do_visit(BMPString& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length)) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(position);
  value.clear();
  value.reserve(length / 2);
  // The contents 00 41 26 3A 00 give the characters 0x0041 and 0x263A; the fifth octet has no
  // partner and ends the loop.
  for (unsigned i = 0; i + 1 < length; i += 2) value.push_back(static_cast<wchar_t>((p[i] << 8) | p[i + 1]));
  position += length;
  return true;
}

bool BERDecoder::do_visit(GeneralizedTime& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length)) return false;
  // set takes a C string, and the contents in the buffer have no terminator of their own, so they
  // are copied first.
  const std::string text(position, length);
  position += length;
  value.set(text.c_str());
  return true;
}

// ---- CHOICE -----------------------------------------------------------

bool BERDecoder::decodeChoicePreamle(CHOICE& value, const char*& elementEnd) {
  const CHOICE::InfoType* d = value.info();
  // A header of its own surrounds the CHOICE when a field or alternative tag was announced for it
  // or its description has a tag. Otherwise the alternative's header comes first.
  const bool wrapped = dontCheckTag > 0 || d->tag != 0;
  dontCheckTag = 0;
  unsigned tag = 0;
  unsigned length = 0;
  bool primitive = false;
  if (wrapped) {
    if (!decodeHeader(tag, primitive, length)) return false;
    // Narrowed before the alternative's header is read, so that its length is checked against the
    // wrapper.
    endPosition = position + length;
  }
  const char* start = position;
  if (!decodeHeader(tag, primitive, length)) return false;
  const char* alternativeEnd = position + length;
  elementEnd = wrapped ? endPosition : alternativeEnd;
  // The header was read only to learn the tag and the end; the alternative reads it again itself.
  position = start;
  if (!value.setID(tagNumber(tag), tagClassBits(tag))) return false;
  // The header carries the alternative's tag, which setID has just matched, so the check against
  // the type's own tag must be skipped.
  if (selectionTag(*d, unsigned(value.choiceID)) != 0) dontCheckTag = 1;
  endPosition = alternativeEnd;
  return true;
}

bool BERDecoder::do_visit(CHOICE& value) {
  const char* outerEnd = endPosition;
  const char* elementEnd = nullptr;
  bool ok = decodeChoicePreamle(value, elementEnd) && value.getSelection()->do_accept(*this);
  // In A2 03 80 01 05 with A2 as the wrapper, elementEnd lies after 05. Going there also passes
  // over anything the wrapper holds behind the alternative.
  if (ok) position = elementEnd;
  endPosition = outerEnd;
  return ok;
}

// ---- SEQUENCE OF ------------------------------------------------------

bool BERDecoder::do_visit(SEQUENCE_OF_Base& value) {
  value.clear();
  unsigned length = 0;
  if (!decodeHeader(value, length)) return false;
  const char* outerEnd = endPosition;
  endPosition = position + length;
  bool ok = true;
  while (ok && position < endPosition) {
    AbstractData* element = value.append();
    const char* before = position;
    dontCheckTag = 0;
    // Every element takes at least its header, so the list cannot loop.
    ok = element != nullptr && element->do_accept(*this) && position > before;
    // The element that failed is taken off again, so the list keeps just those that were read
    // completely.
    if (!ok && element != nullptr) value.erase(value.end() - 1, value.end());
  }
  if (ok) position = endPosition;
  endPosition = outerEnd;
  return ok;
}

// ---- open types ---------------------------------------------------------

bool BERDecoder::openTypeEncoding(const AbstractData& value, const char*& first, const char*& last) {
  const bool wrapped = dontCheckTag > 0 || value.baseInfo()->tag != 0;
  dontCheckTag = 0;
  const char* start = position;
  unsigned tag = 0;
  unsigned length = 0;
  bool primitive = false;
  if (!decodeHeader(tag, primitive, length)) return false;
  // For 30 03 02 01 05 the range is 02 01 05 when 30 is a wrapper, and all five octets when it is
  // the contained value's own header.
  first = wrapped ? position : start;
  last = position + length;
  position = start;
  return true;
}

bool BERDecoder::do_visit(OpenData& value) {
  const char* first = nullptr;
  const char* last = nullptr;
  if (!openTypeEncoding(value, first, last)) return false;
  // Only the octets are stored here; do_revisit decodes them later, once the value also has a data
  // object to fill.
  value.make_buf().assign(first, last);
  position = last;
  return true;
}

bool BERDecoder::do_revisit(OpenData& value) {
  if (!value.has_buf() || !value.has_data()) return false;
  const std::vector<char>& octets = *value.get_buf();
  // A separate decoder reads the stored octets, so the position and limits of this one stay as
  // they are.
  BERDecoder inner(octets.data(), octets.data() + octets.size(), env);
  return value.get_data()->do_accept(inner);
}

bool BERDecoder::do_visit(TypeConstrainedOpenData& value) {
  const char* first = nullptr;
  const char* last = nullptr;
  // The contained object must already be in place, because it is decoded directly from the input
  // and no octets are kept.
  if (!value.has_data() || !openTypeEncoding(value, first, last)) return false;
  const char* outerEnd = endPosition;
  position = first;
  endPosition = last;
  const bool ok = value.get_data()->do_accept(*this);
  if (ok) position = last;
  endPosition = outerEnd;
  return ok;
}

// ---- SEQUENCE ---------------------------------------------------------

int BERDecoder::preVisitExtensionRoots(SEQUENCE& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length)) return FAIL;
  // Saved before endPosition narrows to the contents. A nested SEQUENCE pushes its own entry on
  // top, so the vector works as a stack.
  contentsEnds.push_back(endPosition);
  endPosition = position + length;
  return CONTINUE;
}

// The field is matched by its tag against the next element of the
// SEQUENCE's contents; a field whose tag does not come next is absent.
int BERDecoder::visitField(SEQUENCE& value, int fieldIndex, int optionalId, bool optional) {
  const SEQUENCE::InfoType* d = value.info();
  const unsigned index = unsigned(fieldIndex);
  if (position >= endPosition) {
    if (!optional) return FAIL;
    value.removeOptionalField(unsigned(optionalId));
    return CONTINUE;
  }
  const uint32_t expected = fieldTag(*d, index);
  const char* start = position;
  unsigned tag = 0;
  unsigned length = 0;
  bool primitive = false;
  if (!decodeHeader(tag, primitive, length)) return FAIL;
  // The header was only a look ahead: a field that matches reads it again, and one that does not
  // leaves it for the next field.
  position = start;
  // An expected tag of 0 gives nothing to compare, so such a field is tried on whatever element
  // comes next.
  if (expected != 0 && expected != tag) {
    if (optional) value.removeOptionalField(unsigned(optionalId));
    return CONTINUE;
  }
  if (optional) value.includeOptionalField(unsigned(optionalId), index);
  AbstractData* field = value.getField(index);
  if (field == nullptr) return FAIL;
  // The element carries the field tag in place of its type's own.
  if (d->fieldTags != SEQUENCE::defaultTag && expected != 0) dontCheckTag = 1;

  // Kept for the retry below: a nested SEQUENCE that fails midway leaves its entry in contentsEnds
  // and its narrowed endPosition behind.
  const size_t depth = contentsEnds.size();
  const char* contentsEnd = endPosition;
  if (field->do_accept(*this)) return CONTINUE;
  // The field may fail before it reads a header, and a leftover exemption would let a later value
  // accept a wrong tag.
  dontCheckTag = 0;
  if (!optional) return FAIL;
  value.removeOptionalField(unsigned(optionalId));
  // Here the tag did match, so the element belongs to this field and its contents are at fault; no
  // later field may try it.
  if (expected != 0) return FAIL;
  // An untagged optional field that did not read leaves the element to the
  // fields after it.
  contentsEnds.resize(depth);
  endPosition = contentsEnd;
  position = start;
  return CONTINUE;
}

int BERDecoder::visitExtensionRoot(SEQUENCE& value, int fieldIndex, int optionalId) {
  return visitField(value, fieldIndex, optionalId, optionalId != -1);
}

int BERDecoder::visitKnownExtension(SEQUENCE& value, int fieldIndex, int optionalId) {
  // A known extension counts as optional whatever its optionalId, so contents that end before it
  // are accepted.
  return visitField(value, fieldIndex, optionalId, true);
}

// Whatever the contents hold after the last known field is passed over.
bool BERDecoder::visitUnknownExtensions(SEQUENCE&) {
  if (contentsEnds.empty()) return false;
  // This has to come first, while endPosition is still the end of this SEQUENCE; the next line
  // widens it to the outer limit.
  position = endPosition;
  endPosition = contentsEnds.back();
  contentsEnds.pop_back();
  return true;
}

}  // namespace ASN1
