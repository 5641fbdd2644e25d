// molvane-sim's command line, run as a process: exit statuses and the exact
// texts on the output and error streams, the port options that start it,
// and that the options which end it do so before any device is opened.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/Version.h"
#include "testing/DaemonProcess.h"
#include "testing/UsageText.h"

namespace {

using systest::DaemonProcess;

const std::string kUsage = usageText("molvane-sim");

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;  // a part of the error stream ("" : it stays empty)
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << "molvane-sim";
  for (const std::string& a : c.args) *os << ' ' << a;
}

class CommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, EndsWithItsStatusAndTexts) {
  MOLVANE_REQUIRE_SIM();
  const Case& c = GetParam();
  DaemonProcess d;
  EXPECT_EQ(c.status, d.runToEnd(c.args));
  EXPECT_EQ(c.out, d.out());
  if (c.err.empty())
    EXPECT_EQ("", d.err());
  else
    EXPECT_NE(std::string::npos, d.err().find(c.err)) << d.err();
  EXPECT_FALSE(systest::exists(d.path("/var/run/server.pid")));

  // Nothing of the board was touched: every model's log is empty.
  std::string log = systest::readFile(d.path("/sim-requests.log"));
  EXPECT_NE(std::string::npos, log.find("== /dev/hal\n")) << log;
  for (size_t at = 0; (at = log.find('\n', at)) != std::string::npos && at + 1 < log.size(); ++at)
    EXPECT_EQ(0, log.compare(at + 1, 3, "== ")) << log;
}

const std::string kVersion = std::string("server version: ") + Version::current.tag() + "\n";

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineTest,
    ::testing::Values(Case{{"--help"}, 0, kUsage, ""}, Case{{"-h"}, 0, kUsage, ""},
                      Case{{"--port", "3000", "-h"}, 0, kUsage, ""}, Case{{"--version"}, 2, kVersion, ""},
                      Case{{"--version", "--port", "3000", "-D"}, 2, kVersion, ""},
                      Case{{"-p", "3000"}, 2, kUsage, "invalid option -- 'p'\n"},
                      Case{{"--bogus"}, 2, kUsage, "unrecognized option '--bogus'\n"},
                      Case{{"-x"}, 2, kUsage, "invalid option -- 'x'\n"},
                      Case{{"--port"}, 2, kUsage, "option '--port' requires an argument\n"},
                      Case{{"--port", "abc"}, 2, kUsage, ": invalid port 'abc'\n"},
                      Case{{"--port", "70000"}, 2, kUsage, ": invalid port '70000'\n"},
                      Case{{"--port", "0"}, 2, kUsage, ": invalid port '0'\n"},
                      Case{{"--port", "12ab"}, 2, kUsage, ": invalid port '12ab'\n"},
                      Case{{"--version", "--bogus"}, 2, kUsage, "unrecognized option '--bogus'\n"}));

// A line of molvane-sim's check of what it sends, on its error stream,
// fails the test that ran it (here the usage error repeats a port argument
// that reads like one).
TEST(CommandLineSendCheck, ASendCheckLineOfTheDaemonFailsTheTest) {
  MOLVANE_REQUIRE_SIM();
  EXPECT_NONFATAL_FAILURE(
      {
        systest::DaemonProcess d;
        d.runToEnd({"--port", "SEND CHECK: refused"});
      },
      "molvane-sim sent a message that is refused: SEND CHECK: refused");
}

// The options that start the daemon: the start line names the port it
// listens on, and it is that port the controller reaches.
TEST(CommandLinePort, TheLastPortWinsAndIsListenedOn) {
  MOLVANE_REQUIRE_SIM();
  using Args = std::vector<std::string>;
  const std::function<Args(const std::string&)> forms[] = {
      [](const std::string& p) {
        return Args{"--port", p};
      },
      [](const std::string& p) { return Args{"--port=" + p}; },
      [](const std::string& p) {
        return Args{"--port", "3000", "--port", p};
      },
  };
  for (const auto& form : forms) {
    DaemonProcess d;
    const std::string p = std::to_string(d.port());
    ASSERT_TRUE(d.spawn(form(p)));
    ASSERT_TRUE(d.waitOutput("\n")) << d.err();
    EXPECT_EQ(std::string("Starting server [") + Version::current.tag() + "], port=" + p + "\n", d.out());
    ControllerClient c;
    EXPECT_TRUE(d.connect(c)) << p;
    c.close();
    EXPECT_EQ(0, d.stop());
  }
}

}  // namespace
