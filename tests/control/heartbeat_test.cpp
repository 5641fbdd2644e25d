// HeartBeatCtl bound first to a CtrlSrv::Server on a real loopback link, on
// the manual clock: "ping" answered, every command offered to the services
// re-arms the 120000 ms timer, nothing else does, silence drops the link and
// every bound service hears of the loss; commands still waiting in the link
// when it is lost (from below: the peer's close, a reset, a write time-out)
// never run, so they neither reach a service nor arm the timer.
#include "control/HeartBeatCtl.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/MuxTime.h"
#include "tests/control/CtrlSrvLoop.h"

namespace {

using namespace ctltest;
using Strings = std::vector<std::string>;

class HeartbeatTest : public ::testing::Test, public CtrlSrvLoop {
 protected:
  void SetUp() override {
    hb = &addService<HeartBeatCtl>();
    next = &add("next");
    last = &add("last");
    // "next" takes query; "deactivate" is taken by nobody.
    next->script = [this](ScriptedService& s, LGCP::Command const& c) {
      lastCommandAt = Mux::milliseconds();
      if (c.id() != Cmd::query) return false;
      s.Success();
      return true;
    };
    activate();
    connect();
  }

  // Sends a command and runs the loop until its answer is back.
  void command(Cmd alternative, long long seq) {
    ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(alternative), seq)));
    ASSERT_EQ(1u, frames(1).size());
  }

  // Frames the server handles without offering anything to the services:
  // garbage, a response, a slot number beyond 1023.
  void sendNonCommands() {
    LGCP::Message response;
    response.set_seq(1);
    response.get_pdu().select_response().select_success();
    size_t decodeErrors = count(output.err(), "decode error");
    ASSERT_TRUE(client.sendPayload(ControllerClient::fromHex("FF 00")));
    ASSERT_TRUE(client.send(response));
    ASSERT_TRUE(client.sendPayload(ControllerClient::fromHex("40 04 00 18")));
    ASSERT_EQ(2u, frames(2).size());  // the answers to the response and to the slot
    ASSERT_EQ(decodeErrors + 1, count(output.err(), "decode error"));
    ASSERT_EQ(0u, client.framesReady());
  }


 public:
  bool timedOut() const { return output.log().find("heartbeat timeout!!!") != std::string::npos; }

 protected:
  HeartBeatCtl* hb = nullptr;
  ScriptedService* next = nullptr;
  ScriptedService* last = nullptr;
  uint32_t lastCommandAt = 0;
};

