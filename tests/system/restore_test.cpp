// What the board's units are given back end to end in molvane-sim: the CAS
// driver, away while the controller sets and opens trunks and channels, is
// given on its return what the controller asked last; the DSP unit, when one
// of two slots sharing a mixer timeslot leaves, is given the delays and
// receive gain of the slot that stays. The sim's control socket takes the
// CAS device away and brings it back, and its request logs show what the
// drivers were asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "core/Hex.h"
#include "hardware/DspDevice.h"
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

// Two slots share a mixer timeslot: an output and an input for the delays,
// two inputs for the receive gain (an output takes none). The one made first
// asks 10, the other 30. When the one that asked last leaves, the unit is
// given back 10, the other's; when the first leaves, the unit keeps 30 with
// no request. The last to leave gives the unit 0.
TEST_F(Restore, ASlotLeavingASharedMixerTimeslotGivesTheUnitBackTheOthersDelaysAndGain) {
  sim("set /dev/mixer unit 0 32 8");
  ASSERT_TRUE(succeeded(null(Cmd::query)));
  unsigned const ts = static_cast<unsigned>(std::stoul(get("/dev/mixer first-timeslot"))) + 3;
  std::string const head = "DSPROC_CONFIGURE ts=" + std::to_string(ts);
  struct Kind {
    const char* what;
    LGCP::Command first, second;  // the creates
    LGCP::Command (*set)(int value);
    std::string (*params)(int value);  // as the unit gets them
    uint32_t fn;
  };
  const Kind kinds[] = {
      {"delays", systest::mixerOut(0, 3), systest::mixerIn(0, 3), [](int v) { return systest::delays(v, v); },
       [](int v) {
         Dsp::Words const p{{static_cast<uint32_t>(v), static_cast<uint32_t>(v), 0}};
         return ext::hexOf(&p, sizeof p);
       },
       Dsp::kDelays},
      {"receive gain", systest::mixerIn(0, 3), systest::mixerIn(0, 3), [](int v) { return systest::rxGain(v); },
       [](int v) {
         Dsp::RxGain p{};
         p.gain_dB = static_cast<int8_t>(v);
         return ext::hexOf(&p, sizeof p);
       },
       Dsp::kRxGain},
  };
  long long const first = 20, second = 21;
  struct Order {
    const char* what;
    long long leaver, stayer;
    std::vector<int> leaving, last;  // the values the unit is given at each leave
  };
  const Order orders[] = {
      {"the one that asked last leaves first", second, first, {10}, {0}},
      {"the one that asked first leaves first", first, second, {}, {0}},
  };
  for (Kind const& k : kinds) {
    for (Order const& o : orders) {
      SCOPED_TRACE(std::string(k.what) + ", " + o.what);
      std::string const request = head + " fn=" + std::to_string(k.fn) + " params=";
      auto given = [&](std::vector<int> const& values) {
        Strings out;
        for (int v : values) out.push_back(request + k.params(v));
        return out;
      };
      ASSERT_TRUE(succeeded(k.first, first));
      ASSERT_TRUE(succeeded(k.second, second));
      size_t from = systest::logEnd(daemon, "/dev/dsp");
      ASSERT_TRUE(succeeded(k.set(10), first));
      ASSERT_TRUE(succeeded(k.set(30), second));
      ASSERT_EQ(given({10, 30}), systest::requests(daemon, "/dev/dsp", from, request));

      from = systest::logEnd(daemon, "/dev/dsp");
      ASSERT_TRUE(succeeded(null(Cmd::destroy), o.leaver));
      EXPECT_EQ(given(o.leaving), systest::requests(daemon, "/dev/dsp", from, request));
      from = systest::logEnd(daemon, "/dev/dsp");
      ASSERT_TRUE(succeeded(null(Cmd::destroy), o.stayer));
      EXPECT_EQ(given(o.last), systest::requests(daemon, "/dev/dsp", from, request));
    }
  }
}

}  // namespace
