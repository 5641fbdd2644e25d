// A PSTN signalling-link slot's lines through the whole daemon, read back
// from the simulated switch ("get /dev/hal output N") after every step. On
// BRI the channel hears its source's line only while that link stands: once
// it goes (disconnected, the source destroyed or replaced, the slot fed from
// another source) the channel's output no longer carries the line, the
// source's channel is free at once, and a later call on the old line is not
// heard, while the link to the receiver keeps its path. Two receivers on the
// line the channel feeds: the one leaving leaves the line, its path and the
// running link to the other. On E1 a new source on the line the channel
// serves keeps the running link on its channel, and a channel closed with a
// link dropped under it says "deactivated".
#include <gtest/gtest.h>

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

LGCP::Command rtp() { return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree()); }

const std::string kConnectFail = "error:" + std::to_string(LGCP::ErrorCause::connectFail);

bool has(Strings const& lines, std::string const& a, std::string const& b) {
  for (const std::string& l : lines)
    if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
  return false;
}

class PstnLines : public systest::SwitchTest {
 protected:
  // The answer and the signals with it.
  Strings ask(const LGCP::Command& c, long long slot) { return systest::ask(controller, c, ++seq_, slot); }
  using SwitchTest::output;
  std::string output(const std::string& channel) { return get("/dev/hal output " + channel); }
  // The channel feeding output out; "" when none does.
  std::string feeding(int out) {
    const std::string o = output(out);
    return o.rfind("source ", 0) == 0 ? o.substr(7) : "";
  }
  // Every slot gone, every channel closed and every timeslot given back.
  void allGone() {
    EXPECT_TRUE(systest::eventually([&] { return channels().empty(); })) << channels();
    EXPECT_TRUE(systest::eventually([&] { return sim("timeslots /dev/rtp").empty(); }));
  }
};

// PSTN 30 on BRI port 3 (user or network side) hears source 18 and feeds
// trunk 22 (0/14, output 14). The link from 18 goes: 30 disconnected, 18
// destroyed, 18 replaced by a create on its number, or 30 fed from trunk 19
// (0/11). The channel no longer hears 18's line, 14 still carries the
// channel, the old line's slot (18, or a new one of the kind on the same
// line) called with trunk 25 (3/16) is not heard, and an RTP timeslot or an
// ISDN slot's channel that went is given back at once.
TEST_F(PstnLines, APstnSlotOnBriStopsHearingASourceThatWent) {
  const int tdm5 = mixerUnit() + 5;
  ASSERT_FALSE(HasFatalFailure());
  struct Source {
    const char* name;
    std::function<LGCP::Command()> create;
    bool receives;  // may be fed from trunk 25
  };
  const Source sources[] = {{"trunk", [] { return trunk(0, 10); }, true},
                            {"rtp", rtp, true},
                            {"mixerOut", [] { return systest::mixerOut(0, 5); }, false},
                            {"isdn", [] { return systest::isdnLink(1); }, true}};
  enum class Way { disconnected, destroyed, replaced, rerouted };
  const std::pair<Way, const char*> ways[] = {{Way::disconnected, "30 disconnected"},
                                              {Way::destroyed, "source destroyed"},
                                              {Way::replaced, "source replaced"},
                                              {Way::rerouted, "30 fed from 19"}};
  const long long src = 18, other = 19, receiver = 22, next = 24, call = 25, link = 30;
  for (bool network : {false, true}) {
    for (const Source& s : sources) {
      for (auto [way, wayName] : ways) {
        SCOPED_TRACE(std::string(network ? "bri-nt, " : "bri, ") + s.name + ", " + wayName);
        ASSERT_EQ("success", answer(s.create(), src));
        ASSERT_EQ("success", answer(pstnBri(3, network), link));
        ASSERT_EQ("success", answer(trunk(0, 14), receiver));
        ASSERT_EQ("success", answer(trunk(0, 11), other));
        ASSERT_EQ("success", answer(trunk(3, 16), call));
        EXPECT_EQ("success", answer(connect(link), src));
        EXPECT_EQ("success", answer(connect(receiver), link));
        const std::string ch = feeding(14);
        ASSERT_NE("", ch);
        const std::string line = feeding(std::stoi(ch));
        ASSERT_NE("", line);
        if (std::string(s.name) == "trunk") {
          EXPECT_EQ("10", line);
        }
        if (std::string(s.name) == "mixerOut") {
          EXPECT_EQ(std::to_string(tdm5), line);
        }

        bool srcStands = true;
        switch (way) {
          case Way::disconnected:
            EXPECT_EQ("success", answer(null(Cmd::disconnect), link));
            break;
          case Way::destroyed:
            EXPECT_EQ("success", answer(null(Cmd::destroy), src));
            srcStands = false;
            break;
          case Way::replaced:
            EXPECT_EQ("success", answer(trunk(0, 12), src));
            break;
          case Way::rerouted:
            EXPECT_EQ("success", answer(connect(link), other));
            break;
        }
        const std::string now = feeding(14);
        if (way == Way::rerouted) {
          ASSERT_NE("", now);
          EXPECT_EQ("source 11", output(now));
        } else {
          EXPECT_EQ(ch, now) << "the link to 22 keeps its path";
          EXPECT_NE("source " + line, output(ch)) << "the old line is heard";
        }
        // What fed the channel is free at once.
        if (way == Way::destroyed || way == Way::replaced) {
          if (std::string(s.name) == "rtp") {
            EXPECT_EQ(Strings{}, sim("timeslots /dev/rtp"));
          }
          if (std::string(s.name) == "isdn") {
            EXPECT_EQ(now, channels());
          }
        }

        // A later call on the old line.
        long long old = src;
        if (way == Way::destroyed || way == Way::replaced) {
          old = next;
          ASSERT_EQ("success", answer(s.create(), old));
        }
        EXPECT_EQ("success", answer(connect(call), old));
        if (s.receives) {
          EXPECT_EQ("success", answer(connect(old), call));
        }
        EXPECT_EQ(now, feeding(14));
        EXPECT_NE("source " + line, output(now)) << "the call on the old line is heard";
        if (way == Way::rerouted) {
          EXPECT_EQ("source 11", output(now));
        }

        destroy({link, receiver, other, call, old});
        if (srcStands && old != src) destroy({src});
        allGone();
      }
    }
  }
}

