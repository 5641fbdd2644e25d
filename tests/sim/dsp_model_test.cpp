// The simulated DSP unit "/dev/dsp": functions switched per timeslot with
// their ids, configuration parameters kept per function, the VAD interface
// version, the request log, and event records raised with the ids given.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Driver.h"
#include "hardware/DspDevice.h"
#include "sim/Board.h"
#include "sim/DspModel.h"

namespace {

using Sim::DspModel;
using ::testing::ElementsAre;

// Drives the simulated DSP unit the way a caller would, through the Driver singleton, and then
// checks the model object directly. The fixture puts one model on a board, installs the board and
// only then opens the device, so the open reaches the model. The members are initialised in
// declaration order, which is why the board comes before the model reference and the installer.
// The destructor closes the descriptor in its body, before the installer and board are destroyed.
class DspModelTest : public ::testing::Test {
 protected:
  DspModelTest() : model(board.add(std::make_unique<DspModel>())), installed(board.install()) {
    fd = Driver::instance().Open(DspModel::kPath, O_RDWR | O_NONBLOCK);
  }
  ~DspModelTest() override { Driver::instance().Close(fd); }
  int ioctl(unsigned long request, void* arg) { return Driver::instance().Ioctl(fd, request, arg); }
  int enable(uint32_t ts, uint32_t id, uint32_t fn) {
    Dsp::Switch s{ts, id, fn};
    return ioctl(Dsp::DSPROC_ENABLE, &s);
  }
  // The id is sent as 0: the function bits alone say what is turned off, and the timeslot's other
  // functions stay on.
  int disable(uint32_t ts, uint32_t fn) {
    Dsp::Switch s{ts, 0, fn};
    return ioctl(Dsp::DSPROC_DISABLE, &s);
  }
  // The record starts zeroed, so after a failed or short read the caller's checks compare against
  // zeros and not stack contents.
  Dsp::EventRecord read() {
    Dsp::EventRecord r{};
    EXPECT_EQ(Driver::instance().Read(fd, &r, sizeof r), static_cast<ssize_t>(sizeof r));
    return r;
  }

  Sim::Board board;
  DspModel& model;
  Sim::Board::Installer installed;
  int fd = -1;
};

TEST_F(DspModelTest, SwitchesFunctionsAndKeepsTheirIds) {
  ASSERT_GE(fd, 0);
  EXPECT_EQ(enable(3, 5, Dsp::kVAD | Dsp::kBSS), 0);
  // A second enable adds to the first. VAD and BSS keep id 5 and SD gets 6, so the id belongs to
  // the function and not to the timeslot.
  EXPECT_EQ(enable(3, 6, Dsp::kSD), 0);
  DspModel::Channel ch = model.channel(3);
  EXPECT_EQ(ch.enabled, Dsp::kVAD | Dsp::kBSS | Dsp::kSD);
  EXPECT_EQ(ch.id(Dsp::kVAD), 5u);
  EXPECT_EQ(ch.id(Dsp::kBSS), 5u);
  EXPECT_EQ(ch.id(Dsp::kSD), 6u);
  EXPECT_EQ(disable(3, Dsp::kBSS), 0);
  EXPECT_EQ(model.channel(3).enabled, Dsp::kVAD | Dsp::kSD);

  // A mute request names the directions muted from then on.
  enable(3, 7, Dsp::kMuteRx | Dsp::kMuteTx);
  enable(3, 8, Dsp::kMuteTx);
  // The mask leaves out VAD and SD, which are still on from the requests above.
  EXPECT_EQ(model.channel(3).enabled & (Dsp::kMuteRx | Dsp::kMuteTx), Dsp::kMuteTx);
}

TEST_F(DspModelTest, KeepsParametersAndAnswersTheVersion) {
  Dsp::Configure c{};
  c.timeslot = 3;
  c.function = Dsp::kRxGain;
  // The log prints the parameters as twelve hex bytes, so this one shows up as fa followed by
  // eleven 00.
  c.params[0] = 0xFA;
  EXPECT_EQ(ioctl(Dsp::DSPROC_CONFIGURE, &c), 0);
  EXPECT_EQ(model.channel(3).params.at(Dsp::kRxGain)[0], 0xFA);
  // The version comes back as the ioctl result, so no record is passed; 2 is the model's answer
  // until a test sets another.
  EXPECT_EQ(ioctl(Dsp::DSPROC_VERSION, nullptr), 2);
  model.setVadVersion(1);
  EXPECT_EQ(ioctl(Dsp::DSPROC_VERSION, nullptr), 1);
  model.failRequest(Dsp::DSPROC_ENABLE, EIO);
  EXPECT_EQ(enable(3, 1, Dsp::kNG), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(model.channel(3).enabled, 0u);
  // The refused enable is logged too, with its result and errno, although it left the timeslot's
  // functions at 0.
  EXPECT_THAT(model.calls(),
              ElementsAre("DSPROC_CONFIGURE ts=3 fn=64 params=fa0000000000000000000000", "DSPROC_VERSION = 2",
                          "DSPROC_VERSION = 1", "DSPROC_ENABLE ts=3 id=1 fn=128 = -1 errno 5"));
}

TEST_F(DspModelTest, RaisesEventsOfFunctionsThatAreOnWithTheirIds) {
  // With the functions off, raising returns false and queues nothing; the first record read below
  // is therefore the VAD event with id 4.
  EXPECT_FALSE(model.raiseVad(3, 1, 10, 0));
  EXPECT_FALSE(model.raiseSd(3, 1));
  EXPECT_FALSE(model.raiseBss(3, 1.0f));
  enable(3, 4, Dsp::kVAD);
  enable(3, 5, Dsp::kSD);
  enable(3, 6, Dsp::kBSS);
  EXPECT_TRUE(model.raiseVad(3, 3, 10, 20));
  EXPECT_TRUE(model.raiseSd(3, 1));
  EXPECT_TRUE(model.raiseBss(3, 0.75f));
  model.raiseFlags(3, 0x11, 0xFF);

  Dsp::EventRecord r = read();
  EXPECT_EQ(r.timeslot, 3u);
  EXPECT_EQ(r.id, 4u);
  EXPECT_EQ(r.type, Dsp::kEventVAD);
  EXPECT_EQ(r.w3, 3u);
  EXPECT_EQ(r.w4, 10u);
  EXPECT_EQ(r.w5, 20u);
  r = read();
  EXPECT_EQ(r.id, 5u);
  EXPECT_EQ(r.type, Dsp::kEventSD);
  r = read();
  EXPECT_EQ(r.id, 6u);
  float score;
  // The score travels as the raw bits of a float in a 32-bit word. Copying the bytes restores it,
  // and 0.75 is exact in binary, so plain equality holds.
  std::memcpy(&score, &r.w3, sizeof score);
  EXPECT_EQ(score, 0.75f);
  r = read();
  EXPECT_EQ(r.type, Dsp::kEventFlags);
  EXPECT_EQ(r.w3, 0x11u);
  EXPECT_EQ(r.w4, 0xFFu);
}

}  // namespace
