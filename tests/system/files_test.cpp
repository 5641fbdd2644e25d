// The files the whole daemon opens, when something other than a regular file
// stands at their path: a FIFO that no program opens the other end of, or a
// device. The loop never waits on one: the file is refused with one line,
// and the controller's pings are answered and the watchdog fed all the
// while. A configuration file that is no regular file is refused at start,
// as a missing one, and the daemon starts on its defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"
#include "testing/MonAgent.h"

namespace {

using systest::DaemonProcess;
using systest::eventually;

// The PINGs the watchdog got so far.
size_t pings(DaemonProcess& d) {
  return d.sim().command("log /dev/misc/gw-wd").matching("| \"PING\"").size();
}

// Whatever a row needs beside the daemon.
struct Peers {
  ControllerClient controller;
  MonAgent agent;
};

struct Row {
  const char* name;  // of the case
  const char* path;  // board path
  bool device;       // a link to /dev/zero (a device without end) instead of a FIFO
  std::function<void(DaemonProcess&, Peers&)> trigger;
  std::string line;  // what the daemon says
};

// The case's name in the test's output.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

void connect(DaemonProcess& d, Peers& p) {
  ASSERT_TRUE(d.connect(p.controller));
  ASSERT_TRUE(d.waitError("controller connect.")) << d.err();
}

const std::vector<Row>& rows() {
  auto nothing = [](DaemonProcess&, Peers&) {};  // the start, or the probes after it
  static const std::vector<Row> table = {
      {"ConfigurationFifo", "/usr/local/etc/server.conf", false, nothing,
       "RegularFile: refused /usr/local/etc/server.conf: not a regular file\n"},
      {"ConfigurationDevice", "/usr/local/etc/server.conf", true, nothing,
       "RegularFile: refused /usr/local/etc/server.conf: not a regular file\n"},
      {"PidFile", "/var/run/server.pid", false, nothing,
       "Linux::Run: cannot write /var/run/server.pid: Invalid argument\n"},
      {"StatusDump", "/var/log/server-status", false, [](DaemonProcess& d, Peers&) { d.signal(SIGUSR2); },
       "dump status error\n"},
      {"TermCounter", "/var/monitoring/term_cnts/router", false,
       [](DaemonProcess& d, Peers& p) {
         connect(d, p);
         LGCP::Command display;
         LGCP::TermCounter& counter = display.select_display().select_termCounter();
         counter.set_owner(LGCP::TermCounterOwner::router);
         counter.set_cnt(12);
         ASSERT_TRUE(p.controller.send(ControllerClient::command(display, 3)));
         LGCP::Message answer;
         ASSERT_TRUE(systest::receiveAnswer(p.controller, answer));
       },
       "FAIL create temporary file </var/monitoring/term_cnts/router> with code=22\n"},
      {"BuildVersion", "/var/version", false, nothing, "RegularFile: refused /var/version: not a regular file\n"},
      {"Framer", "/proc/driver/hdlc/peb22554/0", false, nothing,
       "RegularFile: refused /proc/driver/hdlc/peb22554/0: not a regular file\n"},
      {"Temperature", "/proc/temperature", false, nothing,
       "RegularFile: refused /proc/temperature: not a regular file\n"},
      // The search for the local controller program, when the controller leaves.
      {"ProcessStat", "/proc/4242/stat", false,
       [](DaemonProcess& d, Peers& p) {
         connect(d, p);
         p.controller.close();
       },
       "RegularFile: refused /proc/4242/stat: not a regular file\n"},
      // Read when an SNMP agent connects.
      {"DriverVersion", "/proc/voice/version", false,
       [](DaemonProcess& d, Peers& p) {
         eventually([&] {
           p.agent.pump(10);
           return d.err().find("/proc/voice/version") != std::string::npos;
         });
       },
       "RegularFile: refused /proc/voice/version: not a regular file\n"},
  };
  return table;
}

// Removes what the row made before the daemon's files are looked at (a
// FIFO at the pid file would stop the fixture's own read).
class Remove {
 public:
  explicit Remove(std::string path) : path_(std::move(path)) {}
  ~Remove() { ::unlink(path_.c_str()); }

 private:
  std::string path_;
};

class BoardFiles : public ::testing::TestWithParam<Row> {};

TEST_P(BoardFiles, AFifoOrADeviceWhereTheLoopExpectsAFileNeverStopsIt) {
  MOLVANE_REQUIRE_SIM();
  const Row& row = GetParam();
  Peers peers;
  DaemonProcess d;
  d.writeConfig("[snmpagent]\nhost = " + peers.agent.address() + "\nname = vesk\n");
  const std::string host = d.path(row.path);
  std::filesystem::remove(host);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  if (row.device)
    ASSERT_EQ(0, ::symlink("/dev/zero", host.c_str()));
  else
    ASSERT_EQ(0, ::mkfifo(host.c_str(), 0644));
  Remove remove(host);

  ASSERT_TRUE(d.start()) << d.err();
  ASSERT_TRUE(d.sim().isConnected());
  row.trigger(d, peers);
  EXPECT_TRUE(d.waitError(row.line)) << d.err();

  // The loop goes on: a ping is answered, the watchdog gets its next PING.
  // A controller that comes back while the daemon still ends the last link
  // is refused: it connects again until it is served.
  ControllerClient& pinger = peers.controller;
  EXPECT_TRUE(eventually([&] {
    if (!pinger.isConnected() && !d.connect(pinger)) return false;
    if (pinger.send(ControllerClient::ping(5)) && systest::answerHex(pinger, 2000) == "80 01 05 40") return true;
    pinger.close();
    return false;
  }));
  const size_t before = pings(d);
  EXPECT_TRUE(eventually([&] { return pings(d) > before; }));
  EXPECT_EQ(0, d.stop()) << d.err();
}

INSTANTIATE_TEST_SUITE_P(Paths, BoardFiles, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
