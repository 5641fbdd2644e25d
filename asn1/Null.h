// The ASN.1 NULL value: no content, all values equal.
#ifndef MOLVANE_ASN1_NULL_H
#define MOLVANE_ASN1_NULL_H

#include "asn1/AbstractData.h"

namespace ASN1 {

// Adds no data members, so creating, copying and comparing involve nothing beyond the description
// handed to AbstractData.
class Null : public AbstractData, public detail::Allocator<Null> {
 public:
  explicit Null(const void* info = &theInfo) : AbstractData(info) {}
  Null(const Null&) = default;
  // Nothing is copied, so the target keeps its own description.
  Null& operator=(const Null&) { return *this; }

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);
  static const InfoType theInfo;
};

}  // namespace ASN1

#endif
