// The E1 line models behind the driver seam: the maintenance driver's status
// record and TCLK mask, and the CAS driver's trunks, timeslots, bits and
// change records, each reached as the daemon reaches them (open, ioctl with
// the board's request numbers, read).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "core/Driver.h"
#include "hardware/E1CasDevice.h"
#include "hardware/MaintenanceDevice.h"
#include "sim/Board.h"
#include "sim/E1CasModel.h"
#include "sim/MaintenanceModel.h"

namespace {

using Maint = Sim::MaintenanceModel;
using Cas = Sim::E1CasModel;
using E1Cas::cas_channel;

// Reaches the maintenance and CAS line models of the standard board through open, ioctl, poll and
// read, and compares what the descriptors deliver with what the models hold. Some requests take a
// record and others a plain number in the pointer argument, which this helper makes. Both groups
// of tests share one fixture that installs the board, looks up the two models by path and closes
// the files a test opened. CAS requests depend on order: a trunk has to be open before its
// channels can be used, and closing it takes the channels with it.
void* byValue(uint32_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }

class LinesModels : public ::testing::Test {
 protected:
  LinesModels() : board(Sim::Board::standard()), installed(*board) {}
  ~LinesModels() override {
    for (int fd : fds) Driver::instance().Close(fd);
  }

  // Only successful opens are remembered, so the destructor never closes a negative descriptor.
  int open(const char* path) {
    int fd = Driver::instance().Open(path, O_RDWR | O_NONBLOCK);
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }
  int ioctl(int fd, unsigned long request, void* arg) { return Driver::instance().Ioctl(fd, request, arg); }
  // The zero timeout makes this a check and not a wait. Any reported event counts, including a
  // hang-up, which poll reports without being asked.
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

  std::unique_ptr<Sim::Board> board;
  Sim::Board::Installer installed;
  // These references are initialised from the board, so they must stay declared after it.
  Maint& maint = board->model<Maint>(Maint::kPath);
  Cas& cas = board->model<Cas>(Cas::kPath);
  std::vector<int> fds;
};

// ---- maintenance -----------------------------------------------------------

TEST_F(LinesModels, StatusRecordCarriesTheTrunksCountersAndStateBigEndian) {
  int fd = open(Maint::kPath);
  ASSERT_GE(fd, 0);
  // The model hands out a reference to the trunk's status, so the test sets here what the next
  // request will report.
  maint.status(2) = {0x01020304, 5, 6, 7, 8, 4};

  Maintenance::StatusRecord rec{};
  rec.put(0, 2);
  ASSERT_EQ(0, ioctl(fd, Maintenance::E1_GET_STATUS, &rec));
  // The bytes are compared one by one and not through get(), which pins the order: 0x01020304 must
  // lie as 1, 2, 3, 4 whatever the host's own byte order.
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), std::vector<uint8_t>(rec.bytes + 36, rec.bytes + 40));
  EXPECT_EQ(5u, rec.get(40));
  EXPECT_EQ(6u, rec.get(44));
  EXPECT_EQ(7u, rec.get(48));
  EXPECT_EQ(8u, rec.get(52));
  // The state sits apart from the counters, at offset 76 and not right after the last one at 52.
  EXPECT_EQ(4u, rec.get(76));
  EXPECT_EQ(2u, rec.get(0));

  rec = Maintenance::StatusRecord{};
  rec.put(0, 4);
  EXPECT_EQ(-1, ioctl(fd, Maintenance::E1_GET_STATUS, &rec));
  EXPECT_EQ(EINVAL, errno);

  // The failure is tied to trunk 1 and used once: the request for 0 passes, the first for 1 fails
  // with EIO and the second passes.
  maint.failStatus(1, EIO);
  for (uint32_t t : {0u, 1u, 1u}) {
    rec = Maintenance::StatusRecord{};
    rec.put(0, t);
    ioctl(fd, Maintenance::E1_GET_STATUS, &rec);
  }
  auto calls = maint.calls();
  ASSERT_EQ(5u, calls.size());
  EXPECT_EQ(Maint::getStatus(2), calls[0]);
  EXPECT_EQ((Maint::Call{Maint::Op::GetStatus, 4, -1, EINVAL}), calls[1]);
  EXPECT_EQ(Maint::getStatus(0), calls[2]);
  EXPECT_EQ((Maint::Call{Maint::Op::GetStatus, 1, -1, EIO}), calls[3]);
  EXPECT_EQ(Maint::getStatus(1), calls[4]);
}

