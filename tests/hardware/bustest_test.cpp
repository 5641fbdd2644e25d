// HwTests ("testBpc") through a command server and a loopback controller,
// on the simulated board: the channels of a test, the pseudo-random bytes
// (checked against glibc's own random()), the answers and the lines.
#include "hardware/HwTests.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "asn1/Null.h"
#include "hardware/HalDevice.h"
#include "hardware/HwMux.h"
#include "tests/hardware/ServiceHarness.h"

namespace {

using Sim::HalModel;
using Calls = std::vector<HalModel::Call>;

using Mode = LGCP::BpcTestMode::Id;
constexpr Mode Read = Mode::read;
constexpr Mode Write = Mode::write;
constexpr Mode Disconnect = Mode::disconnect;

LGCP::Command testBpc(unsigned bus, int seed, Mode mode, unsigned start, unsigned length) {
  auto* p = new LGCP::BpcTestParams;
  p->set_bus(bus);
  p->set_seed(seed);
  p->set_mode(LGCP::BpcTestMode(mode));
  p->set_timeslot_start(start);
  p->set_timeslot_length(length);
  return LGCP::Command(LGCP::Command::Id::testBpc, p);
}

// The bytes glibc's random() gives after srandom(seed).
std::vector<int> glibcBytes(unsigned seed, int n) {
  // Restarts the process-wide generator, so equal seeds give equal sequences and a smaller n gives
  // a prefix of a longer one: glibcBytes(5, 1) is the first byte of glibcBytes(5, 20).
  srandom(seed);
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<int>(random() & 0xFF));
  return out;
}

std::string hex(int byte) {
  char b[4];
  // Two upper-case digits with a leading zero, as in the service's lines; a byte from 0 to 255
  // needs three characters with the terminator.
  snprintf(b, sizeof b, "%02X", byte);
  return b;
}

class BusTest : public ::testing::Test {
 protected:
  BusTest() : ctl({&tests}) {
    hwtest::board();
    // The refresh would mix its requests into the ones counted here.
    HwMux::instance().dpc().Deactivate();
    // The board outlives each test, so bytes set for the far end by an earlier one could still be
    // read here.
    hwtest::hal().clearSeen();
  }
  // The HwMux instance is shared by the whole process, so the refresh stopped in the constructor
  // has to be started again for whoever uses it next.
  ~BusTest() override { HwMux::instance().dpc().Activate(); }
  void SetUp() override {
    ASSERT_TRUE(ctl.connect());
    // Drops what connect caused, so that the tests can compare the full list of calls and the full
    // error text.
    hwtest::hal().clearRequests();
    ctl.out.clear();
  }
  void TearDown() override { hwtest::hal().clearSeen(); }

  // The far end transmits glibc's sequence for seed on channels first...
  std::vector<int> transmit(unsigned seed, int first, int n) {
    // The bytes are returned as well, so a test can spoil one of them or build the expected line
    // from it.
    std::vector<int> bytes = glibcBytes(seed, n);
    for (int i = 0; i < n; ++i) hwtest::hal().setSeen(first + i, bytes[i]);
    return bytes;
  }

  static Calls reads(int first, int n) {
    Calls c;
    for (int i = 0; i < n; ++i) c.push_back(HalModel::read(first + i));
    return c;
  }

  // Declared before ctl, which takes its address, so it outlives ctl.
  HwTests tests;
  hwtest::Controller ctl;
};

TEST_F(BusTest, ReadChecksEachChannelOfTheRangeInOrder) {
  // A channel is 8192 + 128 * bus + timeslot: bus 2 from timeslot 10 starts at 8192 + 256 + 10 =
  // 8458.
  transmit(1234, 8458, 3);
  LGCP::Message answer = ctl.ask(testBpc(2, 1234, Read, 10, 3));
  EXPECT_TRUE(ControllerClient::isSuccess(answer)) << ControllerClient::text(answer);
  EXPECT_EQ(reads(8458, 3), hwtest::hal().calls());
  EXPECT_EQ("", ctl.out.err());
  EXPECT_EQ(2u, tests.bus());
  EXPECT_EQ(8458u, tests.first());
  // end() is one past the last channel: 8458 + 3 = 8461.
  EXPECT_EQ(8461u, tests.end());
  EXPECT_EQ(1234u, tests.seed());
}

