/*
 * Turns aligned PER octets into ASN.1 values. The do_visit functions build on layers of helpers:
 * bit fields, then constrained numbers, then length determinants, then open types. Containers pass
 * this same reader on to their parts, so one cursor runs through nested values and the fields must
 * be taken in the order they were written. An open type narrows the end of the input for a while,
 * and do_revisit starts a second reader on kept octets. For a SEQUENCE the presence bitmaps are
 * read first, because the later steps look up their fields there.
 */
#include "asn1/PERDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "asn1/ASN1.h"

namespace ASN1 {

namespace {

const unsigned kUnconstrainedUpper = 0xFFFFFFFFu;

bool smallConstrained(const ConstrainedObject::InfoType* d, unsigned bitsPerChar) {
  // The product is taken in 64 bits, since an upper bound of 4294967295 would wrap in 32. With 8
  // bits per character an upper bound of 2 is small (16 bits) and 3 is not (24).
  return d->constraint != Unconstrained && uint64_t(d->upperBound) * bitsPerChar <= 16;
}

}  // namespace

// A reversed range is treated as empty input, which keeps the subtraction in getBitsLeft from
// going negative.
PERDecoder::PERDecoder(const char* first, const char* last, CoderEnv* e)
    : env(e), position(first), endPosition(last < first ? first : last), bitOffset(8) {}

PERDecoder::~PERDecoder() {}

// ---- bit level --------------------------------------------------------

void PERDecoder::byteAlign() {
  if (bitOffset != 8) {
    ++position;
    bitOffset = 8;
  }
}

void PERDecoder::setPosition(const char* p) {
  position = p < endPosition ? p : endPosition;
  bitOffset = 8;
}

int PERDecoder::decodeSingleBit() {
  // This 0 looks like a real 0 bit, so callers check getBitsLeft first when the difference
  // matters.
  if (position >= endPosition) return 0;
  --bitOffset;
  const int bit = (static_cast<unsigned char>(*position) >> bitOffset) & 1;
  if (bitOffset == 0) {
    ++position;
    bitOffset = 8;
  }
  return bit;
}

bool PERDecoder::decodeMultiBit(unsigned n, unsigned& value) {
  // The whole width is checked up front, so a failed read neither moves the cursor nor touches
  // value.
  if (n > 32 || getBitsLeft() < n) return false;
  uint32_t v = 0;
  while (n > 0) {
    // Takes what the current octet still has: 10 bits with 3 unread there are read as 3 and then
    // 7.
    const unsigned take = std::min<unsigned>(n, bitOffset);
    bitOffset = static_cast<uint16_t>(bitOffset - take);
    const unsigned bits = (static_cast<unsigned char>(*position) >> bitOffset) & ((1u << take) - 1);
    v = (v << take) | bits;
    n -= take;
    if (bitOffset == 0) {
      ++position;
      bitOffset = 8;
    }
  }
  value = v;
  return true;
}

bool PERDecoder::decodeBitMap(std::vector<char>& map, unsigned n) {
  if (getBitsLeft() < n) return false;
  map.assign((uint64_t(n) + 7) / 8, 0);
  for (unsigned i = 0; i < n; i += 8) {
    const unsigned take = std::min(8u, n - i);
    unsigned bits = 0;
    decodeMultiBit(take, bits);
    // A short last group is moved to the top of its octet: for n = 10 the second octet gets 2
    // bits, shifted left by 6.
    map[i / 8] = static_cast<char>(bits << (8 - take));
  }
  return true;
}

unsigned PERDecoder::decodeBlock(char* dst, unsigned n) {
  if (n == 0) return 0;
  byteAlign();
  const size_t left = size_t(endPosition - position);
  const unsigned count = n < left ? n : unsigned(left);
  std::memcpy(dst, position, count);
  position += count;
  // May be fewer than asked for when the input ends, so callers compare the count with n.
  return count;
}

// ---- numbers and lengths ---------------------------------------------

// The field is as wide as the range needs; whatever offset it holds is
// taken (value = lb + offset, modulo 2^32), also one that lands above ub.
// Users that need the bound check it themselves.
int PERDecoder::decodeUnsigned(unsigned lb, unsigned ub, unsigned& value) {
  // Unsigned wrap-around makes this right for negative lower bounds too: for -5..5, lb is
  // 0xFFFFFFFB and the span is 10.
  const uint32_t span = ub - lb;
  // A range with one value takes no bits, so it succeeds even at the end of the input.
  if (span == 0) {
    value = lb;
    return 0;
  }
  if (getBitsLeft() == 0) return -1;
  const uint32_t range = span + 1;  // 0 stands for the whole 32-bit range
  unsigned offset = 0;
  if (range != 0 && range <= 255) {
    if (!decodeMultiBit(CountBits(range), offset)) return -1;
  } else if (range == 256) {
    byteAlign();
    if (!decodeMultiBit(8, offset)) return -1;
  } else if (range != 0 && range <= 65536) {
    byteAlign();
    if (!decodeMultiBit(16, offset)) return -1;
  } else {
    unsigned octets = 0;
    // Large ranges carry their own octet count first, as a number from 1 up to the octets the
    // range needs; the offset follows on an octet boundary.
    if (decodeUnsigned(1, (CountBits(range) + 7) / 8, octets) < 0) return -1;
    byteAlign();
    if (!decodeMultiBit(8 * octets, offset)) return -1;
  }
  // The sum wraps back into place for a negative lb: offset 3 with lb 0xFFFFFFFB gives 0xFFFFFFFE,
  // which is -2.
  value = offset + lb;
  return 0;
}

int PERDecoder::decodeLength(unsigned lb, unsigned ub, unsigned& n) {
  if (ub <= 65535) {
    unsigned length = 0;
    // decodeUnsigned does not compare with ub, so it is done here: for 0..299 the field has 16
    // bits and could hold 300.
    if (decodeUnsigned(lb, ub, length) < 0 || length < lb || length > ub) return -1;
    n = length;
    return 0;
  }
  byteAlign();
  unsigned first = 0;
  if (!decodeMultiBit(8, first)) return -1;
  unsigned length;
  // A clear top bit means a length of 0..127 in one octet. The pattern 10 at the top means 14 bits
  // in two octets: 0x81 0x2C gives (1 << 8) | 0x2C = 300.
  if ((first & 0x80) == 0) {
    length = first;
  } else if ((first & 0xC0) == 0x80) {
    unsigned second = 0;
    if (!decodeMultiBit(8, second)) return -1;
    length = ((first & 0x3F) << 8) | second;
  } else {
    return -1;  // fragments are not part of the format
  }
  if (length < lb || length > ub) return -1;
  n = length;
  return 0;
}

int PERDecoder::decodeConstrainedLength(ConstrainedObject& value, unsigned& n) {
  const ConstrainedObject::InfoType* d = value.info();
  const unsigned lb = d->lowerBound < 0 ? 0 : static_cast<unsigned>(d->lowerBound);
  switch (d->constraint) {
    case FixedConstraint:
    case PartiallyConstrained:
      return decodeLength(lb, d->upperBound, n);
    case ExtendableConstraint:
      if (getBitsLeft() == 0) return -1;
      // A set extension bit says that the size lies outside the root bounds, so the general form
      // is read without them.
      if (decodeSingleBit()) return decodeLength(0, kUnconstrainedUpper, n);
      return decodeLength(lb, d->upperBound, n);
    default:
      return decodeLength(0, kUnconstrainedUpper, n);
  }
}

bool PERDecoder::decodeSmallUnsigned(unsigned& n) {
  if (getBitsLeft() == 0) return false;
  // A leading 0 bit is followed by a 6-bit number, 0..63. After a leading 1 come an octet count
  // and that many octets, here at most four.
  if (!decodeSingleBit()) return decodeMultiBit(6, n);
  unsigned octets = 0;
  if (decodeLength(0, kUnconstrainedUpper, octets) < 0 || octets == 0 || octets > 4) return false;
  byteAlign();
  return decodeMultiBit(8 * octets, n);
}

bool PERDecoder::openTypeStart(memento_type& m) {
  unsigned n = 0;
  if (decodeLength(0, kUnconstrainedUpper, n) < 0) return false;
  byteAlign();
  // The count is compared with the octets left before any pointer is formed, so m cannot point
  // past the end of the input. The cursor itself stays at the first content octet.
  if (n > size_t(endPosition - position)) return false;
  m.position = position + n;
  m.bitOffset = 8;
  return true;
}

// The contents are read as an encoding of their own: the value may not read
// beyond the open type, and the octets it leaves unread are passed over.
bool PERDecoder::decodeInOpenType(AbstractData& value, const memento_type& m) {
  const char* outerEnd = endPosition;
  // Moving the end inwards makes each bounds check below stop at the open type. It is put back on
  // failure as well.
  endPosition = m.position;
  const bool ok = value.do_accept(*this);
  endPosition = outerEnd;
  // Drops unread octets and a partly read one: if the contents have 5 octets and the value used 3,
  // reading goes on after the fifth.
  setPosition(m.position);
  return ok;
}

bool PERDecoder::decodeUnconstrainedInteger(int& value) {
  unsigned octets = 0;
  if (decodeLength(0, kUnconstrainedUpper, octets) < 0 || octets > 4) return false;
  if (octets == 0) {
    value = 0;
    return true;
  }
  byteAlign();
  unsigned bits = 0;
  if (!decodeMultiBit(8 * octets, bits)) return false;
  // Extends the sign of a short number: the single octet 0xFE becomes 0xFFFFFFFE, which is -2.
  // Four octets need no extension, and the shift by 32 would be undefined.
  if (octets < 4 && (bits & (1u << (8 * octets - 1))) != 0) bits |= ~0u << (8 * octets);
  value = static_cast<int32_t>(bits);
  return true;
}

// ---- kinds ------------------------------------------------------------

bool PERDecoder::do_visit(Null&) { return true; }

bool PERDecoder::do_visit(BOOLEAN& value) {
  if (getBitsLeft() == 0) return false;
  value.setValue(decodeSingleBit() != 0);
  return true;
}

bool PERDecoder::do_visit(INTEGER& value) {
  const ConstrainedObject::InfoType* d = value.info();
  const unsigned lb = static_cast<unsigned>(d->lowerBound);
  unsigned n = 0;
  int v = 0;
  switch (d->constraint) {
    case FixedConstraint:
      if (decodeUnsigned(lb, d->upperBound, n) < 0) return false;
      value.setUnsignedValue(n);
      return true;
    case ExtendableConstraint:
      if (getBitsLeft() == 0) return false;
      if (!decodeSingleBit()) {
        if (decodeUnsigned(lb, d->upperBound, n) < 0) return false;
        value.setUnsignedValue(n);
        return true;
      }
      if (!decodeUnconstrainedInteger(v)) return false;
      value.setValue(v);
      return true;
    case PartiallyConstrained:
      if (!decodeUnconstrainedInteger(v)) return false;
      // The bound is compared as a signed number when it is negative and as an unsigned one
      // otherwise, the same split that the encoder makes.
      if (d->lowerBound < 0 ? v < d->lowerBound : static_cast<unsigned>(v) < lb) return false;
      value.setValue(v);
      return true;
    default:
      if (!decodeUnconstrainedInteger(v)) return false;
      value.setValue(v);
      return true;
  }
}

// The number itself travels, within 0..maxValue; above it (extensible types
// only) as a small number holding number + 1 and then the number again.
bool PERDecoder::do_visit(ENUMERATED& value) {
  const ENUMERATED::InfoType* d = value.info();
  if (d->maxValue < 0) return false;
  bool above = false;
  if (d->extendable) {
    if (getBitsLeft() == 0) return false;
    above = decodeSingleBit() != 0;
  }
  unsigned n = 0;
  if (!above) {
    // Any number the field holds, named or not, up to what the value keeps.
    if (decodeUnsigned(0, unsigned(d->maxValue), n) < 0 || n > unsigned(INT32_MAX)) return false;
    value.setValue(int(n));
    return true;
  }
  unsigned plusOne = 0;
  // A held 0 would stand for number -1 and wrap in the subtraction below, so it is refused.
  if (!decodeSmallUnsigned(plusOne) || plusOne == 0) return false;
  const unsigned number = plusOne - 1;
  // Numbers up to maxValue belong to the root form, so they are not accepted here.
  if (number > unsigned(INT32_MAX) || int(number) <= d->maxValue) return false;
  // The second copy is read in a field sized by the first and must agree with it. With maxValue 5,
  // number 9 arrives as the small number 10 and then as 9 in the range 0..9.
  if (decodeUnsigned(0, number, n) < 0 || n != number) return false;
  value.setValue(int(number));
  return true;
}

bool PERDecoder::do_visit(OBJECT_IDENTIFIER& value) {
  unsigned n = 0;
  if (decodeUnsigned(0, 255, n) < 0) return false;
  byteAlign();
  if (n > size_t(endPosition - position)) return false;
  if (!value.decodeCommon(position, n)) return false;
  // decodeCommon works on the buffer directly, so the cursor has to be moved past the contents by
  // hand.
  position += n;
  return true;
}

bool PERDecoder::do_visit(OCTET_STRING& value) {
  unsigned n = 0;
  if (decodeConstrainedLength(value, n) < 0 || n > MaximumStringSize) return false;
  // Checked before resize, so a length that the input cannot back allocates nothing.
  if (getBitsLeft() < uint64_t(n) * 8) return false;
  value.resize(n);
  // Strings of one or two octets are packed without alignment, whatever their constraint; longer
  // ones start on an octet boundary.
  if (n == 1 || n == 2) {
    for (unsigned i = 0; i < n; ++i) {
      unsigned octet = 0;
      decodeMultiBit(8, octet);
      value[i] = static_cast<char>(octet);
    }
    return true;
  }
  return decodeBlock(value.data(), n) == n;
}

bool PERDecoder::do_visit(BIT_STRING& value) {
  unsigned n = 0;
  if (decodeConstrainedLength(value, n) < 0 || n > MaximumStringSize) return false;
  if (getBitsLeft() < n) return false;
  value.resize(0);
  value.resize(n);
  std::vector<char>& bytes = value.getData();
  if (n > 16) {
    byteAlign();
    const unsigned octets = (n + 7) / 8;
    if (decodeBlock(bytes.data(), octets) != octets) return false;
    // Clears the padding after the last bit: for n = 20 the mask 0xFF00 >> 4 leaves the upper four
    // bits of the last octet. With n a multiple of 8 the mask would wipe the whole octet, hence
    // the test.
    if (n % 8 != 0) bytes.back() = static_cast<char>(bytes.back() & (0xFF00 >> (n % 8)));
    return true;
  }
  return decodeBitMap(bytes, n);
}

bool PERDecoder::do_visit(AbstractString& value) {
  const AbstractString::InfoType* d = value.info();
  unsigned n = 0;
  if (decodeConstrainedLength(value, n) < 0 || n > MaximumStringSize) return false;
  const unsigned bits = d->alignedBits;
  const bool small = smallConstrained(d, bits);
  if (bits == 8 && !small) {
    value.resize(n);
    if (decodeBlock(&value[0], n) != n) {
      value.clear();
      return false;
    }
    return true;
  }
  value.clear();
  if (n == 0) return true;
  if (bits == 0 || bits > 16) return false;
  // Alignment happens once, ahead of the first character; the characters then follow each other
  // without gaps.
  if (!small) byteAlign();
  if (getBitsLeft() < uint64_t(n) * bits) return false;
  // Decides what a field means: the character code itself, or an index into charSet. With
  // canonicalBits of 4, field 3 stands for charSet[3], and an index past the set is refused.
  const bool byCode = d->canonicalBits <= bits && d->canonicalBits > 4;
  value.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    unsigned field = 0;
    decodeMultiBit(bits, field);
    if (!byCode && d->charSetSize != 0) {
      if (field >= d->charSetSize) return false;
      field = static_cast<unsigned char>(d->charSet[field]);
    } else if (field > 0xFF) {
      return false;
    }
    value.push_back(static_cast<char>(field));
  }
  return true;
}

