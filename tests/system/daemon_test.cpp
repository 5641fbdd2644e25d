// The whole daemon's life as a process: the start line, the process-id file,
// the watchdog it keeps fed, the bound of the simulated board's request logs,
// an orderly stop on SIGTERM or SIGINT, the status file on SIGUSR2, the
// resources signal on SIGHUP and daemon mode's logging to the system logger.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "core/SysLog.h"
#include "core/Version.h"
#include "testing/DaemonProcess.h"
#include "testing/FileFaults.h"

namespace {

using systest::DaemonProcess;
using systest::eventually;
using systest::exists;
using systest::readFile;
using systest::servingInDaemonMode;
using systest::startInDaemonMode;

const std::string kTag = Version::current.tag();

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The lines of one model in the exit log.
std::vector<std::string> exitLogOf(const DaemonProcess& d, const std::string& model) {
  std::vector<std::string> all = lines(readFile(d.path("/sim-requests.log")));
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : all) {
    if (l.compare(0, 3, "== ") == 0)
      in = l == "== " + model;
    else if (in)
      out.push_back(l);
  }
  return out;
}

// The texts written to the watchdog, in order, from log lines.
std::vector<std::string> watchdogTexts(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& l : log) {
    size_t at = l.find(" write ");
    size_t quote = l.find(" | \"");
    if (at != std::string::npos && quote != std::string::npos) out.push_back(l.substr(quote + 4, l.size() - quote - 5));
  }
  return out;
}

TEST(Daemon, StartsWritesItsPidFileFeedsTheWatchdogAndStopsOnSigterm) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess d;
  ASSERT_TRUE(d.start()) << d.err();
  EXPECT_EQ("Starting server [" + kTag + "], port=" + std::to_string(d.port()) + "\n", d.out());
  std::string pidFile = readFile(d.path("/var/run/server.pid"));
  EXPECT_EQ(std::to_string(d.pid()), pidFile.substr(0, pidFile.find_last_not_of('\n') + 1));

  // While it runs: started, and pinged at least once a second.
  SimControlClient& sim = d.sim();
  ASSERT_TRUE(sim.isConnected());
  std::vector<std::string> texts;
  EXPECT_TRUE(eventually([&] {
    texts = watchdogTexts(sim.command("log /dev/misc/gw-wd").lines);
    return texts.size() >= 3;
  }));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ("START", texts[0]);
  for (size_t i = 1; i < texts.size(); ++i) EXPECT_EQ("PING", texts[i]);
  EXPECT_EQ(std::vector<std::string>{"started"}, sim.command("get /dev/misc/gw-wd state").lines);

  EXPECT_EQ(0, d.stop());
  EXPECT_NE(std::string::npos, d.err().find("Mux: terminating...\n")) << d.err();
  EXPECT_FALSE(exists(d.path("/var/run/server.pid")));
  EXPECT_FALSE(exists(d.path("/sim-control")));

  // To the end: the last word the watchdog got was STOP, then the close.
  std::vector<std::string> log = exitLogOf(d, "/dev/misc/gw-wd");
  texts = watchdogTexts(log);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ("START", texts.front());
  EXPECT_EQ("STOP", texts.back());
  ASSERT_FALSE(log.empty());
  EXPECT_NE(std::string::npos, log.back().find(" close file=")) << log.back();
}

