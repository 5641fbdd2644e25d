// Sim::HalModel through the driver seam: the switch state behind MUX_*
// requests, the clock source, the SPI registers, the decoded request log and
// the two ways of making a request fail.
#include "sim/HalModel.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "core/Driver.h"
#include "hardware/HalDevice.h"
#include "sim/Board.h"

namespace {

using Sim::HalModel;
using Sim::RequestKind;
using Calls = std::vector<HalModel::Call>;

// Checks the simulated switch, clock and SPI device by sending real request records through the
// driver and comparing the outcome with the model's state and call log. The small helpers fill a
// record, issue the ioctl and return its result; for switch requests the value left in the record
// is also kept in a member, because a read answers there and not in the result. The log is
// compared with calls built by the model's own factory functions, so a test states expected
// requests in the same form as the model keeps them. The board must be installed before the device
// is opened, which the constructor's order ensures.
class HalModelTest : public ::testing::Test {
 public:
  HalModelTest() : hal(board.add(std::make_unique<HalModel>())), installed(board.install()) {
    fd = Driver::instance().Open("/dev/hal", O_RDWR);
  }
  ~HalModelTest() override { Driver::instance().Close(fd); }

  int mux(unsigned long number, int32_t channel, int32_t value = -1) {
    Hal::MuxPair r{channel, value};
    int result = Driver::instance().Ioctl(fd, number, &r);
    // The record is local, so its value is copied out before it goes; this happens after a failed
    // request too.
    last = r.value;
    return result;
  }
  int disable(int32_t channel) {
    Hal::MuxChannel r{channel};
    return Driver::instance().Ioctl(fd, Hal::MUX_DISABLE, &r);
  }
  // The record starts at 255, which is also what an undriven channel reads as.
  int readByte(int32_t channel) {
    EXPECT_EQ(0, mux(Hal::MUX_READ, channel, 255));
    return last;
  }
  // A read returns the register as the ioctl result, so the value in the record is only a filler;
  // it is the 255 seen in the printed spiRead call.
  int spi(unsigned long number, uint8_t chip, uint8_t reg, uint8_t value = 0xFF) {
    Hal::SpiAccess r{chip, reg, value};
    return Driver::instance().Ioctl(fd, number, &r);
  }
  int clock(int32_t source) {
    Hal::ClockSource r{source};
    return Driver::instance().Ioctl(fd, Hal::HW_CLOCK_SELECT, &r);
  }

