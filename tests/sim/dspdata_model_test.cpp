// The QSIG data driver model: a D channel per open file, its B channels
// handed out and given back with the driver's refusals, frames both ways
// with the time of each written one, and the request readings.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/MuxTime.h"
#include "hardware/DspDataDevice.h"
#include "sim/Board.h"
#include "sim/DspDataModel.h"
#include "testing/ManualClock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Sim::DspDataModel;
using Sim::RequestKind;

class DspDataModelTest : public ::testing::Test {
 protected:
  DspDataModelTest() : dsp(board.add(std::make_unique<DspDataModel>())), installed(board.install()) {}

  int open() { return board.Open(DspData::kDevice, O_RDWR | O_NONBLOCK); }
  int dChannel(int fd) {
    int32_t channel = -2;
    const int result = board.Ioctl(fd, DspData::DSPDATA_GET_DCHANNEL, &channel);
    EXPECT_EQ(result, channel);
    return result;
  }
  // The result of adding B channel index, and the channel the record got.
  std::pair<int, int32_t> add(int fd, uint32_t index) {
    DspData::BChannel b{index, -1};
    const int result = board.Ioctl(fd, DspData::DSPDATA_ADD_BCHANNEL, &b);
    return {result, b.channel};
  }
  int del(int fd, uint32_t index) { return board.Ioctl(fd, DspData::DSPDATA_DEL_BCHANNEL, &index); }

  Sim::Board board;
  DspDataModel& dsp;
  Sim::Board::Installer installed;
  ManualClock clock;
};

TEST_F(DspDataModelTest, DChannelsAndTheirBChannels) {
  const int a = open();
  const int b = open();
  EXPECT_EQ(640, dChannel(a));
  EXPECT_EQ(644, dChannel(b));
  EXPECT_EQ((std::vector<int>{640, 644}), dsp.dChannels());

  EXPECT_EQ((std::pair<int, int32_t>{0, 641}), add(a, 0));
  EXPECT_EQ((std::pair<int, int32_t>{0, 643}), add(a, 2));
  errno = 0;
  EXPECT_EQ((std::pair<int, int32_t>{-1, -1}), add(a, 0)) << "handed out already";
  EXPECT_EQ(EBUSY, errno);
  EXPECT_EQ((std::pair<int, int32_t>{-1, -1}), add(a, 3));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ((std::vector<int>{641, -1, 643}), dsp.bChannels(640));
  EXPECT_EQ((std::vector<int>{-1, -1, -1}), dsp.bChannels(644));

  EXPECT_EQ(0, del(a, 0));
  EXPECT_EQ(-1, del(a, 0));
  EXPECT_EQ((std::vector<int>{-1, -1, 643}), dsp.bChannels(640));

  // A missing record is refused, as a driver that copies it would.
  errno = 0;
  EXPECT_EQ(-1, board.Ioctl(a, DspData::DSPDATA_GET_DCHANNEL, nullptr));
  EXPECT_EQ(EFAULT, errno);

  std::vector<std::string> readings;
  for (auto const& r : dsp.requests(RequestKind::Ioctl)) readings.push_back(dsp.reading(r));
  ASSERT_GE(readings.size(), 4u);
  EXPECT_EQ("DSPDATA_GET_DCHANNEL", readings[0]);
  EXPECT_EQ("DSPDATA_ADD_BCHANNEL index=0 channel=-1", readings[2]);

  // Closing frees the D channel and its B channels: the number comes back.
  board.Close(a);
  EXPECT_EQ((std::vector<int>{644}), dsp.dChannels());
  EXPECT_TRUE(dsp.bChannels(640).empty());
  const int c = open();
  EXPECT_EQ(640, dChannel(c));
  EXPECT_EQ((std::vector<int>{-1, -1, -1}), dsp.bChannels(640));
}

TEST_F(DspDataModelTest, FramesBothWays) {
  const int fd = open();
  clock.setMonotonicMicros(5000000);
  const Bytes out{0x00, 0x01, 0x7f};
  EXPECT_EQ(3, board.Write(fd, out.data(), out.size()));
  EXPECT_EQ("5000:00017f", dsp.writtenText(640));
  EXPECT_EQ(std::vector<Bytes>{out}, dsp.takeSent(640));
  EXPECT_TRUE(dsp.takeSent(640).empty());

  EXPECT_TRUE(dsp.receive(640, Bytes{0x00, 0x01, 0x73}));
  EXPECT_TRUE(dsp.receive(640, Bytes{0x02, 0x01}));
  EXPECT_FALSE(dsp.receive(641, Bytes{0x01}));
  uint8_t buf[64];
  EXPECT_EQ(3, board.Read(fd, buf, sizeof buf));
  EXPECT_EQ(0x73, buf[2]);
  EXPECT_EQ(2, board.Read(fd, buf, sizeof buf));
  errno = 0;
  EXPECT_EQ(-1, board.Read(fd, buf, sizeof buf));
  EXPECT_EQ(EAGAIN, errno);
}

}  // namespace
