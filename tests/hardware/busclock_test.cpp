// BusCtl ("clockCfg") through a command server and a loopback controller,
// on the simulated board: the source each configuration selects, the
// default clock at connect and disconnect, "--disable-clock", and a driver
// that is missing or refuses the request.
#include "hardware/BusCtl.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/Null.h"
#include "hardware/HalDevice.h"
#include "hardware/spiCtrl.h"
#include "tests/hardware/ServiceHarness.h"

namespace {

using Sim::HalModel;
using Sim::RequestKind;
using Calls = std::vector<HalModel::Call>;
using Sel = LGCP::ClkSel0::NamedNumber;
using Ext = LGCP::BExtEn::NamedNumber;
constexpr Sel kExternal = LGCP::ClkSel0::external;
constexpr Sel kInternal = LGCP::ClkSel0::internal;
constexpr Ext kEnabled = LGCP::BExtEn::enabled;
constexpr Ext kDisabled = LGCP::BExtEn::disabled;

// The caller owns the object: cmdLine holds it in a unique_ptr, while clockCfg passes it on to the
// Command and keeps no pointer to it.
LGCP::ClockCfg* config(Sel sel, Ext ext, int source) {
  auto* c = new LGCP::ClockCfg;
  c->set_clkSel0(sel);
  c->set_bextEn(ext);
  c->set_source(source);
  return c;
}

LGCP::Command clockCfg(Sel sel, Ext ext, int source) {
  return LGCP::Command(LGCP::Command::Id::clockCfg, config(sel, ext, source));
}

// The command line for a configuration: its value notation after the prefix.
std::string cmdLine(Sel sel, Ext ext, int source) {
  // Prints a fresh object through the type's own operator<<, so the expected text follows the
  // printer. A changed notation would alter both sides alike and would not fail these tests.
  std::unique_ptr<LGCP::ClockCfg> c(config(sel, ext, source));
  std::ostringstream os;
  os << "clkctl: set clock source cmd: " << *c << "\n";
  return os.str();
}

// The configuration logged at connect and at disconnect. Its source of -1 plays no part, since an
// internal clkSel0 selects 4 whatever the source is.
std::string defaultLine() { return cmdLine(kInternal, kDisabled, -1); }

class BusClock : public ::testing::Test {
 protected:
  BusClock() : ctl({&clock}) {
    hwtest::board();
    // Built first, on an open device, so its own start-up requests are done.
    spiCtrl::instance();
    // From here on calls() and opens() count only what the test itself brings about, which the
    // exact comparisons below depend on.
    hwtest::hal().clearRequests();
    ctl.out.clear();
  }

  Calls calls() const { return hwtest::hal().calls(); }
  size_t opens() const { return hwtest::hal().requests(RequestKind::Open).size(); }

