// Bursts of legal input never hold the loop: a read full of commands, a
// burst of counter displays over many held counters, many agent links made
// and brought up to date, records waiting on many driver descriptors. Each
// is judged by what the board would reset for, the watchdog's longest gap
// between two writes over the burst (the sim's record of the device), and
// by the daemon's own measure of its longest callback (the status dump's
// dpc, event and timer measures) beside it; every command must be
// answered, in order.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"
#include "core/Event.h"
#include "testing/Commands.h"
#include "testing/DaemonProcess.h"
#include "testing/LoopMeasure.h"
#include "testing/MonAgent.h"
#include "testing/SlotCommands.h"
#include "testing/SnmpSet.h"
#include "testing/UdpSocket.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOOP_SHARE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LOOP_SHARE_ASAN 1
#endif

namespace {

using systest::DaemonProcess;

// Under the watchdog's second, well over a share (some 20 ms of work)
// stretched by a machine at load under the sanitizers: a pass held by a
// whole burst takes well over the second.
constexpr uint32_t kPassBoundUs = 700000;
// The watchdog wants a write every second; the loop pings once a second has
// gone, after the pass under way: the gap is the second and that pass. It
// is the measure; the longest callback, kept beside it, is held to the same
// bound (a loaded machine under the sanitizers stretches a share's callback
// past kPassBoundUs within it).
constexpr uint32_t kGapBoundMs = 1000 + kPassBoundUs / 1000;
constexpr int kSetUpMs = 5 * systest::kSlowMs;

// The stored state the bursts meet. Each display of a new counter walks
// every counter held, so building it grows with the square of their number:
// under the sanitizers a smaller state keeps the set-up within minutes.
#ifdef LOOP_SHARE_ASAN
constexpr int kBoardCounters = 350;
constexpr int kRouterCounters = 175;
constexpr int kAgentLinks = 250;
constexpr int kLinkCounters = 250;
#else
constexpr int kBoardCounters = 2000;
constexpr int kRouterCounters = 1000;
constexpr int kAgentLinks = 1000;
constexpr int kLinkCounters = 1000;
#endif

// The longest callback of the loop so far, in microseconds, from a fresh
// status dump; 0 when none came.
uint32_t longestPassUs(DaemonProcess& daemon, std::string* dump = nullptr) {
  systest::LoopMeasure const m = systest::loopMeasure(daemon);
  if (!m.read) return 0;
  if (dump) *dump = m.text;
  return static_cast<uint32_t>(m.longestUs());
}

// The time of the watchdog's last PING on the daemon's clock (the sim's
// log of the device); 0 when none is logged.
uint32_t lastPingMs(DaemonProcess& daemon) {
  uint32_t last = 0;
  for (std::string const& l : daemon.sim().command("log /dev/misc/gw-wd").lines) {
    size_t const t = l.find(" t=");
    if (t != std::string::npos && l.find(" | \"PING\"") != std::string::npos)
      last = static_cast<uint32_t>(std::strtoul(l.c_str() + t + 3, nullptr, 10));
  }
  return last;
}

// The watchdog's longest gap counts afresh from the gap open now.
void restartWatchdogGap(DaemonProcess& daemon) {
  EXPECT_TRUE(daemon.sim().command("set /dev/misc/gw-wd longest-gap 0").ok);
}

// The watchdog's longest gap since the restart, in milliseconds, taken once
// a PING came after the call, so that the gap around the burst's end counts
// too; UINT32_MAX when none came.
uint32_t watchdogGapMs(DaemonProcess& daemon) {
  uint32_t const before = lastPingMs(daemon);
  if (!systest::eventually([&] { return lastPingMs(daemon) != before; })) return UINT32_MAX;
  auto const answer = daemon.sim().command("get /dev/misc/gw-wd longest-gap");
  if (!answer.ok || answer.lines.size() != 1) return UINT32_MAX;
  return static_cast<uint32_t>(std::strtoul(answer.lines[0].c_str(), nullptr, 10));
}

// The frames of the commands, seq from first on, in one string.
std::string frames(std::vector<LGCP::Command> const& commands, long long first) {
  std::string bytes;
  for (size_t i = 0; i < commands.size(); ++i)
    bytes += ControllerClient::frame(
        ControllerClient::encode(ControllerClient::command(commands[i], first + static_cast<long long>(i))));
  return bytes;
}

// Reads until the answers of seq first .. first + count - 1 came; true when
// they came in that order, each a success, none more than timeoutMs after
// the one before. pauseMs between reads makes a
// slow reader. The stored state a test builds first (each display walks
// every counter held) takes long under the sanitizers: kSetUpMs.
bool answeredInOrder(ControllerClient& controller, long long first, size_t count, std::string& why,
                     int pauseMs = 0, int timeoutMs = systest::kSlowMs) {
  long long next = first;
  int64_t end = systest::nowMs() + timeoutMs;
  while (next < first + static_cast<long long>(count)) {
    if (systest::nowMs() > end) {
      why = "no answer for seq " + std::to_string(next);
      return false;
    }
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    LGCP::Message m;
    if (!controller.receive(m, 5000)) continue;
    if (!m.get_pdu().get_response()) continue;  // a signal
    if (!m.has_seq() || m.get_seq().getValue() != next || !ControllerClient::isSuccess(m)) {
      why = "expected the success of seq " + std::to_string(next) + ", got " + ControllerClient::oneLine(m);
      return false;
    }
    ++next;
    end = systest::nowMs() + timeoutMs;
  }
  return true;
}

LGCP::Command counter(LGCP::TermCounterOwner::NamedNumber owner, int id, int cnt) {
  LGCP::Command display;
  LGCP::TermCounter& counter = display.select_display().select_termCounter();
  counter.set_owner(owner);
  counter.set_ownerId(id);
  counter.set_cnt(cnt);
  return display;
}

LGCP::Command boardCounter(int id, int cnt) { return counter(LGCP::TermCounterOwner::extBoard, id, cnt); }
LGCP::Command routerCounter(int id, int cnt) { return counter(LGCP::TermCounterOwner::router, id, cnt); }

long rssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Agents that accept every link on one port and read everything, without
// decoding: the bytes each connection got.
class RawAgents {
 public:
  explicit RawAgents(uint16_t port) {
    listener_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int one = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_.get(), 4096) != 0)
      std::abort();
  }
  void pump(int waitMs) {
    std::vector<pollfd> fds{{listener_.get(), POLLIN, 0}};
    for (Fd const& c : conns_) fds.push_back({c.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), waitMs) <= 0) return;
    for (int fd; (fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
      conns_.emplace_back(fd);
      bytes.push_back(0);
    }
    char buffer[65536];
    for (size_t i = 0; i < conns_.size(); ++i)
      for (ssize_t n; (n = ::recv(conns_[i].get(), buffer, sizeof buffer, 0)) > 0;) bytes[i] += static_cast<size_t>(n);
  }
  std::vector<size_t> bytes;

 private:
  Fd listener_;
  std::vector<Fd> conns_;
};

