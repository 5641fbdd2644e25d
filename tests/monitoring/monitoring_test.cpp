// The monitoring service as a command service: it takes "display" and
// answers it, and leaves every other command to the other services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <stdlib.h>

#include "core/IniFile.h"
#include "core/Paths.h"
#include "monitoring/MonitoringCtl.h"
#include "tests/control/CtrlSrvLoop.h"

namespace {

using Strings = std::vector<std::string>;

// The service's state files go under a root of their own.
struct MonitoringRoot {
  MonitoringRoot() {
    char dir[] = "/tmp/molvane-monctl-XXXXXX";
    if (mkdtemp(dir)) Paths::setRoot(dir);
  }
} const monitoringRoot;

class MonitoringServiceTest : public ::testing::Test, public ctltest::CtrlSrvLoop {
 protected:
  MonitoringServiceTest() {
    server.Bind(MonitoringCtl::instance());
    activate();
    connect();
    // A controller that connects is told the power state once.
    EXPECT_EQ(Strings{"signal:power"}, ctltest::describeAll(decodeAll(frames(1))));
  }

  Strings exchange(LGCP::Command const& command, long long seq, long long slot = -1) {
    EXPECT_TRUE(client.send(ControllerClient::command(command, seq, slot)));
    return ctltest::describeAll(decodeAll(frames(1)));
  }

  static LGCP::Command display() {
    LGCP::Command command;
    command.select_display().select_termCounter();
    return command;
  }
};

TEST_F(MonitoringServiceTest, DisplayIsTakenAndAnswered) {
  EXPECT_EQ(MonitoringCtl::instance(), MonitoringCtl::instance());
  EXPECT_EQ(Strings{"success seq=4"}, exchange(display(), 4));
  EXPECT_EQ(Strings{"success seq=5 slot=9"}, exchange(display(), 5, 9));
}

TEST_F(MonitoringServiceTest, OtherCommandsAreLeftToOtherServices) {
  std::string const unexpected = "error:" + std::to_string(LGCP::ErrorCause::unexpectedMsgType);
  EXPECT_EQ(Strings{unexpected + " seq=6"}, exchange(ctltest::nullCommand(ctltest::Cmd::query), 6));
  EXPECT_EQ(Strings{unexpected + " seq=7 slot=2"}, exchange(ctltest::nullCommand(ctltest::Cmd::destroy), 7, 2));
}

TEST(MonitoringConfigure, AcceptsAFileWithoutAgents) {
  IniFile::File file;
  MonitoringCtl::instance()->Configure(file);
  std::ostringstream os;
  MonitoringCtl::instance()->PutHeader(os);
  EXPECT_EQ("monitoring: ", os.str());
}

}  // namespace
