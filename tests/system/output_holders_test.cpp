// One holder per switch output, through the whole daemon, read back from the
// simulated switch ("get /dev/hal output N") after every step: two slots
// that receive on one output (two mixer inputs on one tdm, two ext slots on
// one receive channel, an ext and a map slot, a BRI and an E1 trunk slot on
// one channel) are fed from one source; a connect from another source is
// refused, and the one leaving leaves the other's line fed. A link slot
// receiving from a line holds that line: another source is refused, and the
// link slot's line goes with its link, so that a later "activate" switches
// nothing. A slot that stops holding its channel keeps no links, and an
// "already linked" pair is answered success only while its path stands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/UdpSocket.h"

namespace {

using systest::activate;
using systest::briTrunk;
using systest::connect;
using systest::ext;
using systest::null;
using systest::pstnBri;
using systest::qsigB;
using systest::qsigD;
using systest::trunk;
using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;
using Strings = std::vector<std::string>;

const std::string kConnectFail = "error:" + std::to_string(LGCP::ErrorCause::connectFail);
constexpr const char* kIdle = "byte 213";

// A map slot receiving from bus 0, channel (output 8192 + channel).
LGCP::Command mapReceiver(unsigned channel) {
  auto* p = new LGCP::MapParams;
  p->include_receiver();
  p->get_receiver().set_bus(0);
  p->get_receiver().set_channel(channel);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::map, p));
}

LGCP::Command mixerInput(int channel) {
  auto* p = new LGCP::MixerInParams;
  p->set_unit(0);
  p->get_channel().select_tdm().setValue(channel);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::mixerIn, p));
}

LGCP::Command encoderMode(LGCP::CodecMode::NamedNumber mode) {
  using Ioctl = LGCP::IoctlParams::Id;
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Ioctl::encoder_mode, new LGCP::CodecMode(mode)));
}

LGCP::Command pstnCas(unsigned trunk) {
  auto* p = new LGCP::PstnParams(LGCP::PstnParams::Id::cas);
  p->get_cas()->set_trunk(trunk);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::pstn, p));
}

LGCP::Command mixerInput(int channel, int summator) {
  LGCP::Command c = mixerInput(channel);
  auto* p = c.get_create()->get_mixerIn();
  p->include_summator();
  p->get_summator().select_tdm().setValue(summator);
  return c;
}

class OutputHolders : public systest::SwitchTest {
 protected:
  // "source <the controller channel open now>"; "none" when none is.
  std::string fromMcc() {
    const std::string open = channels();
    return open.empty() ? "none" : "source " + open;
  }
  // The switch requests on output out since the log was cleared.
  Strings requestsOn(int out) {
    Strings got;
    const std::string a = "(" + std::to_string(out) + ",", b = "(" + std::to_string(out) + ")";
    for (const std::string& l : sim("log /dev/hal"))
      if (l.find(a) != std::string::npos || l.find(b) != std::string::npos) got.push_back(l);
    return got;
  }
};

// Slots 31 and 32 receive on one output; 19 (trunk 0/10, channel 10) and 17
// (trunk 0/11, channel 11) are the sources. 31 is fed from 19; 32 is then
// connected from 19 too, or from 17 (refused). 32 leaves (destroyed or
// disconnected): the output still carries 10 for 31, and connecting 19 to
// 31 again finds the path standing.
TEST_F(OutputHolders, TwoSlotsOnOneOutputHaveOneSource) {
  const int tdm3 = mixerUnit() + 3;
  ASSERT_FALSE(HasFatalFailure());
  struct Sharing {
    const char* name;
    std::function<LGCP::Command()> first, second;
    bool activateFirst, activateSecond;  // ext slots take input once activated
    int output;
  };
  const Sharing sharings[] = {
      {"two mixer inputs on one tdm", [] { return mixerInput(3); }, [] { return mixerInput(3); }, false, false, tdm3},
      {"two ext slots", [] { return ext(5, 6); }, [] { return ext(7, 6); }, true, true, 8198},
      {"ext, then map leaving", [] { return ext(5, 6); }, [] { return mapReceiver(6); }, true, false, 8198},
      {"map, then ext leaving", [] { return mapReceiver(6); }, [] { return ext(5, 6); }, false, true, 8198},
      {"E1 trunk, then BRI trunk leaving", [] { return trunk(0, 14); }, [] { return briTrunk(3, 2); }, false, false,
       14},
      {"BRI trunk, then E1 trunk leaving", [] { return briTrunk(3, 2); }, [] { return trunk(0, 14); }, false, false,
       14},
  };
  const long long line = 19, other = 17, stays = 31, leaves = 32;
  for (const Sharing& s : sharings) {
    for (bool sameSource : {true, false}) {
      for (bool destroyed : {true, false}) {
        SCOPED_TRACE(std::string(s.name) + (sameSource ? ", same source" : ", another source") +
                     (destroyed ? ", destroyed" : ", disconnected"));
        const std::string fed = "source 10";
        ASSERT_EQ("success", answer(trunk(0, 10), line));
        ASSERT_EQ("success", answer(trunk(0, 11), other));
        ASSERT_EQ("success", answer(s.first(), stays));
        if (s.activateFirst) {
          ASSERT_EQ("success", answer(activate(), stays));
        }
        ASSERT_EQ("success", answer(s.second(), leaves));
        if (s.activateSecond) {
          ASSERT_EQ("success", answer(activate(), leaves));
        }

        EXPECT_EQ("success", answer(connect(stays), line));
        EXPECT_EQ(fed, output(s.output));
        if (sameSource) {
          EXPECT_EQ("success", answer(connect(leaves), line));
        } else {
          EXPECT_EQ(kConnectFail, answer(connect(leaves), other)) << "the output carries 19 for 31";
        }
        EXPECT_EQ(fed, output(s.output));

        EXPECT_EQ("success", answer(null(destroyed ? Cmd::destroy : Cmd::disconnect), leaves));
        EXPECT_EQ(fed, output(s.output)) << "31 is still linked from 19";
        EXPECT_EQ("success", answer(connect(stays), line));
        EXPECT_EQ(fed, output(s.output));

        // The last holder leaving lets the output go.
        EXPECT_EQ("success", answer(null(Cmd::disconnect), stays));
        EXPECT_NE(fed, output(s.output));
        destroy({stays, line, other});
        if (!destroyed) destroy({leaves});
      }
    }
  }
}

