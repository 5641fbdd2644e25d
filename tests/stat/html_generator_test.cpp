// The HTML statistics generator: templates rendered over one object tree,
// as a table of template and exact output.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "stat/HtmlGeneratorV1.h"
#include "testing/StatNode.h"

namespace {

using Node = StatNode;

// The return value is checked here for each page, so templates that end inside a marker or name an
// unknown section must still return true. EXPECT is used because the ASSERT macros need a function
// that returns void.
std::string render(Stat::Object& root, std::string const& page) {
  std::istringstream in(page);
  std::ostringstream out;
  EXPECT_TRUE(Stat::Html::generateV1(root, out, in));
  return out.str();
}

// The nodes refer to one another by address, so they are members that live as long as the test.
// gtest builds a new fixture, and with it a new tree, for each TEST_F.
class HtmlGeneratorTest : public ::testing::Test {
 protected:
  HtmlGeneratorTest() {
    // "x" is set here and again in row2, so a lookup that starts at the innermost object gives
    // "1two1" over the three rows.
    root.values = {{"x", "1"}, {"title", "Stats"}, {"a b<i>", "spaced"}};
    sub.values = {{"v", "V"}};
    deep.values = {{"d", "D"}};
    sub.children = {{"deep", &deep}};
    a.values = {{"v", "A"}};
    ab.values = {{"v", "AB"}};
    row1.values = {{"n", "1"}};
    row2.values = {{"n", "2"}, {"x", "two"}};
    row3.values = {{"n", "3"}};
    cellA.values = {{"c", "a"}};
    cellB.values = {{"c", "b"}};
    // The three rows differ on purpose: row1 has two cells, row2 has an empty list and row3 has no
    // "cells" at all. Both of the latter render as nothing between the parentheses.
    row1.lists = {{"cells", {&cellA, &cellB}}};
    row2.lists = {{"cells", {}}};
    // Both "a" and "a-b" exist, so a section name cut at its first hyphen would still be found and
    // print "A" instead of "AB". "self" points back to the root and gives templates an object tree
    // without a bottom.
    root.children = {{"sub", &sub}, {"a", &a}, {"a-b", &ab}, {"self", &root}};
    root.lists = {{"rows", {&row1, &row2, &row3}}, {"none", {}}};
  }

  Node root, sub, deep, a, ab, row1, row2, row3, cellA, cellB;
};

// A name is looked up from the innermost open section outwards. In "nested sections", %v% inside
// deep comes from sub and %x% from the root, giving "DV1V"; after both sections close nobody has
// v, so the last %v% stays as written.
TEST_F(HtmlGeneratorTest, RendersEachTemplateToItsExactText) {
  struct Case {
    char const* what;
    std::string page, expected;
  } const cases[] = {
      {"empty template", "", ""},
      {"reference replaced", "a%x%b", "a1b"},
      {"unknown reference copied", "a%y%b", "a%y%b"},
      {"two references in a row", "%x%%x%", "11"},
      {"name with spaces and markup", "[%a b<i>%]", "[spaced]"},
      {"double percent", "100%%", "100%%"},
      {"double percent then a stray one", "%%x%", "%%x"},
      {"greater-than outside a tag", "x > y %x%", "x > y 1"},
      {"reference between element tags", "<td>%x%</td>", "<td>1</td>"},
      {"reference inside a tag", "<a href=\"%x%\">%x%</a>", "<a href=\"%x%\">1</a>"},
      {"comment and declaration", "<!-- note %x% --><!DOCTYPE html>", "<!-- note %x% --><!DOCTYPE html>"},
      {"almost markers", "<!x%x%><!-x><!--Gx--><!--GEx--><!--GENx-->", "<!x%x%><!-x><!--Gx--><!--GEx--><!--GENx-->"},
      {"list repeated per element", "<!--GEN.rows-->[%n%]<!--GEN.end-->", "[1][2][3]"},
      {"empty list writes nothing", "<!--GEN.none-->[%n%]<!--GEN.end-->|", "|"},
      {"element shadows the root", "<!--GEN.rows-->%x%<!--GEN.end-->", "1two1"},
      {"object section, outer value", "<!--GEN.sub-->%v%,%x%,%title%<!--GEN.end-->", "V,1,Stats"},
      {"nested sections",
       "<!--GEN.sub--><!--GEN.deep-->%d%%v%%x%<!--GEN.end-->%v%<!--GEN.end-->%v%", "DV1V%v%"},
      {"list inside a list",
       "<!--GEN.rows-->%n%(<!--GEN.cells-->%c%%n%<!--GEN.end-->)<!--GEN.end-->", "1(a1b1)2()3()"},
      {"missing object skipped with its nested sections",
       "<!--GEN.nope-->x%x%<!--GEN.sub-->y<!--GEN.end-->z<!--GEN.end-->after", "after"},
      {"a list nobody has is skipped", "<!--GEN.sub--><!--GEN.rows-->r<!--GEN.end-->s<!--GEN.end-->", "s"},
      {"hyphen inside a section name", "<!--GEN.a-b-->%v%<!--GEN.end-->", "AB"},
      {"text after the closing hyphens dropped", "<!--GEN.a--x>%v%<!--GEN.end-->", "A"},
      {"more hyphens after the name", "<!--GEN.a---->%v%<!--GEN.end-->", "A"},
      {"surplus end marker ends the page", "a<!--GEN.end-->b%x%", "a"},
      {"section left open runs to the end", "<!--GEN.sub-->%v%", "V"},
      {"list left open repeats to the end", "<!--GEN.rows-->%n%", "123"},
      {"end of input inside a marker", "ab<!--GEN.su", "ab"},
      {"end of input after the marker opening", "ab<!--", "ab"},
      {"end of input after a less-than", "ab<", "ab"},
      {"end of input inside a reference", "ab%x", "ab"},
      {"end of input inside a list body marker", "<!--GEN.rows-->%n%<!--GEN", "123"},
  };
  for (Case const& c : cases) EXPECT_EQ(c.expected, render(root, c.page)) << c.what << ": " << c.page;
}

// A child that is the object itself nests as deep as the template does: past
// the depth limit the section is skipped, its end markers still pair up.
TEST_F(HtmlGeneratorTest, DeepNestingIsCutAtTheLimit) {
  // The "done" stands outside all sections. An end marker counted wrongly would show there: a
  // surplus one ends the page before it, and a missing one leaves it inside a skipped section.
  auto nested = [](unsigned depth) {
    std::string page;
    for (unsigned i = 0; i < depth; ++i) page += "<!--GEN.self-->";
    page += "*%x%";
    for (unsigned i = 0; i < depth; ++i) page += "<!--GEN.end-->";
    return page + "done";
  };
  EXPECT_EQ("*1done", render(root, nested(Stat::Html::GeneratorV1::maxDepth)));
  EXPECT_EQ("done", render(root, nested(Stat::Html::GeneratorV1::maxDepth + 1)));
  // Far past the limit, the skipped part itself holds tens of thousands of openings, and their end
  // markers must be counted to find where it stops.
  EXPECT_EQ("done", render(root, nested(100000)));
}

}  // namespace
