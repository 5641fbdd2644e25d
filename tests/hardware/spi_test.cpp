// spiCtrl on the simulated "/dev/hal" SPI line chips: the register writes of
// start-up, clock master and shut-down, the BRI line status reported through
// a real command server to a test controller once a second, and a driver
// that is missing, fails, or has no SPI.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hardware/HalDevice.h"
#include "hardware/spiCtrl.h"
#include "sim/Board.h"
#include "sim/HalModel.h"
#include "tests/hardware/LinesTest.h"

namespace {

using Hal = Sim::HalModel;
using Lines = std::vector<std::string>;
using Calls = std::vector<Hal::Call>;

// The board's hal, which can also fail the n-th SPI_READ (its record logged).
class TestHal : public Sim::HalModel {
 public:
  // A countdown over SPI_READ requests: with 3, two reads pass, the third fails and the counter
  // rests at 0, so later reads succeed until a test sets it again.
  int failReadAt = 0;  // 1 = the next read
  int failReadWith = ENODEV;

 protected:
  // The model handles the request first, so a read made to fail is still in the request log and
  // reads() counts it. Only the result is replaced, by the negated errno.
  int onIoctl(Sim::OpenFile& file, unsigned long request, void* arg, Sim::Request& entry) override {
    int r = HalModel::onIoctl(file, request, arg, entry);
    // The leading :: is needed because Hal in this namespace is the alias for Sim::HalModel. The
    // test for > 0 comes before the decrement, so a counter at rest stays at 0.
    if (request == ::Hal::SPI_READ && failReadAt > 0 && --failReadAt == 0) return -failReadWith;
    return r;
  }
};

std::unique_ptr<Sim::Board> makeBoard() {
  auto b = std::make_unique<Sim::Board>();
  b->add(std::make_unique<TestHal>());
  return b;
}

// The writes of a whole start-up in order, eight per channel and 64 in all. Register 50 is written
// twice: 128 comes first and the 0 of the enable step last, after the other registers are set.
Calls initWrites() {
  Calls out;
  for (int c = 0; c < 8; ++c) {
    for (auto w : {std::pair<int, int>{50, 128}, {48, 8}, {87, 48}, {52, 96}, {53, 0}, {54, 0}, {55, 0}})
      out.push_back(Hal::spiWrite(c, w.first, w.second));
    out.push_back(Hal::spiWrite(c, 50, 0));
  }
  return out;
}

// Register 87 is set to 48 on all eight channels before the master gets 56, so a former master is
// cleared first. A negative master leaves just the eight clearing writes.
Calls clockWrites(int master) {
  Calls out;
  for (int c = 0; c < 8; ++c) out.push_back(Hal::spiWrite(c, 87, 48));
  if (master >= 0) out.push_back(Hal::spiWrite(master, 87, 56));
  return out;
}

std::string bri(int channel, const char* state, int slips = 0) {
  return "trunkStatus{" + std::to_string(channel) + "," + state + ",slips=" + std::to_string(slips) + ",0,0,0,0,bri}";
}

// The "spi: " lines of a log.
std::string spiLines(std::string const& log) {
  // Lets a test compare the service's own lines when the log may also hold lines from the server.
  std::istringstream in(log);
  std::string out, line;
  while (std::getline(in, line))
    if (line.compare(0, 5, "spi: ") == 0) out += line + "\n";
  return out;
}

// Takes the slip count out of each report; the number ends at the comma after it. A report without
// the field gives -1, so it shows up as a mismatch and the list keeps one entry per report.
std::vector<int> slipsOf(Lines const& lines) {
  std::vector<int> out;
  for (auto const& l : lines) {
    size_t at = l.find("slips=");
    out.push_back(at == std::string::npos ? -1 : std::stoi(l.substr(at + 6)));
  }
  return out;
}

class SpiTest : public ::testing::Test {
 protected:
  SpiTest() : board_(makeBoard()), installed_(*board_), hal(board_->model<TestHal>(Hal::kPath)) {}

  // Made after the test has set the driver up; bound to the server.
  spiCtrl& make() { return ctl.addService<spiCtrl>(); }

  void connect() {
    ctl.activate();
    ctl.connect();
  }

  // The next poll's eight reports.
  Lines poll() { return linestest::showAll(ctl.frames(8)); }

  std::vector<Sim::Request> reads() const {
    std::vector<Sim::Request> out;
    for (auto const& r : hal.requests(Sim::RequestKind::Ioctl))
      if (r.number == ::Hal::SPI_READ) out.push_back(r);
    return out;
  }

