// HDLC controller channels on the simulated board: activation and its exact
// requests, the line timeslot switched through the TDM switch, frames both
// ways, readiness, failures and their log lines, frames that meet an empty
// packet pool.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "core/DriverRetry.h"
#include "core/Multiplexer.h"
#include "core/MuxTime.h"
#include "core/ReadPace.h"
#include "core/TraceCtl.h"
#include "hardware/HDLC.h"
#include "hardware/HwMux.h"
#include "hardware/MccDevice.h"
#include "sim/Board.h"
#include "sim/HalModel.h"
#include "sim/MccModel.h"
#include "testing/LoopDriver.h"
#include "testing/PoolDrain.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Sim::HalModel;
using Sim::MccModel;
using Sim::RequestKind;

// The switch keeps its "/dev/hal" descriptor for the whole run, so one board
// serves every test of this program.
Sim::Board& board() {
  static Sim::Board b;
  return b;
}

class BoardEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    board().add(std::make_unique<HalModel>());
    board().add(std::make_unique<MccModel>());
    Driver::install(&board());
  }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new BoardEnvironment);

Packet packet(const Bytes& bytes) {
  Packet p;
  p.reserve_head(0);
  for (uint8_t b : bytes) p.put(b);
  return p;
}

Bytes bytesOf(const Packet& p) {
  Bytes out;
  for (unsigned i = 0; i < p.length(); ++i) out.push_back(p[static_cast<int>(i)]);
  return out;
}

// Records the callbacks; an action may run inside on_hdlc_receive.
class Client : public HDLC::Notify {
 public:
  void on_hdlc_receive(Packet& p) override {
    calls.push_back("receive");
    frames.push_back(bytesOf(p));
    if (onReceive) onReceive();
  }
  void on_hdlc_error(Cause::Type cause) override { calls.push_back("error " + std::to_string(cause)); }
  void on_hdlc_ready() override { calls.push_back("ready"); }

  std::vector<std::string> calls;
  std::vector<Bytes> frames;
  std::function<void()> onReceive;
};

// Runs the real loop pass by pass without ever waiting in poll. A quiet
// pipe stays watched, so a pass with nothing else watched is no hang.
class Loop {
 public:
  Loop() : previous_(multiplexer.setPollFunction(&pollNow)) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) abort();
    read_ = Fd(p[0]);
    write_ = Fd(p[1]);
    quiet_.Schedule(read_, POLLIN);
  }
  ~Loop() { multiplexer.setPollFunction(previous_); }
  void passes(int n) {
    for (int i = 0; i < n; ++i) multiplexer.run_pass();
  }

 private:
  static int pollNow(pollfd* fds, nfds_t n, int) { return ::poll(fds, n, 0); }
  Multiplexer::PollFunction previous_;
  Fd read_, write_;
  Event quiet_;
};

class HdlcTest : public ::testing::Test {
 protected:
  HdlcTest()
      : hal(board().model<HalModel>(HalModel::kPath)), mcc(board().model<MccModel>(MccModel::kPath)) {
    HwMux::instance();  // opened before the tests look at the switch
    traces.hdlc = false;
    mcc.setPresent(true);
    mcc.setFirstChannel(600);
    mcc.clearRequests();
    mcc.clearWritten();
    hal.clearRequests();
    err_ = std::cerr.rdbuf(errText.rdbuf());
    log_ = std::clog.rdbuf(logText.rdbuf());

    hdlc.trunk = 1;
    hdlc.timeslot = 16;
    hdlc.line_channel = 48;
    hdlc.link_type = HDLC::LinkSS7;
    hdlc.id = 7;
    hdlc.bind(&client);
  }
  ~HdlcTest() override {
    std::cerr.rdbuf(err_);
    std::clog.rdbuf(log_);
    traces.hdlc = false;
  }

  int fd() const { return hdlc.event().descriptor().get(); }
  // Activated and made ready by its first writable report.
  void open() {
    ASSERT_TRUE(hdlc.activate());
    hdlc.on_event(fd(), POLLOUT);
    ASSERT_TRUE(hdlc.is_ready());
    client.calls.clear();
    mcc.clearRequests();
  }
  int channel() const { return 600; }
  std::vector<HalModel::Call> muxConnects() const {
    std::vector<HalModel::Call> out;
    for (const HalModel::Call& c : hal.calls())
      if (c.op == HalModel::Op::MuxConnect) out.push_back(c);
    return out;
  }
  std::vector<RequestKind> kinds() const {
    std::vector<RequestKind> out;
    for (const Sim::Request& r : mcc.requests()) out.push_back(r.kind);
    return out;
  }