std::string agentSection(std::string const& address) {
  return "[snmpagent]\nhost = " + address + "\nname = vozuza\n";
}

// ---- a read full of commands

class QueryBurst : public ::testing::TestWithParam<int> {};

// 6 000 queries in one write, each answered with its response and a
// resource report, read by a controller as fast as it can and by one that
// pauses 1 ms a frame at first (about 1 000 frames a second).
TEST_P(QueryBurst, IsTakenInSharesAndAnsweredInOrder) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess daemon;
  ASSERT_TRUE(daemon.start()) << daemon.err();
  ControllerClient controller;
  ASSERT_TRUE(daemon.connect(controller));
  ASSERT_TRUE(daemon.waitError("controller connect.")) << daemon.err();

  constexpr size_t kQueries = 6000;
  std::vector<LGCP::Command> queries(kQueries, systest::null(LGCP::Command::Id::query));
  std::string const bytes = frames(queries, 1);
  ASSERT_LE(bytes.size(), 65536u);
  restartWatchdogGap(daemon);
  ASSERT_TRUE(controller.sendBytes(bytes));
  std::string why;
  EXPECT_TRUE(answeredInOrder(controller, 1, kQueries, why, GetParam())) << why;
  EXPECT_LT(watchdogGapMs(daemon), kGapBoundMs);
  std::string dump;
  uint32_t const longest = longestPassUs(daemon, &dump);
  EXPECT_GT(longest, 0u);
  EXPECT_LT(longest, kGapBoundMs * 1000) << dump;
  EXPECT_EQ(0, daemon.stop()) << daemon.err().substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(FastAndSlowReader, QueryBurst, ::testing::Values(0, 1),
                         [](::testing::TestParamInfo<int> const& info) {
                           return info.param ? std::string("SlowReader") : std::string("FastReader");
                         });

// ---- counter displays that arrive together

