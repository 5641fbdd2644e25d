// Control::ConnectorNet on real loopback sockets and the real loop, with the
// manual clock for its retry schedule: the one-second retries after an
// activation, the 20, 15 and 12 second retries by kind of failure, the 10
// second reconnection after a loss, and the failures that are no fault of
// the peer.
#include "control/ConnectorNet.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/HeldPort.h"
#include "tests/control/ControlLoop.h"

namespace {

using namespace ctltest;
using State = Control::Service::State;

// State is static because the hooks below are lambdas without captures. It outlives each fixture,
// so install() has to clear it before every test.
struct Calls {
  static inline std::vector<uint32_t> attempts;  // loop time of every socket()
  static inline int socketFailures = 0;
  static inline int nonblockFailures = 0;
  static inline int soErrorFailures = 0;
  static inline int error = 0;

  // Each hook fails while its counter is above zero, using it up by one and setting errno to
  // `error`, then falls through to the real call. A counter of 1 therefore spoils one attempt and
  // leaves the next one genuine.
  static void install() {
    attempts.clear();
    socketFailures = nonblockFailures = soErrorFailures = error = 0;
    Control::socketCalls.socket = [](int d, int t, int p) {
      // Recorded before the failure is decided, so an attempt whose socket() is made to fail still
      // shows in the schedule.
      attempts.push_back(WarpLoop::now());
      if (socketFailures > 0) {
        --socketFailures;
        errno = error;
        return -1;
      }
      return ::socket(d, t, p);
    };
    Control::socketCalls.nonblock = [](int fd) {
      if (nonblockFailures > 0) {
        --nonblockFailures;
        errno = error;
        return false;
      }
      return NonBlockMode(fd);
    };
    Control::socketCalls.getsockopt = [](int fd, int level, int name, void* value, socklen_t* length) {
      // Other options must reach the real call without using up a failure, or the injected error
      // would land on the wrong query.
      if (level == SOL_SOCKET && name == SO_ERROR && soErrorFailures > 0) {
        --soErrorFailures;
        errno = error;
        return -1;
      }
      return ::getsockopt(fd, level, name, value, length);
    };
  }

