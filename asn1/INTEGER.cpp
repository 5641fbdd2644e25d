/*
 * Reads the same 32 stored bits as a signed or an unsigned number, as the description's range
 * demands, both in the validity check and in comparison.
 */
#include "asn1/INTEGER.h"

#include "asn1/Clone.h"

namespace ASN1 {

const ConstrainedObject::InfoType INTEGER::theInfo = {{&INTEGER::create, 2}, Unconstrained, 0, 4294967295u};

AbstractData* INTEGER::create(const void* info) { return new INTEGER(info); }

bool INTEGER::isUnsigned() const {
  const InfoType* d = info();
  return d->constraint != Unconstrained && d->lowerBound >= 0;
}

bool INTEGER::isStrictValid() const {
  const InfoType* d = info();
  if (d->constraint == Unconstrained) return true;
  if (d->lowerBound < 0) {
    if (value < d->lowerBound) return false;
    // upperBound is kept unsigned, so a negative one has to be cast back: -1 is stored as
    // 4294967295.
    return d->constraint == PartiallyConstrained || value <= static_cast<int32_t>(d->upperBound);
  }
  const uint32_t v = getUnsignedValue();
  if (v < static_cast<uint32_t>(d->lowerBound)) return false;
  return d->constraint == PartiallyConstrained || v <= d->upperBound;
}

int INTEGER::do_compare(const AbstractData& other) const {
  const INTEGER& o = static_cast<const INTEGER&>(other);
  // This object's description decides for both sides: the bits 0xFFFFFFFF sort above 1 when
  // unsigned, but below it, as -1, when signed.
  if (isUnsigned()) return detail::sign_of_compare(getUnsignedValue(), o.getUnsignedValue());
  return detail::sign_of_compare(value, o.value);
}

AbstractData* INTEGER::do_clone() const { return detail::clone_via_create(*this); }
bool INTEGER::do_accept(Visitor& v) { return v.do_visit(*this); }
bool INTEGER::do_accept(ConstVisitor& v) const { return v.do_visit(*this); }

}  // namespace ASN1