// 2 000 board counters and 1 000 router counters held (350 and 175
// under the sanitizers; the router ones all index 0 for the agents), then
// 100 displays of held ones in one write: each display queues every held
// counter, merged with what is queued for the same item and index; the
// agent gets one value per item and index a flush (the router counters
// collapse to the last), each counter's last value in the end, and the
// burst leaves no memory behind.
TEST(CounterDisplays, ABurstOverManyHeldCountersIsMerged) {
  MOLVANE_REQUIRE_SIM();
  MonAgent agent;
  DaemonProcess daemon;
  daemon.writeConfig(agentSection(agent.address()));
  std::filesystem::create_directories(daemon.path("/var/monitoring"));
  ASSERT_TRUE(daemon.start()) << daemon.err();
  ASSERT_TRUE(systest::eventually([&] {
    agent.pump(10);
    return agent.open() == 1;
  })) << daemon.err();
  ControllerClient controller;
  ASSERT_TRUE(daemon.connect(controller));
  ASSERT_TRUE(daemon.waitError("controller connect.")) << daemon.err();

  std::vector<LGCP::Command> held;
  for (int i = 0; i < kBoardCounters; ++i) held.push_back(boardCounter(i, 1));
  for (int i = 0; i < kRouterCounters; ++i) held.push_back(routerCounter(i, 1));
  std::string why;
  for (size_t from = 0; from < held.size(); from += 1000) {
    size_t const to = std::min(held.size(), from + 1000);
    std::vector<LGCP::Command> part(held.begin() + long(from), held.begin() + long(to));
    ASSERT_TRUE(controller.sendBytes(frames(part, 1 + static_cast<long long>(from))));
    ASSERT_TRUE(answeredInOrder(controller, 1 + static_cast<long long>(from), part.size(), why, 0, kSetUpMs))
        << why;
  }
  ASSERT_TRUE(systest::eventually([&] {
    agent.pump(10);
    return !agent.received.empty();
  }));
  for (int i = 0; i < 20; ++i) agent.pump(10);
  size_t const seen = agent.received.size();
  [[maybe_unused]] long const before = rssKb(daemon.pid());

  std::vector<LGCP::Command> burst;
  for (int i = 0; i < 50; ++i) {
    burst.push_back(boardCounter(i * 7, 1000 + i));
    burst.push_back(routerCounter(kRouterCounters - 1, 5000 + i));
  }
  std::string const bytes = frames(burst, 10000);
  ASSERT_LE(bytes.size(), 65536u);
  restartWatchdogGap(daemon);
  ASSERT_TRUE(controller.sendBytes(bytes));
  EXPECT_TRUE(answeredInOrder(controller, 10000, burst.size(), why)) << why;
  EXPECT_LT(watchdogGapMs(daemon), kGapBoundMs);
  std::string dump;
  uint32_t const longest = longestPassUs(daemon, &dump);
  EXPECT_GT(longest, 0u);
  EXPECT_LT(longest, kGapBoundMs * 1000) << dump;

  // What the agent got for an item and index since the burst: the values,
  // in order.
  auto values = [&](char const* item, int index) {
    std::vector<std::string> out;
    for (size_t i = seen; i < agent.received.size(); ++i) {
      MonAgent::Received const& r = agent.received[i];
      if (!r.message) continue;
      MON::Command const* command = r.message->get_pdu().get_command();
      if (!command || !command->get_snmp_set()) continue;
      for (MON::SnmpSetCommand const& c : command->get_snmp_set()->get_commands()) {
        MON::IniName const* name = c.get_id().get_name();
        if (name && std::string(name->get_name()) == item && name->get_index().getValue() == index)
          out.push_back(c.get_value());
      }
    }
    return out;
  };
  EXPECT_TRUE(systest::eventually([&] {
    agent.pump(10);
    auto const board = values("extBoardTermCnt", 49 * 7);
    auto const router = values("routerTermCnt", 0);
    return !board.empty() && board.back() == "1049" && !router.empty() && router.back() == "5049";
  })) << ::testing::PrintToString(values("extBoardTermCnt", 49 * 7));
  for (int i = 0; i < 20; ++i) agent.pump(10);
  // One value per flush and list at most: never more than the displays'
  // two lists' worth, where each display alone would queue one a router
  // counter held.
  EXPECT_LE(values("routerTermCnt", 0).size(), 2 * burst.size());
  EXPECT_EQ("1000", values("extBoardTermCnt", 0).back());
  EXPECT_EQ("1", values("extBoardTermCnt", 1).back());
#ifndef LOOP_SHARE_ASAN
  // What the burst took is given back (the sanitizer keeps freed memory).
  long const after = rssKb(daemon.pid());
  EXPECT_LT(after - before, 30 * 1024) << before << " kB before, " << after << " kB after";
#endif
  EXPECT_EQ(0, daemon.stop()) << daemon.err().substr(0, 4000);
}