  // The order of these members matters. They are destroyed in reverse, so ctl goes first, while
  // the simulated board is still installed, and hal refers to a model owned by board_.
  std::unique_ptr<Sim::Board> board_;
  Sim::Board::Installer installed_;
  TestHal& hal;
  ctltest::CtrlSrvLoop ctl;
};

TEST_F(SpiTest, ConstructionInitialisesAndEnablesEveryChannel) {
  spiCtrl& spi = make();
  // The service does its start-up in the constructor: the writes are complete before any
  // controller connects.
  EXPECT_EQ(initWrites(), hal.calls());
  std::string expected = "spi: try init\n";
  for (int c = 0; c < 8; ++c)
    expected += "spi: init channel " + std::to_string(c) + "\nspi: enable channel " + std::to_string(c) + "\n";
  EXPECT_EQ(expected, ctl.output.log());
  auto opens = hal.requests(Sim::RequestKind::Open);
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(O_RDWR, static_cast<int>(opens[0].number) & O_ACCMODE);
  EXPECT_TRUE(spi.isOpen());
  // Unlike every other device descriptor, this one is inherited by children.
  EXPECT_FALSE(fcntl(spi.descriptor(), F_GETFD) & FD_CLOEXEC);
  // Register 50 reads back 0 and not 128 because the enable write follows the initialising ones.
  EXPECT_EQ(0, hal.spiRegister(7, 50));
  EXPECT_EQ(96, hal.spiRegister(7, 52));
  // Opened once: a channel operation keeps the descriptor.
  spi.init_channel(1);
  EXPECT_EQ(1u, hal.requests(Sim::RequestKind::Open).size());
}

TEST_F(SpiTest, DestructionDisablesTheChannelsAndTheClockMaster) {
  {
    // The inner scope ends the object's life before the checks below. Clearing both logs after
    // construction leaves only what the destructor does.
    spiCtrl spi;  // not bound: shut-down sends nothing
    hal.clearRequests();
    ctl.output.clear();
  }
  Calls expected;
  std::string log;
  for (int c = 0; c < 8; ++c) {
    expected.push_back(Hal::spiWrite(c, 50, 128));
    log += "spi: disable channel " + std::to_string(c) + "\n";
  }
  // The disables of all channels come first, then the clock master is cleared with the same eight
  // writes as clock(-1).
  for (auto const& w : clockWrites(-1)) expected.push_back(w);
  EXPECT_EQ(expected, hal.calls());
  EXPECT_EQ(log + "spi: clock master disabled\n", ctl.output.log());
  EXPECT_EQ(1u, hal.requests(Sim::RequestKind::Close).size());
}

// Channels run from 0 to 7, and clock also takes -1 to mean no master. A channel outside the range
// gives one log line and no write.
TEST_F(SpiTest, ChannelOperationsAndClockMaster) {
  spiCtrl& spi = make();
  struct Case {
    const char* name;
    std::function<void(spiCtrl&)> op;
    Calls writes;
    std::string log;
  };
  const Case cases[] = {
      {"clock(3)", [](spiCtrl& s) { s.clock(3); }, clockWrites(3), "spi: set clock master on channel 3\n"},
      {"clock(-1)", [](spiCtrl& s) { s.clock(-1); }, clockWrites(-1), "spi: clock master disabled\n"},
      {"clock(8)", [](spiCtrl& s) { s.clock(8); }, {}, "spi: bad channel for set clock master 8\n"},
      {"clock(-2)", [](spiCtrl& s) { s.clock(-2); }, {}, "spi: bad channel for set clock master -2\n"},
      {"enable(2)", [](spiCtrl& s) { s.enable_channel(2); }, {Hal::spiWrite(2, 50, 0)}, "spi: enable channel 2\n"},
      {"disable(6)", [](spiCtrl& s) { s.disable_channel(6); }, {Hal::spiWrite(6, 50, 128)}, "spi: disable channel 6\n"},
      {"init(8)", [](spiCtrl& s) { s.init_channel(8); }, {}, "spi: bad channel for init 8\n"},
      {"enable(-1)", [](spiCtrl& s) { s.enable_channel(-1); }, {}, "spi: bad channel for enable -1\n"},
      {"disable(9)", [](spiCtrl& s) { s.disable_channel(9); }, {}, "spi: bad channel for disable 9\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    hal.clearRequests();
    ctl.output.clear();
    c.op(spi);
    EXPECT_EQ(c.writes, hal.calls());
    EXPECT_EQ(c.log, ctl.output.log());
  }
}

// The cases fit this order of tests: bit 0 clear is lossCarrier (0x04), then bit 2 clear is lossBF
// (0xC1), then bit 7 clear is ais (0x45), then bit 6 clear is rai (0x85), and the rest is normal.
// Bit 5 does not change the state: 0xC5 and 0xE5 are both normal.
TEST(SpiLineState, FromRegister51) {
  const std::pair<unsigned, ACP::TrunkState::NamedNumber> cases[] = {
      {0xC5, ACP::TrunkState::normal},      {0xE5, ACP::TrunkState::normal}, {0x85, ACP::TrunkState::rai},
      {0x45, ACP::TrunkState::ais},         {0x05, ACP::TrunkState::ais},    {0x04, ACP::TrunkState::lossCarrier},
      {0x00, ACP::TrunkState::lossCarrier}, {0x01, ACP::TrunkState::lossBF}, {0xC1, ACP::TrunkState::lossBF},
  };
  for (auto const& c : cases) EXPECT_EQ(c.second, spiCtrl::lineState(c.first)) << std::hex << c.first;
}

TEST_F(SpiTest, ConnectedControllerGetsEveryChannelsStatusEverySecond) {
  const uint8_t values[8] = {0xC5, 0x85, 0x45, 0x05, 0x04, 0x01, 0xC5, 0x00};
  for (int c = 0; c < 8; ++c) hal.setSpiRegister(c, 51, values[c]);
  make();
  connect();
  uint32_t connectedAt = ctltest::WarpLoop::now();
  // Connecting alone sends no report; the first ones come with the poll a second later.
  EXPECT_TRUE(ctl.client.receiveAll(20).empty());

  const Lines expected = {bri(0, "normal"),      bri(1, "rai"),    bri(2, "ais"),    bri(3, "ais"),
                          bri(4, "lossCarrier"), bri(5, "lossBF"), bri(6, "normal"), bri(7, "lossCarrier")};
  EXPECT_EQ(expected, poll());
  auto r = reads();
  ASSERT_EQ(8u, r.size());
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(Hal::spiRead(c, 51, values[c]), Hal::decode(r[c]));
    // All eight channels are read at the same moment of the loop's clock, in one poll.
    EXPECT_EQ(connectedAt + 1000, r[c].when);
  }
  // Whatever changed or not.
  EXPECT_EQ(expected, poll());
  EXPECT_EQ(connectedAt + 2000, reads().back().when);
}

// One bit-5 flag per channel: a slip is counted on the poll where a
// channel's bit 5 comes up, whatever the other channels show.
TEST_F(SpiTest, SlipsAreCountedPerChannel) {
  for (int c = 0; c < 8; ++c) hal.setSpiRegister(c, 51, 0xC5);
  make();
  connect();
  struct Step {
    std::vector<std::pair<int, uint8_t>> set;
    std::vector<int> slips;
  };
  // Each step lists only the registers that change; the others keep their value. 0xE5 is 0xC5 with
  // bit 5 added. Channel 3 rises in step 1 and counts 1, stays up in step 2 and counts 0, falls in
  // step 3 without counting, and rises again in step 4 for another 1. The figure is thus the slips
  // of that poll, not a running total.
  const Step steps[] = {
      {{{3, 0xE5}, {5, 0xE5}}, {0, 0, 0, 1, 0, 1, 0, 0}},
      {{}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{{3, 0xC5}, {4, 0xE5}}, {0, 0, 0, 0, 1, 0, 0, 0}},
      {{{3, 0xE5}}, {0, 0, 0, 1, 0, 0, 0, 0}},
  };
  int n = 0;
  for (Step const& s : steps) {
    SCOPED_TRACE("poll " + std::to_string(++n));
    for (auto const& v : s.set) hal.setSpiRegister(v.first, 51, v.second);
    Lines got = poll();
    EXPECT_EQ(s.slips, slipsOf(got));
  }
}

TEST_F(SpiTest, PollingStopsWithTheLinkAndStartsWithTheNext) {
  spiCtrl& spi = make();
  connect();
  poll();
  ctl.client.close();
  // The server needs loop time to notice the closed link, so the count of reads is taken only
  // after that.
  ASSERT_TRUE(ctl.loop.until([&] { return !ctl.connected(); }, 5000));
  EXPECT_FALSE(spi.polling());
  size_t before = reads().size();
  ctl.loop.advance(3000);
  EXPECT_EQ(before, reads().size());

  ctl.connect();
  EXPECT_TRUE(spi.polling());
  EXPECT_EQ(8u, poll().size());
}

TEST_F(SpiTest, NoSpiDuringInitialisationSilencesTheService) {
  // ENODEV on the very first write is taken as a board without SPI: the remaining 63 writes are
  // skipped, and so is the enable line of channel 0.
  hal.failRequest(::Hal::SPI_WRITE, ENODEV);
  spiCtrl& spi = make();
  Calls calls = hal.calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(ENODEV, calls[0].error);
  EXPECT_EQ("spi: try init\nspi: hal without spi\nspi: init channel 0\n", ctl.output.log());
  EXPECT_FALSE(spi.spiPresent());

  spi.clock(3);
  spi.enable_channel(1);
  // Without SPI a read returns 0 and makes no request, which the unchanged call count further down
  // confirms.
  EXPECT_EQ(0u, spi.read(0, 51));
  connect();
  EXPECT_FALSE(spi.polling());
  ctl.loop.advance(2000);
  EXPECT_TRUE(ctl.client.receiveAll(20).empty());
  EXPECT_EQ(1u, hal.calls().size());
  EXPECT_EQ("spi: try init\nspi: hal without spi\nspi: init channel 0\n", spiLines(ctl.output.log()));
}

TEST_F(SpiTest, NoSpiInTheMiddleOfAPoll) {
  for (int c = 0; c < 8; ++c) hal.setSpiRegister(c, 51, 0xC5);
  spiCtrl& spi = make();
  connect();
  // Channels 0 and 1 are read, and the third read fails with ENODEV. Channels 3 to 7 are then not
  // requested at all, hence three reads in the log. Their value counts as 0, which lineState turns
  // into lossCarrier, so eight reports still go out.
  hal.failReadAt = 3;  // channel 2
  EXPECT_EQ((Lines{bri(0, "normal"), bri(1, "normal"), bri(2, "lossCarrier"), bri(3, "lossCarrier"),
                   bri(4, "lossCarrier"), bri(5, "lossCarrier"), bri(6, "lossCarrier"), bri(7, "lossCarrier")}),
            poll());
  EXPECT_EQ(3u, reads().size());
  EXPECT_EQ(1u, ctltest::count(ctl.output.log(), "spi: hal without spi\n"));
  // Armed once more; that poll ends at once.
  EXPECT_TRUE(spi.polling());
  // Long enough for the one poll still armed, which sends nothing and does not arm another.
  ctl.loop.advance(1500);
  EXPECT_FALSE(spi.polling());
  EXPECT_TRUE(ctl.client.receiveAll(20).empty());
  EXPECT_EQ(3u, reads().size());
  EXPECT_EQ(1u, ctltest::count(ctl.output.log(), "spi: hal without spi\n"));
}

TEST_F(SpiTest, OtherFailuresAreLoggedAndReadAsZero) {
  for (int c = 0; c < 8; ++c) hal.setSpiRegister(c, 51, 0xC5);
  // Unlike ENODEV, EIO costs only the write it hits: the error is logged and start-up runs to its
  // end.
  hal.failRequest(::Hal::SPI_WRITE, EIO);
  spiCtrl& spi = make();
  EXPECT_EQ(64u, hal.calls().size());  // the rest of the writes go on
  EXPECT_NE(std::string::npos, ctl.output.log().find("spi: write error: channel=0 addr=50 data=128\n"));

  connect();
  hal.failReadAt = 4;  // channel 3
  hal.failReadWith = EIO;
  EXPECT_EQ((Lines{bri(0, "normal"), bri(1, "normal"), bri(2, "normal"), bri(3, "lossCarrier"), bri(4, "normal"),
                   bri(5, "normal"), bri(6, "normal"), bri(7, "normal")}),
            poll());
  EXPECT_NE(std::string::npos, ctl.output.log().find("spi: read error: channel=3 addr=51\n"));
  EXPECT_TRUE(spi.spiPresent());
  // The failed read affected one poll only; the countdown is used up, so channel 3 reads 0xC5
  // again.
  EXPECT_EQ(bri(3, "normal"), poll()[3]);
}

TEST_F(SpiTest, MissingDeviceIsRetriedBeforeEachOperation) {
  hal.setPresent(false);
  spiCtrl& spi = make();
  EXPECT_EQ("spi: try init\nspi: /dev/hal open fail\n", ctl.output.log());
  EXPECT_FALSE(spi.isOpen());
  ctl.output.clear();
  // The operation first tries to open the device again. Its own line is logged even though the
  // open failed and no write was made.
  spi.clock(-1);
  EXPECT_EQ("spi: try init\nspi: /dev/hal open fail\nspi: clock master disabled\n", ctl.output.log());
  EXPECT_TRUE(hal.calls().empty());

  // The driver is there when the controller comes.
  hal.setPresent(true);
  connect();
  EXPECT_TRUE(spi.isOpen());
  // Connecting was enough to open the device, and opening it late runs the full start-up sequence
  // once.
  EXPECT_EQ(initWrites(), hal.calls());
  EXPECT_EQ(8u, poll().size());
}

}  // namespace
