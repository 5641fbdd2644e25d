// The monitoring service in the whole daemon: two SNMP agents named in the
// configuration get the board's values once they connect, a controller's
// "snmp-set" display is forwarded to them, and the state files appear under
// "/var/monitoring/"; an agent host whose port is past the last leaves that
// link inert; the probes read the board files molvane-sim lays out
// in its root, and a process named "controller" appearing and vanishing
// there; lists longer than an agent decodes, or than one frame carries,
// reach it in several messages; a full push sends the stored set list
// before the monitored values, however long it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"
#include "monitoring/SnmpForwarding.h"
#include "testing/DaemonProcess.h"
#include "sim/BoardFiles.h"
#include "testing/MonAgent.h"
#include "testing/SnmpSet.h"

namespace {

using systest::DaemonProcess;

class MonitoringDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    MOLVANE_REQUIRE_SIM();
    daemon.writeConfig("[snmpagent]\nhost = " + first.address() + "\nname = vozuza\n[snmpagent]\nhost = " +
                       second.address() + "\nname = vesk\n");
    std::filesystem::create_directories(daemon.path("/var/monitoring"));
    std::ofstream(daemon.path("/var/version")) << version;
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
  bool bothGot(std::string const& text) {
    return systest::eventually([&] {
      first.pump(10);
      second.pump(10);
      return holds(first, text) && holds(second, text);
    });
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
    return systest::eventually([&] {
      if (file(board) == text) return true;
      first.pump(10);
      second.pump(10);
      return false;
    });
  }

