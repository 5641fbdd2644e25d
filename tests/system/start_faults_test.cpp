// Faults the board has from the first moment, set by the sim's start file
// before the daemon's first request: the watchdog refusing "START", the
// modem device missing or its enumeration failing, an SPI write refused.
// Each is told on the error stream, and the daemon serves its controller;
// without its watchdog it does not start.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::DaemonProcess;
using Strings = std::vector<std::string>;

struct StartFault {
  const char* name;
  const char* commands;  // the start file
  const char* line;      // on the error stream
};

void PrintTo(StartFault const& f, std::ostream* os) { *os << f.name; }

class StartFaults : public ::testing::TestWithParam<StartFault> {};

TEST_P(StartFaults, AreToldAndTheDaemonServes) {
  MOLVANE_REQUIRE_SIM();
  StartFault const& f = GetParam();
  DaemonProcess daemon;
  std::ofstream(daemon.path("/sim-start")) << f.commands;
  ASSERT_TRUE(daemon.start()) << daemon.err();
  EXPECT_TRUE(daemon.waitError(f.line)) << daemon.err();
  ControllerClient controller;
  ASSERT_TRUE(daemon.connect(controller));
  EXPECT_TRUE(daemon.waitError("controller connect.")) << daemon.err();
  EXPECT_EQ(0, daemon.stop()) << daemon.err();
}

INSTANTIATE_TEST_SUITE_P(
    Board, StartFaults,
    ::testing::Values(StartFault{"ModemDeviceMissing", "set /dev/mctl present 0\n",
                                 "fail to open \"/dev/mctl\" : No such file or directory"},
                      StartFault{"ModemEnumerationFails", "fail /dev/mctl 0xbb0c EIO\n",
                                 "enum fail: Input/output error"},
                      StartFault{"SpiWriteRefused", "fail /dev/hal 0xc0034204 EIO\n", "spi: write error: channel=0"}),
    [](::testing::TestParamInfo<StartFault> const& info) { return std::string(info.param.name); });

// A watchdog that refuses "START" is closed again, and a daemon without
// its watchdog does not start: it says so and ends with status 1.
TEST(StartFault, AWatchdogThatRefusesStartEndsTheStart) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess daemon;
  std::ofstream(daemon.path("/sim-start")) << "fail /dev/misc/gw-wd write EIO\n";
  ASSERT_TRUE(daemon.spawn({"--port", std::to_string(daemon.port())}));
  EXPECT_EQ(1, daemon.wait()) << daemon.err();
  EXPECT_NE(std::string::npos, daemon.err().find("Mux: fail to activate watchdog: Input/output error\n"))
      << daemon.err();
  EXPECT_NE(std::string::npos, daemon.err().find("server not started: no watchdog")) << daemon.err();
}

// A start file line the sim refuses ends molvane-sim before the daemon
// starts, naming the line.
TEST(StartFault, ARefusedStartLineEndsTheSim) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess daemon;
  std::ofstream(daemon.path("/sim-start")) << "# a comment\nfrobnicate /dev/hal\n";
  ASSERT_TRUE(daemon.spawn({"--port", std::to_string(daemon.port())}));
  EXPECT_EQ(2, daemon.wait()) << daemon.err();
  EXPECT_NE(std::string::npos, daemon.err().find("sim-start line 2: frobnicate /dev/hal")) << daemon.err();
}

}  // namespace
