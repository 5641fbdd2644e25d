// HwTests when "/dev/hal" cannot be opened for the whole run: every read
// gives 255, so read and write tests fail with a bus error at the first byte
// that is not 255, a disconnect test still succeeds, and the service keeps
// answering.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "asn1/Null.h"
#include "hardware/HwMux.h"
#include "hardware/HwTests.h"
#include "tests/hardware/ServiceHarness.h"

namespace {

using Mode = LGCP::BpcTestMode::Id;

LGCP::Command testBpc(int seed, Mode mode, unsigned length) {
  auto* p = new LGCP::BpcTestParams;
  p->set_bus(1);
  p->set_seed(seed);
  p->set_mode(LGCP::BpcTestMode(mode));
  p->set_timeslot_start(0);
  p->set_timeslot_length(length);
  return LGCP::Command(LGCP::Command::Id::testBpc, p);
}

class NoDevice : public ::testing::Test {
 protected:
  NoDevice() : ctl({&tests}) {
    hwtest::hal().setPresent(false);
    HwMux::instance();
  }
  void SetUp() override {
    ASSERT_TRUE(ctl.connect());
    ctl.out.clear();
  }

  HwTests tests;
  hwtest::Controller ctl;
};

const char kCantOpen[] = "hwMux: can't open device: No such file or directory\n";

TEST_F(NoDevice, ReadAndWriteTestsAreBusErrors) {
  srandom(3);
  int first = static_cast<int>(random() & 0xFF);
  ASSERT_NE(255, first);
  char hex[3];
  snprintf(hex, sizeof hex, "%02X", first);

  LGCP::Message answer = ctl.ask(testBpc(3, Mode::read, 4));
  EXPECT_EQ(LGCP::ErrorCause::busError, ControllerClient::errorCause(answer));
  EXPECT_EQ(std::string("bus 1: test failed on channel 8320 expected ") + hex + "  read FF \n", ctl.out.err());
  EXPECT_EQ(kCantOpen, ctl.out.log());

  ctl.out.clear();
  answer = ctl.ask(testBpc(3, Mode::write, 4));
  EXPECT_EQ(LGCP::ErrorCause::busError, ControllerClient::errorCause(answer));
  EXPECT_EQ(std::string("bus 1: write failed on channel 8320 write ") + hex + "  written FF \n", ctl.out.err());
  // Four writes and one read tried the device.
  EXPECT_EQ(5u, ctltest::count(ctl.out.log(), kCantOpen));
}

TEST_F(NoDevice, DisconnectStillSucceeds) {
  EXPECT_TRUE(ControllerClient::isSuccess(ctl.ask(testBpc(0, Mode::disconnect, 3))));
  EXPECT_EQ(3u, ctltest::count(ctl.out.log(), kCantOpen));
  EXPECT_EQ(-1, HwMux::instance().descriptor());
  EXPECT_TRUE(hwtest::hal().requests(Sim::RequestKind::Ioctl).empty());
}

}  // namespace