  std::string version = "build-check-17\n";  // the board's /var/version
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
  for (LGCP::Message m; !power && controller.receive(m, systest::kSlowMs);) {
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

// A board file's bytes outside IA5 reach the agents as '?' (the daemon's own
// check of what it sends would fail the test otherwise).
class MonitoringDaemonOddVersion : public MonitoringDaemon {
 protected:
  MonitoringDaemonOddVersion() { version = "build-\xE9\x80-18\n"; }
};

TEST_F(MonitoringDaemonOddVersion, BoardTextOutsideIa5ReachesTheAgentsAsQuestionMarks) {
  EXPECT_TRUE(bothGot("build-?" "?-18")) << daemon.err();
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
  systest::eventually([&] {
    agent.pump(20);
    return !agent.received.empty();
  });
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
  systest::eventually([&] {
    first.pump(10);
    self = std::filesystem::read_symlink(daemon.path("/var/monitoring/controller/self"), error);
    return !error;
  });
  ASSERT_FALSE(error) << error.message();
  std::string const status = self.string().substr(daemon.root().size()) + "/status";
  EXPECT_TRUE(waitFile(status, "4")) << status << ": " << file(status);  // notconnection
  ASSERT_TRUE(daemon.sim().command("process-end 4242").ok);
  EXPECT_TRUE(waitFile(status, "5")) << status << ": " << file(status);  // notrun
}

// An agent that comes up after the controller told of 16 em-phones and
// stored 200 set commands: the full push carries more than the agent's
// decoder takes in one list, so each list arrives cut into messages of at
// most 128 commands, every one decodable, all values in order.
TEST(MonitoringFullPush, LongListsReachTheAgentInMessagesItDecodes) {
  MOLVANE_REQUIRE_SIM();
  ASSERT_EQ(128u, ASN1::MaximumArraySize);
  DaemonProcess daemon;
  systest::HeldPort agentHold;  // refuses the link until the agent listens there
  uint16_t const agentPort = agentHold.port();
  ASSERT_NE(0, agentPort);
  // Nobody listens yet: the link tries again every second.
  daemon.writeConfig("[snmpagent]\nhost = 127.0.0.1:" + std::to_string(agentPort) + "\nname = vesk\n");
  std::filesystem::create_directories(daemon.path("/var/monitoring"));
  ASSERT_TRUE(daemon.start()) << daemon.err();
  ControllerClient controller;
  ASSERT_TRUE(daemon.connect(controller));

  long long seq = 1;
  auto display = [&](LGCP::Command const& command) {
    ASSERT_TRUE(controller.send(ControllerClient::command(command, seq)));
    LGCP::Message answer;
    ASSERT_TRUE(systest::receiveAnswer(controller, answer));
    ASSERT_TRUE(answer.has_seq());
    EXPECT_EQ(seq++, answer.get_seq().getValue());
  };
  auto octets = [](std::string const& s) { return std::vector<char>(s.begin(), s.end()); };
  std::vector<std::string> phones;  // the em-phone values as the agent should get them
  char const* const names[] = {"emPhonePanelSoftVer", "emPhoneCtrlSoftVer", "emPhoneFpgaSoftVer",
                               "emPhoneStatus",       "emPhonePowerStatus", "emPhoneMode",
                               "emPhoneHookStatus",   "emPhoneBaseStatus"};
  for (int id = 0; id < 16; ++id) {
    LGCP::Command command;
    LGCP::EmPhoneStatusParams& p = command.select_display().select_emPhone().select_phoneStatus();
    std::string const n = std::to_string(id);
    p.set_id(id);
    p.set_panelSV(octets("p" + n));
    p.set_ctrlSV(octets("c" + n));
    p.set_fpgaSV(octets("f" + n));
    p.set_status(LGCP::EmPhoneStatus::ready);
    p.set_powerStatus(LGCP::POWERStatus::main);
    p.set_mode(LGCP::EmPhoneMode::active);
    p.set_hookStatus(LGCP::EmPhoneConnectionStatus::connected);
    p.set_baseStatus(LGCP::EmPhoneConnectionStatus::disconnected);
    ASSERT_NO_FATAL_FAILURE(display(command));
    std::string const values[] = {"p" + n, "c" + n, "f" + n, "2", "2", "1", "1", "2"};
    for (int i = 0; i < 8; ++i)
      phones.push_back(std::string(names[i]) + "/" + std::to_string(id + 1) + "=" + values[i]);
  }
  // Two displays of 100 set commands each: the stored list holds 200.
  std::vector<std::string> stored;
  for (int part = 0; part < 2; ++part) {
    LGCP::Command command;
    auto& list = command.select_display().select_snmp_set().get_commands();
    for (int i = part * 100; i < part * 100 + 100; ++i) {
      list.push_back(systest::namedSet(1000 + i, "sip", "proxy", i, "10.77.1." + std::to_string(i)));
      stored.push_back(std::to_string(1000 + i) + "=10.77.1." + std::to_string(i));
    }
    ASSERT_NO_FATAL_FAILURE(display(command));
  }

  agentHold.share();
  MonAgent agent(agentPort);
  // The push is done once the last em-phone value and the last stored
  // command have come; an undecodable message stops the wait.
  auto done = [&] {
    bool phone = false, set = false;
    for (MonAgent::Received const& r : agent.received) {
      if (!r.message) return true;
      MON::Command const* command = r.message->get_pdu().get_command();
      if (!command || !command->get_snmp_set()) continue;
      for (MON::SnmpSetCommand const& c : command->get_snmp_set()->get_commands()) {
        MON::IniName const* name = c.get_id().get_name();
        if (name && std::string(name->get_name()) == "emPhoneBaseStatus" && name->get_index().getValue() == 16)
          phone = true;
        if (c.get_uniq().getValue() == 1199) set = true;
      }
    }
    return phone && set;
  };
  for (int64_t end = systest::nowMs() + systest::kSlowMs; systest::nowMs() < end && !done();) agent.pump(20);
  agent.pump(200);
  ASSERT_EQ(1, agent.accepted);

  std::vector<unsigned> sizes;  // of the messages of the stored list
  std::vector<std::string> sets, phoneValues;
  int32_t lastQueued = 0;
  for (MonAgent::Received const& r : agent.received) {
    ASSERT_TRUE(r.message) << "a message the agent cannot decode, " << r.payload.size() << " octets";
    MON::Command const* command = r.message->get_pdu().get_command();
    ASSERT_NE(nullptr, command);
    MON::SnmpSetCommands const* list = command->get_snmp_set();
    if (!list) continue;
    EXPECT_LE(list->get_commands().size(), 128u);
    bool storedList = false;
    for (MON::SnmpSetCommand const& c : list->get_commands()) {
      int32_t const uniq = c.get_uniq().getValue();
      MON::IniName const* name = c.get_id().get_name();
      ASSERT_NE(nullptr, name);
      if (std::string(name->get_section()) == "sip") {
        sets.push_back(std::to_string(uniq) + "=" + std::string(c.get_value()));
        storedList = true;
        continue;
      }
      // The queued values keep their order across the messages of a list.
      if (std::string(name->get_section()) == "emPhoneTable") {
        EXPECT_GT(uniq, lastQueued);
        lastQueued = uniq;
        phoneValues.push_back(std::string(name->get_name()) + "/" + std::to_string(name->get_index().getValue()) +
                              "=" + std::string(c.get_value()));
      }
    }
    if (storedList) sizes.push_back(list->get_commands().size());
  }
  EXPECT_EQ(stored, sets);
  EXPECT_EQ(phones, phoneValues);
  // The stored list cut at 128.
  EXPECT_EQ(sizes, (std::vector<unsigned>{128, 72}));
  EXPECT_EQ(0, daemon.stop()) << daemon.err();
}

// An agent that comes up after the controller told of 16 em-phones whose
// three version texts hold 1500 octets each, and stored 60 set commands of
// 1500 octets: the full push cuts each list where its message would pass one
// TPKT frame, so the agent gets all 128 em-phone values and every stored
// command, once and in order, each message decodable.
TEST(MonitoringFullPush, LongTextsReachTheAgentInMessagesThatFitAFrame) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess daemon;
  systest::HeldPort agentHold;  // refuses the link until the agent listens there
  uint16_t const agentPort = agentHold.port();
  ASSERT_NE(0, agentPort);
  daemon.writeConfig("[snmpagent]\nhost = 127.0.0.1:" + std::to_string(agentPort) + "\nname = vesk\n");
  std::filesystem::create_directories(daemon.path("/var/monitoring"));
  ASSERT_TRUE(daemon.start()) << daemon.err();
  ControllerClient controller;
  ASSERT_TRUE(daemon.connect(controller));

  long long seq = 1;
  auto display = [&](LGCP::Command const& command) {
    ASSERT_TRUE(controller.send(ControllerClient::command(command, seq)));
    LGCP::Message answer;
    ASSERT_TRUE(systest::receiveAnswer(controller, answer));
    ASSERT_TRUE(answer.has_seq());
    EXPECT_EQ(seq++, answer.get_seq().getValue());
  };
  auto text = [](std::string const& head) {
    std::string t = head + ":";
    t.resize(1500, head[0]);
    return t;
  };
  auto octets = [](std::string const& s) { return std::vector<char>(s.begin(), s.end()); };
  std::vector<std::string> phones;
  char const* const names[] = {"emPhonePanelSoftVer", "emPhoneCtrlSoftVer", "emPhoneFpgaSoftVer",
                               "emPhoneStatus",       "emPhonePowerStatus", "emPhoneMode",
                               "emPhoneHookStatus",   "emPhoneBaseStatus"};
  for (int id = 0; id < 16; ++id) {
    LGCP::Command command;
    LGCP::EmPhoneStatusParams& p = command.select_display().select_emPhone().select_phoneStatus();
    std::string const n = std::to_string(id);
    p.set_id(id);
    p.set_panelSV(octets(text("p" + n)));
    p.set_ctrlSV(octets(text("c" + n)));
    p.set_fpgaSV(octets(text("f" + n)));
    p.set_status(LGCP::EmPhoneStatus::ready);
    p.set_powerStatus(LGCP::POWERStatus::main);
    p.set_mode(LGCP::EmPhoneMode::active);
    p.set_hookStatus(LGCP::EmPhoneConnectionStatus::connected);
    p.set_baseStatus(LGCP::EmPhoneConnectionStatus::disconnected);
    ASSERT_NO_FATAL_FAILURE(display(command));
    std::string const values[] = {text("p" + n), text("c" + n), text("f" + n), "2", "2", "1", "1", "2"};
    for (int i = 0; i < 8; ++i)
      phones.push_back(std::string(names[i]) + "/" + std::to_string(id + 1) + "=" + values[i]);
  }
  // Two displays of 30: the stored list holds 60.
  std::vector<std::string> stored;
  for (int part = 0; part < 2; ++part) {
    LGCP::Command command;
    auto& list = command.select_display().select_snmp_set().get_commands();
    for (int i = part * 30; i < part * 30 + 30; ++i) {
      list.push_back(systest::namedSet(1000 + i, "sip", "banner", i, text("s" + std::to_string(i))));
      stored.push_back(std::to_string(1000 + i) + "=" + text("s" + std::to_string(i)));
    }
    ASSERT_NO_FATAL_FAILURE(display(command));
  }

  agentHold.share();
  MonAgent agent(agentPort);
  std::vector<std::string> sets, phoneValues;
  auto collect = [&] {
    sets.clear();
    phoneValues.clear();
    for (MonAgent::Received const& r : agent.received) {
      if (!r.message) return true;  // stops the wait; fails below
      MON::Command const* command = r.message->get_pdu().get_command();
      if (!command || !command->get_snmp_set()) continue;
      for (MON::SnmpSetCommand const& c : command->get_snmp_set()->get_commands()) {
        MON::IniName const* name = c.get_id().get_name();
        if (!name) continue;
        if (std::string(name->get_section()) == "sip")
          sets.push_back(std::to_string(c.get_uniq().getValue()) + "=" + std::string(c.get_value()));
        else if (std::string(name->get_section()) == "emPhoneTable")
          phoneValues.push_back(std::string(name->get_name()) + "/" + std::to_string(name->get_index().getValue()) +
                                "=" + std::string(c.get_value()));
      }
    }
    return sets.size() >= stored.size() && phoneValues.size() >= phones.size();
  };
  for (int64_t end = systest::nowMs() + 10000; systest::nowMs() < end && !collect();) agent.pump(20);
  agent.pump(200);
  collect();
  ASSERT_EQ(1, agent.accepted);
  for (MonAgent::Received const& r : agent.received) {
    ASSERT_TRUE(r.message) << "a message the agent cannot decode, " << r.payload.size() << " octets";
    EXPECT_LE(r.payload.size(), 65531u);
  }
  // Long texts: the counts, then the order, without printing them.
  ASSERT_EQ(stored.size(), sets.size());
  EXPECT_TRUE(stored == sets) << "the stored commands in order";
  ASSERT_EQ(phones.size(), phoneValues.size());
  EXPECT_TRUE(phones == phoneValues) << "the em-phone values in order";
  EXPECT_EQ(std::string::npos, daemon.err().find("drop message of")) << daemon.err().substr(0, 2000);
  EXPECT_EQ(0, daemon.stop()) << daemon.err();
}

// A link that comes while another is up gets its full push in the order an
// agent applies it: the trap receivers, the stored set list, then the
// monitored values. A stored command for a monitored item (the power
// state) comes before that item's value, with nothing held and with 3 000
// board counters held, a push over many passes whose values the flush
// sends between them.
TEST(MonitoringFullPush, TheStoredListComesBeforeTheValuesHoweverLongThePush) {
  MOLVANE_REQUIRE_SIM();
  // Each display of a new counter walks every counter held: under the
  // sanitizers just over one share of two links (2 048 values) keeps the
  // set-up within minutes.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kHeld = 2100;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  constexpr int kHeld = 2100;
#else
  constexpr int kHeld = 3000;
#endif
#else
  constexpr int kHeld = 3000;
#endif
  static_assert(kHeld > int(SnmpForwarding::kPushShare / 2), "more than one share of two links");
  for (int const counters : {0, kHeld}) {
    SCOPED_TRACE(std::to_string(counters) + " board counters held");
    DaemonProcess daemon;
    // Refuse the links until the agents listen there.
    systest::HeldPort firstHold, secondHold;
    uint16_t const firstPort = firstHold.port(), secondPort = secondHold.port();
    ASSERT_NE(0, firstPort);
    ASSERT_NE(0, secondPort);
    // Nobody listens yet: the links try again every second.
    daemon.writeConfig("[snmpagent]\nhost = 127.0.0.1:" + std::to_string(firstPort) +
                       "\nname = vozuza\n[snmpagent]\nhost = 127.0.0.1:" + std::to_string(secondPort) +
                       "\nname = vesk\n");
    std::filesystem::create_directories(daemon.path("/var/monitoring"));
    ASSERT_TRUE(daemon.start()) << daemon.err();
    ControllerClient controller;
    ASSERT_TRUE(daemon.connect(controller));

    std::vector<LGCP::Command> commands;
    for (int i = 0; i < counters; ++i) {
      LGCP::Command display;
      LGCP::TermCounter& counter = display.select_display().select_termCounter();
      counter.set_owner(LGCP::TermCounterOwner::extBoard);
      counter.set_ownerId(i);
      counter.set_cnt(5);
      commands.push_back(display);
    }
    LGCP::Command set;
    set.select_display().select_snmp_set().get_commands().push_back(
        systest::namedSet(77, "gatewayCommon", "powerStatus", 0, "99"));
    commands.push_back(set);
    for (size_t from = 0; from < commands.size(); from += 500) {
      std::string bytes;
      size_t const to = std::min(commands.size(), from + 500);
      for (size_t i = from; i < to; ++i)
        bytes += ControllerClient::frame(
            ControllerClient::encode(ControllerClient::command(commands[i], static_cast<long long>(i + 1))));
      ASSERT_TRUE(controller.sendBytes(bytes));
      for (size_t i = from; i < to; ++i) {
        LGCP::Message answer;
        ASSERT_TRUE(systest::receiveAnswer(controller, answer));
        ASSERT_TRUE(ControllerClient::isSuccess(answer)) << ControllerClient::oneLine(answer);
      }
    }

    // The power state's values an agent got, in order: "stored=99" for the
    // stored command, "value=<v>" for the monitored one.
    auto power = [](MonAgent const& agent) {
      std::vector<std::string> out;
      for (MonAgent::Received const& r : agent.received) {
        if (!r.message || !r.message->get_pdu().get_command()) continue;
        MON::SnmpSetCommands const* list = r.message->get_pdu().get_command()->get_snmp_set();
        if (!list) continue;
        for (MON::SnmpSetCommand const& c : list->get_commands()) {
          MON::IniName const* name = c.get_id().get_name();
          if (name && std::string(name->get_name()) == "powerStatus")
            out.push_back((c.get_uniq().getValue() == 77 ? "stored=" : "value=") + std::string(c.get_value()));
        }
      }
      return out;
    };
    // The last board counter's value: the push's values are all there.
    auto lastCounter = [&](MonAgent const& agent) {
      if (counters == 0) return true;
      for (MonAgent::Received const& r : agent.received) {
        if (!r.message || !r.message->get_pdu().get_command()) continue;
        MON::SnmpSetCommands const* list = r.message->get_pdu().get_command()->get_snmp_set();
        if (!list) continue;
        for (MON::SnmpSetCommand const& c : list->get_commands()) {
          MON::IniName const* name = c.get_id().get_name();
          if (name && std::string(name->get_name()) == "extBoardTermCnt" &&
              name->get_index().getValue() == counters - 1)
            return true;
        }
      }
      return false;
    };
    auto pushed = [&](MonAgent& agent) {
      return systest::eventually([&] {
        agent.pump(10);
        std::vector<std::string> const p = power(agent);
        return p.size() >= 2 && lastCounter(agent);
      });
    };
    firstHold.share();
    MonAgent first(firstPort);
    ASSERT_TRUE(pushed(first)) << ::testing::PrintToString(power(first));
    // The second link comes while the first is up: its push goes to both.
    secondHold.share();
    MonAgent second(secondPort);
    ASSERT_TRUE(pushed(second)) << ::testing::PrintToString(power(second));
    for (int i = 0; i < 20; ++i) {
      first.pump(10);
      second.pump(10);
    }
    for (MonAgent* agent : {&first, &second}) {
      std::vector<std::string> const p = power(*agent);
      ASSERT_GE(p.size(), 2u);
      EXPECT_EQ("stored=99", p[0]) << ::testing::PrintToString(p);
      EXPECT_EQ(0u, p[1].rfind("value=", 0)) << ::testing::PrintToString(p);
    }
    EXPECT_EQ(0, daemon.stop()) << daemon.err();
  }
}

}  // namespace
