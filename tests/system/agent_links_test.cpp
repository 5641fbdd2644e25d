// The links to the SNMP agents in the whole daemon, against agents that
// misbehave: agents that accept and then stop reading never hold the loop
// (by its own measure, no pass lasts long while the controller's displays
// fill their sockets, and each such agent is dropped, to be brought up to date
// by the full push when it connects again); a flood of frames that do not
// decode gets a few lines and a count; a host whose port is beyond 32 bits
// is refused whole, not taken for the port of its low bits; a host that is
// no address, or the daemon's own control listener, is refused with a line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"
#include "core/Event.h"
#include "testing/DaemonProcess.h"
#include "testing/LoopMeasure.h"
#include "testing/MonAgent.h"
#include "testing/SnmpSet.h"

namespace {

using systest::DaemonProcess;

// An agent that accepts the gateway's connections and never reads them; a
// small receive buffer, so that the gateway's side fills soon.
class StalledAgent {
 public:
  StalledAgent() {
    listener_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int small = 4096;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_.get(), 8) != 0)
      std::abort();
    socklen_t len = sizeof a;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  void accept() {
    for (int fd; (fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) held_.emplace_back(fd);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  Fd listener_;
  std::vector<Fd> held_;
  uint16_t port_ = 0;
};

std::string agentSection(std::string const& address) {
  return "[snmpagent]\nhost = " + address + "\nname = vozuza\n";
}

// A display of three set values of 16 000 characters, new ones each round.
LGCP::Command bigDisplay(int round) {
  LGCP::Command command;
  auto& list = command.select_display().select_snmp_set().get_commands();
  for (int i = 0; i < 3; ++i)
    list.push_back(systest::namedSet(round * 3 + i, "sip", "banner", i,
                                     std::to_string(round) + std::string(16000, char('a' + (round + i) % 26))));
  return command;
}

// Milliseconds from sending the message to its answer; -1 when none came.
int64_t answerTime(ControllerClient& controller, LGCP::Message const& message, long long seq) {
  int64_t const start = systest::nowMs();
  if (!controller.send(message)) return -1;
  LGCP::Message answer;
  if (!systest::receiveAnswer(controller, answer) || !answer.has_seq() || answer.get_seq().getValue() != seq)
    return -1;
  return systest::nowMs() - start;
}

// No pass of the loop reaches the watchdog's second: a write held for a
// stalled agent waits that second in its pass (one per agent), whatever the
// machine, while a display costs a few hundred milliseconds at most on a
// loaded machine under the sanitizers.
constexpr long kLongestPassMs = 1000;

class StalledAgents : public ::testing::TestWithParam<int> {};

// Every stalled agent's socket fills while the controller keeps displaying;
// no answer waits for them, and each is dropped once its backlog has not
// moved for a second (or would outgrow its bound).
TEST_P(StalledAgents, NeverHoldTheControllerAndAreDropped) {
  MOLVANE_REQUIRE_SIM();
  int const count = GetParam();
  std::vector<std::unique_ptr<StalledAgent>> agents;
  std::string config;
  for (int i = 0; i < count; ++i) {
    agents.push_back(std::make_unique<StalledAgent>());
    config += agentSection(agents.back()->address());
  }
  DaemonProcess daemon;
  daemon.writeConfig(config);
  std::filesystem::create_directories(daemon.path("/var/monitoring"));
  ASSERT_TRUE(daemon.start()) << daemon.err();
  for (auto const& agent : agents)
    ASSERT_TRUE(daemon.waitError("snmpagent.vozuza " + agent->address() + ": connected.")) << daemon.err();
  ControllerClient controller;
  ASSERT_TRUE(daemon.connect(controller));
  ASSERT_TRUE(daemon.waitError("controller connect.")) << daemon.err();

  auto dropped = [&](std::string const& err) {
    for (auto const& agent : agents)
      if (err.find("snmpagent.vozuza " + agent->address() + ": connection lost") == std::string::npos) return false;
    return true;
  };
  long long seq = 1;
  int64_t worstDisplay = 0, worstPing = 0;
  int rounds = 0;
  for (int64_t end = systest::nowMs() + systest::kSlowMs; systest::nowMs() < end && !dropped(daemon.err());
       ++rounds) {
    for (auto& agent : agents) agent->accept();
    int64_t const display = answerTime(controller, ControllerClient::command(bigDisplay(rounds), seq), seq);
    ++seq;
    ASSERT_GE(display, 0) << "display " << rounds << "\n" << daemon.err().substr(0, 4000);
    int64_t const ping = answerTime(controller, ControllerClient::ping(seq), seq);
    ++seq;
    ASSERT_GE(ping, 0) << "ping " << rounds << "\n" << daemon.err().substr(0, 4000);
    worstDisplay = std::max(worstDisplay, display);
    worstPing = std::max(worstPing, ping);
  }
  std::string const err = daemon.err();
  EXPECT_TRUE(dropped(err)) << rounds << " displays\n" << err.substr(0, 4000);
  // Judged by the daemon's own measure: a write that waits for an agent
  // holds a pass for its second, while a busy machine only stretches the
  // answer times seen from here.
  systest::LoopMeasure const loop = systest::loopMeasure(daemon);
  ASSERT_TRUE(loop.read) << err.substr(0, 4000);
  EXPECT_LT(loop.longestMs(), kLongestPassMs)
      << loop.text << rounds << " displays, answered within " << worstDisplay << " ms, pings within " << worstPing
      << " ms";
  // Each was dropped for its own backlog, with the line that says so.
  for (auto const& agent : agents) {
    std::regex line("SockStream\\[snmpagent\\.vozuza " + agent->address() +
                    "\\]: write (timeout|backlog full), sendbuf=[0-9]+, recvbuf=[0-9]+, free=-?[0-9]+, inq=[0-9]+, "
                    "outq=[0-9]+, backlog=[0-9]+");
    EXPECT_TRUE(std::regex_search(err, line)) << agent->address() << "\n" << err.substr(0, 4000);
  }
  EXPECT_TRUE(daemon.alive());
  EXPECT_EQ(0, daemon.stop()) << daemon.err().substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(TwoAndFour, StalledAgents, ::testing::Values(2, 4),
                         [](::testing::TestParamInfo<int> const& info) {
                           return std::to_string(info.param) + "Agents";
                         });

// An agent that stops reading is dropped; when it reads again, the gateway
// connects anew and the full push brings it the values it missed.
TEST(StalledAgent, IsBroughtUpToDateWhenItConnectsAgain) {
  MOLVANE_REQUIRE_SIM();
  MonAgent agent;  // not pumped: it reads nothing
  DaemonProcess daemon;
  daemon.writeConfig(agentSection(agent.address()));
  std::filesystem::create_directories(daemon.path("/var/monitoring"));
  ASSERT_TRUE(daemon.start()) << daemon.err();
  ASSERT_TRUE(daemon.waitError("snmpagent.vozuza " + agent.address() + ": connected.")) << daemon.err();
  ControllerClient controller;
  ASSERT_TRUE(daemon.connect(controller));
  ASSERT_TRUE(daemon.waitError("controller connect.")) << daemon.err();

  std::string const lost = "snmpagent.vozuza " + agent.address() + ": connection lost";
  long long seq = 1;
  int rounds = 0;
  for (int64_t end = systest::nowMs() + systest::kSlowMs;
       systest::nowMs() < end && daemon.err().find(lost) == std::string::npos; ++rounds) {
    ASSERT_GE(answerTime(controller, ControllerClient::command(bigDisplay(rounds), seq), seq), 0) << daemon.err();
    ++seq;
  }
  ASSERT_NE(std::string::npos, daemon.err().find(lost)) << daemon.err().substr(0, 4000);
  int const last = rounds - 1;

  // Reading again: what was left of the first connection, its end, then the
  // second connection with the full push.
  auto banner = [&](int connection, int index) {
    std::string value;
    for (MonAgent::Received const& r : agent.received) {
      if (r.connection != connection || !r.message) continue;
      MON::Command const* command = r.message->get_pdu().get_command();
      if (!command || !command->get_snmp_set()) continue;
      for (MON::SnmpSetCommand const& c : command->get_snmp_set()->get_commands()) {
        MON::IniName const* name = c.get_id().get_name();
        if (name && std::string(name->get_name()) == "banner" && name->get_index().getValue() == index)
          value = c.get_value();
      }
    }
    return value;
  };
  LGCP::Command const latest = bigDisplay(last);
  auto upToDate = [&] {
    for (int i = 0; i < 3; ++i)
      if (banner(1, i) != std::string(latest.get_display()->get_snmp_set()->get_commands()[i].get_value()))
        return false;
    return true;
  };
  for (int64_t end = systest::nowMs() + systest::kSlowMs; systest::nowMs() < end && !upToDate();) agent.pump(20);
  EXPECT_TRUE(upToDate()) << agent.accepted << " connections\n" << daemon.err().substr(0, 4000);
  EXPECT_EQ(2, agent.accepted);
  EXPECT_EQ(0, daemon.stop()) << daemon.err().substr(0, 4000);
}

// 20 000 frames of two octets that are no MON message: the link stays up,
// the first few get their line, the rest are counted in count lines.
TEST(AgentDecodeErrors, AFloodGetsAFewLinesAndItsCount) {
  MOLVANE_REQUIRE_SIM();
  MonAgent agent;
  DaemonProcess daemon;
  daemon.writeConfig(agentSection(agent.address()));
  std::filesystem::create_directories(daemon.path("/var/monitoring"));
  ASSERT_TRUE(daemon.start()) << daemon.err();
  ASSERT_TRUE(systest::eventually([&] {
    agent.pump(10);
    return agent.open() == 1 && !agent.received.empty();
  })) << daemon.err();

  constexpr int kFrames = 20000;
  std::string const frame("\x03\x00\x00\x06\xFF\xFF", 6);
  std::string batch;
  for (int i = 0; i < 500; ++i) batch += frame;
  for (int i = 0; i < kFrames / 500; ++i) {
    agent.sendBytes(batch);
    agent.pump(0);
  }
  std::string const header = "snmpagent.vozuza " + agent.address() + ": receive : decode error";
  std::regex countLine(header + ": ([0-9]+) more not logged");
  size_t lines = 0;
  unsigned long counted = 0;
  auto tally = [&] {
    std::string const err = daemon.err();
    lines = systest::count(err, header + "!");
    counted = 0;
    for (std::sregex_iterator it(err.begin(), err.end(), countLine), end; it != end; ++it)
      counted += std::stoul((*it)[1]);
    return lines + counted >= kFrames;
  };
  EXPECT_TRUE(systest::eventually([&] {
    agent.pump(10);
    return tally();
  })) << lines << " lines, " << counted << " counted";
  EXPECT_EQ(kFrames, lines + counted);
  // Ten a second at most, and none while the flood goes on.
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 20u);
  EXPECT_EQ(1, agent.accepted) << "the link stayed up";
  EXPECT_EQ(0, daemon.stop()) << daemon.err().substr(0, 4000);
}

// Ports written beyond 32 bits that would come down to a listening agent's
// port: both refused with their line, that agent never reached, and the
// link after them unaffected.
TEST(AgentPort, PortsBeyond32BitsAreRefusedWhole) {
  MOLVANE_REQUIRE_SIM();
  MonAgent wrapped;  // where the low 32 bits of both ports lead
  MonAgent agent;
  DaemonProcess daemon;
  long long const port = wrapped.port();
  std::string const above = "127.0.0.1:" + std::to_string(port + (1LL << 32));
  std::string const below = "127.0.0.1:" + std::to_string(port - (1LL << 32));
  daemon.writeConfig(agentSection(above) + agentSection(below) + agentSection(agent.address()));
  std::filesystem::create_directories(daemon.path("/var/monitoring"));
  ASSERT_TRUE(daemon.start()) << daemon.err();
  for (std::string const& host : {above, below})
    EXPECT_TRUE(daemon.waitError("snmpagent: required key \"host\" has port out of range, value=\"" + host + "\""))
        << daemon.err();

  // The links connect in the order of the file: once the last has its
  // values, the first two would have been accepted long before.
  EXPECT_TRUE(systest::eventually([&] {
    agent.pump(20);
    return !agent.received.empty();
  })) << daemon.err();
  wrapped.pump(100);
  EXPECT_EQ(0, wrapped.accepted);
  EXPECT_EQ(1, agent.accepted);
  EXPECT_EQ(0, daemon.stop()) << daemon.err();
}

// A section whose host reaches the daemon's own control listener would be
// taken for the controller and close every real one: refused with its line,
// the controller served, the link after it unaffected.
TEST(AgentHost, TheControlListenerIsNoAgent) {
  MOLVANE_REQUIRE_SIM();
  for (char const* ip : {"127.0.0.1", "0.0.0.0", "127.1.2.3"}) {
    SCOPED_TRACE(ip);
    MonAgent agent;
    DaemonProcess daemon;
    std::string const self = std::string(ip) + ":" + std::to_string(daemon.port());
    daemon.writeConfig(agentSection(self) + agentSection(agent.address()));
    std::filesystem::create_directories(daemon.path("/var/monitoring"));
    ASSERT_TRUE(daemon.start()) << daemon.err();
    EXPECT_TRUE(daemon.waitError("snmpagent: required key \"host\" names the control listener, value=\"" + self + "\""))
        << daemon.err();
    // The links connect in the order of the file: once the second has its
    // values, the first would have been linked long before.
    EXPECT_TRUE(systest::eventually([&] {
      agent.pump(20);
      return !agent.received.empty();
    })) << daemon.err();
    ControllerClient controller;
    ASSERT_TRUE(daemon.connect(controller)) << daemon.err();
    for (int seq = 4; seq < 7; ++seq) {
      ASSERT_TRUE(controller.send(ControllerClient::ping(seq)));
      EXPECT_EQ("80 01 0" + std::to_string(seq) + " 40", systest::answerHex(controller)) << daemon.err();
    }
    EXPECT_FALSE(controller.closedByPeer());
    EXPECT_EQ(std::string::npos, daemon.err().find("snmpagent.vozuza " + self)) << daemon.err();
    EXPECT_EQ(0, daemon.stop()) << daemon.err();
  }
}

// No name lookup, and no address the host text does not spell: such a host
// is refused with its line, not left at 0.0.0.0 (this host).
TEST(AgentHost, AHostThatIsNoAddressIsRefused) {
  MOLVANE_REQUIRE_SIM();
  MonAgent local;  // where 0.0.0.0 with the port leads
  std::string const port = std::to_string(local.port());
  for (char const* name : {"localhost", "snmp-agent.example", "256.1.1.1", "10.0.0.999"}) {
    std::string const host = std::string(name) + ":" + port;
    SCOPED_TRACE(host);
    MonAgent agent;
    DaemonProcess daemon;
    daemon.writeConfig(agentSection(host) + agentSection(agent.address()));
    std::filesystem::create_directories(daemon.path("/var/monitoring"));
    ASSERT_TRUE(daemon.start()) << daemon.err();
    EXPECT_TRUE(daemon.waitError("snmpagent: required key \"host\" has no IPv4 address, value=\"" + host + "\""))
        << daemon.err();
    EXPECT_TRUE(systest::eventually([&] {
      agent.pump(20);
      return !agent.received.empty();
    })) << daemon.err();
    local.pump(100);
    EXPECT_EQ(0, local.accepted);
    EXPECT_EQ(0, daemon.stop()) << daemon.err();
  }
}

}  // namespace
