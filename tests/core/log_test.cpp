#include "core/Log.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

struct Unit {
  std::string name;
  void PutHeader(std::ostream& os) const { os << name << ": "; }
};

// Points the three standard streams at strings for the life of the object.
class Streams {
 public:
  Streams()
      : out_(std::cout.rdbuf(outText.rdbuf())),
        err_(std::cerr.rdbuf(errText.rdbuf())),
        log_(std::clog.rdbuf(logText.rdbuf())) {}
  ~Streams() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
    std::clog.rdbuf(log_);
  }
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  std::ostringstream outText, errText, logText;

 private:
  std::streambuf* out_;
  std::streambuf* err_;
  std::streambuf* log_;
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
    Streams s;
    c.start(unit) << "device " << "opened" << std::endl;
    EXPECT_EQ(s.outText.str(), c.out);
    EXPECT_EQ(s.errText.str(), c.err);
    EXPECT_EQ(s.logText.str(), c.log);
  }
}

}  // namespace
