/*
 * Decides whether a value is acceptable when extensions of its type are allowed for.
 * AbstractData::isValid() sends a new visitor into the value, and SEQUENCE fields are passed on to
 * that same visitor. The size rule in detail::sizeFits is shared with StrictlyValidChecker, the
 * strict flag being the only difference.
 */
#include "asn1/ValidChecker.h"

#include "asn1/ASN1.h"

namespace ASN1 {

bool AbstractData::isValid() const {
  ValidChecker checker;
  return do_accept(checker);
}

namespace detail {

bool sizeFits(const ConstrainedObject::InfoType& d, size_t size, bool strict) {
  if (d.constraint == Unconstrained) return true;
  // The lower bound holds for extendable sizes too, so it comes before the early returns below.
  // Testing for above zero first keeps a negative bound from turning huge in the cast.
  if (d.lowerBound > 0 && size < size_t(d.lowerBound)) return false;
  if (d.constraint == PartiallyConstrained) return true;
  if (d.constraint == ExtendableConstraint && !strict) return true;
  return uint64_t(size) <= d.upperBound;
}

}  // namespace detail

bool ValidChecker::do_visit(const Null&) { return true; }
bool ValidChecker::do_visit(const BOOLEAN&) { return true; }

bool ValidChecker::do_visit(const INTEGER& value) {
  // With an extendable range the number itself no longer matters, only the kind of constraint.
  return value.isStrictValid() || value.info()->constraint == ExtendableConstraint;
}

bool ValidChecker::do_visit(const ENUMERATED& value) { return value.extendable() || value.isStrictlyValid(); }
bool ValidChecker::do_visit(const OBJECT_IDENTIFIER& value) { return value.levels() > 0; }
bool ValidChecker::do_visit(const BIT_STRING& value) { return detail::sizeFits(*value.info(), value.size(), false); }
bool ValidChecker::do_visit(const OCTET_STRING& value) { return detail::sizeFits(*value.info(), value.size(), false); }
bool ValidChecker::do_visit(const AbstractString& value) { return value.isValid(); }
bool ValidChecker::do_visit(const BMPString& value) { return value.isValid(); }
bool ValidChecker::do_visit(const CHOICE& value) { return value.isValid(); }
bool ValidChecker::do_visit(const OpenData& value) { return value.isValid(); }
bool ValidChecker::do_visit(const GeneralizedTime& value) { return value.isStrictlyValid(); }
bool ValidChecker::do_visit(const SEQUENCE_OF_Base& value) { return value.isValid(); }

bool ValidChecker::preVisitExtensionRoots(const SEQUENCE&) { return true; }

bool ValidChecker::visitExtensionRoot(const SEQUENCE& value, int fieldIndex) {
  // The field is dereferenced unchecked, so the index must name a field that is present.
  return value.getField(unsigned(fieldIndex))->do_accept(*this);
}

bool ValidChecker::visitKnownExtension(const SEQUENCE& value, int fieldIndex) {
  return value.getField(unsigned(fieldIndex))->do_accept(*this);
}

}  // namespace ASN1
