// The ASN.1 SEQUENCE OF / SET OF value: a list of owned element values, each
// made from the description's element description. SEQUENCE_OF<T> and
// SET_OF<T> are typed views whose element access returns T; a description
// read through a view has the view's create as its create function, and its
// elementInfo makes values of class T (or of a class derived from T).
// SET OF keeps the order in which elements were added.
#ifndef MOLVANE_ASN1_SEQUENCE_OF_H
#define MOLVANE_ASN1_SEQUENCE_OF_H

#include <boost/polymorphic_cast.hpp>
#include <vector>

#include "asn1/AbstractData.h"

namespace ASN1 {

struct EmptyConstraint {};

class SEQUENCE_OF_Base : public ConstrainedObject, public detail::Allocator<SEQUENCE_OF_Base> {
 public:
  struct InfoType : ConstrainedObject::InfoType {  // size bounds
    const void* elementInfo;
  };

  typedef std::vector<AbstractData*> Container;  // never holds null
  typedef Container::iterator iterator;
  typedef Container::const_iterator const_iterator;

  explicit SEQUENCE_OF_Base(const void* info) : ConstrainedObject(info) {}
  SEQUENCE_OF_Base(const SEQUENCE_OF_Base& other);
  ~SEQUENCE_OF_Base() override;
  // Builds a deep copy first, then exchanges it in; the description stays.
  SEQUENCE_OF_Base& operator=(const SEQUENCE_OF_Base& other);

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }

  unsigned size() const { return static_cast<unsigned>(elements.size()); }
  bool empty() const { return elements.empty(); }
  iterator begin() { return elements.begin(); }
  iterator end() { return elements.end(); }
  const_iterator begin() const { return elements.begin(); }
  const_iterator end() const { return elements.end(); }
  AbstractData& operator[](unsigned i) { return *elements[i]; }
  const AbstractData& operator[](unsigned i) const { return *elements[i]; }

  void clear();
  // Deletes the elements from n on, or appends new elements made from the
  // element description until there are n (none when the description names
  // no element type).
  void resize(unsigned n);
  // Deletes [first, last); returns the position after them.
  iterator erase(iterator first, iterator last);
  // n clones of x before position.
  void insert(iterator position, unsigned n, const AbstractData& x);
  // A clone of each value of [first, last) before position.
  void insert(iterator position, const_iterator first, const_iterator last);
  // Appends a clone of x.
  void push_back(const AbstractData& x);
  // Appends a new element made from the element description and returns it;
  // null (nothing appended) when the description names no element type.
  AbstractData* append();
  void swap(SEQUENCE_OF_Base& other) { elements.swap(other.elements); }
  // Element count within the bounds (above the upper one allowed when
  // extendable) and every element valid.
  bool isValid() const;
  // Element count within the bounds and every element strictly valid.
  bool isStrictlyValid() const;

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);

 protected:
  Container elements;
};

template <class T, class Constraint = EmptyConstraint>
class SEQUENCE_OF : public SEQUENCE_OF_Base {
 public:
  template <class Ptr, class Ref, class BaseIt>
  class basic_iterator {
   public:
    basic_iterator() = default;
    explicit basic_iterator(BaseIt it) : it_(it) {}
    Ref operator*() const { return *boost::polymorphic_downcast<Ptr>(*it_); }
    Ptr operator->() const { return boost::polymorphic_downcast<Ptr>(*it_); }
    basic_iterator& operator++() {
      ++it_;
      return *this;
    }
    basic_iterator operator++(int) {
      basic_iterator old = *this;
      ++it_;
      return old;
    }
    bool operator==(const basic_iterator& o) const { return it_ == o.it_; }
    bool operator!=(const basic_iterator& o) const { return it_ != o.it_; }
    BaseIt base() const { return it_; }

   private:
    BaseIt it_{};
  };
  typedef basic_iterator<T*, T&, SEQUENCE_OF_Base::iterator> iterator;
  typedef basic_iterator<const T*, const T&, SEQUENCE_OF_Base::const_iterator> const_iterator;

  explicit SEQUENCE_OF(const void* info) : SEQUENCE_OF_Base(info) {}
  SEQUENCE_OF(const SEQUENCE_OF&) = default;
  ~SEQUENCE_OF() override {}
  SEQUENCE_OF& operator=(const SEQUENCE_OF&) = default;

  iterator begin() { return iterator(elements.begin()); }
  iterator end() { return iterator(elements.end()); }
  const_iterator begin() const { return const_iterator(elements.begin()); }
  const_iterator end() const { return const_iterator(elements.end()); }
  T& operator[](unsigned i) { return *boost::polymorphic_downcast<T*>(elements[i]); }
  const T& operator[](unsigned i) const { return *boost::polymorphic_downcast<const T*>(elements[i]); }
  T& back() { return *boost::polymorphic_downcast<T*>(elements.back()); }

  void push_back(const T& x) { SEQUENCE_OF_Base::push_back(x); }
  using SEQUENCE_OF_Base::erase;
  // Deletes the element at it; returns the position of the one after it.
  iterator erase(iterator it) {
    return iterator(SEQUENCE_OF_Base::erase(it.base(), it.base() + 1));
  }

  static AbstractData* create(const void* info) { return new SEQUENCE_OF(info); }
};

template <class T, class Constraint = EmptyConstraint>
class SET_OF : public SEQUENCE_OF<T, Constraint> {
 public:
  explicit SET_OF(const void* info) : SEQUENCE_OF<T, Constraint>(info) {}
  SET_OF(const SET_OF&) = default;
  ~SET_OF() override {}
  SET_OF& operator=(const SET_OF&) = default;

  static AbstractData* create(const void* info) { return new SET_OF(info); }
};

}  // namespace ASN1

#endif