// PSTN 30 on BRI port 3 feeds two slots receiving on channel 14, BRI port
// 16 (3/2, also 30's source) and trunk 17 (0/14). One leaves: 17
// disconnected or destroyed, 16 disconnected (its link from 30 goes) or
// destroyed (both its links go). While a link from 30 stands, 14 stays fed
// from the channel; while 16 still feeds 30 the link runs on ("deactivated"
// does not come) on the same channel. "activate" then switches the channel
// to the line both ways as the standing links say, and the leaver's links
// made again find their paths.
TEST_F(PstnLines, APstnSlotOnBriFeedingTwoSlotsOnOneLineKeepsIt) {
  enum class Leave { disconnect17, destroy17, disconnect16, destroy16 };
  const std::pair<Leave, const char*> leaves[] = {{Leave::disconnect17, "17 disconnected"},
                                                  {Leave::destroy17, "17 destroyed"},
                                                  {Leave::disconnect16, "16 disconnected"},
                                                  {Leave::destroy16, "16 destroyed"}};
  const long long port = 16, e1 = 17, link = 30;
  for (bool network : {false, true}) {
    for (auto [leave, leaveName] : leaves) {
      SCOPED_TRACE(std::string(network ? "bri-nt, " : "bri, ") + leaveName);
      ASSERT_EQ("success", answer(briTrunk(3, 2), port));
      ASSERT_EQ("success", answer(trunk(0, 14), e1));
      ASSERT_EQ("success", answer(pstnBri(3, network), link));
      EXPECT_EQ("success", answer(connect(link), port));
      EXPECT_EQ("success", answer(connect(port), link));
      EXPECT_EQ("success", answer(connect(e1), link));
      const std::string ch = feeding(14);
      ASSERT_NE("", ch);
      EXPECT_EQ("source 14", output(ch));

      Strings got;
      switch (leave) {
        case Leave::disconnect17: got = ask(null(Cmd::disconnect), e1); break;
        case Leave::destroy17: got = ask(null(Cmd::destroy), e1); break;
        case Leave::disconnect16: got = ask(null(Cmd::disconnect), port); break;
        case Leave::destroy16: got = ask(null(Cmd::destroy), port); break;
      }
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(0u, got.back().find("success")) << got.back();
      EXPECT_EQ(ch, feeding(14)) << "the other receiver's path";
      if (leave == Leave::destroy16) {
        EXPECT_NE("source 14", output(ch)) << "16's line is heard";
      } else {
        EXPECT_FALSE(has(got, "deactivated", "slot=30")) << "the link stopped";
        EXPECT_EQ(ch, channels());
        EXPECT_EQ("source 14", output(ch));
      }

      EXPECT_EQ("success", answer(activate(), link));
      const std::string again = feeding(14);
      EXPECT_NE("", again) << "14 idle under the link from 30";
      EXPECT_EQ(again, channels());
      if (leave != Leave::destroy16 && !again.empty()) {
        EXPECT_EQ("source 14", output(again));
      }

      // The leaver's links again, and those that stood.
      switch (leave) {
        case Leave::disconnect17:
        case Leave::disconnect16:
          EXPECT_EQ("success", answer(connect(e1), link));
          EXPECT_EQ("success", answer(connect(port), link));
          EXPECT_EQ("success", answer(connect(link), port));
          break;
        case Leave::destroy17:
          ASSERT_EQ("success", answer(trunk(0, 14), e1));
          EXPECT_EQ("success", answer(connect(e1), link));
          EXPECT_EQ("success", answer(connect(link), port));
          break;
        case Leave::destroy16:
          EXPECT_EQ("success", answer(connect(link), e1));
          EXPECT_EQ("success", answer(connect(e1), link));
          break;
      }
      const std::string last = feeding(14);
      EXPECT_NE("", last) << "14 idle under the link from 30";
      EXPECT_EQ(last, channels());
      if (!last.empty()) {
        EXPECT_EQ("source 14", output(last));
      }

      destroy({link, e1});
      if (leave != Leave::destroy16) destroy({port});
      allGone();
    }
  }
}