// A link slot (30) receiving from trunk 19 (trunk 3/16, line 112) switches
// its controller channel to the line both ways: the line is the link's. A
// connect of another source to 19 is refused, an "activate" again and a
// link back from 30 keep it; once the links are undone, the line is idle,
// another source may feed it, and an "activate" of 30 leaves it alone.
TEST_F(OutputHolders, ALinkSlotReceivingFromALineHoldsIt) {
  struct Kind {
    const char* name;
    std::function<LGCP::Command()> create;
  };
  const Kind kinds[] = {{"hdlc link", [] { return systest::hdlcLink(4, 5); }},
                        {"pstn ss7", [] { return systest::pstnSs7(4); }}};
  const long long line = 19, other = 17, link = 30;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ("success", answer(trunk(3, 16), line));
    ASSERT_EQ("success", answer(trunk(0, 11), other));
    ASSERT_EQ("success", answer(k.create(), link));
    EXPECT_EQ("success", answer(connect(link), line));
    EXPECT_EQ(fromMcc(), output(112));
    EXPECT_NE("none", fromMcc());

    EXPECT_EQ(kConnectFail, answer(connect(line), other));
    EXPECT_EQ(fromMcc(), output(112));
    EXPECT_EQ("success", answer(activate(), link));
    EXPECT_EQ(fromMcc(), output(112));
    EXPECT_EQ("success", answer(connect(line), link)) << "the link back rides on the same channel";
    EXPECT_EQ(fromMcc(), output(112));

    // The link from the line undone: the link back keeps the line.
    EXPECT_EQ("success", answer(null(Cmd::disconnect), link));
    EXPECT_EQ(fromMcc(), output(112));
    EXPECT_NE("none", fromMcc());
    // And the link back undone: nothing of the line is left.
    EXPECT_EQ("success", answer(null(Cmd::disconnect), line));
    EXPECT_EQ(kIdle, output(112));
    EXPECT_TRUE(systest::eventually([&] { return fromMcc() == "none"; }));

    EXPECT_EQ("success", answer(connect(line), other));
    EXPECT_EQ("source 11", output(112));
    EXPECT_EQ("success", answer(activate(), link));
    EXPECT_EQ("source 11", output(112)) << "the activate found no line to switch";
    destroy({link, line, other});
  }
}

// A link slot's one channel serves one line: linked to a first line slot
// 19 (trunk, line 112, or a mixer input on tdm 3, which only receives), a
// link with trunk 18 (line 113) that would leave the first standing is
// refused and neither line is touched; the first link stands, and a connect
// of that pair again is answered success with its path as it was. (A new
// source of the link slot is a re-route: the first link goes with it.) On
// BRI the channel hears its source and feeds its receivers, each one line:
// only a second receiver is a second line. Once the first link is undone,
// the other line may be linked.
TEST_F(OutputHolders, ALinkSlotsChannelServesOneLine) {
  const int tdm3 = mixerUnit() + 3;
  ASSERT_FALSE(HasFatalFailure());
  struct Line {
    const char* name;
    std::function<LGCP::Command()> create;
    int output;
    bool canFeed;  // may feed the link slot
  };
  const Line lines[] = {{"trunk", [] { return trunk(3, 16); }, 112, true},
                        {"mixer input", [] { return mixerInput(3); }, tdm3, false}};
  struct Kind {
    const char* name;
    std::function<LGCP::Command()> create;
    bool bri;
  };
  const Kind kinds[] = {{"hdlc link", [] { return systest::hdlcLink(4, 5); }, false},
                        {"pstn ss7", [] { return systest::pstnSs7(4); }, false},
                        {"pstn bri", [] { return pstnBri(3); }, true}};
  struct Way {
    const char* name;
    bool firstFeedsLink, secondFeedsLink;  // the line slot feeds the link slot
  };
  const Way ways[] = {{"receives, then feeds", true, false},
                      {"feeds, then receives", false, true},
                      {"feeds, then feeds", false, false}};
  const long long first = 19, second = 18, link = 30;
  auto link_ = [&](long long line, bool lineFeedsLink) {
    return lineFeedsLink ? answer(connect(link), line) : answer(connect(line), link);
  };
  for (const Line& l : lines) {
    for (const Kind& k : kinds) {
      for (const Way& w : ways) {
        if (w.firstFeedsLink && !l.canFeed) continue;
        if (k.bri && (w.firstFeedsLink || w.secondFeedsLink)) continue;
        SCOPED_TRACE(std::string(l.name) + ", " + k.name + ", " + w.name);
        ASSERT_EQ("success", answer(l.create(), first));
        ASSERT_EQ("success", answer(trunk(3, 17), second));
        ASSERT_EQ("success", answer(k.create(), link));
        ASSERT_EQ("success", link_(first, w.firstFeedsLink));
        ASSERT_EQ("success", answer(activate(), link));
        const std::string firstLine = output(l.output), line113 = output(113);

        EXPECT_EQ(kConnectFail, link_(second, w.secondFeedsLink));
        EXPECT_EQ(firstLine, output(l.output));
        EXPECT_EQ(line113, output(113));
        EXPECT_EQ("success", link_(first, w.firstFeedsLink)) << "the first link stands";
        EXPECT_EQ(firstLine, output(l.output));

        EXPECT_EQ("success", answer(null(Cmd::disconnect), w.firstFeedsLink ? link : first));
        EXPECT_EQ("success", link_(second, w.secondFeedsLink));
        destroy({link, first, second});
      }
    }
  }
}

// A link slot's line goes with its link: undone by a re-route (another
// source connected to the line the link slot fed), a disconnect, or the
// line's slot destroyed first. The next "activate" switches nothing, and a
// line slot created on the same timeslot is not heard; a connect gives the
// link slot its line again.
TEST_F(OutputHolders, ALinkSlotForgetsItsLineWithItsLink) {
  struct Kind {
    const char* name;
    std::function<LGCP::Command()> create;
    bool linkFeedsLine;  // the link slot is the line's source (else it receives from it)
  };
  const Kind kinds[] = {{"hdlc link feeding the line", [] { return systest::hdlcLink(4, 5); }, true},
                        {"hdlc link hearing the line", [] { return systest::hdlcLink(4, 5); }, false},
                        {"pstn ss7", [] { return systest::pstnSs7(4); }, false},
                        {"pstn pri", [] { return systest::pstnIsdn(4); }, false},
                        {"pstn cas", [] { return pstnCas(4); }, false}};
  enum class Way { reRoute, disconnect, lineDestroyed };
  const long long line = 19, other = 17, link = 30;
  for (const Kind& k : kinds) {
    for (Way way : {Way::reRoute, Way::disconnect, Way::lineDestroyed}) {
      // Only a line the link slot feeds can be re-routed to another source.
      if (way == Way::reRoute && !k.linkFeedsLine) continue;
      SCOPED_TRACE(std::string(k.name) + (way == Way::reRoute      ? ", re-routed"
                                          : way == Way::disconnect ? ", disconnected"
                                                                   : ", line destroyed first"));
      ASSERT_EQ("success", answer(trunk(3, 16), line));
      ASSERT_EQ("success", answer(trunk(0, 11), other));
      ASSERT_EQ("success", answer(k.create(), link));
      if (k.linkFeedsLine) {
        EXPECT_EQ("success", answer(connect(line), link));
      } else {
        EXPECT_EQ("success", answer(connect(link), line));
      }
      EXPECT_EQ(fromMcc(), output(112));

      switch (way) {
        case Way::reRoute:
          EXPECT_EQ("success", answer(connect(line), other));
          EXPECT_EQ("source 11", output(112));
          break;
        case Way::disconnect:
          EXPECT_EQ("success", answer(null(Cmd::disconnect), k.linkFeedsLine ? line : link));
          EXPECT_EQ(kIdle, output(112));
          break;
        case Way::lineDestroyed:
          destroy({line});
          EXPECT_EQ(kIdle, output(112));
          break;
      }
      const std::string after = way == Way::reRoute ? "source 11" : kIdle;
      EXPECT_TRUE(systest::eventually([&] { return fromMcc() == "none"; }));
      EXPECT_EQ("success", answer(activate(), link));
      EXPECT_EQ(after, output(112)) << "the activate found no line to switch";
      if (way == Way::lineDestroyed) {
        ASSERT_EQ("success", answer(trunk(3, 16), line));
        EXPECT_EQ("success", answer(activate(), link));
        EXPECT_EQ(kIdle, output(112)) << "a new line slot is not heard without a connect";
      }
      // A connect names the line again.
      if (way == Way::reRoute) {
        EXPECT_EQ("success", answer(null(Cmd::disconnect), line));
      }
      if (k.linkFeedsLine) {
        EXPECT_EQ("success", answer(connect(line), link));
      } else {
        EXPECT_EQ("success", answer(connect(link), line));
      }
      EXPECT_EQ(fromMcc(), output(112));
      EXPECT_NE("none", fromMcc());
      destroy({link, line, other});
      EXPECT_EQ(kIdle, output(112));
    }
  }
}

