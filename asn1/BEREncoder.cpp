/*
 * Appends the BER encoding of a value to the caller's buffer in one forward pass. Each header
 * already states the length of its contents, which getDataLength works out beforehand, so the
 * octets a visit writes must match that count and nothing is patched afterwards. tag carries the
 * tag for the next header: a container sets it just before it visits a part, and ownTypeTag stands
 * for the part's own type tag. When a visit answers false, the buffer may already hold part of the
 * encoding.
 */
#include "asn1/BEREncoder.h"

#include "asn1/ASN1.h"
#include "asn1/BERTags.h"
#include "asn1/DataLengthCounter.h"
#include "asn1/PrimitiveChecker.h"

namespace ASN1 {

// The buffer is held by pointer and must outlive the encoder. Starting from ownTypeTag gives the
// outermost value its own type's tag.
BEREncoder::BEREncoder(std::vector<char>& buffer) : encodedBuffer(&buffer), tag(ownTypeTag) {}

BEREncoder::~BEREncoder() {}

void BEREncoder::encodeHeader(const AbstractData& value) {
  const uint32_t t = tag == ownTypeTag ? value.baseInfo()->tag : tag;
  // A tag word of 0 means no header at all, so only the contents are written.
  if (t == 0) return;
  unsigned identifier = tagClassBits(t);
  if (!isPrimitive(value)) identifier |= 0x20;
  const unsigned number = tagNumber(t);
  if (number <= 30) {
    encodeByte(identifier | number);
  } else {
    encodeByte(identifier | 31);
    // Finds how many base-128 digits the number needs. 200 needs two and is written as 0x81 0x48,
    // with the top bit set on each digit but the last.
    int digits = 1;
    while (number >> (7 * digits) != 0) ++digits;
    for (int i = digits - 1; i >= 0; --i) encodeByte(((number >> (7 * i)) & 0x7F) | (i > 0 ? 0x80 : 0));
  }

  const unsigned length = getDataLength(value);
  if (length <= 127) {
    encodeByte(length);
    return;
  }
  // Counts the octets the length needs: 300 takes two and is written as 0x82 0x01 0x2C. The limit
  // of 4 also stops the shift before it reaches the full 32 bits.
  int octets = 1;
  while (octets < 4 && length >> (8 * octets) != 0) ++octets;
  encodeByte(0x80 | unsigned(octets));
  for (int i = octets - 1; i >= 0; --i) encodeByte((length >> (8 * i)) & 0xFF);
}

bool BEREncoder::do_visit(const Null& value) {
  encodeHeader(value);
  return true;
}

bool BEREncoder::do_visit(const BOOLEAN& value) {
  encodeHeader(value);
  encodeByte(value.getValue() ? 0xFF : 0x00);
  return true;
}

// An unsigned number of 2^31 and above gets a leading zero octet.
bool BEREncoder::do_visit(const INTEGER& value) {
  encodeHeader(value);
  const unsigned n = getIntegerDataLength(value);
  const uint32_t v = value.getUnsignedValue();
  if (n == 5) encodeByte(0);
  // The leading zero is already out when n is 5, so the loop begins at the fourth octet; starting
  // at the fifth would shift a 32-bit number by 32.
  for (int i = int(n > 4 ? 4 : n) - 1; i >= 0; --i) encodeByte((v >> (8 * i)) & 0xFF);
  return true;
}

bool BEREncoder::do_visit(const ENUMERATED& value) {
  encodeHeader(value);
  // Shifting the unsigned copy gives the two's complement octets of a negative number as they
  // stand.
  const uint32_t v = static_cast<uint32_t>(value.getValue());
  for (int i = int(getIntegerDataLength(value.getValue())) - 1; i >= 0; --i) encodeByte((v >> (8 * i)) & 0xFF);
  return true;
}

bool BEREncoder::do_visit(const OBJECT_IDENTIFIER& value) {
  encodeHeader(value);
  std::vector<char> contents;
  value.encodeCommon(contents);
  encodeBlock(contents.data(), contents.size());
  return true;
}

// Bits past the bit count in the last octet are not part of the value and
// are written as 0.
bool BEREncoder::do_visit(const BIT_STRING& value) {
  encodeHeader(value);
  const unsigned bits = value.size();
  const unsigned octets = (bits + 7) / 8;
  // 12 bits leave 4 unused, and 16 bits leave 0 through the outer % 8. An empty string still gets
  // this one octet.
  encodeByte((8 - bits % 8) % 8);
  const std::vector<char>& data = value.getData();
  for (unsigned i = 0; i < octets; ++i) {
    unsigned octet = i < data.size() ? static_cast<unsigned char>(data[i]) : 0;
    // With 12 bits the mask is 0xFF00 >> 4 = 0x0FF0, which keeps the upper four bits of the last
    // octet.
    if (i + 1 == octets && bits % 8 != 0) octet &= 0xFF00u >> (bits % 8);
    encodeByte(octet);
  }
  return true;
}

bool BEREncoder::do_visit(const OCTET_STRING& value) {
  encodeHeader(value);
  encodeBlock(value.data(), value.size());
  return true;
}

bool BEREncoder::do_visit(const AbstractString& value) {
  encodeHeader(value);
  encodeBlock(value.data(), value.size());
  return true;
}

bool BEREncoder::do_visit(const BMPString& value) {
  encodeHeader(value);
  for (wchar_t c : static_cast<const std::wstring&>(value)) {
    const uint32_t code = static_cast<uint32_t>(c);
    encodeByte((code >> 8) & 0xFF);
    encodeByte(code & 0xFF);
  }
  return true;
}

bool BEREncoder::do_visit(const GeneralizedTime& value) {
  encodeHeader(value);
  const std::string text = value.get();
  encodeBlock(text.data(), text.size());
  return true;
}

// Under a field or alternative tag, or with a tag of its own, a CHOICE gets a
// header that wraps the selected alternative's complete encoding.
bool BEREncoder::do_visit(const CHOICE& value) {
  const CHOICE::InfoType* d = value.info();
  const AbstractData* selection = value.getSelection();
  if (value.choiceID < 0 || selection == nullptr || unsigned(value.choiceID) >= d->selectionCount) return false;
  // Without a tag set by a container the CHOICE uses its description's tag, and if that is 0 too,
  // no wrapper is written.
  if (tag == ownTypeTag) tag = d->tag;
  if (tag != 0) encodeHeader(value);
  // Set only after the wrapper, because encodeHeader reads tag for the CHOICE itself.
  tag = selectionTag(*d, unsigned(value.choiceID));
  return selection->do_accept(*this);
}

bool BEREncoder::do_visit(const OpenData& value) {
  if (!value.has_data() && !value.has_buf()) return false;
  if (tag == ownTypeTag) tag = value.baseInfo()->tag;
  if (tag != 0) encodeHeader(value);
  // The tag belonged to the wrapper; the contained value must go out under its own.
  tag = ownTypeTag;
  // A data object takes precedence over stored octets, which are copied unchanged and so must
  // already be a complete encoding.
  if (value.has_data()) return value.get_data()->do_accept(*this);
  const std::vector<char>& octets = *value.get_buf();
  encodeBlock(octets.data(), octets.size());
  return true;
}

bool BEREncoder::do_visit(const SEQUENCE_OF_Base& value) {
  encodeHeader(value);
  for (const AbstractData* element : value) {
    // Reset for each element, since the list's own tag or one set inside the previous element may
    // still be there.
    tag = ownTypeTag;
    if (!element->do_accept(*this)) return false;
  }
  return true;
}

bool BEREncoder::preVisitExtensionRoots(const SEQUENCE& value) {
  // The header must be written before the first field replaces tag. Its length covers all the
  // fields, so no closing step is needed.
  encodeHeader(value);
  return true;
}

bool BEREncoder::visitExtensionRoot(const SEQUENCE& value, int fieldIndex) {
  // Set anew for each field, because visiting the one before may have changed tag.
  tag = fieldTag(*value.info(), unsigned(fieldIndex));
  return value.getField(unsigned(fieldIndex))->do_accept(*this);
}

bool BEREncoder::visitKnownExtension(const SEQUENCE& value, int fieldIndex) {
  return visitExtensionRoot(value, fieldIndex);
}

}  // namespace ASN1