bool PERDecoder::do_visit(BMPString& value) {
  const BMPString::InfoType* d = value.info();
  unsigned n = 0;
  if (decodeConstrainedLength(value, n) < 0 || n > MaximumStringSize) return false;
  value.clear();
  if (n == 0) return true;
  const unsigned bits = d->alignedBits;
  if (bits == 0 || bits > 32) return false;
  // Smallness is judged with 16 bits per character, not with alignedBits, and the encoder does the
  // same.
  if (!smallConstrained(d, 16)) byteAlign();
  if (getBitsLeft() < uint64_t(n) * bits) return false;
  value.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    unsigned field = 0;
    decodeMultiBit(bits, field);
    // Fields count from firstChar, so it is added back before the character is checked.
    const wchar_t c = static_cast<wchar_t>(field + static_cast<unsigned>(d->firstChar));
    if (!value.legalCharacter(c)) return false;
    value.push_back(c);
  }
  return true;
}

bool PERDecoder::decodeChoicePreamle(CHOICE& value, memento_type& m) {
  const CHOICE::InfoType* d = value.info();
  // A null position afterwards tells do_visit that the alternative is a root one, read in place
  // and not as an open type.
  m.position = nullptr;
  if (getBitsLeft() == 0) return false;
  const bool extension = d->extendable && decodeSingleBit() != 0;
  unsigned index = 0;
  bool known;
  if (!extension) {
    known = d->rootSelectionCount > 0 && decodeUnsigned(0, d->rootSelectionCount - 1, index) == 0 &&
            index < d->rootSelectionCount;
  } else {
    unsigned n = 0;
    if (!decodeSmallUnsigned(n)) return false;
    // Additions are numbered from 0 after the roots. With 3 roots and 5 alternatives n may be 0 or
    // 1, and n = 1 selects index 4. Testing n before the sum is used keeps a huge n from wrapping
    // to a valid index.
    known = n < d->selectionCount - std::min(d->selectionCount, d->rootSelectionCount);
    index = d->rootSelectionCount + n;
  }
  if (!known || index >= d->selectionCount) {
    value.setSelection(CHOICE::unknownSelection_, nullptr);
    return false;
  }
  // An alternative that is already selected is kept and decoded over; otherwise a fresh one is
  // created.
  if (value.choiceID != int(index) || value.getSelection() == nullptr) {
    value.choiceID = int(index);
    if (!value.createSelection()) return false;
  }
  return !extension || openTypeStart(m);
}

