// Control::AcceptorNet and Control::AcceptorNetCheckConnection on real
// loopback sockets and the real loop (manual clock): one controller at a
// time, the refusal and the keep-alive probing, the one-second check, the
// bind retry, the pause when accept runs out of descriptors, and what happens
// to the controller's socket when the link goes.
#include "control/AcceptorNet.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/control/ControlLoop.h"
#include "testing/DescriptorFill.h"

namespace {

using namespace ctltest;
using State = Control::Service::State;
using CheckState = Control::AcceptorNetCheckConnection::CheckState;

// Fault injection through the socket-call table.
struct Faults {
  static inline int socketFailures = 0;    // next socket() calls that fail
  static inline int listenFailures = 0;
  static inline int nonblockFailures = 0;  // counted from nonblockSkip on
  static inline int nonblockSkip = 0;
  static inline int error = 0;             // errno of a failure
  static inline int tcpState = -1;         // TCP_INFO byte 0 reported, -1: real
  static inline int caState = -1;          // TCP_INFO byte 1 reported, -1: real
  static inline int tcpInfoLength = -1;    // TCP_INFO length reported, -1: real
  static inline int pendingError = -1;     // SO_ERROR reported, -1: real
  static inline int soErrorReadErrno = 0;  // SO_ERROR read fails with it
  static inline int tcpInfoReads = 0;
  static inline int soErrorReads = 0;

  static void install() {
    socketFailures = listenFailures = nonblockFailures = nonblockSkip = error = 0;
    tcpState = caState = tcpInfoLength = pendingError = -1;
    soErrorReadErrno = tcpInfoReads = soErrorReads = 0;
    Control::socketCalls.socket = [](int d, int t, int p) {
      if (socketFailures > 0) {
        --socketFailures;
        errno = error;
        return -1;
      }
      return ::socket(d, t, p);
    };
    Control::socketCalls.listen = [](int fd, int backlog) {
      if (listenFailures > 0) {
        --listenFailures;
        errno = error;
        return -1;
      }
      return ::listen(fd, backlog);
    };
    Control::socketCalls.nonblock = [](int fd) {
      if (nonblockSkip > 0) {
        --nonblockSkip;
      } else if (nonblockFailures > 0) {
        --nonblockFailures;
        errno = error;
        return false;
      }
      return NonBlockMode(fd);
    };
    Control::socketCalls.getsockopt = [](int fd, int level, int name, void* value, socklen_t* length) {
      if (level == SOL_SOCKET && name == SO_ERROR) {
        ++soErrorReads;
        if (soErrorReadErrno) {
          errno = soErrorReadErrno;
          return -1;
        }
        int r = ::getsockopt(fd, level, name, value, length);
        if (r == 0 && pendingError >= 0) {
          *static_cast<int*>(value) = pendingError;
          errno = ENOENT;  // unrelated: the line must not print it
        }
        return r;
      }
      int r = ::getsockopt(fd, level, name, value, length);
      if (level == IPPROTO_TCP && name == TCP_INFO) {
        ++tcpInfoReads;
        if (r == 0 && tcpState >= 0) static_cast<unsigned char*>(value)[0] = static_cast<unsigned char>(tcpState);
        if (r == 0 && caState >= 0) static_cast<unsigned char*>(value)[1] = static_cast<unsigned char>(caState);
        if (r == 0 && tcpInfoLength >= 0) *length = static_cast<socklen_t>(tcpInfoLength);
      }
      return r;
    };
  }
};

[[maybe_unused]] constexpr uint32_t kPause = Control::AcceptBackOff::pause_ms;

class AcceptorTest : public ::testing::Test {
 protected:
  void SetUp() override { Faults::install(); }

  void start(int port = 0, bool verbose = true) {
    acceptor = std::make_unique<Control::AcceptorNetCheckConnection>(port, verbose);
    acceptor->service_name("server");
    acceptor->Bind(&client);
    EXPECT_TRUE(acceptor->Activate());
    port_ = port ? static_cast<uint16_t>(port) : acceptor->bound_port();
  }

