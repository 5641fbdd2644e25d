// Control::Service and Control::ServiceNet over real loopback connections on
// the real loop: connection set-up, frames both ways, the Send rules, and the
// one road every link loss takes (the closed line at once, OnDisconnect at
// the next run of the deferred calls).
#include "control/ControlService.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/LineBudget.h"
#include "core/Profile.h"
#include "testing/PoolDrain.h"
#include "tests/control/ControlLoop.h"

namespace {

using namespace ctltest;
using State = Control::Service::State;

// A service whose hooks only count.
class TestService : public Control::ServiceNet {
 public:
  bool ImplActivate() override {
    ++activates;
    return activateResult;
  }
  void ImplDeactivate() override { ++deactivates; }
  void ImplOnDisconnect() override {
    ++onDisconnects;
    if (onImplDisconnect) onImplDisconnect();
  }
  using Control::Service::set_verbose;

  bool activateResult = true;
  int activates = 0;
  int deactivates = 0;
  int onDisconnects = 0;
  std::function<void()> onImplDisconnect;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<TestService>();
    service->service_name("server");
    service->Bind(&client);
  }

  // A loopback connection handed to the service; peer is the other end.
  void connect() {
    Fd l = listener();
    peer = connectTo(localName(l.get()).Port());
    Fd accepted(accept4(l.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    gateway = std::move(accepted);
    service->Activate();
    service->Connected(gateway, localName(peer.get()));
    peerName = nameOf(peer);
    // Only the service's own duplicate keeps the connection now.
    gateway.close();
  }

  int gatewaySocket() const { return service->stream()->descriptor().get(); }
  std::string peerText() const { return peerName; }
  std::string closedLine() const { return "control connection " + peerText() + " closed.\n"; }

  WarpLoop loop;
  Output output;
  Recorder client;
  std::unique_ptr<TestService> service;
  Fd peer;
  Fd gateway;
  std::string peerName;
};

TEST(ServiceStateText, NamesEveryStateAndUnknownOtherwise) {
  struct Case {
    int state;
    char const* text;
  } cases[] = {{0, "Idle"}, {1, "Connecting"}, {2, "Deactivating"}, {3, "Connected"}, {4, "Unknown"}, {-1, "Unknown"}};
  for (auto const& c : cases)
    EXPECT_STREQ(Control::GetTextNotation(static_cast<State::Type>(c.state)), c.text) << c.state;
}

TEST_F(ServiceTest, ActivateRunsTheHookAndFallsBackToIdleWhenItFails) {
  EXPECT_TRUE(service->Activate());
  EXPECT_EQ(service->state(), State::Connecting);
  EXPECT_EQ(service->deactivates, 1);  // Deactivate() first
  service->activateResult = false;
  EXPECT_FALSE(service->Activate());
  EXPECT_EQ(service->state(), State::Idle);
  service->Deactivate();
  EXPECT_EQ(service->state(), State::Idle);
  EXPECT_EQ(client.connects + client.disconnects, 0);
}

TEST_F(ServiceTest, ConnectedSetsUpTheSocketAndTellsTheClient) {
  connect();
  EXPECT_EQ(service->state(), State::Connected);
  EXPECT_EQ(service->peer(), peerText());
  EXPECT_TRUE(service->address().IsEqual(localName(peer.get())));
  EXPECT_EQ(client.connects, 1);
  ASSERT_TRUE(service->stream()->attached());
  EXPECT_EQ(intOption(gatewaySocket(), SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(intOption(gatewaySocket(), IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(output.err(), "");
}

TEST_F(ServiceTest, FramesReachTheClientInArrivalOrder) {
  connect();
  std::string ping = bytes({0x80, 0x01, 0x05, 0x18});
  writeAll(peer, frame(ping) + frame("second") + frame("") + frame("thi"));
  ASSERT_TRUE(loop.until([&] { return client.messages.size() == 4; }));
  EXPECT_EQ(client.messages, (std::vector<std::string>{ping, "second", "", "thi"}));
}

TEST_F(ServiceTest, SendWritesOneFramePerMessage) {
  connect();
  auto countOf = [](char const* name) {
    for (Profile::Point* p = Profile::mRoot; p; p = p->next())
      if (std::string(p->name()) == name) return p->count();
    return 0u;
  };
  uint32_t prepared = countOf("Control::Service::Send [1]");
  uint32_t written = countOf("Control::Service::Send [2]");
  service->Send("\x80\x01\x05\x40", 4);
  service->Send("", 0);
  EXPECT_EQ(readSome(peer), bytes({3, 0, 0, 8, 0x80, 0x01, 0x05, 0x40, 3, 0, 0, 4}));
  EXPECT_EQ(countOf("Control::Service::Send [1]"), prepared + 2);
  EXPECT_EQ(countOf("Control::Service::Send [2]"), written + 2);

  // The largest payload a frame can describe goes out; one byte more cannot.
  std::string big(65531, 'x');
  service->Send(big.data(), static_cast<int>(big.size()));
  std::string got;
  while (got.size() < big.size() + 4) {
    std::string more = readSome(peer);
    if (more.empty()) break;
    got += more;
  }
  EXPECT_EQ(got, frame(big));
  big.push_back('y');
  service->Send(big.data(), static_cast<int>(big.size()));
  EXPECT_EQ(readSome(peer, 50), "");
  EXPECT_EQ(service->state(), State::Connected);
}

TEST_F(ServiceTest, SendOutsideConnectedIsDropped) {
  service->Send("a", 1);
  EXPECT_EQ(output.err(), "Control::Service::Send() ignore Send request in Idle state.\n");
  output.clear();
  // A quiet second: the next one has its line again.
  loop.advance(LineBudget::kPeriodMs);
  service->Activate();
  service->Send("a", 1);
  EXPECT_EQ(output.err(), "Control::Service::Send() ignore Send request in Connecting state.\n");

  connect();
  service->Disconnect();
  output.clear();
  service->Send("a", 1);  // Deactivating: silently
  EXPECT_EQ(output.err(), "");
  EXPECT_TRUE(closedByOtherSide(peer));

  // Quiet service: not even the lines of Idle or Connecting.
  TestService quiet;
  quiet.set_verbose(false);
  quiet.Send("a", 1);
  quiet.Activate();
  quiet.Send("a", 1);
  EXPECT_EQ(output.err(), "");
}

// Send's lines come once per message: each keeps to a budget, its first
// line, then a count at most once a second, and the run's count when it ends
// (a connection established, a message that finds a block).
TEST_F(ServiceTest, SendLinesKeepToABudget) {
  auto lines = [&](std::string const& first, std::string const& countTail) {
    std::istringstream in(output.err());
    std::string line;
    unsigned long counted = 0;
    size_t firsts = 0, others = 0, counts = 0;
    while (std::getline(in, line)) {
      if (line == first) {
        ++firsts;
      } else if (line.size() > countTail.size() && line.substr(line.size() - countTail.size()) == countTail) {
        std::string const head = "Control::Service::Send() ";
        counted += std::stoul(line.substr(head.size() + line.substr(head.size()).find_first_of("0123456789")));
        ++counts;
      } else {
        ++others;
      }
    }
    return std::vector<unsigned long>{firsts, counts, counted, others};
  };
  service->Activate();
  for (int i = 0; i < 3000; ++i) {
    service->Send("a", 1);
    if (i % 200 == 199) loop.advance(200);
  }
  connect();
  auto const notConnected = lines("Control::Service::Send() ignore Send request in Connecting state.",
                                  " more Send requests while not connected.");
  EXPECT_EQ(notConnected[0], 1u) << output.err();
  EXPECT_GE(notConnected[1], 2u) << output.err();
  EXPECT_LE(notConnected[1], 4u) << output.err();
  EXPECT_EQ(notConnected[2], 2999u) << output.err();
  EXPECT_EQ(notConnected[3], 0u) << output.err();

  output.clear();
  {
    PoolDrain drain(0);
    for (int i = 0; i < 3000; ++i) {
      service->Send("ab", 2);
      if (i % 200 == 199) loop.advance(200);
    }
  }
  service->Send("c", 1);
  EXPECT_EQ(readSome(peer, 200), frame("c"));
  auto const noBlock = lines("Control::Service::Send() drop message of 2 bytes: no packet block left.",
                             " more messages: no packet block left.");
  EXPECT_EQ(noBlock[0], 1u) << output.err();
  EXPECT_GE(noBlock[1], 2u) << output.err();
  EXPECT_LE(noBlock[1], 4u) << output.err();
  EXPECT_EQ(noBlock[2], 2999u) << output.err();
  EXPECT_EQ(noBlock[3], 0u) << output.err();
}

TEST_F(ServiceTest, PeerCloseIsOneLineAtOnceAndOneDisconnectAtTheNextDeferredRun) {
  connect();
  State::Type stateInDisconnect = State::Idle;
  std::string errInDisconnect;
  client.onDisconnect = [&] {
    stateInDisconnect = service->state();
    errInDisconnect = output.err();
    EXPECT_EQ(service->onDisconnects, 1);  // the hook came first
  };
  peer.close();
  // The pass that reads the end of the stream prints the line and no more.
  ASSERT_TRUE(loop.until([&] { return !output.err().empty(); }));
  EXPECT_EQ(output.err(), closedLine());
  EXPECT_EQ(service->state(), State::Deactivating);
  EXPECT_EQ(client.disconnects, 0);
  EXPECT_EQ(service->onDisconnects, 0);
  EXPECT_FALSE(service->stream()->attached());
  loop.pass();
  EXPECT_EQ(client.disconnects, 1);
  EXPECT_EQ(stateInDisconnect, State::Connecting);
  EXPECT_EQ(errInDisconnect, closedLine());
  loop.advance(5000);
  EXPECT_EQ(client.disconnects, 1);
  EXPECT_EQ(output.err(), closedLine());
}

TEST_F(ServiceTest, WriteTimeOutEndsTheLinkBeforeSendReturns) {
  connect();
  int small = 4096;
  setsockopt(gatewaySocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string block(60000, 'z');
  uint32_t before = loop.now();
  for (int i = 0; i < 100 && service->state() == State::Connected; ++i) {
    service->Send(block.data(), static_cast<int>(block.size()));
    if (service->state() != State::Connected) {
      // Both lines came inside the failing Send, and nothing else yet.
      EXPECT_EQ(client.disconnects, 0);
    }
  }
  ASSERT_EQ(service->state(), State::Deactivating);
  EXPECT_GE(loop.now() - before, 1000u);
  std::string err = output.err();
  EXPECT_EQ(err.find("SockStream[server]: write timeout, sendbuf="), 0u) << err;
  EXPECT_EQ(count(err, "\n"), 2u) << err;
  EXPECT_EQ(err.substr(err.find('\n') + 1), closedLine());
  EXPECT_EQ(service->GetOverflowCounter(), 1u);

  service->Send("late", 4);  // dropped silently
  EXPECT_EQ(count(output.err(), "\n"), 2u);

  State::Type inDisconnect = State::Idle;
  client.onDisconnect = [&] { inDisconnect = service->state(); };
  loop.pass();
  EXPECT_EQ(client.disconnects, 1);
  EXPECT_EQ(inDisconnect, State::Connecting);
}

TEST_F(ServiceTest, LossInATimerReachesTheClientAfterTheDueTimers) {
  connect();
  struct Dropper {
    Dropper(TestService* s, Recorder* c) : service(s), client(c) {}
    void Fire(Timer*) {
      service->Disconnect();
      disconnectsInTimer = client->disconnects;
      fired = true;
    }
    TestService* service;
    Recorder* client;
    int disconnectsInTimer = -1;
    bool fired = false;
    Timer timer;
  } dropper(service.get(), &client);
  dropper.timer.set(100, &Dropper::Fire, &dropper);
  loop.clock.advanceMillis(100);
  loop.pass();  // the timer fires, then the deferred calls run in the same pass
  ASSERT_TRUE(dropper.fired);
  EXPECT_EQ(dropper.disconnectsInTimer, 0);
  EXPECT_EQ(client.disconnects, 1);
  EXPECT_EQ(output.err(), closedLine());
  EXPECT_TRUE(closedByOtherSide(peer));
}

TEST_F(ServiceTest, DisconnectTwiceIsOneLoss) {
  connect();
  service->Disconnect();
  service->Disconnect();
  loop.advance(10);
  EXPECT_EQ(output.err(), closedLine());
  EXPECT_EQ(client.disconnects, 1);
  EXPECT_EQ(service->onDisconnects, 1);
}

TEST_F(ServiceTest, DisconnectWithoutConnectionStillTakesTheLossRoad) {
  service->Activate();
  service->Disconnect();
  EXPECT_EQ(output.err(), "control connection  closed.\n");
  EXPECT_EQ(service->state(), State::Deactivating);
  loop.pass();
  EXPECT_EQ(service->onDisconnects, 1);
  EXPECT_EQ(client.disconnects, 1);
  EXPECT_EQ(service->state(), State::Connecting);
}

TEST_F(ServiceTest, ActivateOnAConnectedServiceKeepsTheStack) {
  connect();
  int deactivatesBefore = service->deactivates;
  service->Activate();
  EXPECT_EQ(service->deactivates, deactivatesBefore + 1);
  EXPECT_EQ(service->state(), State::Connecting);
  loop.advance(10);
  EXPECT_EQ(client.disconnects, 0);
  EXPECT_EQ(output.err(), "");
  EXPECT_TRUE(service->stream()->attached());
  writeAll(peer, frame("still"));
  ASSERT_TRUE(loop.until([&] { return client.messages.size() == 1; }));
}

TEST_F(ServiceTest, FrameCompletingAfterTheLossIsNotHandedOn) {
  connect();
  // Dropped by the client while the read holds a second frame.
  client.onMessage = [&](std::string const&) { service->Disconnect(); };
  writeAll(peer, frame("one") + frame("two"));
  loop.advance(10);
  EXPECT_EQ(client.messages, std::vector<std::string>{"one"});
  EXPECT_EQ(client.disconnects, 1);
}

TEST_F(ServiceTest, FrameAfterAFailedAnswerInTheSameReadIsNotHandedOn) {
  connect();
  int small = 4096;
  setsockopt(gatewaySocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // The answer to the first frame cannot be written: the link fails inside
  // the client's own OnMessage, and the rest of that read is for nobody.
  std::string block(60000, 'a');
  client.onMessage = [&](std::string const&) {
    for (int i = 0; i < 100 && service->state() == State::Connected; ++i)
      service->Send(block.data(), static_cast<int>(block.size()));
  };
  writeAll(peer, frame("one") + frame("two") + frame("three"));
  loop.advance(10);
  EXPECT_EQ(client.messages, std::vector<std::string>{"one"});
  EXPECT_EQ(client.disconnects, 1);
  EXPECT_EQ(count(output.err(), closedLine()), 1u);
}

TEST_F(ServiceTest, DeactivatedWhileTheLossIsPendingStaysIdle) {
  connect();
  service->Disconnect();
  service->Deactivate();
  loop.pass();
  EXPECT_EQ(client.disconnects, 1);      // the client still learns of the loss
  EXPECT_EQ(service->onDisconnects, 0);  // but nothing is resumed
  EXPECT_EQ(service->state(), State::Idle);
}

// A callback may delete its owner: the client may delete the service inside
// each of its callbacks, the service touching nothing of itself after.
TEST_F(ServiceTest, TheClientMayDeleteTheServiceInsideItsCallbacks) {
  struct Case {
    const char* what;
    std::function<void()>& callback;
    bool connected;  // the callback comes from connect() itself
  };
  auto drop = [this] { service.reset(); };
  const Case cases[] = {
      {"OnConnect", client.onConnect, true},
      {"OnDisconnect", client.onDisconnect, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    client = Recorder();
    c.callback = drop;
    connect();
    if (!c.connected) peer.close();
    ASSERT_TRUE(loop.until([&] { return !service; }));
    loop.advance(10);
    EXPECT_EQ(client.connects, 1);
    if (c.connected) {
      EXPECT_TRUE(closedByOtherSide(peer));
    }
  }

  // OnMessage, with more frames and the end of the stream in the same read.
  SetUp();
  client = Recorder();
  output.clear();
  client.onMessage = [&](std::string const&) { service.reset(); };
  connect();
  writeAll(peer, frame("one") + frame("two"));
  peer.close();
  ASSERT_TRUE(loop.until([&] { return !service; }));
  loop.advance(10);
  EXPECT_EQ(client.messages, std::vector<std::string>{"one"});
  EXPECT_EQ(client.disconnects, 0);
  EXPECT_EQ(output.err(), "");
}

TEST_F(ServiceTest, ReleaseAndDestructionCloseWithoutCallbacks) {
  connect();
  service->Release();
  EXPECT_TRUE(closedByOtherSide(peer));
  loop.advance(10);
  EXPECT_EQ(client.disconnects, 0);

  connect();
  service.reset();
  EXPECT_TRUE(closedByOtherSide(peer));
  loop.advance(10);
  EXPECT_EQ(client.disconnects, 0);
  EXPECT_EQ(output.err(), "");
}

}  // namespace
