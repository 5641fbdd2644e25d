// The TDM switch through the whole daemon, read back from the simulated
// "/dev/hal" ("get /dev/hal output N"): no line timeslot stays fed from a
// channel its slot let go. A link slot's controller channel is undone on the
// switch when the slot goes and when a hang-up makes it take a new channel,
// so the next slot given the old number hears no line; an output whose idle
// write fails is switched off instead, and one the switch will not change at
// all keeps its connection for a retry of "disconnect", or is retried by the
// switch itself after a destroy.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/TcpPeer.h"
#include "testing/UdpSocket.h"

namespace {

using systest::connect;
using systest::null;
using systest::trunk;
using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;

constexpr int kWaitMs = systest::kSlowMs;

LGCP::Command createPstnIsdn() { return systest::pstnIsdn(3); }
LGCP::Command createPstnSs7() { return systest::pstnSs7(4); }
// An ISDN D-channel slot; it takes its controller channel at once.
LGCP::Command createIsdn(unsigned trunkNumber) { return systest::isdnLink(trunkNumber); }
LGCP::Command createHdlcLink() { return systest::hdlcLink(4, 5); }
using systest::activate;

// A transparent channel of the multi-channel controller.
LGCP::Command createMcc() {
  auto* p = new LGCP::MccParams;
  p->set_type(LGCP::MccType::transparent);
  p->set_mode(LGCP::MccMode::standard);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::mcc, p));
}

class SwitchThroughTheDaemon : public systest::DaemonTest {
 protected:
  // The answer to the command: "success" or "error:<cause>"; the signals
  // before it are kept in `signals` ("transmitter : active : 256 slot=2").
  std::string answer(const LGCP::Command& c, long long slot) {
    const long long seq = ++seq_;
    if (!controller.send(ControllerClient::command(c, seq, slot))) return "not sent";
    const int64_t end = systest::nowMs() + kWaitMs;
    LGCP::Message m;
    for (;;) {
      const int left = static_cast<int>(end - systest::nowMs());
      if (left <= 0 || !controller.receive(m, left)) return "no answer";
      if (!ControllerClient::signal(m)) break;
      signals.push_back(systest::describe(m));
    }
    EXPECT_EQ(seq, m.get_seq().getValue());
    return ControllerClient::isSuccess(m) ? "success" : "error:" + std::to_string(ControllerClient::errorCause(m));
  }
  // answer for an RTP create, made again on a new local port while another
  // program took its port.
  std::string answerRtp(const LGCP::Command& c, long long slot) {
    return systest::againWhilePortTaken(daemon, [&] { return answer(systest::onFreshLocalPort(c), slot); });
  }
  bool signalled(const std::string& text) {
    for (const std::string& s : signals)
      if (s == text) return true;
    return false;
  }
  // "source 512", "byte 213", "off" or "untouched".
  std::string output(int channel) { return get("/dev/hal output " + std::to_string(channel)); }
  std::string output(const std::string& channel) { return get("/dev/hal output " + channel); }
  std::string mccChannels() { return get("/dev/mcc/ctl channels"); }
  // Waits for the MCC channels to read `channels`.
  bool mccChannelsAre(const std::string& channels) {
    return systest::eventually([&] { return mccChannels() == channels; }, kWaitMs);
  }
  size_t count(const std::string& text) {
    const std::string err = daemon.err();
    size_t n = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  }

  std::vector<std::string> signals;
  long long seq_ = 0;
};

