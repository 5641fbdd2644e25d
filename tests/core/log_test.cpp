/*
 * Checks that notice, error and debug lines start with the unit's header and each reach only their
 * own one of three captured streams.
 */
#include "core/Log.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "testing/Streams.h"

namespace {

// Log needs only PutHeader() from a unit; here it turns the name hwMux into "hwMux: ".
struct Unit {
  std::string name;
  void PutHeader(std::ostream& os) const { os << name << ": "; }
};

TEST(Log, EachKindWritesThePrefixedLineOnItsOwnStreamOnly) {
  struct Case {
    const char* kind;
    std::function<std::ostream&(const Unit&)> start;
    std::string out, err, log;
  };
  const Case cases[] = {
      {"notice", [](const Unit& u) -> std::ostream& { return Log::notice(u); }, "hwMux: device opened\n", "", ""},
      {"error", [](const Unit& u) -> std::ostream& { return Log::error(u); }, "", "hwMux: device opened\n", ""},
      {"debug", [](const Unit& u) -> std::ostream& { return Log::debug(u); }, "", "", "hwMux: device opened\n"},
  };
  const Unit unit{"hwMux"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Made anew for each case and before the first write, so text from an earlier case cannot
    // count.
    Streams s;
    c.start(unit) << "device " << "opened" << std::endl;
    EXPECT_EQ(s.out.str(), c.out);
    EXPECT_EQ(s.err.str(), c.err);
    EXPECT_EQ(s.log.str(), c.log);
  }
}

}  // namespace
