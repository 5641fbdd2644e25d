// SNMP agents that stall in the middle of a frame, through the whole daemon:
// their unfinished frames never take the packet blocks the controller link
// needs, whether the slot queues have filled the pool down to its reserve or
// a great many agents stall at once. Every controller ping is answered; each
// agent's frame past what the pool lends the agents is dropped with a line
// that names the agent. Agents that each send a full read of frames, more
// than a turn takes, leave the reserve to the controller too, and a live
// agent beside agents stalled in mid-frame keeps its link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "asn1/CoderEnv.h"
#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"
#include "core/Event.h"
#include "monitoring/SnmpAgentCtrl.h"
#include "testing/DaemonProcess.h"
#include "testing/MonAgent.h"

namespace {

using systest::DaemonProcess;

// Agents on ports of their own that accept the gateway's connections, read
// and throw away what it sends, and once told, begin a frame of 65 531
// octets on every connection and send one more octet of it a second (within
// the 3-s frame time-out), never finishing it. A thread of their own keeps
// them going while the test waits for the controller's answers.
class StallingAgents {
 public:
  explicit StallingAgents(int count) {
    for (int i = 0; i < count; ++i) {
      Agent a;
      a.listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(a.listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(a.listener.get(), 8) != 0)
        std::abort();
      socklen_t len = sizeof address;
      ::getsockname(a.listener.get(), reinterpret_cast<sockaddr*>(&address), &len);
      a.address = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
      agents_.push_back(std::move(a));
    }
    thread_ = std::thread([this] { run(); });
  }
  ~StallingAgents() {
    stop_ = true;
    thread_.join();
  }
  StallingAgents(StallingAgents const&) = delete;
  StallingAgents& operator=(StallingAgents const&) = delete;

  std::string const& address(int i) const { return agents_[static_cast<size_t>(i)].address; }
  int size() const { return static_cast<int>(agents_.size()); }
  // Connections accepted so far, over all agents.
  int accepted() const { return accepted_; }
  // From now on every connection, present and future, carries a stalled frame.
  void stall() { stall_ = true; }
  // From now on every connection, present and future, sends these bytes
  // once, in one write as far as its socket takes them.
  void flood(std::string const& bytes) {
    floodBytes_ = bytes;
    flood_ = true;
  }
  // Connections that have sent all of the flood.
  int flooded() const { return flooded_; }

  std::string config() const {
    std::string text;
    for (Agent const& a : agents_) text += "[snmpagent]\nhost = " + a.address + "\nname = vozuza\n";
    return text;
  }

 private:
  struct Connection {
    Fd fd;
    bool started = false;  // its frame begun
    size_t floodSent = 0;
  };
  struct Agent {
    Fd listener;
    std::string address;
    std::vector<Connection> connections;
  };

