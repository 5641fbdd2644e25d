// The strict validity check of a value against its type description: like
// ValidChecker, but every part must lie in the root of its type (ranges and
// sizes within their bounds even when extendable, root alternatives only,
// ENUMERATED numbers at most maxValue). Reached through
// AbstractData::isStrictlyValid().
#ifndef MOLVANE_ASN1_STRICTLYVALIDCHECKER_H
#define MOLVANE_ASN1_STRICTLYVALIDCHECKER_H

#include "asn1/AbstractData.h"

namespace ASN1 {

class StrictlyValidChecker : public ConstVisitor {
 public:
  using ConstVisitor::do_visit;
  bool do_visit(const Null& value) override;
  bool do_visit(const BOOLEAN& value) override;
  bool do_visit(const INTEGER& value) override;
  bool do_visit(const ENUMERATED& value) override;
  bool do_visit(const OBJECT_IDENTIFIER& value) override;
  bool do_visit(const BIT_STRING& value) override;
  bool do_visit(const OCTET_STRING& value) override;
  bool do_visit(const AbstractString& value) override;
  bool do_visit(const BMPString& value) override;
  bool do_visit(const CHOICE& value) override;
  bool do_visit(const OpenData& value) override;
  bool do_visit(const GeneralizedTime& value) override;
  bool do_visit(const SEQUENCE_OF_Base& value) override;
  bool preVisitExtensionRoots(const SEQUENCE& value) override;
  bool visitExtensionRoot(const SEQUENCE& value, int fieldIndex) override;
  bool visitKnownExtension(const SEQUENCE& value, int fieldIndex) override;
};

}  // namespace ASN1

#endif