// ---- the first ping, agent links made and brought up to date

// Milliseconds from the watchdog's START to its first PING, on the daemon's
// clock (the sim's log of the device).
uint32_t firstPingMs(DaemonProcess& daemon) {
  std::vector<std::string> log;
  uint32_t start = 0, firstPing = 0;
  bool pinged = false;
  systest::eventually([&] {
    log = daemon.sim().command("log /dev/misc/gw-wd").lines;
    bool started = false;
    pinged = false;
    for (std::string const& l : log) {
      size_t const t = l.find(" t=");
      if (t == std::string::npos) continue;
      uint32_t const when = static_cast<uint32_t>(std::strtoul(l.c_str() + t + 3, nullptr, 10));
      if (!started && l.find(" | \"START\"") != std::string::npos) {
        started = true;
        start = when;
      } else if (started && !pinged && l.find(" | \"PING\"") != std::string::npos) {
        pinged = true;
        firstPing = when;
      }
    }
    return pinged;
  });
  EXPECT_TRUE(pinged) << ::testing::PrintToString(log);
  return pinged ? firstPing - start : UINT32_MAX;
}

// Nothing wakes the loop in its first second: the PING owed since START
// comes all the same, the start-up's time counted against its second.
TEST(FirstPing, ComesWithinASecondOfStart) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess daemon;
  ASSERT_TRUE(daemon.start()) << daemon.err();
  // The sim's control socket would wake the loop: it is asked later.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LT(firstPingMs(daemon), 1000u);
  EXPECT_EQ(0, daemon.stop()) << daemon.err().substr(0, 4000);
}

