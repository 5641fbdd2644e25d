/*
 * Translates between an integer and its name through the description's entry table, which is
 * searched in both directions.
 */
#include "asn1/IntegerWithNamedNumber.h"

#include <algorithm>

#include "asn1/Clone.h"

namespace ASN1 {

AbstractData* IntegerWithNamedNumber::create(const void* info) { return new IntegerWithNamedNumber(info); }

bool IntegerWithNamedNumber::getName(std::string& name) const {
  const InfoType* d = info();
  const NameEntry* end = d->nameEntries + d->nameEntryCount;
  const NameEntry* e = std::lower_bound(d->nameEntries, end, int32_t(getValue()), NameEntryCmp());
  // lower_bound finds the first entry not below the value: with entries 1 and 5, a value of 3
  // lands on 5, which is no match.
  if (e == end || e->value != getValue()) return false;
  name = e->name;
  return true;
}

bool IntegerWithNamedNumber::setFromName(const std::string& text) {
  const InfoType* d = info();
  // The table is ordered by value, not by name, so a binary search would not work here.
  for (uint32_t i = 0; i < d->nameEntryCount; ++i) {
    if (text == d->nameEntries[i].name) {
      setValue(d->nameEntries[i].value);
      return true;
    }
  }
  return false;
}

AbstractData* IntegerWithNamedNumber::do_clone() const { return detail::clone_via_create(*this); }
bool IntegerWithNamedNumber::do_accept(Visitor& v) { return v.do_visit(*this); }
bool IntegerWithNamedNumber::do_accept(ConstVisitor& v) const { return v.do_visit(*this); }

}  // namespace ASN1
