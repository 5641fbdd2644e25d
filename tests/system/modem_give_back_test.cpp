// A DSP modem comes back to the driver, end to end in molvane-sim with the
// PPP and fax stand-ins: a connect refused for whatever reason keeps no
// modem (the links, a receiver without input, a source without output),
// and one refused because the receiver has no input is refused before the
// source starts (no signal, no program); a fax receiver that ignores SIGHUP
// and SIGTERM is ended once its slot is gone (destroyed, or the controller
// link lost), and its modem comes back, while until then no other call
// gets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/DialupDaemon.h"

namespace {

using systest::briTrunk;
using systest::connect;
using systest::ext;
using systest::filePlayer;
using systest::hdlcLink;
using systest::null;
using systest::trunk;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;

const std::string kConnectFail = "error:" + std::to_string(LGCP::ErrorCause::connectFail);

LGCP::Command dspModem(bool faxReceiver = false) {
  auto* params = new LGCP::CreateParams(Create::modem);
  TERM::ModemParams& m = *params->get_modem();
  m.set_cid("5550001");
  m.set_cdid("100");
  if (faxReceiver) m.include_fax();
  return LGCP::Command(Cmd::create, params);
}

// A command on a slot.
struct Step {
  std::function<LGCP::Command()> command;
  long long slot;
};

class ModemGiveBack : public systest::DialupDaemon {
 protected:
  void SetUp() override {
    systest::DialupDaemon::SetUp();
    std::filesystem::create_directories(daemon.path("/usr/local/voice"));
    std::ofstream(daemon.path("/usr/local/voice/hello.raw"), std::ios::binary) << std::string(4000, '\x55');
  }

  // The modems the driver has allocated, as "get /dev/mctl allocated".
  std::string allocated() { return get("/dev/mctl allocated"); }
  std::string answer(Step const& step) { return ask(step.command(), ++seq_, step.slot); }
  // What the controller was sent for a refused connect, read up to a mark:
  // the answer alone when nothing started.
  Strings refusedWith(Step const& step) {
    listen();
    heard.clear();
    ask(step.command(), ++seq_, step.slot);
    listen();
    return heard;
  }
  std::string refusal(long long slot) const {
    return kConnectFail + " seq=" + std::to_string(seq_) + " slot=" + std::to_string(slot);
  }
  // A modem at slot connected to a free trunk timeslot gets modem 0 and
  // its PPP daemon.
  void nextCallGetsModemZero(long long slot) {
    std::vector<int> const before = standins->pids(kPppd);
    ASSERT_EQ("success", ask(trunk(1, 5), ++seq_, slot + 1));
    ASSERT_EQ("success", ask(dspModem(), ++seq_, slot));
    ASSERT_EQ("success", ask(connect(slot + 1), ++seq_, slot)) << daemon.err();
    EXPECT_NE(0, startedWith(kPppd, "/dev/mdm0", before)) << daemon.err();
    EXPECT_EQ("0", allocated());
    EXPECT_EQ("success", ask(null(Cmd::destroy), ++seq_, slot));
    EXPECT_EQ("success", ask(null(Cmd::destroy), ++seq_, slot + 1));
  }