// Many agent sections (under a raised descriptor limit) and many values
// held when the agent comes: the links are made a batch a pass, the first
// PING comes within a second of START, and the full push to every link
// takes a share a pass.
TEST(ManyAgentLinks, AreMadeAndPushedToInShares) {
  MOLVANE_REQUIRE_SIM();
  constexpr int kLinks = kAgentLinks;
  rlimit limit{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
  rlimit const saved = limit;
  rlim_t const wanted = 4 * kLinks + 200;
  // The hard limit too where this process may raise it.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) limit.rlim_max = wanted;
  limit.rlim_cur = wanted;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &limit))
      << "the descriptor limit could not be raised to " << wanted << " (hard limit " << saved.rlim_max
      << "; raising it takes root or CAP_SYS_RESOURCE)";

  systest::HeldPort agentHold;  // refuses the links until the agents listen there
  uint16_t const port = agentHold.port();
  std::string config;
  for (int i = 0; i < kLinks; ++i) config += agentSection("127.0.0.1:" + std::to_string(port));
  DaemonProcess daemon;
  daemon.writeConfig(config);
  std::filesystem::create_directories(daemon.path("/var/monitoring"));
  ASSERT_TRUE(daemon.start()) << daemon.err();
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_LT(firstPingMs(daemon), 1000u);

  ControllerClient controller;
  ASSERT_TRUE(daemon.connect(controller));
  ASSERT_TRUE(daemon.waitError("controller connect.")) << daemon.err();
  // Values held: counters and stored set values.
  std::vector<LGCP::Command> values;
  for (int i = 0; i < kLinkCounters; ++i) values.push_back(boardCounter(i, 5));
  for (int round = 0; round < 20; ++round) {
    LGCP::Command set;
    auto& list = set.select_display().select_snmp_set().get_commands();
    for (int i = 0; i < 100; ++i)
      list.push_back(systest::namedSet(round * 100 + i, "sip", "value", round * 100 + i, std::to_string(i)));
    values.push_back(set);
  }
  ASSERT_TRUE(controller.sendBytes(frames(values, 1)));
  std::string why;
  ASSERT_TRUE(answeredInOrder(controller, 1, values.size(), why, 0, kSetUpMs)) << why;

  // The agents come: every link connects and gets the push, the stored set
  // values alone some 20 000 octets.
  ASSERT_TRUE(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
  agentHold.share();
  restartWatchdogGap(daemon);
  RawAgents agents(port);
  auto pushedTo = [&] {
    return static_cast<size_t>(
        std::count_if(agents.bytes.begin(), agents.bytes.end(), [](size_t n) { return n >= 20000; }));
  };
  EXPECT_TRUE(systest::eventually([&] {
    agents.pump(20);
    return pushedTo() >= static_cast<size_t>(kLinks);
  })) << pushedTo() << " of " << agents.bytes.size() << " links\n"
      << daemon.err().substr(0, 4000);
  EXPECT_EQ(std::string::npos, daemon.err().find("connection lost")) << daemon.err().substr(0, 4000);
  ASSERT_TRUE(controller.send(ControllerClient::ping(5000)));
  EXPECT_TRUE(answeredInOrder(controller, 5000, 1, why)) << why;
  EXPECT_LT(watchdogGapMs(daemon), kGapBoundMs);
  std::string dump;
  uint32_t const longest = longestPassUs(daemon, &dump);
  EXPECT_GT(longest, 0u);
  EXPECT_LT(longest, kGapBoundMs * 1000) << dump;
  EXPECT_EQ(0, daemon.stop()) << daemon.err().substr(0, 4000);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

// ---- records waiting on many driver descriptors

// Under the sanitizers fewer records a file keep the run within minutes.
#ifdef LOOP_SHARE_ASAN
constexpr int kRtpRecords = 500;
#else
constexpr int kRtpRecords = 2000;
#endif

// The board's 128 RTP channels, each a slot whose /dev/rtp file holds
// packet-detection records (each a signal to the controller), and a
// controller reading as fast as it can: every record comes, in order per
// slot, and no pass serves every file's share at once (the watchdog's gap).
TEST(DriverRecords, ManyFilesWithRecordsWaitingKeepTheWatchdogFed) {
  MOLVANE_REQUIRE_SIM();
  constexpr int kFiles = 128;
  DaemonProcess daemon;
  ASSERT_TRUE(daemon.start()) << daemon.err();
  ControllerClient controller;
  ASSERT_TRUE(daemon.connect(controller));
  ASSERT_TRUE(daemon.waitError("controller connect.")) << daemon.err();
  for (int slot = 0; slot < kFiles; ++slot) {
    LGCP::Command const rtp = systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree());
    ASSERT_EQ("success", systest::answerRtp(daemon, controller, rtp, 1 + slot, slot)) << "slot " << slot;
  }
  ASSERT_EQ(size_t(kFiles), daemon.sim().command("files /dev/rtp").lines.size());

  // The controller's reader: per slot, the timeout field of the next record
  // expected (the records carry 1, 2, ... in it).
  std::map<long long, int> next;
  std::string disorder;
  std::atomic<size_t> got{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    LGCP::Message m;
    while (!stop) {
      if (!controller.receive(m, 100)) continue;
      LGCP::Signal const* signal = ControllerClient::signal(m);
      if (!signal || !signal->get_rtp() || !signal->get_rtp()->get_pd() || !m.has_slot()) continue;
      int const timeout = static_cast<int>(signal->get_rtp()->get_pd()->get_timeout().getValue());
      int& expected = next[m.get_slot().getValue()];
      if (disorder.empty() && timeout != expected + 1)
        disorder = "slot " + std::to_string(m.get_slot().getValue()) + ": record " + std::to_string(timeout) +
                   " after " + std::to_string(expected);
      expected = timeout;
      ++got;
    }
  });
  restartWatchdogGap(daemon);
  std::string raise;
  for (int r = 1; r <= kRtpRecords; ++r)
    raise += "raise-fields /dev/rtp 1 " + std::to_string(r % 2) + " " + std::to_string(r) + "\n";
  bool raised = daemon.sim().sendRaw(raise);
  for (int r = 1; raised && r <= kRtpRecords; ++r) raised = daemon.sim().receive().ok;
  size_t const total = size_t(kFiles) * kRtpRecords;
  int64_t const end = systest::nowMs() + kSetUpMs;
  while (got < total && systest::nowMs() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  reader.join();
  ASSERT_TRUE(raised);
  EXPECT_EQ(total, got.load());
  EXPECT_EQ("", disorder);
  EXPECT_EQ(size_t(kFiles), next.size());
  EXPECT_LT(watchdogGapMs(daemon), kGapBoundMs);
  // The longest callback beside it: many signals in one callback make as
  // many writes to the controller, which a loaded machine can stretch
  // within the watchdog's bound.
  std::string dump;
  uint32_t const longest = longestPassUs(daemon, &dump);
  EXPECT_GT(longest, 0u);
  EXPECT_LT(longest, kGapBoundMs * 1000) << dump;
  EXPECT_EQ(0, daemon.stop()) << daemon.err().substr(0, 4000);
}

}  // namespace
