// The validity check of a value against its type description: a visitor
// that answers whether every part of the value satisfies its constraints,
// accepting what an extendable type may carry beyond its root (numbers
// above an extendable range, sizes above an extendable bound, extension
// alternatives, item numbers above maxValue of an extendable ENUMERATED).
// Reached through AbstractData::isValid(); StrictlyValidChecker is the
// root-only variant and InvalidTracer says where a value goes wrong.
//
// The checks only read the value. No coder calls them: the coders enforce
// what they need themselves.
#ifndef MOLVANE_ASN1_VALIDCHECKER_H
#define MOLVANE_ASN1_VALIDCHECKER_H

#include <cstddef>

#include "asn1/AbstractData.h"

namespace ASN1 {

class ValidChecker : public ConstVisitor {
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

namespace detail {

// Whether a size (characters, bits, octets or elements) fits the size
// constraint of d. An extendable constraint bounds the size above only when
// strict; an unconstrained one not at all.
bool sizeFits(const ConstrainedObject::InfoType& d, size_t size, bool strict);

}  // namespace detail

}  // namespace ASN1

#endif
