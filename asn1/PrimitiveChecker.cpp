/*
 * Runs a throwaway visitor over the value and returns its answer, which the overrides here turn
 * false for the constructed kinds.
 */
#include "asn1/PrimitiveChecker.h"

namespace ASN1 {

bool PrimitiveChecker::do_visit(const CHOICE&) { return false; }
bool PrimitiveChecker::do_visit(const OpenData&) { return false; }
bool PrimitiveChecker::do_visit(const SEQUENCE_OF_Base&) { return false; }
bool PrimitiveChecker::preVisitExtensionRoots(const SEQUENCE&) { return false; }

bool isPrimitive(const AbstractData& value) {
  PrimitiveChecker checker;
  return value.do_accept(checker);
}

}  // namespace ASN1
