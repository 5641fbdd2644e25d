/*
 * Gives BOOLEAN its default description with universal tag 1, its ordering, and its creation,
 * cloning and visiting hooks.
 */
#include "asn1/BOOLEAN.h"

#include "asn1/Clone.h"

namespace ASN1 {

const AbstractData::InfoType BOOLEAN::theInfo = {&BOOLEAN::create, 1};

AbstractData* BOOLEAN::create(const void* info) { return new BOOLEAN(info); }

// False orders before true: 0 - 1 gives -1.
int BOOLEAN::do_compare(const AbstractData& other) const {
  return int(value) - int(static_cast<const BOOLEAN&>(other).value);
}

AbstractData* BOOLEAN::do_clone() const { return detail::clone_via_create(*this); }
bool BOOLEAN::do_accept(Visitor& v) { return v.do_visit(*this); }
bool BOOLEAN::do_accept(ConstVisitor& v) const { return v.do_visit(*this); }

}  // namespace ASN1
