// The ASN.1 BIT STRING value: bitCount bits packed from the most significant
// bit of the first byte; bits beyond bitCount in the last byte are not part
// of the value.
#ifndef MOLVANE_ASN1_BIT_STRING_H
#define MOLVANE_ASN1_BIT_STRING_H

#include <vector>

#include "asn1/AbstractData.h"

namespace ASN1 {

class BIT_STRING : public ConstrainedObject, public detail::Allocator<BIT_STRING> {
 public:
  explicit BIT_STRING(const void* info = &theInfo) : ConstrainedObject(info), bitCount(0) {}
  BIT_STRING(const BIT_STRING&) = default;
  BIT_STRING& operator=(const BIT_STRING& other) {
    bitCount = other.bitCount;
    bytes = other.bytes;
    return *this;
  }

  unsigned size() const { return bitCount; }
  // n bits; new bits are 0.
  void resize(unsigned n);
  bool operator[](unsigned i) const;  // false beyond size()
  void set(unsigned i);               // ignored beyond size()
  void clear(unsigned i);             // ignored beyond size()
  // The packed bytes, (size() + 7) / 8 of them.
  const std::vector<char>& getData() const { return bytes; }
  std::vector<char>& getData() { return bytes; }

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);
  static const InfoType theInfo;

 private:
  uint32_t bitCount;
  std::vector<char> bytes;
};

}  // namespace ASN1

#endif
