/*
 * Judges a value by the root of its type alone. Each isStrictlyValid() call starts a new visitor;
 * simple values answer for themselves or through detail::sizeFits, and the fields of a SEQUENCE
 * are sent back through the same visitor. The checker adds no state of its own, so the verdict
 * travels only as the returned bool.
 */
#include "asn1/StrictlyValidChecker.h"

#include "asn1/ASN1.h"
#include "asn1/ValidChecker.h"

namespace ASN1 {

bool AbstractData::isStrictlyValid() const {
  StrictlyValidChecker checker;
  return do_accept(checker);
}

bool StrictlyValidChecker::do_visit(const Null&) { return true; }
bool StrictlyValidChecker::do_visit(const BOOLEAN&) { return true; }
bool StrictlyValidChecker::do_visit(const INTEGER& value) { return value.isStrictValid(); }
bool StrictlyValidChecker::do_visit(const ENUMERATED& value) { return value.isStrictlyValid(); }
bool StrictlyValidChecker::do_visit(const OBJECT_IDENTIFIER& value) { return value.levels() > 0; }

bool StrictlyValidChecker::do_visit(const BIT_STRING& value) {
  // Strict, so the upper bound counts even when extendable: with an extendable size of 1..4, size
  // 5 fails here but passes in ValidChecker.
  return detail::sizeFits(*value.info(), value.size(), true);
}

bool StrictlyValidChecker::do_visit(const OCTET_STRING& value) {
  return detail::sizeFits(*value.info(), value.size(), true);
}

bool StrictlyValidChecker::do_visit(const AbstractString& value) { return value.isStrictlyValid(); }
bool StrictlyValidChecker::do_visit(const BMPString& value) { return value.isStrictlyValid(); }
bool StrictlyValidChecker::do_visit(const CHOICE& value) { return value.isStrictlyValid(); }
bool StrictlyValidChecker::do_visit(const OpenData& value) { return value.isStrictlyValid(); }
bool StrictlyValidChecker::do_visit(const GeneralizedTime& value) { return value.isStrictlyValid(); }
// Picks the list's own member, which checks count and elements; the AbstractData one would lead
// back to this visit without end.
bool StrictlyValidChecker::do_visit(const SEQUENCE_OF_Base& value) { return value.isStrictlyValid(); }

bool StrictlyValidChecker::preVisitExtensionRoots(const SEQUENCE&) { return true; }

bool StrictlyValidChecker::visitExtensionRoot(const SEQUENCE& value, int fieldIndex) {
  return value.getField(unsigned(fieldIndex))->do_accept(*this);
}

bool StrictlyValidChecker::visitKnownExtension(const SEQUENCE& value, int fieldIndex) {
  return value.getField(unsigned(fieldIndex))->do_accept(*this);
}

}  // namespace ASN1
