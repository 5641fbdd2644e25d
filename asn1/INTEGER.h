// The ASN.1 INTEGER value (32 bits) and Constrained_INTEGER, the typed view
// of an INTEGER with a value range.
//
// Whether the 32 bits are a signed or an unsigned number follows from the
// description: unconstrained, or a range with a negative lower bound, is
// signed; a range starting at 0 or above is unsigned. Storing never checks
// the range.
#ifndef MOLVANE_ASN1_INTEGER_H
#define MOLVANE_ASN1_INTEGER_H

#include "asn1/AbstractData.h"

namespace ASN1 {

class INTEGER : public ConstrainedObject, public detail::Allocator<INTEGER> {
 public:
  explicit INTEGER(const void* info = &theInfo) : ConstrainedObject(info), value(0) {}
  INTEGER(int v, const void* info) : ConstrainedObject(info), value(v) {}
  INTEGER(const INTEGER&) = default;
  INTEGER& operator=(const INTEGER& other) {
    value = other.value;
    return *this;
  }

  int getValue() const { return value; }
  void setValue(int v) { value = v; }
  unsigned getUnsignedValue() const { return static_cast<uint32_t>(value); }
  void setUnsignedValue(unsigned v) { value = static_cast<int32_t>(v); }
  // True when the description makes the 32 bits an unsigned number.
  bool isUnsigned() const;
  // lowerBound <= value <= upperBound, compared as signed numbers when the
  // lower bound is negative and as unsigned ones otherwise.
  bool isStrictValid() const;

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);
  static const InfoType theInfo;

 private:
  int32_t value;
};

// A typed view of an INTEGER with a range; its description makes values of
// this class, so a schema field of the range can be read through it.
template <ConstraintType C, int Lo, unsigned Hi>
class Constrained_INTEGER : public INTEGER {
 public:
  Constrained_INTEGER() : INTEGER(&theInfo) {}
  explicit Constrained_INTEGER(const void* info) : INTEGER(info) {}
  Constrained_INTEGER(const Constrained_INTEGER&) = default;
  Constrained_INTEGER& operator=(const Constrained_INTEGER&) = default;
  ~Constrained_INTEGER() override {}

  unsigned getValue() const { return getUnsignedValue(); }
  Constrained_INTEGER& operator=(unsigned v) {
    setUnsignedValue(v);
    return *this;
  }

  static AbstractData* create(const void* info) { return new Constrained_INTEGER(info); }
  static const ConstrainedObject::InfoType theInfo;
};

template <ConstraintType C, int Lo, unsigned Hi>
const ConstrainedObject::InfoType Constrained_INTEGER<C, Lo, Hi>::theInfo = {
    {&Constrained_INTEGER<C, Lo, Hi>::create, 2}, C, Lo, Hi};

}  // namespace ASN1

#endif