// A slot that stops holding its channel keeps no links: connecting a pair
// linked before the channel went answers connectFail, as a new pair does,
// and a source without a channel is refused before the receiver's path is
// touched. An RTP slot (20) lets its timeslot go after a codec change
// refused twice, a QSIG B slot (21) loses its channel with its D slot (20)
// destroyed first, an ISDN slot (20) with its channel hung up; each was
// connected both ways with line 19 (trunk 0/10, output 10, or trunk 1/16,
// output 48). Trunk 18 (0/12) is fed from a slot of the same kind (23)
// meanwhile: the old slot's connect to it leaves it untouched.
TEST_F(OutputHolders, ASlotThatLostItsChannelKeepsNoLinks) {
  struct Kind {
    const char* name;
    int line;  // the line's output
    std::function<void()> make;      // 19 and 20 (or 21), linked both ways
    std::function<void()> lose;      // the channel goes
    std::function<LGCP::Command()> createNext;     // 23, fed nothing yet
    long long slot;                                 // the slot that lost its channel
  };
  const auto rtp = [] { return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree()); };
  const Kind kinds[] = {
      {"rtp",
       10,
       [&] {
         ASSERT_EQ("success", answer(trunk(0, 10), 19));
         ASSERT_EQ("success", answer(rtp(), 20));
       },
       [this] {
         sim("fail /dev/rtp 0xc02c5200 EIO");
         sim("fail /dev/rtp 0xc02c5200 EIO");
         EXPECT_EQ("error:" + std::to_string(LGCP::ErrorCause::unsupported),
                   answer(encoderMode(LGCP::CodecMode::ulaw), 20));
       },
       rtp, 20},
      {"qsig b",
       10,
       [this] {
         ASSERT_EQ("success", answer(trunk(0, 10), 19));
         ASSERT_EQ("success", answer(qsigD(), 20));
         ASSERT_EQ("success", answer(qsigB(20, 1), 21));
       },
       [this] {
         destroy({20});
         EXPECT_TRUE(systest::eventually([&] { return get("/dev/dsp-data channels").empty(); }));
       },
       [] { return qsigB(22, 1); }, 21},
      {"isdn",
       48,
       [this] {
         ASSERT_EQ("success", answer(trunk(1, 16), 19));
         ASSERT_EQ("success", answer(systest::isdnLink(1), 20));
       },
       [this] {
         sim("hangup /dev/mcc/ctl 512");
         EXPECT_TRUE(systest::eventually([&] { return get("/dev/mcc/ctl channels").empty(); }));
       },
       [] { return systest::isdnLink(1); }, 20},
  };
  const long long line = 19, nextLine = 18, next = 23;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    k.make();
    if (HasFatalFailure()) return;
    EXPECT_EQ("success", answer(connect(line), k.slot));
    EXPECT_EQ("success", answer(connect(k.slot), line));
    const std::string fed = output(k.line);
    EXPECT_EQ(0u, fed.rfind("source ", 0)) << fed;

    k.lose();
    EXPECT_EQ(kIdle, output(k.line));
    EXPECT_EQ(kConnectFail, answer(connect(k.slot), line)) << "linked before the channel went";
    EXPECT_EQ(kConnectFail, answer(connect(line), k.slot));
    EXPECT_EQ(kIdle, output(k.line));

    ASSERT_EQ("success", answer(trunk(0, 12), nextLine));
    if (std::string(k.name) == "qsig b") {
      ASSERT_EQ("success", answer(qsigD(), 22));
    }
    ASSERT_EQ("success", answer(k.createNext(), next));
    ASSERT_EQ("success", answer(connect(nextLine), next));
    const std::string nextFed = output(12);
    ASSERT_EQ(0u, nextFed.rfind("source ", 0)) << nextFed;
    sim("clear /dev/hal");
    EXPECT_EQ(kConnectFail, answer(connect(nextLine), k.slot));
    EXPECT_EQ(nextFed, output(12));
    EXPECT_EQ(Strings{}, requestsOn(12)) << "the line went idle for a moment";

    destroy({next, nextLine, k.slot, line});
    if (std::string(k.name) == "qsig b") destroy({22});
    EXPECT_TRUE(systest::eventually([&] { return get("/dev/mcc/ctl channels").empty(); }));
    EXPECT_TRUE(systest::eventually([&] { return get("/dev/dsp-data channels").empty(); }));
  }
}

// An ext slot activated again while linked keeps its path: "connect" again
// finds it standing. A QSIG B slot whose D slot went first keeps no link:
// connect of the pair linked before answers connectFail, and its refused
// connect to a line a new B slot feeds leaves that line fed throughout.
TEST_F(OutputHolders, ASlotWithoutItsChannelKeepsNoLinks) {
  const long long line = 19, extSlot = 31;
  ASSERT_EQ("success", answer(trunk(0, 10), line));
  ASSERT_EQ("success", answer(ext(5, 6), extSlot));
  ASSERT_EQ("success", answer(activate(), extSlot));
  ASSERT_EQ("success", answer(connect(extSlot), line));
  EXPECT_EQ("source 10", output(8198));
  EXPECT_EQ("success", answer(activate(), extSlot));
  EXPECT_EQ("source 10", output(8198)) << "activated again while linked";
  EXPECT_EQ("success", answer(connect(extSlot), line));
  EXPECT_EQ("source 10", output(8198));
  destroy({extSlot, line});
  EXPECT_EQ("off", output(8198));
}

