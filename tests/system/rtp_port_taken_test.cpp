// An RTP create whose local port another program bound between the test's
// look for a free one and the daemon's bind: the daemon refuses it, and the
// tests' helper sends it again on a new port, only for that refusal and a
// bounded number of times.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/UdpSocket.h"

namespace {

using Strings = std::vector<std::string>;

class RtpPortTaken : public systest::DaemonTest {
 protected:
  RtpPortTaken() : DaemonTest(SimSocket::atStart) {}
};

TEST_F(RtpPortTaken, TheCreateIsMadeAgainOnANewPortOnlyWhileItsPortWasTaken) {
  struct Case {
    const char* what;
    int taken;          // the first attempts go to a port the test holds
    const char* fault;  // planted before the create; "" for none
    int attempts;       // sent in all
    bool made;
  } const cases[] = {
      {"free at once", 0, "", 1, true},
      {"taken once", 1, "", 2, true},
      {"taken four times", 4, "", 5, true},
      {"taken every time", 100, "", 5, false},
      {"refused by the driver", 0, "fail /dev/rtp open EIO", 1, false},
      {"taken, then refused by the driver", 1, "fail /dev/rtp open EIO", 2, false},
  };
  long long seq = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.fault) sim(c.fault);
    ++seq;
    int attempts = 0;
    std::vector<std::unique_ptr<UdpSocket>> held;  // the other program's binds of the RTCP port
    Strings const got = systest::againWhilePortTaken(daemon, [&] {
      unsigned local = UdpSocket::rtpPortBelowFree();
      if (attempts++ < c.taken) {
        held.push_back(std::make_unique<UdpSocket>());
        local = held.back()->port() - 1u;
      }
      return systest::ask(controller, systest::rtp(UdpSocket::rtpPortBelowFree(), local), seq, 1);
    });
    EXPECT_EQ(c.attempts, attempts) << daemon.err();
    std::string const answer = systest::answerIn(got, seq);
    if (c.made) {
      EXPECT_EQ("success", answer) << ::testing::PrintToString(got);
      EXPECT_EQ("success", systest::answerTo(controller, systest::null(LGCP::Command::Id::destroy), ++seq, 1));
    } else {
      EXPECT_EQ(0u, answer.rfind("error:", 0)) << ::testing::PrintToString(got);
      EXPECT_EQ("error:3", systest::answerTo(controller, systest::null(LGCP::Command::Id::destroy), ++seq, 1))
          << "no slot was made";
    }
    EXPECT_TRUE(sim("files /dev/rtp").empty());
  }
}

}  // namespace