  HalModel& hal;
  MccModel& mcc;
  std::ostringstream errText;
  std::ostringstream logText;
  Client client;
  HDLC hdlc;

 private:
  std::streambuf* err_ = nullptr;
  std::streambuf* log_ = nullptr;
};

// ---- activation ----

TEST_F(HdlcTest, ActivationAllocatesAndSwitchesTheLine) {
  struct Case {
    int linkType;
    int lineTx;
    int32_t allocationType;
    int connectOutput;  // the line side the controller channel feeds
  };
  const Case cases[] = {
      {HDLC::LinkSS7, -1, 3, 48},
      {HDLC::LinkData, -1, 0, 48},
      {HDLC::LinkBRI, 7, 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linkType);
    mcc.clearRequests();
    hal.clearRequests();
    hdlc.link_type = c.linkType;
    hdlc.line_tx_channel = c.lineTx;
    hdlc.txSU = hdlc.txDiscard = hdlc.txError = hdlc.txOverflow = hdlc.rxSU = 9;

    ASSERT_TRUE(hdlc.activate());
    EXPECT_TRUE(hdlc.is_open());
    EXPECT_FALSE(hdlc.is_ready());
    EXPECT_EQ(POLLIN | POLLOUT, hdlc.event().events());
    EXPECT_EQ("HDLC::OnEvent", hdlc.event().event_name());
    EXPECT_EQ(0u, hdlc.txSU + hdlc.txDiscard + hdlc.txError + hdlc.txOverflow + hdlc.rxSU);

    // Open, allocate, ask the timeslot, close the descriptor opened (the
    // event keeps a duplicate).
    const std::vector<Sim::Request>& r = mcc.requests();
    ASSERT_EQ(4u, r.size());
    EXPECT_EQ(RequestKind::Open, r[0].kind);
    EXPECT_EQ(static_cast<unsigned long>(O_RDWR | O_NONBLOCK | O_CLOEXEC), r[0].number);
    EXPECT_EQ(Mcc::MCC_ALLOCATE, r[1].number);
    Mcc::Allocation a = MccModel::allocationOf(r[1]);
    EXPECT_EQ((std::vector<int32_t>{c.allocationType, 512, 0, 1, 4}),
              (std::vector<int32_t>{a.type, a.size, a.reserved, a.rx, a.tx}));
    EXPECT_EQ(Mcc::MCC_TIMESLOT, r[2].number);
    EXPECT_EQ(channel(), r[2].result);
    EXPECT_EQ(RequestKind::Close, r[3].kind);
    EXPECT_EQ(r[0].file, r[3].file);

    // Controller channel to the line, then the line to the controller.
    EXPECT_EQ((std::vector<HalModel::Call>{HalModel::connect(c.connectOutput, channel()),
                                           HalModel::connect(channel(), 48)}),
              muxConnects());
    EXPECT_EQ(HalModel::OutputState::Connected, hal.output(c.connectOutput).state);
    EXPECT_EQ(channel(), hal.output(c.connectOutput).source);
    EXPECT_EQ(48, hal.output(channel()).source);

    ASSERT_EQ(1u, mcc.channels().size());
    EXPECT_EQ(c.allocationType, mcc.channel(channel())->allocation.type);
    hdlc.deactivate();
  }
  // BRI receives on its line channel and transmits on the other.
  hdlc.link_type = HDLC::LinkBRI;
  hdlc.line_channel = 5;
  hdlc.line_tx_channel = 7;
  hal.clearRequests();
  ASSERT_TRUE(hdlc.activate());
  EXPECT_EQ((std::vector<HalModel::Call>{HalModel::connect(7, channel()), HalModel::connect(channel(), 5)}),
            muxConnects());
  EXPECT_TRUE(errText.str().empty()) << errText.str();
}