  // Declared before ctl, which is built with its address, so it is also destroyed after ctl.
  BusCtl clock;
  hwtest::Controller ctl;
};

TEST_F(BusClock, ConnectAndDisconnectSelectTheFreeRunningClock) {
  ASSERT_TRUE(ctl.connect());
  EXPECT_EQ(defaultLine() + "clkctl: clock source = freerun\n", ctl.out.err());
  EXPECT_EQ(Calls{HalModel::clock(4)}, calls());
  EXPECT_EQ(4, hwtest::hal().clockSource());

  // Moves the board to source 2 first, so that the return to 4 at disconnect is a real change and
  // not just what connect left behind.
  EXPECT_TRUE(ControllerClient::isSuccess(ctl.ask(clockCfg(kExternal, kEnabled, 2))));
  EXPECT_EQ(2, hwtest::hal().clockSource());
  // Emptied so that what follows is the disconnect's alone; an open count of 0 then shows that the
  // descriptor from connect was used again.
  hwtest::hal().clearRequests();
  ctl.out.clear();
  ASSERT_TRUE(ctl.disconnect());
  EXPECT_EQ(defaultLine() + "clkctl: clock source = freerun\n", ctl.out.err());
  EXPECT_EQ(Calls{HalModel::clock(4)}, calls());
  // One descriptor of its own, opened at first need and kept.
  EXPECT_EQ(0u, opens());
  EXPECT_GE(clock.descriptor(), 0);
}

TEST_F(BusClock, EachConfigurationSelectsItsSource) {
  struct Case {
    Sel sel;
    Ext ext;
    int source;
    int selected;      // -1: no request
    const char* name;  // logged after "clock source = "
  };
  // Internal gives 4 whatever the source. External with bextEn disabled gives 5, for source 7 as
  // for -1. External with bextEn enabled passes the source through unchanged, even 100000, except
  // that -1 sends no request at all. The logged names cover 0 to 7.
  const Case cases[] = {
      {kExternal, kEnabled, 2, 2, "f2"},     {kExternal, kEnabled, 0, 0, "f0"},
      {kExternal, kEnabled, 3, 3, "f3"},     {kExternal, kEnabled, 6, 6, "?1"},
      {kExternal, kEnabled, 7, 7, "?2"},     {kExternal, kDisabled, 7, 5, "X3"},
      {kExternal, kDisabled, -1, 5, "X3"},   {kInternal, kEnabled, 3, 4, "freerun"},
      {kInternal, kDisabled, 1, 4, "freerun"}, {kExternal, kEnabled, -1, -1, nullptr},
      // Past the name table the number itself is logged.
      {kExternal, kEnabled, 8, 8, "8"},      {kExternal, kEnabled, 100000, 100000, "100000"},
  };
  ASSERT_TRUE(ctl.connect());
  for (const Case& c : cases) {
    // Connect has already made its default selection and each row adds its own, so both records
    // are emptied before every command.
    hwtest::hal().clearRequests();
    ctl.out.clear();
    LGCP::Message answer = ctl.ask(clockCfg(c.sel, c.ext, c.source));
    std::string what = cmdLine(c.sel, c.ext, c.source);
    EXPECT_TRUE(ControllerClient::isSuccess(answer)) << what;
    // With no source to select, the command is still logged and answered with Success, but no
    // "clock source" line follows.
    if (c.selected < 0) {
      EXPECT_EQ(Calls{}, calls()) << what;
      EXPECT_EQ(what, ctl.out.err());
    } else {
      EXPECT_EQ(Calls{HalModel::clock(c.selected)}, calls()) << what;
      EXPECT_EQ(what + "clkctl: clock source = " + c.name + "\n", ctl.out.err());
    }
  }
}

TEST_F(BusClock, DisabledControlLeavesTheClockAloneAndRefusesTheCommand) {
  // Has to come before connect, which would otherwise open the device and select the default
  // clock.
  clock.DisableControl();
  EXPECT_EQ("clock control disabled.\n", ctl.out.log());
  EXPECT_FALSE(clock.enabled());
  ASSERT_TRUE(ctl.connect());
  LGCP::Message answer = ctl.ask(clockCfg(kExternal, kEnabled, 2));
  EXPECT_EQ(LGCP::ErrorCause::unsupported, ControllerClient::errorCause(answer));
  ASSERT_TRUE(ctl.disconnect());
  EXPECT_TRUE(hwtest::hal().requests().empty());  // not even an open
  // Not even the command's own line is logged, since the refusal comes before any of the usual
  // handling.
  EXPECT_EQ("", ctl.out.err());
  EXPECT_FALSE(clock.IsOpen());
}

TEST_F(BusClock, ARefusedSelectionIsLoggedAndStillAnsweredSuccess) {
  ASSERT_TRUE(ctl.connect());
  hwtest::hal().clearRequests();
  ctl.out.clear();
  // Refuses one request only: the same command sent again below goes through.
  hwtest::hal().failRequest(Hal::HW_CLOCK_SELECT, EIO);
  EXPECT_TRUE(ControllerClient::isSuccess(ctl.ask(clockCfg(kExternal, kEnabled, 1))));
  EXPECT_EQ(cmdLine(kExternal, kEnabled, 1) + "clkctl: HW_CLOCK_SELECT fail.\n", ctl.out.err());
  // The model records a refused request as well, so the expected entry is an ordinary clock(1)
  // with the failure's result and errno filled in.
  HalModel::Call failed = HalModel::clock(1);
  failed.result = -1;
  failed.error = EIO;
  EXPECT_EQ(Calls{failed}, calls());
  // The service goes on.
  ctl.out.clear();
  EXPECT_TRUE(ControllerClient::isSuccess(ctl.ask(clockCfg(kExternal, kEnabled, 1))));
  EXPECT_EQ(1, hwtest::hal().clockSource());
}

// Without the device no BRI line may stay clock master; the controller still
// gets its Success, and the next command tries the device again.
TEST_F(BusClock, AMissingDeviceTellsTheLineChipsAndIsRetried) {
  // Set before connect because that is when BusCtl first opens the device. The fixture has already
  // built spiCtrl on its own open device, so the writes to the chips still get through.
  hwtest::hal().failNext(RequestKind::Open, EACCES);
  ASSERT_TRUE(ctl.connect());
  EXPECT_EQ("clkctl: set clock source fail: code 1.\n", ctl.out.err());
  Calls noMaster;
  // One write to each of the eight chips, in chip order; the comparison also proves that no clock
  // request was made.
  for (int chip = 0; chip < 8; ++chip) noMaster.push_back(HalModel::spiWrite(chip, 87, 48));
  EXPECT_EQ(noMaster, calls());
  EXPECT_EQ(-1, clock.descriptor());

  hwtest::hal().clearRequests();
  ctl.out.clear();
  EXPECT_TRUE(ControllerClient::isSuccess(ctl.ask(clockCfg(kExternal, kEnabled, 1))));
  EXPECT_EQ(cmdLine(kExternal, kEnabled, 1) + "clkctl: clock source = f1\n", ctl.out.err());
  // The single open is the retry, made by the command itself and not by a new connect.
  EXPECT_EQ(1u, opens());
  EXPECT_EQ(Calls{HalModel::clock(1)}, calls());
}

TEST_F(BusClock, TakesOnlyClockCfg) {
  LGCP::Command bpc;
  bpc.select_testBpc().get_mode().select_read();
  EXPECT_FALSE(clock.OnCommand(bpc));
  EXPECT_FALSE(clock.OnCommand(LGCP::Command(LGCP::Command::Id::ping)));
  EXPECT_STREQ("clockCfg", LGCP::Command::selectionNames[static_cast<int>(LGCP::Command::Id::clockCfg)]);
  EXPECT_TRUE(hwtest::hal().requests().empty());
}

TEST(BusClockInstance, IsOneObjectWithControlEnabled) {
  EXPECT_EQ(&BusCtl::instance(), &BusCtl::instance());
  EXPECT_TRUE(BusCtl::instance().enabled());
  // The fixture's tests use a BusCtl of their own, so the shared object has had no need of the
  // device yet and holds no descriptor.
  EXPECT_EQ(-1, BusCtl::instance().descriptor());
}

}  // namespace