// A link slot (30, an HDLC link) linked with a slot whose channel goes
// (a QSIG B slot whose D slot is destroyed, an RTP slot that lets its
// timeslot go, an ISDN slot whose channel hangs up), the link slot the
// source or the receiver: the link goes, and with it the link slot's line
// and channel, as a disconnect of that link would. A new slot on the old
// channel, linked both ways with line 19, stays fed from the line alone
// through the link slot's "activate", which switches nothing.
TEST_F(OutputHolders, ALinkSlotLetsGoOfALineWhoseSlotLostItsChannel) {
  struct Kind {
    const char* name;
    int channel;  // the channel of the slot that loses it, and of the next one
    std::function<void()> make;  // slot 21 (and what it needs)
    std::function<void()> lose;
    std::function<void()> makeNext;  // slot 23 on the same channel
  };
  const auto rtp = [] { return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree()); };
  const Kind kinds[] = {
      {"qsig b", 641,
       [&] {
         ASSERT_EQ("success", answer(qsigD(), 20));
         ASSERT_EQ("success", answer(qsigB(20, 1), 21));
       },
       [&] {
         destroy({20});
         EXPECT_TRUE(systest::eventually([&] { return get("/dev/dsp-data channels").empty(); }));
       },
       [&] {
         ASSERT_EQ("success", answer(qsigD(), 22));
         ASSERT_EQ("success", answer(qsigB(22, 1), 23));
       }},
      {"rtp", 256, [&] { ASSERT_EQ("success", answer(rtp(), 21)); },
       [&] {
         sim("fail /dev/rtp 0xc02c5200 EIO");
         sim("fail /dev/rtp 0xc02c5200 EIO");
         EXPECT_EQ("error:" + std::to_string(LGCP::ErrorCause::unsupported),
                   answer(encoderMode(LGCP::CodecMode::ulaw), 21));
       },
       [&] { ASSERT_EQ("success", answer(rtp(), 23)); }},
      {"isdn", 512, [&] { ASSERT_EQ("success", answer(systest::isdnLink(1), 21)); },
       [&] { sim("hangup /dev/mcc/ctl 512"); },
       [&] { ASSERT_EQ("success", answer(systest::isdnLink(1), 23)); }},
  };
  const long long line = 19, link = 30, lost = 21, next = 23;
  for (const Kind& k : kinds) {
    for (bool linkFeeds : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (linkFeeds ? ", the link slot its source" : ", the link slot its receiver"));
      ASSERT_EQ("success", answer(trunk(0, 10), line));
      k.make();
      if (HasFatalFailure()) return;
      ASSERT_EQ("success", answer(systest::hdlcLink(4, 5), link));
      const std::string before = get("/dev/mcc/ctl channels");
      EXPECT_EQ("success", linkFeeds ? answer(connect(lost), link) : answer(connect(link), lost));
      EXPECT_EQ(0u, output(k.channel).rfind("source ", 0)) << output(k.channel);
      EXPECT_NE(before, get("/dev/mcc/ctl channels")) << "the link slot's channel is open";

      k.lose();
      EXPECT_TRUE(systest::eventually([&] { return get("/dev/mcc/ctl channels").empty(); }))
          << "the link slot's channel is closed: " << get("/dev/mcc/ctl channels");

      k.makeNext();
      if (HasFatalFailure()) return;
      EXPECT_EQ("success", answer(connect(next), line));
      EXPECT_EQ("success", answer(connect(line), next));
      const std::string fed = output(k.channel);
      EXPECT_EQ("source 10", fed);
      EXPECT_EQ("success", answer(activate(), link));
      EXPECT_EQ(fed, output(k.channel)) << "the new slot's channel is fed from the line alone";
      EXPECT_EQ(0u, output(10).rfind("source ", 0)) << output(10);
      EXPECT_EQ(output(10), "source " + std::to_string(k.channel));

      destroy({link, next, lost, line});
      if (std::string(k.name) == "qsig b") destroy({22});
      EXPECT_TRUE(systest::eventually([&] { return get("/dev/mcc/ctl channels").empty(); }));
      EXPECT_TRUE(systest::eventually([&] { return get("/dev/dsp-data channels").empty(); }));
    }
  }
}

// A link slot's channel is fed from its line while the link stands (trunk
// 19, line 112, linked to link slot 30, channel 512): an ext slot on that
// channel (40, receive output 512) leaves it fed at its "activate",
// "deactivate" and destroy, and a connect of another source to it is
// refused.
TEST_F(OutputHolders, ALinkSlotsChannelIsAnOutputOfItsLink) {
  struct Kind {
    const char* name;
    std::function<LGCP::Command()> create;
  };
  const Kind kinds[] = {{"hdlc link", [] { return systest::hdlcLink(4, 5); }},
                        {"pstn ss7", [] { return systest::pstnSs7(4); }},
                        {"pstn pri", [] { return systest::pstnIsdn(4); }}};
  const long long line = 19, other = 17, link = 30, extSlot = 40;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ("success", answer(trunk(3, 16), line));
    ASSERT_EQ("success", answer(trunk(0, 14), other));
    ASSERT_EQ("success", answer(k.create(), link));
    ASSERT_EQ("success", answer(connect(link), line));
    ASSERT_EQ("512", get("/dev/mcc/ctl channels"));
    const std::string fed = "source 112";
    EXPECT_EQ(fed, output(512));
    EXPECT_EQ("source 512", output(112));

    ASSERT_EQ("success", answer(ext(5, 512 - 8192), extSlot));
    EXPECT_EQ("success", answer(activate(), extSlot));
    EXPECT_EQ(fed, output(512)) << "activate";
    EXPECT_EQ(kConnectFail, answer(connect(extSlot), other));
    EXPECT_EQ(fed, output(512)) << "connect";
    EXPECT_EQ("success", answer(null(Cmd::deactivate), extSlot));
    EXPECT_EQ(fed, output(512)) << "deactivate";
    EXPECT_EQ("success", answer(activate(), extSlot));
    destroy({extSlot});
    EXPECT_EQ(fed, output(512)) << "destroy";
    EXPECT_EQ("source 512", output(112));
    destroy({link, line, other});
  }
}

