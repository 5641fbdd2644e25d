// ISDN::LAPD log output: the prefix, the state-change line and its levels,
// the frame traces, what level 0 still prints, and the printed forms of a
// status and the counters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "tests/isdn/LapdHarness.h"

namespace lapdtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects what goes to the log stream.
class LogCapture {
 public:
  // The buffer swap needs text_ to exist already, so text_ is declared before saved_. rdbuf()
  // hands back the previous buffer, which saved_ keeps.
  LogCapture() : saved_(std::clog.rdbuf(text_.rdbuf())) {}
  // Without this, std::clog would go on writing into the buffer of a destroyed text_.
  ~LogCapture() { std::clog.rdbuf(saved_); }
  // Reading also empties the buffer, so each call returns only what was logged since the one
  // before.
  std::string take() {
    std::string s = text_.str();
    text_.str("");
    return s;
  }
  // Built on take(), so lines that do not match are discarded too and a second call cannot find
  // them. The default "" is found in every line and keeps them all, blank ones included.
  Strings lines(const char* containing = "") {
    Strings out;
    std::istringstream is(take());
    for (std::string line; std::getline(is, line);)
      if (line.find(containing) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
};

TEST(LapdLog, StateChangeLineAndPrefix) {
  LinkHarness h;
  h.make(Side::user, false, 2);
  // Set after make() and before the capture; this is the number expected in brackets, where the
  // other tests see 0.
  h.link->link_id = 3;
  LogCapture log;
  h.owner.activate();
  // The request line is logged before the transition and names the old state. The change line has
  // no state in its prefix because it gives both itself.
  EXPECT_THAT(log.lines(), ElementsAre("LAPD[3] (TEI assigned): DL-ESTABLISH",
                                       "LAPD[3] : change state \"TEI assigned\" -> \"Awaiting establishment\""));
}

// Changes between states 6 and 7 show from level 4 only; the others from 2.
TEST(LapdLog, TimerRecoveryChangesShowAtLevelFour) {
  for (unsigned level : {1u, 2u, 4u}) {
    SCOPED_TRACE(level);
    LinkHarness h;
    h.make(Side::user, false, level);
    LogCapture log;
    // Three changes follow: SABME takes state 3 to 6, the T203 expiry 6 to 7, and the RR with F=1
    // 7 back to 6. Level 2 must show just the first.
    h.rx(cmd("SABME", true));
    h.advance(LAPD::T203_ms);
    h.rx(resp("RR", true, 0));
    // The filter is needed because level 4 also prints the frame traces.
    Strings changes = log.lines("change state");
    if (level == 1) {
      EXPECT_THAT(changes, ElementsAre());
    } else if (level == 2) {
      EXPECT_THAT(changes, ElementsAre("LAPD[0] : change state \"TEI assigned\" -> \"Multiple frame established\""));
    } else {
      EXPECT_THAT(changes, ElementsAre("LAPD[0] : change state \"TEI assigned\" -> \"Multiple frame established\"",
                                       "LAPD[0] : change state \"Multiple frame established\" -> \"Timer recovery\"",
                                       "LAPD[0] : change state \"Timer recovery\" -> \"Multiple frame established\""));
    }
  }
}

// From level 3 every frame received and sent is traced with the decoder's
// text; the direction follows the side.
TEST(LapdLog, FrameTraces) {
  {
    LinkHarness h;
    h.make(Side::user, false, 3);
    LogCapture log;
    h.rx(cmd("SABME", true));
    // The exact text also fixes the order: the answer is traced while the link is still in the old
    // state, then comes the change, and only the queue line carries the new state.
    EXPECT_EQ(log.take(),
              "LAPD[0] (TEI assigned): rx: 02 01 7F\nframe network->user SFrame tei = 0 (7F )\n\n"
              "LAPD[0] (TEI assigned): tx:  02 01 73\nframe user->network SFrame tei = 0 (73 )\n\n"
              "LAPD[0] : change state \"TEI assigned\" -> \"Multiple frame established\"\n"
              "LAPD[0] (Multiple frame established): outgoing queue empty.\n");
  }
  {
    LinkHarness h;
    h.make(Side::network, false, 3);
    // The link is brought up before the capture starts, so the establishment traces stay out of
    // the text.
    h.rx(cmd("SABME", true));
    LogCapture log;
    h.send({0x08, 0x01, 0x01, 0x05});
    EXPECT_THAT(log.take(), HasSubstr("LAPD[0] (Multiple frame established): add to tx queue: 08 01 01 05\n"
                                      "LAPD[0] (Multiple frame established): tx:  02 01 00 00 08 01 01 05\n"
                                      "frame network->user IFrame tei = 0\n"
                                      "callref 1 caller size 4 message type SETUP\n\n"));
  }
}

// Level 0 still reports T203, refused sends and dropped messages.
TEST(LapdLog, LevelZero) {
  LinkHarness h;
  h.make(Side::user, false, 0);
  LogCapture log;
  h.rx(cmd("SABME", true));
  // The poll sent at T203 is refused, giving "tx full". The link enters timer recovery all the
  // same, as the prefix of the MDL-REMOVE line shows.
  h.channel.refuse = 1;
  h.advance(LAPD::T203_ms);
  h.link->mdl_remove();
  EXPECT_THAT(log.lines(), ElementsAre("LAPD[0] (Multiple frame established): T203.",
                                       "LAPD[0] (Multiple frame established): tx full",
                                       "LAPD[0] (Timer recovery): MDL-REMOVE"));
  // No TEI arrives, so nothing leaves the queue: it takes 128 messages, and the 129th gives the
  // single overflow line.
  for (int i = 0; i < 129; ++i) h.send({0x08});
  EXPECT_THAT(log.lines(), ElementsAre("LAPD[0] (Assign awaiting TEI): discard outgoing message: buffer overflow"));
}

TEST(LapdLog, PrintedForms) {
  LinkHarness h;
  h.make(Side::network, false, 0);
  std::ostringstream os;
  h.link->status()->out(os);
  EXPECT_EQ(os.str(),
            "current status\n"
            "   - state: TEI assigned\n"
            "   - self: TEI=0, SAPI=0, busy=0\n"
            "   - peer: TEI=0, SAPI=0, busy=0\n"
            "   - counters: VS=0, VA=0, VR=0, RC=0\n"
            "   - internal signals: AckRQ=0, RetrRQ=0, QueuedUp=0\n"
            "   - flags: L3Initiated=0, Establishable=1, RejectException=0\n"
            "   - timers: T200 stopped, T202 stopped, T203 stopped");

  h.owner.activate();
  // 0xFC >> 2 is 63 and 0xFF >> 1 is 127. F is clear in 0x0F, and the link keeps awaiting
  // establishment with T200 running.
  h.rx(Bytes{0xFC, 0xFF, 0x0F});  // DM from SAPI 63 TEI 127: peer fields only
  std::ostringstream st;
  h.link->status()->out(st);
  EXPECT_THAT(st.str(), HasSubstr("   - state: Awaiting establishment\n   - self: TEI=0, SAPI=0, busy=0\n"
                                  "   - peer: TEI=127, SAPI=63, busy=0\n"));
  EXPECT_THAT(st.str(), HasSubstr("   - flags: L3Initiated=1, Establishable=1, RejectException=0\n"
                                  "   - timers: T200 running, T202 stopped, T203 stopped"));

  // The first three expiries repeat the SABME and the fourth gives up; all four are counted, while
  // errors stays 0.
  for (int i = 0; i < 4; ++i) h.advance(LAPD::T200_ms);
  std::ostringstream counters;
  h.link->stats().out(counters);
  // The counters begin with a newline and the status ends without one, so the two can be printed
  // one after the other.
  EXPECT_EQ(counters.str(),
            "\n   - timers expire count: T200: 4, T202: 0, T203: 0"
            "\n   - errors: 0, retrains: 0"
            "\n   - queue overflows: out: 0, ack: 0");

  std::ostringstream sides;
  sides << Side::user << " " << Side::network;
  EXPECT_EQ(sides.str(), "user network");
  EXPECT_STREQ(ISDN::statetext(7), "Timer recovery");
  // State 7 is the highest with a name; a number past it yields a fixed text.
  EXPECT_STREQ(ISDN::statetext(8), "(unknown)");
  EXPECT_STREQ(LAPD::error_text(3), "Other - Unknown");
  EXPECT_STREQ(h.link->name().name(), "ISDN::LAPD");
}

}  // namespace
}  // namespace lapdtest
