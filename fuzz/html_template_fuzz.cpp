// Fuzzes the HTML statistics generator with arbitrary page templates over a
// small object tree: values, an object section, a list of three elements
// with a list of their own, and a child that is the root again (so sections
// nest as deep as the template asks). Each template is rendered twice and
// must give the same text; a template without '<' or '%' is copied as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "stat/HtmlGeneratorV1.h"

namespace {

class Node : public Stat::Object {
 public:
  std::map<std::string, std::string> values;
  std::map<std::string, Node*> children;
  std::map<std::string, std::vector<Node*>> lists;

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
    explicit Iterator(std::vector<Node*> const& items) : items_(items) {}
    bool valid() const override { return at_ < items_.size(); }
    bool next() override { return ++at_ < items_.size(); }
    Stat::Object& current() const override { return *items_[at_]; }

   private:
    std::vector<Node*> const& items_;
    size_t at_ = 0;
  };
};

struct Tree {
  Node root, sub, row[3], cell[2];
  Tree() {
    root.values = {{"x", "1"}, {"name", "<b>%x%</b>"}};
    sub.values = {{"v", "V"}};
    for (int i = 0; i < 3; ++i) {
      row[i].values = {{"n", std::to_string(i)}};
      row[i].lists = {{"cells", {&cell[0], &cell[1]}}};
    }
    cell[0].values = {{"c", "a"}};
    root.children = {{"sub", &sub}, {"self", &root}};
    root.lists = {{"rows", {&row[0], &row[1], &row[2]}}, {"none", {}}};
  }
};

std::string render(Stat::Object& root, std::string const& page) {
  std::istringstream in(page);
  std::ostringstream out;
  if (!Stat::Html::generateV1(root, out, in)) std::abort();
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Tree tree;
  std::string const page(reinterpret_cast<const char*>(data), size);
  std::string const once = render(tree.root, page);
  if (render(tree.root, page) != once) std::abort();
  if (page.find_first_of("<%") == std::string::npos && once != page) std::abort();
  return 0;
}
