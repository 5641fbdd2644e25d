// ASync::Copy between pipes, files and sockets on the real loop (real poll,
// real clock), and ASync::Connect to listening, refusing and silent peers
// (a time-out that must fire, or not yet, on the manual clock).
#include "core/ASync.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/INet4Addr.h"
#include "core/Multiplexer.h"
#include "core/MuxTime.h"
#include "testing/HeldPort.h"
#include "testing/LoopDriver.h"

namespace {

using CopyStatus = ASync::Copy::Status;
using ConnectStatus = ASync::Connect::Status;

// A write to a closed reader must give EPIPE, not end the test.
struct IgnoreSigpipe {
  IgnoreSigpipe() { signal(SIGPIPE, SIG_IGN); }
} ignoreSigpipe;

// ---- descriptors ----

struct Pair {
  Fd a, b;  // pipe: a reads, b writes
};

Pair makePipe(int pipeSize = 0) {
  int p[2];
  if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) abort();
  if (pipeSize) fcntl(p[1], F_SETPIPE_SZ, pipeSize);
  return {Fd(p[0]), Fd(p[1])};
}

Pair makeSocketPair(int type, int sndbuf = 0) {
  int s[2];
  if (socketpair(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, s) != 0) abort();
  if (sndbuf) setsockopt(s[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  return {Fd(s[0]), Fd(s[1])};
}

INet4::Addr localName(const Fd& s) {
  INet4::Addr a;
  socklen_t len = INet4::Addr::Length();
  getsockname(s.get(), a.Sockaddr(), &len);
  return a;
}

// A loopback (or any-address) listener on a free port.
Fd makeListener(int backlog = 8, bool any = false) {
  Fd l(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  INet4::Addr a;
  if (!any) a.Assign("127.0.0.1:0", nullptr);
  if (bind(l.get(), a.Sockaddr(), INet4::Addr::Length()) != 0 || listen(l.get(), backlog) != 0) abort();
  return l;
}

std::string addressOf(const Fd& listener) {
  return "127.0.0.1:" + std::to_string(localName(listener).Port());
}

// A connected loopback TCP pair: a is the client (with its send buffer
// set before connecting), b the accepted end; both non-blocking.
Pair makeTcpPair(int sndbuf = 0) {
  Fd l = makeListener();
  Fd c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sndbuf) setsockopt(c.get(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  INet4::Addr a = localName(l);
  if (connect(c.get(), a.Sockaddr(), INet4::Addr::Length()) != 0) abort();
  Fd s(accept4(l.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!s || !c.NonBlock() || !s.NonBlock()) abort();
  return {std::move(c), std::move(s)};
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

void writeAll(const Fd& fd, const std::string& data) {
  ASSERT_EQ(write(fd.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

std::string readAvailable(const Fd& fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

void fillPipe(const Fd& wr) {
  std::string chunk(4096, 'f');
  while (write(wr.get(), chunk.data(), chunk.size()) > 0) {
  }
  char c = 'f';
  while (write(wr.get(), &c, 1) > 0) {
  }
}

bool readable(const Fd& fd) {
  pollfd p{fd.get(), POLLIN, 0};
  return poll(&p, 1, 500) == 1;
}

// Nothing waits to be accepted.
bool nothingPending(const Fd& listener) {
  pollfd p{listener.get(), POLLIN, 0};
  return poll(&p, 1, 50) == 0;
}

// ---- the loop ----

// Runs real passes until done() or limitMs of real time. A timer stays
// pending so that no pass waits forever; a DPC (run right after the due
// timers) cuts the wait short once done() holds.
struct Pump {
  explicit Pump(const std::function<bool()>& d) : done(d) { dpc.Bind(this, &Pump::onDpc); }
  void onTimer(Timer*) {
    hit = true;
    timer.set(1, &Pump::onTimer, this);
  }
  void onDpc() {
    if (done() && !nudged) {
      nudged = true;
      timer.set(0, &Pump::onTimer, this);
    }
  }
  const std::function<bool()>& done;
  Timer timer;
  Dpc dpc;
  bool hit = false;
  bool nudged = false;
};

// On a manual clock, which the test moves, the bound is real time alone.
bool pump(const std::function<bool()>& done, unsigned limitMs = 2000) {
  multiplexer.begin_run(false, true);
  Pump p(done);
  p.timer.set(limitMs, &Pump::onTimer, &p);
  p.dpc.Activate();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done() && !p.hit && std::chrono::steady_clock::now() < end) multiplexer.run_pass();
  return done();
}

void pumpFor(unsigned ms) {
  pump([] { return false; }, ms);
}

// Moves a manual clock on by ms and runs one pass, in which the timers due
// by then fire.
void advance(ManualClock& clock, unsigned ms) {
  const std::function<bool()> never = [] { return false; };
  Pump now(never);
  now.timer.set(0, &Pump::onTimer, &now);
  clock.advanceMillis(ms);
  multiplexer.run_pass();
}

size_t loopLoad() { return multiplexer.watched_count() + multiplexer.new_count(); }

Event* findEvent(const std::string& name) {
  Event* found = nullptr;
  multiplexer.for_each_handler([&](EventHandler* h) {
    if (h->event_name() == name) found = dynamic_cast<Event*>(h);
  });
  return found;
}

// ---- helpers on the loop ----

// Writes `data` into a pipe in chunks whenever it is writable, then closes it.
struct Feeder {
  Feeder(Fd wr, std::string d) : fd(std::move(wr)), data(std::move(d)) {
    ev.Bind("Feeder", &Feeder::onEvent, this);
    ev.Schedule(fd, POLLOUT);
  }
  void onEvent(int, short) {
    size_t n = std::min<size_t>(3000, data.size() - sent);
    ssize_t w = write(fd.get(), data.data() + sent, n);
    if (w > 0) sent += static_cast<size_t>(w);
    if (sent == data.size()) {
      ev.Release();
      fd.close();
    }
  }
  Fd fd;
  std::string data;
  size_t sent = 0;
  Event ev;
};

// Reads at most 700 bytes per readiness.
struct SlowReader {
  explicit SlowReader(const Fd& rd) {
    ev.Bind("SlowReader", &SlowReader::onEvent, this);
    ev.Schedule(rd, POLLIN);
  }
  void onEvent(int fd, short) {
    char buf[700];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) data.append(buf, static_cast<size_t>(n));
    if (n == 0) ev.Release();
  }
  std::string data;
  Event ev;
};

struct CopyResult {
  void onDone(CopyStatus::Type s) {
    statuses.push_back(s);
    if (then) then();
  }
  std::vector<int> statuses;
  std::function<void()> then;
};

class AsyncCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    baseLoad = loopLoad();
    copy.Bind(&CopyResult::onDone, &result);
  }
  // After completion the copy watches nothing.
  void expectReleased() { EXPECT_EQ(loopLoad(), baseLoad); }

  size_t baseLoad = 0;
  CopyResult result;
  ASync::Copy copy;
};

// ---- Copy ----

TEST_F(AsyncCopy, FreshCopy) {
  EXPECT_EQ(copy.state(), ASync::Copy::idle);
  EXPECT_EQ(copy.bufsize(), 0u);
  EXPECT_EQ(copy.events().src, POLLIN);
  EXPECT_EQ(copy.events().dst, POLLOUT);
  EXPECT_EQ(copy.events().flush, POLLWRNORM);
}

// 3000 bytes through the default buffer: one record per read on a
// sequenced-packet destination shows the read sizes.
TEST_F(AsyncCopy, ReadsBufferSizedChunksThenWaitsForFlush) {
  for (int flush : {POLLWRNORM, 0}) {
    SCOPED_TRACE(flush);
    result.statuses.clear();
    ASync::Copy::EventsParams p;
    p.flush = flush;
    copy.set_events(p);
    Pair src = makePipe();
    Pair dst = makeSocketPair(SOCK_SEQPACKET);
    const std::string data = pattern(3000);
    writeAll(src.b, data);
    src.b.close();

    copy.Start(src.a, dst.a);
    if (flush) {
      EXPECT_EQ(copy.state(), ASync::Copy::flushing);
      EXPECT_TRUE(result.statuses.empty());
      ASSERT_TRUE(pump([&] { return !result.statuses.empty(); }));
    }
    EXPECT_EQ(result.statuses, std::vector<int>{CopyStatus::done});
    EXPECT_EQ(copy.state(), CopyStatus::done);
    EXPECT_EQ(copy.count(), 3000u);
    EXPECT_EQ(copy.bufsize(), 1024u);
    EXPECT_EQ(copy.error(), 0);
    expectReleased();

    std::vector<size_t> records;
    std::string got;
    char buf[2048];
    ssize_t n;
    while ((n = recv(dst.b.get(), buf, sizeof buf, 0)) > 0) {
      records.push_back(static_cast<size_t>(n));
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(records, (std::vector<size_t>{1024, 1024, 952}));
    EXPECT_EQ(got, data);
  }
}

TEST_F(AsyncCopy, EmptySourceIsDoneAtOnce) {
  copy.set_events({POLLIN, POLLOUT, 0});
  Pair src = makePipe();
  Pair dst = makePipe();
  src.b.close();
  copy.Start(src.a, dst.b);
  EXPECT_EQ(result.statuses, std::vector<int>{CopyStatus::done});
  EXPECT_EQ(copy.count(), 0u);
  expectReleased();
}

// A file towards a file: both always ready, no read or write ever meets
// EAGAIN. The start and each pass after it move one share at most, and the
// next pass goes on, so 1 MiB takes many passes; all of it arrives in order.
TEST_F(AsyncCopy, MovesOneShareAPassBetweenDescriptorsAlwaysReady) {
  char srcName[] = "/tmp/async_test_XXXXXX";
  char dstName[] = "/tmp/async_test_XXXXXX";
  Fd src(mkstemp(srcName)), dst(mkstemp(dstName));
  ASSERT_TRUE(src && dst);
  unlink(srcName);
  unlink(dstName);
  const std::string data = pattern(1 << 20);
  writeAll(src, data);
  lseek(src.get(), 0, SEEK_SET);
  ASSERT_TRUE(src.NonBlock() && dst.NonBlock());
  const unsigned share = ASync::Copy::kPassBytes + 8192;

  copy.set_bufsize(8192);
  copy.Start(src, dst);
  EXPECT_EQ(copy.state(), ASync::Copy::copying);
  EXPECT_GT(copy.count(), 0u);
  EXPECT_LE(copy.count(), share);
  multiplexer.begin_run(false, true);
  unsigned passes = 0;
  for (unsigned before = copy.count(); result.statuses.empty() && passes < 1000; ++passes, before = copy.count()) {
    multiplexer.run_pass();
    EXPECT_LE(copy.count() - before, share) << "pass " << passes;
  }
  EXPECT_EQ(result.statuses, std::vector<int>{CopyStatus::done});
  EXPECT_GE(passes, (1u << 20) / share);
  EXPECT_EQ(copy.count(), data.size());
  std::string got(data.size() + 1, '\0');
  EXPECT_EQ(pread(dst.get(), &got[0], got.size(), 0), static_cast<ssize_t>(data.size()));
  got.resize(data.size());
  EXPECT_TRUE(got == data) << "the bytes, in order";
  expectReleased();
}

// A socket with a small send buffer takes part of a big write; the count is
// what the reader can see, and the rest follows as the reader drains.
TEST_F(AsyncCopy, ShortWritesCountOnlyWhatWasWritten) {
  char name[] = "/tmp/async_test_XXXXXX";
  Fd file(mkstemp(name));
  ASSERT_TRUE(file);
  unlink(name);
  const std::string data = pattern(65536);
  writeAll(file, data);
  lseek(file.get(), 0, SEEK_SET);
  Pair dst = makeSocketPair(SOCK_STREAM, 4096);

  copy.set_bufsize(65536);
  copy.Start(file, dst.a);
  EXPECT_EQ(copy.state(), ASync::Copy::copying);
  EXPECT_GT(copy.count(), 0u);
  EXPECT_LT(copy.count(), 65536u);
  int queued = -1;
  ASSERT_EQ(ioctl(dst.b.get(), FIONREAD, &queued), 0);
  EXPECT_EQ(static_cast<unsigned>(queued), copy.count());

  SlowReader reader(dst.b);
  ASSERT_TRUE(pump([&] { return !result.statuses.empty() && reader.data.size() == data.size(); }));
  EXPECT_EQ(result.statuses, std::vector<int>{CopyStatus::done});
  EXPECT_EQ(copy.count(), 65536u);
  EXPECT_TRUE(reader.data == data);
}

// A fed source pipe (waits for input), a destination that fills up (waits
// for room, partial writes), a reader slower than the writer.
TEST_F(AsyncCopy, PumpsAFedSourceToASlowReader) {
  struct Case {
    const char* name;
    std::function<Pair()> make;  // a: the copy's destination, b: the reader
  };
  const Case cases[] = {
      {"pipe", [] {
         Pair p = makePipe(4096);
         return Pair{std::move(p.b), std::move(p.a)};
       }},
      {"unix stream", [] { return makeSocketPair(SOCK_STREAM, 4096); }},
      {"tcp", [] { return makeTcpPair(4096); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    result.statuses.clear();
    const std::string data = pattern(200000);
    Pair src = makePipe(4096);
    Pair dst = c.make();
    Feeder feeder(std::move(src.b), data);
    SlowReader reader(dst.b);
    copy.set_bufsize(8192);
    copy.Start(src.a, dst.a);
    ASSERT_TRUE(pump([&] { return !result.statuses.empty() && reader.data.size() >= data.size(); }, 10000));
    EXPECT_EQ(result.statuses, std::vector<int>{CopyStatus::done});
    EXPECT_EQ(copy.count(), data.size());
    EXPECT_TRUE(reader.data == data);
  }
}

// Outcomes decided inside Start.
TEST_F(AsyncCopy, FailuresAndEndsFoundAtOnce) {
  struct Case {
    const char* name;
    std::function<void(Fd& src, Fd& dst, std::vector<Fd>& keep)> setup;
    int status;
    int error;
    unsigned count;
  };
  // The peer sends `bytes`, then resets the connection.
  auto resetAfter = [](size_t bytes) {
    return [bytes](Fd& src, Fd& dst, std::vector<Fd>& keep) {
      Pair tcp = makeTcpPair();
      if (bytes) writeAll(tcp.b, pattern(bytes));
      linger l{1, 0};
      setsockopt(tcp.b.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
      tcp.b.close();
      usleep(20000);
      src = std::move(tcp.a);
      Pair out = makePipe();
      dst = std::move(out.b);
      keep.push_back(std::move(out.a));
    };
  };
  const Case cases[] = {
      {"closed reader",
       [](Fd& src, Fd& dst, std::vector<Fd>&) {
         Pair in = makePipe();
         writeAll(in.b, "hello");
         Pair out = makePipe();
         out.a.close();
         src = std::move(in.a);
         dst = std::move(out.b);
       },
       CopyStatus::failed, EPIPE, 0},
      {"source is a directory",
       [](Fd& src, Fd& dst, std::vector<Fd>& keep) {
         src = Fd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
         Pair out = makePipe();
         dst = std::move(out.b);
         keep.push_back(std::move(out.a));
       },
       CopyStatus::failed, 0, 0},
      {"source reset before any byte", resetAfter(0), CopyStatus::failed, 0, 0},
      {"source reset after 100 bytes", resetAfter(100), CopyStatus::done, 0, 100},
      {"invalid descriptors", [](Fd&, Fd&, std::vector<Fd>&) {}, CopyStatus::failed, 0, 0},
  };
  copy.set_events({POLLIN, POLLOUT, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    result.statuses.clear();
    Fd src, dst;
    std::vector<Fd> keep;
    c.setup(src, dst, keep);
    copy.Start(src, dst);
    EXPECT_EQ(result.statuses, std::vector<int>{c.status});
    EXPECT_EQ(copy.error(), c.error);
    EXPECT_EQ(copy.count(), c.count);
    expectReleased();
  }
}

TEST_F(AsyncCopy, DestinationGoneWhileWaitingForInput) {
  Pair src = makePipe();
  Pair dst = makePipe();
  copy.Start(src.a, dst.b);
  EXPECT_EQ(copy.state(), ASync::Copy::copying);
  dst.a.close();
  ASSERT_TRUE(pump([&] { return !result.statuses.empty(); }));
  EXPECT_EQ(result.statuses, std::vector<int>{CopyStatus::failed});
  EXPECT_EQ(copy.error(), 0);
  expectReleased();
}

// Stop gives the source up; buffered data still waits for the destination.
class AsyncCopyDraining : public AsyncCopy {
 protected:
  void SetUp() override {
    AsyncCopy::SetUp();
    src = makePipe();
    dst = makePipe(4096);
    fillPipe(dst.b);
    writeAll(src.b, "pending");
    copy.Start(src.a, dst.b);
    src.a.close();
    EXPECT_EQ(copy.state(), ASync::Copy::copying);
    EXPECT_EQ(copy.count(), 0u);
    copy.Stop();
    EXPECT_EQ(copy.state(), ASync::Copy::draining);
    // The copy holds the source's read end no more.
    EXPECT_EQ(write(src.b.get(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
  }
  Pair src, dst;
};

TEST_F(AsyncCopyDraining, WritesTheRestThenIsDone) {
  readAvailable(dst.a);  // room for the rest
  ASSERT_TRUE(pump([&] { return copy.state() == ASync::Copy::flushing; }));
  EXPECT_EQ(copy.count(), 7u);
  // The one-page pipe is full again: the end waits for the reader.
  pumpFor(50);
  EXPECT_TRUE(result.statuses.empty());
  EXPECT_EQ(readAvailable(dst.a), "pending");
  ASSERT_TRUE(pump([&] { return !result.statuses.empty(); }));
  EXPECT_EQ(result.statuses, std::vector<int>{CopyStatus::done});
  expectReleased();
}

TEST_F(AsyncCopyDraining, HangupOfTheDestinationFails) {
  dst.a.close();
  ASSERT_TRUE(pump([&] { return !result.statuses.empty(); }));
  EXPECT_EQ(result.statuses, std::vector<int>{CopyStatus::failed});
  EXPECT_EQ(copy.error(), 0);
  expectReleased();
}

TEST_F(AsyncCopyDraining, WriteErrorFailsWithItsErrno) {
  // poll would report the closed reader first: script a plain POLLOUT.
  Event* ev = findEvent("Copy::OnDstEvent");
  ASSERT_NE(ev, nullptr);
  const int fd = ev->descriptor().get();
  LoopDriver loop;
  dst.a.close();
  loop.ready(fd, POLLOUT);
  loop.passes(1);
  EXPECT_EQ(result.statuses, std::vector<int>{CopyStatus::failed});
  EXPECT_EQ(copy.error(), EPIPE);
  expectReleased();
}

TEST_F(AsyncCopy, StopWhileWaitingForInputEndsTheCopy) {
  for (int flush : {POLLWRNORM, 0}) {
    SCOPED_TRACE(flush);
    result.statuses.clear();
    copy.set_events({POLLIN, POLLOUT, flush});
    Pair src = makePipe();
    Pair dst = makePipe();
    writeAll(src.b, "abc");
    copy.Start(src.a, dst.b);
    EXPECT_EQ(copy.count(), 3u);
    copy.Stop();
    if (flush) {
      EXPECT_EQ(copy.state(), ASync::Copy::flushing);
      ASSERT_TRUE(pump([&] { return !result.statuses.empty(); }));
    }
    EXPECT_EQ(result.statuses, std::vector<int>{CopyStatus::done});
    EXPECT_EQ(readAvailable(dst.a), "abc");
    copy.Stop();  // over: nothing more
    EXPECT_EQ(result.statuses.size(), 1u);
  }
}

TEST_F(AsyncCopy, SettingsAbortARunningCopyOnce) {
  copy.set_bufsize(300);  // idle: only the buffer changes
  EXPECT_EQ(copy.bufsize(), 300u);
  EXPECT_EQ(copy.state(), ASync::Copy::idle);
  EXPECT_TRUE(result.statuses.empty());

  Pair src = makePipe();
  Pair dst = makePipe();
  copy.Start(src.a, dst.b);
  EXPECT_EQ(copy.bufsize(), 300u);
  copy.set_bufsize(4096);
  EXPECT_EQ(result.statuses, std::vector<int>{CopyStatus::aborted});
  EXPECT_EQ(copy.state(), CopyStatus::aborted);
  EXPECT_EQ(copy.bufsize(), 4096u);
  expectReleased();
  copy.set_events({POLLIN, POLLOUT, 0});  // over: not reported again
  copy.Stop();
  EXPECT_EQ(result.statuses.size(), 1u);

  // The handler stays bound: a new start runs and reports again.
  writeAll(src.b, pattern(5000));
  copy.Start(src.a, dst.b);
  EXPECT_EQ(copy.count(), 5000u);
  copy.set_events({POLLIN, POLLOUT, POLLWRNORM});
  EXPECT_EQ(result.statuses, (std::vector<int>{CopyStatus::aborted, CopyStatus::aborted}));
  EXPECT_EQ(copy.events().flush, POLLWRNORM);
  EXPECT_EQ(readAvailable(dst.a), pattern(5000));
}

TEST_F(AsyncCopy, DestroyedRunningCopyReportsNothing) {
  Pair src = makePipe();
  Pair dst = makePipe();
  {
    ASync::Copy running;
    running.Bind(&CopyResult::onDone, &result);
    running.Start(src.a, dst.b);
    EXPECT_GT(loopLoad(), baseLoad);
  }
  EXPECT_TRUE(result.statuses.empty());
  expectReleased();
  src.a.close();
  EXPECT_EQ(write(src.b.get(), "x", 1), -1);  // no reader left anywhere
}

// The handler deletes the copy: inside Start, and inside a destination event.
TEST_F(AsyncCopy, HandlerMayDeleteTheCopy) {
  for (bool atOnce : {true, false}) {
    SCOPED_TRACE(atOnce);
    result.statuses.clear();
    auto owned = std::make_unique<ASync::Copy>();
    owned->Bind(&CopyResult::onDone, &result);
    result.then = [&] { owned.reset(); };
    Pair src = makePipe();
    Pair dst = makePipe();
    if (atOnce) {
      writeAll(src.b, "x");
      dst.a.close();
    }
    owned->Start(src.a, dst.b);
    if (!atOnce) {
      dst.a.close();
      ASSERT_TRUE(pump([&] { return !result.statuses.empty(); }));
    }
    EXPECT_EQ(result.statuses, std::vector<int>{CopyStatus::failed});
    EXPECT_EQ(owned, nullptr);
    expectReleased();
  }
}

// ---- Connect ----

struct ConnectResult {
  void onDone(ConnectStatus::Type s, Fd fd) {
    statuses.push_back(s);
    valid.push_back(static_cast<bool>(fd));
    conn = std::move(fd);
    if (then) then();
  }
  std::vector<int> statuses;
  std::vector<bool> valid;
  Fd conn;
  std::function<void()> then;
};

// A loopback listener with a backlog of 0 whose queue is full: a new SYN
// gets no answer.
struct SilentPeer {
  SilentPeer() : listener(makeListener(0)) {
    INet4::Addr a = localName(listener);
    for (int i = 0; i < 16; ++i) {
      Fd c(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      connect(c.get(), a.Sockaddr(), INet4::Addr::Length());
      pollfd p{c.get(), POLLOUT, 0};
      bool answered = poll(&p, 1, 100) > 0;
      fillers.push_back(std::move(c));
      if (!answered) {
        full = true;
        break;
      }
    }
  }
  std::string address() const { return addressOf(listener); }
  Fd listener;
  std::vector<Fd> fillers;
  bool full = false;
};

class AsyncConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    baseLoad = loopLoad();
    baseTimers = multiplexer.timer_count();
    connector.Bind(&ConnectResult::onDone, &result);
  }
  bool finished() const { return !result.statuses.empty(); }
  void expectReleased() {
    EXPECT_EQ(loopLoad(), baseLoad);
    EXPECT_EQ(multiplexer.timer_count(), baseTimers);
  }

  size_t baseLoad = 0;
  uint32_t baseTimers = 0;
  ConnectResult result;
  ASync::Connect connector;
};

// The attempts that must connect run on a manual clock, so that their
// time-outs fire only when the test moves it.
TEST_F(AsyncConnect, ConnectsToAListeningPeer) {
  ManualClock clock;
  Fd listener = makeListener();
  connector.Start(addressOf(listener), 100);
  ASSERT_TRUE(pump([&] { return finished(); }));
  EXPECT_EQ(result.statuses, std::vector<int>{ConnectStatus::connected});
  EXPECT_EQ(result.valid, std::vector<bool>{true});
  EXPECT_EQ(connector.state(), ConnectStatus::connected);
  expectReleased();

  Fd peer(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  ASSERT_TRUE(peer);
  writeAll(result.conn, "ping");
  char buf[8] = {};
  ASSERT_TRUE(readable(peer));
  EXPECT_EQ(read(peer.get(), buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "ping");
  // The handler's descriptor is the only one left: closing it ends the link.
  result.conn.close();
  ASSERT_TRUE(readable(peer));
  EXPECT_EQ(read(peer.get(), buf, sizeof buf), 0);

  advance(clock, 150);  // past the time-out: nothing more
  connector.Stop();
  EXPECT_EQ(result.statuses.size(), 1u);
}

TEST_F(AsyncConnect, ClosedPortFails) {
  systest::HeldPort const refusing;
  connector.Start(refusing.address(), 300);
  ASSERT_TRUE(pump([&] { return finished(); }, 1000));
  EXPECT_EQ(result.statuses, std::vector<int>{ConnectStatus::failed});
  EXPECT_EQ(result.valid, std::vector<bool>{false});
  expectReleased();
  pumpFor(50);
  EXPECT_EQ(result.statuses.size(), 1u);
}

// The time-out on the loop's manual clock: nothing at 149 ms, failed at 150.
TEST_F(AsyncConnect, SilentPeerTimesOut) {
  SilentPeer peer;
  ASSERT_TRUE(peer.full) << "the listen queue never filled up";
  LoopDriver loop;
  multiplexer.begin_run(false, true);
  const uint32_t start = Mux::milliseconds();
  connector.Start(peer.address(), 150);
  EXPECT_EQ(connector.state(), ASync::Connect::connecting);
  EXPECT_NE(findEvent("Connect::OnSocketEvent"), nullptr);
  // A timer past it keeps the loop from finding nothing to wait for.
  const std::function<bool()> never = [] { return false; };
  Pump keep(never);
  keep.timer.set(1000, &Pump::onTimer, &keep);
  loop.script({{}, 0, 149});
  loop.passes(1);
  EXPECT_TRUE(result.statuses.empty());
  uint32_t firedAt = 0;
  for (int i = 0; i < 10 && !finished(); ++i) {
    firedAt = Mux::milliseconds();
    loop.passes(1);
  }
  EXPECT_EQ(firedAt - start, 150u);
  EXPECT_EQ(result.statuses, std::vector<int>{ConnectStatus::failed});
  EXPECT_EQ(result.valid, std::vector<bool>{false});
  keep.timer.reset();
  expectReleased();
}

// On the loop's manual clock: stopped 99 ms into a 100 ms attempt.
TEST_F(AsyncConnect, StopDuringTheAttempt) {
  SilentPeer peer;
  ASSERT_TRUE(peer.full);
  LoopDriver loop;
  multiplexer.begin_run(false, true);
  connector.Start(peer.address(), 100);
  loop.script({{}, 0, 99});
  loop.passes(1);
  EXPECT_TRUE(result.statuses.empty());
  connector.Stop();
  EXPECT_EQ(result.statuses, std::vector<int>{ConnectStatus::stopped});
  EXPECT_EQ(result.valid, std::vector<bool>{false});
  EXPECT_EQ(connector.state(), ConnectStatus::stopped);
  expectReleased();
  connector.Stop();
  // Past the time-out: it was cancelled.
  const std::function<bool()> never = [] { return false; };
  Pump past(never);
  past.timer.set(150, &Pump::onTimer, &past);
  while (!past.hit) loop.passes(1);
  EXPECT_EQ(result.statuses.size(), 1u);
}

// A text that is no dotted address (or is the any-address) must not reach
// a service of this host.
TEST_F(AsyncConnect, RefusesTextsThatAreNoAddress) {
  ManualClock clock;
  Fd local = makeListener(8, true);
  const std::string port = std::to_string(localName(local).Port());
  const std::string refused[] = {
      "localhost:" + port, "gateway.example:" + port, ":" + port, "", "0.0.0.0:" + port, "0:" + port,
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    result.statuses.clear();
    result.valid.clear();
    connector.Start(text, 100);
    EXPECT_EQ(result.statuses, std::vector<int>{ConnectStatus::failed});
    EXPECT_EQ(result.valid, std::vector<bool>{false});
    expectReleased();
    EXPECT_TRUE(nothingPending(local));
  }
  // The same listener is reached through a real address.
  result.statuses.clear();
  connector.Start("127.0.0.1:" + port, 300);
  ASSERT_TRUE(pump([&] { return finished(); }));
  EXPECT_EQ(result.statuses, std::vector<int>{ConnectStatus::connected});
  EXPECT_FALSE(nothingPending(local));
}

TEST_F(AsyncConnect, DestroyedDuringTheAttemptReportsNothing) {
  SilentPeer peer;
  ASSERT_TRUE(peer.full);
  {
    ASync::Connect pending;
    pending.Bind(&ConnectResult::onDone, &result);
    pending.Start(peer.address(), 50);
    EXPECT_GT(loopLoad(), baseLoad);
  }
  expectReleased();
  pumpFor(100);
  EXPECT_TRUE(result.statuses.empty());
}

// The handler deletes the connector (from the socket event) or starts it
// again (from the time-out).
TEST_F(AsyncConnect, HandlerMayDeleteOrRestart) {
  ManualClock clock;
  Fd listener = makeListener();
  auto owned = std::make_unique<ASync::Connect>();
  owned->Bind(&ConnectResult::onDone, &result);
  result.then = [&] { owned.reset(); };
  owned->Start(addressOf(listener), 300);
  ASSERT_TRUE(pump([&] { return finished(); }));
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(result.statuses, std::vector<int>{ConnectStatus::connected});
  expectReleased();

  SilentPeer silent;
  ASSERT_TRUE(silent.full);
  result.statuses.clear();
  int attempts = 0;
  result.then = [&] {
    if (++attempts == 1) connector.Start(addressOf(listener), 300);
  };
  connector.Start(silent.address(), 30);
  advance(clock, 30);
  ASSERT_TRUE(pump([&] { return result.statuses.size() == 2; }));
  EXPECT_EQ(result.statuses, (std::vector<int>{ConnectStatus::failed, ConnectStatus::connected}));
  expectReleased();
}

}  // namespace