TEST_F(HdlcTest, ActivationFailures) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string line;
    std::vector<RequestKind> requests;
  };
  const Case cases[] = {
      {"no device", [&] { mcc.setPresent(false); },
       "hdlc [7/16]: fail to open MCC device: No such file or directory\n", {RequestKind::Open}},
      {"allocation refused", [&] { mcc.failNext(RequestKind::Ioctl, ENOSPC); },
       "hdlc [7/16]: MCC_ALLOCATE fail: No space left on device\n",
       {RequestKind::Open, RequestKind::Ioctl, RequestKind::Close}},
      {"no timeslot",
       [&] {
         mcc.returnNext(0);
         mcc.returnNext(-EIO);
       },
       "hdlc [7/16]: MCC_TIMESLOT fail: Input/output error\n",
       {RequestKind::Open, RequestKind::Ioctl, RequestKind::Ioctl, RequestKind::Close}},
      {"unknown link type", [&] { hdlc.link_type = 5; }, "hdlc [7/16]: unknown link type 5\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mcc.clearRequests();
    hal.clearRequests();
    errText.str("");
    hdlc.link_type = HDLC::LinkSS7;
    c.arrange();

    EXPECT_FALSE(hdlc.activate());
    EXPECT_EQ(c.line, errText.str());
    EXPECT_EQ(c.requests, kinds());
    EXPECT_FALSE(hdlc.is_open());
    EXPECT_TRUE(muxConnects().empty());
    // The controller channel went back with the descriptor.
    EXPECT_TRUE(mcc.channels().empty());
    mcc.setPresent(true);
  }
}

TEST_F(HdlcTest, ActivatingAgainReplacesTheChannel) {
  open();
  Packet p = packet({0x01});
  ASSERT_TRUE(hdlc.hdlc_transmit(p));

  ASSERT_TRUE(hdlc.activate());
  EXPECT_EQ(0u, hdlc.txSU);
  EXPECT_FALSE(hdlc.is_ready());
  EXPECT_TRUE(hdlc.is_open());
  // One controller channel: the first went back when its descriptor closed.
  ASSERT_EQ(1u, mcc.channels().size());

  hdlc.deactivate();
  EXPECT_FALSE(hdlc.is_open());
  EXPECT_FALSE(hdlc.is_ready());
  EXPECT_TRUE(mcc.channels().empty());

  // Another link is given the number meanwhile; activating again takes a new
  // channel and leaves the other's connections alone.
  HDLC other;
  other.line_channel = 50;
  ASSERT_TRUE(other.activate());
  ASSERT_TRUE(hdlc.activate());
  EXPECT_EQ(channel() + 1, hal.output(48).source);
  EXPECT_EQ(48, hal.output(channel() + 1).source);
  EXPECT_EQ(channel(), hal.output(50).source);
  EXPECT_EQ(50, hal.output(channel()).source);
}

TEST_F(HdlcTest, DestructionClosesTheChannel) {
  {
    HDLC other;
    other.line_channel = 50;
    ASSERT_TRUE(other.activate());
    EXPECT_EQ(1u, mcc.channels().size());
  }
  EXPECT_TRUE(mcc.channels().empty());
  EXPECT_EQ(HalModel::OutputState::Constant, hal.output(50).state);
  EXPECT_EQ(HwMux::kIdleByte, hal.output(50).byte);
  EXPECT_EQ(HalModel::OutputState::Off, hal.output(channel()).state);
}