// Each link kind on E1 trunk 3 timeslot 16 (line 112), its controller
// channel 512. Destroyed, it leaves the line idle and the channel off; hung
// up, it lets the channel go the same way, so the next slot given 512 hears
// no line, and (the kinds that open a channel again on "activate") it takes
// a new channel with the line. "deactivate" keeps the connections.
TEST_F(SwitchThroughTheDaemon, LinkSlotsLeaveNoLineFedFromAChannelTheyLetGo) {
  struct Kind {
    const char* name;
    std::function<LGCP::Command()> create;
    bool bothWays;      // also connected as the trunk's source
    bool reopens;       // "activate" after a hang-up takes a new channel
  };
  const Kind kinds[] = {
      {"pstn isdn", createPstnIsdn, false, true},
      {"pstn ss7", createPstnSs7, false, true},
      {"isdn d-channel", [] { return createIsdn(3); }, true, false},
      {"hdlc link", createHdlcLink, false, true},
  };
  const long long line = 1, link = 2, next = 3;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    auto wire = [&] {
      ASSERT_EQ("success", answer(trunk(3, 16), line));
      ASSERT_EQ("success", answer(k.create(), link));
      ASSERT_EQ("success", answer(connect(link), line));
      if (k.bothWays) {
        ASSERT_EQ("success", answer(connect(line), link));
      }
      ASSERT_EQ("512", mccChannels());
      EXPECT_EQ("source 512", output(112));
      EXPECT_EQ("source 112", output(512));
    };

    // ---- destroyed ----
    ASSERT_NO_FATAL_FAILURE(wire());
    EXPECT_EQ("success", answer(null(Cmd::deactivate), link));
    EXPECT_EQ("source 512", output(112)) << "deactivate keeps the connections";
    EXPECT_EQ("source 112", output(512));
    EXPECT_EQ("success", answer(null(Cmd::destroy), link));
    EXPECT_EQ("byte 213", output(112));
    EXPECT_EQ("off", output(512));
    EXPECT_EQ("success", answer(null(Cmd::destroy), line));
    // The next link slot is given the channel: no line feeds it.
    ASSERT_EQ("success", answer(createIsdn(1), next));
    ASSERT_EQ("512", mccChannels());
    EXPECT_EQ("off", output(512));
    EXPECT_EQ("byte 213", output(112));
    EXPECT_EQ("success", answer(null(Cmd::destroy), next));
    ASSERT_TRUE(mccChannelsAre(""));

    // ---- hung up, then activated on a new channel ----
    ASSERT_NO_FATAL_FAILURE(wire());
    sim("hangup /dev/mcc/ctl 512");
    ASSERT_TRUE(mccChannelsAre("")) << "the daemon lets the hung-up channel go";
    EXPECT_EQ("byte 213", output(112));
    EXPECT_EQ("off", output(512));
    ASSERT_EQ("success", answer(createIsdn(1), next));
    ASSERT_EQ("512", mccChannels());
    EXPECT_EQ("off", output(512));
    if (k.reopens) {
      EXPECT_EQ("success", answer(activate(), link));
      ASSERT_TRUE(mccChannelsAre("512 513"));
      EXPECT_EQ("source 513", output(112));
      EXPECT_EQ("source 112", output(513));
      EXPECT_EQ("off", output(512)) << "the next slot's channel is left alone";
      EXPECT_EQ("success", answer(null(Cmd::destroy), link));
      EXPECT_EQ("byte 213", output(112));
      EXPECT_EQ("off", output(513));
      EXPECT_EQ("off", output(512));
    } else {
      EXPECT_EQ("success", answer(null(Cmd::destroy), link));
      EXPECT_EQ("byte 213", output(112));
      EXPECT_NE("source 112", output(512));
    }
    EXPECT_EQ("success", answer(null(Cmd::destroy), next));
    EXPECT_EQ("success", answer(null(Cmd::destroy), line));
    ASSERT_TRUE(mccChannelsAre(""));
  }
  EXPECT_EQ(0u, count("left fed")) << daemon.err();
}

