// The monitoring service in the whole daemon: two SNMP agents named in the
// configuration get the board's values once they connect, a controller's
// "snmp-set" display is forwarded to them, and the state files appear under
// "/var/monitoring/"; an agent host whose port is past the last leaves that
// link inert; the probes read the board files molvane-sim lays out
// in its root, and a process named "controller" appearing and vanishing
// there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"
#include "testing/DaemonProcess.h"
#include "sim/BoardFiles.h"
#include "testing/MonAgent.h"

namespace {

using systest::DaemonProcess;

class MonitoringDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    MOLVANE_REQUIRE_SIM();
    daemon.writeConfig("[snmpagent]\nhost = " + first.address() + "\nname = vozuza\n[snmpagent]\nhost = " +
                       second.address() + "\nname = vesk\n");
    std::filesystem::create_directories(daemon.path("/var/monitoring"));
    std::ofstream(daemon.path("/var/version")) << "build-check-17\n";
    // A local controller program runs but has not connected yet.
    Sim::startProcess(daemon.root(), 4242, "controller");
    ASSERT_TRUE(daemon.start()) << daemon.err();
    ASSERT_TRUE(daemon.sim().isConnected());
  }
  void TearDown() override {
    if (daemon.pid() > 0) {
      EXPECT_EQ(0, daemon.stop()) << daemon.err();
    }
  }

  // Pumps both agents until each has a message whose bytes hold text.
  bool bothGot(std::string const& text, int limitMs = 6000) {
    for (int waited = 0; waited < limitMs; waited += 20) {
      first.pump(10);
      second.pump(10);
      if (holds(first, text) && holds(second, text)) return true;
    }
    return false;
  }
  static bool holds(MonAgent const& agent, std::string const& text) {
    for (MonAgent::Received const& r : agent.received)
      if (r.message && r.payload.find(text) != std::string::npos) return true;
    return false;
  }

  std::string file(std::string const& board) {
    std::ifstream in(daemon.path(board));
    if (!in) return "<missing>";
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
  }

  bool waitFile(std::string const& board, std::string const& text) {
    for (int i = 0; i < 300; ++i) {
      if (file(board) == text) return true;
      first.pump(10);
      second.pump(10);
    }
    return false;
  }

  MonAgent first, second;
  DaemonProcess daemon;
  ControllerClient controller;
};

TEST_F(MonitoringDaemon, AgentsGetTheBoardValuesAndTheControllersSetCommands) {
  ASSERT_TRUE(daemon.sim().command("set /dev/hal dip 200").ok);
  ASSERT_TRUE(daemon.sim().command("set /dev/hal power 2").ok);
  EXPECT_TRUE(waitFile("/var/monitoring/dip", "200")) << file("/var/monitoring/dip");
  EXPECT_TRUE(waitFile("/var/monitoring/powerstatus", "2")) << file("/var/monitoring/powerstatus");
  EXPECT_TRUE(bothGot("build-check-17")) << daemon.err();
  EXPECT_EQ(1, first.accepted);
  EXPECT_EQ(1, second.accepted);

  ASSERT_TRUE(daemon.connect(controller));
  ASSERT_TRUE(daemon.waitError("controller connect.")) << daemon.err();
  // The controller is told the power state as it connects.
  bool power = false;
  for (LGCP::Message m; !power && controller.receive(m, 3000);) {
    LGCP::Signal const* signal = ControllerClient::signal(m);
    power = signal && signal->is(LGCP::Signal::Id::power);
  }
  EXPECT_TRUE(power);

  LGCP::Command display;
  MON::SnmpSetCommand set;
  set.set_uniq(5);
  MON::IniName& name = set.get_id().select_name();
  name.set_section("sip");
  name.set_name("proxy");
  name.set_index(1);
  set.set_value("10.77.1.1");
  display.select_display().select_snmp_set().get_commands().push_back(set);
  ASSERT_TRUE(controller.send(ControllerClient::command(display, 8)));
  LGCP::Message answer;
  ASSERT_TRUE(systest::receiveAnswer(controller, answer));
  ASSERT_TRUE(answer.has_seq());
  EXPECT_EQ(8, answer.get_seq().getValue());
  EXPECT_TRUE(bothGot("10.77.1.1")) << daemon.err();
}

// A host whose port is past 65535 names no port: that link stays inert with
// one line, rather than connecting to the port's low 16 bits, and the link
// after it is not affected.
TEST(MonitoringAgentPort, APortPastTheLastLeavesItsLinkInert) {
  MOLVANE_REQUIRE_SIM();
  MonAgent wrapped;  // where the low 16 bits of the port lead
  MonAgent agent;
  DaemonProcess daemon;
  std::string const host = "127.0.0.1:" + std::to_string(wrapped.port() + 65536);
  daemon.writeConfig("[snmpagent]\nhost = " + host + "\nname = vozuza\n[snmpagent]\nhost = " + agent.address() +
                     "\nname = vesk\n");
  std::filesystem::create_directories(daemon.path("/var/monitoring"));
  ASSERT_TRUE(daemon.start()) << daemon.err();
  std::string const line = "snmpagent: required key \"host\" has port out of range, value=\"" + host + "\"";
  EXPECT_TRUE(daemon.waitError(line)) << daemon.err();

  // The links connect in the order of the file: once the second has its
  // values, the first would have been accepted long before.
  for (int waited = 0; waited < 6000 && agent.received.empty(); waited += 20) agent.pump(20);
  EXPECT_FALSE(agent.received.empty()) << daemon.err();
  wrapped.pump(100);
  EXPECT_EQ(0, wrapped.accepted);
  EXPECT_EQ(1, agent.accepted);
  std::string const err = daemon.err();
  EXPECT_EQ(err.find(line), err.rfind(line)) << "one line";
  EXPECT_EQ(0, daemon.stop()) << daemon.err();
}

TEST_F(MonitoringDaemon, ProbesReadTheSimRootsBoardFilesAndProcessTable) {
  // The files a test did not write hold the idle board's values.
  EXPECT_TRUE(bothGot("sim-boot-1.0")) << daemon.err();
  EXPECT_TRUE(bothGot("sim-fpga-1.0"));
  EXPECT_TRUE(bothGot("sim-board-1.0"));
  EXPECT_TRUE(bothGot("No Carrier"));
  EXPECT_TRUE(waitFile("/var/monitoring/config_version", "00000001-0000000000000001"))
      << file("/var/monitoring/config_version");

  // The controller check every 5 s: the local controller runs, then ends.
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink(daemon.path("/var/monitoring/controller/self"), error);
  for (int i = 0; i < 700 && error; ++i) {
    first.pump(10);
    self = std::filesystem::read_symlink(daemon.path("/var/monitoring/controller/self"), error);
  }
  ASSERT_FALSE(error) << error.message();
  std::string const status = self.string().substr(daemon.root().size()) + "/status";
  EXPECT_TRUE(waitFile(status, "4")) << status << ": " << file(status);  // notconnection
  ASSERT_TRUE(daemon.sim().command("process-end 4242").ok);
  EXPECT_TRUE(waitFile(status, "5")) << status << ": " << file(status);  // notrun
}

}  // namespace
