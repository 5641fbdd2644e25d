/*
 * Checks, orders and clones wide-character strings against the size bounds and character range
 * held in their description; both validity checks rest on the same scan for the first illegal
 * character.
 */
#include "asn1/BMPString.h"

#include "asn1/Clone.h"
#include "asn1/ValidChecker.h"

namespace ASN1 {

const BMPString::InfoType BMPString::theInfo = {
    {{&BMPString::create, 30}, Unconstrained, 0, 4294967295u}, 0, 65535, 16, 16};

AbstractData* BMPString::create(const void* info) { return new BMPString(info); }

BMPString::size_type BMPString::first_illegal_at() const {
  size_type i = 0;
  while (i < size() && legalCharacter((*this)[i])) ++i;
  return i;
}

bool BMPString::isValid() const {
  return detail::sizeFits(*info(), size(), false) && first_illegal_at() == size();
}

bool BMPString::isStrictlyValid() const {
  return detail::sizeFits(*info(), size(), true) && first_illegal_at() == size();
}

// Character codes decide first, and length only when one string is a prefix of the other: "AB"
// sorts before "B", and "A" before "AB".
int BMPString::do_compare(const AbstractData& other) const {
  const BMPString& o = static_cast<const BMPString&>(other);
  for (size_type i = 0; i < size() && i < o.size(); ++i)
    if ((*this)[i] != o[i]) return (*this)[i] < o[i] ? -1 : 1;
  return detail::sign_of_compare(size(), o.size());
}

AbstractData* BMPString::do_clone() const { return detail::clone_via_create(*this); }
bool BMPString::do_accept(Visitor& v) { return v.do_visit(*this); }
bool BMPString::do_accept(ConstVisitor& v) const { return v.do_visit(*this); }

}  // namespace ASN1