// A failure made through the control socket reaches the running daemon: the
// next PING fails and is reported, and the loop goes on feeding the watchdog.
// A port the test hands the daemon that another program listens on first
// (one that shares addresses, so the hold does not keep it off): the start
// is made again on new ports, and the controller reaches the daemon there.
TEST(Daemon, AStartWhosePortAnotherProgramTookIsMadeAgainOnANewOne) {
  MOLVANE_REQUIRE_SIM();
  struct Case {
    const char* name;
    bool authPort;    // else the controller's
    bool daemonMode;  // else in the foreground
  } const cases[] = {
      {"the controller's port", false, false},
      {"the authentication port", true, false},
      {"the controller's port in daemon mode", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonProcess d;
    d.movePort(52000);
    const uint16_t taken = c.authPort ? d.movedPort(52000) : d.port();
    // The other program.
    int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(taken);
    ASSERT_EQ(0, ::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(other, 1));

    ControllerClient controller;
    if (c.daemonMode) {
      ASSERT_FALSE(servingInDaemonMode(d, controller).empty()) << d.err();
    } else {
      ASSERT_TRUE(d.start()) << d.err();
      ASSERT_TRUE(d.connect(controller));
    }
    EXPECT_NE(taken, c.authPort ? d.movedPort(52000) : d.port());
    EXPECT_TRUE(controller.send(ControllerClient::ping(4)));
    EXPECT_EQ("80 01 04 40", systest::answerHex(controller));
    EXPECT_EQ(0, d.stop()) << d.err();
    ::close(other);
  }
}

TEST(Daemon, WatchdogFailureMadeThroughTheControlSocketIsReported) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess d;
  ASSERT_TRUE(d.start()) << d.err();
  SimControlClient& sim = d.sim();
  ASSERT_TRUE(sim.isConnected());
  ASSERT_TRUE(sim.command("fail /dev/misc/gw-wd write EIO").ok);
  EXPECT_TRUE(d.waitError("Mux: ping watchdog failed: Input/output error\n")) << d.err();
  std::vector<std::string> failed = sim.command("log /dev/misc/gw-wd").matching(" -> -1 EIO | \"PING\"");
  EXPECT_EQ(1u, failed.size());
  EXPECT_TRUE(eventually([&] {
    std::vector<std::string> texts = watchdogTexts(sim.command("log /dev/misc/gw-wd").lines);
    return texts.size() >= 3;  // START, the failed PING, the next one
  }));
  EXPECT_EQ(0, d.stop());
}

// Sets an environment variable for the daemons started while it lives.
class Environment {
 public:
  Environment(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~Environment() { ::unsetenv(name_); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  const char* name_;
};

// A bound of 0 keeps no request for a long run; the board works on. A bound
// that is no count stops the start.
TEST(Daemon, RequestLogBoundIsSetWhenItStarts) {
  MOLVANE_REQUIRE_SIM();
  {
    Environment bound("MOLVANE_SIM_LOG_LIMIT", "0");
    DaemonProcess d;
    ASSERT_TRUE(d.start()) << d.err();
    SimControlClient& sim = d.sim();
    ASSERT_TRUE(sim.isConnected());
    EXPECT_EQ(std::vector<std::string>{"started"}, sim.command("get /dev/misc/gw-wd state").lines);
    std::vector<std::string> models = sim.command("models").lines;
    ASSERT_FALSE(models.empty());
    for (const std::string& m : models) EXPECT_NE(std::string::npos, m.find(" requests=0")) << m;
    EXPECT_EQ(0, d.stop());
    std::string exitLog = readFile(d.path("/sim-requests.log"));
    EXPECT_NE(std::string::npos, exitLog.find("== /dev/hal\n")) << exitLog;
    for (const std::string& l : lines(exitLog)) EXPECT_EQ(0u, l.find("== ")) << l;
  }
  Environment bad("MOLVANE_SIM_LOG_LIMIT", "many");
  DaemonProcess d;
  EXPECT_EQ(2, d.runToEnd({"--port", std::to_string(d.port())}));
  EXPECT_EQ("molvane-sim: MOLVANE_SIM_LOG_LIMIT: not a count of requests 'many'\n", d.err());
}

TEST(Daemon, SigintStopsItLikeSigterm) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess d;
  ASSERT_TRUE(d.start()) << d.err();
  ControllerClient c;
  ASSERT_TRUE(d.connect(c));
  d.signal(SIGINT);
  EXPECT_TRUE(c.waitClosed(systest::kSlowMs));
  EXPECT_EQ(0, d.wait());
  EXPECT_NE(std::string::npos, d.err().find("Mux: terminating...\n")) << d.err();
  EXPECT_FALSE(exists(d.path("/var/run/server.pid")));
}

TEST(Daemon, Sigusr2WritesTheStatusFileAndTriesAgainAfterAFailure) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess d;
  ASSERT_TRUE(d.start()) << d.err();
  const std::string status = d.path("/var/log/server-status");

  // Not writable (a folder in its place): reported, and the next signal
  // tries again.
  std::filesystem::create_directories(status);
  d.signal(SIGUSR2);
  EXPECT_TRUE(d.waitError("dump status error\n"));
  std::filesystem::remove(status);

