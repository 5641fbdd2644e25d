#include "asn1/BIT_STRING.h"

#include "asn1/Clone.h"

namespace ASN1 {

const ConstrainedObject::InfoType BIT_STRING::theInfo = {{&BIT_STRING::create, 3}, Unconstrained, 0, 4294967295u};

AbstractData* BIT_STRING::create(const void* info) { return new BIT_STRING(info); }

void BIT_STRING::resize(unsigned n) {
  bytes.resize((uint64_t(n) + 7) / 8, 0);
  // Bits dropped from a kept last byte are cleared, so growing again gives 0s.
  if (n % 8 != 0 && n < bitCount) bytes.back() = static_cast<char>(bytes.back() & (0xFF00 >> (n % 8)));
  bitCount = n;
}

bool BIT_STRING::operator[](unsigned i) const {
  return i < bitCount && i / 8 < bytes.size() && (bytes[i / 8] & (0x80 >> (i % 8))) != 0;
}

void BIT_STRING::set(unsigned i) {
  if (i < bitCount && i / 8 < bytes.size()) bytes[i / 8] = static_cast<char>(bytes[i / 8] | (0x80 >> (i % 8)));
}

void BIT_STRING::clear(unsigned i) {
  if (i < bitCount && i / 8 < bytes.size()) bytes[i / 8] = static_cast<char>(bytes[i / 8] & ~(0x80 >> (i % 8)));
}

namespace {

// Byte i of a bit string with the bits beyond its bit count masked off.
unsigned value_byte(const std::vector<char>& bytes, uint32_t bitCount, size_t i) {
  unsigned b = static_cast<unsigned char>(bytes[i]);
  const uint64_t first = uint64_t(i) * 8;
  if (first + 8 > bitCount) b &= bitCount <= first ? 0 : (0xFF00u >> (bitCount - first)) & 0xFF;
  return b;
}

}  // namespace

// The padding bits of the last byte are not part of the value and take no
// part in the comparison.
int BIT_STRING::do_compare(const AbstractData& other) const {
  const BIT_STRING& o = static_cast<const BIT_STRING&>(other);
  for (size_t i = 0; i < bytes.size() && i < o.bytes.size(); ++i) {
    const unsigned a = value_byte(bytes, bitCount, i);
    const unsigned b = value_byte(o.bytes, o.bitCount, i);
    if (a != b) {
      const unsigned d = a ^ b;
      return int(a & d) - int(b & d);
    }
  }
  return detail::sign_of_compare(bitCount, o.bitCount);
}

AbstractData* BIT_STRING::do_clone() const { return detail::clone_via_create(*this); }
bool BIT_STRING::do_accept(Visitor& v) { return v.do_visit(*this); }
bool BIT_STRING::do_accept(ConstVisitor& v) const { return v.do_visit(*this); }

}  // namespace ASN1
