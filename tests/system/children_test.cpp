// The daemon's child programs around a lost controller link and a destroy,
// end to end in molvane-sim with stand-ins at the board's paths: the
// watchdog is fed through the grace second of a link loss (with no slot, and
// with two PPP daemons that take 50 ms and 0.4 s to end beside a T.38
// program), each PPP daemon ends by itself within that second and no ended
// child is killed; a T.38 program that ignores SIGTERM is killed a little
// after 5 s, its channel freed, and is not left behind when the daemon
// stops; a destroy sent together with its create always ends the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "core/MuxTime.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/Standin.h"

namespace {

using systest::connect;
using systest::describe;
using systest::eventually;
using systest::null;
using systest::trunk;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;

constexpr const char* kPppd = "/usr/local/sbin/pppd";
constexpr const char* kSlowPppd = "/usr/local/sbin/pppd-slow";
constexpr const char* kT38 = "/usr/local/sbin/t38";

// The loop pings the watchdog 1000 ms apart, later on a busy machine (by
// up to kBusyMs here); a wait that feeds it nothing for a second shows as
// 1600 ms and more, since the link is lost 600 ms after a PING: a gap no
// slow machine makes shorter, kept apart from the busy bound by 150 ms.
constexpr uint32_t kPingGapMs = 1000;
constexpr uint32_t kBusyMs = 450;
constexpr uint32_t kLossAfterPingMs = 600;

LGCP::Command modem(std::string const& program) {
  auto* params = new LGCP::CreateParams(Create::modem);
  TERM::ModemParams& m = *params->get_modem();
  m.set_cid("5550001");
  m.set_cdid("100");
  m.set_execfile(program);
  return LGCP::Command(Cmd::create, params);
}

// The numbers that follow each occurrence of prefix in text, up to the next
// character that is not a digit.
std::vector<int> numbersAfter(std::string const& text, std::string const& prefix) {
  std::vector<int> out;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    out.push_back(std::atoi(text.c_str() + at + prefix.size()));
  return out;
}

class ChildrenDaemon : public systest::DaemonTest {
 protected:
  void SetUp() override {
    MOLVANE_REQUIRE_SIM();
    standins = std::make_unique<standin::Standins>(daemon.root());
    ASSERT_TRUE(standins->install(kPppd)) << "no molvane-standin";
    ASSERT_TRUE(standins->install(kSlowPppd));
    standins->configure(kPppd, "hup-delay 50\n");
    standins->configure(kSlowPppd, "hup-delay 400\n");
    std::filesystem::copy_file(MOLVANE_T38_STANDIN, daemon.path(kT38));
    DaemonTest::SetUp();
  }

  Strings ask(LGCP::Command const& command, long long seq, long long slot) {
    return systest::ask(controller, command, seq, slot);
  }
  // No channel of the multi-channel controller is allocated.
  bool channelsFree() {
    Strings const held = sim("get /dev/mcc/ctl channels");
    return std::all_of(held.begin(), held.end(), [](std::string const& l) { return l.empty(); });
  }
  void t38Conf(std::string const& text) { std::ofstream(daemon.path("/usr/local/sbin/t38.conf")) << text; }

  // The PINGs the watchdog got, by time (the daemon's milliseconds).
  std::vector<uint32_t> pings() {
    std::vector<uint32_t> out;
    for (std::string const& l : sim("log /dev/misc/gw-wd")) {
      size_t const t = l.find(" t=");
      if (t != std::string::npos && l.find(" | \"PING\"") != std::string::npos)
        out.push_back(static_cast<uint32_t>(std::strtoul(l.c_str() + t + 3, nullptr, 10)));
    }
    return out;
  }

  // The daemon's milliseconds when the link was lost and when it took a
  // controller again.
  struct Loss {
    uint32_t lost, back;
  };

