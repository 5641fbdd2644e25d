// Start-up seen from outside: the information signals (SIGUSR2, SIGHUP) sent
// while the daemon is still starting never end it and are acted on once it
// runs; SNMP agent sections past what the descriptors allow never take what
// the board needs (the watchdog, the pid file, the child wait).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testing/DaemonProcess.h"

namespace {

using systest::DaemonProcess;
using systest::eventually;

// A mask line of /proc/<pid>/status ("SigBlk", "SigCgt"); 0 when unreadable.
uint64_t signalMask(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  return 0;
}

uint64_t bit(int sig) { return uint64_t{1} << (sig - 1); }

// A configuration of `keys` keys in a section nobody reads: the daemon reads
// the whole file before it installs its handlers.
std::string configWithKeys(int keys) {
  std::ostringstream text;
  text << "[filler]\n";
  for (int i = 0; i < keys; ++i) text << "key" << i << " = value " << i << "\n";
  return text.str();
}

struct SignalCase {
  const char* name;
  int keys;
  bool mustSeeHeld;  // the start takes long enough that the held signals are seen for sure
};

class StartUpSignals : public ::testing::TestWithParam<SignalCase> {};

// SIGUSR2 and SIGHUP from the first moments on: each time the daemon is
// seen holding them, then once its handlers are in place. It starts, runs,
// writes the status dump and sends the resource report, and ends normally.
TEST_P(StartUpSignals, NeverEndTheDaemonAndAreActedOnOnceItRuns) {
  MOLVANE_REQUIRE_SIM();
  const SignalCase& c = GetParam();
  DaemonProcess d;
  if (c.keys) d.writeConfig(configWithKeys(c.keys));
  ASSERT_TRUE(d.spawn({"--port", std::to_string(d.port())}));
  const uint64_t info = bit(SIGUSR2) | bit(SIGHUP);

  int sentHeld = 0;
  bool handlers = false;
  const int64_t end = systest::nowMs() + systest::kSlowMs;
  while (d.alive() && systest::nowMs() < end) {
    if ((signalMask(d.pid(), "SigCgt") & info) == info) {
      handlers = true;
      break;
    }
    if ((signalMask(d.pid(), "SigBlk") & info) == info) {
      d.signal(SIGUSR2);
      d.signal(SIGHUP);
      ++sentHeld;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(handlers) << "the daemon ended or never installed its handlers: " << d.err();
  if (c.mustSeeHeld) {
    EXPECT_GT(sentHeld, 0) << "the information signals were never held during the start";
  }
  d.signal(SIGUSR2);
  d.signal(SIGHUP);

  ASSERT_TRUE(d.waitOutput("Starting server [")) << d.err();
  EXPECT_TRUE(eventually([&] { return systest::exists(d.path("/var/log/server-status")); }));
  EXPECT_TRUE(d.waitError("update hardware resources")) << d.err();
  EXPECT_TRUE(d.alive());
  EXPECT_EQ(0, d.stop()) << d.err();
}

INSTANTIATE_TEST_SUITE_P(Configurations, StartUpSignals,
                         ::testing::Values(SignalCase{"NoConfiguration", 0, false},
                                           SignalCase{"ALargeConfiguration", 300000, true}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// Lowers this process's descriptor limit for the daemon it starts.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// How many times the watchdog was written text.
int watchdogWrites(DaemonProcess& d, const std::string& text) {
  int n = 0;
  for (const std::string& line : d.sim().command("log /dev/misc/gw-wd").lines)
    if (line.find(" write ") != std::string::npos && line.find(" | \"" + text + "\"") != std::string::npos) ++n;
  return n;
}

// More agent sections than the descriptors allow, every agent accepting:
// the links past a quarter of the limit stay inert with one line, and the
// board has its watchdog, its pid file, its child wait and its controller.
TEST(StartUpDescriptors, AgentSectionsPastTheLimitNeverTakeWhatTheBoardNeeds) {
  MOLVANE_REQUIRE_SIM();
  constexpr int kLimit = 128;
  constexpr int kSections = 300;
  // One listener takes every connection (the kernel accepts them into its
  // backlog; nobody needs to call accept).
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(listener, 1024));
  socklen_t length = sizeof a;
  ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length));
  const std::string host = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  DaemonProcess d;
  std::string config;
  for (int i = 0; i < kSections; ++i) config += "[snmpagent]\nhost = " + host + "\nname = vozuza\n";
  d.writeConfig(config);
  {
    DescriptorLimit limit(kLimit);
    ASSERT_TRUE(d.spawn({"--port", std::to_string(d.port())}));
  }
  ASSERT_TRUE(d.waitOutput("Starting server [")) << d.err();

  const std::string said = "snmpagent: " + std::to_string(kSections - kLimit / 4) +
                           " sections left inert: agent links may hold " + std::to_string(kLimit / 4) + " of the " +
                           std::to_string(kLimit) + " descriptors\n";
  EXPECT_TRUE(d.waitError(said)) << d.err();
  EXPECT_TRUE(systest::exists(d.path("/var/run/server.pid")));
  EXPECT_TRUE((signalMask(d.pid(), "SigCgt") & bit(SIGCHLD)) != 0) << "no child wait";
  ControllerClient c;
  ASSERT_TRUE(d.connect(c));
  ASSERT_TRUE(c.send(ControllerClient::ping(5)));
  EXPECT_EQ("80 01 05 40", systest::answerHex(c, systest::kSlowMs)) << d.err();
  EXPECT_TRUE(eventually([&] { return watchdogWrites(d, "PING") >= 2; })) << d.err();
  EXPECT_EQ(1, watchdogWrites(d, "START"));

  const std::string err = d.err();
  for (const char* fault : {"fail to open watchdog", "cannot write /var/run/server.pid", "initialize fails",
                            "open fail", "Too many open files"})
    EXPECT_EQ(std::string::npos, err.find(fault)) << fault << " in: " << err;
  EXPECT_EQ(0, d.stop()) << d.err();
  ::close(listener);
}

}  // namespace