  Sim::Board board;
  HalModel& hal;
  Sim::Board::Installer installed;
  int fd = -1;
  int32_t last = 0;
};

TEST_F(HalModelTest, ReadShowsWhatDrivesTheChannel) {
  EXPECT_EQ(0xFF, readByte(8192));                   // undriven
  EXPECT_EQ(0, mux(Hal::MUX_WRITE, 8192, 0x5A));
  EXPECT_EQ(0x5A, readByte(8192));
  EXPECT_EQ(0, mux(Hal::MUX_CONNECT, 8193, 8192));  // 8193 carries 8192
  EXPECT_EQ(0x5A, readByte(8193));
  hal.setSeen(8192, 0x11);                           // the far end wins
  // The read follows the connection from 8193 to 8192 and finds the value set as seen there, 0x11,
  // ahead of the written 0x5A.
  EXPECT_EQ(0x11, readByte(8193));
  hal.clearSeen(8192);
  EXPECT_EQ(0, disable(8192));
  // Channel 8193 is still connected, but its source is now off, so it reads as undriven. Disabling
  // a channel does not undo the connections that point at it.
  EXPECT_EQ(0xFF, readByte(8193));
  EXPECT_EQ(HalModel::OutputState::Off, hal.output(8192).state);
  EXPECT_EQ(HalModel::OutputState::Connected, hal.output(8193).state);
  EXPECT_EQ(8192, hal.output(8193).source);
  // A loop of connections reads as undriven instead of hanging.
  EXPECT_EQ(0, mux(Hal::MUX_CONNECT, 8192, 8193));
  // 8192 now takes from 8193, which still takes from 8192, so following the sources never reaches
  // a written byte.
  EXPECT_EQ(0xFF, readByte(8192));
}

TEST_F(HalModelTest, BadArgumentsAreRefused) {
  struct Case {
    const char* what;
    // The fixture's members are public for these calls: the lambdas belong to the derived test
    // class, and protected access through a HalModelTest reference would not compile there.
    std::function<int(HalModelTest&)> call;
    int error;
  };
  const Case cases[] = {
      {"connect to -1", [](HalModelTest& t) { return t.mux(Hal::MUX_CONNECT, -1, 5); }, EINVAL},
      {"connect from -1", [](HalModelTest& t) { return t.mux(Hal::MUX_CONNECT, 5, -1); }, EINVAL},
      {"disable -1", [](HalModelTest& t) { return t.disable(-1); }, EINVAL},
      {"write 256", [](HalModelTest& t) { return t.mux(Hal::MUX_WRITE, 5, 256); }, EINVAL},
      {"read -1", [](HalModelTest& t) { return t.mux(Hal::MUX_READ, -1, 255); }, EINVAL},
      {"clock -1", [](HalModelTest& t) { return t.clock(-1); }, EINVAL},
      {"spi chip 8", [](HalModelTest& t) { return t.spi(Hal::SPI_WRITE, 8, 50, 0); }, EINVAL},
      {"unknown request", [](HalModelTest& t) { int x = 0; return Driver::instance().Ioctl(t.fd, 0x80044D09, &x); },
       ENOTTY},
      {"null record", [](HalModelTest& t) { return Driver::instance().Ioctl(t.fd, Hal::MUX_DISABLE, nullptr); },
       EFAULT},
  };
  for (const Case& c : cases) {
    // Cleared each time because neighbouring cases expect the same EINVAL; a value left from the
    // case before would otherwise hide a missing one.
    errno = 0;
    EXPECT_EQ(-1, c.call(*this)) << c.what;
    EXPECT_EQ(c.error, errno) << c.what;
  }
  // The refused connect and write both named channel 5, yet it stays untouched. The clock source
  // is still -1, the value before any selection.
  EXPECT_EQ(HalModel::OutputState::Untouched, hal.output(5).state);
  EXPECT_EQ(-1, hal.clockSource());
}

TEST_F(HalModelTest, CallsDecodeEveryRequestInOrder) {
  mux(Hal::MUX_CONNECT, 8200, 5);
  disable(8201);
  mux(Hal::MUX_WRITE, 8202, 213);
  readByte(8203);
  clock(4);
  // Set directly on the model, not by a request, so it adds nothing to the log: seven calls are
  // expected.
  hal.setSpiRegister(3, 51, 0xC5);
  spi(Hal::SPI_READ, 3, 51);
  spi(Hal::SPI_WRITE, 2, 87, 48);
  EXPECT_EQ((Calls{HalModel::connect(8200, 5), HalModel::disable(8201), HalModel::write(8202, 213),
                   HalModel::read(8203), HalModel::clock(4), HalModel::spiRead(3, 51, 0xC5),
                   HalModel::spiWrite(2, 87, 48)}),
            hal.calls());
  std::ostringstream text;
  // Entry 5 is the SPI read. It prints the value sent in the record, 255, and then the result,
  // 0xC5 or 197.
  text << hal.calls()[0] << "; " << hal.calls()[5];
  EXPECT_EQ("connect(8200, 5); spiRead(3, 51, 255) = 197", text.str());
}

TEST_F(HalModelTest, FailRequestKeepsTheRecordAndLeavesTheStateAlone) {
  hal.failRequest(Hal::MUX_CONNECT, EIO);
  // Failures armed for the same request number queue up: the first connect gets EIO, the second
  // EBUSY, and the third goes through.
  hal.failRequest(Hal::MUX_CONNECT, EBUSY);
  errno = 0;
  EXPECT_EQ(-1, mux(Hal::MUX_CONNECT, 8200, 5));
  EXPECT_EQ(EIO, errno);
  EXPECT_EQ(0, disable(8200));  // other numbers are not touched
  EXPECT_EQ(-1, mux(Hal::MUX_CONNECT, 8200, 6));
  EXPECT_EQ(EBUSY, errno);
  EXPECT_EQ(0, mux(Hal::MUX_CONNECT, 8200, 7));
  // The factory describes a successful request, so the failure's result and error are filled in by
  // hand before comparing.
  HalModel::Call failed = HalModel::connect(8200, 5);
  failed.result = -1;
  failed.error = EIO;
  EXPECT_EQ(failed, hal.calls()[0]);
  // Only the third connect took effect; sources 5 and 6 were refused and left no trace in the
  // state.
  EXPECT_EQ(7, hal.output(8200).source);

  // The base's failNext fails before the record is taken: the kind stays.
  hal.failNext(RequestKind::Ioctl, EIO);
  clock(2);
  HalModel::Call c = hal.calls().back();
  EXPECT_EQ(HalModel::Op::ClockSelect, c.op);
  // The request asked for source 2, but the log has -1 because the record was never decoded.
  EXPECT_EQ(-1, c.a);
  EXPECT_EQ(EIO, c.error);
  EXPECT_EQ(-1, hal.clockSource());
}

// A stuck output refuses every change, again and again, until cleared;
// reading it and the other outputs work on.
TEST_F(HalModelTest, StuckOutputRefusesEveryChangeUntilCleared) {
  ASSERT_EQ(0, mux(Hal::MUX_CONNECT, 10, 256));
  hal.setStuck(10, EIO);
  EXPECT_EQ(EIO, hal.stuck(10));
  // Three rounds show that a stuck output does not use up its error, unlike the failures armed
  // with failRequest.
  for (int i = 0; i < 3; ++i) {
    errno = 0;
    EXPECT_EQ(-1, mux(Hal::MUX_WRITE, 10, 0xD5));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(-1, disable(10));
    EXPECT_EQ(-1, mux(Hal::MUX_CONNECT, 10, 300));
  }
  EXPECT_EQ(256, hal.output(10).source);
  // The refused changes left the connection to 256 in place, and nothing drives 256, so the read
  // gives 0xFF.
  EXPECT_EQ(0xFF, readByte(10));
  EXPECT_EQ(0, disable(11));
  // An error of 0 clears the condition.
  hal.setStuck(10, 0);
  EXPECT_EQ(0, hal.stuck(10));
  EXPECT_EQ(0, disable(10));
  EXPECT_EQ(HalModel::OutputState::Off, hal.output(10).state);
}

TEST_F(HalModelTest, ClockKeepsTheLastSource) {
  EXPECT_EQ(0, clock(4));
  EXPECT_EQ(0, clock(9));  // the driver's numbers are its own
  EXPECT_EQ(9, hal.clockSource());
}

TEST_F(HalModelTest, SpiRegistersAreReadBackAsTheResult) {
  EXPECT_EQ(0, spi(Hal::SPI_READ, 7, 51));  // registers start at 0
  EXPECT_EQ(0, spi(Hal::SPI_WRITE, 7, 50, 128));
  EXPECT_EQ(128, spi(Hal::SPI_READ, 7, 50));
  EXPECT_EQ(128, hal.spiRegister(7, 50));
  EXPECT_EQ(0, hal.spiRegister(6, 50));  // chips are separate
  hal.setSpiRegister(0, 51, 0x85);
  EXPECT_EQ(0x85, spi(Hal::SPI_READ, 0, 51));

  hal.setSpiPresent(false);
  errno = 0;
  EXPECT_EQ(-1, spi(Hal::SPI_WRITE, 0, 50, 0));
  EXPECT_EQ(ENODEV, errno);
  EXPECT_EQ(-1, spi(Hal::SPI_READ, 0, 51));
  EXPECT_EQ(ENODEV, errno);
  // Absent SPI chips refuse requests, but the stored registers survive and can still be looked at
  // through the model.
  EXPECT_EQ(128, hal.spiRegister(7, 50));
  EXPECT_EQ(0, disable(8192));  // the switch still works
}

TEST_F(HalModelTest, EveryOpenFileSeesTheOneBoard) {
  int other = Driver::instance().Open("/dev/hal", O_RDWR);
  ASSERT_GE(other, 0);
  Hal::MuxPair w{8300, 0x42};
  ASSERT_EQ(0, Driver::instance().Ioctl(other, Hal::MUX_WRITE, &w));
  EXPECT_EQ(0x42, readByte(8300));
  std::vector<HalModel::Call> calls = hal.calls();
  ASSERT_EQ(2u, calls.size());
  // Each logged call remembers the open file it came through, so two users of the same switch can
  // be told apart.
  EXPECT_NE(calls[0].file, calls[1].file);
  Driver::instance().Close(other);
}

TEST(HalModelBoard, StandardBoardHasTheDevice) {
  auto board = Sim::Board::standard();
  // The cast gives null both when no model has the path and when the model there is of another
  // type, so one check covers both.
  EXPECT_NE(nullptr, dynamic_cast<HalModel*>(board->findModel("/dev/hal")));
}

TEST(HalDeviceNumbers, AreTheBoardsLiteralValues) {
  // PowerPC encoding: direction in bits 29..31, size in 16..28, type, number.
  struct Case {
    unsigned long number;
    unsigned dir, size;
    char type;
    unsigned nr;
  };
  const Case cases[] = {
      {Hal::MUX_CONNECT, 4, 8, 'M', 2}, {Hal::MUX_DISABLE, 4, 4, 'M', 3}, {Hal::MUX_WRITE, 6, 8, 'M', 4},
      {Hal::MUX_READ, 6, 8, 'M', 5},    {Hal::HW_CLOCK_SELECT, 4, 4, 'C', 1}, {Hal::SPI_READ, 6, 3, 'B', 3},
      {Hal::SPI_WRITE, 6, 3, 'B', 4},
  };
  for (const Case& c : cases) {
    // For MUX_CONNECT this is 4 << 29, 8 << 16, 'M' (0x4D) << 8 and 2, together 0x80084D02. The
    // size is that of the record, so a change to a record's layout also changes its request
    // number.
    unsigned long ppc = (static_cast<unsigned long>(c.dir) << 29) | (c.size << 16) | (unsigned(c.type) << 8) | c.nr;
    EXPECT_EQ(ppc, c.number) << std::hex << c.number;
  }
}

}  // namespace