  long long seq_ = 0;
};

// Refused connects of DSP modems, as the source or the receiver, each
// answered connectFail: afterwards no modem is allocated, and the next
// call gets modem 0.
TEST_F(ModemGiveBack, ARefusedConnectKeepsNoModem) {
  struct Row {
    const char* name;
    std::vector<Step> setup;
    std::vector<Step> refused;
    const char* why;  // in the daemon's line for each refusal
  };
  auto const modem = [] { return dspModem(); };
  Row const rows[] = {
      // BRI port 3's channel 2 and E1 timeslot 14 are one switch channel;
      // the BRI slot hears another trunk on it. Four modems, every one the
      // driver has, each refused onto that channel.
      {"source, output fed for another link",
       {{[] { return briTrunk(3, 2); }, 16},
        {[] { return trunk(0, 14); }, 17},
        {[] { return trunk(0, 3); }, 18},
        {[] { return connect(16); }, 18},
        {modem, 50},
        {modem, 51},
        {modem, 52},
        {modem, 53}},
       {{[] { return connect(17); }, 50},
        {[] { return connect(17); }, 51},
        {[] { return connect(17); }, 52},
        {[] { return connect(17); }, 53}},
       ": output 14 is fed for another link\n"},
      // The HDLC link's channel serves the line of the trunk that feeds it.
      {"receiver of a link slot serving another line",
       {{[] { return hdlcLink(0, 5); }, 30}, {[] { return trunk(0, 3); }, 31}, {[] { return connect(30); }, 31}, {modem, 50}},
       {{[] { return connect(50); }, 30}},
       ": a link slot's channel serves line "},
      {"receiver without input",
       {{[] { return ext(5, -8080); }, 40}, {modem, 50}},
       {{[] { return connect(40); }, 50}},
       "50:dsp-modem to 40:bri: no input (not activated)\n"},
      {"source without output",
       {{[] { return filePlayer({"missing.raw"}, 0); }, 60}, {modem, 50}},
       {{[] { return connect(50); }, 60}},
       "slot 60:player don't have output stream to 50:dsp-modem\n"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    for (Step const& step : row.setup) ASSERT_EQ("success", answer(step)) << daemon.err();
    size_t const said = systest::count(daemon.err(), row.why);
    for (Step const& step : row.refused) {
      EXPECT_EQ(kConnectFail, answer(step)) << daemon.err();
      EXPECT_EQ("", allocated());
    }
    EXPECT_EQ(said + row.refused.size(), systest::count(daemon.err(), row.why)) << daemon.err();
    nextCallGetsModemZero(70);
    std::vector<long long> slots;
    for (Step const& step : row.setup)
      if (std::find(slots.begin(), slots.end(), step.slot) == slots.end()) slots.push_back(step.slot);
    for (auto it = slots.rbegin(); it != slots.rend(); ++it)
      EXPECT_EQ("success", ask(null(Cmd::destroy), ++seq_, *it)) << *it;
    EXPECT_EQ("", allocated());
  }
}

// A file player and a DSP modem connected to an ext slot that was not
// activated: connectFail and nothing else, no program and no modem; once
// the ext slot is activated the same connect is made.
TEST_F(ModemGiveBack, AConnectToAReceiverWithoutInputStartsNoSource) {
  struct Row {
    const char* name;
    std::function<LGCP::Command()> source;
    bool modem;
  };
  Row const rows[] = {
      {"file player", [] { return filePlayer({"hello.raw"}, 0); }, false},
      {"DSP modem", [] { return dspModem(); }, true},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ("success", ask(ext(5, -8080), ++seq_, 40));
    ASSERT_EQ("success", ask(row.source(), ++seq_, 50));
    Strings const got = refusedWith({[] { return connect(40); }, 50});
    EXPECT_EQ(Strings{refusal(50)}, got) << daemon.err();
    EXPECT_EQ("", allocated());
    EXPECT_EQ(0u, systest::count(daemon.out() + daemon.err(), "pppd executed")) << daemon.err();
    EXPECT_TRUE(standins->pids(kPppd).empty());

    // Activated, it takes the source.
    ASSERT_EQ("success", ask(systest::activate(), ++seq_, 40));
    EXPECT_EQ("success", ask(connect(40), ++seq_, 50)) << daemon.err();
    if (row.modem) {
      EXPECT_NE(0, startedWith(kPppd, "/dev/mdm0")) << daemon.err();
      EXPECT_EQ("0", allocated());
    }
    EXPECT_EQ("success", ask(null(Cmd::destroy), ++seq_, 50));
    EXPECT_EQ("success", ask(null(Cmd::destroy), ++seq_, 40));
    if (row.modem) {
      for (int pid : standins->pids(kPppd)) EXPECT_TRUE(standins->waitFor(kPppd, pid, "exit ")) << pid;
      EXPECT_TRUE(systest::eventually([&] { return allocated().empty(); })) << allocated();
    }
  }
}

// A fax receiver that ignores SIGHUP and SIGTERM, its slot destroyed (the
// answer at once) or the controller link lost: the program is killed and
// its modem comes back; until its end the modem is the program's alone.
class FaxReceiverThatNeverEnds : public ModemGiveBack, public ::testing::WithParamInterface<bool> {};

TEST_P(FaxReceiverThatNeverEnds, IsEndedAndItsModemComesBack) {
  bool const linkLost = GetParam();
  standins->configure(kFaxReceiver, "ignore-hup\nignore-term\n");
  ASSERT_EQ("success", ask(trunk(0, 1), ++seq_, 19));
  ASSERT_EQ("success", ask(dspModem(true), ++seq_, 20));
  ASSERT_EQ("success", ask(connect(19), ++seq_, 20));
  int const pid = startedWith(kFaxReceiver, "receive");
  ASSERT_NE(0, pid) << daemon.err();
  EXPECT_EQ("0", allocated());

  if (linkLost) {
    size_t const closed = systest::count(daemon.err(), "control connection ");
    size_t const taken = systest::count(daemon.err(), "controller connect.");
    controller.close();
    ASSERT_TRUE(systest::eventually([&] { return systest::count(daemon.err(), "control connection ") > closed; }));
    ASSERT_TRUE(daemon.connect(controller));
    ASSERT_TRUE(systest::eventually([&] { return systest::count(daemon.err(), "controller connect.") > taken; }))
        << daemon.err();
  } else {
    EXPECT_EQ("success", ask(null(Cmd::destroy), ++seq_, 20));
  }

  // Its modem is the program's while it runs (looked at before the
  // program, whose end comes first).
  bool heldWhileRunning = true;
  EXPECT_TRUE(systest::eventually([&] {
    bool const free = allocated().empty();
    bool const runs = running(kFaxReceiver, pid);
    heldWhileRunning = heldWhileRunning && !(free && runs);
    return free && !runs;
  })) << daemon.err();
  EXPECT_TRUE(heldWhileRunning);
  EXPECT_EQ(1u, systest::count(daemon.err(), "modem 0: sent HUP to its program (pid " + std::to_string(pid) + ")"))
      << daemon.err();
  EXPECT_EQ(1u, systest::count(daemon.err(), "its program (pid " + std::to_string(pid) + ") isn't terminated, killing"))
      << daemon.err();

  // The next call gets modem 0.
  nextCallGetsModemZero(22);
  if (running(kFaxReceiver, pid)) ::kill(pid, SIGKILL);  // nothing left behind by a failure here
}

INSTANTIATE_TEST_SUITE_P(Slot, FaxReceiverThatNeverEnds, ::testing::Values(false, true),
                         [](::testing::TestParamInfo<bool> const& info) {
                           return std::string(info.param ? "ControllerLinkLost" : "Destroyed");
                         });

}  // namespace
