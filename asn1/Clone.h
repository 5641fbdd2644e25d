// Cloning through the description: the copy is made by the description's
// create function (so it has the class that the description's values have)
// and then gets the content by assignment.
#ifndef MOLVANE_ASN1_CLONE_H
#define MOLVANE_ASN1_CLONE_H

#include <boost/polymorphic_cast.hpp>
#include <memory>

#include "asn1/AbstractData.h"

namespace ASN1 {
namespace detail {

template <class T>
AbstractData* clone_via_create(const T& self) {
  const AbstractData::InfoType* d = self.baseInfo();
  std::unique_ptr<AbstractData> copy(d->create(d));
  *boost::polymorphic_downcast<T*>(copy.get()) = self;
  return copy.release();
}

// -1, 0 or 1: the sign of a - b without overflow.
template <class N>
int sign_of_compare(N a, N b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Compares two possibly missing values; a missing one orders first.
inline int compare_values(const AbstractData* a, const AbstractData* b) {
  if (a && b) return a->do_compare(*b);
  return sign_of_compare(a != nullptr, b != nullptr);
}

}  // namespace detail
}  // namespace ASN1

#endif