  // Closes the controller link kLossAfterPingMs after a PING, connects
  // again once the daemon has seen the loss and waits until it has taken
  // the new link.
  Loss loseLink() {
    size_t const closed = systest::count(daemon.err(), "control connection ");
    size_t const taken = systest::count(daemon.err(), "controller connect.");
    std::vector<uint32_t> const before = pings();
    uint32_t ping = 0;
    EXPECT_TRUE(eventually([&] {
      std::vector<uint32_t> const now = pings();
      if (now.empty() || (!before.empty() && now.back() == before.back())) return false;
      ping = now.back();
      return true;
    }));
    while (Mux::milliseconds() - ping < kLossAfterPingMs) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Loss loss{Mux::milliseconds(), 0};
    controller.close();
    EXPECT_TRUE(eventually([&] { return systest::count(daemon.err(), "control connection ") > closed; }));
    EXPECT_TRUE(daemon.connect(controller));
    EXPECT_TRUE(eventually([&] { return systest::count(daemon.err(), "controller connect.") > taken; }))
        << daemon.err();
    loss.back = Mux::milliseconds();
    return loss;
  }

  // The longest time between two PINGs around the loss: from the last one
  // before it to the first after the daemon took the link again.
  uint32_t longestGap(Loss const& loss) {
    std::vector<uint32_t> p = pings();
    uint32_t longest = 0;
    for (size_t i = 1; i < p.size(); ++i)
      if (static_cast<int32_t>(p[i] - loss.lost) > 0 && static_cast<int32_t>(p[i - 1] - loss.back) < 0)
        longest = std::max(longest, p[i] - p[i - 1]);
    return longest;
  }

  // The wait status with which the daemon saw pid end; -1 when it has not.
  int endOf(int pid) {
    std::vector<int> s = numbersAfter(daemon.err(), "terminate child process, pid=" + std::to_string(pid) + " status=");
    return s.empty() ? -1 : s.back();
  }

  // The T.38 programs the daemon started so far.
  std::vector<int> t38Programs() { return numbersAfter(daemon.err(), "t38soft: t38 daemon["); }

  // A T.38 slot at slot whose program runs with its own handlers; its pid.
  int runningT38(long long seq, long long slot) {
    Strings made = ask(systest::t38Soft(), seq, slot);
    EXPECT_FALSE(made.empty());
    EXPECT_EQ("success seq=" + std::to_string(seq) + " slot=" + std::to_string(slot), made.empty() ? "" : made[0]);
    int pid = 0;
    EXPECT_TRUE(eventually([&] {
      std::vector<int> started = t38Programs();
      if (started.empty()) return false;
      pid = started.back();
      return std::filesystem::exists(daemon.path("/usr/local/sbin/t38." + std::to_string(pid) + ".args"));
    }));
    return pid;
  }

  std::unique_ptr<standin::Standins> standins;
};

TEST_F(ChildrenDaemon, LinkLossWithoutSlotsKeepsTheWatchdogFed) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Loss const loss = loseLink();
    EXPECT_LE(longestGap(loss), kPingGapMs + kBusyMs) << ::testing::PrintToString(pings());
    // The grace is a whole second.
    EXPECT_GE(loss.back - loss.lost, 1000u);
  }
  EXPECT_EQ(Strings{"started"}, sim("get /dev/misc/gw-wd state"));
}

// Two PPP daemons that end 50 ms and 0.4 s after SIGHUP, and a T.38 program
// that ends at once on SIGTERM: each PPP daemon ends by itself in the grace
// (the T.38 program's end does not cut it short), none is killed, the
// watchdog is fed throughout.
TEST_F(ChildrenDaemon, LinkLossGivesEachPppdItsGraceBesideAT38Program) {
  EXPECT_EQ("success seq=1 slot=1", ask(modem(kPppd), 1, 1).at(0));
  EXPECT_EQ("success seq=2 slot=2", ask(modem(kSlowPppd), 2, 2).at(0));
  EXPECT_EQ("success seq=3 slot=3", ask(trunk(0, 1), 3, 3).at(0));
  EXPECT_EQ("success seq=4 slot=4", ask(trunk(0, 2), 4, 4).at(0));
  Strings got = ask(connect(3), 5, 1);
  EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "success seq=5 slot=1")) << ::testing::PrintToString(got);
  got = ask(connect(4), 6, 2);
  EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "success seq=6 slot=2")) << ::testing::PrintToString(got);
  int const t38Pid = runningT38(7, 5);

  std::map<std::string, int> pppd;
  for (const char* program : {kPppd, kSlowPppd}) {
    ASSERT_TRUE(eventually([&] { return standins->pids(program).size() == 1; })) << program;
    pppd[program] = standins->pids(program)[0];
    ASSERT_TRUE(standins->waitFor(program, pppd[program], "started")) << program;
  }

  Loss const loss = loseLink();
  for (const char* program : {kPppd, kSlowPppd}) {
    SCOPED_TRACE(program);
    Strings const journal = standins->journal(program, pppd[program]);
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ((Strings{"hup", "exit 0"}), Strings(journal.end() - 2, journal.end()));
    EXPECT_EQ(0, endOf(pppd[program])) << daemon.err();
  }
  EXPECT_EQ(SIGTERM, endOf(t38Pid)) << daemon.err();
  EXPECT_EQ(std::string::npos, daemon.err().find("killing")) << daemon.err();
  EXPECT_LE(longestGap(loss), kPingGapMs + kBusyMs) << ::testing::PrintToString(pings());
  // The modems went back to the driver, the channel with its program.
  EXPECT_EQ(Strings{""}, sim("get /dev/mctl allocated"));
  EXPECT_TRUE(eventually([&] { return channelsFree(); })) << "every channel is free";
}