// A channel that closes goes back to the driver, which may give its number
// to another link: whichever way it closes, the line it fed goes idle and
// its own output off first; a line another source has taken since is left
// alone.
TEST_F(HdlcTest, ClosingTheChannelLetsTheSwitchGo) {
  struct Case {
    const char* what;
    int linkType;
    std::function<void()> close;
    int lineSource;  // of the line it fed afterwards; -1: idle
  };
  const Case cases[] = {
      {"deactivate", HDLC::LinkSS7, [&] { hdlc.deactivate(); }, -1},
      {"read error", HDLC::LinkData,
       [&] {
         mcc.failNext(RequestKind::Read, EIO);
         hdlc.on_event(fd(), POLLIN);
       },
       -1},
      {"hang-up", HDLC::LinkBRI,
       [&] {
         ASSERT_TRUE(mcc.hangUp(channel()));
         hdlc.on_event(fd(), POLLIN);
       },
       -1},
      {"line taken over", HDLC::LinkSS7,
       [&] {
         ASSERT_TRUE(HwMux::instance().Connect(300, 48));
         hdlc.deactivate();
       },
       300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hdlc.link_type = c.linkType;
    hdlc.line_tx_channel = c.linkType == HDLC::LinkBRI ? 49 : -1;
    const int fed = c.linkType == HDLC::LinkBRI ? 49 : 48;
    open();
    ASSERT_EQ(channel(), hal.output(fed).source);
    ASSERT_EQ(48, hal.output(channel()).source);
    c.close();
    EXPECT_FALSE(hdlc.is_open());
    EXPECT_TRUE(mcc.channels().empty());
    if (c.lineSource < 0) {
      EXPECT_EQ(HalModel::OutputState::Constant, hal.output(fed).state);
      EXPECT_EQ(HwMux::kIdleByte, hal.output(fed).byte);
    } else {
      EXPECT_EQ(c.lineSource, hal.output(fed).source);
    }
    EXPECT_EQ(HalModel::OutputState::Off, hal.output(channel()).state);
    // Closed twice: nothing more.
    hal.clearRequests();
    hdlc.deactivate();
    EXPECT_TRUE(hal.calls().empty());
  }
}

// ---- readiness ----

TEST_F(HdlcTest, FirstWritableReportMakesItReady) {
  ASSERT_TRUE(hdlc.activate());
  hdlc.on_event(fd(), POLLOUT);
  EXPECT_TRUE(hdlc.is_ready());
  EXPECT_EQ(POLLIN, hdlc.event().events());
  EXPECT_EQ((std::vector<std::string>{"ready"}), client.calls);
  // Already ready: nothing more.
  hdlc.on_event(fd(), POLLOUT);
  EXPECT_EQ(1u, client.calls.size());
}

// ---- transmission ----

TEST_F(HdlcTest, TransmitWritesOneFrame) {
  open();
  Packet p = packet({0x01, 0x02, 0x7E});
  EXPECT_TRUE(hdlc.hdlc_transmit(p));
  EXPECT_EQ(1u, hdlc.txSU);
  EXPECT_EQ((std::vector<Bytes>{{0x01, 0x02, 0x7E}}), mcc.takeSent(channel()));

  // An empty frame is taken and goes nowhere.
  Packet empty = packet({});
  Packet null;
  EXPECT_TRUE(hdlc.hdlc_transmit(empty));
  EXPECT_TRUE(hdlc.hdlc_transmit(null));
  EXPECT_EQ(1u, hdlc.txSU);
  EXPECT_TRUE(mcc.requests(RequestKind::Write).size() == 1);

  // Closed: discarded and counted.
  hdlc.deactivate();
  EXPECT_FALSE(hdlc.hdlc_transmit(p));
  EXPECT_TRUE(hdlc.hdlc_transmit(empty));
  EXPECT_EQ(1u, hdlc.txDiscard);
  EXPECT_EQ(1u, mcc.requests(RequestKind::Write).size());
  EXPECT_EQ(0u, hdlc.txError + hdlc.txOverflow + hdlc.rxSU);
}

TEST_F(HdlcTest, WriteFailures) {
  struct Case {
    const char* what;
    std::vector<int> errors;  // failures before the write that settles it
    bool result;
    uint32_t txSU, txError;
    bool ready;
    size_t writes;
    short events;
    const char* line;  // "": none
  };
  // A failed write rests the channel, not ready and not waiting to write,
  // with one line; the client offers the frame again after the rest.
  const Case cases[] = {
      {"interrupted, then written", {EINTR, EINTR}, true, 1, 0, true, 3, POLLIN, ""},
      {"interrupted on and on", std::vector<int>(kInterruptRetries + 1, EINTR), false, 0, 1, false,
       static_cast<size_t>(kInterruptRetries + 1), POLLIN, "write error: Interrupted system call, sent again"},
      {"would block", {EAGAIN}, false, 0, 0, false, 1, POLLIN | POLLOUT, ""},
      {"driver error", {EIO}, false, 0, 1, false, 1, POLLIN, "write error: Input/output error, sent again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    errText.str("");
    logText.str("");
    for (int e : c.errors) mcc.failNext(RequestKind::Write, e);
    Packet p = packet({0xAA});
    EXPECT_EQ(c.result, hdlc.hdlc_transmit(p));
    EXPECT_EQ(c.txSU, hdlc.txSU);
    EXPECT_EQ(c.txError, hdlc.txError);
    EXPECT_EQ(0u, hdlc.txDiscard);
    EXPECT_EQ(c.ready, hdlc.is_ready());
    EXPECT_EQ(c.writes, mcc.requests(RequestKind::Write).size());
    EXPECT_EQ(c.events, hdlc.event().events());
    const std::string lines = errText.str() + logText.str();
    if (*c.line) {
      EXPECT_NE(std::string::npos, lines.find(c.line)) << lines;
    } else {
      EXPECT_EQ("", lines) << "nothing logged for a transmission";
    }
    EXPECT_TRUE(client.calls.empty());
  }
  // The blocked channel is ready again at the next writable report.
  open();
  Packet p = packet({0xBB});
  mcc.failNext(RequestKind::Write, EAGAIN);
  ASSERT_FALSE(hdlc.hdlc_transmit(p));
  hdlc.on_event(fd(), POLLOUT);
  EXPECT_TRUE(hdlc.is_ready());
  EXPECT_EQ((std::vector<std::string>{"ready"}), client.calls);
  EXPECT_TRUE(hdlc.hdlc_transmit(p));
}

// ---- reception ----

TEST_F(HdlcTest, OneFramePerReadableReport) {
  open();
  ASSERT_TRUE(mcc.receive(channel(), {0x01, 0x02}));
  ASSERT_TRUE(mcc.receive(channel(), {0x03}));

  hdlc.on_event(fd(), POLLIN);
  EXPECT_EQ((std::vector<Bytes>{{0x01, 0x02}}), client.frames);
  hdlc.on_event(fd(), POLLIN);
  EXPECT_EQ((std::vector<Bytes>{{0x01, 0x02}, {0x03}}), client.frames);
  EXPECT_EQ(2u, hdlc.rxSU);
  // Nothing pending: quiet.
  hdlc.on_event(fd(), POLLIN);
  EXPECT_EQ(2u, client.frames.size());
  EXPECT_TRUE(hdlc.is_open());
  EXPECT_EQ(3u, mcc.requests(RequestKind::Read).size());
  EXPECT_EQ("", errText.str() + logText.str());
}

// A received frame that meets an empty packet pool is dropped with a line:
// on the read (the frame is read off all the same, so that the channel does
// not stay readable) or on its way up (the client runs out of blocks). The
// channel stays open and the next frame comes up. A client that deletes the
// channel before it runs out has its frame dropped without the channel
// being touched.
TEST_F(HdlcTest, FramesMeetingAnEmptyPoolAreDropped) {
  open();
  for (uint8_t b : {0x01, 0x02, 0x03}) ASSERT_TRUE(mcc.receive(channel(), {b}));
  {
    PoolDrain drain(0);
    hdlc.on_event(fd(), POLLIN);
  }
  EXPECT_TRUE(client.frames.empty());
  client.onReceive = [] { throw std::bad_alloc(); };
  hdlc.on_event(fd(), POLLIN);
  client.onReceive = nullptr;
  hdlc.on_event(fd(), POLLIN);
  EXPECT_EQ((std::vector<Bytes>{{0x02}, {0x03}}), client.frames);
  EXPECT_EQ(
      "hdlc [7/16]: frame dropped: no packet block left\n"
      "hdlc [7/16]: frame dropped: out of buffers\n",
      errText.str());
  EXPECT_TRUE(hdlc.is_open());
  EXPECT_EQ(3u, mcc.requests(RequestKind::Read).size());
  EXPECT_EQ(2u, hdlc.rxSU);

  errText.str("");
  auto* gone = new HDLC;
  gone->line_channel = 48;
  Client deleting;
  deleting.onReceive = [&] {
    delete gone;
    gone = nullptr;
    throw std::bad_alloc();
  };
  gone->bind(&deleting);
  ASSERT_TRUE(gone->activate());
  const int goneFd = gone->event().descriptor().get();
  ASSERT_TRUE(mcc.receive(mcc.channels().back()->number, {0x04}));
  gone->on_event(goneFd, POLLIN);
  EXPECT_EQ(nullptr, gone);
  EXPECT_EQ("hdlc: frame dropped: out of buffers\n", errText.str());
}

TEST_F(HdlcTest, ReadErrorClosesAndTellsTheClient) {
  // Errors and hang-ups are reported without the readable bit too.
  for (short revents : {short(POLLIN), short(POLLERR), short(POLLHUP)}) {
    SCOPED_TRACE(revents);
    open();
    errText.str("");
    logText.str("");
    mcc.failNext(RequestKind::Read, EIO);
    hdlc.on_event(fd(), revents);
    EXPECT_EQ("hdlc [7/16]: read error: Input/output error\n", errText.str());
    EXPECT_FALSE(hdlc.is_open());
    EXPECT_FALSE(hdlc.is_ready());
    EXPECT_EQ((std::vector<std::string>{"error 0"}), client.calls);
    EXPECT_TRUE(mcc.channels().empty());
  }

  // Reading a closed channel.
  hdlc.do_read();
  EXPECT_EQ("hdlc [7/16]: do_read: !m_event.IsActive()\n", logText.str());
  EXPECT_EQ(1u, client.calls.size());
}

// Reads a signal interrupts on and on end as a read error; a channel
// reported readable while every read finds nothing rests after a few such
// reports, one read a rest, with one line, stays open, and hands up the
// frame waiting once reads work again.
TEST_F(HdlcTest, ReadsInterruptedOnAndOnFailAndNothingToReadRests) {
  open();
  ASSERT_TRUE(mcc.receive(channel(), {0x42}));
  mcc.setReadError(EINTR);
  hdlc.on_event(fd(), POLLIN);
  EXPECT_EQ("hdlc [7/16]: read error: Interrupted system call\n", errText.str());
  EXPECT_FALSE(hdlc.is_open());
  EXPECT_EQ((std::vector<std::string>{"error 0"}), client.calls);
  EXPECT_EQ(static_cast<size_t>(kInterruptRetries + 1), mcc.requests(RequestKind::Read).size());
  mcc.setReadError(0);

  LoopDriver loop;
  open();
  errText.str("");
  ASSERT_TRUE(mcc.receive(channel(), {0x43}));
  mcc.setReadError(EAGAIN);
  // A second of loop time, ready whenever polled.
  const uint32_t start = Mux::milliseconds();
  while (Mux::milliseconds() - start < 1000) {
    const bool watched = hdlc.event().is_attached();
    loop.script({watched ? std::map<int, short>{{fd(), POLLIN}} : std::map<int, short>{}, 0, watched ? 1 : -1});
    loop.passes(1);
  }
  EXPECT_LE(mcc.requests(RequestKind::Read).size(), 1000 / ReadPace::kRestMs + ReadPace::kIdlePasses + 1);
  EXPECT_EQ("hdlc [7/16]: read error: nothing to read though ready (Resource temporarily unavailable), resting\n",
            errText.str());
  EXPECT_TRUE(hdlc.is_open());
  EXPECT_TRUE(client.calls.empty());

  mcc.setReadError(0);
  for (int i = 0; i < 100 && client.frames.empty(); ++i) {
    const bool watched = hdlc.event().is_attached();
    loop.script({watched ? std::map<int, short>{{fd(), POLLIN}} : std::map<int, short>{}, 0, watched ? 1 : -1});
    loop.passes(1);
  }
  EXPECT_EQ((std::vector<Bytes>{{0x43}}), client.frames);
}

// A zero-byte read means the driver dropped the channel, whatever errno was
// left from before (EAGAIN would otherwise leave it watched and spinning).
TEST_F(HdlcTest, ZeroByteReadIsAHangUp) {
  open();
  ASSERT_TRUE(mcc.receive(channel(), {0x42}));
  ASSERT_TRUE(mcc.hangUp(channel()));

  hdlc.on_event(fd(), POLLIN);
  EXPECT_EQ((std::vector<Bytes>{{0x42}}), client.frames);
  errno = EAGAIN;
  hdlc.on_event(fd(), POLLIN);
  EXPECT_EQ("hdlc [7/16]: read error: end of file\n", errText.str());
  EXPECT_FALSE(hdlc.is_open());
  EXPECT_EQ((std::vector<std::string>{"receive", "error 0"}), client.calls);
}

TEST_F(HdlcTest, HungUpChannelLeavesTheLoop) {
  Loop loop;
  ASSERT_TRUE(hdlc.activate());
  loop.passes(1);
  EXPECT_EQ((std::vector<std::string>{"ready"}), client.calls);

  ASSERT_TRUE(mcc.hangUp(channel()));
  for (int i = 0; i < 5; ++i) {
    errno = EAGAIN;
    loop.passes(1);
  }
  EXPECT_FALSE(hdlc.is_open());
  EXPECT_EQ((std::vector<std::string>{"ready", "error 0"}), client.calls);
  EXPECT_EQ(1u, mcc.requests(RequestKind::Read).size());
  EXPECT_FALSE(hdlc.event().is_attached());
}

// A client callback that closes, reopens or blocks the channel makes the
// writable bit of the same report stale: it must not make the channel ready.
TEST_F(HdlcTest, StaleWritableBitAfterReceiveCallback) {
  struct Case {
    const char* what;
    std::function<void()> action;
    bool open;
    short events;
  };
  const Case cases[] = {
      {"closed", [&] { hdlc.deactivate(); }, false, POLLIN | POLLOUT},
      {"reopened", [&] { ASSERT_TRUE(hdlc.activate()); }, true, POLLIN | POLLOUT},
      {"blocked",
       [&] {
         mcc.failNext(RequestKind::Write, EAGAIN);
         Packet p = packet({0x01});
         EXPECT_FALSE(hdlc.hdlc_transmit(p));
       },
       true, POLLIN | POLLOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client.calls.clear();
    client.onReceive = nullptr;
    errText.str("");
    ASSERT_TRUE(hdlc.activate());  // not ready yet, watched for both
    if (std::string(c.what) == "blocked") {
      hdlc.on_event(fd(), POLLOUT);
      client.calls.clear();
    }
    ASSERT_TRUE(mcc.receive(channel(), {0x10}));
    client.onReceive = c.action;

    hdlc.on_event(fd(), POLLIN | POLLOUT);
    EXPECT_EQ((std::vector<std::string>{"receive"}), client.calls);
    EXPECT_FALSE(hdlc.is_ready());
    EXPECT_EQ(c.open, hdlc.is_open());
    if (c.open) {
      EXPECT_EQ(c.events, hdlc.event().events());
    }
    // A client that closes the channel gets no error and no error line.
    EXPECT_EQ("", errText.str());
    client.onReceive = nullptr;

    // A fresh report does make an open channel ready.
    if (c.open) {
      hdlc.on_event(fd(), POLLOUT);
      EXPECT_TRUE(hdlc.is_ready());
    }
    hdlc.deactivate();
  }
}

// A callback may delete its owner: a client may delete the channel inside
// any of its callbacks, and the channel touches nothing of itself after.
TEST_F(HdlcTest, ClientMayDeleteTheChannelInsideItsCallbacks) {
  struct Case {
    const char* what;
    std::function<void()> provoke;  // what makes the channel call its client
    short revents;
    const char* call;  // the client's one callback
  };
  const Case cases[] = {
      {"receive", [&] { ASSERT_TRUE(mcc.receive(channel(), {0x01})); }, POLLIN | POLLOUT, "receive"},
      {"read error", [&] { mcc.failNext(RequestKind::Read, EIO); }, POLLIN | POLLOUT, "error 0"},
      {"hang-up", [&] { ASSERT_TRUE(mcc.hangUp(channel())); }, POLLIN | POLLOUT | POLLHUP, "error 0"},
      {"ready", [] {}, POLLOUT, "ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Deletes the channel from whichever callback comes.
    class Deleting : public HDLC::Notify {
     public:
      void on_hdlc_receive(Packet&) override { gone("receive"); }
      void on_hdlc_error(Cause::Type cause) override { gone("error " + std::to_string(cause)); }
      void on_hdlc_ready() override { gone("ready"); }
      void gone(const std::string& call) {
        calls.push_back(call);
        delete channel;
        channel = nullptr;
      }
      HDLC* channel = nullptr;
      std::vector<std::string> calls;
    } client;
    client.channel = new HDLC;
    client.channel->line_channel = 48;
    client.channel->bind(&client);
    ASSERT_TRUE(client.channel->activate());
    const int fd = client.channel->event().descriptor().get();
    c.provoke();
    client.channel->on_event(fd, c.revents);
    EXPECT_EQ(nullptr, client.channel);
    EXPECT_EQ((std::vector<std::string>{c.call}), client.calls);
    EXPECT_TRUE(mcc.channels().empty());
    delete client.channel;
  }

  // And inside the loop's pass, with more handlers to serve after it.
  Loop loop;
  class Closing : public HDLC::Notify {
   public:
    void on_hdlc_receive(Packet&) override {
      ++frames;
      delete channel;
      channel = nullptr;
    }
    void on_hdlc_error(Cause::Type) override {}
    void on_hdlc_ready() override {}
    HDLC* channel = nullptr;
    int frames = 0;
  } closing;
  closing.channel = new HDLC;
  closing.channel->line_channel = 48;
  closing.channel->bind(&closing);
  ASSERT_TRUE(closing.channel->activate());
  ASSERT_TRUE(mcc.receive(channel(), {0x01}));
  ASSERT_TRUE(mcc.receive(channel(), {0x02}));
  loop.passes(3);
  EXPECT_EQ(nullptr, closing.channel);
  EXPECT_EQ(1, closing.frames);
  EXPECT_TRUE(mcc.channels().empty());
}

// ---- the loop, traces, clients ----

TEST_F(HdlcTest, FramesBothWaysThroughTheLoop) {
  Loop loop;
  // The client answers every frame with its bytes reversed.
  client.onReceive = [&] {
    Bytes b(client.frames.back().rbegin(), client.frames.back().rend());
    Packet p = packet(b);
    EXPECT_TRUE(hdlc.hdlc_transmit(p));
  };
  ASSERT_TRUE(hdlc.activate());
  ASSERT_TRUE(mcc.receive(channel(), {0x01, 0x02}));
  ASSERT_TRUE(mcc.receive(channel(), {0x03, 0x04, 0x05}));
  loop.passes(3);

  EXPECT_EQ((std::vector<Bytes>{{0x01, 0x02}, {0x03, 0x04, 0x05}}), client.frames);
  EXPECT_EQ((std::vector<Bytes>{{0x02, 0x01}, {0x05, 0x04, 0x03}}), mcc.takeSent(channel()));
  EXPECT_EQ(2u, hdlc.rxSU);
  EXPECT_EQ(2u, hdlc.txSU);
  EXPECT_TRUE(hdlc.is_ready());
  EXPECT_EQ(1, std::count(client.calls.begin(), client.calls.end(), "ready"));

  LGCP::HdlcLinkInfo info;
  hdlc.txDiscard = 3;
  hdlc.txError = 4;
  hdlc.link_info(info);
  EXPECT_EQ((std::vector<int>{2, 3, 4, 0, 2}),
            (std::vector<int>{info.get_txSU().getValue(), info.get_txDiscard().getValue(),
                              info.get_txError().getValue(), info.get_txOverflow().getValue(),
                              info.get_rxSU().getValue()}));
  hdlc.deactivate();
}

TEST_F(HdlcTest, TraceLines) {
  traces.hdlc = true;
  ASSERT_TRUE(hdlc.activate());
  hdlc.on_event(fd(), POLLOUT);
  Packet p = packet({0x01, 0xAB});
  ASSERT_TRUE(hdlc.hdlc_transmit(p));
  ASSERT_TRUE(mcc.receive(channel(), {0x7F}));
  hdlc.on_event(fd(), POLLIN);
  hdlc.deactivate();
  EXPECT_EQ(
      "hdlc [7/16]: deactivated\n"
      "hdlc [7/16]: activated\n"
      "HDLC[7]: tx 01 AB\n"
      "hdlc [7/16]: do_read\n"
      "HDLC[7]: rx 7F\n"
      "hdlc [7/16]: deactivated\n",
      logText.str());

  traces.hdlc = false;
  logText.str("");
  ASSERT_TRUE(hdlc.activate());
  ASSERT_TRUE(hdlc.hdlc_transmit(p));
  hdlc.deactivate();
  EXPECT_EQ("", logText.str());
}

TEST_F(HdlcTest, NullClientDropsEveryCallback) {
  HDLC other;
  HDLC third;
  ASSERT_NE(nullptr, other.client());
  EXPECT_EQ(other.client(), third.client());
  other.bind(&client);
  other.bind(nullptr);
  EXPECT_EQ(third.client(), other.client());

  other.line_channel = 50;
  ASSERT_TRUE(other.activate());
  ASSERT_TRUE(mcc.receive(channel(), {0x01}));
  other.on_event(other.event().descriptor().get(), POLLIN | POLLOUT);
  EXPECT_EQ(1u, other.rxSU);
  EXPECT_TRUE(other.is_ready());
  EXPECT_TRUE(client.calls.empty());

  other.bind(&client);
  other.unbind();
  EXPECT_EQ(third.client(), other.client());
}

TEST_F(HdlcTest, LogPrefix) {
  std::ostringstream os;
  hdlc.id = 12;
  hdlc.timeslot = 31;
  hdlc.PutHeader(os);
  EXPECT_EQ("hdlc [12/31]: ", os.str());
}

}  // namespace