// An RTP slot (channel 256) feeding trunk 0 timeslot 10. The idle write of
// output 10 fails once: the output is switched off instead. The switch
// refuses every change of output 10 for a while: "disconnect" answers
// disconnectFail and keeps the connection until a retry gets through, and a
// destroy leaves the output to the switch, which idles it once it can (one
// line each way). Either way the next RTP slot is heard on no line: it is
// given channel 256 again once no line is fed from it, another before.
TEST_F(SwitchThroughTheDaemon, AnOutputThatWillNotGoIdleIsNeverLeftFed) {
  struct Case {
    const char* name;
    const char* fault;  // what the sim is told
    bool destroy;       // else "disconnect" to the trunk slot
    std::vector<std::string> answers;  // to the destroy or to each disconnect
    const char* fed;    // output 10 after the first answer
    const char* last;   // output 10 in the end
  };
  const Case cases[] = {
      {"write fails once, destroy", "fail /dev/hal 0xc0084d04 EIO", true, {"success"}, "off", "off"},
      {"write fails once, disconnect", "fail /dev/hal 0xc0084d04 EIO", false, {"success", "success"}, "off", "off"},
      {"stuck, destroy", "set /dev/hal stuck 10 EIO", true, {"success"}, "source 256", "byte 213"},
      {"stuck, disconnect", "set /dev/hal stuck 10 EIO", false, {"error:8", "error:8", "success", "success"},
       "source 256", "byte 213"},
  };
  const long long line = 1, media = 2, next = 3;
  UdpSocket peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t leftBefore = count("hwMux: output 10 left fed from 256");
    const size_t doneBefore = count("hwMux: output 10 no longer fed from 256");
    ASSERT_EQ("success", answer(trunk(0, 10), line));
    ASSERT_EQ("success", answerRtp(systest::rtp(peer.port() - 1u, UdpSocket::rtpPortBelowFree()), media));
    ASSERT_EQ("success", answer(connect(line), media));
    ASSERT_EQ("source 256", output(10));

    sim(c.fault);
    const bool stuck = std::string(c.fault).find("stuck") != std::string::npos;
    if (c.destroy) {
      EXPECT_EQ(c.answers[0], answer(null(Cmd::destroy), media));
      EXPECT_EQ(c.fed, output(10));
    } else {
      for (size_t i = 0; i < c.answers.size(); ++i) {
        // The last two retries come once the switch takes the output again.
        if (stuck && i == 2) sim("set /dev/hal stuck 10 none");
        EXPECT_EQ(c.answers[i], answer(null(Cmd::disconnect), line)) << "disconnect " << i;
        if (i == 0) {
          EXPECT_EQ(c.fed, output(10));
        }
      }
      EXPECT_EQ("success", answer(null(Cmd::destroy), media));
    }
    // The next RTP slot is given the channel again, connected to nothing;
    // while the line is still fed from it, another.
    const std::string given =
        "transmitter : active : " + std::string(stuck && c.destroy ? "257" : "256") + " slot=3";
    signals.clear();
    ASSERT_EQ("success", answerRtp(systest::rtp(peer.port() - 1u, UdpSocket::rtpPortBelowFree()), next));
    EXPECT_TRUE(signalled(given) || systest::eventually([&] {
                  LGCP::Message m;
                  if (controller.receive(m, 100)) signals.push_back(systest::describe(m));
                  return signalled(given);
                }, kWaitMs));
    if (stuck && c.destroy) {
      EXPECT_EQ("source 256", output(10)) << "the switch still refuses";
      sim("set /dev/hal stuck 10 none");
      EXPECT_TRUE(systest::eventually([&] { return output(10) == c.last; }, kWaitMs)) << output(10);
      EXPECT_TRUE(daemon.waitError("hwMux: output 10 no longer fed from 256", kWaitMs));
    }
    EXPECT_EQ(c.last, output(10));
    EXPECT_EQ(stuck && c.destroy ? 1u : 0u, count("hwMux: output 10 left fed from 256") - leftBefore);
    EXPECT_EQ(stuck && c.destroy ? 1u : 0u, count("hwMux: output 10 no longer fed from 256") - doneBefore);
    EXPECT_EQ("success", answer(null(Cmd::destroy), next));
    EXPECT_EQ("success", answer(null(Cmd::destroy), line));
    EXPECT_EQ(c.last, output(10));
  }
}

