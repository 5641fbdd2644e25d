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
#include "testing/StatNode.h"

namespace {

using Node = StatNode;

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