  d.signal(SIGUSR2);
  std::vector<std::string> got;
  ASSERT_TRUE(eventually([&] {
    got = lines(readFile(status));
    return !got.empty() && got.back().empty();
  })) << readFile(status);
  ASSERT_GE(got.size(), 10u);
  EXPECT_EQ("server status information.", got[0]);
  EXPECT_EQ("version : " + kTag, got[1]);
  EXPECT_EQ(0u, got[2].find("dpc transition measurement (min/max/cur/counter): ")) << got[2];
  EXPECT_EQ(0u, got[3].find("event transition measurement (min/max/cur/counter): ")) << got[3];
  EXPECT_EQ(0u, got[4].find("timer transition measurement (min/max/cur/counter): ")) << got[4];
  std::string text = readFile(status);
  for (const char* title : {"name", "events", "count", "handler", "fd", "measure"})
    EXPECT_NE(std::string::npos, text.find(title)) << title;
  EXPECT_NE(std::string::npos, text.find("POLLIN")) << text;
  EXPECT_NE(std::string::npos, text.find("attached")) << text;
  // The sim's own control socket is not one of the daemon's handlers.
  EXPECT_EQ(std::string::npos, text.find("sim-control")) << text;
  EXPECT_EQ(0, d.stop());
}

TEST(Daemon, SighupSendsTheControllerTheResourcesWithoutASlot) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess d;
  ASSERT_TRUE(d.start()) << d.err();
  ControllerClient c;
  ASSERT_TRUE(d.connect(c));
  ASSERT_TRUE(d.waitError("controller connect."));

  // The daemon's own signals (trunk status) may come before and after.
  auto nextQuery = [&](LGCP::Message& m) {
    const int64_t end = systest::nowMs() + systest::kSlowMs;
    for (int left; (left = static_cast<int>(end - systest::nowMs())) > 0 && c.receive(m, left);)
      if (const LGCP::Signal* s = ControllerClient::signal(m))
        if (s->is(LGCP::Signal::Id::query)) return true;
    return false;
  };
  d.signal(SIGHUP);
  LGCP::Message m;
  ASSERT_TRUE(nextQuery(m)) << ControllerClient::hex(c.lastPayload());
  EXPECT_FALSE(m.has_slot()) << ControllerClient::text(m);
  EXPECT_FALSE(m.has_seq()) << ControllerClient::text(m);
  EXPECT_TRUE(d.waitError("update hardware resources\n")) << d.err();

  // Again: one more, and the link stays.
  d.signal(SIGHUP);
  ASSERT_TRUE(nextQuery(m));
  EXPECT_TRUE(eventually([&] { return systest::count(d.err(), "update hardware resources\n") == 2u; })) << d.err();
  EXPECT_EQ(0, d.stop());
}

TEST(Daemon, DaemonModeLogsTheStartLineToTheSystemLogger) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess d;
  ASSERT_TRUE(d.syslog().bound());
  ASSERT_TRUE(d.spawn({"--port", std::to_string(d.port()), "-D"}));
  pid_t first = d.pid();
  // The process started leaves at once; the daemon goes on in a child.
  EXPECT_EQ(0, d.wait());

  const std::string line = "Starting server [" + kTag + "], port=" + std::to_string(d.port());
  std::string message = d.syslog().waitFor(line);
  ASSERT_FALSE(message.empty()) << d.err();
  // "<daemon.notice>Mmm dd hh:mm:ss mlv-<tag>: text"
  EXPECT_EQ(0u, message.find("<29>")) << message;
  EXPECT_NE(std::string::npos, message.find(" mlv-" + kTag + ": " + line)) << message;
  EXPECT_EQ("", d.out());

  std::string pidText;
  ASSERT_TRUE(eventually([&] {
    pidText = readFile(d.path("/var/run/server.pid"));
    return !pidText.empty();
  }));
  pid_t daemon = static_cast<pid_t>(std::stol(pidText));
  EXPECT_NE(first, daemon);
  ASSERT_TRUE(d.adopt(daemon));

  ControllerClient c;
  ASSERT_TRUE(d.connect(c));
  ASSERT_TRUE(c.send(ControllerClient::ping(5)));
  EXPECT_EQ("80 01 05 40", systest::answerHex(c));

  EXPECT_EQ(0, d.stop());
  EXPECT_FALSE(d.syslog().waitFor("Mux: terminating...").empty());
  EXPECT_FALSE(exists(d.path("/var/run/server.pid")));
}

