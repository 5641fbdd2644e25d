// The stream layer over real sockets: one packet per readable event, errors,
// hang-ups and an empty packet pool as error statuses that drop the link, the
// synchronous write with its 1000 ms limit (the watchdog fed while it waits),
// and the log lines with their socket statistics.
#include "control/StrmProtocol.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/Multiplexer.h"
#include "core/MuxTime.h"
#include "sim/Board.h"
#include "sim/WatchdogModel.h"
#include "testing/LoopDriver.h"
#include "testing/ManualClock.h"
#include "testing/PoolDrain.h"
#include "testing/Streams.h"

namespace {

using Status = Smart_pointer<Internal_protocol_status>;
using Bytes = std::vector<uint8_t>;

// The owner of a one-layer stack: records what reaches the top.
class Link : public ProtocolsFamily {
 public:
  Link() { strm = static_cast<StrmProtocol*>(add_protocol_tail(new StrmProtocol)); }

  void on_message(Packet& p) override {
    const Packet& c = p;
    received.emplace_back(c->fdata, c->fdata + c.length());
  }
  void on_activated(Protocol* p) override {
    ++activations;
    ProtocolsFamily::on_activated(p);
  }
  void on_deactivated(Protocol* p, Status s) override {
    statuses.push_back(s);
    ProtocolsFamily::on_deactivated(p, s);
  }

  // The last status: "ok:text" or "error:text", "" when none.
  std::string last() const {
    if (statuses.empty()) return "";
    return std::string(statuses.back()->success() ? "ok:" : "error:") + statuses.back()->message();
  }

  // A packet prepared through the stack, holding bytes.
  Packet packet(const Bytes& bytes) {
    Packet p;
    prepare_head(p);
    if (!bytes.empty()) std::memcpy(p.put(unsigned(bytes.size())), bytes.data(), bytes.size());
    return p;
  }

  StrmProtocol* strm;
  std::vector<Bytes> received;
  std::vector<Status> statuses;
  int activations = 0;
};

// A connected pair of local stream sockets: ours is attached to the layer
// (as a duplicate), the peer is the other end.
struct SocketPair {
  SocketPair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    ours = Fd(sv[0]);
    peer = Fd(sv[1]);
    NonBlockMode(sv[0]);
    NonBlockMode(sv[1]);
  }
  Fd ours, peer;
};

Bytes pattern(size_t n, unsigned seed = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 7 + seed + (i >> 8)) & 0xFF);
  return b;
}

void send_all(int fd, const Bytes& b) {
  ASSERT_EQ(::write(fd, b.data(), b.size()), ssize_t(b.size()));
}

