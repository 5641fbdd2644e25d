// The simulated tone unit "/dev/dtmf": per-timeslot state kept from the
// requests, the request log and its decoding, failures that keep the
// record, and event records raised with the detector's id.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Driver.h"
#include "hardware/DtmfDevice.h"
#include "sim/Board.h"
#include "sim/DtmfModel.h"
#include "testing/ManualClock.h"

namespace {

using Sim::DtmfModel;
using ::testing::ElementsAre;

// Exercises the simulated tone unit with its two kinds of request argument: a pointer to a record,
// or a bare timeslot number carried in the pointer itself, which is what this helper builds by
// widening through uintptr_t. The fixture installs a board with one model and opens the device
// non-blocking. The tests send requests through the driver and then compare the model's
// per-timeslot state, its decoded log, its list of tones and the records read back from the
// descriptor.
void* byValue(uint32_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }

class DtmfModelTest : public ::testing::Test {
 protected:
  DtmfModelTest() : model(board.add(std::make_unique<DtmfModel>())), installed(board.install()) {
    fd = Driver::instance().Open(DtmfModel::kPath, O_RDONLY | O_NONBLOCK);
  }
  ~DtmfModelTest() override { Driver::instance().Close(fd); }
  int ioctl(unsigned long request, void* arg) { return Driver::instance().Ioctl(fd, request, arg); }