bool PERDecoder::do_visit(CHOICE& value) {
  memento_type m;
  if (!decodeChoicePreamle(value, m)) return false;
  AbstractData* selection = value.getSelection();
  if (m.position == nullptr) return selection->do_accept(*this);
  return decodeInOpenType(*selection, m);
}

bool PERDecoder::do_visit(SEQUENCE_OF_Base& value) {
  unsigned n = 0;
  if (decodeConstrainedLength(value, n) < 0 || n > MaximumArraySize) return false;
  value.resize(n);
  if (value.size() != n) return false;
  for (unsigned i = 0; i < n; ++i) {
    if (!value[i].do_accept(*this)) {
      // Removes the element that failed and those after it, leaving only fully decoded ones.
      value.erase(value.begin() + i, value.end());
      return false;
    }
  }
  return true;
}

// Read like an unconstrained OCTET STRING; the octets stay undecoded.
bool PERDecoder::do_visit(OpenData& value) {
  unsigned n = 0;
  if (decodeLength(0, kUnconstrainedUpper, n) < 0 || n > MaximumStringSize) return false;
  byteAlign();
  if (n > size_t(endPosition - position)) return false;
  // Only the octets are replaced; a decoded value already in the holder is left alone.
  value.make_buf().assign(position, position + n);
  position += n;
  return true;
}

