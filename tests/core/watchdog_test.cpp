// The loop and the board's watchdog: START, a PING at least every second,
// STOP, and running unwatched when the device is missing or refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "core/Multiplexer.h"
#include "sim/Board.h"
#include "sim/WatchdogModel.h"
#include "testing/LoopDriver.h"

namespace {

using ::testing::ElementsAre;
using Sim::RequestKind;
using Sim::WatchdogModel;

class Watchdog : public ::testing::Test {
 protected:
  Watchdog() : board(Sim::Board::standard()), installed(board->install()), wd(board->model<WatchdogModel>(WatchdogModel::kPath)) {
    int p[2];
    if (pipe(p) != 0) abort();
    rd = Fd(p[0]);
    wr = Fd(p[1]);
    ev.Schedule(rd, POLLIN);
    savedLog = std::clog.rdbuf(log.rdbuf());
  }
  ~Watchdog() override { std::clog.rdbuf(savedLog); }

  std::unique_ptr<Sim::Board> board;
  Sim::Board::Installer installed;
  WatchdogModel& wd;
  LoopDriver loop;
  Fd rd, wr;
  Event ev;
  std::ostringstream log;
  std::streambuf* savedLog;
};

TEST_F(Watchdog, StartPingsAndStop) {
  multiplexer.begin_run(true, true);
  EXPECT_TRUE(multiplexer.watchdog_open());
  loop.passes(5);  // idle: every wait is capped
  for (const auto& call : loop.calls) EXPECT_LE(call.timeout, 1000);
  multiplexer.end_run();
  EXPECT_FALSE(multiplexer.watchdog_open());

  auto texts = wd.texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts.front(), "START");
  EXPECT_EQ(texts.back(), "STOP");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "PING"), 5);
  EXPECT_LE(wd.longestGap(), 1000u);
  EXPECT_EQ(log.str(), "Mux: terminating...\n");
}

TEST_F(Watchdog, TimerAt1500WaitsAtMostUntilTheNextPing) {
  struct Nop {
    void fired(Timer*) {}
  } nop;
  Timer t;
  multiplexer.begin_run(true, true);
  t.set(1500, &Nop::fired, &nop);
  loop.passes(2);
  multiplexer.end_run();
  ASSERT_EQ(loop.calls.size(), 2u);
  EXPECT_EQ(loop.calls[0].timeout, 1000);
  EXPECT_EQ(loop.calls[1].timeout, 500);
}

TEST_F(Watchdog, SlowPassesNeverLeaveAGapOverOneSecond) {
  // Each pass spends 999 ms in callbacks before it waits: the wait must
  // shrink to what is left until the next ping is due.
  struct Slow {
    ManualClock* clock;
    void on(int, short) { clock->advanceMillis(999); }
  } slow{&loop.clock};
  ev.Bind("slow", &Slow::on, &slow);
  multiplexer.begin_run(true, true);
  for (int i = 0; i < 6; ++i) {
    loop.ready(ev.descriptor().get(), POLLIN);
    loop.passes(1);
  }
  multiplexer.end_run();
  EXPECT_LE(wd.longestGap(), 1000u);
  EXPECT_EQ(loop.calls[1].timeout, 1);
}

// The watchdog started before the loop (the start-up's time after START,
// under a second): the first PING still comes within a second of START.
TEST_F(Watchdog, StartUpTimeCountsAgainstTheFirstSecond) {
  ASSERT_TRUE(multiplexer.open_watchdog());
  loop.clock.advanceMillis(900);
  multiplexer.begin_run(true, true);
  loop.passes(3);
  multiplexer.end_run();
  auto texts = wd.texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[1], "PING");
  EXPECT_LE(wd.longestGap(), 1000u);
}

TEST_F(Watchdog, MissingDeviceRunsUnwatched) {
  wd.setPresent(false);
  testing::internal::CaptureStderr();
  multiplexer.begin_run(true, true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Mux: fail to open watchdog: No such file or directory\n");
  EXPECT_FALSE(multiplexer.watchdog_open());
  loop.passes(1);
  EXPECT_EQ(loop.calls.back().timeout, -1);  // no cap, no ping
  multiplexer.end_run();
  EXPECT_TRUE(wd.texts().empty());
}

TEST_F(Watchdog, RefusedStartClosesTheDevice) {
  wd.failNext(RequestKind::Write, EIO);
  testing::internal::CaptureStderr();
  multiplexer.begin_run(true, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Mux: fail to activate watchdog: Input/output error\n");
  EXPECT_FALSE(multiplexer.watchdog_open());
  EXPECT_EQ(wd.requests(RequestKind::Close).size(), 1u);
  multiplexer.end_run();
}

TEST_F(Watchdog, FailedPingIsReportedAndRetried) {
  multiplexer.begin_run(true, true);
  wd.failNext(RequestKind::Write, EIO);
  testing::internal::CaptureStderr();
  loop.passes(2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Mux: ping watchdog failed: Input/output error\n");
  multiplexer.end_run();
  EXPECT_THAT(wd.texts(), ElementsAre("START", "PING", "STOP"));
}

}  // namespace
