// Runs every generated sample of a schema type through a round trip of a
// coding (the caller's check of one sample), for the schema round-trip
// tests.
#ifndef MOLVANE_TESTS_SCHEMA_ROUNDTRIPALL_H
#define MOLVANE_TESTS_SCHEMA_ROUNDTRIPALL_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tests/schema/SchemaWalk.h"

namespace SchemaTest {

// Runs every sample of the type; stops after a few failures. Returns the
// number of samples.
inline size_t roundTripAll(const void* top, const std::string& name,
                           ::testing::AssertionResult (*roundTrip)(const AbstractData&)) {
  SampleBuilder builder;
  const size_t n = builder.variants(top);
  int failures = 0;
  for (size_t k = 0; k < n && failures < 5; ++k) {
    Value sample = builder.build(top, k);
    ::testing::AssertionResult r = roundTrip(*sample);
    if (!r) {
      ADD_FAILURE() << name << " sample " << k << ": " << r.message();
      ++failures;
    }
  }
  if (failures == 0) {
    const Reach r = reach(top);
    EXPECT_EQ(r.alternatives, builder.visitedAlternatives) << name;
    EXPECT_EQ(r.optionalFields, builder.visitedOptionalFields) << name;
    EXPECT_EQ(r.numbers, builder.visitedNumbers) << name;
  }
  return n;
}

}  // namespace SchemaTest

#endif
