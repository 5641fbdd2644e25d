/*
 * Maps enumeration numbers to item names and back by scanning the description's item list in
 * order. Both directions share for_each_item, whose callback returns true to end the walk, so the
 * first matching item wins.
 */
#include "asn1/ENUMERATED.h"

#include <cstdlib>
#include <cstring>

#include "asn1/Clone.h"

namespace ASN1 {

namespace {

// Walks the item list: each item's name (the entry up to an equals sign)
// and number (given after the sign, else the previous one plus one).
template <class F>
bool for_each_item(const ENUMERATED::InfoType* d, F f) {
  // Starting at -1 makes a first item without a sign 0: the list "a", "b=5", "c" yields 0, 5 and
  // 6.
  int64_t number = -1;
  for (uint32_t i = 0; i < d->valueNameCount; ++i) {
    const char* entry = d->valueNames[i];
    const char* eq = std::strchr(entry, '=');
    number = eq ? std::strtoll(eq + 1, nullptr, 10) : number + 1;
    const size_t len = eq ? size_t(eq - entry) : std::strlen(entry);
    if (f(entry, len, number)) return true;
  }
  return false;
}

}  // namespace

AbstractData* ENUMERATED::create(const void* info) { return new ENUMERATED(info); }

bool ENUMERATED::getName(std::string& name) const {
  return for_each_item(info(), [&](const char* entry, size_t len, int64_t number) {
    if (number != value) return false;
    name.assign(entry, len);
    return true;
  });
}

// Empty when the number is not in the list, because the overload above assigns its argument only
// on a match.
std::string ENUMERATED::getName() const {
  std::string name;
  getName(name);
  return name;
}

bool ENUMERATED::setFromName(const std::string& name) {
  const bool found = for_each_item(info(), [&](const char* entry, size_t len, int64_t number) {
    if (name.size() != len || name.compare(0, len, entry, len) != 0) return false;
    value = static_cast<int32_t>(number);
    return true;
  });
  // An unknown name does not keep the old number but sets one past the upper bound: with maxValue
  // 3 the value becomes 4.
  if (!found) value = static_cast<int32_t>(int64_t(info()->maxValue) + 1);
  return found;
}

int ENUMERATED::do_compare(const AbstractData& other) const {
  return detail::sign_of_compare(value, static_cast<const ENUMERATED&>(other).value);
}

AbstractData* ENUMERATED::do_clone() const { return detail::clone_via_create(*this); }
bool ENUMERATED::do_accept(Visitor& v) { return v.do_visit(*this); }
bool ENUMERATED::do_accept(ConstVisitor& v) const { return v.do_visit(*this); }

}  // namespace ASN1