TEST_F(HeartbeatTest, PingIsAnsweredByTheHeartbeatAlone) {
  ASSERT_TRUE(client.sendPayload(ControllerClient::fromHex("80 01 05 18")));
  Strings got = frames(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("80 01 05 40", ControllerClient::hex(got[0]));
  EXPECT_TRUE(hb->armed());

  ASSERT_TRUE(client.send(ControllerClient::ping(6, 3)));
  EXPECT_EQ((Strings{"success seq=6 slot=3"}), describeAll(decodeAll(frames(1))));
  ASSERT_TRUE(client.send(ControllerClient::ping()));
  EXPECT_EQ((Strings{"success"}), describeAll(decodeAll(frames(1))));
  EXPECT_TRUE(next->commands.empty());
  EXPECT_EQ("", output.err());
}

// advance() may run on to the next deadline of the loop (at most the one
// second of the connection check), so the gaps are measured.
TEST_F(HeartbeatTest, CommandsWithin120sKeepTheLinkAndSilenceDropsIt) {
  EXPECT_FALSE(hb->armed());
  command(Cmd::query, 1);  // taken by "next"
  for (int i = 0; i < 3; ++i) {
    uint32_t previous = lastCommandAt;
    loop.advance(118000);
    ASSERT_TRUE(connected());
    command(i % 2 ? Cmd::query : Cmd::deactivate, 2 + i);  // taken or refused: both count
    EXPECT_GE(lastCommandAt - previous, 118000u);
    EXPECT_LT(lastCommandAt - previous, HeartBeatCtl::timeout_ms);
  }
  EXPECT_EQ(4u, next->commands.size());
  // Probes just before and at the deadline (set after the heartbeat's own
  // timer, so at the same deadline they run after it).
  struct Probe {
    void Fire(Timer*) { seen = self->timedOut() ? 1 : 0; }
    HeartbeatTest* self;
    int seen = -1;
  } before{this}, at{this};
  Timer beforeTimer, atTimer;
  uint32_t sinceCommand = Mux::milliseconds() - lastCommandAt;
  beforeTimer.set(HeartBeatCtl::timeout_ms - 1 - sinceCommand, &Probe::Fire, &before);
  atTimer.set(HeartBeatCtl::timeout_ms - sinceCommand, &Probe::Fire, &at);
  journal.clear();
  ASSERT_TRUE(loop.until([&] { return last->disconnects > 0; }, 125000));
  EXPECT_EQ(0, before.seen);
  EXPECT_EQ(1, at.seen);
  EXPECT_EQ("heartbeat timeout!!!\n", output.log().substr(output.log().find("heartbeat")));
  EXPECT_EQ(1u, count(output.err(), "control connection " + peer + " closed.\n"));
  EXPECT_EQ((Strings{"next:disconnect", "last:disconnect"}), journal);
  EXPECT_FALSE(hb->armed());
  EXPECT_TRUE(client.waitClosed());
  EXPECT_TRUE(acceptor->listening_socket());
}

TEST_F(HeartbeatTest, OnlyCommandsOfferedToTheServicesArmTheTimer) {
  // A controller that never sends a command is never timed out.
  sendNonCommands();
  EXPECT_FALSE(hb->armed());
  loop.advance(300000);
  EXPECT_TRUE(connected());
  EXPECT_FALSE(timedOut());

  // Once armed, the same frames do not re-arm it.
  command(Cmd::deactivate, 1);
  EXPECT_TRUE(hb->armed());
  loop.advance(100000);
  sendNonCommands();
  loop.advance(21000);
  EXPECT_TRUE(timedOut());
  EXPECT_FALSE(connected());
}

TEST_F(HeartbeatTest, AfterALossTheTimerWaitsForTheNewControllersFirstCommand) {
  command(Cmd::query, 1);
  client.close();
  ASSERT_TRUE(loop.until([&] { return last->disconnects == 1; }));
  EXPECT_FALSE(hb->armed());
  loop.advance(200000);
  EXPECT_FALSE(timedOut());

  connect();
  loop.advance(200000);
  EXPECT_TRUE(connected());
  EXPECT_FALSE(hb->armed());
  EXPECT_FALSE(timedOut());

  command(Cmd::ping, 2);
  loop.advance(121000);
  EXPECT_TRUE(timedOut());
  EXPECT_FALSE(connected());
  EXPECT_EQ(2, last->disconnects);
}

// One read of more frames than a turn takes: pings, then queries (taken by
// "next"), then pings. The link is lost from below while most of them wait
// in the framing layer; none of them runs after the loss, the timer the
// loss cancelled stays off, and the next controller, silent, keeps its link.
TEST_F(HeartbeatTest, CommandsWaitingWhenTheLinkIsLostAreNeverRun) {
  struct Loss {
    const char* name;
    unsigned pings;  // before the queries
    std::function<void(ControllerClient&)> lose;
  };
  auto small = [](int fd, int option) {
    int bytes = 4096;
    setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes);
  };
  const Loss losses[] = {
      // Answers written to a closed peer: the reset it sends fails a write.
      {"close", 1000, [](ControllerClient& c) { c.close(); }},
      {"reset", 1000,
       [this](ControllerClient& c) {
         ASSERT_TRUE(loop.until([&] { return c.framesReady() > 0; }, 5000));
         linger abort{1, 0};
         setsockopt(c.descriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
         c.close();
       }},
      // The controller reads nothing: a blocked answer times out.
      {"write time-out", 6000, [](ControllerClient&) {}},
  };
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    if (!connected()) connect();
    const int disconnects = last->disconnects;
    next->commands.clear();
    output.clear();
    small(client.descriptor(), SO_RCVBUF);
    small(server.transport()->stream()->descriptor().get(), SO_SNDBUF);
    std::string burst;
    long long seq = 1;
    for (unsigned i = 0; i < loss.pings; ++i) burst += ControllerClient::frame(ControllerClient::encode(ControllerClient::ping(seq++)));
    for (int i = 0; i < 20; ++i)
      burst += ControllerClient::frame(ControllerClient::encode(ControllerClient::command(nullCommand(Cmd::query), seq++)));
    for (int i = 0; i < 200; ++i) burst += ControllerClient::frame(ControllerClient::encode(ControllerClient::ping(seq++)));
    ASSERT_LE(burst.size(), 65536u);
    ASSERT_TRUE(client.sendBytes(burst));
    loss.lose(client);
    ASSERT_TRUE(loop.until([&] { return last->disconnects > disconnects; }, 10000)) << output.err();
    EXPECT_EQ(1u, count(output.err(), "control connection " + peer + " closed."));
    EXPECT_FALSE(hb->armed());
    // Well past the passes that would hand the rest up.
    loop.advance(5000);
    EXPECT_TRUE(next->commands.empty()) << next->commands.size() << " queries run after the loss";
    EXPECT_FALSE(hb->armed());
    EXPECT_EQ(0u, count(output.err(), "ignore Send request")) << output.err().substr(0, 2000);
    client.close();

    connect();
    loop.advance(HeartBeatCtl::timeout_ms + 5000);
    EXPECT_TRUE(connected());
    EXPECT_FALSE(timedOut());
  }
}

}  // namespace