// A link slot (30) linked with two slots that share one channel (an E1
// and a BRI trunk slot on channel 14, two mixer inputs on one tdm): the
// one leaving (destroyed or disconnected) leaves the channel and its path
// to the other standing; the other pair's connect again and an "activate"
// find the line fed.
TEST_F(OutputHolders, ALinkSlotLinkedWithTwoSlotsOnOneChannelKeepsItForTheOther) {
  const int tdm3 = mixerUnit() + 3;
  ASSERT_FALSE(HasFatalFailure());
  struct Sharing {
    const char* name;
    std::function<LGCP::Command()> first, second;
    int output;
    bool canFeed;  // a trunk slot may feed the link slot
  };
  const Sharing sharings[] = {
      {"E1 and BRI trunks", [] { return trunk(0, 14); }, [] { return briTrunk(3, 2); }, 14, true},
      {"two mixer inputs", [] { return mixerInput(3); }, [] { return mixerInput(3); }, tdm3, false},
  };
  struct Kind {
    const char* name;
    std::function<LGCP::Command()> create;
    bool firstFeeds;  // the first slot is the link slot's source (else its receiver)
  };
  const Kind kinds[] = {{"hdlc link feeding both", [] { return systest::hdlcLink(4, 5); }, false},
                        {"hdlc link hearing the first", [] { return systest::hdlcLink(4, 5); }, true},
                        {"pstn ss7 hearing the first", [] { return systest::pstnSs7(1); }, true}};
  const long long first = 17, second = 16, link = 30;
  for (const Sharing& sh : sharings) {
    for (const Kind& k : kinds) {
      if (k.firstFeeds && !sh.canFeed) continue;
      for (bool destroyed : {true, false}) {
        SCOPED_TRACE(std::string(sh.name) + ", " + k.name + (destroyed ? ", destroyed" : ", disconnected"));
        ASSERT_EQ("success", answer(sh.first(), first));
        ASSERT_EQ("success", answer(sh.second(), second));
        ASSERT_EQ("success", answer(k.create(), link));
        auto linkFirst = [&] { return k.firstFeeds ? answer(connect(link), first) : answer(connect(first), link); };
        EXPECT_EQ("success", linkFirst());
        EXPECT_EQ("success", answer(connect(second), link));
        const std::string channel = get("/dev/mcc/ctl channels");
        ASSERT_NE("", channel);
        EXPECT_EQ("source " + channel, output(sh.output));

        EXPECT_EQ("success", answer(null(destroyed ? Cmd::destroy : Cmd::disconnect), second));
        EXPECT_EQ(channel, get("/dev/mcc/ctl channels")) << "the channel serves the first";
        EXPECT_EQ("source " + channel, output(sh.output));
        EXPECT_EQ("success", linkFirst());
        EXPECT_EQ("source " + channel, output(sh.output));
        EXPECT_EQ("success", answer(activate(), link));
        EXPECT_EQ(fromMcc(), output(sh.output));
        EXPECT_NE("none", fromMcc());

        destroy({link, first});
        if (!destroyed) destroy({second});
        EXPECT_TRUE(systest::eventually([&] { return get("/dev/mcc/ctl channels").empty(); }));
      }
    }
  }
}

// A link slot connected to itself is refused before anything is undone:
// the link to trunk 19 (line 112) stands with its channel, no frame of a
// link going down or starting again is sent, no "deactivated" comes, and
// the old pair's connect again finds its path. A trunk slot connected to
// itself is looped.
TEST_F(OutputHolders, ASelfConnectOfALinkSlotIsRefusedAndTouchesNothing) {
  struct Kind {
    const char* name;
    std::function<LGCP::Command()> create;
    bool linkFeeds;  // the link slot feeds the line (else it hears it)
  };
  const Kind kinds[] = {{"hdlc link feeding the line", [] { return systest::hdlcLink(4, 5); }, true},
                        {"hdlc link hearing the line", [] { return systest::hdlcLink(4, 5); }, false},
                        {"pstn pri", [] { return systest::pstnIsdn(4); }, false},
                        {"pstn ss7", [] { return systest::pstnSs7(4); }, false},
                        {"pstn bri", [] { return pstnBri(3); }, false}};
  const long long line = 19, link = 30;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const bool bri = std::string(k.name) == "pstn bri";
    const int out = bri ? 14 : 112;
    ASSERT_EQ("success", answer(bri ? briTrunk(3, 2) : trunk(3, 16), line));
    ASSERT_EQ("success", answer(k.create(), link));
    auto linkLine = [&] { return k.linkFeeds ? answer(connect(line), link) : answer(connect(link), line); };
    EXPECT_EQ("success", linkLine());
    if (bri) {
      EXPECT_EQ("success", answer(connect(line), link));
    }
    EXPECT_EQ("success", answer(activate(), link));
    const std::string channel = get("/dev/mcc/ctl channels");
    ASSERT_NE("", channel);
    EXPECT_EQ("source " + channel, output(out));
    // The link's frames so far, whatever it sends while it comes up.
    systest::unread(controller);
    sim("clear /dev/mcc/ctl");

    const Strings got = systest::ask(controller, connect(link), ++seq_, link);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(0u, got.back().find(kConnectFail)) << got.back();
    for (const std::string& g : got) EXPECT_EQ(std::string::npos, g.find("deactivated")) << g;
    EXPECT_EQ(Strings{}, sim("log /dev/mcc/ctl", "ALLOCATE")) << "the channel was opened again";
    EXPECT_EQ(channel, get("/dev/mcc/ctl channels"));
    EXPECT_EQ("source " + channel, output(out));
    EXPECT_EQ("source " + std::to_string(out), output(std::stoi(channel)));
    EXPECT_EQ("success", linkLine()) << "the link stands";
    EXPECT_EQ("source " + channel, output(out));
    EXPECT_EQ(channel, get("/dev/mcc/ctl channels"));
    destroy({link, line});
    EXPECT_TRUE(systest::eventually([&] { return get("/dev/mcc/ctl channels").empty(); }));
  }
  ASSERT_EQ("success", answer(trunk(3, 16), line));
  EXPECT_EQ("success", answer(connect(line), line));
  EXPECT_EQ("source 112", output(112)) << "a trunk looped to itself";
  destroy({line});
}

// A PSTN slot on BRI (30, port 3, channel 14) linked both ways with BRI
// port slot 16: once no link stands (both undone in either order, or the
// port destroyed), the channel's paths are released and it closes; an E1
// trunk slot on channel 14 is not heard.
TEST_F(OutputHolders, APstnSlotOnBriClosesItsChannelOnceNoLinkStands) {
  enum class Way { portFirst, linkFirst, portDestroyed };
  const long long port = 16, link = 30, e1 = 17;
  for (Way way : {Way::portFirst, Way::linkFirst, Way::portDestroyed}) {
    SCOPED_TRACE(way == Way::portFirst ? "port disconnected first"
                 : way == Way::linkFirst ? "link slot disconnected first"
                                         : "port destroyed");
    ASSERT_EQ("success", answer(briTrunk(3, 2), port));
    ASSERT_EQ("success", answer(pstnBri(3), link));
    EXPECT_EQ("success", answer(connect(link), port));
    EXPECT_EQ("success", answer(connect(port), link));
    const std::string channel = get("/dev/mcc/ctl channels");
    ASSERT_NE("", channel);
    EXPECT_EQ("source " + channel, output(14));
    EXPECT_EQ("source 14", output(std::stoi(channel)));

    switch (way) {
      case Way::portFirst:
        EXPECT_EQ("success", answer(null(Cmd::disconnect), port));
        EXPECT_EQ("success", answer(null(Cmd::disconnect), link));
        break;
      case Way::linkFirst:
        EXPECT_EQ("success", answer(null(Cmd::disconnect), link));
        EXPECT_EQ("success", answer(null(Cmd::disconnect), port));
        break;
      case Way::portDestroyed:
        destroy({port});
        break;
    }
    EXPECT_TRUE(systest::eventually([&] { return get("/dev/mcc/ctl channels").empty(); }))
        << "the channel is still open: " << get("/dev/mcc/ctl channels");
    EXPECT_NE("source 14", output(std::stoi(channel)));
    EXPECT_NE("source " + channel, output(14));
    ASSERT_EQ("success", answer(trunk(0, 14), e1));
    EXPECT_NE("source 14", output(std::stoi(channel))) << "the E1 line is not heard";
    destroy({link, e1});
    if (way != Way::portDestroyed) destroy({port});
  }
}

