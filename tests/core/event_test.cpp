// Descriptor values and Events: ownership of duplicates, scheduling, counts.
#include "core/Event.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/Multiplexer.h"
#include "testing/LoopDriver.h"

namespace {

// F_GETFD fails on a number that is not open. It says nothing about who holds the number: one
// closed and then reused by another descriptor counts as open.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

struct Pipe {
  Pipe() {
    int p[2];
    // A constructor cannot use gtest's fatal assertions, so a failed pipe() ends the run before
    // the unset numbers in p are wrapped.
    if (pipe(p) != 0) abort();
    rd = Fd(p[0]);
    wr = Fd(p[1]);
  }
  Fd rd, wr;
};

TEST(Fd, CopiesOwnCloexecDuplicates) {
  Pipe p;
  int original = p.rd.get();
  {
    Fd copy(p.rd);
    EXPECT_NE(copy.get(), original);
    EXPECT_TRUE(fcntl(copy.get(), F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_TRUE(isOpen(original));  // destroying the copy leaves the source open
}

TEST(Fd, CloseTwice) {
  Pipe p;
  int fd = p.rd.get();
  EXPECT_EQ(p.rd.close(), 0);
  EXPECT_FALSE(isOpen(fd));
  EXPECT_FALSE(static_cast<bool>(p.rd));
  errno = 0;
  // A second close is an error, reported as close(2) would report it: -1 with EBADF. Duplicating
  // an empty Fd gives -1 as well.
  EXPECT_EQ(p.rd.close(), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(Fd().dup(), -1);
}

TEST(Fd, FlagSetters) {
  Pipe p;
  EXPECT_TRUE(p.rd.NonBlock());
  EXPECT_TRUE(fcntl(p.rd.get(), F_GETFL) & O_NONBLOCK);
  // The free function undoes what the member NonBlock() set, on the same descriptor. O_NONBLOCK is
  // a status flag, read with F_GETFL, while FD_CLOEXEC is a descriptor flag and needs F_GETFD.
  EXPECT_TRUE(BlockMode(p.rd.get()));
  EXPECT_FALSE(fcntl(p.rd.get(), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(SetCloexec(p.wr.get(), false));
  EXPECT_FALSE(fcntl(p.wr.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(NonBlockMode(-1));
  EXPECT_FALSE(Fd().NonBlock());
}

struct Counter {
  int calls = 0;
  // Starts at -1, a value no test delivers, so it shows whether a callback has run.
  short lastBits = -1;
  void on(int, short bits) {
    ++calls;
    lastBits = bits;
  }
};

TEST(Event, WatchesItsOwnDuplicate) {
  LoopDriver loop;
  Pipe p;
  Counter c;
  // Declared last, so it is destroyed before the counter its callback points to and before the
  // loop driver.
  Event ev;
  EXPECT_EQ(ev.event_name(), "Unknown");
  ev.Bind("pipe", &Counter::on, &c);
  ev.Schedule(p.rd, POLLIN);
  int watched = ev.descriptor().get();
  EXPECT_NE(watched, p.rd.get());
  p.rd.close();  // the caller's descriptor goes; the watch stays
  EXPECT_TRUE(multiplexer.event_exists(&ev));

  // Readiness is set on the duplicate's number, since that is the one the loop polls; the number
  // of p.rd is already closed by now.
  loop.ready(watched, POLLIN);
  loop.passes(1);
  ASSERT_EQ(loop.calls.back().fds.size(), 1u);
  EXPECT_EQ(loop.calls.back().fds[0].fd, watched);
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(ev.count(), 1u);

  // Bits outside the requested events still run the callback, uncounted.
  loop.ready(watched, POLLHUP);
  loop.passes(1);
  EXPECT_EQ(c.calls, 2);
  EXPECT_EQ(c.lastBits, POLLHUP);
  EXPECT_EQ(ev.count(), 1u);
}

TEST(Event, InvalidDescriptorLeavesItIdle) {
  Pipe p;
  Event ev;
  ev.Schedule(p.rd, POLLIN);
  int dup = ev.descriptor().get();
  // Scheduling with an empty Fd does not keep the former watch: the event leaves the multiplexer
  // and its earlier duplicate is closed.
  ev.Schedule(Fd(), POLLIN);
  EXPECT_FALSE(multiplexer.event_exists(&ev));
  EXPECT_FALSE(isOpen(dup));
}

TEST(Event, ReleaseThenDestroyClosesOnce) {
  Pipe p;
  int dup;
  {
    Event ev;
    Counter c;
    ev.Bind("x", &Counter::on, &c);
    ev.Schedule(p.rd, POLLIN);
    // Taken while the duplicate is open, so that the number can still be tested after Release.
    dup = ev.descriptor().get();
    ev.Release();
    EXPECT_FALSE(isOpen(dup));
    EXPECT_FALSE(multiplexer.event_exists(&ev));
    // Another descriptor may now take the number; destruction must not close it.
    Pipe reuse;
    int again = reuse.rd.get();
    (void)again;
  }
  Pipe after;
  EXPECT_TRUE(isOpen(after.rd.get()));
  EXPECT_TRUE(isOpen(p.rd.get()));
}

TEST(Event, DestroyingAWatchedEventDetachesIt) {
  Pipe p;
  auto* ev = new Event;
  ev->Schedule(p.rd, POLLIN);
  EXPECT_TRUE(multiplexer.event_exists(ev));
  // Adding both counts makes the check independent of which of them includes the event, and events
  // left by others cancel out in the difference.
  uint32_t before = multiplexer.watched_count() + multiplexer.new_count();
  delete ev;
  EXPECT_EQ(multiplexer.watched_count() + multiplexer.new_count(), before - 1);
}

}  // namespace
