// The board's shared event devices end to end in molvane-sim: the CAS
// driver hanging up while trunks and channels are open. Devices are hung up
// through the sim control socket; the controller sees the signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::describe;
using systest::null;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;

// Generous: a sanitized daemon on a loaded machine.
constexpr int kWaitMs = 10000;

// ---- commands ------------------------------------------------------------------------

LGCP::Command casCommand(int path, int timeslot, LGCP::CasCommandSignal::Id cmd, int bits = 0) {
  LGCP::Command command;
  LGCP::CasCommand& c = command.select_ioctl().select_cas();
  c.get_channel().set_path(path);
  c.get_channel().set_timeslot(timeslot);
  c.get_cmd() = LGCP::CasCommandSignal(cmd);
  if (auto v = dynamic_cast<ASN1::INTEGER*>(c.get_cmd().getSelection())) v->setValue(bits);
  return command;
}

class BoardEvents : public systest::DaemonTest {
 protected:
  BoardEvents() : DaemonTest(SimSocket::atStart) {}

  // The command with the next seq; its answer and the signals around it.
  Strings ask(LGCP::Command const& command, long long slot = -1) {
    ++seq;
    return systest::ask(controller, command, seq, slot);
  }
  bool succeeded(LGCP::Command const& command, long long slot = -1) {
    Strings got = ask(command, slot);
    std::string const s = "success seq=" + std::to_string(seq) + (slot >= 0 ? " slot=" + std::to_string(slot) : "");
    return std::find(got.begin(), got.end(), s) != got.end();
  }

  Strings sim(std::string const& command, std::string const& text = "") {
    return systest::simLines(daemon, command, text);
  }

  // The next n signals of the slots (-1: signals without a slot), waiting as
  // long as they take up to kWaitMs; fewer when no more came.
  Strings signals(std::set<long long> const& slots, size_t n) {
    Strings out;
    int64_t const end = systest::nowMs() + kWaitMs;
    LGCP::Message m;
    while (out.size() < n) {
      int const left = static_cast<int>(end - systest::nowMs());
      if (left <= 0 || !controller.receive(m, left)) break;
      if (!ControllerClient::signal(m) || systest::daemonNoise(m)) continue;
      if (slots.count(m.has_slot() ? static_cast<long long>(m.get_slot().getValue()) : -1)) out.push_back(describe(m));
    }
    return out;
  }

  long long seq = 0;
};

// ---- CAS ------------------------------------------------------------------------------------

// The CAS driver hangs its descriptor up and so gives up every trunk and
// channel opened on it. The daemon opens the device again and, on it, each
// trunk and channel that was open, with the transmit bits it last set,
// reporting them as an open does; the received bits of those channels are
// reported again as they change. A channel closed before stays closed.
TEST_F(BoardEvents, AHungUpCasDeviceComesBackWithTheTrunksAndChannelsThatWereOpen) {
  using Cas = LGCP::CasCommandSignal::Id;
  sim("set /dev/e1-cas rx-bits 3 2 6");
  ASSERT_TRUE(succeeded(casCommand(3, 2, Cas::open, 5)));
  ASSERT_TRUE(succeeded(casCommand(0, 1, Cas::open, 1)));
  ASSERT_TRUE(succeeded(casCommand(0, 4, Cas::open, 2)));
  ASSERT_TRUE(succeeded(casCommand(0, 1, Cas::set, 9)));
  ASSERT_TRUE(succeeded(casCommand(0, 4, Cas::close)));
  Strings const files = sim("files /dev/e1-cas");
  ASSERT_EQ(1u, files.size());

  sim("hangup /dev/e1-cas");
  ASSERT_TRUE(daemon.waitError("cas interface closed [cause=end of file]", kWaitMs)) << daemon.err();
  EXPECT_EQ((Strings{"cas : { channel { path 0, timeslot 0 }, rx 0, tx 0 }",
                     "cas : { channel { path 0, timeslot 1 }, rx 0, tx 9 }",
                     "cas : { channel { path 3, timeslot 0 }, rx 0, tx 0 }",
                     "cas : { channel { path 3, timeslot 2 }, rx 6, tx 5 }"}),
            signals({-1}, 4));
  Strings const now = sim("files /dev/e1-cas");
  ASSERT_EQ(1u, now.size());
  EXPECT_NE(files[0], now[0]) << "a new open file";
  EXPECT_EQ(Strings{"9"}, sim("get /dev/e1-cas tx-bits 0 1"));
  EXPECT_EQ(Strings{"5"}, sim("get /dev/e1-cas tx-bits 3 2"));
  EXPECT_EQ(Strings{"0"}, sim("get /dev/e1-cas tx-bits 0 4"));

  // The line changes on each channel that was open.
  sim("set /dev/e1-cas rx-bits 3 2 10");
  sim("set /dev/e1-cas rx-bits 0 1 3");
  EXPECT_EQ((Strings{"cas : { channel { path 3, timeslot 2 }, rx 10, tx 5 }",
                     "cas : { channel { path 0, timeslot 1 }, rx 3, tx 9 }"}),
            signals({-1}, 2));
}

}  // namespace