// The first byte's mismatch on the second channel ends the test there.
TEST_F(BusTest, ReadStopsAtTheFirstDifference) {
  std::vector<int> bytes = transmit(77, 8458, 3);
  // Flipping one bit makes sure the byte differs from the expected one, whatever the sequence
  // holds there.
  int wrong = bytes[1] ^ 0x10;
  hwtest::hal().setSeen(8459, wrong);
  LGCP::Message answer = ctl.ask(testBpc(2, 77, Read, 10, 3));
  EXPECT_EQ(LGCP::ErrorCause::busError, ControllerClient::errorCause(answer));
  // Two reads of the three asked for: the channel behind the mismatch is not touched.
  EXPECT_EQ(reads(8458, 2), hwtest::hal().calls());
  EXPECT_EQ("bus 2: test failed on channel 8459 expected " + hex(bytes[1]) + "  read " + hex(wrong) + " \n",
            ctl.out.err());
}

TEST_F(BusTest, TheSeedChoosesTheSequence) {
  transmit(5, 8192, 20);
  EXPECT_TRUE(ControllerClient::isSuccess(ctl.ask(testBpc(0, 5, Read, 0, 20))));
  // The second run passes only if each command starts the sequence afresh from its seed; going on
  // from byte 21 would not match the same far-end bytes.
  EXPECT_TRUE(ControllerClient::isSuccess(ctl.ask(testBpc(0, 5, Read, 0, 20))));
  EXPECT_EQ(2 * 20u, hwtest::hal().calls().size());
  std::vector<int> six = glibcBytes(6, 1);
  std::vector<int> five = glibcBytes(5, 1);
  // The line expected below names the first channel, which holds only if the two sequences already
  // differ in their first byte.
  ASSERT_NE(five[0], six[0]);
  ctl.out.clear();
  EXPECT_EQ(LGCP::ErrorCause::busError, ControllerClient::errorCause(ctl.ask(testBpc(0, 6, Read, 0, 20))));
  EXPECT_EQ("bus 0: test failed on channel 8192 expected " + hex(six[0]) + "  read " + hex(five[0]) + " \n",
            ctl.out.err());
}

TEST_F(BusTest, WriteSendsTheSequenceThenReadsItBack) {
  std::vector<int> bytes = glibcBytes(42, 4);
  LGCP::Message answer = ctl.ask(testBpc(15, 42, Write, 100, 4));
  EXPECT_TRUE(ControllerClient::isSuccess(answer)) << ControllerClient::text(answer);
  // 8192 + 1920 + 100 = 10212 for bus 15 from timeslot 100.
  int first = 8192 + 128 * 15 + 100;
  // All four writes come before the first read, so the check is of the whole range after it was
  // written, not of each byte straight after its own write.
  Calls expected;
  for (int i = 0; i < 4; ++i) expected.push_back(HalModel::write(first + i, bytes[i]));
  for (const HalModel::Call& c : reads(first, 4)) expected.push_back(c);
  EXPECT_EQ(expected, hwtest::hal().calls());
  // The map is indexed from 0, without the 8192 of the channel number, so these entries are 2020
  // to 2023.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(HwMux::kConstant, HwMux::instance().mapEntry(128 * 15 + 100 + i));
  EXPECT_EQ("", ctl.out.err());
}

TEST_F(BusTest, WriteReportsAChannelThatDoesNotCarryTheByte) {
  std::vector<int> bytes = glibcBytes(9, 3);
  int stuck = bytes[2] ^ 0xFF;
  // Channel 8196 is the third of the range starting at timeslot 2. The byte set here is what a
  // read gives, whatever was written, so the first two channels pass and this one fails.
  hwtest::hal().setSeen(8196, stuck);
  LGCP::Message answer = ctl.ask(testBpc(0, 9, Write, 2, 3));
  EXPECT_EQ(LGCP::ErrorCause::busError, ControllerClient::errorCause(answer));
  EXPECT_EQ("bus 0: write failed on channel 8196 write " + hex(bytes[2]) + "  written " + hex(stuck) + " \n",
            ctl.out.err());
}

