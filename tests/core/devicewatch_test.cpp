// DeviceWatch: how each end of a read comes out (records to the owner, a
// short record dropped, EAGAIN and EINTR, end of file, an error, trouble
// without data), the lines written, when the descriptor is let go and that
// the owner is told once, on the loop's clock: a failed read rests the
// descriptor and is ridden out while reads recover, a hang-up lets go at
// once, trouble that lasts lets go and costs the loop a pass per rest; a
// descriptor ready with nothing to read rests the same but is kept, and so
// does one whose driver says "nothing" by a 0-byte read; an owner that
// deletes itself when told. And the bounded retry of driver
// calls a signal interrupts.
#include "core/DeviceWatch.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Driver.h"
#include "core/DriverRetry.h"
#include "core/MuxTime.h"
#include "core/PassShare.h"
#include "core/ReadPace.h"
#include "testing/LoopDriver.h"

namespace {

using Strings = std::vector<std::string>;

// Reads come from a script: bytes (a record or frame), or -errno, or 0 for
// end of file; an empty script starts the pattern again, or reads EAGAIN
// when there is none. Duplicates and closes are the system's, on a real
// pipe.
class ScriptedDriver : public Driver {
 public:
  struct Step {
    int result;  // > 0: that many bytes of 'r'; 0: end of file; < 0: -errno
  };
  ScriptedDriver() { previous_ = Driver::install(this); }
  ~ScriptedDriver() override { Driver::install(previous_); }

  int Open(const char*, int) override { return -1; }
  int Ioctl(int, unsigned long, void*) override { return -1; }
  ssize_t Read(int, void* buf, size_t len) override {
    ++reads;
    if (always) {
      errno = always;
      return -1;
    }
    if (script.empty()) script.assign(pattern.begin(), pattern.end());
    if (script.empty()) {
      errno = EAGAIN;
      return -1;
    }
    const int r = script.front();
    script.pop_front();
    if (r < 0) {
      errno = -r;
      return -1;
    }
    const size_t n = std::min(len, static_cast<size_t>(r));
    std::memset(buf, 'r', n);
    return static_cast<ssize_t>(n);
  }
  ssize_t Write(int, const void*, size_t len) override { return static_cast<ssize_t>(len); }
  int Close(int fd) override { return ::close(fd); }

  std::deque<int> script;
  std::vector<int> pattern;
  int always = 0;  // non-zero: every read fails with it
  int reads = 0;

 private:
  Driver* previous_ = nullptr;
};

// The owner: reads until Read says stop, keeps what it got.
struct Owner {
  explicit Owner(DeviceWatch::Rule rule, bool selfDelete = false) : selfDelete_(selfDelete) {
    watch.Bind("Owner::OnEvent", this, &Owner::OnEvent, &Owner::OnLost);
    watch.Prefix(this);
    watch.SetRule(rule);
  }
  void PutHeader(std::ostream& os) const { os << "dev: "; }
  void OnEvent(int, short) {
    ++events;
    char buf[2048];
    for (;;) {
      const ssize_t n = watch.Read(buf, sizeof buf);
      if (n > 0) got.push_back(static_cast<int>(n));
      if (n < 0) ++minusOnes;
      if (n <= 0) return;
    }
  }
  void OnLost(int err) {
    lost.push_back(err);
    lostAt = Mux::milliseconds();
    if (selfDelete_) delete this;
  }