TEST_F(LinesModels, TclkAndSourceAreTakenByValue) {
  int fd = open(Maint::kPath);
  // The top bit is set to show that the whole 32-bit mask survives the trip through the pointer
  // argument.
  EXPECT_EQ(0, ioctl(fd, Maintenance::E1_SET_TCLK, byValue(0x80000005)));
  EXPECT_EQ(0x80000005u, maint.tclk());
  EXPECT_EQ(0, ioctl(fd, Maintenance::E1_SELECT_SOURCE, byValue(3)));
  EXPECT_EQ(3, maint.source());
  maint.failRequest(Maintenance::E1_SET_TCLK, EIO);
  EXPECT_EQ(-1, ioctl(fd, Maintenance::E1_SET_TCLK, byValue(1)));
  EXPECT_EQ(0x80000005u, maint.tclk());
  EXPECT_EQ(-1, ioctl(fd, 0xC0044D99ul, nullptr));
  EXPECT_EQ(ENOTTY, errno);

  auto calls = maint.calls();
  // The fourth entry is the unknown request, which is logged although it was refused.
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ(Maint::setTclk(0x80000005), calls[0]);
  EXPECT_EQ(Maint::selectSource(3), calls[1]);
  EXPECT_EQ((Maint::Call{Maint::Op::SetTclk, 1, -1, EIO}), calls[2]);
  // The raw log keeps a by-value argument as four bytes, most significant first.
  EXPECT_EQ((std::vector<uint8_t>{0x80, 0, 0, 5}), maint.requests(Sim::RequestKind::Ioctl)[0].bytes);
  std::ostringstream os;
  os << calls[2];
  EXPECT_EQ("setTclk(0x1) = -1 errno 5", os.str());
}

// ---- CAS -------------------------------------------------------------------

TEST_F(LinesModels, CasTrunkThenChannelThenBits) {
  int fd = open(Cas::kPath);
  cas_channel c = cas_channel::make(1, 5, 0, 0x3);
  // Nothing before the trunk is open.
  EXPECT_EQ(-1, ioctl(fd, E1Cas::CAS_GET, &c));
  EXPECT_EQ(EINVAL, errno);

  EXPECT_EQ(0, ioctl(fd, E1Cas::CAS_OPEN_TRUNK, byValue(1)));
  EXPECT_TRUE(cas.trunkOpen(1));
  E1Cas::ChannelRequest req{};
  // Five bits are given on purpose: the channel keeps the low four, 0x0F, while the log below
  // keeps 0x1F as sent.
  req.channel = cas_channel::make(1, 5, 0, 0x1F);
  req.set_operation(E1Cas::kChannelOpen);
  EXPECT_EQ(0, ioctl(fd, E1Cas::CAS_CHANNEL, &req));
  EXPECT_TRUE(cas.channelOpen(1, 5));
  EXPECT_EQ(0x0F, cas.txBits(1, 5));

  c = cas_channel::make(1, 5, 0, 0x2);
  EXPECT_EQ(0, ioctl(fd, E1Cas::CAS_SET, &c));
  cas.setReceived(1, 5, 0x9);
  // The record goes in without bits, so the 9 and 2 checked below must have been filled in by the
  // driver.
  c = cas_channel::make(1, 5);
  EXPECT_EQ(0, ioctl(fd, E1Cas::CAS_GET, &c));
  EXPECT_EQ(9, c.rx);
  EXPECT_EQ(2, c.tx);

  // Timeslots 0 and 16 carry no channel.
  for (uint32_t ts : {0u, 16u, 32u}) {
    req.channel = cas_channel::make(1, ts, 0, 1);
    EXPECT_EQ(-1, ioctl(fd, E1Cas::CAS_CHANNEL, &req)) << ts;
  }
  EXPECT_EQ(-1, ioctl(fd, E1Cas::CAS_OPEN_TRUNK, byValue(4)));

  auto calls = cas.calls();
  ASSERT_GE(calls.size(), 5u);
  // Counting starts at 1 because entry 0 is the CAS_GET refused before the trunk was open.
  EXPECT_EQ(Cas::openTrunk(1), calls[1]);
  EXPECT_EQ(Cas::channelOpen(1, 5, 0x1F), calls[2]);
  EXPECT_EQ(Cas::set(1, 5, 2), calls[3]);
  EXPECT_EQ(Cas::get(1, 5), calls[4]);
  // Trunk and timeslot are four big-endian bytes each, followed by one byte of received bits and
  // one of transmitted bits, here 0x1F.
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 5, 0, 0x1F, 0, 0, 0, 0, 0, 0}),
            cas.requests(Sim::RequestKind::Ioctl)[2].bytes);

  // Closing the trunk closes its channels.
  EXPECT_EQ(0, ioctl(fd, E1Cas::CAS_CLOSE_TRUNK, byValue(1)));
  EXPECT_FALSE(cas.channelOpen(1, 5));
  // The trunk is already closed, so closing it again is refused.
  EXPECT_EQ(-1, ioctl(fd, E1Cas::CAS_CLOSE_TRUNK, byValue(1)));
}

