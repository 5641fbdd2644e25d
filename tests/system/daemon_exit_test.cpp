// The end of a daemon in daemon mode while a program it started writes
// without pause, with no logger, with one that stalls and with one that
// reads: SIGTERM ends it within its time (the log client's last second
// included), its pid file gone and its status 0, and a new daemon takes
// the board at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/DaemonProcess.h"
#include "testing/Processes.h"
#include "testing/SlotCommands.h"

namespace {

using systest::DaemonProcess;
using systest::eventually;
using Strings = std::vector<std::string>;
using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;

constexpr const char* kFaxReceiver = "/usr/local/bin/fax";
constexpr const char* kLine = "fax: read error on modem, retrying";
// How long an ending daemon may take here: its log client's last second
// and what is left of the exit, with room for a loaded machine. A daemon
// held by what its programs write never ends while they write.
constexpr int kEndMs = 15000;

enum class LoggerKind { none, stalled, reading };

// The fax receiver's program: it keeps both pipes full, its standard error
// through a child of its own that outlives it.
void installWriter(DaemonProcess& d) {
  std::string const path = d.path(kFaxReceiver);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "#!/bin/sh\nyes '" << kLine << "' >&2 &\nexec yes '" << kLine << "'\n";
  ::chmod(path.c_str(), 0755);
}

// A fax receiver (a modem with fax and no arguments) answering on a trunk
// timeslot: its program starts.
bool startFaxReceiver(ControllerClient& c, long long slot) {
  auto* params = new LGCP::CreateParams(Create::modem);
  TERM::ModemParams& m = *params->get_modem();
  m.set_cid("5550001");
  m.set_cdid("100");
  m.include_fax();
  long long const seq = slot * 10;
  return systest::answerTo(c, LGCP::Command(Cmd::create, params), seq, slot) == "success" &&
         systest::answerTo(c, systest::trunk(0, static_cast<unsigned>(slot)), seq + 1, slot + 1) == "success" &&
         systest::answerTo(c, systest::connect(static_cast<unsigned>(slot + 1)), seq + 2, slot) == "success";
}

// What the processes running `yes` under pid have written so far.
long long written(int pid) {
  long long total = 0;
  for (int child : proctest::childrenOf(pid)) {
    if (proctest::exeOf(child).find("yes") != std::string::npos) {
      std::ifstream io("/proc/" + std::to_string(child) + "/io");
      for (std::string key; io >> key;) {
        long long value = 0;
        io >> value;
        if (key == "wchar:") total += value;
      }
    }
    total += written(child);
  }
  return total;
}

class DaemonExit : public ::testing::TestWithParam<LoggerKind> {};

TEST_P(DaemonExit, SigtermEndsTheDaemonWhileAProgramKeepsItsPipesFull) {
  MOLVANE_REQUIRE_SIM();
  DaemonProcess first;
  installWriter(first);
  if (GetParam() != LoggerKind::none) {
    ASSERT_TRUE(first.syslog().bound());
  }
  ControllerClient c;
  std::string const pidText = systest::servingInDaemonMode(first, c);
  ASSERT_FALSE(pidText.empty()) << first.err();
  int const daemon = std::atoi(pidText.c_str());
  if (GetParam() == LoggerKind::stalled) {
    ASSERT_TRUE(first.syslog().pause());
    first.syslog().fillQueue();
  }

  // The program runs and has written far more than its pipes hold.
  ASSERT_TRUE(startFaxReceiver(c, 1)) << first.err();
  ASSERT_TRUE(eventually([&] { return written(daemon) > (1 << 20); })) << written(daemon);
  if (GetParam() == LoggerKind::reading) {
    EXPECT_NE("", first.syslog().waitFor(kLine));
  }

  int64_t const begin = systest::nowMs();
  EXPECT_EQ(0, first.stop(kEndMs)) << "still running after " << kEndMs << " ms";
  int64_t const took = systest::nowMs() - begin;
  RecordProperty("end_ms", static_cast<int>(took));

  // The board is free at once: a new daemon on it serves.
  DaemonProcess second;
  second.shareRoot(first);
  ASSERT_TRUE(second.spawn({"--port", std::to_string(first.port())}));
  ASSERT_TRUE(second.waitOutput("Starting server [")) << second.err();
  EXPECT_EQ(std::string::npos, second.err().find("running already")) << second.err();
  ControllerClient again;
  ASSERT_TRUE(eventually([&] { return again.connect(first.port(), "127.0.0.1", 200) || !second.alive(); }));
  ASSERT_TRUE(again.send(ControllerClient::ping(5))) << second.err();
  EXPECT_EQ("80 01 05 40", systest::answerHex(again));
  EXPECT_EQ(0, second.stop()) << second.err();

  // The programs lost their reader with the first daemon: they end (a
  // sub-reaper gets them as children).
  EXPECT_TRUE(eventually([] {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    for (int child : proctest::childrenOf(::getpid()))
      if (proctest::exeOf(child).find("yes") != std::string::npos) return false;
    return true;
  }));
}

INSTANTIATE_TEST_SUITE_P(Logger, DaemonExit,
                         ::testing::Values(LoggerKind::none, LoggerKind::stalled, LoggerKind::reading),
                         [](::testing::TestParamInfo<LoggerKind> const& info) {
                           switch (info.param) {
                             case LoggerKind::none:
                               return std::string("None");
                             case LoggerKind::stalled:
                               return std::string("Stalled");
                             case LoggerKind::reading:
                               break;
                           }
                           return std::string("Reading");
                         });

}  // namespace
