// The control socket's listings of the whole board, as the sequence test
// reads them after every command: every switch output, the tone and DSP
// units' timeslots, the RTP timeslots held; and the channel ranges of the
// devices that hand numbers out, which never meet by default.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Driver.h"
#include "hardware/DevNames.h"
#include "hardware/DspDevice.h"
#include "hardware/DtmfDevice.h"
#include "hardware/HalDevice.h"
#include "hardware/ModemDevice.h"
#include "hardware/RtpDevice.h"
#include "sim/Board.h"
#include "sim/ControlCommands.h"
#include "testing/ManualClock.h"

namespace {

using Strings = std::vector<std::string>;

// Sets up devices through the driver and then asks the control commands for their listings,
// checking the exact text or the parts of it that are fixed. The fixture installs a standard board
// and gives the same board to the command interpreter, so a listing shows the state that the
// requests just made. This helper passes a bare number as the pointer argument for requests that
// take no record. The second test fills the RTP and modem devices to compare the channel numbers
// they hand out.
void* byValue(uint32_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }

class Listings : public ::testing::Test {
 protected:
  Listings() : board(Sim::Board::standard()), installed(board->install()), commands(*board) {}
  ~Listings() override {
    for (int fd : fds) Driver::instance().Close(fd);
  }

  // The descriptor is kept for the destructor, so a test can open files in a loop without closing
  // them.
  int open(const char* path) {
    fds.push_back(Driver::instance().Open(path, O_RDWR | O_NONBLOCK));
    return fds.back();
  }
  int ioctl(int fd, unsigned long request, void* arg) { return Driver::instance().Ioctl(fd, request, arg); }
  // A refused command fails the test with its own text and error, which tells apart the many calls
  // made through here.
  Strings lines(const std::string& command) {
    Sim::ControlCommands::Reply r = commands.execute(command);
    EXPECT_TRUE(r.ok) << command << ": " << r.error;
    return r.lines;
  }

  ManualClock clock;
  std::unique_ptr<Sim::Board> board;
  Sim::Board::Installer installed;
  Sim::ControlCommands commands;
  std::vector<int> fds;
};

TEST_F(Listings, EveryOutputAndTimeslotOnOneLineEach) {
  const int hal = open("/dev/hal");
  // Outputs that no request has touched are left out, so a fresh board lists nothing.
  EXPECT_EQ(Strings{}, lines("outputs /dev/hal"));
  Hal::MuxPair connect{10239, 5}, idle{112, 213};
  Hal::MuxChannel off{3};
  ASSERT_EQ(0, ioctl(hal, Hal::MUX_CONNECT, &connect));
  ASSERT_EQ(0, ioctl(hal, Hal::MUX_WRITE, &idle));
  ASSERT_EQ(0, ioctl(hal, Hal::MUX_DISABLE, &off));
  // The lines come in channel order, 3, 112, 10239, although the requests were made in the
  // opposite order.
  EXPECT_EQ((Strings{"3 off", "112 byte 213", "10239 source 5"}), lines("outputs /dev/hal"));

  const int dtmf = open("/dev/dtmf");
  Dtmf::DetectorEnable enable{};
  enable.timeslot = 771;
  enable.id = 4;
  Dtmf::Dial tone{};
  tone.timeslot = 256;
  tone.freq1 = 425;
  tone.level1 = 2048;
  ASSERT_EQ(0, ioctl(dtmf, Dtmf::DTMF_ENABLE_DETECTOR, &enable));
  ASSERT_EQ(0, ioctl(dtmf, Dtmf::IVA_DETECTOR_ENABLE, byValue(771)));
  ASSERT_EQ(0, ioctl(dtmf, Dtmf::DTMF_DIAL, &tone));
  // A timeslot appears once any request has set something on it: 256 has only a tone and 771 only
  // its detectors.
  EXPECT_EQ((Strings{"256 detector=off iva=0 lms=0 rejection=0 tone=425,0,2048,0",
                     "771 detector=on iva=1 lms=0 rejection=0 tone=0,0,0,0"}),
            lines("timeslots /dev/dtmf"));

  const int dsp = open("/dev/dsp");
  Dsp::Configure delays{};
  delays.timeslot = 771;
  delays.function = Dsp::kDelays;
  const Dsp::Words words{{10, 20, 30}};
  // The parameters are a plain byte array, so the three words are copied in as bytes; the listing
  // shows them again as 10,20,30.
  std::memcpy(delays.params, &words, sizeof words);
  Dsp::Configure gain{};
  gain.timeslot = 771;
  gain.function = Dsp::kRxGain;
  // The gain is stored as the byte 0xFA and listed as a signed number, -6.
  gain.params[0] = static_cast<uint8_t>(-6);
  Dsp::Switch vad{771, 9, Dsp::kVAD};
  ASSERT_EQ(0, ioctl(dsp, Dsp::DSPROC_CONFIGURE, &delays));
  ASSERT_EQ(0, ioctl(dsp, Dsp::DSPROC_CONFIGURE, &gain));
  ASSERT_EQ(0, ioctl(dsp, Dsp::DSPROC_ENABLE, &vad));
  // Only VAD counts in functions=1: configuring delays and gain does not turn them on. The filter
  // was never configured, so its value is empty.
  EXPECT_EQ(Strings{"771 functions=1 delays=10,20,30 gain=-6 filter="}, lines("timeslots /dev/dsp"));
}

TEST_F(Listings, RtpTimeslotsAndModemsNeverShareAChannel) {
  const int rtp = open("/dev/rtp");
  rtp_connection_params p{};
  p.rx_pt = p.tx_pt = 8;
  ASSERT_EQ(0, ioctl(rtp, Rtp::RTP_BEGIN_SESSION, &p));
  // The timeslot goes in as -1 and the driver writes the one it chose, 256, into the record.
  rtp_channel_info any{-1, -1, -1, 0};
  ASSERT_EQ(0, ioctl(rtp, Rtp::RTP_ADD_CHANNEL, &any));
  EXPECT_EQ(256, any.tdm);
  const Strings held = lines("timeslots /dev/rtp");
  ASSERT_EQ(1u, held.size());
  // A find result of 0 means the line begins with this text. The file number after it is not
  // fixed, so the check stops there.
  EXPECT_EQ(0u, held[0].find("256 file=")) << held[0];
  EXPECT_NE(std::string::npos, held[0].find(" input=0 pd=0")) << held[0];

  // Every modem of the board, each with its own channel, above the RTP
  // timeslots.
  std::vector<int> modems;
  // Each round opens a new file and allocates a modem on it until the driver refuses. The files
  // stay open, so every modem remains held and its channel cannot be handed out twice.
  for (int fd = open("/dev/mctl"); ioctl(fd, Mdm::MDM_ALLOCATE, nullptr) >= 0; fd = open("/dev/mctl"))
    modems.push_back(ioctl(fd, Mdm::MDM_GET_TIMESLOT, nullptr));
  ASSERT_EQ(4u, modems.size());
  // The RTP driver's 128 timeslots start at 256 and end at 383, so a modem channel has to be 384
  // or higher.
  for (int channel : modems) EXPECT_GE(channel, 256 + 128) << "a channel the RTP driver hands out";
}

}  // namespace