bool PERDecoder::do_revisit(OpenData& value) {
  // Second pass over an open type: do_visit kept the octets, and the caller must have put a value
  // of the right type in the holder since. Octets that this value leaves unread do not make it
  // fail.
  if (!value.has_buf() || !value.has_data()) return false;
  const std::vector<char>& octets = *value.get_buf();
  PERDecoder inner(octets.data(), octets.data() + octets.size(), env);
  return value.get_data()->do_accept(inner);
}

bool PERDecoder::do_visit(TypeConstrainedOpenData& value) {
  memento_type m;
  if (!openTypeStart(m)) return false;
  // Here the contained type is known beforehand and its value is normally made by the constructor,
  // so the contents can be read in place.
  if (!value.has_data()) return false;
  return decodeInOpenType(*value.get_data(), m);
}

bool PERDecoder::do_visit(GeneralizedTime& value) {
  unsigned n = 0;
  if (decodeLength(0, kUnconstrainedUpper, n) < 0 || n == 0) return false;
  byteAlign();
  if (n > size_t(endPosition - position)) return false;
  // The input has no terminating zero, so the text is copied to give set() a proper C string.
  const std::string text(position, n);
  position += n;
  value.set(text.c_str());
  return true;
}

// ---- SEQUENCE ---------------------------------------------------------

