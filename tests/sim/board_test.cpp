/*
 * Drives simulated devices through the daemon's Driver interface, using real file descriptors, and
 * checks what the models record, answer and release. The fixture installs a Board as the current
 * Driver, so an Open of a model's path reaches that model and gives a descriptor tied to an open
 * file. The open file's id links the descriptor, its duplicates and their log entries, and the
 * file ends when the last of them closes. Time comes from a ManualClock, so the expected times and
 * gaps are exact. Further tests cover the watchdog model, nested installation, the clock itself
 * and the bounds of the request log.
 */
#include "sim/Board.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Driver.h"
#include "core/Event.h"
#include "core/MuxTime.h"
#include "sim/WatchdogModel.h"
#include "testing/ManualClock.h"

namespace {

using Sim::Board;
using Sim::OpenFile;
using Sim::Request;
using Sim::RequestKind;
using Sim::WatchdogModel;

using Bytes = std::vector<uint8_t>;

// A device with one ioctl: it takes a 4-byte value, keeps it per open file
// and answers with the value plus one in the same record.
constexpr unsigned long kSetValue = 0x80045701;  // any number will do

// Kept per open file, so two opens of /dev/test have separate values, while duplicates of one
// descriptor share one.
struct TestState : Sim::FileState {
  uint32_t value = 0;
};

// The counters add up over all open files of the model. They count calls that reached the hooks,
// so a test can tell a request the model handled from one that was answered before it.
class TestModel : public Sim::DeviceModel {
 public:
  TestModel() : DeviceModel("/dev/test") {}
  int opens = 0, writes = 0, closes = 0;

 protected:
  int onOpen(OpenFile& file) override {
    ++opens;
    // Must be set here: onIoctl and the tests cast file.state to TestState without checking it.
    file.state = std::make_unique<TestState>();
    return 0;
  }
  // A value of 41 is logged as 41, stored as 41 and answered as 42 in the caller's own record.
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override {
    // A refusal is a negative errno, which the caller sees as -1 with errno set. It comes before
    // arg is touched, so an unknown request leaves the record, the state and the logged bytes
    // alone.
    if (request != kSetValue) return -ENOTTY;
    uint32_t v;
    std::memcpy(&v, arg, sizeof v);
    const uint8_t* p = static_cast<const uint8_t*>(arg);
    // Copied before the answer overwrites arg, so the log shows what the caller sent and not what
    // it got back.
    entry.bytes.assign(p, p + sizeof v);
    static_cast<TestState&>(*file.state).value = v;
    ++v;
    std::memcpy(arg, &v, sizeof v);
    return 0;
  }
  // Accepts the whole length and ignores the data; tests that need the octets take them from the
  // request log.
  ssize_t onWrite(OpenFile&, const uint8_t*, size_t len) override {
    ++writes;
    return static_cast<ssize_t>(len);
  }
  void onClose(OpenFile&) override { ++closes; }
};

// The zero timeout makes this a look, not a wait. POLLIN is tested separately because poll also
// returns 1 when a hang-up or an error is all it has to report.
bool readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Asks the system and not the board, so it shows whether the number itself is still in use.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

class BoardTest : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration: the board must exist before models
  // are added, and the clock is in place before both. Destruction runs backwards, so the installer
  // puts the previous driver back while the board still exists.
  BoardTest()
      : model(board.add(std::make_unique<TestModel>())),
        watchdog(board.add(std::make_unique<WatchdogModel>())),
        installed(board.install()) {}

  Driver& driver() { return Driver::instance(); }
  int openTest(int flags = O_RDWR) { return driver().Open("/dev/test", flags); }
  // 0 stands for a descriptor that the board ties to no open file.
  uint64_t fileOf(int fd) { return board.lookup(fd).second ? board.lookup(fd).second->id : 0; }

  ManualClock clock;
  Board board;
  TestModel& model;
  WatchdogModel& watchdog;
  Board::Installer installed;
};