TEST_F(BusTest, DisconnectSwitchesTheRangeOff) {
  // Channel 8330 is bus 1, timeslot 10, which is map entry 138. It is connected first so that kOff
  // below is a change; 8331 is disabled too, although this test never connected it.
  HwMux::instance().Connect(5, 8330);
  hwtest::hal().clearRequests();
  LGCP::Message answer = ctl.ask(testBpc(1, 0, Disconnect, 10, 2));
  EXPECT_TRUE(ControllerClient::isSuccess(answer));
  EXPECT_EQ((Calls{HalModel::disable(8330), HalModel::disable(8331)}), hwtest::hal().calls());
  EXPECT_EQ(HwMux::kOff, HwMux::instance().mapEntry(138));
}

TEST_F(BusTest, AnEmptyRangeSucceedsInEveryMode) {
  for (Mode m : {Read, Write, Disconnect}) {
    LGCP::Message answer = ctl.ask(testBpc(3, 1, m, 50, 0));
    EXPECT_TRUE(ControllerClient::isSuccess(answer)) << LGCP::BpcTestMode::selectionNames[static_cast<int>(m)];
  }
  // Checked once after all three modes, so none of them sent a request.
  EXPECT_TRUE(hwtest::hal().calls().empty());
}

TEST_F(BusTest, ARangeRunsOnIntoTheNextBus) {
  LGCP::Message answer = ctl.ask(testBpc(0, 3, Disconnect, 126, 3));
  EXPECT_TRUE(ControllerClient::isSuccess(answer));
  // Timeslots 126 and 127 are the last of bus 0; the third channel, 8320 = 8192 + 128, is already
  // timeslot 0 of bus 1. The range is not cut at the end of the bus.
  EXPECT_EQ((Calls{HalModel::disable(8318), HalModel::disable(8319), HalModel::disable(8320)}),
            hwtest::hal().calls());
}

// A refused read is the switch's line and a bus error; the next test runs.
TEST_F(BusTest, ARefusedReadIsABusError) {
  // Seed 1's first byte is not 255, the byte a failed read gives.
  std::vector<int> bytes = transmit(1, 8192, 2);
  // Were it 255, the failed read would pass for a match and the test would go on to the next
  // channel.
  ASSERT_NE(255, bytes[0]);
  hwtest::hal().failRequest(Hal::MUX_READ, EIO);
  LGCP::Message answer = ctl.ask(testBpc(0, 1, Read, 0, 2));
  EXPECT_EQ(LGCP::ErrorCause::busError, ControllerClient::errorCause(answer));
  EXPECT_EQ("hwMux: read failed 8192 -> 0xff : Input/output error\n", ctl.out.log());
  EXPECT_EQ("bus 0: test failed on channel 8192 expected " + hex(bytes[0]) + "  read FF \n", ctl.out.err());
  // Only one read was set to fail and the far end's bytes are still in place, so the same command
  // now succeeds.
  EXPECT_TRUE(ControllerClient::isSuccess(ctl.ask(testBpc(0, 1, Read, 0, 2))));
}

TEST_F(BusTest, TakesOnlyTestBpc) {
  LGCP::Command ping(LGCP::Command::Id::ping);
  EXPECT_FALSE(tests.OnCommand(ping));
  auto* clock = new LGCP::ClockCfg;
  clock->set_source(1);
  EXPECT_FALSE(tests.OnCommand(LGCP::Command(LGCP::Command::Id::clockCfg, clock)));
  EXPECT_STREQ("testBpc", LGCP::Command::selectionNames[static_cast<int>(LGCP::Command::Id::testBpc)]);
  EXPECT_STREQ("read", LGCP::BpcTestMode::selectionNames[static_cast<int>(Read)]);
  EXPECT_STREQ("write", LGCP::BpcTestMode::selectionNames[static_cast<int>(Write)]);
  EXPECT_STREQ("disconnect", LGCP::BpcTestMode::selectionNames[static_cast<int>(Disconnect)]);
  // Nothing was sent: no answer comes.
  EXPECT_EQ(0u, ctl.client.framesReady());
}

TEST(BusTestInstance, IsOneObject) { EXPECT_EQ(&HwTests::instance(), &HwTests::instance()); }

}  // namespace
