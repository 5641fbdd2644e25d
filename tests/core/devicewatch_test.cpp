// DeviceWatch: how each end of a read comes out (records to the owner, a
// short record dropped, EAGAIN and EINTR, end of file, an error, trouble
// without data), the lines written, when the descriptor is let go and that
// the owner is told once, a tolerance that survives errors while reads
// recover but not a descriptor that stays in error, and an owner that
// deletes itself when told.
#include "core/DeviceWatch.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "core/Driver.h"
#include "testing/LoopDriver.h"

namespace {

using Strings = std::vector<std::string>;

// Reads come from a script: bytes (a record or frame), or -errno, or 0 for
// end of file; an empty script reads EAGAIN. Duplicates and closes are the
// system's, on a real pipe.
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
    char buf[64];
    for (;;) {
      const ssize_t n = watch.Read(buf, sizeof buf);
      if (n > 0) got.push_back(static_cast<int>(n));
      if (n < 0) ++minusOnes;
      if (n <= 0) return;
    }
  }
  void OnLost(int err) {
    lost.push_back(err);
    if (selfDelete_) delete this;
  }

  DeviceWatch watch;
  int events = 0;
  int minusOnes = 0;
  std::vector<int> got;
  std::vector<int> lost;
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

DeviceWatch::Rule rule(size_t record, unsigned failures) { return {record, failures, "read: ", ", let go"}; }

// One pass with the readiness bits and the reads scripted; then more passes
// with the same bits, as a descriptor that stays so.
TEST(DeviceWatch, EachEndOfAReadComesOutAsTheRuleSays) {
  struct Case {
    const char* what;
    DeviceWatch::Rule rule;
    short bits;
    std::vector<int> reads;
    std::vector<int> got;  // records handed to the owner
    Strings lines;
    bool watching;         // after the pass
    std::vector<int> lost;
    int minusOnes;
  } const cases[] = {
      {"records until EAGAIN", rule(4, 1), POLLIN, {4, 4}, {4, 4}, {}, true, {}, 0},
      {"frames of any length", rule(0, 1), POLLIN, {3, 17, 1}, {3, 17, 1}, {}, true, {}, 0},
      {"EINTR reads again", rule(4, 1), POLLIN, {-EINTR, 4}, {4}, {}, true, {}, 0},
      {"a short record is dropped", rule(4, 3), POLLIN, {2, 4}, {}, {"dev: read: short record of 2 bytes"}, true, {}, 0},
      {"a short record with no tolerance", rule(4, 1), POLLIN, {2}, {},
       {"dev: read: short record of 2 bytes, let go"}, false, {0}, 1},
      {"end of file", rule(4, 1), POLLIN, {0}, {}, {"dev: read: end of file, let go"}, false, {0}, 1},
      {"a 0-byte read after a record ends the batch", rule(0, 1), POLLIN, {5, 0}, {5}, {}, true, {}, 0},
      {"a read error", rule(4, 1), POLLIN, {4, -EIO}, {4}, {"dev: read: Input/output error, let go"}, false, {EIO},
       1},
      {"a tolerated read error", rule(4, 3), POLLIN, {-EIO, 4}, {}, {"dev: read: Input/output error"}, true, {}, 0},
      {"hang-up without data", rule(4, 1), POLLHUP, {4}, {}, {"dev: read: hang-up, let go"}, false, {0}, 0},
      {"an error state without data", rule(4, 1), POLLERR, {4}, {}, {"dev: read: device error, let go"}, false, {0},
       0},
      {"hang-up with data reads it", rule(4, 1), POLLIN | POLLHUP, {4, 0}, {4}, {}, true, {}, 0},
      {"no bits, no read", rule(4, 1), 0, {4}, {}, {}, true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopDriver loop;
    ScriptedDriver driver;
    Pipe p;
    Owner owner(c.rule);
    owner.watch.Schedule(p.rd, POLLIN);
    const int fd = owner.watch.descriptor().get();
    driver.script.assign(c.reads.begin(), c.reads.end());
    ErrLines err;
    loop.ready(fd, c.bits);
    loop.passes(1);
    EXPECT_EQ(c.got, owner.got);
    EXPECT_EQ(c.lines, err.lines());
    EXPECT_EQ(c.watching, owner.watch.watching());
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

// With a tolerance of three: errors while reads recover leave the watch on;
// a descriptor that stays ready and in error is read three times, with a
// line each, let go at the third, and its owner told once.
TEST(DeviceWatch, AToleranceSurvivesRecoveringReadsButNotADescriptorThatStaysInError) {
  LoopDriver loop;
  ScriptedDriver driver;
  Pipe p;
  Owner owner(rule(4, 3));
  owner.watch.Schedule(p.rd, POLLIN);
  const int fd = owner.watch.descriptor().get();
  ErrLines err;

  // Two failures, a record, two failures, EAGAIN, two failures: recovering.
  for (int r : {-EIO, 0, 4, -EIO, -EIO, -EAGAIN, -EIO, -ENODEV}) {
    driver.script.push_back(r);
    loop.ready(fd, POLLIN);
    loop.passes(1);
  }
  EXPECT_TRUE(owner.watch.watching());
  EXPECT_EQ(std::vector<int>{4}, owner.got);
  EXPECT_EQ(2u, owner.watch.failed());
  EXPECT_EQ(6u, err.lines().size());
  EXPECT_TRUE(owner.lost.empty());

  // For good: one more failure lets go; a hundred ready passes read nothing.
  driver.always = EIO;
  const int before = driver.reads;
  for (int i = 0; i < 100; ++i) {
    loop.ready(fd, POLLIN);
    loop.passes(1);
  }
  EXPECT_EQ(before + 1, driver.reads);
  EXPECT_FALSE(owner.watch.watching());
  EXPECT_EQ(std::vector<int>{EIO}, owner.lost);
  ASSERT_EQ(7u, err.lines().size());
  EXPECT_EQ("dev: read: Input/output error, let go", err.lines().back());

  // Watched again (a new descriptor): a clean count.
  owner.watch.Schedule(p.rd, POLLIN);
  driver.always = 0;
  driver.script = {-EIO};
  loop.ready(owner.watch.descriptor().get(), POLLIN);
  loop.passes(1);
  EXPECT_TRUE(owner.watch.watching());
  EXPECT_EQ(1u, owner.watch.failed());
}

// An owner that deletes itself when told: nothing of it or its watch is
// touched after (the sanitized build checks).
TEST(DeviceWatch, AnOwnerMayDeleteItselfWhenTold) {
  LoopDriver loop;
  ScriptedDriver driver;
  Pipe p;
  auto* owner = new Owner(rule(4, 1), true);
  owner->watch.Schedule(p.rd, POLLIN);
  const int fd = owner->watch.descriptor().get();
  ErrLines err;
  driver.script = {4, -EIO};
  loop.ready(fd, POLLIN);
  loop.passes(1);
  EXPECT_EQ(Strings{"dev: read: Input/output error, let go"}, err.lines());
  loop.ready(fd, POLLIN);
  loop.passes(1);
  EXPECT_EQ(2, driver.reads);
}

}  // namespace
