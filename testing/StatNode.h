// StatNode: a statistics object of fixed values, children and lists, for
// rendering statistics pages over a tree a test builds by hand. The tree's
// nodes are owned by the test; lists hold pointers to them.
#ifndef MOLVANE_TESTING_STATNODE_H
#define MOLVANE_TESTING_STATNODE_H

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stat/StatObject.h"

class StatNode : public Stat::Object {
 public:
  std::map<std::string, std::string> values;
  std::map<std::string, StatNode*> children;
  std::map<std::string, std::vector<StatNode*>> lists;

  Stat::Value statistics_value(std::string const& name) const override {
    auto v = values.find(name);
    return v == values.end() ? Stat::Value() : Stat::Value(v->second);
  }
  Stat::Object* statistics_object(std::string const& name) const override {
    auto c = children.find(name);
    return c == children.end() ? nullptr : c->second;
  }
  std::unique_ptr<Stat::IteratorBase> statistics_iterator(std::string const& name) const override {
    auto l = lists.find(name);
    if (l == lists.end()) return nullptr;
    return std::make_unique<Iterator>(l->second);
  }

 private:
  class Iterator : public Stat::IteratorBase {
   public:
    explicit Iterator(std::vector<StatNode*> const& items) : items_(items) {}
    bool valid() const override { return at_ < items_.size(); }
    bool next() override { return ++at_ < items_.size(); }
    Stat::Object& current() const override { return *items_[at_]; }

   private:
    std::vector<StatNode*> const& items_;
    size_t at_ = 0;
  };
};

#endif
