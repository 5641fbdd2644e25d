/*
 * Gives the octet string its default description, with no size limit, and its comparing, cloning
 * and visiting.
 */
#include "asn1/OCTET_STRING.h"

#include "asn1/Clone.h"

namespace ASN1 {

const ConstrainedObject::InfoType OCTET_STRING::theInfo = {{&OCTET_STRING::create, 4}, Unconstrained, 0,
                                                           4294967295u};

AbstractData* OCTET_STRING::create(const void* info) { return new OCTET_STRING(info); }

// Expects other to be an OCTET_STRING, as the cast is unchecked. Only the octets count, so values
// with different size constraints can compare equal.
int OCTET_STRING::do_compare(const AbstractData& other) const {
  const OCTET_STRING& o = static_cast<const OCTET_STRING&>(other);
  return lexicographic_compare_bytes(begin(), end(), o.begin(), o.end());
}

AbstractData* OCTET_STRING::do_clone() const { return detail::clone_via_create(*this); }
bool OCTET_STRING::do_accept(Visitor& v) { return v.do_visit(*this); }
bool OCTET_STRING::do_accept(ConstVisitor& v) const { return v.do_visit(*this); }

}  // namespace ASN1
