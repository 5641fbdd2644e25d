// HwMux against the simulated "/dev/hal": the requests each operation makes,
// the switch map and its refresh, and what the switch does when the driver
// is missing or refuses a request.
#include "hardware/HwMux.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Driver.h"
#include "core/Multiplexer.h"
#include "hardware/HalDevice.h"
#include "hardware/PrintTrace.h"
#include "sim/Board.h"
#include "sim/HalModel.h"
#include "tests/control/ControlLoop.h"

namespace {

using Sim::HalModel;
using Sim::RequestKind;
using Call = HalModel::Call;
using Calls = std::vector<Call>;

class HwMuxTest : public ::testing::Test {
 protected:
  HwMuxTest() : hal(board.add(std::make_unique<HalModel>())), installed(board.install()) {}

  // A switch opened on the model, with the log and request log emptied.
  std::unique_ptr<HwMux> openSwitch() {
    auto mux = std::make_unique<HwMux>();
    hal.clearRequests();
    out.clear();
    return mux;
  }

  Calls calls() const { return hal.calls(); }

  Sim::Board board;
  HalModel& hal;
  Sim::Board::Installer installed;
  ctltest::Output out;
};

// Every tracked output 8192..10239 switched off, in ascending order.
Calls allDisabled() {
  Calls c;
  for (int i = 0; i < HwMux::kTracked; ++i) c.push_back(HalModel::disable(HwMux::kFirstTracked + i));
  return c;
}

TEST_F(HwMuxTest, OpeningSwitchesEveryTrackedOutputOffBeforeAnythingElse) {
  HwMux mux;
  EXPECT_EQ("hwMux: init\nhwMux: device opened\n", out.log());
  ASSERT_GE(mux.descriptor(), 0);
  std::vector<Sim::Request> opens = hal.requests(RequestKind::Open);
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(O_RDWR, static_cast<int>(opens[0].number) & O_ACCMODE);
  EXPECT_EQ(allDisabled(), calls());
  for (int i = 0; i < HwMux::kTracked; ++i) ASSERT_EQ(HwMux::kOff, mux.mapEntry(i)) << i;
  EXPECT_EQ(HalModel::OutputState::Off, hal.output(10239).state);
  EXPECT_EQ(HalModel::OutputState::Untouched, hal.output(10240).state);
  EXPECT_EQ(0u, mux.refreshIndex());
  EXPECT_TRUE(mux.dpc().is_active());
  ASSERT_NE(nullptr, mux.dpc().handler());

  // Open stays open: no second open, no second round of disables.
  hal.clearRequests();
  EXPECT_TRUE(mux.IsOpened());
  EXPECT_TRUE(hal.requests().empty());
}

TEST_F(HwMuxTest, ConnectRecordsTheSourceOnlyForTrackedOutputs) {
  auto mux = openSwitch();
  EXPECT_TRUE(mux->Connect(5, 8200));
  EXPECT_TRUE(mux->Connect(5, 100));
  EXPECT_TRUE(mux->Connect(9000, 10239));
  EXPECT_EQ((Calls{HalModel::connect(8200, 5), HalModel::connect(100, 5), HalModel::connect(10239, 9000)}), calls());
  EXPECT_EQ(5, mux->mapEntry(8));
  EXPECT_EQ(9000, mux->mapEntry(2047));
  EXPECT_EQ(HalModel::OutputState::Connected, hal.output(100).state);
  EXPECT_EQ(5, hal.output(8200).source);
  EXPECT_EQ("", out.log());
}

TEST_F(HwMuxTest, ConstantBytesAndDisable) {
  auto mux = openSwitch();
  EXPECT_TRUE(mux->Connect(5, 8193));
  EXPECT_TRUE(mux->Disconnect(8193));
  EXPECT_TRUE(mux->Write(8194, 0xAB));
  EXPECT_TRUE(mux->Disable(8195));
  EXPECT_TRUE(mux->Disconnect(40));
  EXPECT_TRUE(mux->Write(41, 0));
  EXPECT_TRUE(mux->Disable(42));
  EXPECT_EQ((Calls{HalModel::connect(8193, 5), HalModel::write(8193, 213), HalModel::write(8194, 0xAB),
                   HalModel::disable(8195), HalModel::write(40, 213), HalModel::write(41, 0), HalModel::disable(42)}),
            calls());
  EXPECT_EQ(HwMux::kConstant, mux->mapEntry(1));
  EXPECT_EQ(HwMux::kConstant, mux->mapEntry(2));
  EXPECT_EQ(HwMux::kOff, mux->mapEntry(3));
  EXPECT_EQ(0xD5, hal.seen(8193));
  EXPECT_EQ("", out.log());
}

TEST_F(HwMuxTest, ReadPassesTheChannelWith255AndReturnsTheLowByte) {
  auto mux = openSwitch();
  hal.setSeen(8300, 0x3C);
  EXPECT_EQ(0x3C, mux->Read(8300));
  mux->Write(8301, 0x81);
  EXPECT_EQ(0x81, mux->Read(8301));
  EXPECT_EQ(0xFF, mux->Read(8302));  // nothing drives it
  EXPECT_EQ((Calls{HalModel::read(8300), HalModel::write(8301, 0x81), HalModel::read(8301), HalModel::read(8302)}),
            calls());
}

// A negative channel never reaches the driver; only Connect says so.
TEST_F(HwMuxTest, NegativeChannelsAreRefusedWithoutARequest) {
  auto mux = openSwitch();
  EXPECT_FALSE(mux->Connect(-1, 8200));
  EXPECT_FALSE(mux->Connect(5, -1));
  EXPECT_EQ("hwMux: ERROR not opened\nhwMux: ERROR not opened\n", out.log());
  out.clear();
  EXPECT_FALSE(mux->Disconnect(-1));
  EXPECT_FALSE(mux->Disable(-1));
  EXPECT_FALSE(mux->Write(-1, 7));
  EXPECT_EQ(255, mux->Read(-1));
  EXPECT_EQ("", out.log());
  EXPECT_TRUE(hal.requests().empty());
  EXPECT_EQ(HwMux::kOff, mux->mapEntry(8));
}

// A failed request is logged, reported by the result, and leaves the map as
// it was: the output still carries its source. A disconnect fails only when
// the switch-off it falls back to fails too.
TEST_F(HwMuxTest, RefusedRequestsAreLoggedAndLeaveTheMapAsItWas) {
  struct Case {
    std::vector<unsigned long> numbers;
    int error;
    std::function<bool(HwMux&)> op;
    const char* line;
    uint16_t entry;  // map entry 8 afterwards
  };
  const Case cases[] = {
      {{Hal::MUX_CONNECT}, EIO, [](HwMux& m) { return m.Connect(5, 8200); },
       "hwMux: connect 5 -> 8200 failed: Input/output error\n", 7},
      {{Hal::MUX_WRITE, Hal::MUX_DISABLE}, EINVAL, [](HwMux& m) { return m.Disconnect(8200); },
       "hwMux: disconnect failed 8200 : Invalid argument\nhwMux: disable failed 8200 : Invalid argument\n", 7},
      {{Hal::MUX_DISABLE}, ENODEV, [](HwMux& m) { return m.Disable(8200); },
       "hwMux: disable failed 8200 : No such device\n", 7},
      {{Hal::MUX_WRITE}, EIO, [](HwMux& m) { return m.Write(8200, 0xAB); },
       "hwMux: write failed 8200 <- 0xab : Input/output error\n", 7},
      {{Hal::MUX_READ}, EIO, [](HwMux& m) { return m.Read(8200) != 255; },
       "hwMux: read failed 8200 -> 0xff : Input/output error\n", 7},
  };
  for (const Case& c : cases) {
    auto mux = openSwitch();
    mux->Connect(7, 8200);
    hal.clearRequests();
    for (unsigned long number : c.numbers) hal.failRequest(number, c.error);
    EXPECT_FALSE(c.op(*mux)) << c.line;
    EXPECT_EQ(c.line, out.log());
    EXPECT_EQ(c.entry, mux->mapEntry(8)) << c.line;
    ASSERT_EQ(c.numbers.size(), calls().size());
    for (const Call& call : calls()) EXPECT_EQ(c.error, call.error);
    // A refused change leaves the output with its source.
    if (c.numbers[0] != Hal::MUX_READ) {
      EXPECT_EQ(7, mux->source(8200)) << c.line;
    }
    // The switch goes on.
    out.clear();
    EXPECT_TRUE(mux->Connect(7, 8201));
    EXPECT_EQ("", out.log());
  }
}

// The refresh goes by what the driver took: an output off whose connect is
// refused is still re-disabled, and one still fed after a refused idle byte
// or switch-off is not switched off behind the switch's record.
TEST_F(HwMuxTest, TheRefreshFollowsWhatTheDriverTook) {
  struct Case {
    const char* name;
    bool connected;  // else switched off first
    std::function<bool(HwMux&)> op;
    uint16_t entry;
    bool redisabled;  // the refresh switches 8300 off
    HalModel::OutputState state;
  };
  const Case cases[] = {
      {"connect to an output off", false, [](HwMux& m) { return m.Connect(5, 8300); }, HwMux::kOff, true,
       HalModel::OutputState::Off},
      {"disable of a fed output", true, [](HwMux& m) { return m.Disable(8300); }, 7, false,
       HalModel::OutputState::Connected},
      {"disconnect of a fed output", true, [](HwMux& m) { return m.Disconnect(8300); }, 7, false,
       HalModel::OutputState::Connected},
      {"byte to a fed output", true, [](HwMux& m) { return m.Write(8300, 0x11); }, 7, false,
       HalModel::OutputState::Connected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mux = openSwitch();
    mux->dpc().Deactivate();
    ASSERT_TRUE(c.connected ? mux->Connect(7, 8300) : mux->Disable(8300));
    hal.setStuck(8300, EIO);  // every request on it refused meanwhile
    EXPECT_FALSE(c.op(*mux));
    hal.setStuck(8300, 0);
    EXPECT_EQ(c.entry, mux->mapEntry(8300 - HwMux::kFirstTracked));
    EXPECT_EQ(c.connected ? 7 : -1, mux->source(8300));
    hal.clearRequests();
    for (int run = 0; run < HwMux::kTracked / HwMux::kRefreshPerRun; ++run) mux->OnDPC();
    const Calls refreshed = calls();
    EXPECT_EQ(c.redisabled,
              std::find(refreshed.begin(), refreshed.end(), HalModel::disable(8300)) != refreshed.end());
    EXPECT_EQ(c.state, hal.output(8300).state);
  }
}

// An output that will not go idle is switched off instead; one that takes
// neither keeps its source. The switch remembers what each output carries,
// for any output number.
TEST_F(HwMuxTest, DisconnectFallsBackToSwitchingOff) {
  struct Case {
    int output;
    int writeFailures;  // MUX_WRITE refused this often
    bool disableFails;
    bool result;
    Calls calls;
    int source;  // afterwards
    HalModel::OutputState state;
  };
  auto failed = [](Call call) {
    call.result = -1;
    call.error = EIO;
    return call;
  };
  const Case cases[] = {
      {10, 0, false, true, {HalModel::write(10, 0xD5)}, -1, HalModel::OutputState::Constant},
      {10, 1, false, true, {failed(HalModel::write(10, 0xD5)), HalModel::disable(10)}, -1,
       HalModel::OutputState::Off},
      {10, 1, true, false, {failed(HalModel::write(10, 0xD5)), failed(HalModel::disable(10))}, 256,
       HalModel::OutputState::Connected},
      {8200, 1, false, true, {failed(HalModel::write(8200, 0xD5)), HalModel::disable(8200)}, -1,
       HalModel::OutputState::Off},
  };
  for (const Case& c : cases) {
    auto mux = openSwitch();
    mux->dpc().Deactivate();
    ASSERT_TRUE(mux->Connect(256, c.output));
    EXPECT_EQ(256, mux->source(c.output));
    hal.clearRequests();
    for (int i = 0; i < c.writeFailures; ++i) hal.failRequest(Hal::MUX_WRITE, EIO);
    if (c.disableFails) hal.failRequest(Hal::MUX_DISABLE, EIO);
    EXPECT_EQ(c.result, mux->Disconnect(c.output)) << c.output << " " << c.writeFailures;
    EXPECT_EQ(c.calls, calls()) << c.output << " " << c.writeFailures;
    EXPECT_EQ(c.source, mux->source(c.output));
    EXPECT_EQ(c.state, hal.output(c.output).state);
    EXPECT_TRUE(mux->abandoned().empty()) << "a disconnect alone hands nothing to the refresh";
  }
}

// An output let go while still fed is retried by the refresh, quietly,
// until the driver takes it: one line when it is left, one when it is done;
// a new connection to it takes it over. A channel let go leaves no output
// fed from it and its own output off, and spares outputs others now feed.
TEST_F(HwMuxTest, OutputsLetGoAreNeverLeftFed) {
  auto mux = openSwitch();
  mux->dpc().Deactivate();
  ASSERT_TRUE(mux->Connect(512, 112));  // the channel feeds the line
  ASSERT_TRUE(mux->Connect(112, 512));  // and hears it
  ASSERT_TRUE(mux->Connect(512, 40));   // a second line
  ASSERT_TRUE(mux->Connect(300, 41));   // someone else's
  ASSERT_TRUE(mux->Connect(512, 42));
  ASSERT_TRUE(mux->Connect(301, 42));   // taken over since
  hal.setStuck(112, EIO);
  out.clear();
  hal.clearRequests();
  mux->Release(512);
  EXPECT_EQ(HalModel::OutputState::Constant, hal.output(40).state);
  EXPECT_EQ(HalModel::OutputState::Off, hal.output(512).state);
  EXPECT_EQ(300, hal.output(41).source);
  EXPECT_EQ(301, hal.output(42).source);
  EXPECT_EQ(512, hal.output(112).source);
  EXPECT_EQ(std::set<int>{112}, mux->abandoned());
  EXPECT_EQ("hwMux: output 112 left fed from 512: retried until idle or off\n", out.err());
  mux->Abandon(112);
  EXPECT_EQ(1u, ctltest::count(out.err(), "left fed")) << "once per output";

  // Each refresh run tries again, without a line.
  out.clear();
  for (int run = 0; run < 3; ++run) {
    hal.clearRequests();
    mux->OnDPC();
    Calls tried;
    for (const Call& call : calls())
      if (call.a == 112) tried.push_back(call);
    EXPECT_EQ(2u, tried.size()) << "run " << run;
  }
  EXPECT_EQ("", out.log() + out.err());
  EXPECT_EQ(512, hal.output(112).source);

  // The driver takes it again: idle, with one line.
  hal.setStuck(112, 0);
  mux->OnDPC();
  EXPECT_EQ(HalModel::OutputState::Constant, hal.output(112).state);
  EXPECT_EQ(-1, mux->source(112));
  EXPECT_TRUE(mux->abandoned().empty());
  EXPECT_EQ("hwMux: output 112 no longer fed from 512\n", out.err());
  out.clear();
  mux->OnDPC();
  EXPECT_EQ("", out.log() + out.err());

  // An abandoned output that a slot connects anew is that slot's.
  ASSERT_TRUE(mux->Connect(7, 20));
  hal.setStuck(20, EIO);
  EXPECT_FALSE(mux->Disconnect(20));
  mux->Abandon(20);
  hal.setStuck(20, 0);
  ASSERT_TRUE(mux->Connect(8, 20));
  EXPECT_TRUE(mux->abandoned().empty());
  hal.clearRequests();
  mux->OnDPC();
  for (const Call& call : calls()) EXPECT_NE(20, call.a);
  EXPECT_EQ(8, hal.output(20).source);
  // Nothing to retry for an output that carries nothing.
  mux->Abandon(21);
  EXPECT_TRUE(mux->abandoned().empty());
}

// A channel its driver takes back by a request (not a close) is given back
// only once the switch's retry has left every output fed from it, and its
// own, idle or off: the request runs then, on a duplicate of the device's
// descriptor that the switch kept open meanwhile; at once when nothing is
// fed. Until then the switch says it still retries the channel.
TEST_F(HwMuxTest, AChannelGivenBackByARequestWaitsForItsOutputs) {
  auto mux = openSwitch();
  mux->dpc().Deactivate();
  Driver& driver = Driver::instance();
  const int device = driver.Open(Hal::kDevice, O_RDWR);
  ASSERT_GE(device, 0);
  ASSERT_EQ(2u, hal.openFiles().size());
  // "<channel>" for each give-back, with " closed" when its descriptor was
  // not open or the device's file had ended.
  std::vector<std::string> given;
  auto giveBack = [&](int ch) {
    return [&, ch](int fd) {
      const bool open = fcntl(fd, F_GETFD) != -1 && hal.openFiles().size() == 2;
      given.push_back(std::to_string(ch) + (open ? "" : " closed"));
    };
  };
  ASSERT_TRUE(mux->Connect(641, 10));  // the channel feeds the line
  ASSERT_TRUE(mux->Connect(10, 641));  // and hears it
  ASSERT_TRUE(mux->Connect(643, 12));
  ASSERT_TRUE(mux->Connect(300, 41));  // someone else's
  hal.setStuck(10, EIO);
  hal.setStuck(641, EIO);

  // Nothing fed from 642 (643's line goes idle): given back at once.
  mux->Release(642, device, giveBack(642));
  mux->Release(643, device, giveBack(643));
  EXPECT_EQ((std::vector<std::string>{"642", "643"}), given);
  EXPECT_FALSE(mux->holds(642));
  EXPECT_FALSE(mux->retrying(643));

  mux->Release(641, device, giveBack(641));
  EXPECT_TRUE(mux->holds(641));
  EXPECT_TRUE(mux->retrying(641));
  EXPECT_TRUE(mux->retrying(10));
  EXPECT_FALSE(mux->retrying(300));
  EXPECT_EQ(2u, given.size());
  // The owner closes its descriptor: the device stays open for the request.
  driver.Close(device);
  EXPECT_EQ(2u, hal.openFiles().size());

  for (int run = 0; run < 3; ++run) mux->OnDPC();
  hal.setStuck(10, 0);
  mux->OnDPC();
  EXPECT_EQ(HalModel::OutputState::Constant, hal.output(10).state);
  EXPECT_EQ(2u, given.size()) << "641 still hears the line";
  EXPECT_TRUE(mux->retrying(641));
  out.clear();
  hal.setStuck(641, 0);
  mux->OnDPC();
  EXPECT_EQ((std::vector<std::string>{"642", "643", "641"}), given);
  EXPECT_FALSE(mux->holds(641));
  EXPECT_FALSE(mux->retrying(641));
  EXPECT_EQ(1u, hal.openFiles().size()) << "the duplicate is closed after the request";
  EXPECT_EQ(1u, ctltest::count(out.err(), "hwMux: channel 641 given back\n"));
  EXPECT_EQ(300, hal.output(41).source);
}

TEST_F(HwMuxTest, MissingDeviceIsRetriedByEveryOperation) {
  hal.setPresent(false);
  HwMux mux;
  EXPECT_EQ("hwMux: init\nhwMux: can't open device: No such file or directory\n", out.log());
  EXPECT_EQ(-1, mux.descriptor());
  EXPECT_FALSE(mux.dpc().is_active());
  ASSERT_NE(nullptr, mux.dpc().handler());

  out.clear();
  EXPECT_FALSE(mux.Connect(5, 8200));
  EXPECT_EQ("hwMux: can't open device: No such file or directory\nhwMux: ERROR not opened\n", out.log());
  out.clear();
  EXPECT_FALSE(mux.Disconnect(8200));
  EXPECT_FALSE(mux.Disable(8200));
  EXPECT_FALSE(mux.Write(8200, 1));
  EXPECT_EQ(255, mux.Read(8200));
  EXPECT_EQ(4u, ctltest::count(out.log(), "hwMux: can't open device: No such file or directory\n"));
  EXPECT_EQ(out.log().size(), 4 * std::string("hwMux: can't open device: No such file or directory\n").size());
  mux.OnDPC();  // closed: nothing
  EXPECT_EQ(0u, mux.refreshIndex());
  EXPECT_TRUE(calls().empty());

  // The driver turns up: the next operation opens, clears the outputs, then
  // does its own request.
  hal.setPresent(true);
  out.clear();
  EXPECT_TRUE(mux.Connect(5, 8200));
  EXPECT_EQ("hwMux: device opened\n", out.log());
  Calls expected = allDisabled();
  expected.push_back(HalModel::connect(8200, 5));
  EXPECT_EQ(expected, calls());
  EXPECT_TRUE(mux.dpc().is_active());
}

TEST_F(HwMuxTest, RefusedOpenLogsTheSystemError) {
  hal.failNext(RequestKind::Open, EACCES);
  HwMux mux;
  EXPECT_EQ("hwMux: init\nhwMux: can't open device: Permission denied\n", out.log());
  out.clear();
  EXPECT_TRUE(mux.IsOpened());
  EXPECT_EQ("hwMux: device opened\n", out.log());
}

// The refresh visits 128 entries per run, starting after the index it
// stopped at, and re-disables only entries marked off.
TEST_F(HwMuxTest, RefreshRedisablesOnlySwitchedOffOutputs) {
  auto mux = openSwitch();
  mux->OnDPC();
  Calls first;
  for (int i = 1; i <= 128; ++i) first.push_back(HalModel::disable(8192 + i));
  EXPECT_EQ(first, calls());
  EXPECT_EQ(128u, mux->refreshIndex());

  // Entry 130 connected, 131 sending a byte, 132 switched off by hand.
  mux->Connect(5, 8192 + 130);
  mux->Write(8192 + 131, 1);
  mux->Disable(8192 + 132);
  hal.clearRequests();
  mux->OnDPC();
  Calls second;
  for (int i = 129; i <= 256; ++i)
    if (i != 130 && i != 131) second.push_back(HalModel::disable(8192 + i));
  EXPECT_EQ(second, calls());
}

TEST_F(HwMuxTest, EntryZeroIsRefreshedOnEverySixteenthRun) {
  auto mux = openSwitch();
  // Everything but entry 0 carries something: only entry 0 is ever refreshed.
  for (int i = 1; i < HwMux::kTracked; ++i) mux->Write(8192 + i, 0);
  mux->Disable(8192);
  for (int run = 1; run <= 48; ++run) {
    hal.clearRequests();
    mux->OnDPC();
    Calls expected;
    if (run % 16 == 0) expected.push_back(HalModel::disable(8192));
    EXPECT_EQ(expected, calls()) << "run " << run;
  }
  EXPECT_EQ(0u, mux->refreshIndex());
}

TEST_F(HwMuxTest, TheLoopRunsTheRefresh) {
  auto mux = openSwitch();
  size_t before = multiplexer.dpc_count();
  multiplexer.execute_dpc();
  EXPECT_EQ(128u, mux->refreshIndex());
  EXPECT_EQ(128u, calls().size());
  mux.reset();
  EXPECT_EQ(before - 1, multiplexer.dpc_count());
  // Destruction closed the descriptor.
  EXPECT_EQ(1u, hal.requests(RequestKind::Close).size());
}

TEST_F(HwMuxTest, RefreshChannelIgnoresFailures) {
  auto mux = openSwitch();
  hal.failRequest(Hal::MUX_DISABLE, EIO);
  mux->RefreshChannel(0);
  mux->RefreshChannel(1);
  EXPECT_EQ("", out.log());
  EXPECT_EQ(2u, calls().size());
}

// A driver seam that hands out descriptor 0.
class ZeroDriver : public Driver {
 public:
  int opens = 0, ioctls = 0;
  int Open(const char*, int) override { return opens++, 0; }
  int Ioctl(int fd, unsigned long, void*) override { return fd == 0 ? (++ioctls, 0) : -1; }
  ssize_t Read(int, void*, size_t) override { return -1; }
  ssize_t Write(int, const void*, size_t) override { return -1; }
  int Close(int) override { return 0; }
};

TEST(HwMuxDescriptor, ZeroCountsAsOpen) {
  ctltest::Output out;
  ZeroDriver zero;
  Driver* previous = Driver::install(&zero);
  {
    HwMux mux;
    EXPECT_EQ(0, mux.descriptor());
    EXPECT_TRUE(mux.Connect(1, 2));
    mux.OnDPC();
    EXPECT_EQ(1, zero.opens);
    EXPECT_EQ(HwMux::kTracked + 1 + 128, zero.ioctls);
  }
  Driver::install(previous);
}

TEST(HwMuxInstance, IsOneObject) {
  ctltest::Output out;
  Sim::Board board;
  board.add(std::make_unique<HalModel>());
  auto installed = board.install();
  EXPECT_EQ(&HwMux::instance(), &HwMux::instance());
  EXPECT_GE(HwMux::instance().descriptor(), 0);
}

TEST(HwMuxTrace, PrintsTheFramesToStandardOutput) {
  testing::internal::CaptureStdout();
  print_trace();
  std::string text = testing::internal::GetCapturedStdout();
  ASSERT_EQ(0u, text.find("Obtained ")) << text;
  int frames = std::stoi(text.substr(9));
  EXPECT_GT(frames, 0);
  EXPECT_LE(frames, 10);
  EXPECT_NE(std::string::npos, text.find(" stack frames.\n"));
  EXPECT_EQ(static_cast<size_t>(frames + 1), ctltest::count(text, "\n"));
}

}  // namespace