Bytes drain(int fd) {
  Bytes out;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Fills the socket's send side until it refuses more.
void fill(int fd) {
  Bytes chunk(65536, 0x55);
  while (::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
}

int open_descriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}

ino_t inode(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return st.st_ino;
}

int sockopt(int fd, int opt) {
  int v = 0;
  socklen_t len = sizeof v;
  getsockopt(fd, SOL_SOCKET, opt, &v, &len);
  return v;
}

int ioctl_int(int fd, unsigned long req) {
  int v = 0;
  ioctl(fd, req, &v);
  return v;
}

// The statistics part as the layer must print it, read from our own end of
// the same socket.
std::string statistics(int fd) {
  int snd = sockopt(fd, SO_SNDBUF), outq = ioctl_int(fd, TIOCOUTQ);
  std::ostringstream os;
  os << ", sendbuf=" << snd << ", recvbuf=" << sockopt(fd, SO_RCVBUF) << ", free=" << snd - outq
     << ", inq=" << ioctl_int(fd, FIONREAD) << ", outq=" << outq;
  return os.str();
}

class Stream : public ::testing::Test, public Streams {
 protected:
  Stream() {
    link.strm->service_name("server");
    link.strm->attach(sock.ours);
  }
  // The descriptor the loop polls (the Event's own duplicate).
  int polled() const { return link.strm->event().descriptor().get(); }

  SocketPair sock;
  Link link;
};

// ---- attaching and activation

TEST_F(Stream, AttachKeepsACloexecDuplicateAndActivationWatchesAnother) {
  StrmProtocol& s = *link.strm;
  ASSERT_TRUE(s.attached());
  EXPECT_NE(s.descriptor().get(), sock.ours.get());
  EXPECT_TRUE(fcntl(s.descriptor().get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(s.outq_reports_free());  // this host counts queued bytes
  EXPECT_FALSE(s.event().is_attached());

  link.activate();
  EXPECT_EQ(link.activations, 1);
  EXPECT_TRUE(s.event().is_attached());
  EXPECT_EQ(s.event().events(), POLLIN);
  EXPECT_GE(polled(), 0);
  EXPECT_NE(polled(), s.descriptor().get());
  EXPECT_EQ(s.event().event_name(), "StrmProtocol::on_event");

  // A new attach lets the old descriptor and the watch go first.
  SocketPair other;
  int open0 = open_descriptors();
  s.attach(other.ours);
  EXPECT_FALSE(s.event().is_attached());
  EXPECT_EQ(open_descriptors(), open0 - 1);  // two closed, one duplicated
  EXPECT_EQ(inode(s.descriptor().get()), inode(other.ours.get()));

  // Attaching its own descriptor again keeps the socket.
  s.attach(s.descriptor());
  ASSERT_TRUE(s.attached());
  EXPECT_EQ(inode(s.descriptor().get()), inode(other.ours.get()));
}

TEST_F(Stream, ActivationWithoutDescriptorReportsFdNotAttached) {
  link.strm->release();
  EXPECT_FALSE(link.strm->attached());
  link.activate();
  EXPECT_EQ(link.last(), "error:fd not attached");
  EXPECT_EQ(link.statuses.back()->origin(), link.strm);
  EXPECT_EQ(link.activations, 0);
  EXPECT_FALSE(link.strm->event().is_attached());
}

TEST_F(Stream, DeactivationReleasesWithSuccess) {
  link.activate();
  link.deactivate();
  EXPECT_EQ(link.last(), "ok:success");
  EXPECT_FALSE(link.strm->attached());
  EXPECT_FALSE(link.strm->event().is_attached());
  // The peer sees the socket closed once our own end goes too.
  sock.ours.close();
  char c;
  EXPECT_EQ(::recv(sock.peer.get(), &c, 1, MSG_DONTWAIT), 0);
}

TEST_F(Stream, HeaderNamesTheService) {
  std::ostringstream os;
  link.strm->PutHeader(os);
  EXPECT_EQ(os.str(), "SockStream[server]: ");
  StrmProtocol fresh;
  std::ostringstream os2;
  fresh.PutHeader(os2);
  EXPECT_EQ(os2.str(), "SockStream[]: ");
  EXPECT_EQ(fresh.text_name(), "StrmProtocol");
  EXPECT_STREQ(fresh.protocol_name().name(), "StrmProtocol");
  EXPECT_STREQ(fresh.name().name(), "(no name)");
}

TEST_F(Stream, DestructorLineOnlyWithTheGlobalSwitch) {
  {
    StrmProtocol quiet;
  }
  EXPECT_EQ(log.str(), "");
  strm_protocol_debug = true;
  std::ostringstream expect;
  {
    StrmProtocol loud;
    expect << "Enter StrmProtocol::~StrmProtocol() this=" << static_cast<const void*>(&loud) << "\n";
  }
  strm_protocol_debug = false;
  EXPECT_EQ(log.str(), expect.str());
}

// ---- reading

TEST_F(Stream, EachReadableEventIsOnePacketOfWhatOneReadReturned) {
  link.activate();
  send_all(sock.peer.get(), {1, 2, 3});
  send_all(sock.peer.get(), {4, 5});
  multiplexer.run_pass();
  ASSERT_EQ(link.received.size(), 1u);
  EXPECT_EQ(link.received[0], (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(link.strm->read_measure().count(), 1u);

  send_all(sock.peer.get(), {6});
  multiplexer.run_pass();
  ASSERT_EQ(link.received.size(), 2u);
  EXPECT_EQ(link.received[1], (Bytes{6}));
  EXPECT_TRUE(link.statuses.empty());
  EXPECT_EQ(log.str() + err.str(), "");
}

TEST_F(Stream, SeventyThousandBytesComeUpAs65536Then4464) {
  link.activate();
  Bytes big = pattern(70000);
  send_all(sock.peer.get(), big);
  multiplexer.run_pass();
  ASSERT_EQ(link.received.size(), 1u);
  EXPECT_EQ(link.received[0].size(), 65536u);
  multiplexer.run_pass();
  ASSERT_EQ(link.received.size(), 2u);
  EXPECT_EQ(link.received[1].size(), 4464u);
  Bytes joined = link.received[0];
  joined.insert(joined.end(), link.received[1].begin(), link.received[1].end());
  EXPECT_EQ(joined, big);
}

TEST_F(Stream, DebugSwitchLogsEachReceiveAndWrite) {
  link.strm->debug(true);
  link.activate();
  send_all(sock.peer.get(), {9});
  multiplexer.run_pass();
  std::string stats = statistics(sock.ours.get());
  EXPECT_EQ(log.str(), "SockStream[server]: receive success" + stats + "\n");
  log.str("");
  Packet p = link.packet({1, 2});
  link.message(p);
  EXPECT_EQ(log.str(), "SockStream[server]: write success" + statistics(sock.ours.get()) + "\n");
}

// What one readiness report does, with bytes waiting in the socket.
struct EventCase {
  const char* name;
  short revents;
  bool peerClosed;
  const char* status;  // prefix of the last status, "" for none
  bool reads;          // the waiting bytes were taken
};

class StreamEvents : public Stream, public ::testing::WithParamInterface<EventCase> {};

TEST_P(StreamEvents, OneActionPerReport) {
  const EventCase& c = GetParam();
  LoopDriver loop;
  link.activate();
  send_all(sock.peer.get(), {7, 7, 7});
  if (c.peerClosed) sock.peer.close();
  loop.ready(polled(), c.revents);
  loop.passes(1);
  if (*c.status) {
    ASSERT_EQ(link.statuses.size(), 1u);
    EXPECT_EQ(link.last().rfind(c.status, 0), 0u) << link.last();
    EXPECT_EQ(link.statuses.back()->origin(), link.strm);
    EXPECT_FALSE(link.strm->attached());
    EXPECT_FALSE(link.strm->event().is_attached());
  } else {
    EXPECT_TRUE(link.statuses.empty());
    EXPECT_TRUE(link.strm->attached());
  }
  EXPECT_EQ(link.received.size(), c.reads ? 1u : 0u);
  // Bytes not read are still in the socket.
  EXPECT_EQ(ioctl_int(sock.ours.get(), FIONREAD), c.reads ? 0 : 3);
  EXPECT_EQ(log.str() + err.str(), "");  // statuses only, no lines
}

INSTANTIATE_TEST_SUITE_P(
    Readiness, StreamEvents,
    ::testing::Values(EventCase{"In", POLLIN, false, "", true},
                      EventCase{"Err", POLLERR | POLLIN, false, "error:pollerr: ", false},
                      EventCase{"ErrAndHup", POLLERR | POLLHUP, false, "error:pollerr: ", false},
                      EventCase{"HupWithData", POLLHUP | POLLIN, true, "error:pollhup: ", false},
                      EventCase{"Nothing", POLLOUT, false, "", false}),
    [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });

TEST_F(Stream, ReadableWithNothingToReadChangesNothing) {
  LoopDriver loop;
  link.activate();
  loop.ready(polled(), POLLIN);
  loop.passes(1);
  EXPECT_TRUE(link.statuses.empty());
  EXPECT_TRUE(link.received.empty());
  EXPECT_TRUE(link.strm->event().is_attached());
  EXPECT_EQ(link.strm->read_measure().count(), 1u);
}

TEST_F(Stream, PeerCloseOverTcpIsAReadError) {
  // Over TCP a closed peer reads as end of file (no hang-up report).
  Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener.get(), 1), 0);
  ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Fd server(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  ASSERT_TRUE(server);

  link.strm->attach(server);
  link.activate();
  send_all(client.get(), {1, 2, 3, 4});
  multiplexer.run_pass();
  ASSERT_EQ(link.received.size(), 1u);
  EXPECT_EQ(link.received[0], (Bytes{1, 2, 3, 4}));

  client.close();
  multiplexer.run_pass();
  EXPECT_EQ(link.last().rfind("error:read error: ", 0), 0u) << link.last();
  EXPECT_FALSE(link.strm->attached());
  EXPECT_EQ(link.received.size(), 1u);
}

// Bytes left unread would keep the socket readable, and skipping them would
// break the framing above: with no packet block to read into, the link goes
// as on a read error, with a line, and nothing comes up.
TEST_F(Stream, NoPacketBlockToReadIntoDropsTheLink) {
  link.activate();
  send_all(sock.peer.get(), {1, 2, 3});
  {
    PoolDrain drain(0);
    multiplexer.run_pass();
  }
  EXPECT_EQ(link.last(), "error:read error: no packet block left");
  EXPECT_FALSE(link.strm->attached());
  EXPECT_TRUE(link.received.empty());
  EXPECT_EQ(err.str(), "SockStream[server]: no packet block left to read into, connection dropped\n");
}

// ---- writing

TEST_F(Stream, WriteDeliversThePayloadWhole) {
  link.activate();
  Bytes big = pattern(65536, 3);
  Packet p = link.packet(big);
  link.message(p);
  EXPECT_EQ(drain(sock.peer.get()), big);
  EXPECT_EQ(link.strm->write_measure().count(), 1u);
  EXPECT_EQ(link.strm->failed_writes(), 0u);
  EXPECT_TRUE(link.statuses.empty());
  EXPECT_EQ(err.str(), "");
}

TEST_F(Stream, EmptyOrNullPacketWritesNothingAndSucceeds) {
  link.activate();
  Packet empty = link.packet({});
  link.message(empty);
  Packet null;
  link.message(null);
  EXPECT_TRUE(drain(sock.peer.get()).empty());
  EXPECT_TRUE(link.statuses.empty());
  EXPECT_EQ(link.strm->write_measure().count(), 2u);
}

TEST_F(Stream, WriteLeavesASharedBlockUntouched) {
  Packet p = link.packet({1, 2, 3});
  Packet copy = p;
  unsigned before = Packet::pool_free();
  link.message(p);
  EXPECT_EQ(Packet::pool_free(), before);  // no private copy was made
  EXPECT_EQ(drain(sock.peer.get()), (Bytes{1, 2, 3}));
}

TEST_F(Stream, WriteToAClosedPeerIsAWriteError) {
  link.activate();
  sock.peer.close();
  Packet p = link.packet({1, 2, 3});
  std::string stats = statistics(sock.ours.get());
  link.message(p);  // no SIGPIPE
  EXPECT_EQ(err.str(), "SockStream[server]: write error" + stats + ", error=" + strerror(EPIPE) + "\n");
  EXPECT_EQ(link.last(), std::string("error:write error: ") + strerror(EPIPE));
  EXPECT_EQ(link.strm->failed_writes(), 1u);
  EXPECT_FALSE(link.strm->attached());
  EXPECT_FALSE(link.strm->event().is_attached());
}

// Scripted waits of a blocked write: each entry runs as one poll().
struct WaitStep {
  int result;          // what poll returns
  int error;           // errno when result is -1
  uint32_t advanceMs;  // the manual clock moves by this much
  bool drainPeer;      // the peer reads everything first
};

class BlockedWrite : public Stream {
 protected:
  BlockedWrite()
      : board(Sim::Board::standard()),
        installed(board->install()),
        wd(board->model<Sim::WatchdogModel>(Sim::WatchdogModel::kPath)) {
    current = this;
    previous = StrmProtocol::setWritePoll(&BlockedWrite::fakePoll);
    multiplexer.begin_run(true, true);  // opens the watchdog
  }
  ~BlockedWrite() override {
    multiplexer.end_run();
    StrmProtocol::setWritePoll(previous);
    current = nullptr;
  }

  static int fakePoll(pollfd* fds, nfds_t n, int timeout) {
    BlockedWrite& self = *current;
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(fds[0].events, POLLOUT);
    self.timeouts.push_back(timeout);
    self.pingsBefore.push_back(self.pings());
    if (self.steps.empty()) {
      ADD_FAILURE() << "unexpected wait";
      return 0;
    }
    WaitStep s = self.steps.front();
    self.steps.erase(self.steps.begin());
    self.loop.clock.advanceMillis(s.advanceMs);
    if (s.drainPeer) {
      Bytes got = drain(self.sock.peer.get());
      self.peerGot.insert(self.peerGot.end(), got.begin(), got.end());
    }
    if (s.result < 0) errno = s.error;
    if (s.result > 0) fds[0].revents = POLLOUT;
    return s.result;
  }

  long pings() const {
    auto t = wd.texts();
    return std::count(t.begin(), t.end(), "PING");
  }

  static BlockedWrite* current;
  StrmProtocol::PollFunction previous = nullptr;
  LoopDriver loop;  // the manual clock
  std::unique_ptr<Sim::Board> board;
  Sim::Board::Installer installed;
  Sim::WatchdogModel& wd;
  std::vector<WaitStep> steps;
  std::vector<int> timeouts;
  std::vector<long> pingsBefore;
  Bytes peerGot;
};

BlockedWrite* BlockedWrite::current = nullptr;

TEST_F(BlockedWrite, TimesOutAfter1000msFedByTheWatchdog) {
  link.activate();
  fill(sock.ours.get());
  steps = {{0, 0, 1000, false}};
  long pings0 = pings();
  Packet p = link.packet({1, 2, 3});
  link.message(p);

  ASSERT_EQ(timeouts, (std::vector<int>{1000}));
  EXPECT_EQ(pingsBefore, (std::vector<long>{pings0 + 1}));  // one PING before the wait
  EXPECT_EQ(pings(), pings0 + 2);                           // and one after it
  EXPECT_EQ(err.str(), "SockStream[server]: write timeout" + statistics(sock.ours.get()) + "\n");
  EXPECT_EQ(link.last(), "error:write timeout");
  EXPECT_EQ(link.strm->failed_writes(), 1u);
  EXPECT_FALSE(link.strm->attached());
  EXPECT_EQ(link.strm->write_measure().count(), 1u);
}

TEST_F(BlockedWrite, InterruptedWaitsStillCountFromTheFirstAttempt) {
  link.activate();
  fill(sock.ours.get());
  steps = {{-1, EINTR, 400, false}, {-1, EINTR, 599, false}, {0, 0, 1, false}};
  Packet p = link.packet({1});
  link.message(p);
  EXPECT_EQ(timeouts, (std::vector<int>{1000, 600, 1}));
  EXPECT_EQ(link.last(), "error:write timeout");
}

TEST_F(BlockedWrite, NoTimeLeftAfterAReadyReportIsATimeout) {
  // The socket said writable, yet the write still cannot go on; the clock has
  // passed the limit meanwhile.
  link.activate();
  fill(sock.ours.get());
  steps = {{1, 0, 1000, false}};
  Packet p = link.packet({1});
  link.message(p);
  EXPECT_EQ(timeouts, (std::vector<int>{1000}));
  EXPECT_EQ(link.last(), "error:write timeout");
}

TEST_F(BlockedWrite, PollFailureIsATimeout) {
  link.activate();
  fill(sock.ours.get());
  steps = {{-1, ENOMEM, 0, false}};
  Packet p = link.packet({1});
  link.message(p);
  EXPECT_EQ(link.last(), "error:write timeout");
  EXPECT_EQ(link.strm->failed_writes(), 1u);
}

TEST_F(BlockedWrite, APeerThatCatchesUpGetsEveryByteInOrder) {
  // A small send buffer: the packet goes out in pieces, the peer reading
  // everything while the layer waits.
  int small = 4096;
  ASSERT_EQ(setsockopt(sock.ours.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  link.activate();
  Bytes big = pattern(65536, 9);
  for (int i = 0; i < 9; ++i) steps.push_back({1, 0, 100, true});
  Packet p = link.packet(big);
  link.message(p);
  Bytes rest = drain(sock.peer.get());
  peerGot.insert(peerGot.end(), rest.begin(), rest.end());

  EXPECT_TRUE(link.statuses.empty()) << link.last();
  ASSERT_GE(timeouts.size(), 2u);
  for (size_t i = 0; i < timeouts.size(); ++i) EXPECT_EQ(timeouts[i], int(1000 - 100 * i));
  EXPECT_EQ(peerGot, big);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(link.strm->failed_writes(), 0u);
}

TEST_F(Stream, AStalledPeerCostsTheLoopOneSecondAtMost) {
  // Real clock, real poll.
  link.activate();
  fill(sock.ours.get());
  Packet p = link.packet(pattern(1000));
  auto t0 = std::chrono::steady_clock::now();
  link.message(p);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 990);
  EXPECT_LT(ms, 3000) << "the waits add up to one second; the rest is a loaded machine";
  EXPECT_EQ(link.last(), "error:write timeout");
  std::regex line(
      "SockStream\\[server\\]: write timeout, sendbuf=[0-9]+, recvbuf=[0-9]+, free=-?[0-9]+, "
      "inq=[0-9]+, outq=[0-9]+\n");
  EXPECT_TRUE(std::regex_match(err.str(), line)) << err.str();
}

// ---- writes that never wait

// A stream that queues its writes, on the manual clock: each pass's poll is
// scripted (a clock step and what is ready).
class QueuedWrite : public Stream {
 protected:
  QueuedWrite() {
    link.strm->queue_writes(kLimit);
    // Something the loop waits for once the link is gone.
    awake.set(1000000, &QueuedWrite::idle, this);
  }
  void idle(Timer*) {}

  // One pass whose poll moves the clock by ms and reports bits ready.
  void pass(int ms, short bits = 0) {
    LoopDriver::Result r;
    if (bits) r.ready[polled()] = bits;
    r.advanceMillis = ms;
    loop.script(r);
    loop.passes(1);
  }
  std::string lineFor(const char* what, size_t backlog) {
    return std::string("SockStream[server]: ") + what + statistics(sock.ours.get()) +
           ", backlog=" + std::to_string(backlog) + "\n";
  }

  static constexpr size_t kLimit = size_t(4) << 20;
  LoopDriver loop;
  Timer awake;
};

TEST_F(QueuedWrite, WhatTheSocketCannotTakeWaitsAndGoesOutInOrder) {
  link.activate();
  EXPECT_EQ(link.strm->backlog_limit(), kLimit);
  Bytes first = pattern(40000, 1);
  Packet p1 = link.packet(first);
  link.message(p1);  // taken at once
  EXPECT_EQ(link.strm->backlog_bytes(), 0u);
  EXPECT_EQ(link.strm->event().events(), POLLIN);

  fill(sock.ours.get());
  Bytes second = pattern(3000, 2), third = pattern(60000, 3);
  Packet p2 = link.packet(second);
  link.message(p2);
  EXPECT_EQ(link.strm->backlog_bytes(), second.size());
  EXPECT_EQ(link.strm->event().events(), POLLIN | POLLOUT);
  // Room in the socket does not let a later packet pass the backlog.
  Bytes got = drain(sock.peer.get());
  Packet p3 = link.packet(third);
  link.message(p3);
  EXPECT_EQ(link.strm->backlog_bytes(), second.size() + third.size());

  for (int i = 0; i < 50 && link.strm->backlog_bytes() > 0; ++i) {
    pass(10, POLLOUT);
    Bytes more = drain(sock.peer.get());
    got.insert(got.end(), more.begin(), more.end());
  }
  Bytes rest = drain(sock.peer.get());
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(link.strm->backlog_bytes(), 0u);
  EXPECT_EQ(link.strm->event().events(), POLLIN);
  // What fill() put there, then the three packets whole and in order.
  ASSERT_GE(got.size(), first.size() + second.size() + third.size());
  Bytes tail(got.end() - (second.size() + third.size()), got.end());
  Bytes expect = second;
  expect.insert(expect.end(), third.begin(), third.end());
  EXPECT_TRUE(tail == expect);
  EXPECT_TRUE(link.statuses.empty()) << link.last();
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(link.strm->failed_writes(), 0u);
}

TEST_F(QueuedWrite, EachPacketHasASecondFromItsTurnThenTheLinkDrops) {
  // A small send buffer: the second packet goes out in pieces.
  int small4k = 4096;
  ASSERT_EQ(setsockopt(sock.ours.get(), SOL_SOCKET, SO_SNDBUF, &small4k, sizeof small4k), 0);
  link.activate();
  fill(sock.ours.get());
  Bytes small = pattern(100, 4), big = pattern(60000, 5);
  Packet p1 = link.packet(small), p2 = link.packet(big);
  link.message(p1);
  link.message(p2);
  ASSERT_EQ(link.strm->backlog_bytes(), small.size() + big.size());

  // At 900 ms the peer reads: the first packet goes, the second starts and
  // has its own second from now.
  pass(900);
  drain(sock.peer.get());
  pass(0, POLLOUT);
  EXPECT_EQ(link.strm->backlog_bytes(), big.size());
  pass(100);  // 1000 ms since the first packet queued
  pass(0);
  EXPECT_TRUE(link.statuses.empty()) << link.last();
  // Some of the second is taken later, not all of it: no new second.
  pass(850);
  drain(sock.peer.get());
  pass(0, POLLOUT);
  EXPECT_TRUE(link.statuses.empty()) << link.last();
  EXPECT_EQ(link.strm->backlog_bytes(), big.size());
  std::string line = lineFor("write timeout", big.size());
  pass(49);
  pass(0);
  EXPECT_TRUE(link.statuses.empty()) << link.last();
  pass(1);
  pass(0);
  EXPECT_EQ(link.last(), "error:write timeout");
  EXPECT_EQ(err.str(), line);
  EXPECT_EQ(link.strm->failed_writes(), 1u);
  EXPECT_FALSE(link.strm->attached());
  EXPECT_EQ(link.strm->backlog_bytes(), 0u);
}

TEST_F(QueuedWrite, APacketTheBacklogCannotHoldDropsTheLink) {
  link.strm->queue_writes(1000);
  link.activate();
  fill(sock.ours.get());
  Packet p1 = link.packet(pattern(600)), p2 = link.packet(pattern(401));
  link.message(p1);
  ASSERT_TRUE(link.statuses.empty());
  std::string stats = statistics(sock.ours.get());
  link.message(p2);
  EXPECT_EQ(link.last(), "error:write backlog full");
  EXPECT_EQ(err.str(), "SockStream[server]: write backlog full" + stats + ", backlog=600, dropped=401\n");
  EXPECT_EQ(link.strm->failed_writes(), 1u);
  EXPECT_FALSE(link.strm->attached());
  EXPECT_EQ(link.strm->backlog_bytes(), 0u);
  EXPECT_EQ(link.strm->backlog_limit(), 1000u);  // kept for the next connection
}

TEST_F(QueuedWrite, AReleasedStreamForgetsItsBacklogAndItsTimer) {
  link.activate();
  fill(sock.ours.get());
  Packet p = link.packet(pattern(100));
  link.message(p);
  ASSERT_EQ(link.strm->backlog_bytes(), 100u);
  link.deactivate();
  EXPECT_EQ(link.last(), "ok:success");
  EXPECT_EQ(link.strm->backlog_bytes(), 0u);
  pass(2000);
  pass(0);
  EXPECT_EQ(link.statuses.size(), 1u);
  EXPECT_EQ(err.str(), "");
}

TEST_F(QueuedWrite, AClosedPeerIsAWriteErrorWhenTheBacklogMoves) {
  link.activate();
  fill(sock.ours.get());
  Packet p = link.packet(pattern(100));
  link.message(p);
  sock.peer.close();
  std::string stats = statistics(sock.ours.get());
  pass(0, POLLOUT);
  EXPECT_EQ(link.last(), std::string("error:write error: ") + strerror(EPIPE));
  EXPECT_EQ(err.str(),
            "SockStream[server]: write error" + stats + ", error=" + strerror(EPIPE) + ", backlog=100\n");
  EXPECT_EQ(link.strm->failed_writes(), 1u);
}

// ---- statistics

TEST_F(Stream, StatisticsReadTheSocket) {
  StrmProtocol& s = *link.strm;
  int fd = sock.ours.get();
  send_all(sock.peer.get(), {1, 2, 3, 4, 5});
  send_all(fd, {1, 2});
  EXPECT_EQ(s.sendbuf_space(), sockopt(fd, SO_SNDBUF));
  EXPECT_EQ(s.recvbuf_space(), sockopt(fd, SO_RCVBUF));
  EXPECT_EQ(s.inq_space(), 5);
  EXPECT_EQ(s.outq_space(), ioctl_int(fd, TIOCOUTQ));
  EXPECT_GT(s.outq_space(), 0);
  EXPECT_EQ(s.free_space(), s.sendbuf_space() - s.outq_space());

  s.release();
  EXPECT_EQ(s.sendbuf_space(), -1);
  EXPECT_EQ(s.inq_space(), -1);
}

}  // namespace
