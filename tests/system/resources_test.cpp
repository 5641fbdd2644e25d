// What a slot holds of the board after it stops holding it, through the whole
// daemon and read back from the simulated drivers: a slot whose destroy waits
// for its child makes no new switch path meanwhile, so its release leaves no
// line fed from its channel and gives its modem back to the driver; a
// digital modem's interface whose line the switch still retries is not
// lent to the next modem until the retry gets through.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/Standin.h"

namespace {

using systest::connect;
using systest::trunk;
using Strings = std::vector<std::string>;
using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;

constexpr const char* kPppd = "/usr/local/sbin/pppd";
// How long the stand-in PPP daemon takes to end after its SIGHUP.
constexpr int kHupDelayMs = 1500;
// When the daemon kills a PPP daemon that outlived its SIGHUP.
constexpr int kKillAfterMs = 5000;

// A modem create; digital asks for a digital data mode, which takes a free
// HDLC interface when there is one.
LGCP::Command modem(bool digital = false) {
  auto* params = new LGCP::CreateParams(Create::modem);
  TERM::ModemParams& m = *params->get_modem();
  m.set_cid("5550001");
  m.set_cdid("100");
  if (digital) {
    m.include_ddm();
    m.get_ddm().push_back(TERM::DigitalDataModeEnum(TERM::DigitalDataModeEnum::ddmV110));
  }
  return LGCP::Command(Cmd::create, params);
}

class SlotResources : public systest::DaemonTest {
 protected:
  void SetUp() override {
    MOLVANE_REQUIRE_SIM();
    standins = std::make_unique<standin::Standins>(daemon.root());
    ASSERT_TRUE(standins->install(kPppd)) << "no molvane-standin";
    standins->configure(kPppd, "hup-delay " + std::to_string(kHupDelayMs) + "\n");
    DaemonTest::SetUp();
  }

  // The answer (or "" when none came) to the command, with the signals
  // before it and after it kept in `heard`.
  std::string answer(LGCP::Command const& command, long long slot) {
    const long long seq = ++seq_;
    Strings got = systest::ask(controller, command, seq, slot);
    heard.insert(heard.end(), got.begin(), got.end());
    for (std::string const& m : got)
      if (m.find(" seq=" + std::to_string(seq) + " ") != std::string::npos) return m.substr(0, m.find(" seq="));
    return "";
  }

  // Whether text has been heard, waiting up to ms for it.
  bool hears(std::string const& text, int ms) {
    LGCP::Message m;
    for (int64_t end = systest::nowMs() + ms;;) {
      if (std::find(heard.begin(), heard.end(), text) != heard.end()) return true;
      const int left = static_cast<int>(end - systest::nowMs());
      if (left <= 0 || !controller.receive(m, left)) return false;
      if (!systest::daemonNoise(m)) heard.push_back(systest::describe(m));
    }
  }

  // "source 256", "byte 213", "off" or "untouched".
  std::string output(int channel) { return get("/dev/hal output " + std::to_string(channel)); }