// PSTN 30 on BRI port 3 hears trunk 18 (0/10) and feeds BRI port 16 (3/2)
// on the channel after ISDN slot 19's; 19 goes, and ext slot 17 connected
// to itself stands on 19's old channel. 30 fed from trunk 22 (0/11) would
// get that channel: the connect is refused with connectFail before the
// link stops, so the link runs on ("deactivated" does not come) on its
// channel, which hears 18's line and feeds 16 as before. Once 17 goes the
// same connect moves the link onto the new line.
TEST_F(PstnLines, APstnSlotOnBriReRoutedOntoARefusedChannelKeepsItsLine) {
  const long long isdn = 19, self = 17, src = 18, next = 22, port = 16, link = 30;
  for (bool network : {false, true}) {
    SCOPED_TRACE(network ? "bri-nt" : "bri");
    ASSERT_EQ("success", answer(systest::isdnLink(3), isdn));
    const std::string taken = channels();
    ASSERT_NE("", taken);
    ASSERT_EQ("success", answer(trunk(0, 10), src));
    ASSERT_EQ("success", answer(trunk(0, 11), next));
    ASSERT_EQ("success", answer(briTrunk(3, 2), port));
    ASSERT_EQ("success", answer(pstnBri(3, network), link));
    EXPECT_EQ("success", answer(connect(link), src));
    EXPECT_EQ("success", answer(connect(port), link));
    const std::string ch = feeding(14);
    ASSERT_NE("", ch);
    ASSERT_NE(taken, ch);
    EXPECT_EQ("source 10", output(ch));
    destroy({isdn});
    // -7680 names channel 512, the first the driver hands out.
    ASSERT_EQ("512", taken);
    ASSERT_EQ("success", answer(ext(6, -7680), self));
    ASSERT_EQ("success", answer(activate(), self));
    ASSERT_EQ("success", answer(connect(self), self));
    systest::unread(controller);

    const Strings got = ask(connect(link), next);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(0u, got.back().find(kConnectFail)) << got.back();
    EXPECT_FALSE(has(got, "deactivated", "slot=30")) << "the link stopped";
    EXPECT_EQ(ch, channels());
    EXPECT_EQ("source 10", output(ch)) << "the old line is not heard";
    EXPECT_EQ("source " + ch, output(14));
    EXPECT_EQ("source 8198", output(512));

    destroy({self});
    EXPECT_EQ("success", answer(connect(link), next));
    const std::string now = feeding(14);
    ASSERT_NE("", now);
    EXPECT_EQ("source 11", output(now));

    destroy({link, src, next, port});
    allGone();
  }
}

