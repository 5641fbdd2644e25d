// Stat::Object: what the HTML statistics generator reads. A statistics object
// answers named values, named child objects and named lists of objects; the
// concrete objects belong to whoever fills a page.
#ifndef MOLVANE_STAT_STATOBJECT_H
#define MOLVANE_STAT_STATOBJECT_H

#include <memory>
#include <string>
#include <utility>

namespace Stat {

class Object;

// One named value: its text, and whether the object knows the name at all.
struct Value {
  Value() = default;
  explicit Value(std::string t) : valid(true), text(std::move(t)) {}

  explicit operator bool() const { return valid; }

  bool valid = false;
  std::string text;
};

// A list of statistics objects, walked once from its first element.
class IteratorBase {
 public:
  virtual ~IteratorBase() = default;
  // Whether it stands on an element.
  virtual bool valid() const = 0;
  // Steps to the next element; whether there is one.
  virtual bool next() = 0;
  // The element it stands on; only while valid().
  virtual Object& current() const = 0;
};

class Object {
 public:
  virtual ~Object() = default;
  // The value of that name; invalid when the object has none.
  virtual Value statistics_value(std::string const& name) const = 0;
  // The child object of that name; null when none.
  virtual Object* statistics_object(std::string const& name) const = 0;
  // A fresh iterator over the list of that name; empty when the name is no list.
  virtual std::unique_ptr<IteratorBase> statistics_iterator(std::string const& name) const = 0;
};

}  // namespace Stat

#endif