// A link slot that feeds the trunk slot it is connected to (the link is the
// trunk's source) answers "disconnect" with disconnectFail while the switch
// will not change the line, and keeps the connection (and its channel) for
// the retry that gets through. An E1 signalling link feeds the line from
// its receive connection (the channel is switched both ways): undoing the
// link back leaves that path as it stands, the receive connection's undo
// idles the line.
TEST_F(SwitchThroughTheDaemon, LinkSlotsAnswerDisconnectFailWhileTheLineIsStillFed) {
  struct Kind {
    const char* name;
    std::function<LGCP::Command()> create;
    bool alsoReceives;  // an E1 signalling link is activated by the receive connection
    const char* after;  // the channel's own output after the disconnect went through
  };
  const Kind kinds[] = {
      {"hdlc link", createHdlcLink, false, "off"},
      {"pstn isdn", createPstnIsdn, true, "off"},
  };
  const long long line = 1, link = 2;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ("success", answer(trunk(3, 16), line));
    ASSERT_EQ("success", answer(k.create(), link));
    if (k.alsoReceives) {
      ASSERT_EQ("success", answer(connect(link), line));
    }
    ASSERT_EQ("success", answer(connect(line), link));
    ASSERT_EQ("512", mccChannels());
    ASSERT_EQ("source 512", output(112));
    if (k.alsoReceives) {
      EXPECT_EQ("success", answer(null(Cmd::disconnect), line));
      EXPECT_EQ("source 512", output(112)) << "the receive connection's path";
      EXPECT_EQ("512", mccChannels());
      EXPECT_EQ("success", answer(null(Cmd::disconnect), link));
      EXPECT_EQ("byte 213", output(112));
      EXPECT_EQ(k.after, output(512));
      EXPECT_TRUE(mccChannelsAre(""));
      EXPECT_EQ("success", answer(null(Cmd::destroy), link));
      EXPECT_EQ("success", answer(null(Cmd::destroy), line));
      continue;
    }

    sim("set /dev/hal stuck 112 EIO");
    EXPECT_EQ("error:8", answer(null(Cmd::disconnect), line));
    EXPECT_EQ("source 512", output(112));
    EXPECT_EQ("512", mccChannels()) << "the channel stays with its connection";
    EXPECT_EQ("error:8", answer(null(Cmd::disconnect), line));
    sim("set /dev/hal stuck 112 none");
    EXPECT_EQ("success", answer(null(Cmd::disconnect), line));
    EXPECT_EQ("byte 213", output(112));
    EXPECT_EQ(k.after, output(512));

    EXPECT_EQ("success", answer(null(Cmd::destroy), link));
    EXPECT_EQ("success", answer(null(Cmd::destroy), line));
    ASSERT_TRUE(mccChannelsAre(""));
    EXPECT_EQ("byte 213", output(112));
    EXPECT_EQ("off", output(512));
  }
}

// An ISDN D-channel slot (20) on trunk 1 timeslot 16 (line 48), connected
// with its trunk slot (19) both ways, loses its channel 512 to a hang-up.
// The next MCC slot (22) is given 512, connected with trunk 0 timeslot 12
// (18, line 12). Whatever the lost slot is told then, the MCC slot's paths
// stay as its controller made them: a connect with another trunk (17, line
// 80) fails both ways, a disconnect either way is answered success (nothing
// of the lost slot is switched), and its destroy touches neither output.
TEST_F(SwitchThroughTheDaemon, ASlotThatLostItsChannelNeverSwitchesItsNumber) {
  struct Case {
    const char* name;
    bool connectOther;  // else the destroy alone
    bool disconnect;
  };
  const Case cases[] = {
      {"connect another trunk", true, false}, {"disconnect", false, true}, {"destroy", false, false}};
  const long long other = 17, mccLine = 18, line = 19, isdn = 20, mcc = 22;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ("success", answer(trunk(1, 16), line));
    ASSERT_EQ("success", answer(createIsdn(1), isdn));
    ASSERT_EQ("success", answer(activate(), isdn));
    ASSERT_EQ("success", answer(connect(line), isdn));
    ASSERT_EQ("success", answer(connect(isdn), line));
    ASSERT_EQ("source 512", output(48));
    sim("hangup /dev/mcc/ctl 512");
    ASSERT_TRUE(mccChannelsAre(""));
    EXPECT_EQ("byte 213", output(48));
    EXPECT_EQ("off", output(512));

    ASSERT_EQ("success", answer(trunk(0, 12), mccLine));
    ASSERT_EQ("success", answer(createMcc(), mcc));
    ASSERT_EQ("512", mccChannels());
    ASSERT_EQ("success", answer(connect(mccLine), mcc));
    ASSERT_EQ("success", answer(connect(mcc), mccLine));
    ASSERT_EQ("source 512", output(12));
    ASSERT_EQ("source 12", output(512));

    if (c.connectOther) {
      ASSERT_EQ("success", answer(trunk(2, 16), other));
      EXPECT_EQ("error:9", answer(connect(other), isdn));
      EXPECT_EQ("error:9", answer(connect(isdn), other));
      EXPECT_NE("source 512", output(80)) << "trunk 2 hears the MCC slot";
      EXPECT_EQ("source 12", output(512)) << "the MCC slot hears another line";
      EXPECT_EQ("source 512", output(12));
      EXPECT_EQ("success", answer(null(Cmd::destroy), other));
    }
    if (c.disconnect) {
      EXPECT_EQ("success", answer(null(Cmd::disconnect), isdn));
      EXPECT_EQ("success", answer(null(Cmd::disconnect), line));
      EXPECT_EQ("source 12", output(512)) << "the disconnect touched the MCC slot's receive";
      EXPECT_EQ("source 512", output(12));
    }
    EXPECT_EQ("success", answer(null(Cmd::destroy), isdn));
    EXPECT_EQ("source 12", output(512)) << "the destroy touched the MCC slot's receive";
    EXPECT_EQ("source 512", output(12));
    EXPECT_EQ("byte 213", output(48));

    for (long long slot : {mcc, mccLine, line}) EXPECT_EQ("success", answer(null(Cmd::destroy), slot));
    ASSERT_TRUE(mccChannelsAre(""));
  }
  EXPECT_EQ(0u, count("left fed")) << daemon.err();
}

