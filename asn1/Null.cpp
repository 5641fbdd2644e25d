/*
 * Makes, clones and dispatches the value without content; there is no state to carry over.
 */
#include "asn1/Null.h"

#include "asn1/Clone.h"

namespace ASN1 {

const AbstractData::InfoType Null::theInfo = {&Null::create, 5};

AbstractData* Null::create(const void* info) { return new Null(info); }
// The argument goes unread, as two values have nothing to differ in.
int Null::do_compare(const AbstractData&) const { return 0; }
AbstractData* Null::do_clone() const { return detail::clone_via_create(*this); }
bool Null::do_accept(Visitor& v) { return v.do_visit(*this); }
bool Null::do_accept(ConstVisitor& v) const { return v.do_visit(*this); }

}  // namespace ASN1