// A connect refused by what the links and channels say (an output another
// link feeds: ext 32 shares receive output 8198 with ext 31, fed from trunk
// 19) starts nothing: no stream is announced, and a modem's call (and so
// its program) is not started.
TEST_F(OutputHolders, ARefusedConnectStartsNothing) {
  struct Kind {
    const char* name;
    std::function<LGCP::Command()> create;
  };
  std::filesystem::create_directories(daemon.path("/usr/local/voice"));
  std::ofstream(daemon.path("/usr/local/voice/a.raw"), std::ios::binary) << std::string(800, 'x');
  const auto dspModem = [] {
    auto* params = new LGCP::CreateParams(Create::modem);
    params->get_modem()->set_cid("5550001");
    params->get_modem()->set_cdid("100");
    return LGCP::Command(Cmd::create, params);
  };
  const Kind kinds[] = {{"file player", [] { return systest::filePlayer({"a.raw"}, 0); }},
                        {"dsp modem", dspModem},
                        {"rtp", [] { return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree()); }},
                        {"trunk", [] { return trunk(0, 11); }}};
  const long long line = 19, fed = 31, refused = 32, source = 20;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ("success", answer(trunk(0, 10), line));
    ASSERT_EQ("success", answer(ext(5, 6), fed));
    ASSERT_EQ("success", answer(activate(), fed));
    ASSERT_EQ("success", answer(ext(7, 6), refused));
    ASSERT_EQ("success", answer(activate(), refused));
    ASSERT_EQ("success", answer(connect(fed), line));
    ASSERT_EQ("success", answer(k.create(), source));
    systest::unread(controller);

    const Strings got = systest::ask(controller, connect(refused), ++seq_, source);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(0u, got.back().find(kConnectFail)) << got.back();
    EXPECT_EQ(1u, got.size()) << "signals with the refusal: " << got.front();
    EXPECT_EQ(Strings{}, systest::unread(controller));
    EXPECT_EQ("source 10", output(8198));
    for (const std::string& m : sim("get /dev/mctl modem 0"))
      EXPECT_EQ(std::string::npos, m.find("answer")) << "the modem's call was started: " << m;
    destroy({source, refused, fed, line});
  }
}

// A link slot paired with an RTP slot that let its timeslot go is refused
// either way, as a plain partner is, and opens no channel.
TEST_F(OutputHolders, ALinkSlotAndASlotWithoutItsChannelAreRefused) {
  struct Kind {
    const char* name;
    std::function<LGCP::Command()> create;
    bool feeds, hears;  // the link slot may be the source, the receiver
  };
  const Kind kinds[] = {{"hdlc link", [] { return systest::hdlcLink(4, 5); }, true, true},
                        {"pstn ss7", [] { return systest::pstnSs7(4); }, true, false},
                        {"pstn pri", [] { return systest::pstnIsdn(4); }, true, false},
                        {"pstn bri", [] { return pstnBri(3); }, true, true}};
  const long long rtpSlot = 20, link = 30;
  ASSERT_EQ("success", answer(systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree()), rtpSlot));
  sim("fail /dev/rtp 0xc02c5200 EIO");
  sim("fail /dev/rtp 0xc02c5200 EIO");
  ASSERT_EQ("error:" + std::to_string(LGCP::ErrorCause::unsupported),
            answer(encoderMode(LGCP::CodecMode::ulaw), rtpSlot));
  const std::string let = output(256);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ("success", answer(k.create(), link));
    if (k.feeds) {
      EXPECT_EQ(kConnectFail, answer(connect(rtpSlot), link));
    }
    if (k.hears) {
      EXPECT_EQ(kConnectFail, answer(connect(link), rtpSlot));
    }
    EXPECT_EQ("", get("/dev/mcc/ctl channels"));
    EXPECT_EQ(let, output(256));
    destroy({link});
  }
  destroy({rtpSlot});
}

// Two mixer inputs on tdm 3 summed by output 5: the one leaving first
// leaves the other in the sum; the last one takes the entry away.
TEST_F(OutputHolders, TwoMixerInputsShareOneSummatorEntry) {
  mixerUnit();
  ASSERT_FALSE(HasFatalFailure());
  for (bool firstLeavesFirst : {true, false}) {
    SCOPED_TRACE(firstLeavesFirst ? "first leaves first" : "second leaves first");
    ASSERT_EQ("success", answer(mixerInput(3, 5), 31));
    ASSERT_EQ("success", answer(mixerInput(3, 5), 32));
    const std::string both = get("/dev/mixer output 0 5");
    EXPECT_NE(std::string::npos, both.find("0.0.3")) << both;
    sim("clear /dev/mixer");
    destroy({firstLeavesFirst ? 31LL : 32LL});
    EXPECT_EQ(both, get("/dev/mixer output 0 5")) << "the other input is still summed";
    destroy({firstLeavesFirst ? 32LL : 31LL});
    EXPECT_EQ(std::string::npos, get("/dev/mixer output 0 5").find("0.0.3"));
    EXPECT_EQ(Strings{}, sim("log /dev/mixer", "= -1"));
  }
}

}  // namespace