int PERDecoder::preVisitExtensionRoots(SEQUENCE& value) {
  const SEQUENCE::InfoType* d = value.info();
  bool extensions = false;
  if (d->extendable) {
    if (getBitsLeft() == 0) return FAIL;
    extensions = decodeSingleBit() != 0;
  }
  // One bit per optional root field; visitExtensionRoot consults it to see which fields follow.
  if (!decodeBitMap(value.optionalMap.bytes, d->optionalFieldCount)) return FAIL;
  value.optionalMap.bitCount = d->optionalFieldCount;
  return extensions ? CONTINUE : NO_EXTENSIONS;
}

int PERDecoder::visitExtensionRoot(SEQUENCE& value, int fieldIndex, int optionalId) {
  // An optionalId of -1 marks a mandatory field, which has no presence bit.
  if (optionalId != -1 && !value.hasOptionalField(unsigned(optionalId))) return CONTINUE;
  AbstractData*& field = value.fields[unsigned(fieldIndex)];
  if (field == nullptr) {
    const AbstractData::InfoType* d = static_cast<const AbstractData::InfoType*>(value.info()->fieldInfos[fieldIndex]);
    if (d == nullptr) return FAIL;
    // field refers to the slot in value.fields, so the new object is stored in the sequence even
    // if decoding it then fails.
    field = d->create(d);
  }
  return field->do_accept(*this) ? CONTINUE : FAIL;
}

