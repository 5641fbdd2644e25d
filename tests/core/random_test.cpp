// Random: the C library's generator reseeded to one value does not make the
// daemon's numbers repeat; a test's source gives fixed numbers until it is
// taken away.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/Random.h"

namespace {

std::vector<uint32_t> draw(int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(Random::next());
  return out;
}

TEST(Random, ReseedingTheCLibraryGeneratorDoesNotRepeatTheNumbers) {
  ::srandom(7);
  const std::vector<uint32_t> first = draw(4);
  ::srandom(7);
  std::srand(7);
  const std::vector<uint32_t> second = draw(4);
  EXPECT_NE(first, second);
}

TEST(Random, ATestSourceGivesFixedNumbersUntilTakenAway) {
  uint32_t next = 41;
  Random::setSource([&next] { return next++; });
  EXPECT_EQ((std::vector<uint32_t>{41, 42, 43}), draw(3));
  Random::setSource(nullptr);
  const std::vector<uint32_t> after = draw(3);
  EXPECT_EQ(44u, next) << "the source is no longer asked";
  EXPECT_NE((std::vector<uint32_t>{44, 45, 46}), after);
}

}  // namespace