TEST_F(LinesModels, ChangedBitsOfAnOpenChannelAreReadAsRecords) {
  int fd = open(Cas::kPath);
  EXPECT_FALSE(cas.setReceived(2, 3, 0x5));  // not open: kept, not reported
  ioctl(fd, E1Cas::CAS_OPEN_TRUNK, byValue(2));
  E1Cas::ChannelRequest req{};
  req.channel = cas_channel::make(2, 3, 0, 0x4);
  ioctl(fd, E1Cas::CAS_CHANNEL, &req);
  // Opening the channel queues nothing, although bits had been received earlier; only a later
  // change makes a record.
  EXPECT_FALSE(readable(fd));
  EXPECT_FALSE(cas.setReceived(2, 3, 0x5));  // unchanged
  // 0x1A is cut to 0xA, which differs from the 5 kept so far, so a record is queued.
  EXPECT_TRUE(cas.setReceived(2, 3, 0x1A));  // low four bits

  ASSERT_TRUE(readable(fd));
  uint8_t buf[32];
  ASSERT_EQ(12, Driver::instance().Read(fd, buf, sizeof buf));
  // The record also carries the transmitted bits, the 4 given when the channel was opened.
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0, 3, 0x0A, 0x04, 0, 0}), std::vector<uint8_t>(buf, buf + 12));
  EXPECT_EQ(-1, Driver::instance().Read(fd, buf, sizeof buf));
  EXPECT_EQ(EAGAIN, errno);
}

TEST_F(LinesModels, ClosingTheFileClosesItsTrunksAndHangUpGivesEndOfFile) {
  // Opened without the fixture's helper because the test closes this file itself, and the
  // destructor would close the number a second time.
  int fd = Driver::instance().Open(Cas::kPath, O_RDWR | O_NONBLOCK);
  ioctl(fd, E1Cas::CAS_OPEN_TRUNK, byValue(0));
  int other = open(Cas::kPath);
  ioctl(other, E1Cas::CAS_OPEN_TRUNK, byValue(3));
  Driver::instance().Close(fd);
  cas.openFiles();
  EXPECT_FALSE(cas.trunkOpen(0));
  EXPECT_TRUE(cas.trunkOpen(3));

  cas.hangUp();
  uint8_t buf[12];
  // After the hang-up the file polls as ready and a read returns 0, where an idle open file would
  // fail with EAGAIN.
  EXPECT_TRUE(readable(other));
  EXPECT_EQ(0, Driver::instance().Read(other, buf, sizeof buf));
  // Still the model's file until the daemon closes it.
  EXPECT_EQ(0, ioctl(other, E1Cas::CAS_CLOSE_TRUNK, byValue(3)));
}

}  // namespace
