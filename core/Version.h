// Version: the build record of the program. Version::current is what the
// start line, the status dump and the syslog ident show (its tag).
//
// The record is constant-initialised, so static objects may print it from
// their constructors and destructors whatever the order of initialisation.
// The builder's user name comes from MOLVANE_BUILD_USER (a string literal,
// e.g. -DMOLVANE_BUILD_USER="\"alice\""), "unknown" when not defined.
#ifndef MOLVANE_CORE_VERSION_H
#define MOLVANE_CORE_VERSION_H

#include <iosfwd>

class Version {
 public:
  // Fixed underlying type: any int is a valid Type value.
  enum Type : int { snapshot = 0, test = 1, release = 2, unit_test = 3 };

  constexpr Version(Type type, int number, char const* extra, char const* user, char const* date,
                    char const* tag, char const* architecture)
      : type_(type),
        number_(number),
        extra_(extra),
        user_(user),
        date_(date),
        tag_(tag),
        architecture_(architecture) {
    update();
  }
  // Trivial, so the record stays usable until the very end of the process.
  ~Version() = default;

  // Hook for refreshing the record after construction; nothing to do.
  constexpr void update() {}

  // Writes the tag alone, without a line end.
  void put(std::ostream& os) const;

  Type type() const { return type_; }
  int number() const { return number_; }
  char const* extra() const { return extra_; }
  char const* user() const { return user_; }
  char const* date() const { return date_; }
  char const* tag() const { return tag_; }
  char const* architecture() const { return architecture_; }

  static const Version current;

 private:
  Type type_;
  int number_;
  char const* extra_;
  char const* user_;
  char const* date_;
  char const* tag_;
  char const* architecture_;
};

// "snapshot", "test", "release", "unit-test"; "unknown" otherwise.
char const* version_string(Version::Type type);
// "S", "T", "R", "T"; "U" otherwise.
char const* version_suffix(Version::Type type);
std::ostream& operator<<(std::ostream& os, Version::Type type);

#endif