  DeviceWatch watch;
  int events = 0;
  int minusOnes = 0;
  std::vector<int> got;
  std::vector<int> lost;
  uint32_t lostAt = 0;
  bool selfDelete_;
};

// A pipe; its write end stays watched (for nothing), so that the loop has
// a handler left once the watch lets go.
struct Pipe {
  Pipe() {
    int p[2];
    if (::pipe(p) != 0) abort();
    rd = p[0];
    wr = p[1];
    keep.Schedule(wr, 0);
  }
  ~Pipe() {
    ::close(rd);
    ::close(wr);
  }
  int rd, wr;
  Event keep;
};

// The error stream's lines while it lives.
class ErrLines {
 public:
  ErrLines() : saved_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~ErrLines() { std::cerr.rdbuf(saved_); }
  Strings lines() const {
    Strings out;
    std::istringstream in(text_.str());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
};

DeviceWatch::Rule rule(size_t record) { return {record, "read: ", ", let go"}; }

// One pass in which the watched descriptor is reported with bits if it is
// polled and ready; time moves stepMs then, or on to the next timer while it
// rests. Whether it was polled.
bool pass(LoopDriver& loop, const DeviceWatch& watch, bool ready, short bits, int stepMs = 1) {
  const bool watched = watch.event().is_attached();
  const int fd = watch.descriptor().get();
  loop.script({watched && ready ? std::map<int, short>{{fd, bits}} : std::map<int, short>{}, 0, watched ? stepMs : -1});
  loop.passes(1);
  return watched;
}

// One pass with the readiness bits and the reads scripted; then one more
// report of the same bits, as a descriptor that stays so.
TEST(DeviceWatch, EachEndOfAReadComesOutAsTheRuleSays) {
  struct Case {
    const char* what;
    size_t record;
    short bits;
    std::vector<int> reads;
    std::vector<int> got;  // records handed to the owner
    Strings lines;
    bool watching;         // after the pass
    bool resting;
    std::vector<int> lost;
    int minusOnes;
  } const cases[] = {
      {"records until EAGAIN", 4, POLLIN, {4, 4}, {4, 4}, {}, true, false, {}, 0},
      {"frames of any length", 0, POLLIN, {3, 17, 1}, {3, 17, 1}, {}, true, false, {}, 0},
      {"EINTR reads again", 4, POLLIN, {-EINTR, 4}, {4}, {}, true, false, {}, 0},
      {"EINTR a few times in a row reads again", 4, POLLIN, {-EINTR, -EINTR, -EINTR, 4}, {4}, {}, true, false, {}, 0},
      {"EINTR on and on is a failed read", 4, POLLIN, {-EINTR, -EINTR, -EINTR, -EINTR, 4}, {},
       {"dev: read: Interrupted system call"}, true, true, {}, 0},
      {"a short record is dropped", 4, POLLIN, {2, 4}, {}, {"dev: read: short record of 2 bytes"}, true, true, {}, 0},
      {"end of file", 4, POLLIN, {0}, {}, {"dev: read: end of file, let go"}, false, false, {0}, 1},
      {"a 0-byte read after a record ends the batch", 0, POLLIN, {5, 0}, {5}, {}, true, false, {}, 0},
      {"a read error is ridden out", 4, POLLIN, {4, -EIO, 4}, {4}, {"dev: read: Input/output error"}, true, true, {},
       0},
      {"hang-up without data", 4, POLLHUP, {4}, {}, {"dev: read: hang-up, let go"}, false, false, {0}, 0},
      {"an error state without data is ridden out", 4, POLLERR, {4}, {}, {"dev: read: device error"}, true, true, {},
       0},
      {"hang-up with data reads it", 4, POLLIN | POLLHUP, {4, 0}, {4}, {}, true, false, {}, 0},
      {"no bits, no read", 4, 0, {4}, {}, {}, true, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopDriver loop;
    ScriptedDriver driver;
    Pipe p;
    Owner owner(rule(c.record));
    owner.watch.Schedule(p.rd, POLLIN);
    const int fd = owner.watch.descriptor().get();
    driver.script.assign(c.reads.begin(), c.reads.end());
    ErrLines err;
    loop.ready(fd, c.bits);
    loop.passes(1);
    EXPECT_EQ(c.got, owner.got);
    EXPECT_EQ(c.lines, err.lines());
    EXPECT_EQ(c.watching, owner.watch.watching());
    EXPECT_EQ(c.resting, owner.watch.resting());
    EXPECT_EQ(c.lost, owner.lost);
    EXPECT_EQ(c.minusOnes, owner.minusOnes);

    // Let go: the owner hears nothing more, whatever the device does.
    const int events = owner.events;
    loop.ready(fd, c.bits | POLLIN);
    loop.passes(1);
    if (!c.watching) {
      EXPECT_EQ(events, owner.events);
      EXPECT_EQ(c.lost, owner.lost);
    }
  }
}

// The device over 2 s of loop time, its descriptor ready whenever it is
// polled (scripted per pass): what the owner got, whether and when the watch
// let go, and how often the resting descriptor was polled and read.
TEST(DeviceWatch, AMomentsTroubleIsRiddenOutATroubleThatLastsLetsGo) {
  constexpr uint32_t kRun = 2000;
  constexpr int kPollsPerStretch = static_cast<int>(DeviceWatch::kGiveUpMs / DeviceWatch::kRestMs) + 2;
  struct Case {
    const char* what;
    short bits;               // readiness while polled
    std::vector<int> reads;   // scripted from the start
    uint32_t failForMs;       // every read fails with EIO until then (0: none)
    std::vector<int> got;
    std::vector<int> lost;
    uint32_t lostAfterMs;     // when lost: at least this long after the start
    uint32_t lostBeforeMs;    // and no later (1: at the first pass)
    int failures;             // lines written; -1: between 2 and kPollsPerStretch
  } const cases[] = {
      {"one failure, then a record", POLLIN, {-EIO, 4}, 0, {4}, {}, 0, 0, 1},
      {"a burst of three, then a record", POLLIN, {-EIO, -EIO, -EIO, 4}, 0, {4}, {}, 0, 0, 3},
      {"a burst, EAGAIN, a burst, then a record", POLLIN, {-EIO, -EIO, -EAGAIN, -EIO, 4}, 0, {4}, {}, 0, 0, 3},
      {"failures for half a second, then a record", POLLIN, {4}, 500, {4}, {}, 0, 0, -1},
      {"failures that last past the stretch", POLLIN, {}, kRun, {}, {EIO}, DeviceWatch::kGiveUpMs,
       DeviceWatch::kGiveUpMs + 2 * DeviceWatch::kRestMs, -1},
      {"an error state that lasts", POLLERR, {}, 0, {}, {0}, DeviceWatch::kGiveUpMs,
       DeviceWatch::kGiveUpMs + 2 * DeviceWatch::kRestMs, -1},
      {"a hang-up", POLLIN, {0}, 0, {}, {0}, 0, 1, 1},
      {"a hang-up without data", POLLHUP, {}, 0, {}, {0}, 0, 1, 1},
      {"a hang-up after failures", POLLIN, {-EIO, -EIO, 0}, 0, {}, {0}, 2 * DeviceWatch::kRestMs,
       3 * DeviceWatch::kRestMs, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopDriver loop;
    ScriptedDriver driver;
    Pipe p;
    Owner owner(rule(4));
    owner.watch.Schedule(p.rd, POLLIN);
    driver.script.assign(c.reads.begin(), c.reads.end());
    ErrLines err;
    const uint32_t start = Mux::milliseconds();
    int polled = 0;
    while (Mux::milliseconds() - start < kRun && owner.watch.watching()) {
      const uint32_t t = Mux::milliseconds() - start;
      driver.always = t < c.failForMs ? EIO : 0;
      // Ready when polled while the device has something to give (a record,
      // a failure, its error state).
      polled += pass(loop, owner.watch, !driver.script.empty() || driver.always || c.bits != POLLIN, c.bits);
    }
    EXPECT_EQ(c.got, owner.got);
    EXPECT_EQ(c.lost, owner.lost);
    if (!c.lost.empty()) {
      EXPECT_GE(owner.lostAt - start, c.lostAfterMs);
      EXPECT_LE(owner.lostAt - start, c.lostBeforeMs);
      EXPECT_FALSE(owner.watch.watching());
      ASSERT_FALSE(err.lines().empty());
      EXPECT_THAT(err.lines().back(), testing::EndsWith(", let go"));
    } else {
      EXPECT_TRUE(owner.watch.watching());
      EXPECT_EQ(0u, owner.watch.failed());
    }
    const int lines = static_cast<int>(err.lines().size());
    if (c.failures >= 0) {
      EXPECT_EQ(c.failures, lines);
    } else {
      EXPECT_GE(lines, 2);
      EXPECT_LE(lines, kPollsPerStretch);
    }
    // A resting descriptor is neither polled nor read: one pass per rest.
    if (c.lost.empty()) {
      EXPECT_GE(polled, 100);
    } else {
      EXPECT_LE(polled, kPollsPerStretch);
      EXPECT_LE(driver.reads, kPollsPerStretch);
    }
  }
}

// A failure that comes long after the one before, the descriptor quiet
// between, begins a new stretch: reads that fail now and then for longer
// than the stretch do not let go; reads that fail on (every rest) do.
TEST(DeviceWatch, FailuresWithQuietBetweenDoNotAddUp) {
  LoopDriver loop;
  ScriptedDriver driver;
  Pipe p;
  Owner owner(rule(4));
  owner.watch.Schedule(p.rd, POLLIN);
  const int fd = owner.watch.descriptor().get();
  ErrLines err;
  driver.always = EIO;
  for (int i = 0; i < 8; ++i) {
    loop.ready(fd, POLLIN);
    loop.passes(1);
    ASSERT_TRUE(owner.watch.resting());
    // The rest ends, then nothing is ready for a while.
    loop.script({{}, 0, static_cast<int>(DeviceWatch::kQuietMs + DeviceWatch::kRestMs)});
    loop.passes(2);
    ASSERT_FALSE(owner.watch.resting());
  }
  EXPECT_TRUE(owner.watch.watching());
  EXPECT_TRUE(owner.lost.empty());
  EXPECT_EQ(8, driver.reads);
  EXPECT_EQ(1u, owner.watch.failed());

  // Ready at every rest's end: let go once, after the stretch, and not read
  // again.
  const uint32_t start = Mux::milliseconds();
  for (int i = 0; i < 100; ++i) {
    if (owner.watch.event().is_attached()) loop.ready(fd, POLLIN);
    loop.passes(1);
  }
  EXPECT_FALSE(owner.watch.watching());
  EXPECT_EQ(std::vector<int>{EIO}, owner.lost);
  EXPECT_GE(owner.lostAt - start, DeviceWatch::kGiveUpMs);
  EXPECT_EQ("dev: read: Input/output error, let go", err.lines().back());

  // Watched again (a new descriptor): a clean record.
  owner.watch.Schedule(p.rd, POLLIN);
  driver.always = 0;
  driver.script = {-EIO};
  loop.ready(owner.watch.descriptor().get(), POLLIN);
  loop.passes(1);
  EXPECT_TRUE(owner.watch.watching());
  EXPECT_EQ(1u, owner.watch.failed());
}

// A descriptor ready whenever it is polled over 2 s of loop time, its
// reads a repeated pattern: a pass whose first read gives EAGAIN is idle;
// kIdlePasses of them in a row rest it as a failed read does, and so does
// each idle pass after, with one line a stretch; a record ends the stretch,
// and EAGAIN after records counts nothing. Idle passes far apart do not add
// up, and none clears a stretch of failures. Idle is never let go.
TEST(DeviceWatch, ADescriptorReadyWithNothingToReadRestsAndIsKept) {
  constexpr uint32_t kRun = 2000;
  // Polled once a rest, or kIdlePasses + 2 times every two rests.
  constexpr int kPollsResting = static_cast<int>(kRun / DeviceWatch::kRestMs + ReadPace::kIdlePasses) + 2;
  constexpr int kPollsRestingTwice =
      static_cast<int>((kRun / (2 * DeviceWatch::kRestMs) + 1) * (ReadPace::kIdlePasses + 2));
  const std::string idleLine = "dev: read: nothing to read though ready (Resource temporarily unavailable), resting";
  struct Case {
    const char* what;
    std::vector<int> pattern;  // the reads, over and over
    uint32_t stepMs;           // loop time a polled pass takes
    int maxPolls;              // 0: polled on every pass
    int idleLines;             // -1: one a record got
    bool lost;                 // let go (EIO) after kGiveUpMs
  } const cases[] = {
      {"nothing to read, pass after pass", {-EAGAIN}, 1, kPollsResting, 1, false},
      {"records, then EAGAIN, every pass", {4, 4, -EAGAIN}, 1, 0, 0, false},
      {"a record every third pass", {-EAGAIN, -EAGAIN, 4, -EAGAIN}, 1, 0, 0, false},
      {"a record after idle passes that rest", {-EAGAIN, -EAGAIN, -EAGAIN, -EAGAIN, 4, -EAGAIN}, 1,
       kPollsRestingTwice, -1, false},
      {"idle passes far apart", {-EAGAIN}, DeviceWatch::kQuietMs + 1, 0, 0, false},
      {"failures with idle passes between", {-EIO, -EAGAIN}, 1, kPollsResting, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopDriver loop;
    ScriptedDriver driver;
    Pipe p;
    Owner owner(rule(4));
    owner.watch.Schedule(p.rd, POLLIN);
    driver.pattern = c.pattern;
    ErrLines err;
    const uint32_t start = Mux::milliseconds();
    int polled = 0;
    while (Mux::milliseconds() - start < kRun && owner.watch.watching())
      polled += pass(loop, owner.watch, true, POLLIN, static_cast<int>(c.stepMs));
    const Strings lines = err.lines();
    const int idle = static_cast<int>(std::count(lines.begin(), lines.end(), idleLine));
    if (c.idleLines >= 0) {
      EXPECT_EQ(c.idleLines, idle);
    } else {
      EXPECT_GE(owner.got.size(), 10u);
      EXPECT_NEAR(static_cast<double>(owner.got.size()), idle, 1);
    }
    if (c.maxPolls) {
      EXPECT_LE(polled, c.maxPolls);
    } else {
      EXPECT_GE(polled, static_cast<int>(kRun / c.stepMs) - 1);
      EXPECT_FALSE(owner.watch.resting());
    }
    if (c.lost) {
      EXPECT_EQ(std::vector<int>{EIO}, owner.lost);
      EXPECT_GE(owner.lostAt - start, DeviceWatch::kGiveUpMs);
      EXPECT_LE(owner.lostAt - start, DeviceWatch::kGiveUpMs + 2 * DeviceWatch::kRestMs);
      EXPECT_EQ("dev: read: Input/output error, let go", lines.back());
    } else {
      EXPECT_TRUE(owner.watch.watching());
      EXPECT_TRUE(owner.lost.empty());
      EXPECT_EQ(idle, static_cast<int>(lines.size())) << "no other line";
    }
  }
}

// A driver that answers "nothing pending" with a 0-byte read, as its
// owner's rule says: such a read ends the pass and nothing more, and pass
// after pass it rests the descriptor as EAGAIN does, which is kept; only a
// hang-up that poll reports lets go, at once. (Under the default rule a
// 0-byte read is end of file: "end of file" above.)
TEST(DeviceWatch, AnEmptyReadOfADriverThatSaysNothingSoOnlyEndsThePass) {
  const DeviceWatch::Rule rule{0, "read: ", ", let go", true};
  const std::string hangUp = "dev: read: hang-up, let go";
  struct Case {
    const char* what;
    short bits;              // in both passes
    std::vector<int> reads;  // over two passes
    std::vector<int> got;
    Strings lines;
    std::vector<int> lost;
  } const cases[] = {
      {"a 0-byte read, then a frame", POLLIN, {0, 5}, {5}, {}, {}},
      {"frames, a 0-byte read, a frame", POLLIN, {5, 3, 0, 7}, {5, 3, 7}, {}, {}},
      {"a 0-byte read at a hang-up", POLLIN | POLLHUP, {0}, {}, {hangUp}, {0}},
      {"frames before a hang-up", POLLIN | POLLHUP, {5, 0, 0}, {5}, {hangUp}, {0}},
      {"a hang-up without data", POLLHUP, {}, {}, {hangUp}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopDriver loop;
    ScriptedDriver driver;
    Pipe p;
    Owner owner(rule);
    owner.watch.Schedule(p.rd, POLLIN);
    driver.script.assign(c.reads.begin(), c.reads.end());
    ErrLines err;
    for (int i = 0; i < 2 && owner.watch.watching(); ++i) {
      loop.ready(owner.watch.descriptor().get(), c.bits);
      loop.passes(1);
    }
    EXPECT_EQ(c.got, owner.got);
    EXPECT_EQ(c.lines, err.lines());
    EXPECT_EQ(c.lost, owner.lost);
    EXPECT_EQ(c.lost.empty(), owner.watch.watching());
    EXPECT_FALSE(owner.watch.resting());
  }

  // Ready with 0 bytes whenever polled, over 2 s of loop time: it rests as
  // an idle descriptor does, with one line, and is kept.
  LoopDriver loop;
  ScriptedDriver driver;
  Pipe p;
  Owner owner(rule);
  owner.watch.Schedule(p.rd, POLLIN);
  driver.pattern = {0};
  ErrLines err;
  const uint32_t start = Mux::milliseconds();
  int polled = 0;
  while (Mux::milliseconds() - start < 2000) polled += pass(loop, owner.watch, true, POLLIN);
  EXPECT_LE(polled, static_cast<int>(2000 / DeviceWatch::kRestMs + ReadPace::kIdlePasses) + 2);
  EXPECT_EQ(Strings{"dev: read: nothing to read though ready (0 bytes), resting"}, err.lines());
  EXPECT_TRUE(owner.watch.watching());
  EXPECT_TRUE(owner.lost.empty());
}

// A driver call that a signal interrupts is made again at once, a few times
// in a row; one more interruption stands as the call's failure.
TEST(DriverRetry, AnInterruptedCallIsMadeAgainAFewTimesInARow) {
  struct Case {
    int interruptions;  // in a row before the call succeeds
    ssize_t result;
    int calls;
  } const cases[] = {
      {0, 5, 1},
      {1, 5, 2},
      {kInterruptRetries, 5, kInterruptRetries + 1},
      {kInterruptRetries + 1, -1, kInterruptRetries + 1},
      {1000, -1, kInterruptRetries + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interruptions);
    int calls = 0;
    const ssize_t r = RetryInterrupted([&]() -> ssize_t {
      if (calls++ < c.interruptions) {
        errno = EINTR;
        return -1;
      }
      return 5;
    });
    EXPECT_EQ(c.result, r);
    EXPECT_EQ(c.calls, calls);
    if (r < 0) {
      EXPECT_EQ(EINTR, errno);
    }
  }
  // Any other failure stands at once; the driver's calls go the same way.
  int calls = 0;
  EXPECT_EQ(-1, RetryInterrupted([&] {
              ++calls;
              errno = EAGAIN;
              return -1;
            }));
  EXPECT_EQ(1, calls);
  ScriptedDriver driver;
  char buf[8];
  driver.script = {-EINTR, -EINTR, 4};
  EXPECT_EQ(4, DriverRead(-1, buf, sizeof buf));
  driver.always = EINTR;
  EXPECT_EQ(-1, DriverRead(-1, buf, sizeof buf));
  EXPECT_EQ(3 + kInterruptRetries + 1, driver.reads);
  EXPECT_EQ(static_cast<ssize_t>(sizeof buf), DriverWrite(-1, buf, sizeof buf));
}

// A rest outlasts a change of the poll mask and ends with a release.
TEST(DeviceWatch, ARestHoldsThroughAMaskChangeAndEndsWithARelease) {
  LoopDriver loop;
  ScriptedDriver driver;
  Pipe p;
  Owner owner(rule(4));
  owner.watch.Schedule(p.rd, POLLIN);
  const int fd = owner.watch.descriptor().get();
  ErrLines err;
  driver.script = {-EIO};
  loop.ready(fd, POLLIN);
  loop.passes(1);
  ASSERT_TRUE(owner.watch.resting());
  owner.watch.SetEvents(POLLIN | POLLOUT);
  EXPECT_FALSE(owner.watch.event().is_attached());
  EXPECT_EQ(POLLIN | POLLOUT, owner.watch.events());
  loop.passes(2);  // the rest ends
  EXPECT_TRUE(owner.watch.event().is_attached());

  driver.script = {-EIO};
  loop.ready(fd, POLLIN);
  loop.passes(1);
  ASSERT_TRUE(owner.watch.resting());
  owner.watch.Release();
  EXPECT_FALSE(owner.watch.resting());
  loop.passes(3);
  EXPECT_FALSE(owner.watch.event().is_attached());
  EXPECT_TRUE(owner.lost.empty());
}

// A descriptor that always has more: each pass hands the owner its share
// (records, or bytes for big frames) and the rest comes in the next passes,
// all of it, with no line and no rest.
TEST(DeviceWatch, APassTakesAShareAndTheRestComesInTheNextPasses) {
  struct Case {
    const char* what;
    int frame, frames;
    std::vector<size_t> perPass;
  } const cases[] = {
      {"small frames: a count of records", 10, 600, {DeviceWatch::kPassReads, DeviceWatch::kPassReads, 88}},
      {"big frames: a count of bytes", 1000, 200, {66, 66, 66, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopDriver loop;
    ScriptedDriver driver;
    Pipe p;
    Owner owner(rule(0));
    owner.watch.Schedule(p.rd, POLLIN);
    const int fd = owner.watch.descriptor().get();
    driver.script.assign(static_cast<size_t>(c.frames), c.frame);
    ErrLines err;
    std::vector<size_t> perPass;
    for (size_t before = 0; owner.got.size() < static_cast<size_t>(c.frames) && perPass.size() < 10;
         before = owner.got.size()) {
      loop.ready(fd, POLLIN);
      loop.passes(1);
      perPass.push_back(owner.got.size() - before);
    }
    EXPECT_EQ(c.perPass, perPass);
    EXPECT_EQ(std::vector<int>(static_cast<size_t>(c.frames), c.frame), owner.got);
    EXPECT_EQ(Strings{}, err.lines());
    EXPECT_FALSE(owner.watch.resting());
  }
}

// Watches that all have more than their own share: together they take
// one share a pass, by turns, so no pass reads every watch's share and
// each watch reads again within a few passes, whatever order the loop
// serves them in.
TEST(DeviceWatch, WatchesTakeOneShareAPassByTurns) {
  constexpr size_t kWatches = 5;
  constexpr size_t kPasses = 12;
  LoopDriver loop;
  ScriptedDriver driver;
  driver.pattern = {4};  // records without end
  std::vector<std::unique_ptr<Pipe>> pipes;
  std::vector<std::unique_ptr<Owner>> owners;
  std::map<int, short> ready;
  for (size_t i = 0; i < kWatches; ++i) {
    pipes.push_back(std::make_unique<Pipe>());
    owners.push_back(std::make_unique<Owner>(rule(4)));
    owners.back()->watch.Schedule(pipes.back()->rd, POLLIN);
    ready[owners.back()->watch.descriptor().get()] = POLLIN;
  }
  const size_t share = PassShare::records().units();
  ASSERT_LT(share, kWatches * DeviceWatch::kPassReads);
  std::vector<size_t> before(kWatches, 0), lastRead(kWatches, 0);
  for (size_t pass = 1; pass <= kPasses; ++pass) {
    loop.script({ready, 0, 1});
    loop.passes(1);
    size_t total = 0;
    for (size_t i = 0; i < kWatches; ++i) {
      const size_t n = owners[i]->got.size() - before[i];
      before[i] = owners[i]->got.size();
      EXPECT_LE(n, size_t(DeviceWatch::kPassReads));
      total += n;
      if (n > 0) lastRead[i] = pass;
      // Each watch's turn comes round within the passes a round takes.
      EXPECT_LE(pass - lastRead[i], (kWatches * DeviceWatch::kPassReads + share - 1) / share)
          << "watch " << i << " at pass " << pass;
    }
    EXPECT_LE(total, share) << "pass " << pass;
    EXPECT_GT(total, 0u) << "pass " << pass;
  }
  for (const auto& o : owners) {
    EXPECT_FALSE(o->watch.resting());
    EXPECT_TRUE(o->lost.empty());
  }
}

// An owner that deletes itself when told: nothing of it or its watch is
// touched after (the sanitized build checks).
TEST(DeviceWatch, AnOwnerMayDeleteItselfWhenTold) {
  LoopDriver loop;
  ScriptedDriver driver;
  Pipe p;
  auto* owner = new Owner(rule(4), true);
  owner->watch.Schedule(p.rd, POLLIN);
  const int fd = owner->watch.descriptor().get();
  ErrLines err;
  driver.script = {4, 0};
  loop.ready(fd, POLLIN);
  loop.passes(1);
  driver.script = {0};
  loop.ready(fd, POLLIN);
  loop.passes(1);
  EXPECT_EQ(Strings{"dev: read: end of file, let go"}, err.lines());
  loop.ready(fd, POLLIN);
  loop.passes(1);
  EXPECT_EQ(3, driver.reads);
}

}  // namespace
