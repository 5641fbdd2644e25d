// The multi-channel controller model: allocation and channel numbers, frames
// both ways (with the time of each written one), channel counts, hang-up
// and the request log.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/MccDevice.h"
#include "core/MuxTime.h"
#include "sim/Board.h"
#include "sim/ControlCommands.h"
#include "sim/MccModel.h"
#include "testing/ManualClock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Sim::MccModel;
using Sim::RequestKind;

class MccModelTest : public ::testing::Test {
 protected:
  MccModelTest() : mcc(board.add(std::make_unique<MccModel>())), installed(board.install()) {}

  int open(int flags = O_RDWR | O_NONBLOCK) { return board.Open(Mcc::kDevice, flags); }
  // Opens and allocates; returns the descriptor.
  int channel(int32_t type = Mcc::kTypeSs7) {
    int fd = open();
    Mcc::Allocation a{type, 512, 0, 1, 4};
    EXPECT_EQ(0, board.Ioctl(fd, Mcc::MCC_ALLOCATE, &a));
    return fd;
  }
  int timeslot(int fd) { return board.Ioctl(fd, Mcc::MCC_TIMESLOT, nullptr); }
  Bytes read(int fd) {
    uint8_t buf[2048];
    ssize_t n = board.Read(fd, buf, sizeof buf);
    return n < 0 ? Bytes{} : Bytes(buf, buf + n);
  }
  short revents(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    ::poll(&p, 1, 0);
    return p.revents;
  }

  Sim::Board board;
  MccModel& mcc;
  Sim::Board::Installer installed;
};

TEST_F(MccModelTest, AllocationRecordedAndChannelsNumberedLowestFirst) {
  mcc.setFirstChannel(600);
  int a = channel(Mcc::kTypeSs7);
  int b = channel(Mcc::kTypeTransparent);
  EXPECT_EQ(600, timeslot(a));
  EXPECT_EQ(601, timeslot(b));

  std::vector<Sim::Request> ioctls = mcc.requests(RequestKind::Ioctl);
  ASSERT_EQ(4u, ioctls.size());
  EXPECT_EQ(Mcc::MCC_ALLOCATE, ioctls[0].number);
  Mcc::Allocation rec = MccModel::allocationOf(ioctls[0]);
  EXPECT_EQ(3, rec.type);
  EXPECT_EQ(512, rec.size);
  EXPECT_EQ(0, rec.reserved);
  EXPECT_EQ(1, rec.rx);
  EXPECT_EQ(4, rec.tx);
  EXPECT_EQ(Mcc::MCC_TIMESLOT, ioctls[2].number);
  EXPECT_EQ(600, ioctls[2].result);

  ASSERT_EQ(2u, mcc.channels().size());
  EXPECT_EQ(Mcc::kTypeTransparent, mcc.channel(601)->allocation.type);

  // A closed channel's number is handed out again.
  board.Close(a);
  EXPECT_EQ(nullptr, mcc.channel(600));
  int c = channel(Mcc::kTypeData);
  EXPECT_EQ(600, timeslot(c));
  board.Close(b);
  board.Close(c);
}