int PERDecoder::preVisitExtensions(SEQUENCE& value) {
  unsigned m = 0;
  // The bitmap's size travels less one, so m = 2 announces 3 bits. The limit also keeps m + 1 from
  // overflowing.
  if (!decodeSmallUnsigned(m) || m >= MaximumArraySize) return FAIL;
  if (!decodeBitMap(value.extensionMap.bytes, m + 1)) return FAIL;
  value.extensionMap.bitCount = m + 1;
  return CONTINUE;
}

int PERDecoder::visitKnownExtension(SEQUENCE& value, int fieldIndex, int optionalId) {
  if (!value.hasOptionalField(unsigned(optionalId))) return CONTINUE;
  memento_type m;
  if (!openTypeStart(m)) return FAIL;
  AbstractData*& field = value.fields[unsigned(fieldIndex)];
  if (field == nullptr) {
    const AbstractData::InfoType* d = static_cast<const AbstractData::InfoType*>(value.info()->fieldInfos[fieldIndex]);
    if (d == nullptr) {
      // With no description there is nothing to create, so the addition is stepped over by its
      // octet count.
      setPosition(m.position);
      return CONTINUE;
    }
    field = d->create(d);
  }
  return decodeInOpenType(*field, m) ? CONTINUE : FAIL;
}

bool PERDecoder::visitUnknownExtensions(SEQUENCE& value) {
  // Counts the additions that the description has. With 7 fields of which 5 are root fields, bits
  // 0 and 1 are known and a set bit from 2 on is an open type to skip.
  const unsigned known = value.fieldCount() - std::min(value.fieldCount(), unsigned(value.info()->rootFieldCount));
  for (unsigned k = known; k < value.extensionMap.bitCount; ++k) {
    if (!value.extensionMap[k]) continue;
    memento_type m;
    if (!openTypeStart(m)) return false;
    setPosition(m.position);
  }
  return true;
}

}  // namespace ASN1
