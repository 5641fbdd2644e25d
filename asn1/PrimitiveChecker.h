// Tells the BER writer whether a value is encoded primitive (the scalar and
// string kinds) or constructed (SEQUENCE, SEQUENCE OF, and the header that
// wraps a CHOICE or an open type): its visit answers true for primitive.
#ifndef MOLVANE_ASN1_PRIMITIVECHECKER_H
#define MOLVANE_ASN1_PRIMITIVECHECKER_H

#include "asn1/AbstractData.h"

namespace ASN1 {

class PrimitiveChecker : public ConstVisitor {
 public:
  using ConstVisitor::do_visit;
  bool do_visit(const AbstractData&) override { return true; }
  bool do_visit(const CHOICE& value) override;
  bool do_visit(const OpenData& value) override;
  bool do_visit(const SEQUENCE_OF_Base& value) override;
  bool preVisitExtensionRoots(const SEQUENCE& value) override;
};

// True when value is encoded primitive.
bool isPrimitive(const AbstractData& value);

}  // namespace ASN1

#endif