// The lines of a start in daemon mode come in a burst, faster than the
// logger reads them: its queue holds 10 datagrams. A logger that reads
// promptly, or one that reads only once the daemon runs, gets every one of
// them, in order, and no line is lost.
TEST(Daemon, DaemonModeStartLinesAllReachALoggerThatReads) {
  MOLVANE_REQUIRE_SIM();
  const std::string id = " mlv-" + kTag + ": ";
  for (bool late : {false, true}) {
    SCOPED_TRACE(late ? "logger reads once the daemon runs" : "prompt logger");
    DaemonProcess d;
    ASSERT_TRUE(d.syslog().bound());
    if (late) {
      ASSERT_TRUE(d.syslog().pause());
    }
    ControllerClient c;
    const std::string pidText = servingInDaemonMode(d, c);
    ASSERT_FALSE(pidText.empty()) << d.err();
    if (late) d.syslog().resume();

    const std::vector<std::string> wanted = {
        "Starting server [" + kTag + "], port=" + std::to_string(d.port()),
        "spi: enable channel 0",
        "spi: enable channel 4",
        "spi: enable channel 7",
        "t38 daemon not found!",
    };
    ASSERT_FALSE(d.syslog().waitFor(id + wanted.back()).empty()) << d.err();
    std::vector<std::string> got = d.syslog().messages();
    size_t at = 0;
    for (const std::string& w : wanted) {
      while (at < got.size() && got[at].find(id + w) == std::string::npos) ++at;
      EXPECT_LT(at, got.size()) << "missing or out of order: " << w;
    }
    for (const std::string& m : got) EXPECT_EQ(std::string::npos, m.find("SysLogManager: ")) << m;
    EXPECT_EQ(0, d.stop());
  }
}

// The next query signal (what SIGHUP sends) within timeoutMs; other
// signals of the daemon are passed over.
bool nextQuery(ControllerClient& c, int timeoutMs = systest::kSlowMs) {
  const int64_t end = systest::nowMs() + timeoutMs;
  LGCP::Message m;
  for (int64_t left; (left = end - systest::nowMs()) > 0;)
    if (c.receive(m, static_cast<int>(left)))
      if (const LGCP::Signal* s = ControllerClient::signal(m))
        if (s->is(LGCP::Signal::Id::query)) return true;
  return false;
}

// A system logger that stops reading never stops the daemon: while its
// queue is full the controller is served and the watchdog fed, the lines
// logged meanwhile wait as far as the log client's backlog holds them and
// the rest are lost; once it reads again the lines that waited arrive and
// one line says how many were lost.
// A stopping daemon's last lines meet a logger that reads only after the
// loop has ended: they wait for it, and reach it before the process ends.
TEST(Daemon, AStoppingDaemonsLastLinesReachALoggerThatReadsLate) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess d;
  ASSERT_TRUE(d.syslog().bound());
  ControllerClient c;
  ASSERT_FALSE(servingInDaemonMode(d, c).empty()) << d.err();

  ASSERT_TRUE(d.syslog().pause());
  d.syslog().fillQueue();
  d.signal(SIGTERM);
  // The controller's connection closes after the loop has ended.
  ASSERT_TRUE(c.waitClosed(systest::kSlowMs));
  d.syslog().resume();
  EXPECT_FALSE(d.syslog().waitFor(" mlv-" + kTag + ": Mux: terminating...").empty());
  EXPECT_EQ(0, d.wait());
}