TEST_F(ChildrenDaemon, AT38ProgramThatIgnoresSigtermIsKilledAndNotLeftBehind) {
  t38Conf("ignore-term\n");
  int const pid = runningT38(1, 5);
  std::string const signals = daemon.path("/usr/local/sbin/t38." + std::to_string(pid) + ".signals");

  // The answer does not wait for the program.
  int64_t const destroyed = systest::nowMs();
  EXPECT_EQ(Strings{"success seq=2 slot=5"}, ask(null(Cmd::destroy), 2, 5));
  EXPECT_TRUE(eventually([&] { return systest::readFile(signals) == "SIGTERM\n"; })) << "it got SIGTERM";
  ASSERT_TRUE(eventually([&] { return endOf(pid) != -1; })) << daemon.err();
  EXPECT_LE(systest::nowMs() - destroyed, 6000);
  EXPECT_EQ(SIGKILL, endOf(pid));
  EXPECT_TRUE(eventually([&] { return channelsFree(); })) << "its channel is free";
  // The slot number and a channel serve again.
  int const next = runningT38(3, 5);
  EXPECT_NE(pid, next);

  // A program still there when the daemon stops goes with it.
  EXPECT_EQ(Strings{"success seq=4 slot=5"}, ask(null(Cmd::destroy), 4, 5));
  EXPECT_EQ(0, daemon.stop()) << daemon.err();
  // As sub-reaper this process inherits what the daemon left behind.
  EXPECT_TRUE(eventually([&] { return ::waitpid(next, nullptr, WNOHANG) == next || ::kill(next, 0) != 0; }));
  if (::kill(next, 0) == 0) ::kill(next, SIGKILL);  // nothing left behind by a failure here
}

// The destroy that comes in the same read as its create reaches the program
// however early: each ends on its SIGTERM, none needs SIGKILL, every channel
// is free again.
TEST_F(ChildrenDaemon, CreateAndDestroySentTogetherEndEveryProgram) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    long long const seq = 10 + 2 * round;
    std::string const both =
        ControllerClient::frame(ControllerClient::encode(ControllerClient::command(systest::t38Soft(), seq, 5))) +
        ControllerClient::frame(ControllerClient::encode(ControllerClient::command(null(Cmd::destroy), seq + 1, 5)));
    ASSERT_TRUE(controller.sendBytes(both));
    Strings answers;
    LGCP::Message m;
    for (int64_t end = systest::nowMs() + systest::kSlowMs; answers.size() < 2 && systest::nowMs() < end;)
      if (controller.receive(m, 100) && !ControllerClient::signal(m)) answers.push_back(describe(m));
    EXPECT_EQ((Strings{"success seq=" + std::to_string(seq) + " slot=5", "success seq=" + std::to_string(seq + 1) +
                                                                           " slot=5"}),
              answers);
  }
  std::vector<int> const programs = t38Programs();
  EXPECT_EQ(static_cast<size_t>(kRounds), programs.size());
  EXPECT_TRUE(eventually([&] {
    return std::all_of(programs.begin(), programs.end(), [&](int pid) { return endOf(pid) != -1; });
  })) << daemon.err();
  for (int pid : programs) EXPECT_EQ(SIGTERM, endOf(pid)) << pid;
  EXPECT_EQ(std::string::npos, daemon.err().find("killing")) << daemon.err();
  EXPECT_TRUE(eventually([&] { return channelsFree(); })) << "every channel is free";
}

}  // namespace