TEST_F(MccModelTest, RefusedRequests) {
  struct Case {
    const char* what;
    int32_t type;       // allocated first unless -1
    unsigned long number;
    int32_t argType;    // type of the record passed
    int error;
  };
  const Case cases[] = {
      {"timeslot before allocation", -1, Mcc::MCC_TIMESLOT, 0, EINVAL},
      {"second allocation", Mcc::kTypeData, Mcc::MCC_ALLOCATE, Mcc::kTypeData, EBUSY},
      {"unknown type", -1, Mcc::MCC_ALLOCATE, 7, EINVAL},
      {"unknown request", -1, 0x20004D09ul, 0, ENOTTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = c.type >= 0 ? channel(c.type) : open();
    Mcc::Allocation a{c.argType, 512, 0, 1, 4};
    errno = 0;
    EXPECT_EQ(-1, board.Ioctl(fd, c.number, &a));
    EXPECT_EQ(c.error, errno);
    EXPECT_EQ(c.error, mcc.requests().back().error);
    board.Close(fd);
  }

  // Write before allocation.
  int fd = open();
  EXPECT_EQ(-1, board.Write(fd, "\x01", 1));
  EXPECT_EQ(EINVAL, errno);
  board.Close(fd);
}

TEST_F(MccModelTest, CountsFreeChannelsPerPoolAndRefusesWhenExhausted) {
  mcc.setCapacity(2, 1, 3);
  auto counts = [&] {
    int fd = open(O_RDONLY | O_NONBLOCK);
    Mcc::Counts c{-1, -1, -1, -1};
    EXPECT_EQ(0, board.Ioctl(fd, Mcc::MCC_COUNT, &c));
    board.Close(fd);
    return std::vector<int>{c.data, c.bri, c.transparent};
  };
  EXPECT_EQ((std::vector<int>{2, 1, 3}), counts());

  // SS7 channels come from the data pool.
  int a = channel(Mcc::kTypeSs7);
  int b = channel(Mcc::kTypeBri);
  EXPECT_EQ((std::vector<int>{1, 0, 3}), counts());

  int fd = open();
  Mcc::Allocation bri{Mcc::kTypeBri, 512, 0, 1, 1};
  EXPECT_EQ(-1, board.Ioctl(fd, Mcc::MCC_ALLOCATE, &bri));
  EXPECT_EQ(ENOSPC, errno);
  board.Close(fd);

  board.Close(b);
  EXPECT_EQ((std::vector<int>{1, 1, 3}), counts());
  board.Close(a);
}

TEST_F(MccModelTest, FramesBothWays) {
  int fd = channel();
  int n = timeslot(fd);

  // Towards the daemon: one frame per read, then nothing.
  EXPECT_EQ(0, revents(fd));
  ASSERT_TRUE(mcc.receive(n, {0x01, 0x02, 0x03}));
  ASSERT_TRUE(mcc.receive(n, {0xFF}));
  EXPECT_EQ(POLLIN, revents(fd));
  EXPECT_EQ((Bytes{0x01, 0x02, 0x03}), read(fd));
  EXPECT_EQ((Bytes{0xFF}), read(fd));
  uint8_t buf[16];
  EXPECT_EQ(-1, board.Read(fd, buf, sizeof buf));
  EXPECT_EQ(EAGAIN, errno);
  EXPECT_FALSE(mcc.receive(n + 1, {0x01}));

  // Towards the line: each write one frame, kept for the test.
  EXPECT_EQ(2, board.Write(fd, "\x10\x20", 2));
  EXPECT_EQ(1, board.Write(fd, "\x30", 1));
  EXPECT_EQ((std::vector<Bytes>{{0x10, 0x20}, {0x30}}), mcc.takeSent(n));
  EXPECT_TRUE(mcc.takeSent(n).empty());
  ASSERT_EQ(2u, mcc.written().size());
  EXPECT_EQ(n, mcc.written()[1].channel);

  // Bytes put on the descriptor past the driver seam (a child process
  // holding it) reach the line too.
  ASSERT_EQ(1, ::send(fd, "\x40", 1, 0));
  EXPECT_EQ((std::vector<Bytes>{{0x40}}), mcc.takeSent(n));

  // A duplicate reaches the same channel; the channel lives until the last
  // descriptor goes.
  int dup = board.Dup(fd);
  board.Close(fd);
  EXPECT_EQ(n, timeslot(dup));
  EXPECT_NE(nullptr, mcc.channel(n));
  board.Close(dup);
  EXPECT_EQ(nullptr, mcc.channel(n));
}

TEST_F(MccModelTest, HangUpReadsQueuedFramesThenEndOfFile) {
  int fd = channel();
  int n = timeslot(fd);
  ASSERT_TRUE(mcc.receive(n, {0x05}));
  ASSERT_TRUE(mcc.hangUp(n));
  EXPECT_FALSE(mcc.receive(n, {0x06}));

  EXPECT_EQ((Bytes{0x05}), read(fd));
  // A hang-up poll reports, 0 bytes from now on, and the descriptor stays
  // readable.
  uint8_t buf[16];
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(POLLIN | POLLHUP, revents(fd) & (POLLIN | POLLHUP));
    EXPECT_EQ(0, board.Read(fd, buf, sizeof buf));
  }
  EXPECT_EQ(-1, board.Write(fd, "\x01", 1));
  EXPECT_EQ(EPIPE, errno);

  // Still the daemon's until it closes it.
  EXPECT_NE(nullptr, mcc.channel(n));
  board.Close(fd);
  EXPECT_TRUE(mcc.channels().empty());
  EXPECT_FALSE(mcc.hangUp(n));
}