// The same ISDN slot activated again after the hang-up: the loss took its
// connections with the trunk, so the activate switches nothing; connected
// again, the slot reaches the line on the new channel, whether the driver
// hands out the same number or (another slot holding 512) a new one, so its
// frames reach the line. A connect the switch refuses is answered
// connectFail and leaves the line idle.
TEST_F(SwitchThroughTheDaemon, AnIsdnSlotActivatedAgainReachesItsLineOnAnyNumber) {
  struct Case {
    const char* name;
    bool numberTaken;  // an MCC slot is given 512 first
    int channel;       // of the activate
    bool refused;      // the switch refuses the line's output meanwhile
  };
  const Case cases[] = {
      {"same number", false, 512, false}, {"new number", true, 513, false}, {"switch refuses", false, 512, true}};
  const long long line = 19, isdn = 20, mcc = 22;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ("success", answer(trunk(1, 16), line));
    ASSERT_EQ("success", answer(createIsdn(1), isdn));
    ASSERT_EQ("success", answer(activate(), isdn));
    ASSERT_EQ("success", answer(connect(line), isdn));
    ASSERT_EQ("success", answer(connect(isdn), line));
    sim("hangup /dev/mcc/ctl 512");
    ASSERT_TRUE(mccChannelsAre(""));
    ASSERT_EQ("byte 213", output(48));
    if (c.numberTaken) {
      ASSERT_EQ("success", answer(createMcc(), mcc));
    }

    const std::string channel = std::to_string(c.channel);
    EXPECT_EQ("success", answer(activate(), isdn));
    ASSERT_TRUE(mccChannelsAre(c.numberTaken ? "512 513" : "512"));
    EXPECT_EQ("byte 213", output(48)) << "the loss took the connections";
    if (c.refused) {
      sim("set /dev/hal stuck 48 EIO");
      EXPECT_EQ("error:" + std::to_string(static_cast<int>(LGCP::ErrorCause::connectFail)),
                answer(connect(line), isdn));
      EXPECT_EQ("byte 213", output(48));
      sim("set /dev/hal stuck 48 none");
      EXPECT_EQ("success", answer(null(Cmd::destroy), isdn));
      EXPECT_EQ("success", answer(null(Cmd::destroy), line));
      ASSERT_TRUE(mccChannelsAre(""));
      continue;
    }
    EXPECT_EQ("success", answer(connect(line), isdn));
    EXPECT_EQ("success", answer(connect(isdn), line));
    EXPECT_EQ("source " + channel, output(48));
    EXPECT_EQ("source 48", output(channel));
    // The link calls on the line: its SABME is on the channel.
    EXPECT_TRUE(systest::eventually([&] { return !get("/dev/mcc/ctl sent " + channel).empty(); }, kWaitMs));
    if (c.numberTaken) {
      EXPECT_EQ("off", output(512)) << "the MCC slot's channel is left alone";
      EXPECT_EQ("success", answer(null(Cmd::destroy), mcc));
    }

    EXPECT_EQ("success", answer(null(Cmd::destroy), isdn));
    EXPECT_EQ("byte 213", output(48));
    EXPECT_EQ("success", answer(null(Cmd::destroy), line));
    ASSERT_TRUE(mccChannelsAre(""));
  }
}

