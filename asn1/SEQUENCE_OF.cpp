/*
 * Keeps a list of element objects that it owns through plain pointers. resize and append create
 * elements from the description's elementInfo, while copying, insert and push_back clone existing
 * values. New clones stay in a temporary owner until the list has room for them, so a failed clone
 * or allocation leaves the list unchanged and leaks nothing. Comparison and validity checks go
 * through the elements in order.
 */
#include "asn1/SEQUENCE_OF.h"

#include <memory>

#include "asn1/Clone.h"
#include "asn1/ValidChecker.h"

namespace ASN1 {

AbstractData* SEQUENCE_OF_Base::create(const void* info) { return new SEQUENCE_OF_Base(info); }

namespace {

// Owned clones, released to a list only once all were made.
struct Clones {
  std::vector<AbstractData*> v;
  // Frees whatever is still in v, so v must be emptied once a list has taken the pointers.
  ~Clones() {
    for (AbstractData* p : v) delete p;
  }
  void add(const AbstractData& x) {
    // Holds the clone while push_back may throw; released only once v has it.
    std::unique_ptr<AbstractData> c(x.do_clone());
    v.push_back(c.get());
    c.release();
  }
};

}  // namespace

SEQUENCE_OF_Base::SEQUENCE_OF_Base(const SEQUENCE_OF_Base& other) : ConstrainedObject(other) {
  Clones c;
  c.v.reserve(other.elements.size());
  for (const AbstractData* e : other.elements) c.add(*e);
  elements.swap(c.v);
}

SEQUENCE_OF_Base::~SEQUENCE_OF_Base() { clear(); }

SEQUENCE_OF_Base& SEQUENCE_OF_Base::operator=(const SEQUENCE_OF_Base& other) {
  SEQUENCE_OF_Base copy(other);
  // The old elements move into copy, whose destructor frees them.
  elements.swap(copy.elements);
  return *this;
}

void SEQUENCE_OF_Base::clear() {
  for (AbstractData* e : elements) delete e;
  elements.clear();
}

void SEQUENCE_OF_Base::resize(unsigned n) {
  if (n <= elements.size()) {
    erase(elements.begin() + n, elements.end());
    return;
  }
  const AbstractData::InfoType* e = static_cast<const AbstractData::InfoType*>(info()->elementInfo);
  // Without an element description the list cannot grow and keeps its size, so a caller cannot
  // assume n elements afterwards.
  if (e == nullptr) return;
  // Reserving first means push_back cannot fail and leak an element just created.
  elements.reserve(n);
  while (elements.size() < n) elements.push_back(e->create(e));
}

SEQUENCE_OF_Base::iterator SEQUENCE_OF_Base::erase(iterator first, iterator last) {
  // The vector holds plain pointers, so erasing the slots alone would leak the objects.
  for (iterator it = first; it != last; ++it) delete *it;
  return elements.erase(first, last);
}

void SEQUENCE_OF_Base::insert(iterator position, unsigned n, const AbstractData& x) {
  // Kept as an index because reserve may move the storage and invalidate position.
  const size_t at = size_t(position - elements.begin());
  Clones c;
  c.v.reserve(n);
  for (unsigned i = 0; i < n; ++i) c.add(x);
  elements.reserve(elements.size() + n);
  elements.insert(elements.begin() + at, c.v.begin(), c.v.end());
  // Ownership has passed to the list; pointers left here would be deleted twice.
  c.v.clear();
}

// The clones are made before the list changes, so the range may be part of
// this list.
void SEQUENCE_OF_Base::insert(iterator position, const_iterator first, const_iterator last) {
  const size_t at = size_t(position - elements.begin());
  Clones c;
  c.v.reserve(size_t(last - first));
  for (; first != last; ++first) c.add(**first);
  // Must follow the cloning, since it may move the storage that first and last point into.
  elements.reserve(elements.size() + c.v.size());
  elements.insert(elements.begin() + at, c.v.begin(), c.v.end());
  c.v.clear();
}

void SEQUENCE_OF_Base::push_back(const AbstractData& x) {
  std::unique_ptr<AbstractData> c(x.do_clone());
  elements.push_back(c.get());
  c.release();
}

// The list owns the returned element; the result is null, with nothing added, when there is no
// element description.
AbstractData* SEQUENCE_OF_Base::append() {
  const AbstractData::InfoType* e = static_cast<const AbstractData::InfoType*>(info()->elementInfo);
  if (e == nullptr) return nullptr;
  std::unique_ptr<AbstractData> made(e->create(e));
  elements.push_back(made.get());
  return made.release();
}

int SEQUENCE_OF_Base::do_compare(const AbstractData& other) const {
  const SEQUENCE_OF_Base& o = static_cast<const SEQUENCE_OF_Base&>(other);
  // The first unequal pair decides; the sizes count only when the shared leading part is equal.
  for (size_t i = 0; i < elements.size() && i < o.elements.size(); ++i) {
    const int r = elements[i]->do_compare(*o.elements[i]);
    if (r != 0) return r;
  }
  return detail::sign_of_compare(elements.size(), o.elements.size());
}

AbstractData* SEQUENCE_OF_Base::do_clone() const { return detail::clone_via_create(*this); }
bool SEQUENCE_OF_Base::do_accept(Visitor& v) { return v.do_visit(*this); }
bool SEQUENCE_OF_Base::do_accept(ConstVisitor& v) const { return v.do_visit(*this); }

bool SEQUENCE_OF_Base::isValid() const {
  // For an empty list this size check alone decides.
  if (!detail::sizeFits(*info(), elements.size(), false)) return false;
  for (const AbstractData* e : elements)
    if (!e->isValid()) return false;
  return true;
}

bool SEQUENCE_OF_Base::isStrictlyValid() const {
  // Differs from isValid in the flag given here and in asking each element for its strict check.
  if (!detail::sizeFits(*info(), elements.size(), true)) return false;
  for (const AbstractData* e : elements)
    if (!e->isStrictlyValid()) return false;
  return true;
}

}  // namespace ASN1