TEST(Daemon, ALoggerThatStopsReadingNeverStopsTheLoop) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess d;
  ASSERT_TRUE(d.syslog().bound());
  ControllerClient c;
  // Served (its log line may be lost to a slow sink at start-up).
  ASSERT_FALSE(servingInDaemonMode(d, c).empty()) << d.err();
  SimControlClient& sim = d.sim();
  ASSERT_TRUE(sim.isConnected());

  ASSERT_TRUE(d.syslog().pause());
  // Full, with filler or with the daemon's own lines still coming from its
  // start (a slow machine): either way the queue takes nothing more.
  const int filled = d.syslog().fillQueue();
  // Each SIGHUP the daemon acts on logs a line, then sends the query
  // signal: more lines than the backlog holds. Signals that come before it
  // acts are acted on once, so the queries count the lines.
  const int sighups = SysLogManager::kBacklogBatches + 20;
  int queries = 0;
  for (const int64_t end = systest::nowMs() + 20 * systest::kSlowMs; queries < sighups && systest::nowMs() < end;) {
    d.signal(SIGHUP);
    while (nextQuery(c, 2)) ++queries;
  }
  ASSERT_GE(queries, sighups);
  ASSERT_TRUE(c.send(ControllerClient::ping(5)));
  EXPECT_EQ("80 01 05 40", systest::answerHex(c));
  const size_t fed = watchdogTexts(sim.command("log /dev/misc/gw-wd").lines).size();
  EXPECT_TRUE(eventually([&] { return watchdogTexts(sim.command("log /dev/misc/gw-wd").lines).size() >= fed + 2; }));

  // The logger reads again: what waited goes, then the count.
  d.syslog().resume();
  ASSERT_TRUE(eventually([&] {
    int n = 0;
    for (const std::string& m : d.syslog().messages()) n += m == "filler";
    return n == filled;
  }));
  // After the filler, what the daemon sent once the logger read again: the
  // SIGHUP lines that waited, then one line with the count of the lines lost.
  const std::string head = "<27>";
  const std::string count = " mlv-" + kTag + ": SysLogManager: ";
  std::vector<std::string> after;
  ASSERT_TRUE(eventually([&] {
    std::vector<std::string> all = d.syslog().messages();
    auto filler = std::find(all.rbegin(), all.rend(), "filler");
    after.assign(filler.base(), all.end());
    for (const std::string& m : after)
      if (m.find(count) != std::string::npos) return true;
    return false;
  }));
  std::vector<std::string> counts;
  unsigned arrived = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i].find("update hardware resources") != std::string::npos) ++arrived;
    if (after[i].find(count) == std::string::npos) continue;
    counts.push_back(after[i]);
    ASSERT_GT(i, 0u);
    // Behind the last line of a SIGHUP (its query logs a second one).
    const std::string& behind = after[i - 1];
    EXPECT_TRUE(behind.find("update hardware resources") != std::string::npos ||
                behind.find("t38 daemon not found!") != std::string::npos)
        << behind;
  }
  ASSERT_EQ(1u, counts.size());
  const std::string& lost = counts[0];
  EXPECT_EQ(0u, lost.find(head)) << lost;
  const size_t at = lost.find(count);
  const unsigned lostLines = static_cast<unsigned>(std::stoul(lost.substr(at + count.size())));
  EXPECT_GT(lostLines, 0u) << lost;
  EXPECT_GT(arrived, 0u) << "the lines that waited arrive";
  // Each SIGHUP line arrived or was counted (other lines may be counted too).
  EXPECT_GE(arrived + lostLines, static_cast<unsigned>(queries)) << lost;
  EXPECT_EQ(" messages lost", lost.substr(lost.find(' ', at + count.size()))) << lost;

  c.close();
  EXPECT_EQ(0, d.stop());
}

// A second daemon started on the board while one runs says so and ends
// before it touches a file or a device: the first keeps its pid file, its
// state files and its devices, and still removes its pid file at the end.
TEST(Daemon, ASecondStartLeavesTheRunningDaemonAlone) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess first;
  ASSERT_TRUE(first.start()) << first.err();
  ASSERT_TRUE(first.sim().isConnected());
  const std::vector<std::string> files = {"/var/run/server.pid", "/var/monitoring/powerstatus",
                                          "/var/monitoring/dip", "/var/monitoring/config_version"};
  ASSERT_TRUE(eventually(
      [&] {
        for (const std::string& f : files)
          if (readFile(first.path(f)).empty()) return false;
        return true;
      },
      10000));
  std::vector<std::string> before;
  for (const std::string& f : files) before.push_back(readFile(first.path(f)));

  DaemonProcess second;
  second.shareRoot(first);
  EXPECT_EQ(1, second.runToEnd({"--port", std::to_string(first.port())}));
  EXPECT_EQ("server is running already, pid " + std::to_string(first.pid()) + "\n", second.err());
  EXPECT_EQ("", second.out());
  // Nor of the first's simulated board: its control socket still answers,
  // and the second wrote no request log.
  SimControlClient board;
  ASSERT_TRUE(board.connect(first.path("/sim-control"))) << "the first's control socket is gone";
  EXPECT_TRUE(board.command("log /dev/hal").ok);
  EXPECT_FALSE(exists(first.path("/sim-requests.log")));

  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(before[i], readFile(first.path(files[i]))) << files[i];
  ControllerClient c;
  ASSERT_TRUE(first.connect(c));
  ASSERT_TRUE(c.send(ControllerClient::ping(5)));
  EXPECT_EQ("80 01 05 40", systest::answerHex(c));
  EXPECT_EQ(0, first.stop());
  EXPECT_FALSE(exists(first.path("/var/run/server.pid")));
}