  std::unique_ptr<standin::Standins> standins;
  Strings heard;
  long long seq_ = 0;
};

std::string cause(LGCP::ErrorCause::NamedNumber c) { return "error:" + std::to_string(static_cast<int>(c)); }

// A DSP modem slot (1) feeds trunk slot 3; its destroy waits for the PPP
// daemon. A "connect" of the slot meanwhile, as a source of trunk slot 4 or
// as its receiver, is refused: the release would leave that path fed, its
// channel held by the switch for good (the modem never given back) and the
// trunk slot linked to a slot that is gone.
TEST_F(SlotResources, ASlotWhoseDestroyWaitsMakesNoNewPath) {
  // The stand-in outlives its SIGHUP here, so the destroy waits for the
  // daemon's kill however slow the machine is.
  standins->configure(kPppd, "hup-delay 600000\n");
  struct Case {
    const char* name;
    long long from;
    long long to;
    int line;  // the output the connect would feed
  };
  // Modem channel 448; trunk {0, 2} is channel 2.
  const Case cases[] = {{"as source", 1, 4, 2}, {"as receiver", 4, 1, 448}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    heard.clear();
    ASSERT_EQ("success", answer(modem(), 1));
    ASSERT_EQ("success", answer(trunk(0, 1), 3));
    ASSERT_EQ("success", answer(trunk(0, 2), 4));
    ASSERT_EQ("success", answer(connect(3), 1));
    ASSERT_EQ("source 448", output(1));
    ASSERT_TRUE(systest::eventually([&] { return standins->pids(kPppd).size() == (&c == cases ? 1u : 2u); }))
        << daemon.err();
    // Its SIGHUP is held only once it says "started".
    ASSERT_TRUE(systest::eventually([&] {
      for (int pid : standins->pids(kPppd))
        if (standins->lines(kPppd, pid, "started").empty()) return false;
      return true;
    })) << daemon.err();
    const std::string before = output(c.line);

    // The destroy's answer waits for the daemon's end.
    const long long destroySeq = ++seq_;
    ASSERT_TRUE(controller.send(ControllerClient::command(LGCP::Command(Cmd::destroy), destroySeq, 1)));
    ASSERT_TRUE(daemon.waitError("01:dsp-modem: sent HUP to pppd.")) << daemon.err();
    EXPECT_EQ(cause(LGCP::ErrorCause::destroyInProgress), answer(connect(c.to), c.from));
    EXPECT_EQ(before, output(c.line));

    ASSERT_TRUE(hears("success seq=" + std::to_string(destroySeq) + " slot=1", kKillAfterMs + systest::kSlowMs))
        << ::testing::PrintToString(heard);
    // Released: the modem is the driver's again and no line is fed from it.
    EXPECT_TRUE(systest::eventually([&] { return get("/dev/mctl allocated").empty(); })) << daemon.err();
    for (int channel : {1, 2, 448}) EXPECT_NE("source 448", output(channel)) << channel;
    EXPECT_NE("source 2", output(448));
    EXPECT_EQ("success", answer(LGCP::Command(Cmd::destroy), 4));
    EXPECT_EQ("success", answer(LGCP::Command(Cmd::destroy), 3));
  }
}

// A digital modem (2) feeds trunk slot 3 from its interface's channel; the
// switch refuses to idle or switch off the line, and the slot goes: the
// switch retries the line, still fed from the channel. Until the retry gets
// through, the interface is not free: a new modem with a digital data mode
// gets a DSP modem, and the line hears nothing new.
TEST_F(SlotResources, AnInterfaceWhoseLineTheSwitchRetriesWaitsForIt) {
  sim("set hdlc interfaces 1");
  auto digitalModems = [&] {
    for (std::string const& m : systest::ask(controller, LGCP::Command(Cmd::query), ++seq_, -1)) {
      const size_t at = m.find("digital-modems ");
      if (at != std::string::npos) return m.substr(at + 15, 1);
    }
    return std::string("?");
  };
  ASSERT_EQ("1", digitalModems());
  ASSERT_EQ("success", answer(modem(true), 2));
  ASSERT_EQ("success", answer(trunk(0, 1), 3));
  ASSERT_EQ("success", answer(connect(3), 2));
  const std::string line = output(1);
  ASSERT_EQ(0u, line.find("source ")) << line;
  ASSERT_NE("source 448", line);

  sim("set /dev/hal stuck 1 EIO");
  ASSERT_EQ("success", answer(LGCP::Command(Cmd::destroy), 2));
  EXPECT_EQ(line, output(1));
  EXPECT_EQ("0", digitalModems());
  ASSERT_EQ("success", answer(modem(true), 4));
  ASSERT_EQ("success", answer(trunk(0, 3), 5));
  ASSERT_EQ("success", answer(connect(5), 4));
  EXPECT_EQ("source 448", output(3)) << "a DSP modem";
  EXPECT_EQ(line, output(1));

  // The retry gets through: the interface is free again.
  sim("set /dev/hal stuck 1 none");
  EXPECT_TRUE(systest::eventually([&] { return output(1) != line; }));
  EXPECT_EQ("1", digitalModems());
  EXPECT_EQ("success", answer(LGCP::Command(Cmd::destroy), 4));
}

}  // namespace