  void run() {
    int64_t nextOctet = 0;
    std::vector<pollfd> fds;
    static char buffer[65536];
    while (!stop_) {
      fds.clear();
      for (Agent const& a : agents_) {
        fds.push_back({a.listener.get(), POLLIN, 0});
        for (Connection const& c : a.connections) fds.push_back({c.fd.get(), POLLIN, 0});
      }
      ::poll(fds.data(), fds.size(), 20);
      bool const octetDue = stall_ && systest::nowMs() >= nextOctet;
      for (Agent& a : agents_) {
        for (int fd; (fd = ::accept4(a.listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
          // Room for a whole flood in one write.
          int const room = 1 << 18;
          ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
          a.connections.push_back({Fd(fd), false, 0});
          ++accepted_;
        }
        for (Connection& c : a.connections) {
          if (!c.fd) continue;
          ssize_t n;
          while ((n = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
          }
          if (n == 0) {
            c.fd.close();
            continue;
          }
          if (flood_ && c.floodSent < floodBytes_.size()) {
            ssize_t const sent = ::send(c.fd.get(), floodBytes_.data() + c.floodSent,
                                        floodBytes_.size() - c.floodSent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) c.floodSent += static_cast<size_t>(sent);
            if (c.floodSent == floodBytes_.size()) ++flooded_;
          }
          if (stall_ && !c.started) {
            // A header announcing 65 535 octets, and the first octet.
            ::send(c.fd.get(), "\x03\x00\xFF\xFF\x01", 5, MSG_NOSIGNAL | MSG_DONTWAIT);
            c.started = true;
          } else if (octetDue && c.started) {
            ::send(c.fd.get(), "\x01", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          }
        }
      }
      if (octetDue) nextOctet = systest::nowMs() + 1000;
    }
  }

  std::vector<Agent> agents_;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stall_{false};
  std::string floodBytes_;  // set before flood_
  std::atomic<bool> flood_{false};
  std::atomic<int> flooded_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The prefix and the end of the line of a frame dropped for want of a block
// the agents may hold; the agent's address between them.
constexpr char kDropPrefix[] = "TPKT snmpagent.vozuza ";
constexpr char kDropEnd[] = ": frame of 65531 bytes dropped: no packet block to hold it (";

// The agents whose frame was dropped with the line.
int agentsDropped(std::string const& err) {
  std::set<std::string> agents;
  for (size_t at = err.find(kDropEnd); at != std::string::npos; at = err.find(kDropEnd, at + 1)) {
    size_t const from = err.rfind(kDropPrefix, at);
    size_t const address = from + sizeof kDropPrefix - 1;
    if (from != std::string::npos) agents.insert(err.substr(address, at - address));
  }
  return static_cast<int>(agents.size());
}

// Pings on the controller link, each answered before the next goes: how
// many were answered.
int pingsAnswered(ControllerClient& controller, long long& seq, int pings) {
  int answered = 0;
  for (int i = 0; i < pings; ++i, ++seq) {
    if (!controller.send(ControllerClient::ping(seq))) break;
    LGCP::Message answer;
    if (!systest::receiveAnswer(controller, answer) || !answer.has_seq() || answer.get_seq().getValue() != seq) break;
    ++answered;
  }
  return answered;
}

// The answer to a ping in its TPKT frame.
std::string pingAnswerFrame() {
  MON::Message reply;
  reply.get_pdu().select_response().select_ping().select_success();
  std::vector<char> out;
  ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
  if (!ASN1::encode(reply, &env, std::back_inserter(out))) std::abort();
  size_t const total = out.size() + 4;
  return std::string{char(3), char(0), char(total >> 8), char(total & 0xFF)} + std::string(out.begin(), out.end());
}

constexpr char kDecodeError[] = ": receive : decode error!";

// One full read: 65 535 octets of answers to pings, the last frame no MON
// message, so that its decode error line shows the whole read was taken up.
std::string fullRead() {
  constexpr size_t kRead = 65535;
  std::string const answer = pingAnswerFrame();
  size_t const answers = (kRead - 6) / answer.size();
  size_t const last = kRead - answers * answer.size();
  std::string bytes;
  for (size_t i = 0; i < answers; ++i) bytes += answer;
  bytes += std::string{char(3), char(0), char(last >> 8), char(last & 0xFF)} + std::string(last - 4, '\xFF');
  return bytes;
}

// The times of the watchdog writes the sim logged, from the one numbered
// `from` on.
std::vector<long> watchdogWrites(DaemonProcess& daemon, long from = 0) {
  SimControlClient::Answer const log = daemon.sim().command("log /dev/misc/gw-wd " + std::to_string(from));
  std::vector<long> times;
  for (std::string const& line : log.lines) {
    size_t const at = line.find(" t=");
    if (at != std::string::npos && line.find(" write ") != std::string::npos) times.push_back(std::stol(line.substr(at + 3)));
  }
  return times;
}

// The index of the newest watchdog write logged; 0 when none.
long lastWatchdogWrite(DaemonProcess& daemon) {
  SimControlClient::Answer const log = daemon.sim().command("log /dev/misc/gw-wd");
  long last = 0;
  for (std::string const& line : log.lines)
    if (line.find(" write ") != std::string::npos) last = std::stol(line);
  return last;
}

long longestGap(std::vector<long> const& times) {
  long longest = -1;
  for (size_t i = 1; i < times.size(); ++i) longest = std::max(longest, times[i] - times[i - 1]);
  return longest;
}

// The loop pings the watchdog once a second; a pass of the loop delays the
// ping by its length: a second and the bound of a pass the loop tests hold
// on a loaded machine under the sanitizers.
constexpr long kWatchdogGapMs = 1000 + 700;

// Raises this process's descriptor limit (the daemon's is inherited) for
// its life.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t wanted) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit raised = saved_;
    // The hard limit too where this process may raise it.
    if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < wanted) {
      raised.rlim_cur = raised.rlim_max = wanted;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
      raised = saved_;
    }
    raised.rlim_cur = std::min(wanted, saved_.rlim_max);
    if (raised.rlim_cur > saved_.rlim_cur) ::setrlimit(RLIMIT_NOFILE, &raised);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  rlim_t current() const {
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    return now.rlim_cur;
  }
  rlim_t hard() const {
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    return now.rlim_max;
  }

 private:
  rlimit saved_{};
};

// Starts the daemon with the agents' configuration and waits for every
// link and the controller.
void startWithAgents(DaemonProcess& daemon, StallingAgents& agents, ControllerClient& controller) {
  daemon.writeConfig(agents.config());
  std::filesystem::create_directories(daemon.path("/var/monitoring"));
  ASSERT_TRUE(daemon.start()) << daemon.err();
  ASSERT_TRUE(systest::eventually([&] { return agents.accepted() >= agents.size(); }))
      << agents.accepted() << " of " << agents.size() << " agents connected\n"
      << daemon.err().substr(0, 4000);
  ASSERT_TRUE(systest::eventually(
      [&] { return systest::count(daemon.err(), ": connected.") >= static_cast<size_t>(agents.size()); }))
      << daemon.err().substr(0, 4000);
  ASSERT_TRUE(daemon.connect(controller));
  ASSERT_TRUE(daemon.waitError("controller connect.")) << daemon.err();
}

// HDLC link slots that are connected to nothing, so their frames wait in
// their queues, take packages until the pool is down to its reserve.
void fillQueuesToTheReserve(DaemonProcess& daemon, ControllerClient& controller, long long& seq) {
  auto ask = [&](LGCP::Command const& command, long long slot) {
    if (!controller.send(ControllerClient::command(command, seq, slot))) return false;
    LGCP::Message answer;
    bool const ok = systest::receiveAnswer(controller, answer) && answer.has_seq() &&
                    answer.get_seq().getValue() == seq && ControllerClient::isSuccess(answer);
    ++seq;
    return ok;
  };
  std::string const full = "packet blocks left";
  for (long long slot = 10; slot < 30 && daemon.err().find(full) == std::string::npos; ++slot) {
    auto* h = new LGCP::CreateParams(LGCP::CreateParams::Id::hdlcParams);
    h->get_hdlcParams()->set_trunk(1);
    h->get_hdlcParams()->set_log(0);
    h->get_hdlcParams()->set_address(static_cast<unsigned>(slot));
    ASSERT_TRUE(ask(LGCP::Command(LGCP::Command::Id::create, h), slot)) << daemon.err().substr(0, 4000);
    auto packages = [](int n) {
      auto* params = new LGCP::IoctlParams(LGCP::IoctlParams::Id::hdlcPackages);
      for (int i = 0; i < n; ++i) {
        LGCP::HdlcPackage package;
        package.set_body(std::vector<char>{'\x11', '\x22'});
        params->get_hdlcPackages()->push_back(package);
      }
      return LGCP::Command(LGCP::Command::Id::ioctl, params);
    };
    // Success, or refused whole once the pool has too few blocks above its
    // reserve: single packages then take what is left.
    if (!ask(packages(120), slot))
      while (ask(packages(1), slot)) {
      }
  }
  ASSERT_NE(std::string::npos, daemon.err().find(full)) << daemon.err().substr(0, 4000);
}

// HDLC link slots that are connected to nothing, so their frames wait in
// their queues, take packages until the pool is down to its reserve; then
// 40 agents stall in mid-frame: none of their frames finds a block, and the
// controller's frames are all served.
TEST(StalledAgentFrames, LeaveTheReserveToTheControllerWhenTheQueuesAreFull) {
  MOLVANE_REQUIRE_SIM();
  constexpr int kAgents = 40;
  StallingAgents agents(kAgents);
  DaemonProcess daemon;
  ControllerClient controller;
  ASSERT_NO_FATAL_FAILURE(startWithAgents(daemon, agents, controller));

  long long seq = 1;
  ASSERT_NO_FATAL_FAILURE(fillQueuesToTheReserve(daemon, controller, seq));

  // The queues stop at the reserve counting the blocks the command being
  // served holds (its read and its frame): a block or two more are free
  // once it is answered, and the first agents may take them.
  agents.stall();
  int const mostHeld = 2;
  EXPECT_TRUE(systest::eventually([&] { return agentsDropped(daemon.err()) >= kAgents - mostHeld; }))
      << agentsDropped(daemon.err()) << " of " << kAgents << " agents' frames dropped\n"
      << daemon.err().substr(0, 6000);
  EXPECT_EQ(20, pingsAnswered(controller, seq, 20)) << daemon.err().substr(0, 6000);

  std::string const err = daemon.err();
  EXPECT_EQ(std::string::npos, err.find("TPKT no packet block left")) << err.substr(0, 6000);
  EXPECT_EQ(std::string::npos, err.find("no packet block left to read into")) << err.substr(0, 6000);
  // Refused for the reserve, not for the share.
  std::regex const refusal(" of " + std::to_string(SnmpAgentInstance::kFrameBlocks) + " held, ([0-9]+) left\\)");
  int refusals = 0;
  for (std::sregex_iterator it(err.begin(), err.end(), refusal), end; it != end; ++it, ++refusals)
    EXPECT_LE(std::stoul((*it)[1]), packet_pool_reserve) << it->str();
  EXPECT_GE(refusals, kAgents - mostHeld);
  EXPECT_TRUE(daemon.alive());
  EXPECT_EQ(0, daemon.stop()) << daemon.err().substr(0, 4000);
}

// More agents than the pool has blocks (under a raised descriptor limit)
// stall in mid-frame: they hold no more than their share, the rest of their
// frames are dropped each with its line, and the controller is served.
TEST(StalledAgentFrames, HoldNoMoreThanTheirShareHoweverMany) {
  MOLVANE_REQUIRE_SIM();
  constexpr int kAgents = 1100;
  // The links may hold a quarter of the daemon's descriptors; this process
  // holds a listener and a connection for each agent.
  DescriptorLimit limit(8192);
  ASSERT_GE(limit.current(), static_cast<rlim_t>(4 * kAgents + 400))
      << "the descriptor limit could not be raised to " << 4 * kAgents + 400 << " (hard limit " << limit.hard()
      << "; raising it takes root or CAP_SYS_RESOURCE)";
  StallingAgents agents(kAgents);
  DaemonProcess daemon;
  ControllerClient controller;
  ASSERT_NO_FATAL_FAILURE(startWithAgents(daemon, agents, controller));

  agents.stall();
  int const mostHeld = static_cast<int>(SnmpAgentInstance::kFrameBlocks);
  EXPECT_TRUE(systest::eventually([&] { return agentsDropped(daemon.err()) >= kAgents - mostHeld; }))
      << agentsDropped(daemon.err()) << " of " << kAgents << " agents' frames dropped\n"
      << daemon.err().substr(0, 6000);
  long long seq = 1;
  EXPECT_EQ(20, pingsAnswered(controller, seq, 20)) << daemon.err().substr(0, 6000);

  std::string const err = daemon.err();
  EXPECT_NE(std::string::npos, err.find("(" + std::to_string(mostHeld) + " of " + std::to_string(mostHeld) + " held, "))
      << err.substr(0, 6000);
  EXPECT_EQ(std::string::npos, err.find("TPKT no packet block left")) << err.substr(0, 6000);
  EXPECT_EQ(std::string::npos, err.find("no packet block left to read into")) << err.substr(0, 6000);
  EXPECT_TRUE(daemon.alive());
  EXPECT_EQ(0, daemon.stop()) << daemon.err().substr(0, 4000);
}


// The slot queues hold the pool down to its reserve; 40 agents then each
// send one full read of answers, far more frames than a turn takes, so that
// each read's frames wait for many turns. The waiting reads hold no block
// the controller needs: every controller ping is answered, its link kept,
// every frame of each read handed up, and the watchdog pinged in time.
TEST(AgentFullReads, LeaveTheReserveToTheControllerWhenTheQueuesAreFull) {
  MOLVANE_REQUIRE_SIM();
  constexpr int kAgents = 40;
  StallingAgents agents(kAgents);
  DaemonProcess daemon;
  ControllerClient controller;
  ASSERT_NO_FATAL_FAILURE(startWithAgents(daemon, agents, controller));
  long long seq = 1;
  ASSERT_NO_FATAL_FAILURE(fillQueuesToTheReserve(daemon, controller, seq));

  long const before = lastWatchdogWrite(daemon);
  agents.flood(fullRead());
  ASSERT_TRUE(systest::eventually([&] { return agents.flooded() >= kAgents; }))
      << agents.flooded() << " of " << kAgents << " agents sent their read";
  EXPECT_EQ(10, pingsAnswered(controller, seq, 10)) << daemon.err().substr(0, 6000);
  // Bounded while the reads are taken up one after another (a sanitized
  // build on a loaded machine takes a minute for all of them), a stall not.
  size_t taken = 0;
  for (size_t was = 0; systest::eventually([&] {
         taken = systest::count(daemon.err(), kDecodeError);
         return taken >= size_t(kAgents) || taken > was;
       }) && taken < size_t(kAgents);)
    was = taken;
  EXPECT_EQ(size_t(kAgents), taken) << taken << " of " << kAgents << " reads taken up\n" << daemon.err().substr(0, 6000);
  EXPECT_EQ(10, pingsAnswered(controller, seq, 10)) << daemon.err().substr(0, 6000);
  // The gaps from the last ping before the reads to the first after them.
  size_t const served = watchdogWrites(daemon, before).size();
  EXPECT_TRUE(systest::eventually([&] { return watchdogWrites(daemon, before).size() > served; }));
  long const gap = longestGap(watchdogWrites(daemon, before));
  EXPECT_GE(gap, 0);
  EXPECT_LT(gap, kWatchdogGapMs);

  std::string const err = daemon.err();
  EXPECT_EQ(std::string::npos, err.find("no packet block left to read into")) << err.substr(0, 6000);
  EXPECT_EQ(std::string::npos, err.find("TPKT no packet block left")) << err.substr(0, 6000);
  EXPECT_EQ(std::string::npos, err.find("control connection")) << err.substr(0, 6000);
  EXPECT_EQ(size_t(kAgents), systest::count(err, kDecodeError)) << "one bad frame a read";
  EXPECT_EQ(kAgents, agents.accepted()) << "no agent link dropped";
  EXPECT_TRUE(daemon.alive());
  EXPECT_EQ(0, daemon.stop()) << daemon.err().substr(0, 4000);
}

// 72 agents stall in mid-frame, more than the agents' share holds; beside
// them a live agent answers every command with its frame's header and body
// 100 ms apart, each frame held across reads. The stalled frames give their
// blocks to the live agent's once they are old, so its answers get through:
// the stalled agents are dropped for their silence and come back, the live
// one keeps its first link.
TEST(StalledAgentFrames, GiveWayToALiveAgentsFramesSentInTwoParts) {
  MOLVANE_REQUIRE_SIM();
  constexpr int kStalled = 72;
  StallingAgents agents(kStalled);
  MonAgent live;
  live.answer = false;
  live.splitMs = 100;
  DaemonProcess daemon;
  daemon.writeConfig(agents.config() + "[snmpagent]\nhost = " + live.address() + "\nname = vozuza\n");
  std::filesystem::create_directories(daemon.path("/var/monitoring"));
  ASSERT_TRUE(daemon.start()) << daemon.err();
  ASSERT_TRUE(systest::eventually([&] {
    live.pump(10);
    return agents.accepted() >= kStalled && live.accepted == 1;
  })) << agents.accepted() << " of " << kStalled << " agents connected\n"
      << daemon.err().substr(0, 4000);

  // Every block of the share held by a stalled frame before the live agent
  // says anything.
  agents.stall();
  int const refused = kStalled - static_cast<int>(SnmpAgentInstance::kFrameBlocks);
  ASSERT_TRUE(systest::eventually([&] {
    live.pump(10);
    return agentsDropped(daemon.err()) >= refused;
  })) << agentsDropped(daemon.err()) << " agents' frames dropped\n"
      << daemon.err().substr(0, 6000);
  live.answer = true;

  // The stalled agents' 30 s of silence and 10 s to connect again: past the
  // live agent's 40 s on its first link.
  auto const bound = 3 * systest::kSlowMs;
  EXPECT_TRUE(systest::eventually(
      [&] {
        live.pump(10);
        return agents.accepted() >= 2 * kStalled;
      },
      bound))
      << agents.accepted() - kStalled << " of " << kStalled << " stalled agents connected again\n"
      << daemon.err().substr(0, 6000);
  live.pump(10);

  std::string const err = daemon.err();
  EXPECT_EQ(1, live.accepted) << err.substr(0, 6000);
  EXPECT_EQ(1, live.open()) << err.substr(0, 6000);
  EXPECT_EQ(std::string::npos, err.find(live.address() + ": ping timeout")) << err.substr(0, 6000);
  EXPECT_NE(std::string::npos, err.find(": unfinished frame of 65531 bytes dropped: its block taken back"))
      << err.substr(0, 6000);
  EXPECT_TRUE(daemon.alive());
  EXPECT_EQ(0, daemon.stop()) << daemon.err().substr(0, 4000);
}

}  // namespace