  bool listening() const { return acceptor->listening_socket() && acceptor->bound_port() == port_; }

  // A controller that the gateway took as its link.
  Fd controller() {
    int before = client.connects;
    Fd c = connectTo(port_);
    EXPECT_TRUE(loop.until([&] { return client.connects == before + 1; }));
    return c;
  }

  std::string closed(Fd const& c) { return "control connection " + nameOf(c) + " closed.\n"; }
  int copyOption(int level, int name) { return intOption(acceptor->connection_copy().get(), level, name); }

  WarpLoop loop;
  Output output;
  Recorder client;
  std::unique_ptr<Control::AcceptorNetCheckConnection> acceptor;
  uint16_t port_ = 0;
};

TEST_F(AcceptorTest, OneControllerAtATimeAndTheOthersAreTurnedAway) {
  start();
  EXPECT_EQ(intOption(acceptor->listening_socket().get(), SOL_SOCKET, SO_REUSEADDR), 1);
  // Two peers in the same instant: one readiness takes both.
  Fd c1 = connectTo(port_);
  Fd c2 = connectTo(port_);
  loop.pass();
  ASSERT_EQ(client.connects, 1);
  EXPECT_EQ(acceptor->state(), State::Connected);
  EXPECT_EQ(output.out(), "new connection from " + nameOf(c1) + "\n");
  EXPECT_EQ(output.err(), "refuse connection from " + nameOf(c2) + "\nCheckConnectionState CheckConnection\n");
  EXPECT_TRUE(closedByOtherSide(c2));

  // The current peer is probed fast.
  EXPECT_EQ(acceptor->check_state(), CheckState::CheckConnection);
  EXPECT_EQ(acceptor->countdown(), 2);
  EXPECT_EQ(copyOption(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(copyOption(IPPROTO_TCP, TCP_KEEPIDLE), 1);
  EXPECT_EQ(copyOption(IPPROTO_TCP, TCP_KEEPINTVL), 1);
  EXPECT_EQ(copyOption(IPPROTO_TCP, TCP_KEEPCNT), 3);

  // A further peer while probing changes nothing.
  output.clear();
  Fd c3 = connectTo(port_);
  ASSERT_TRUE(loop.until([&] { return !output.err().empty(); }, 100));
  EXPECT_EQ(output.err(), "refuse connection from " + nameOf(c3) + "\n");
  EXPECT_EQ(acceptor->countdown(), 2);
  EXPECT_TRUE(closedByOtherSide(c3));

  // The link still serves its controller.
  writeAll(c1, frame("hello"));
  ASSERT_TRUE(loop.until([&] { return client.messages.size() == 1; }, 100));

  // One check that finds the congestion state open ends the probing.
  output.clear();
  loop.advance(1000);
  EXPECT_EQ(output.err(), "CheckConnectionState Idle\n");
  EXPECT_EQ(acceptor->check_state(), CheckState::Idle);
  EXPECT_EQ(copyOption(IPPROTO_TCP, TCP_KEEPIDLE), 7200);
  EXPECT_EQ(copyOption(IPPROTO_TCP, TCP_KEEPINTVL), 75);
  EXPECT_EQ(copyOption(IPPROTO_TCP, TCP_KEEPCNT), 9);
  EXPECT_EQ(acceptor->state(), State::Connected);
  EXPECT_EQ(client.disconnects, 0);
}

TEST_F(AcceptorTest, AControllerWhoseCongestionStateStaysNotOpenIsDroppedAtTheSecondCheck) {
  start();
  Fd c1 = controller();
  Faults::caState = 4;  // loss
  Fd c2 = connectTo(port_);
  ASSERT_TRUE(loop.until([&] { return acceptor->check_state() == CheckState::CheckConnection; }, 100));
  output.clear();
  loop.advance(1000);
  EXPECT_EQ(acceptor->countdown(), 1);
  EXPECT_EQ(acceptor->state(), State::Connected);
  EXPECT_EQ(output.err(), "");
  loop.advance(1000);
  EXPECT_EQ(output.err(), "connection from " + nameOf(c1) + " closed: tcp socket change ca_state.\n" + closed(c1) +
                              "CheckConnectionState Idle\n");
  EXPECT_EQ(acceptor->check_state(), CheckState::Idle);
  EXPECT_EQ(client.disconnects, 1);
  EXPECT_TRUE(closedByOtherSide(c1));
  // The new controller's next attempt is taken.
  Faults::caState = -1;
  Fd c4 = controller();
  EXPECT_EQ(acceptor->state(), State::Connected);
}

TEST_F(AcceptorTest, TheCheckRunsEverySecondOnlyWhileConnected) {
  start();
  loop.advance(3000);
  EXPECT_EQ(Faults::tcpInfoReads + Faults::soErrorReads, 0);
  EXPECT_TRUE(acceptor->check_pending());

  Fd c1 = controller();
  loop.advance(2000);
  EXPECT_EQ(Faults::tcpInfoReads, 2);
  EXPECT_EQ(Faults::soErrorReads, 2);

  c1.close();
  ASSERT_TRUE(loop.until([&] { return client.disconnects == 1; }, 500));
  int reads = Faults::tcpInfoReads + Faults::soErrorReads;
  loop.advance(3000);
  EXPECT_EQ(Faults::tcpInfoReads + Faults::soErrorReads, reads);
  EXPECT_TRUE(acceptor->check_pending());

  acceptor->Deactivate();
  EXPECT_FALSE(acceptor->check_pending());
  EXPECT_EQ(acceptor->state(), State::Idle);
}

TEST_F(AcceptorTest, ACheckThatFindsTheLinkBrokenDropsIt) {
  struct Case {
    char const* name;
    int tcpState, pendingError, readErrno;
    std::string reason;  // after "connection from <peer> closed: "
  } cases[] = {
      {"not established", 7, -1, 0, "tcp socket change state."},
      {"pending error", -1, ETIMEDOUT, 0, strerror(ETIMEDOUT)},
      {"unreadable error", -1, -1, EBADF, strerror(EBADF)},
  };
  start();
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Fd peer = controller();
    output.clear();
    Faults::tcpState = c.tcpState;
    Faults::pendingError = c.pendingError;
    Faults::soErrorReadErrno = c.readErrno;
    int disconnects = client.disconnects;
    loop.advance(1000);
    Faults::tcpState = Faults::pendingError = -1;
    Faults::soErrorReadErrno = 0;
    EXPECT_EQ(output.err(), "connection from " + nameOf(peer) + " closed: " + c.reason + "\n" + closed(peer) +
                                "CheckConnectionState Idle\n");
    EXPECT_EQ(client.disconnects, disconnects + 1);
    EXPECT_TRUE(closedByOtherSide(peer));
  }
}

// An emulator answers TCP_INFO with 4 bytes that are no tcp_info: the
// states are unknown then, and only a pending error drops the controller.
TEST_F(AcceptorTest, AShortTcpInfoAnswerLeavesTheStatesUnknown) {
  start();
  Fd c1 = controller();
  Faults::tcpInfoLength = 4;
  Faults::tcpState = 0;
  Faults::caState = 4;
  output.clear();
  loop.advance(3000);
  EXPECT_EQ(Faults::tcpInfoReads, 3);
  EXPECT_EQ(output.err(), "");
  EXPECT_EQ(acceptor->state(), State::Connected);

  // A second controller starts the probing, which no check ends or counts down.
  Fd c2 = connectTo(port_);
  ASSERT_TRUE(loop.until([&] { return acceptor->check_state() == CheckState::CheckConnection; }, 100));
  output.clear();
  loop.advance(3000);
  EXPECT_EQ(output.err(), "");
  EXPECT_EQ(acceptor->check_state(), CheckState::CheckConnection);
  EXPECT_EQ(acceptor->countdown(), 2);
  EXPECT_EQ(acceptor->state(), State::Connected);
  EXPECT_EQ(client.disconnects, 0);

  Faults::pendingError = ETIMEDOUT;
  loop.advance(1000);
  EXPECT_EQ(output.err(), "connection from " + nameOf(c1) + " closed: " + strerror(ETIMEDOUT) + "\n" + closed(c1) +
                              "CheckConnectionState Idle\n");
  EXPECT_EQ(client.disconnects, 1);
}

TEST_F(AcceptorTest, AResetFoundByTheCheckIsReportedWithThePendingError) {
  start();
  Fd c1 = controller();
  std::string peer = nameOf(c1);
  linger hard{1, 0};
  setsockopt(c1.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  c1.close();  // reset
  output.clear();
  errno = 0;
  // The check falls due before the loop looks at the socket.
  loop.clock.advanceMillis(1000);
  loop.pass();
  EXPECT_EQ(output.err(), "connection from " + peer + " closed: tcp socket change state.\n" + "connection from " +
                              peer + " closed: " + strerror(ECONNRESET) + "\n" + "control connection " + peer +
                              " closed.\n" + "CheckConnectionState Idle\n");
  EXPECT_EQ(client.disconnects, 1);
}

TEST_F(AcceptorTest, AWriteThatCannotFinishDropsTheLinkAndTheControllerSeesIt) {
  start();
  Fd c1 = controller();
  int small = 4096;
  setsockopt(c1.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  setsockopt(acceptor->connection_copy().get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string block(60000, 'w');
  for (int i = 0; i < 100 && acceptor->state() == State::Connected; ++i)
    acceptor->Send(block.data(), static_cast<int>(block.size()));
  ASSERT_EQ(acceptor->state(), State::Deactivating);
  EXPECT_NE(output.err().find("SockStream[server]: write timeout, sendbuf="), std::string::npos);
  EXPECT_NE(output.err().find(closed(c1)), std::string::npos);
  EXPECT_FALSE(acceptor->connection_copy());
  EXPECT_TRUE(closedByOtherSide(c1));
  loop.pass();
  EXPECT_EQ(client.disconnects, 1);
}

TEST_F(AcceptorTest, TheControllerSeesTheCloseAsSoonAsTheGatewayDropsIt) {
  start();
  Fd c1 = controller();
  acceptor->Disconnect();  // as the heartbeat does
  EXPECT_EQ(output.err(), closed(c1));
  EXPECT_TRUE(closedByOtherSide(c1));
  EXPECT_EQ(client.disconnects, 0);
  loop.pass();
  EXPECT_EQ(client.disconnects, 1);
  Fd c2 = controller();
  EXPECT_EQ(acceptor->state(), State::Connected);
}

TEST_F(AcceptorTest, AConnectionArrivingWhileTheLinkIsWoundUpIsClosed) {
  start();
  // The first controller is dropped from its own OnConnect, so the second
  // one is accepted in the same round while the loss is pending.
  client.onConnect = [&] {
    if (client.connects == 1) acceptor->Disconnect();
  };
  Fd c1 = connectTo(port_);
  Fd c2 = connectTo(port_);
  loop.pass();
  EXPECT_EQ(client.connects, 1);
  EXPECT_EQ(output.err(), closed(c1) + "refuse connection from " + nameOf(c2) + "\n");
  EXPECT_EQ(acceptor->check_state(), CheckState::Idle);  // nobody to probe
  EXPECT_FALSE(acceptor->connection_copy());
  EXPECT_TRUE(closedByOtherSide(c1));
  EXPECT_TRUE(closedByOtherSide(c2));
  loop.pass();
  EXPECT_EQ(client.disconnects, 1);
  Fd c3 = controller();
  EXPECT_EQ(client.connects, 2);
  EXPECT_EQ(acceptor->peer(), nameOf(c3));
}

// A callback may delete its owner: the client deletes the acceptor from
// OnConnect while a second peer waits in the same readiness.
TEST_F(AcceptorTest, TheClientMayDeleteTheAcceptorFromOnConnect) {
  start();
  client.onConnect = [this] { acceptor.reset(); };
  Fd c1 = connectTo(port_);
  Fd c2 = connectTo(port_);
  ASSERT_TRUE(loop.until([&] { return !acceptor; }));
  loop.advance(10);
  EXPECT_EQ(client.connects, 1);
  EXPECT_TRUE(closedByOtherSide(c1));
}

TEST_F(AcceptorTest, ABusyPortIsTriedAgainEveryFiveSeconds) {
  Fd blocker(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  INet4::Addr any;
  ASSERT_EQ(bind(blocker.get(), any.Sockaddr(), INet4::Addr::Length()), 0);
  ASSERT_EQ(listen(blocker.get(), 1), 0);
  uint16_t port = localName(blocker.get()).Port();
  std::string line = "can't bind to socket: \"" + std::string(strerror(EADDRINUSE)) + "\"  waiting...\n";

  start(port);
  EXPECT_EQ(output.err(), line);
  EXPECT_EQ(acceptor->state(), State::Connecting);
  loop.advance(4999);
  EXPECT_EQ(output.err(), line);
  loop.advance(1);
  EXPECT_EQ(output.err(), line + line);
  loop.advance(5000);
  EXPECT_EQ(output.err(), line + line + line);

  blocker.close();
  loop.advance(5000);
  EXPECT_EQ(output.err(), line + line + line);
  EXPECT_TRUE(listening());
  Fd c1 = controller();
  EXPECT_EQ(acceptor->state(), State::Connected);
}

TEST_F(AcceptorTest, APortThatCannotBeOpenedIsTriedAgainOnTheBindSchedule) {
  struct Case {
    char const* name;
    int* failures;
    int error;
    std::string line;
  } cases[] = {
      {"socket", &Faults::socketFailures, EMFILE, "can't create socket:" + std::string(strerror(EMFILE)) + "\n"},
      {"listen", &Faults::listenFailures, EADDRINUSE,
       "can't listen socket: " + std::string(strerror(EADDRINUSE)) + "\n"},
      {"non-blocking", &Faults::nonblockFailures, EBADF,
       "can't set socket to non block mode: " + std::string(strerror(EBADF)) + "\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // A port chosen by the system and free again.
    uint16_t port;
    {
      Fd probe = listener();
      port = localName(probe.get()).Port();
    }
    output.clear();
    *c.failures = 1;
    Faults::error = c.error;
    start(port);
    EXPECT_EQ(output.err(), c.line);
    EXPECT_EQ(acceptor->state(), State::Connecting);
    EXPECT_TRUE(acceptor->retry_pending());
    loop.advance(4999);
    EXPECT_FALSE(listening());
    loop.advance(1);
    EXPECT_TRUE(listening());
    EXPECT_EQ(output.err(), c.line);
    Fd c1 = controller();
    acceptor.reset();
  }

  // The plain acceptor does the same and reports the activation as started.
  Faults::socketFailures = 1;
  Faults::error = EMFILE;
  Control::AcceptorNet plain(0);
  EXPECT_TRUE(plain.Activate());
  EXPECT_EQ(plain.state(), State::Connecting);
  EXPECT_FALSE(plain.listening_socket());
  loop.advance(5000);
  EXPECT_TRUE(plain.listening_socket());
  EXPECT_NE(plain.bound_port(), 0);
}

// Under the sanitizers a full descriptor table is no test: their own checks
// need free descriptors and report false faults without them.
#ifndef MOLVANE_UNDER_SANITIZER
TEST_F(AcceptorTest, AListenerOutOfDescriptorsIsLeftAloneForASecondAtATime) {
  start();
  std::vector<uint32_t> polled;  // loop times at which the listener was polled
  loop.filter = [&](pollfd& p) {
    if (isListeningSocket(p.fd)) polled.push_back(WarpLoop::now());
  };
  Fd c1 = connectTo(port_);
  std::string line = "can't accept connection: " + std::string(strerror(EMFILE)) + "\n";
  uint32_t failed = 0;
  {
    DescriptorFill fill;
    ASSERT_GT(fill.held(), 0u);
    loop.pass();
    failed = WarpLoop::now();
    EXPECT_EQ(output.err(), line);
    EXPECT_TRUE(acceptor->accept_paused());
    // Two and a half seconds more without descriptors: one try and one
    // line a second, however many passes.
    for (int i = 0; i < 200 && WarpLoop::now() - failed < 2500; ++i) loop.pass();
    ASSERT_EQ(polled.size(), 3u);
    EXPECT_GE(polled[1] - polled[0], kPause);
    EXPECT_GE(polled[2] - polled[1], kPause);
    EXPECT_EQ(output.err(), line + line + line);
    EXPECT_EQ(client.connects, 0);
  }
  // Descriptors again: the waiting peer is taken at the end of the pause.
  ASSERT_TRUE(loop.until([&] { return client.connects == 1; }, 1000));
  EXPECT_GE(WarpLoop::now() - failed, 3 * kPause);
  EXPECT_EQ(output.out(), "new connection from " + nameOf(c1) + "\n");
  EXPECT_EQ(output.err(), line + line + line);
  EXPECT_FALSE(acceptor->accept_paused());
  EXPECT_EQ(acceptor->state(), State::Connected);

  // A pause ends with the listener when the service is deactivated.
  acceptor->Disconnect();
  loop.pass();
  Fd c2 = connectTo(port_);
  {
    DescriptorFill fill;
    ASSERT_TRUE(loop.until([&] { return acceptor->accept_paused(); }, 100));
  }
  acceptor->Deactivate();
  EXPECT_FALSE(acceptor->accept_paused());
  loop.advance(2000);
  EXPECT_EQ(client.connects, 1);
}
#endif

TEST_F(AcceptorTest, APeerThatCannotGoNonBlockingIsClosedAndTheNextIsTaken) {
  start();
  Faults::nonblockSkip = 0;
  Faults::nonblockFailures = 1;
  Faults::error = EBADF;
  Fd c1 = connectTo(port_);
  ASSERT_TRUE(loop.until([&] { return !output.err().empty(); }, 100));
  EXPECT_EQ(output.err(), "can't set socket to non block mode: " + std::string(strerror(EBADF)) + "\n");
  EXPECT_TRUE(closedByOtherSide(c1));
  EXPECT_EQ(acceptor->state(), State::Connecting);
  Fd c2 = controller();
  EXPECT_EQ(acceptor->peer(), nameOf(c2));
}

TEST_F(AcceptorTest, DeactivateStopsListeningAndLeavesTheLink) {
  start();
  Fd c1 = controller();
  acceptor->Deactivate();
  EXPECT_EQ(acceptor->state(), State::Idle);
  EXPECT_FALSE(acceptor->listening_socket());
  EXPECT_FALSE(acceptor->check_pending());
  Fd refused = connectTo(port_);
  EXPECT_EQ(intOption(refused.get(), SOL_SOCKET, SO_ERROR), ECONNREFUSED);
  EXPECT_FALSE(closedByOtherSide(c1, 50));
  EXPECT_EQ(client.disconnects, 0);
}

TEST_F(AcceptorTest, AQuietAcceptorPrintsNothing) {
  start(0, false);
  Fd c1 = controller();
  Fd c2 = connectTo(port_);
  ASSERT_TRUE(loop.until([&] { return acceptor->check_state() == CheckState::CheckConnection; }, 100));
  EXPECT_TRUE(closedByOtherSide(c2));
  loop.advance(1000);
  c1.close();
  ASSERT_TRUE(loop.until([&] { return client.disconnects == 1; }, 500));
  EXPECT_EQ(output.out() + output.err() + output.log(), "");
}

}  // namespace
