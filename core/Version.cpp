#include "core/Version.h"

#include <ostream>

#ifndef MOLVANE_BUILD_USER
#define MOLVANE_BUILD_USER "unknown"
#endif

namespace {
// Evaluated at compile time, so Version::current below is constant-initialised:
// static objects of any file may print it before main and after exit.
constexpr Version kCurrent(Version::snapshot, 0, "", MOLVANE_BUILD_USER, "2023-10-12 10:26", "T231012-1026", "ppc");
}  // namespace

const Version Version::current = kCurrent;

void Version::put(std::ostream& os) const {
  if (tag_) os << tag_;
}

char const* version_string(Version::Type type) {
  switch (type) {
    case Version::snapshot:
      return "snapshot";
    case Version::test:
      return "test";
    case Version::release:
      return "release";
    case Version::unit_test:
      return "unit-test";
  }
  return "unknown";
}

char const* version_suffix(Version::Type type) {
  switch (type) {
    case Version::snapshot:
      return "S";
    case Version::test:
    case Version::unit_test:
      return "T";
    case Version::release:
      return "R";
  }
  return "U";
}

std::ostream& operator<<(std::ostream& os, Version::Type type) { return os << version_string(type); }