  // Declared first, so the clock is in place before the board and model are built and goes away
  // after them.
  ManualClock clock;
  Sim::Board board;
  DtmfModel& model;
  Sim::Board::Installer installed;
  int fd = -1;
};

TEST_F(DtmfModelTest, KeepsEachTimeslotsStateFromTheRequests) {
  ASSERT_GE(fd, 0);
  Dtmf::DetectorConfig config{4, 1, 2, 3, 9};
  Dtmf::DetectorEnable enable{4, 77};
  Dtmf::IvaConfig iva{4, -12};
  Dtmf::Dial dial{4, 425, 0, 2048, 2048};
  EXPECT_EQ(ioctl(Dtmf::DTMF_CONFIGURE_DETECTOR, &config), 0);
  EXPECT_EQ(ioctl(Dtmf::DTMF_ENABLE_DETECTOR, &enable), 0);
  EXPECT_EQ(ioctl(Dtmf::IVA_CONFIGURE_DETECTOR, &iva), 0);
  EXPECT_EQ(ioctl(Dtmf::IVA_DETECTOR_ENABLE, byValue(4)), 0);
  EXPECT_EQ(ioctl(Dtmf::CHANNEL_LMS_ON, byValue(4)), 0);
  // Timeslot 6 is used here and 4 above, so the checks below show that one timeslot's rejection
  // does not leak into another.
  EXPECT_EQ(ioctl(Dtmf::DTMF_REJECTION_ENABLE, byValue(6)), 0);
  EXPECT_EQ(ioctl(Dtmf::DTMF_DIAL, &dial), 0);

  DtmfModel::Channel ch = model.channel(4);
  EXPECT_TRUE(ch.configured);
  EXPECT_EQ(ch.config.noise, 9u);
  EXPECT_TRUE(ch.detector);
  EXPECT_EQ(ch.detectorId, 77u);
  EXPECT_TRUE(ch.iva);
  EXPECT_EQ(ch.ivaLevel, -12);
  EXPECT_TRUE(ch.lms);
  EXPECT_FALSE(ch.rejection);
  EXPECT_EQ(ch.tone.freq1, 425);
  EXPECT_TRUE(model.channel(6).rejection);

  EXPECT_EQ(ioctl(Dtmf::DTMF_DISABLE_DETECTOR, byValue(4)), 0);
  EXPECT_EQ(ioctl(Dtmf::CHANNEL_LMS_OFF, byValue(4)), 0);
  EXPECT_EQ(ioctl(Dtmf::IVA_DETECTOR_DISABLE, byValue(4)), 0);
  // The variable holds a copy of the state, so it has to be fetched again to see what the
  // disabling requests did.
  ch = model.channel(4);
  EXPECT_FALSE(ch.detector);
  EXPECT_FALSE(ch.lms);
  EXPECT_FALSE(ch.iva);
}

TEST_F(DtmfModelTest, LogsDecodedRequestsAndKeepsTheRecordOfAFailedOne) {
  Dtmf::DetectorEnable enable{4, 1};
  model.failRequest(Dtmf::DTMF_ENABLE_DETECTOR, ENODEV);
  EXPECT_EQ(ioctl(Dtmf::DTMF_ENABLE_DETECTOR, &enable), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_FALSE(model.channel(4).detector);
  // The signs are four plain characters with no terminator; the model turns them into the string
  // ABCD for the log and for selcals().
  Dtmf::SelcalDial selcal{4, 12000, {'A', 'B', 'C', 'D'}, {0, 0}};
  EXPECT_EQ(ioctl(Dtmf::SELCAL_DIAL, &selcal), 0);
  EXPECT_EQ(ioctl(Dtmf::DTMF_REJECTION_DISABLE, byValue(4)), 0);
  EXPECT_EQ(ioctl(0x40044299ul, byValue(4)), -1);
  EXPECT_EQ(errno, ENOTTY);
  // With no record there is nothing to decode, so the log line carries the request's name without
  // any fields.
  EXPECT_EQ(ioctl(Dtmf::DTMF_DIAL, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  // Refused requests are logged in order with the successful ones. The errno values are the Linux
  // numbers: 19 is ENODEV, 25 ENOTTY and 14 EFAULT.
  EXPECT_THAT(model.calls(),
              ElementsAre("DTMF_ENABLE_DETECTOR ts=4 id=1 = -1 errno 19", "SELCAL_DIAL ts=4 amp=12000 signs=ABCD",
                          "DTMF_REJECTION_DISABLE ts=4", "? = -1 errno 25", "DTMF_DIAL = -1 errno 14"));
  ASSERT_EQ(model.selcals().size(), 1u);
  EXPECT_EQ(model.selcals()[0].signs, "ABCD");
}

TEST_F(DtmfModelTest, KeepsTheGeneratorsStepsWithTheirTimes) {
  const uint32_t t0 = Mux::milliseconds();
  // Silence is also a dial, one with zero frequencies, and it is recorded as a step of its own.
  Dtmf::Dial on{2, 697, 1209, 100, 100}, off{2, 0, 0, 0, 0};
  ioctl(Dtmf::DTMF_DIAL, &on);
  // Time moves only when the test says so, which makes the second step's stamp exactly t0 + 70.
  clock.advanceMillis(70);
  ioctl(Dtmf::DTMF_DIAL, &off);
  EXPECT_THAT(model.tones(),
              ElementsAre(DtmfModel::Tone{t0, 2, 697, 1209, 100, 100}, DtmfModel::Tone{t0 + 70, 2, 0, 0, 0, 0}));
  EXPECT_EQ(model.channel(2).tone.freq1, 0);
}

TEST_F(DtmfModelTest, DetectedDigitsCarryTheDetectorsIdAndAreReadOneAtATime) {
  EXPECT_FALSE(model.detect(4, 5, 100));  // detector off: nothing
  Dtmf::DetectorEnable enable{4, 9};
  ioctl(Dtmf::DTMF_ENABLE_DETECTOR, &enable);
  EXPECT_TRUE(model.detect(4, 5, 100));
  // Here the caller gives the id, 3, while detect() took 9 from the enable request.
  EXPECT_EQ(model.raiseEvent(6, 4, 101, 3), 1u);

  Dtmf::EventRecord r;
  // The buffer holds one record, so two queued events take two reads. The third finds none and,
  // the file being non-blocking, fails with EAGAIN and does not wait.
  ASSERT_EQ(Driver::instance().Read(fd, &r, sizeof r), static_cast<ssize_t>(sizeof r));
  EXPECT_EQ(r.code, 5u);
  EXPECT_EQ(r.timeslot, 4u);
  EXPECT_EQ(r.timestamp, 100u);
  EXPECT_EQ(r.id, 9u);
  ASSERT_EQ(Driver::instance().Read(fd, &r, sizeof r), static_cast<ssize_t>(sizeof r));
  EXPECT_EQ(r.id, 3u);
  EXPECT_EQ(Driver::instance().Read(fd, &r, sizeof r), -1);
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
