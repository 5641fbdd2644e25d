// The ASN.1 BOOLEAN value.
#ifndef MOLVANE_ASN1_BOOLEAN_H
#define MOLVANE_ASN1_BOOLEAN_H

#include "asn1/AbstractData.h"

namespace ASN1 {

class BOOLEAN : public AbstractData, public detail::Allocator<BOOLEAN> {
 public:
  explicit BOOLEAN(const void* info = &theInfo) : AbstractData(info), value(false) {}
  // The description has no default here; a caller that starts from a bool must name one, for
  // example &theInfo.
  BOOLEAN(bool v, const void* info) : AbstractData(info), value(v) {}
  BOOLEAN(const BOOLEAN&) = default;
  // Copies only the truth value. The target keeps the description it was constructed with, so
  // assigning between differently tagged BOOLEAN types does not change the target's tag.
  BOOLEAN& operator=(const BOOLEAN& other) {
    value = other.value;
    return *this;
  }
  BOOLEAN& operator=(bool v) {
    value = v;
    return *this;
  }
  operator bool() const { return value; }
  bool getValue() const { return value; }
  void setValue(bool v) { value = v; }

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);
  static const InfoType theInfo;

 private:
  bool value;
};

}  // namespace ASN1

#endif