// Two starts on one board close together: one runs, the other says so in
// one line and ends with status 1, whatever the delay between them.
TEST(Daemon, StartsCloseTogetherOnOneBoardNeverRunTwo) {
  MOLVANE_REQUIRE_SIM();
  for (int delayMs : {0, 5, 10, 15, 20, 30, 40, 50}) {
    SCOPED_TRACE("second start after " + std::to_string(delayMs) + " ms");
    DaemonProcess a, b;
    b.shareRoot(a);
    ASSERT_TRUE(a.spawn({"--port", std::to_string(a.port())}));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ASSERT_TRUE(b.spawn({"--port", std::to_string(b.port())}));
    ASSERT_TRUE(eventually([&] { return !a.alive() || !b.alive(); })) << "both run";
    DaemonProcess& refused = a.alive() ? b : a;
    DaemonProcess& running = a.alive() ? a : b;
    EXPECT_EQ(1, refused.wait());
    EXPECT_EQ(0u, refused.err().find("server is running already")) << refused.err();
    EXPECT_EQ(1u, systest::count(refused.err(), "\n")) << refused.err();
    EXPECT_EQ("", refused.out());
    ControllerClient c;
    ASSERT_TRUE(running.connect(c));
    ASSERT_TRUE(c.send(ControllerClient::ping(5)));
    EXPECT_EQ("80 01 05 40", systest::answerHex(c));
    EXPECT_TRUE(running.alive());
    c.close();
    EXPECT_EQ(0, running.stop());
  }
}

// A second start is refused without a pid file to go by ("/var/run"
// read-only: the first runs on without one), and by a daemon-mode daemon,
// which took the guard over from the process it was started as.
TEST(Daemon, ASecondStartIsRefusedWithoutAPidFileAndByADaemonModeChild) {
  MOLVANE_REQUIRE_SIM();
  for (bool daemonMode : {false, true}) {
    SCOPED_TRACE(daemonMode ? "daemon mode" : "var/run read-only");
    DaemonProcess first, second;
    second.shareRoot(first);
    std::filesystem::create_directories(first.path("/var/run"));
    std::unique_ptr<testfiles::ReadOnlyFolder> readOnly;
    bool pidFolder = false;
    if (!daemonMode) {
      readOnly = std::make_unique<testfiles::ReadOnlyFolder>(first.path("/var/run"));
      // Where no folder can be made read-only to this process, a folder in
      // the pid file's place keeps it from being written all the same.
      if (!readOnly->readOnly()) {
        readOnly.reset();
        pidFolder = std::filesystem::create_directory(first.path("/var/run/server.pid"));
        ASSERT_TRUE(pidFolder);
      }
    }
    std::string running = "server is running already";
    if (daemonMode) {
      ASSERT_TRUE(first.syslog().bound());
      const std::string pidText = startInDaemonMode(first);
      ASSERT_FALSE(pidText.empty()) << first.err();
      running += ", pid " + pidText;
    } else {
      ASSERT_TRUE(first.start()) << first.err();
      EXPECT_TRUE(first.waitError("Linux::Run: cannot write /var/run/server.pid: ")) << first.err();
    }
    ControllerClient c;
    ASSERT_TRUE(first.connect(c));

    EXPECT_EQ(1, second.runToEnd({"--port", std::to_string(second.port())}));
    EXPECT_EQ(running + "\n", second.err());
    EXPECT_EQ("", second.out());
    ASSERT_TRUE(c.send(ControllerClient::ping(5)));
    EXPECT_EQ("80 01 05 40", systest::answerHex(c));
    c.close();
    EXPECT_EQ(0, first.stop());
    EXPECT_EQ(pidFolder, exists(first.path("/var/run/server.pid")));
  }
}

}  // namespace