// A slot letting its channel go (an ISDN, HDLC, RTP or QSIG B channel) while
// another slot's link stands on it (an ext slot may name any channel as its
// own) leaves that link's path as it is: the channel waits, held by the
// switch, and goes back to its driver once the link goes, so that the next
// holder finds it fresh (a new slot meanwhile gets another one). A repeated
// connect of the standing pair finds its path.
TEST_F(OutputHolders, AChannelLetGoLeavesTheLinkStandingOnItsOutput) {
  const auto rtp = [] { return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree()); };
  // The timeslot a new RTP slot 25 takes, read from the line it feeds.
  const auto nextRtpTimeslot = [&] {
    EXPECT_EQ("success", answer(rtp(), 25));
    EXPECT_EQ("success", answer(trunk(0, 20), 26));
    EXPECT_EQ("success", answer(connect(26), 25));
    const std::string got = output(20);
    destroy({25, 26});
    return got;
  };
  struct Shape {
    const char* name;
    std::function<void()> make;   // the standing link, then the slot that leaves
    std::function<void()> leave;  // the slot lets its channel go
    std::vector<std::pair<int, std::string>> standing;  // outputs of the link, as they must stay
    std::function<void()> again;  // a repeated connect of the standing pair
    std::function<void()> linkGoes;
    std::function<void()> givenBack;  // the channel is its driver's again
  };
  const Shape shapes[] = {
      {"isdn destroyed, ext feeding a BRI port from its channel",
       [&] {
         ASSERT_EQ("success", answer(ext(512 - 8192, 112 - 8192), 21));
         ASSERT_EQ("success", answer(activate(), 21));
         ASSERT_EQ("success", answer(briTrunk(3, 2), 22));
         ASSERT_EQ("success", answer(connect(22), 21));
         ASSERT_EQ("success", answer(systest::isdnLink(3), 20));
         ASSERT_EQ("512", channels());
       },
       [&] { destroy({20}); }, {{14, "source 512"}}, [&] { EXPECT_EQ("success", answer(connect(22), 21)); },
       [&] { destroy({22, 21}); },
       [&] { EXPECT_TRUE(systest::eventually([&] { return channels().empty(); })) << channels(); }},
      {"hdlc opened again, ext feeding a BRI port from its channel",
       [&] {
         ASSERT_EQ("success", answer(ext(512 - 8192, 112 - 8192), 21));
         ASSERT_EQ("success", answer(activate(), 21));
         ASSERT_EQ("success", answer(briTrunk(3, 2), 22));
         ASSERT_EQ("success", answer(connect(22), 21));
         ASSERT_EQ("success", answer(systest::hdlcLink(3, 5), 30));
         ASSERT_EQ("success", answer(activate(), 30));
         ASSERT_EQ("512", channels());
       },
       [&] {
         EXPECT_EQ("success", answer(activate(), 30));
         EXPECT_NE("512", channels()) << "512 waits for the link standing on it";
         destroy({30});
       },
       {{14, "source 512"}}, [&] { EXPECT_EQ("success", answer(connect(22), 21)); }, [&] { destroy({22, 21}); },
       [&] { EXPECT_TRUE(systest::eventually([&] { return channels().empty(); })) << channels(); }},
      {"isdn destroyed, ext linked to itself receiving on its channel",
       [&] {
         ASSERT_EQ("success", answer(ext(256 - 8192, 512 - 8192), 18));
         ASSERT_EQ("success", answer(activate(), 18));
         ASSERT_EQ("success", answer(connect(18), 18));
         ASSERT_EQ("success", answer(systest::isdnLink(3), 20));
         ASSERT_EQ("512", channels());
       },
       [&] { destroy({20}); }, {{512, "source 256"}}, [&] { EXPECT_EQ("success", answer(connect(18), 18)); },
       [&] { destroy({18}); },
       [&] { EXPECT_TRUE(systest::eventually([&] { return channels().empty(); })) << channels(); }},
      {"rtp destroyed, ext linked to itself receiving on its timeslot",
       [&] {
         ASSERT_EQ("success", answer(ext(6, 256 - 8192), 18));
         ASSERT_EQ("success", answer(activate(), 18));
         ASSERT_EQ("success", answer(connect(18), 18));
         ASSERT_EQ("success", answer(rtp(), 20));
       },
       [&] {
         destroy({20});
         EXPECT_NE("source 256", nextRtpTimeslot()) << "256 waits for the link standing on it";
       },
       {{256, "source 8198"}}, [&] { EXPECT_EQ("success", answer(connect(18), 18)); }, [&] { destroy({18}); },
       [&] { EXPECT_EQ("source 256", nextRtpTimeslot()); }},
      {"qsig d destroyed, ext fed by a trunk on the b channel",
       [&] {
         ASSERT_EQ("success", answer(ext(5, 641 - 8192), 40));
         ASSERT_EQ("success", answer(activate(), 40));
         ASSERT_EQ("success", answer(trunk(0, 14), 17));
         ASSERT_EQ("success", answer(connect(40), 17));
         ASSERT_EQ("success", answer(qsigD(), 20));
         ASSERT_EQ("success", answer(qsigB(20, 1), 21));
       },
       [&] { destroy({20}); }, {{641, "source 14"}}, [&] { EXPECT_EQ("success", answer(connect(40), 17)); },
       [&] { destroy({40, 17, 21}); },
       [&] {
         EXPECT_TRUE(systest::eventually([&] { return get("/dev/dsp-data channels").empty(); }))
             << get("/dev/dsp-data channels");
       }},
      {"rtp destroyed, an hdlc link with an ext on its timeslot",
       [&] {
         ASSERT_EQ("success", answer(ext(256 - 8192, 512 - 8192), 19));
         ASSERT_EQ("success", answer(activate(), 19));
         ASSERT_EQ("success", answer(systest::hdlcLink(3, 5), 22));
         ASSERT_EQ("success", answer(connect(22), 19));
         ASSERT_EQ("512", channels());
         ASSERT_EQ("success", answer(rtp(), 20));
       },
       [&] { destroy({20}); }, {{256, "source 512"}, {512, "source 256"}},
       [&] { EXPECT_EQ("success", answer(connect(22), 19)); }, [&] { destroy({22, 19}); },
       [&] { EXPECT_EQ("source 256", nextRtpTimeslot()); }},
      {"qsig d destroyed, an hdlc link on its b channel with an ext on it too",
       [&] {
         ASSERT_EQ("success", answer(qsigD(), 20));
         ASSERT_EQ("success", answer(qsigB(20, 1), 21));
         ASSERT_EQ("success", answer(systest::hdlcLink(3, 5), 30));
         ASSERT_EQ("success", answer(connect(30), 21));
         ASSERT_EQ("512", channels());
         ASSERT_EQ("success", answer(ext(641 - 8192, 641 - 8192), 40));
         ASSERT_EQ("success", answer(activate(), 40));
         ASSERT_EQ("success", answer(connect(30), 40));
       },
       [&] { destroy({20}); }, {{512, "source 641"}, {641, "source 512"}},
       [&] { EXPECT_EQ("success", answer(connect(30), 40)); }, [&] { destroy({30, 40, 21}); },
       [&] {
         EXPECT_TRUE(systest::eventually([&] { return get("/dev/dsp-data channels").empty(); }))
             << get("/dev/dsp-data channels");
         EXPECT_TRUE(systest::eventually([&] { return channels().empty(); })) << channels();
       }},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    s.make();
    if (HasFatalFailure()) return;
    for (auto const& [out, fed] : s.standing) EXPECT_EQ(fed, output(out)) << "output " << out << " before";
    s.leave();
    for (auto const& [out, fed] : s.standing) EXPECT_EQ(fed, output(out)) << "output " << out << " after the leave";
    s.again();
    for (auto const& [out, fed] : s.standing) EXPECT_EQ(fed, output(out)) << "output " << out << " connected again";
    s.linkGoes();
    for (auto const& [out, fed] : s.standing)
      EXPECT_NE(0u, output(out).rfind("source ", 0)) << "output " << out << " once the link went";
    s.givenBack();
  }
}