TEST_F(BoardTest, RequestsAreRecordedWithTheirRecordResultAndTime) {
  clock.advanceMillis(250);
  // Taken after the advance and before the open, so the log times below can be given as offsets
  // from it.
  const uint32_t t0 = Mux::milliseconds();
  int fd = openTest();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // The open asked for O_RDWR alone; close-on-exec and non-blocking mode are added by the board.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);

  uint32_t value = 41;
  ASSERT_EQ(driver().Ioctl(fd, kSetValue, &value), 0);
  EXPECT_EQ(value, 42u);  // the model answered in the record
  clock.advanceMillis(10);
  ASSERT_EQ(driver().Write(fd, "abc", 3), 3);
  // Cleared first so that a value left by an earlier call cannot satisfy the check.
  errno = 0;
  EXPECT_EQ(driver().Ioctl(fd, 0x1234, &value), -1);
  EXPECT_EQ(errno, ENOTTY);

  const uint64_t id = fileOf(fd);
  ASSERT_NE(id, 0u);
  // The state holds the 41 that was sent, although the caller's variable now reads 42.
  EXPECT_EQ(static_cast<TestState&>(*model.findFile(id)->state).value, 41u);

  const std::vector<Request>& r = model.requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].kind, RequestKind::Open);
  EXPECT_EQ(r[0].number, static_cast<unsigned long>(O_RDWR));
  EXPECT_EQ(r[0].result, fd);
  EXPECT_EQ(r[1].kind, RequestKind::Ioctl);
  EXPECT_EQ(r[1].number, kSetValue);
  uint32_t in = 41;
  // The expected octets are taken from an integer in memory, so the comparison holds in either
  // byte order.
  EXPECT_EQ(r[1].bytes, Bytes(reinterpret_cast<uint8_t*>(&in), reinterpret_cast<uint8_t*>(&in) + 4));
  EXPECT_EQ(r[2].kind, RequestKind::Write);
  EXPECT_EQ(r[2].bytes, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(r[2].result, 3);
  EXPECT_EQ(r[2].when, t0 + 10);
  EXPECT_EQ(r[3].result, -1);
  // The log keeps the outcome as the caller saw it, -1 and a positive errno, not the model's
  // -ENOTTY.
  EXPECT_EQ(r[3].error, ENOTTY);
  // The refused ioctl belongs to the open file as well, so all four entries carry its id.
  for (const Request& each : r) EXPECT_EQ(each.file, id);
  EXPECT_EQ(r[0].when, t0);

  ASSERT_EQ(driver().Close(fd), 0);
  EXPECT_FALSE(isOpen(fd));
  EXPECT_EQ(model.closes, 1);
  EXPECT_TRUE(model.openFiles().empty());
  EXPECT_EQ(model.requests().back().kind, RequestKind::Close);
}