// A line fed from a channel, or the channel fed from the line, while the
// switch refuses both outputs: the slot that owned the channel lets it go
// (destroyed, or hung up) and is answered as ever, but the channel stays
// from the driver, so the next MCC slot is given another number and hears
// no line. Once the switch takes the outputs again the retry idles them,
// and the channel is given back.
TEST_F(SwitchThroughTheDaemon, AChannelStillFeedingALineIsNotHandedOutAgain) {
  TcpPeer recording;
  std::ofstream(daemon.path("/usr/local/voice/tone.raw"), std::ios::binary) << std::string(800, '\x55');
  struct Kind {
    const char* name;
    std::function<LGCP::Command()> create;
    bool toLine;    // the channel feeds the line
    bool fromLine;  // connected to be fed from the line
    bool hangUp;    // else destroyed
  };
  const Kind kinds[] = {
      {"mcc, destroyed", createMcc, true, true, false},
      {"isdn d-channel, destroyed", [] { return createIsdn(3); }, true, true, false},
      {"isdn d-channel, hung up", [] { return createIsdn(3); }, true, true, true},
      {"hdlc link, destroyed", createHdlcLink, true, false, false},
      {"player, destroyed", [] { return systest::filePlayer({"tone.raw"}, 0); }, true, false, false},
      {"recorder, destroyed", [&] { return systest::recorder(recording.port); }, false, true, false},
      // No T.38 program in this root: it ends at once, and the slot still
      // holds its channel.
      {"t38 with its program ended, destroyed", [] { return systest::t38Soft(); }, true, true, false},
  };
  const long long line = 1, link = 2, next = 3;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const size_t givenBefore = count("hwMux: channel 512 given back");
    ASSERT_EQ("success", answer(trunk(3, 16), line));
    ASSERT_EQ("success", answer(k.create(), link));
    if (k.toLine) {
      ASSERT_EQ("success", answer(connect(line), link));
    }
    if (k.fromLine) {
      ASSERT_EQ("success", answer(connect(link), line));
    }
    ASSERT_EQ("512", mccChannels());
    const std::string fed = output(112), own = output(512);
    ASSERT_EQ(k.toLine, fed == "source 512") << fed;
    if (k.fromLine) {
      ASSERT_EQ("source 112", own);
    }

    sim("set /dev/hal stuck 112 EIO");
    sim("set /dev/hal stuck 512 EIO");
    if (k.hangUp) {
      sim("hangup /dev/mcc/ctl 512");
      EXPECT_TRUE(daemon.waitError("hwMux: channel 512 held", kWaitMs));
    } else {
      EXPECT_EQ("success", answer(null(Cmd::destroy), link));
    }
    EXPECT_EQ(fed, output(112)) << "the switch still refuses";
    EXPECT_EQ(own, output(512));
    EXPECT_EQ("512", mccChannels()) << "the channel is held";

    ASSERT_EQ("success", answer(createMcc(), next));
    EXPECT_EQ("512 513", mccChannels()) << "the next slot is given another number";
    EXPECT_EQ(fed, output(112));
    EXPECT_EQ(own, output(512));
    EXPECT_EQ("untouched", output(513));

    sim("set /dev/hal stuck 112 none");
    sim("set /dev/hal stuck 512 none");
    EXPECT_TRUE(mccChannelsAre("513")) << "the channel is given back: " << mccChannels();
    EXPECT_EQ(givenBefore + 1, count("hwMux: channel 512 given back"));
    EXPECT_NE("source 512", output(112));
    EXPECT_NE("source 112", output(512));
    EXPECT_EQ("untouched", output(513));

    if (k.hangUp) {
      EXPECT_EQ("success", answer(null(Cmd::destroy), link));
    }
    EXPECT_EQ("success", answer(null(Cmd::destroy), next));
    EXPECT_EQ("success", answer(null(Cmd::destroy), line));
    ASSERT_TRUE(mccChannelsAre(""));
  }
}

}  // namespace