// A link slot's new controller channel that a standing link names as an
// output (an ext slot receiving on it), or that is the very line it would
// feed, is refused: connectFail (or, at "activate", the same), nothing
// switched, the channel given back.
TEST_F(OutputHolders, ALinkSlotsChannelThatALinkNamesIsRefused) {
  // Ext 40 receives on 512 from trunk 17.
  const auto extOn512 = [&] {
    ASSERT_EQ("success", answer(ext(5, 512 - 8192), 40));
    ASSERT_EQ("success", answer(activate(), 40));
    ASSERT_EQ("success", answer(trunk(0, 14), 17));
    ASSERT_EQ("success", answer(connect(40), 17));
    ASSERT_EQ("source 14", output(512));
  };
  struct Row {
    const char* name;
    std::function<void()> make;
    std::function<std::string()> refused;  // the answer, then the board
    std::vector<std::pair<int, std::string>> board;
    std::vector<long long> slots;
    std::string open = "";  // the channels open after the refusal
  };
  const Row rows[] = {
      {"hdlc connected",
       [&] {
         extOn512();
         ASSERT_EQ("success", answer(systest::hdlcLink(3, 5), 30));
         ASSERT_EQ("success", answer(trunk(2, 16), 19));
       },
       [&] { return answer(connect(30), 19); }, {{512, "source 14"}, {80, "untouched"}}, {30, 19, 40, 17}},
      {"pstn ss7 connected",
       [&] {
         extOn512();
         ASSERT_EQ("success", answer(systest::pstnSs7(2), 30));
         ASSERT_EQ("success", answer(trunk(2, 16), 19));
       },
       [&] { return answer(connect(30), 19); }, {{512, "source 14"}, {80, "untouched"}}, {30, 19, 40, 17}},
      {"hdlc opened again by activate",
       [&] {
         ASSERT_EQ("success", answer(systest::hdlcLink(3, 5), 30));
         ASSERT_EQ("success", answer(trunk(2, 16), 19));
         ASSERT_EQ("success", answer(connect(30), 19));
         ASSERT_EQ("512", channels());
         ASSERT_EQ("success", answer(null(Cmd::disconnect), 30));
         ASSERT_TRUE(systest::eventually([&] { return channels().empty(); })) << channels();
         extOn512();
       },
       [&] { return answer(activate(), 30); }, {{512, "source 14"}}, {30, 19, 40, 17}},
      {"pstn bri-nt feeding the line it is on",
       [&] {
         ASSERT_EQ("success", answer(ext(256 - 8192, 512 - 8192), 17));
         ASSERT_EQ("success", answer(pstnBri(3, true), 20));
         ASSERT_EQ("success", answer(connect(20), 17));
         ASSERT_EQ("success", answer(activate(), 17));
       },
       [&] { return answer(connect(17), 20); }, {{512, kIdle}}, {20, 17}},
      {"hdlc feeding the line it is on",
       [&] {
         ASSERT_EQ("success", answer(ext(14 - 8192, 512 - 8192), 17));
         ASSERT_EQ("success", answer(activate(), 17));
         ASSERT_EQ("success", answer(systest::hdlcLink(3, 5), 20));
       },
       [&] { return answer(connect(17), 20); }, {{512, kIdle}, {14, "untouched"}}, {20, 17}},
      {"pstn bri-nt feeding a line, heard from its own channel",
       [&] {
         ASSERT_EQ("success", answer(pstnBri(3, true), 22));
         ASSERT_EQ("success", answer(trunk(0, 10), 18));
         ASSERT_EQ("success", answer(trunk(0, 11), 21));
         ASSERT_EQ("success", answer(connect(18), 22));
         ASSERT_EQ("success", answer(connect(22), 21));
         ASSERT_EQ("512", channels());
         ASSERT_EQ("success", answer(null(Cmd::disconnect), 22));
         ASSERT_EQ("source 512", output(10));
         ASSERT_EQ("success", answer(ext(512 - 8192, 256 - 8192), 19));
         ASSERT_EQ("success", answer(activate(), 19));
       },
       [&] { return answer(connect(22), 19); }, {{10, "source 512"}}, {22, 18, 21, 19}, "512"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.make();
    if (HasFatalFailure()) return;
    EXPECT_EQ(kConnectFail, r.refused());
    for (auto const& [out, fed] : r.board) EXPECT_EQ(fed, output(out)) << "output " << out;
    EXPECT_TRUE(systest::eventually([&] { return channels() == r.open; })) << "the channels open: " << channels();
    for (long long s : r.slots) EXPECT_EQ("success", answer(null(Cmd::destroy), s)) << "slot " << s;
  }
}

// A link slot linked both ways with one slot whose transmit and receive
// channels differ (ext 17: transmits 642, receives 14) keeps the one line
// of its first link: the link the other way would move its channel to the
// second line, and is refused, whichever way came first.
TEST_F(OutputHolders, ALinkSlotLinkedBothWaysWithOneSlotKeepsOneLine) {
  const long long extSlot = 17, link = 20;
  for (bool feedsFirst : {true, false}) {
    SCOPED_TRACE(feedsFirst ? "the link slot feeds the ext slot first" : "the ext slot feeds the link slot first");
    ASSERT_EQ("success", answer(systest::hdlcLink(3, 5), link));
    ASSERT_EQ("success", answer(ext(642 - 8192, 14 - 8192), extSlot));
    ASSERT_EQ("success", answer(activate(), extSlot));
    const auto first = [&] { return feedsFirst ? answer(connect(extSlot), link) : answer(connect(link), extSlot); };
    const auto second = [&] { return feedsFirst ? answer(connect(link), extSlot) : answer(connect(extSlot), link); };
    ASSERT_EQ("success", first());
    const int line = feedsFirst ? 14 : 642;
    const std::string channel = get("/dev/mcc/ctl channels");
    ASSERT_FALSE(channel.empty());
    EXPECT_EQ("source " + channel, output(line));
    EXPECT_EQ("source " + std::to_string(line), output(std::stoi(channel)));
    const std::string otherLine = output(feedsFirst ? 642 : 14);

    EXPECT_EQ(kConnectFail, second());
    EXPECT_EQ(channel, get("/dev/mcc/ctl channels"));
    EXPECT_EQ("source " + channel, output(line)) << "the first link's line is fed";
    EXPECT_EQ("source " + std::to_string(line), output(std::stoi(channel)));
    EXPECT_EQ(otherLine, output(feedsFirst ? 642 : 14));
    destroy({link, extSlot});
  }
}

// An HDLC link slot fed from a line (trunk 17, channel 14) re-routed to
// another source on the same line (BRI port 16 on channel 14) keeps its
// channel open and switched: no new channel, the line fed throughout.
TEST_F(OutputHolders, AnHdlcLinkReRoutedOntoItsLineKeepsItsChannel) {
  const long long trunkSlot = 17, port = 16, link = 22;
  ASSERT_EQ("success", answer(trunk(0, 14), trunkSlot));
  ASSERT_EQ("success", answer(briTrunk(3, 2), port));
  ASSERT_EQ("success", answer(systest::hdlcLink(3, 5), link));
  ASSERT_EQ("success", answer(connect(link), trunkSlot));
  const std::string channel = channels();
  ASSERT_NE("", channel);
  EXPECT_EQ("source " + channel, output(14));
  sim("clear /dev/mcc/ctl");

  EXPECT_EQ("success", answer(connect(link), port));
  EXPECT_EQ(Strings{}, sim("log /dev/mcc/ctl", "ALLOCATE")) << "the channel was opened again";
  EXPECT_EQ(channel, channels());
  EXPECT_EQ("source " + channel, output(14));
  EXPECT_EQ("source 14", output(std::stoi(channel)));

  // The link going for good closes it.
  EXPECT_EQ("success", answer(null(Cmd::disconnect), link));
  EXPECT_TRUE(systest::eventually([&] { return channels().empty(); })) << channels();
  EXPECT_NE(0u, output(14).rfind("source ", 0)) << output(14);
  destroy({link, port, trunkSlot});
}