TEST_F(BoardTest, UnknownPathIsAbsentAndForeignDescriptorsAreBadFile) {
  errno = 0;
  EXPECT_EQ(driver().Open("/dev/nope", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  uint32_t v = 0;
  char buf[4];
  errno = 0;
  EXPECT_EQ(driver().Ioctl(p[0], kSetValue, &v), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(driver().Read(p[0], buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  // p[1] is the pipe's writing end, where a plain write would succeed; EBADF shows that the board
  // does not pass the write on.
  EXPECT_EQ(driver().Write(p[1], "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  // Dup and Close of a descriptor that is no device's are the system's.
  int copy = driver().Dup(p[0]);
  ASSERT_GE(copy, 0);
  EXPECT_EQ(fcntl(copy, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  errno = 0;
  EXPECT_EQ(driver().Ioctl(copy, kSetValue, &v), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(driver().Close(copy), 0);
  EXPECT_FALSE(isOpen(copy));
  EXPECT_EQ(driver().Close(p[0]), 0);
  EXPECT_EQ(driver().Close(p[1]), 0);
  errno = 0;
  EXPECT_EQ(driver().Close(p[1]), -1);
  EXPECT_EQ(errno, EBADF);
  // Neither the unknown path nor the pipe's descriptors left an entry in the test model's log.
  EXPECT_TRUE(model.requests().empty());
}

// Each round opens a file, plans one failure, makes the request, and then makes it again to see
// that the failure was used up.
TEST_F(BoardTest, FailNextFailsOnlyTheNextRequestOfThatKind) {
  struct Case {
    RequestKind kind;
    int err;
  };
  const Case cases[] = {
      {RequestKind::Open, EBUSY}, {RequestKind::Ioctl, EIO}, {RequestKind::Read, EINTR},
      {RequestKind::Write, ENOSPC}, {RequestKind::Close, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Sim::toString(c.kind));
    int fd = openTest();
    ASSERT_GE(fd, 0);
    // Gives the Read case a record to find after its failure; in the other rounds it goes unread.
    model.raise(Bytes{1, 2});
    // Must come after the round's own open, which would otherwise take the failure planned for the
    // Open case.
    model.failNext(c.kind, c.err);
    const int writesBefore = model.writes;
    uint32_t v = 0;
    char buf[8];
    // Makes the same request both for the failing try and for the repeat; long holds the int
    // results as well as the octet counts.
    auto request = [&]() -> long {
      switch (c.kind) {
        case RequestKind::Open: return openTest();
        case RequestKind::Ioctl: return driver().Ioctl(fd, kSetValue, &v);
        case RequestKind::Read: return driver().Read(fd, buf, sizeof buf);
        case RequestKind::Write: return driver().Write(fd, "x", 1);
        case RequestKind::Close: return driver().Close(fd);
      }
      return 0;
    };
    errno = 0;
    EXPECT_EQ(request(), -1);
    EXPECT_EQ(errno, c.err);
    const Request& failed = model.requests().back();
    EXPECT_EQ(failed.kind, c.kind);
    EXPECT_EQ(failed.result, -1);
    EXPECT_EQ(failed.error, c.err);
    EXPECT_EQ(model.writes, writesBefore);  // a failed write never reaches the model

    if (c.kind == RequestKind::Close) {
      // The descriptor is gone anyway, as close(2) leaves it.
      EXPECT_FALSE(isOpen(fd));
      EXPECT_TRUE(model.openFiles().empty());
      // Nothing is left to repeat or close here: the failed Close has already ended the open file.
      continue;
    }
    if (c.kind == RequestKind::Read) {
      EXPECT_EQ(driver().Read(fd, buf, sizeof buf), 2);  // the record is still there
    } else {
      long ok = request();
      EXPECT_GE(ok, 0);
      // The repeated open gave a second descriptor, which would otherwise still be open at the
      // final check.
      if (c.kind == RequestKind::Open) driver().Close(static_cast<int>(ok));
    }
    ASSERT_EQ(driver().Close(fd), 0);
  }
  EXPECT_TRUE(model.openFiles().empty());
}

// Two results and one failure are planned, and the failure is used first without using up a
// result. The four calls then give -1, 7, 0x12345 and, with nothing planned any more, the model's
// own 0.
TEST_F(BoardTest, ReturnNextChoosesIoctlResultsInOrderAfterFailures) {
  int fd = openTest();
  ASSERT_GE(fd, 0);
  uint32_t v = 5;
  model.returnNext(7);
  model.returnNext(0x12345);
  model.failNext(RequestKind::Ioctl, EAGAIN);
  EXPECT_EQ(driver().Ioctl(fd, kSetValue, &v), -1);  // the failure wins
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(driver().Ioctl(fd, kSetValue, &v), 7);
  EXPECT_EQ(v, 6u);  // the model still did its work
  EXPECT_EQ(driver().Ioctl(fd, 0x9999, &v), 0x12345);  // even over its refusal
  EXPECT_EQ(driver().Ioctl(fd, kSetValue, &v), 0);
  EXPECT_EQ(model.requests().back().result, 0);
  driver().Close(fd);
}

TEST_F(BoardTest, RaisedRecordsMakeTheDescriptorReadableOneRecordPerRead) {
  int fd = openTest();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(readable(fd));
  EXPECT_EQ(model.raise(Bytes{1, 2, 3}), 1u);
  EXPECT_EQ(model.raise(Bytes{4, 5}), 1u);
  EXPECT_TRUE(readable(fd));

  uint8_t buf[64];
  // The buffer has room for both records, yet the read returns 3 octets and not 5: records are not
  // joined.
  ASSERT_EQ(driver().Read(fd, buf, sizeof buf), 3);
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{1, 2, 3}));
  EXPECT_TRUE(readable(fd));
  ASSERT_EQ(driver().Read(fd, buf, sizeof buf), 2);
  EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{4, 5}));
  EXPECT_FALSE(readable(fd));
  errno = 0;
  EXPECT_EQ(driver().Read(fd, buf, sizeof buf), -1);  // never blocks
  EXPECT_EQ(errno, EAGAIN);

  // The read that found nothing is logged too, as the third, with EAGAIN.
  const std::vector<Request> reads = model.requests(RequestKind::Read);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[1].bytes, (Bytes{4, 5}));
  EXPECT_EQ(reads[2].error, EAGAIN);
  driver().Close(fd);
}

// A driver that stays in error: every read fails, the record stays queued
// and the descriptor readable, until the error is cleared. A hang-up: poll
// reports it, the records queued come first, then 0 bytes, readable for
// ever.
TEST_F(BoardTest, ADriverThatStaysInErrorOrHangsUp) {
  int fd = openTest();
  ASSERT_GE(fd, 0);
  uint8_t buf[64];
  model.raise(Bytes{1, 2});
  model.setReadError(EIO);
  for (int i = 0; i < 3; ++i) {
    errno = 0;
    EXPECT_EQ(driver().Read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(readable(fd));
  }
  // Failed reads are logged as well, and none of them takes the record: the read after the error
  // is cleared still gets its 2 octets.
  EXPECT_EQ(3u, model.requests(RequestKind::Read).size());
  model.setReadError(0);
  EXPECT_EQ(driver().Read(fd, buf, sizeof buf), 2);

  model.raise(Bytes{3});
  ASSERT_TRUE(model.hangUp(fileOf(fd)));
  // No open file has this id, so there is nothing to hang up.
  EXPECT_FALSE(model.hangUp(fileOf(fd) + 1000));
  // Polls directly because readable() does not report POLLHUP.
  struct pollfd p = {fd, POLLIN, 0};
  EXPECT_EQ(1, ::poll(&p, 1, 0));
  EXPECT_TRUE(p.revents & POLLHUP);
  EXPECT_EQ(driver().Read(fd, buf, sizeof buf), 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(driver().Read(fd, buf, sizeof buf), 0);
  }
  driver().Close(fd);
  EXPECT_TRUE(model.openFiles().empty());
}

TEST_F(BoardTest, RecordsBeyondTheSocketQueueWaitTheirTurnInOrder) {
  int fd = openTest(O_RDONLY);
  ASSERT_GE(fd, 0);
  const int count = 3000;
  // All 900,000 octets are raised before the first read. The first octet counts modulo 256, so a
  // lost or swapped neighbour shows up below.
  for (int i = 0; i < count; ++i) model.raise(Bytes(300, static_cast<uint8_t>(i)));
  uint8_t buf[512];
  for (int i = 0; i < count; ++i) {
    // Checked before each read: records still waiting must move up as earlier ones are taken, or
    // the descriptor would go quiet too soon.
    ASSERT_TRUE(readable(fd)) << i;
    ASSERT_EQ(driver().Read(fd, buf, sizeof buf), 300) << i;
    ASSERT_EQ(buf[0], static_cast<uint8_t>(i));
  }
  EXPECT_FALSE(readable(fd));
  driver().Close(fd);
}

TEST_F(BoardTest, DupedDescriptorsReachTheSameOpenFileUntilTheLastCloses) {
  int fd = openTest();
  ASSERT_GE(fd, 0);
  // A second open of the same path is a separate open file; below it must see neither the value
  // nor the record meant for the first.
  int other = openTest();
  ASSERT_GE(other, 0);
  int copy = driver().Dup(fd);
  ASSERT_GE(copy, 0);
  EXPECT_EQ(fcntl(copy, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  const uint64_t id = fileOf(fd);
  EXPECT_EQ(fileOf(copy), id);
  EXPECT_NE(fileOf(other), id);

  uint32_t v = 9;
  ASSERT_EQ(driver().Ioctl(copy, kSetValue, &v), 0);
  ASSERT_EQ(driver().Write(copy, "y", 1), 1);
  EXPECT_EQ(static_cast<TestState&>(*model.findFile(id)->state).value, 9u);
  EXPECT_EQ(model.requests().back().file, id);

  // Given an open file, raise queues the record for that file alone; its two descriptors both
  // become readable.
  model.raise(*model.findFile(id), Bytes{7});
  EXPECT_TRUE(readable(fd));
  EXPECT_TRUE(readable(copy));
  EXPECT_FALSE(readable(other));

  ASSERT_EQ(driver().Close(fd), 0);
  EXPECT_EQ(model.closes, 0);
  EXPECT_NE(model.findFile(id), nullptr);
  uint8_t b;
  // The record was raised before fd closed and is still there for the remaining duplicate.
  EXPECT_EQ(driver().Read(copy, &b, 1), 1);
  ASSERT_EQ(driver().Close(copy), 0);
  EXPECT_EQ(model.closes, 1);
  EXPECT_EQ(model.findFile(id), nullptr);
  EXPECT_EQ(model.openFiles().size(), 1u);
  driver().Close(other);
  EXPECT_EQ(model.closes, 2);
}

// The daemon's descriptors are owned by Fd and watched by Event: both
// duplicate and close through the seam, so the board follows every copy.
TEST_F(BoardTest, CopiesMadeByFdAndEventReachTheOpenFileUntilTheLastGoes) {
  int fd = openTest();
  ASSERT_GE(fd, 0);
  const uint64_t id = fileOf(fd);
  {
    Fd owned(fd);
    // Copying an Fd duplicates the descriptor, so owned and copy each have a number of their own
    // to close.
    Fd copy(owned);
    ASSERT_GE(copy.get(), 0);
    EXPECT_EQ(fileOf(copy.get()), id);
    Event watch;
    // The event watches a duplicate of its own, which keeps the open file in use after owned and
    // copy have closed.
    watch.Schedule(owned.get(), POLLIN);
    const int watched = watch.descriptor().get();
    EXPECT_EQ(fileOf(watched), id);
    owned.close();
    copy.close();
    EXPECT_EQ(model.closes, 0);
    uint32_t v = 3;
    ASSERT_EQ(driver().Ioctl(watched, kSetValue, &v), 0);
    EXPECT_EQ(static_cast<TestState&>(*model.findFile(id)->state).value, 3u);
    watch.Release();
  }
  EXPECT_EQ(model.closes, 1);
  EXPECT_TRUE(model.openFiles().empty());
  // Three descriptors were closed, owned's, copy's and the event's, but onClose ran once, for the
  // last of them.
  EXPECT_EQ(model.requests(RequestKind::Close).size(), 3u);
}

// A number closed and given out again reaches what it was given to, never
// the open file it reached before; also when it was closed past the board,
// whose open file ends once the system gives that number out again.
TEST_F(BoardTest, AReusedDescriptorNumberReachesTheNewDeviceNeverTheOld) {
  int fd = openTest();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(driver().Close(fd), 0);
  int wd = driver().Open(WatchdogModel::kPath, O_WRONLY);
  ASSERT_EQ(wd, fd);  // both ends of the new pair take the lowest free numbers
  EXPECT_EQ(driver().Write(wd, "PING", 4), 4);
  uint32_t v = 1;
  errno = 0;
  EXPECT_EQ(driver().Ioctl(wd, kSetValue, &v), -1);
  EXPECT_EQ(errno, ENOTTY);  // the watchdog's answer
  EXPECT_EQ(watchdog.texts(), std::vector<std::string>{"PING"});
  EXPECT_EQ(model.writes, 0);
  EXPECT_EQ(model.requests().size(), 2u);  // open and close

  // Closed past the board, then given out by a Dup and by an open.
  int a = openTest();
  int b = openTest();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The ids are kept because the numbers a and b may soon stand for other open files.
  const uint64_t fileA = fileOf(a), fileB = fileOf(b);
  ::close(a);
  ::close(b);
  EXPECT_EQ(model.openFiles().size(), 2u);  // not noticed yet
  // Takes one of the two freed numbers. It must now reach the watchdog, and the test file formerly
  // behind that number ends.
  int copy = driver().Dup(wd);
  int c = openTest();
  ASSERT_GE(copy, 0);
  ASSERT_GE(c, 0);
  EXPECT_TRUE(copy == a || copy == b);
  // One close from the start of the test, and one each for the files of a and b.
  EXPECT_EQ(model.closes, 3);
  EXPECT_EQ(model.findFile(fileA), nullptr);
  EXPECT_EQ(model.findFile(fileB), nullptr);
  EXPECT_EQ(driver().Write(copy, "STOP", 4), 4);
  EXPECT_EQ(watchdog.texts(), (std::vector<std::string>{"PING", "STOP"}));
  EXPECT_EQ(model.writes, 0);
  // The files of a and b are gone, so the model's first remaining entry has to be c's.
  EXPECT_EQ(fileOf(c), model.openFiles().begin()->first);
  for (int each : {wd, copy, c}) EXPECT_EQ(driver().Close(each), 0);
  EXPECT_TRUE(model.openFiles().empty());
  EXPECT_TRUE(watchdog.openFiles().empty());
}

TEST_F(BoardTest, AccessModeOfTheOpenIsEnforced) {
  int ro = openTest(O_RDONLY);
  int wo = openTest(O_WRONLY);
  ASSERT_GE(ro, 0);
  ASSERT_GE(wo, 0);
  // Planned before the write on the read-only descriptor, to show that the access mode is checked
  // before planned failures are used.
  model.failNext(RequestKind::Write, EIO);
  char b;
  errno = 0;
  EXPECT_EQ(driver().Write(ro, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(driver().Read(wo, &b, 1), -1);
  EXPECT_EQ(errno, EBADF);
  // The refused write did not use up the planned failure.
  errno = 0;
  EXPECT_EQ(driver().Write(wo, "x", 1), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(model.writes, 0);
  driver().Close(ro);
  driver().Close(wo);
}

TEST_F(BoardTest, WatchdogRecordsTextsWithTimesAndState) {
  int fd = driver().Open(WatchdogModel::kPath, O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(watchdog.state(), WatchdogModel::State::Stopped);
  const uint32_t t0 = Mux::milliseconds();
  ASSERT_EQ(driver().Write(fd, "START", 5), 5);
  EXPECT_EQ(watchdog.state(), WatchdogModel::State::Started);
  clock.advanceMillis(400);
  ASSERT_EQ(driver().Write(fd, "PING", 4), 4);
  clock.advanceMillis(1000);
  ASSERT_EQ(driver().Write(fd, "PING", 4), 4);
  ASSERT_EQ(driver().Write(fd, "PONG\n", 5), 5);  // taken and recorded, no effect
  EXPECT_EQ(watchdog.state(), WatchdogModel::State::Started);
  clock.advanceMillis(200);
  ASSERT_EQ(driver().Write(fd, "STOP", 4), 4);
  EXPECT_EQ(watchdog.state(), WatchdogModel::State::Stopped);
  clock.advanceMillis(5000);  // time after STOP does not count
  ASSERT_EQ(driver().Write(fd, "PING", 4), 4);
  ASSERT_EQ(driver().Close(fd), 0);

  EXPECT_EQ(watchdog.texts(), (std::vector<std::string>{"START", "PING", "PING", "PONG\n", "STOP", "PING"}));
  const std::vector<WatchdogModel::Write>& w = watchdog.writes();
  EXPECT_EQ(w[0].when, t0);
  EXPECT_EQ(w[1].when, t0 + 400);
  // STOP is the fifth write, at 400 + 1000 + 200 ms after START.
  EXPECT_EQ(w[4].when, t0 + 1600);
  // The longest gap lies between the first two PINGs; the 5000 ms after STOP are left out.
  EXPECT_EQ(watchdog.longestGap(), 1000u);
  EXPECT_TRUE(watchdog.openFiles().empty());
}

TEST_F(BoardTest, WatchdogGapIsMeasuredAcrossTheMillisecondWrap) {
  // The count starts at 2^32 - 300 = 4294966996 ms, and 900 ms later it reads 600. Unsigned 32-bit
  // subtraction still gives 600 - 4294966996 = 900.
  clock.setMonotonicMicros((uint64_t{1} << 32) * 1000 - 300 * 1000);  // 300 ms before the wrap
  int fd = driver().Open(WatchdogModel::kPath, O_WRONLY);
  ASSERT_GE(fd, 0);
  driver().Write(fd, "START", 5);
  clock.advanceMillis(900);
  driver().Write(fd, "PING", 4);
  // Makes sure the wrap really happened; without it the gap check would prove nothing.
  EXPECT_LT(watchdog.writes()[1].when, watchdog.writes()[0].when);
  EXPECT_EQ(watchdog.longestGap(), 900u);
  driver().Close(fd);
}

// A model's own lists keep the log's bound too; what the model works out
// from them (the longest gap) still counts every write.
TEST_F(BoardTest, WatchdogKeepsItsWritesWithinTheLogBound) {
  board.setLogLimit(4);
  int fd = driver().Open(WatchdogModel::kPath, O_WRONLY);
  ASSERT_GE(fd, 0);
  driver().Write(fd, "START", 5);
  clock.advanceMillis(900);
  for (int i = 0; i < 9; ++i) {
    driver().Write(fd, "PING", 4);
    clock.advanceMillis(100);
  }
  EXPECT_LE(watchdog.writes().size(), 4u);
  // The bounds of 2 and 4 leave open how many old writes go at each trim.
  EXPECT_GE(watchdog.writes().size(), 2u);
  // The gap lies between START and the first PING, and both have left the list by now, so it
  // cannot be worked out from what is kept.
  EXPECT_EQ(watchdog.longestGap(), 900u);
  board.setLogLimit(0);
  driver().Write(fd, "PING", 4);
  EXPECT_TRUE(watchdog.writes().empty());
  // The state follows the writes themselves and does not need the kept list.
  EXPECT_EQ(watchdog.state(), WatchdogModel::State::Started);
  driver().Close(fd);
}

TEST_F(BoardTest, AbsentWatchdogCannotBeOpened) {
  watchdog.setPresent(false);
  errno = 0;
  EXPECT_EQ(driver().Open(WatchdogModel::kPath, O_WRONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  // The failed open is logged with the absent model, whereas an unknown path has no model to log
  // it.
  ASSERT_EQ(watchdog.requests().size(), 1u);
  EXPECT_EQ(watchdog.requests()[0].error, ENOENT);
  EXPECT_TRUE(watchdog.openFiles().empty());

  watchdog.setPresent(true);
  int fd = driver().Open(WatchdogModel::kPath, O_WRONLY);
  EXPECT_GE(fd, 0);
  driver().Close(fd);
}

// Uses no fixture, because the test has to start from the driver that is there before any board is
// installed.
TEST(BoardInstall, InstallersNestAndRestoreThePreviousDriver) {
  Driver* system = &Driver::instance();
  std::unique_ptr<Board> outer = Board::standard();
  EXPECT_NO_THROW(outer->model<WatchdogModel>(WatchdogModel::kPath));
  EXPECT_THROW(outer->model<WatchdogModel>("/dev/hal"), std::logic_error);
  // The standard board already has a model at the watchdog's path, and a second one there is
  // refused.
  EXPECT_THROW(outer->add(std::make_unique<WatchdogModel>()), std::logic_error);
  {
    Board::Installer a = outer->install();
    EXPECT_EQ(&Driver::instance(), outer.get());
    {
      Board inner;
      // Declared after inner, so it is destroyed first and puts outer back before inner goes away.
      Board::Installer b = inner.install();
      EXPECT_EQ(&Driver::instance(), &inner);
    }
    EXPECT_EQ(&Driver::instance(), outer.get());
  }
  EXPECT_EQ(&Driver::instance(), system);
}

TEST(ManualClockTest, AdvancingMovesBothClocksAndDestructionRestores) {
  Mux::Clock* before = &Mux::clock();
  {
    ManualClock clock;
    EXPECT_EQ(&Mux::clock(), &clock);
    clock.setMonotonicMicros(5000000);
    clock.setTimeOfDay(Mux::timeval{100, 999500});
    clock.advanceMicros(700);
    EXPECT_EQ(Mux::microseconds(), 5000700u);
    // The microseconds carry over: 999500 + 700 = 1000200, which is one more second and 200.
    EXPECT_EQ(Mux::clock().timeOfDay().tv_sec, 101);
    EXPECT_EQ(Mux::clock().timeOfDay().tv_usec, 200);
    clock.advanceMillis(2500);
    // The monotonic clock stands at 7500700 microseconds; the rest below a millisecond is cut off.
    EXPECT_EQ(Mux::milliseconds(), 7500u);
    // seconds() follows the time of day, 101 + 2.5 s, and not the monotonic clock, which would
    // give 7.
    EXPECT_EQ(Mux::seconds(), 103u);
    EXPECT_EQ(Mux::clock().timeOfDay().tv_usec, 500200);
  }
  EXPECT_EQ(&Mux::clock(), before);
}

}  // namespace

namespace {

// A daemon left running writes to its devices for hours: the log keeps the
// newest requests and bounded memory.
TEST_F(BoardTest, RequestLogIsBoundedAndKeepsTheNewest) {
  int fd = openTest(O_WRONLY);
  ASSERT_GE(fd, 0);
  const uint8_t byte = 0x5A;
  for (size_t i = 0; i < Sim::DeviceModel::kLogLimit + 10; ++i) ASSERT_EQ(driver().Write(fd, &byte, 1), 1);
  const auto& log = model.requests();
  EXPECT_LE(log.size(), Sim::DeviceModel::kLogLimit);
  // Old entries may go in batches, so the test accepts from half the limit up to the limit.
  EXPECT_GE(log.size(), Sim::DeviceModel::kLogLimit / 2);
  EXPECT_EQ(log.back().kind, RequestKind::Write);
  // The count includes the writes whose entries have been dropped, so trimming the log loses no
  // device work.
  EXPECT_EQ(model.writes, static_cast<int>(Sim::DeviceModel::kLogLimit + 10));
  driver().Close(fd);
}

// The bound is the board's to set: the newest requests stay, numbered from
// the last clear, records long or short; 0 keeps nothing and the devices
// work on.
TEST_F(BoardTest, RequestLogBoundIsSetForEveryModelAndZeroKeepsNone) {
  board.setLogLimit(4);
  int fd = openTest(O_WRONLY);
  ASSERT_GE(fd, 0);
  const Bytes big(300, 0xAB);
  for (uint8_t i = 0; i < 10; ++i) ASSERT_EQ(driver().Write(fd, &i, 1), 1);
  ASSERT_EQ(driver().Write(fd, big.data(), big.size()), 300);
  const Sim::RequestLog& log = model.log();
  EXPECT_EQ(log.size(), 4u);
  // The open is number 0, the ten short writes are 1 to 10 and the long one is 11, so the newest
  // four are 8 to 11.
  EXPECT_EQ(log.first(), 8u);
  EXPECT_EQ(log.next(), 12u);
  std::vector<Request> kept = model.requests();
  ASSERT_EQ(kept.size(), 4u);
  // Number 8 is the write of i = 7, because the open took number 0.
  EXPECT_EQ(kept[0].bytes, Bytes{7});
  EXPECT_EQ(kept[2].bytes, Bytes{9});
  // A long write: its first octets and its length.
  EXPECT_EQ(kept[3].bytes, Bytes(big.begin(), big.begin() + Sim::RequestLog::kKeptData));
  EXPECT_EQ(kept[3].length, 300u);
  // These become numbers 12 to 15 and replace all four kept entries. Their single octets show that
  // nothing of the long record remains in an entry used again.
  for (uint8_t i = 0; i < 4; ++i) ASSERT_EQ(driver().Write(fd, &i, 1), 1);  // over the long one
  EXPECT_EQ(model.log().at(15).bytes, Bytes{3});
  EXPECT_EQ(model.log().at(12).bytes, Bytes{0});
  model.clearRequests();
  EXPECT_EQ(model.log().next(), 0u);

  // Models added later take the board's bound.
  board.setLogLimit(0);
  auto& later = board.add(std::make_unique<Sim::DeviceModel>("/dev/later"));
  EXPECT_EQ(later.log().limit(), 0u);
  EXPECT_EQ(watchdog.log().limit(), 0u);
  ASSERT_EQ(driver().Write(fd, "x", 1), 1);
  EXPECT_TRUE(model.requests().empty());
  // 10 short writes, 1 long, 4 more and the last one: each reached the model, although that last
  // one was not logged.
  EXPECT_EQ(model.writes, 16);
  driver().Close(fd);
  EXPECT_EQ(model.closes, 1);
}

}  // namespace
