// What the board's units are given back end to end in molvane-sim: the CAS
// driver, away while the controller sets and opens trunks and channels, is
// given on its return what the controller asked last. The sim's control
// socket takes the CAS device away and brings it back, and its request logs
// show what the drivers were asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/BoardCommands.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::casCommand;
using systest::null;
using Strings = std::vector<std::string>;
using Cmd = LGCP::Command::Id;
using Cas = LGCP::CasCommandSignal::Id;

class Restore : public systest::DaemonTest {
 protected:
  Restore() : DaemonTest(SimSocket::atStart) {}

  // The command's answer is success, with the next seq.
  bool succeeded(LGCP::Command const& command, long long slot = -1) {
    ++seq;
    Strings const got = systest::ask(controller, command, seq, slot);
    std::string const s = "success seq=" + std::to_string(seq) + (slot >= 0 ? " slot=" + std::to_string(slot) : "");
    return std::find(got.begin(), got.end(), s) != got.end();
  }

  long long seq = 0;
};

std::string casSignal(int trunk, int timeslot, int rx, int tx) {
  return "cas : { channel { path " + std::to_string(trunk) + ", timeslot " + std::to_string(timeslot) + " }, rx " +
         std::to_string(rx) + ", tx " + std::to_string(tx) + " }";
}

// CAS is open on trunk 1 timeslot 5 with bits 3. The device goes away, the
// controller sets and opens (each answered success, with no request), and
// the device comes back: the restore opens what the controller asked last,
// with the bits it set last, and reports it as an open does.
TEST_F(Restore, ACasSetOrOpenWhileTheDeviceIsAwayIsWhatTheRestoreOpens) {
  struct Command {
    int trunk, timeslot;
    Cas cmd;
    int bits;
  };
  struct Case {
    const char* what;
    std::vector<Command> away;
    Strings restore;  // the restore's requests
    Strings signals;
    std::vector<std::pair<int, int>> tx;  // the line's transmit bits after, on 1/5 and 1/9
  };
  const Case cases[] = {
      {"a set of 1/5 to 0xA",
       {{1, 5, Cas::set, 0xA}},
       {"openTrunk(1)", "channelOpen(1, 5, tx 10)", "get(1, 5)"},
       {casSignal(1, 0, 0, 0), casSignal(1, 5, 0, 10)},
       {{5, 10}, {9, 0}}},
      {"an open of 1/9 with bits 5",
       {{1, 9, Cas::open, 5}},
       {"openTrunk(1)", "channelOpen(1, 5, tx 3)", "get(1, 5)", "channelOpen(1, 9, tx 5)", "get(1, 9)"},
       {casSignal(1, 0, 0, 0), casSignal(1, 5, 0, 3), casSignal(1, 9, 0, 5)},
       {{5, 3}, {9, 5}}},
      {"an open of trunk 2",
       {{2, 0, Cas::open, 0}},
       {"openTrunk(1)", "channelOpen(1, 5, tx 3)", "get(1, 5)", "openTrunk(2)"},
       {casSignal(1, 0, 0, 0), casSignal(1, 5, 0, 3), casSignal(2, 0, 0, 0)},
       {{5, 3}, {9, 0}}},
      {"all three",
       {{1, 5, Cas::set, 0xA}, {1, 9, Cas::open, 5}, {2, 0, Cas::open, 0}},
       {"openTrunk(1)", "channelOpen(1, 5, tx 10)", "get(1, 5)", "channelOpen(1, 9, tx 5)", "get(1, 9)",
        "openTrunk(2)"},
       {casSignal(1, 0, 0, 0), casSignal(1, 5, 0, 10), casSignal(1, 9, 0, 5), casSignal(2, 0, 0, 0)},
       {{5, 10}, {9, 5}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(succeeded(casCommand(1, 5, Cas::open, 3)));

    sim("set /dev/e1-cas present 0");
    sim("hangup /dev/e1-cas");
    ASSERT_TRUE(systest::eventually([&] { return sim("files /dev/e1-cas").empty(); }, systest::kSlowMs));
    size_t const from = systest::logEnd(daemon, "/dev/e1-cas");
    for (Command const& a : c.away) EXPECT_TRUE(succeeded(casCommand(a.trunk, a.timeslot, a.cmd, a.bits)));
    EXPECT_EQ(Strings{}, systest::requests(daemon, "/dev/e1-cas", from));

    sim("set /dev/e1-cas present 1");
    EXPECT_EQ(c.signals, systest::signals(controller, {-1}, c.signals.size()));
    // The restore runs in one pass: a command answered after it sees all.
    ASSERT_TRUE(succeeded(null(Cmd::query)));
    EXPECT_EQ(c.restore, systest::requests(daemon, "/dev/e1-cas", from));
    for (auto const& ts : c.tx)
      EXPECT_EQ(std::to_string(ts.second), get("/dev/e1-cas tx-bits 1 " + std::to_string(ts.first))) << ts.first;

    // Closed for the next case.
    ASSERT_TRUE(succeeded(casCommand(1, 0, Cas::close)));
    ASSERT_TRUE(succeeded(casCommand(2, 0, Cas::close)));
  }
}

}  // namespace