// Each frame towards the line keeps the time it was written; a channel's
// frames read back in order, also through the control socket.
TEST_F(MccModelTest, WrittenFramesKeepTheirTimePerChannel) {
  ManualClock clock;
  int a = channel(Mcc::kTypeData);
  int b = channel(Mcc::kTypeBri);
  const int na = timeslot(a), nb = timeslot(b);
  const uint32_t t0 = Mux::milliseconds();
  ASSERT_EQ(3, board.Write(a, "\x02\x01\x7f", 3));
  clock.advanceMillis(250);
  ASSERT_EQ(1, board.Write(b, "\x55", 1));
  ASSERT_EQ(3, board.Write(a, "\x00\x01\x73", 3));

  std::vector<MccModel::Frame> onA = mcc.writtenOn(na);
  ASSERT_EQ(2u, onA.size());
  EXPECT_EQ((Bytes{0x02, 0x01, 0x7F}), onA[0].bytes);
  EXPECT_EQ(t0, onA[0].when);
  EXPECT_EQ((Bytes{0x00, 0x01, 0x73}), onA[1].bytes);
  EXPECT_EQ(t0 + 250, onA[1].when);
  EXPECT_TRUE(mcc.writtenOn(nb + 1).empty());

  Sim::ControlCommands commands(board);
  const std::string at0 = std::to_string(t0), at250 = std::to_string(t0 + 250);
  EXPECT_EQ(std::vector<std::string>{at0 + ":02017f " + at250 + ":000173"},
            commands.execute("get /dev/mcc/ctl sent " + std::to_string(na)).lines);
  EXPECT_EQ(std::vector<std::string>{at250 + ":55"}, commands.execute("get /dev/mcc/ctl sent " + std::to_string(nb)).lines);
  EXPECT_EQ(std::vector<std::string>{""}, commands.execute("get /dev/mcc/ctl sent 9").lines);
  board.Close(a);
  board.Close(b);
}

TEST_F(MccModelTest, OpenModesAndInjectedFailures) {
  // A recorder's read-only channel cannot be written.
  int ro = open(O_RDONLY | O_NONBLOCK);
  Mcc::Allocation rec{Mcc::kTypeTransparent, 1024, 0, 5, 0};
  ASSERT_EQ(0, board.Ioctl(ro, Mcc::MCC_ALLOCATE, &rec));
  EXPECT_EQ(-1, board.Write(ro, "\x01", 1));
  EXPECT_EQ(EBADF, errno);
  board.Close(ro);

  mcc.failNext(RequestKind::Open, EBUSY);
  EXPECT_EQ(-1, open());
  EXPECT_EQ(EBUSY, errno);
  mcc.setPresent(false);
  EXPECT_EQ(-1, open());
  EXPECT_EQ(ENOENT, errno);
  mcc.setPresent(true);

  int fd = channel();
  mcc.failNext(RequestKind::Write, EIO);
  EXPECT_EQ(-1, board.Write(fd, "\x01", 1));
  EXPECT_EQ(EIO, errno);
  EXPECT_TRUE(mcc.takeSent(timeslot(fd)).empty());
  board.Close(fd);
}

TEST(MccModelBoard, StandardBoardHasTheController) {
  auto board = Sim::Board::standard();
  EXPECT_NE(nullptr, dynamic_cast<MccModel*>(board->findModel("/dev/mcc/ctl")));
}

}  // namespace
