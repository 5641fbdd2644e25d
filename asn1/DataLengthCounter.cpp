/*
 * Computes how many octets a BER encoding takes without writing any. getObjectLength adds
 * identifier and length octets to the content count from getDataLength, which runs a fresh
 * DataLengthCounter over the value. The visits for CHOICE, open type, SEQUENCE fields and SEQUENCE
 * OF elements call getObjectLength for what they hold, so the count recurses with one counter per
 * nested value. The results must match what the writer appends octet for octet, because each
 * header goes out before its contents.
 */
#include "asn1/DataLengthCounter.h"

#include <vector>

#include "asn1/ASN1.h"
#include "asn1/BERTags.h"

namespace ASN1 {

// Moves a 9-bit window down from bits 23..31 while it is all sign bits.
unsigned getIntegerDataLength(int value) {
  const uint32_t v = static_cast<uint32_t>(value);
  // An octet can go while the top nine bits all equal the sign: 127 shrinks to 1 octet, but 128
  // keeps 2, since a lone 0x80 would read back as -128.
  const uint32_t sign = value < 0 ? 0x1FFu : 0u;
  unsigned n = 4;
  for (unsigned shift = 23; n > 1 && ((v >> shift) & 0x1FFu) == sign; shift -= 8) --n;
  return n;
}

unsigned getIntegerDataLength(const INTEGER& value) {
  if (value.isUnsigned() && value.getUnsignedValue() > 0x7FFFFFFFu) return 5;
  return getIntegerDataLength(value.getValue());
}

unsigned getDataLength(const AbstractData& value) {
  DataLengthCounter counter;
  value.do_accept(counter);
  return counter.getCount();
}

unsigned getObjectLength(const AbstractData& value, unsigned tag) {
  if (tag == ownTypeTag) tag = value.baseInfo()->tag;
  const unsigned length = getDataLength(value);
  if (tag == 0) return length;
  unsigned identifier = 1;
  // Numbers above 30 do not fit in the first identifier octet and follow it in 7-bit groups:
  // number 200 needs two groups, so 3 octets in all.
  if (tagNumber(tag) > 30)
    for (unsigned rest = tagNumber(tag); rest != 0; rest >>= 7) ++identifier;
  unsigned lengthOctets = 1;
  // Long form: one octet for the count, then the length in base 256, so length 300 takes 3 octets.
  if (length > 127)
    for (unsigned rest = length; rest != 0; rest >>= 8) ++lengthOctets;
  return identifier + lengthOctets + length;
}

bool DataLengthCounter::do_visit(const Null&) { return true; }

bool DataLengthCounter::do_visit(const BOOLEAN&) {
  counter += 1;
  return true;
}

bool DataLengthCounter::do_visit(const INTEGER& value) {
  counter += getIntegerDataLength(value);
  return true;
}

bool DataLengthCounter::do_visit(const ENUMERATED& value) {
  counter += getIntegerDataLength(value.getValue());
  return true;
}

bool DataLengthCounter::do_visit(const OBJECT_IDENTIFIER& value) {
  std::vector<char> contents;
  value.encodeCommon(contents);
  counter += unsigned(contents.size());
  return true;
}

bool DataLengthCounter::do_visit(const BIT_STRING& value) {
  // The extra octet holds the number of unused bits in the last byte: 10 bits take 1 + 2 = 3
  // octets.
  counter += 1 + (value.size() + 7) / 8;
  return true;
}

bool DataLengthCounter::do_visit(const OCTET_STRING& value) {
  counter += unsigned(value.size());
  return true;
}

bool DataLengthCounter::do_visit(const AbstractString& value) {
  counter += unsigned(value.size());
  return true;
}

bool DataLengthCounter::do_visit(const BMPString& value) {
  counter += 2 * unsigned(value.size());
  return true;
}

bool DataLengthCounter::do_visit(const CHOICE& value) {
  const AbstractData* selection = value.getSelection();
  if (value.choiceID >= 0 && selection != nullptr && unsigned(value.choiceID) < value.info()->selectionCount)
    counter += getObjectLength(*selection, selectionTag(*value.info(), unsigned(value.choiceID)));
  return true;
}

bool DataLengthCounter::do_visit(const OpenData& value) {
  // A held value takes precedence over held octets, which already are a complete encoding and are
  // counted as they stand.
  if (value.has_data())
    counter += getObjectLength(*value.get_data(), ownTypeTag);
  else if (value.has_buf())
    counter += unsigned(value.get_buf()->size());
  return true;
}

bool DataLengthCounter::do_visit(const GeneralizedTime& value) {
  counter += unsigned(value.get().size());
  return true;
}

bool DataLengthCounter::do_visit(const SEQUENCE_OF_Base& value) {
  for (const AbstractData* element : value) counter += getObjectLength(*element, ownTypeTag);
  return true;
}

bool DataLengthCounter::preVisitExtensionRoots(const SEQUENCE&) { return true; }

bool DataLengthCounter::visitExtensionRoot(const SEQUENCE& value, int fieldIndex) {
  counter += getObjectLength(*value.getField(unsigned(fieldIndex)), fieldTag(*value.info(), unsigned(fieldIndex)));
  return true;
}

bool DataLengthCounter::visitKnownExtension(const SEQUENCE& value, int fieldIndex) {
  return visitExtensionRoot(value, fieldIndex);
}

}  // namespace ASN1