// E1 links (SS7, primary-rate ISDN) 30 linked both ways with trunk 17 (0/14)
// and feeding BRI port 16 (3/2, also channel 14). 30 fed from 16 instead,
// and from 17 again: the line stays the same, so the link runs on: no
// "deactivated", no new channel, the paths as they were.
TEST_F(PstnLines, AnE1PstnSlotFedFromTheSameLineKeepsItsLink) {
  const std::pair<const char*, std::function<LGCP::Command()>> kinds[] = {
      {"ss7", [] { return systest::pstnSs7(1); }}, {"pri", [] { return systest::pstnIsdn(1); }}};
  const long long port = 16, e1 = 17, link = 30;
  for (const auto& [name, create] : kinds) {
    SCOPED_TRACE(name);
    ASSERT_EQ("success", answer(trunk(0, 14), e1));
    ASSERT_EQ("success", answer(briTrunk(3, 2), port));
    ASSERT_EQ("success", answer(create(), link));
    EXPECT_EQ("success", answer(connect(link), e1));
    EXPECT_EQ("success", answer(connect(e1), link));
    EXPECT_EQ("success", answer(connect(port), link));
    const std::string ch = feeding(14);
    ASSERT_NE("", ch);
    EXPECT_EQ("source 14", output(ch));
    systest::unread(controller);

    for (long long source : {port, e1}) {
      SCOPED_TRACE("fed from " + std::to_string(source));
      sim("clear /dev/mcc/ctl");
      const Strings got = ask(connect(link), source);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(0u, got.back().find("success")) << got.back();
      EXPECT_FALSE(has(got, "deactivated", "slot=30")) << "the link stopped";
      EXPECT_EQ(Strings{}, sim("log /dev/mcc/ctl", "ALLOCATE")) << "the channel was opened again";
      EXPECT_EQ(ch, channels());
      EXPECT_EQ("source " + ch, output(14));
      EXPECT_EQ("source 14", output(ch));
    }
    destroy({link, e1, port});
    allGone();
  }
}

// E1 links 30, activated, feeding QSIG B slot 21 alone: the D slot 20
// destroyed takes 21's channel and so the link; 30's channel closes and
// the controller hears "deactivated", as when 21 is disconnected.
TEST_F(PstnLines, AnE1PstnSlotWhoseChannelClosesWithADroppedLinkSaysSo) {
  const std::pair<const char*, std::function<LGCP::Command()>> kinds[] = {
      {"ss7", [] { return systest::pstnSs7(1); }}, {"pri", [] { return systest::pstnIsdn(1); }}};
  const long long d = 20, b = 21, link = 30;
  for (const auto& [name, create] : kinds) {
    for (bool dropped : {true, false}) {
      SCOPED_TRACE(std::string(name) + (dropped ? ", D slot destroyed" : ", B slot disconnected"));
      ASSERT_EQ("success", answer(qsigD(), d));
      ASSERT_EQ("success", answer(qsigB(d, 1), b));
      const std::string dChannel = channels();
      ASSERT_EQ("success", answer(create(), link));
      EXPECT_EQ("success", answer(connect(b), link));
      EXPECT_EQ("success", answer(activate(), link));
      EXPECT_NE(dChannel, channels());
      systest::unread(controller);

      const Strings got = dropped ? ask(null(Cmd::destroy), d) : ask(null(Cmd::disconnect), b);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(0u, got.back().find("success")) << got.back();
      EXPECT_TRUE(has(got, "deactivated", "slot=30"));
      const std::string left = dropped ? "" : dChannel;
      EXPECT_TRUE(systest::eventually([&] { return channels() == left; })) << channels();

      destroy({link});
      if (dropped) {
        destroy({b});
      } else {
        destroy({b, d});
      }
      allGone();
    }
  }
}

}  // namespace
