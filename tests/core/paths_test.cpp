// Names from outside that become one element of a board path: which are
// plain file names, and how a refused one is written in a log line.
#include "core/Paths.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(Paths, PlainNamesAreOnePathElement) {
  struct Case {
    std::string name;
    bool plain;
  };
  const Case cases[] = {
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/", false},
      {"../../../var/run/server.pid", false},
      {"hello.raw/", false},
      {std::string("x\0y", 3), false},
      {std::string("x\0", 2), false},
      {std::string(NAME_MAX + 1, 'n'), false},
      {std::string(NAME_MAX, 'n'), true},
      {"hello.raw", true},
      {"..x", true},
      {"x..", true},
      {"...", true},
      {".hidden", true},
      {"a.b", true},
      {"a b\\c", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.plain, Paths::isPlainName(c.name)) << Paths::printable(c.name) << " (" << c.name.size() << ")";
}

TEST(Paths, PrintableNamesHaveNoControlCharacters) {
  EXPECT_EQ("x?y", Paths::printable(std::string("x\0y", 3)));
  EXPECT_EQ("a?b?c?", Paths::printable("a\nb\x1f" "c\x7f"));
  EXPECT_EQ("../hello.raw \x80", Paths::printable("../hello.raw \x80"));
}

}  // namespace