  // Attempt times relative to start.
  static std::vector<uint32_t> since(uint32_t start) {
    std::vector<uint32_t> out;
    // Unsigned subtraction stays right even if the 32-bit clock wraps between start and t.
    for (uint32_t t : attempts) out.push_back(t - start);
    return out;
  }
};

// A listener on exactly 127.0.0.1:port.
Fd listenOn(uint16_t port) {
  Fd l(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  setsockopt(l.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  INet4::Addr a;
  a.Assign("127.0.0.1", nullptr);
  a.sin_port = htons(port);
  // The ASSERT macros return void and so can't be used in a function that returns an Fd; abort()
  // stops a test that has no listener.
  if (bind(l.get(), a.Sockaddr(), INet4::Addr::Length()) != 0 || listen(l.get(), 4) != 0) abort();
  return l;
}

Fd acceptFrom(Fd const& l) {
  pollfd p{l.get(), POLLIN, 0};
  ::poll(&p, 1, 500);
  return Fd(accept4(l.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

// Attempts at start + each offset.
std::vector<uint32_t> schedule(std::initializer_list<uint32_t> offsets) { return offsets; }

class ConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override { Calls::install(); }

  // The assignment destroys a previous connector only after the new one is constructed, so tests
  // that loop over cases reset it themselves at the end of each round.
  void make(std::string const& host, uint16_t port) {
    connector = std::make_unique<Control::ConnectorNet>(host, port);
    connector->service_name("agent");
    connector->Bind(&client);
  }

  // Activates and returns the loop time of the activation.
  uint32_t activate() {
    // Read before Activate(), since the first attempt is expected at offset 0 from this time.
    uint32_t t = WarpLoop::now();
    EXPECT_TRUE(connector->Activate());
    return t;
  }

  // Members are destroyed in reverse order: the connector goes first, while the client it is bound
  // to and the loop still exist.
  WarpLoop loop;
  Output output;
  Recorder client;
  std::unique_ptr<Control::ConnectorNet> connector;
};

// Whatever the failure, seven quick retries follow the first attempt, one second apart; only then
// does the kind of failure set the interval.
TEST_F(ConnectorTest, APeerThatNeverAcceptsIsRetriedOnTheFixedSchedule) {
  struct Case {
    char const* name;
    std::string host;
    bool hideError;  // the loop sees the attempt end with POLLOUT alone
    uint32_t slow;
    std::string line;  // with "@" for the address
  } cases[] = {
      {"refused at once", "224.0.0.1", false, 20000, "can't connect to @ : " + std::string(strerror(ENETUNREACH))},
      {"error while connecting", "127.0.0.1", false, 15000, "fail to connect to @"},
      {"error pending once connected", "127.0.0.1", true, 12000, "fail to connect to @"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Calls::attempts.clear();
    output.clear();
    systest::HeldPort const refusing;
    make(c.host, refusing.port());
    if (c.hideError)
      loop.filter = [](pollfd& p) {
        // Dropping the error bits makes the attempt look like a finished connect, so the refusal
        // is left pending on the socket and the 12 second interval applies instead of 15.
        if (p.revents & POLLOUT) p.revents = POLLOUT;
      };
    uint32_t start = activate();
    // One millisecond past the third slow retry. With slow = 20000 this is 67001: the retries at
    // 27000, 47000 and 67000 have run, the one due at 87000 has not.
    loop.advance(7000 + 3 * c.slow + 1);
    loop.filter = nullptr;
    uint32_t s = c.slow;
    EXPECT_EQ(Calls::since(start),
              schedule({0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 7000 + s, 7000 + 2 * s, 7000 + 3 * s}));
    std::string address = c.host + ":" + std::to_string(connector->peer_port());
    std::string line = c.line;
    line = line.replace(line.find('@'), 1, address) + "\n";
    EXPECT_EQ(count(output.err(), line), Calls::attempts.size());
    // Together with the count above, this proves that nothing but the expected line was printed,
    // once per attempt.
    EXPECT_EQ(output.err().size(), line.size() * Calls::attempts.size());
    EXPECT_EQ(connector->state(), State::Connecting);
    EXPECT_EQ(client.connects, 0);
    // A retry is still scheduled here; destroying the connector keeps it from adding attempts to
    // the next case.
    connector.reset();
  }
}

TEST_F(ConnectorTest, ALostLinkIsReconnectedAfterTenSecondsWithTheQuickRetriesLeft) {
  systest::HeldPort held;  // refuses every attempt but while the peer listens there
  uint16_t port = held.port();
  make("127.0.0.1", port);
  uint32_t start = activate();
  // Lets the attempts at 0 and 1000 be refused before the peer starts to listen; the next is due
  // at 2000.
  loop.advance(1000);
  held.share();
  Fd l = listenOn(port);  // the third attempt finds the peer
  ASSERT_TRUE(loop.until([&] { return client.connects == 1; }, 1500));
  EXPECT_EQ(Calls::since(start), schedule({0, 1000, 2000}));
  EXPECT_EQ(output.out(), "connected to 127.0.0.1:" + std::to_string(port) + ".\n");
  EXPECT_EQ(connector->state(), State::Connected);
  // Seven at the start, less the retries at 1000 and 2000. Connecting does not refill them.
  EXPECT_EQ(connector->quick_retries_left(), 5);
  EXPECT_FALSE(connector->connecting());

  Fd agent = acceptFrom(l);
  // Closing the listener leaves the accepted connection open, so the link is lost only when agent
  // closes.
  l.close();  // from now on every attempt is refused
  std::string peer = connector->peer();
  uint32_t lost = 0;
  // Taken inside the callback, as the reconnection delay counts from the loss and not from the
  // moment until() returns.
  client.onDisconnect = [&] { lost = WarpLoop::now(); };
  agent.close();
  ASSERT_TRUE(loop.until([&] { return client.disconnects == 1; }, 100));
  EXPECT_NE(output.err().find("control connection " + peer + " closed.\n"), std::string::npos);
  EXPECT_EQ(connector->state(), State::Connecting);
  Calls::attempts.clear();
  loop.advance(10000 + 5000 + 2 * 15000 + 1);
  // The reconnection at 10000 uses no quick retry. The five left give 11000 to 15000, then
  // refusals come 15 seconds apart, at 30000 and 45000.
  EXPECT_EQ(Calls::since(lost), schedule({10000, 11000, 12000, 13000, 14000, 15000, 30000, 45000}));
}

TEST_F(ConnectorTest, ConnectsCarriesFramesAndStopsForGoodWhenDeactivated) {
  Fd l = listener();
  make("127.0.0.1", localName(l.get()).Port());
  activate();
  ASSERT_TRUE(loop.until([&] { return client.connects == 1; }, 100));
  Fd agent = acceptFrom(l);
  EXPECT_EQ(connector->peer(), nameOf(agent));
  EXPECT_EQ(intOption(connector->stream()->descriptor().get(), IPPROTO_TCP, TCP_NODELAY), 1);

  // Send() takes the bare payload; the peer must receive it framed.
  connector->Send("\x80\x01\x05\x18", 4);
  EXPECT_EQ(readSome(agent), frame(bytes({0x80, 0x01, 0x05, 0x18})));
  writeAll(agent, frame("trap"));
  ASSERT_TRUE(loop.until([&] { return client.messages.size() == 1; }, 100));
  EXPECT_EQ(client.messages[0], "trap");

  size_t attempts = Calls::attempts.size();
  connector->Deactivate();
  EXPECT_EQ(connector->state(), State::Idle);
  EXPECT_TRUE(closedByOtherSide(agent));
  // Longer than any retry or reconnection delay, so a timer that survived Deactivate() would show
  // as a new attempt.
  loop.advance(60000);
  // Closing from this side is not reported to the client as a loss, nor logged.
  EXPECT_EQ(client.disconnects, 0);
  EXPECT_EQ(Calls::attempts.size(), attempts);
  EXPECT_EQ(output.err(), "");
}

TEST_F(ConnectorTest, DeactivateCancelsAPendingRetry) {
  systest::HeldPort const refusing;
  make("127.0.0.1", refusing.port());
  activate();
  // Waits for the refusal to be handled, so that Deactivate() meets a scheduled retry and not a
  // connect in progress.
  ASSERT_TRUE(loop.until([&] { return connector->retry_pending(); }, 100));
  connector->Deactivate();
  EXPECT_FALSE(connector->retry_pending());
  EXPECT_FALSE(connector->connecting());
  loop.advance(60000);
  EXPECT_EQ(Calls::attempts.size(), 1u);
}

TEST_F(ConnectorTest, FailuresThatAreNoFaultOfThePeerAreRetriedOnTheSlowSchedule) {
  struct Case {
    char const* name;
    // Points at the counter of the hook that is to fail in this case.
    int* failures;
    int error;
    uint32_t delay;
    std::string line;
  } cases[] = {
      {"socket", &Calls::socketFailures, EMFILE, 20000, "can't create socket:" + std::string(strerror(EMFILE))},
      {"non-blocking", &Calls::nonblockFailures, EBADF, 20000,
       "can't set socket to non block mode: " + std::string(strerror(EBADF))},
      {"SO_ERROR", &Calls::soErrorFailures, EFAULT, 12000,
       "getsockopt(SOL_SOCKET,SO_ERROR) fail: " + std::string(strerror(EFAULT))},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Fd l = listener();
    // The listener is real, so the injected failure alone stops the first attempt and the second
    // connects.
    make("127.0.0.1", localName(l.get()).Port());
    Calls::attempts.clear();
    output.clear();
    // The client is shared by all cases, and the checks below count from zero.
    client.connects = 0;
    *c.failures = 1;
    Calls::error = c.error;
    uint32_t start = activate();
    // Stops one millisecond short of the retry, at 19999 for a delay of 20000, to show that
    // nothing connects early.
    loop.advance(c.delay - 1);
    EXPECT_EQ(output.err(), c.line + "\n");
    EXPECT_EQ(connector->state(), State::Connecting);
    // Still all seven: these failures go straight to the slow delay without using a quick retry.
    EXPECT_EQ(connector->quick_retries_left(), 7);
    EXPECT_EQ(client.connects, 0);
    ASSERT_TRUE(loop.until([&] { return client.connects == 1; }, 100));
    EXPECT_EQ(Calls::since(start), schedule({0, c.delay}));
    connector.reset();
  }
}

TEST_F(ConnectorTest, TheAddressComesFromHostAndPortOrFromOneText) {
  Control::ConnectorNet split("10.1.2.3", 4242);
  EXPECT_EQ(split.host(), "10.1.2.3");
  EXPECT_EQ(split.peer_port(), 4242);
  // The text form must give back the same address whichever constructor was used.
  EXPECT_EQ(split.address().GetString(), "10.1.2.3:4242");
  Control::ConnectorNet joined("192.168.7.9:161");
  EXPECT_EQ(joined.host(), "192.168.7.9");
  EXPECT_EQ(joined.peer_port(), 161);
  EXPECT_EQ(joined.address().GetString(), "192.168.7.9:161");
  Control::ConnectorNet none;
  EXPECT_EQ(none.host(), "");
  EXPECT_EQ(none.state(), State::Idle);
}

}  // namespace
