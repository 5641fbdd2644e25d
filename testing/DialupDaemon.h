// DialupDaemon: the whole-daemon fixture of the dial-up tests. molvane-sim
// runs with the stand-in (testing/Standin.h) in place of the PPP daemon and
// both fax programs, each doing nothing until it is signalled unless a test
// configures it, and with its authentication socket on a port of the test's
// own (authPort), which the stand-ins learn from the same variable. The
// controller's messages are kept as heard; at the end no stand-in the
// daemon started is left running. Also the modem slot's "activate".
#ifndef MOLVANE_TESTING_DIALUPDAEMON_H
#define MOLVANE_TESTING_DIALUPDAEMON_H

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/Standin.h"

namespace systest {

// "activate" of a modem slot: the link's addresses, remote given.
inline LGCP::Command modemActivate(std::string const& remote) {
  LGCP::Command c;
  TERM::ModemUserParameters& user = c.select_activate().select_modem();
  user.set_remoteAddr(remote);
  user.set_netmask("255.255.255.0");
  user.set_gateway("10.0.0.1");
  user.set_dns("10.0.0.53");
  user.set_mtu(1500);
  return c;
}

class DialupDaemon : public DaemonTest {
 public:
  static constexpr const char* kPppd = "/usr/local/sbin/pppd";
  static constexpr const char* kFax = "/usr/local/sbin/fax";
  static constexpr const char* kFaxReceiver = "/usr/local/bin/fax";

 protected:
  using Strings = std::vector<std::string>;

  void SetUp() override {
    MOLVANE_REQUIRE_SIM();
    standins = std::make_unique<standin::Standins>(daemon.root());
    for (const char* program : {kPppd, kFax, kFaxReceiver}) {
      ASSERT_TRUE(standins->install(program)) << "no molvane-standin";
      standins->configure(program, "");
    }
    daemon.movePort(52000);
    DaemonTest::SetUp();
    authPort = daemon.movedPort(52000);
  }
  void TearDown() override {
    if (standins)
      for (const char* program : {kPppd, kFax, kFaxReceiver})
        for (int pid : standins->pids(program)) end(program, pid);
    DaemonTest::TearDown();
  }

  // Ends a copy that still runs (SIGTERM) and waits for its end.
  void end(const char* program, int pid) {
    if (!running(program, pid)) return;
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(eventually([&] { return !running(program, pid); })) << program << " " << pid;
  }
  // Whether the copy runs still: no exit written, and its process is one of
  // this root (an ended copy's number may be another process's by now).
  bool running(const char* program, int pid) {
    if (!standins->lines(program, pid, "exit ").empty()) return false;
    std::string const environment = readFile("/proc/" + std::to_string(pid) + "/environ");
    return environment.find("MOLVANE_SIM_ROOT=" + daemon.root() + '\0') != std::string::npos;
  }

  // Sends the command; its answer ("success", "error:<cause>", "no
  // answer"), all that came with it heard.
  std::string ask(LGCP::Command const& command, long long seq, long long slot) {
    Strings got = systest::ask(controller, command, seq, slot);
    heard.insert(heard.end(), got.begin(), got.end());
    std::string const mark = " seq=" + std::to_string(seq) + " slot=" + std::to_string(slot);
    for (std::string const& m : got)
      if (m.size() > mark.size() && m.compare(m.size() - mark.size(), mark.size(), mark) == 0 &&
          (m.compare(0, 7, "success") == 0 || m.compare(0, 6, "error:") == 0))
        return m.substr(0, m.size() - mark.size());
    return "no answer";
  }
  // Reads what the controller was sent so far into heard.
  void listen() {
    Strings got = unread(controller);
    heard.insert(heard.end(), got.begin(), got.end());
  }
  // Waits until message has been heard.
  bool hears(std::string const& message) {
    return eventually([&] {
      listen();
      return std::find(heard.begin(), heard.end(), message) != heard.end();
    });
  }
  // The messages heard that hold text.
  Strings heardWith(std::string const& text) const {
    Strings out;
    for (std::string const& m : heard)
      if (m.find(text) != std::string::npos) out.push_back(m);
    return out;
  }

  // The copy of program started with this argument that is not one of
  // before, waited for; 0 when none came.
  int startedWith(const char* program, std::string const& argument, std::vector<int> const& before = {}) {
    int found = 0;
    eventually([&] {
      for (int pid : standins->pids(program)) {
        if (std::find(before.begin(), before.end(), pid) != before.end()) continue;
        Strings const argv = standins->argv(program, pid);
        if (std::find(argv.begin(), argv.end(), argument) != argv.end() &&
            !standins->lines(program, pid, "started").empty())
          found = pid;
      }
      return found != 0;
    });
    return found;
  }

  std::unique_ptr<standin::Standins> standins;
  uint16_t authPort = 0;
  Strings heard;
};

}  // namespace systest

#endif
