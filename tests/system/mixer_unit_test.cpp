// A mixer unit that vanishes and is found again, through the whole daemon,
// read back from the simulated mixer ("get /dev/mixer output U N") and the
// switch ("get /dev/hal output N"): the slots of the unit gone stay until
// the controller destroys them, and nothing they do reaches the unit found
// again. Their destroy leaves the sums of the new slots as they are, and a
// new slot is not made on a timeslot an old slot is still on (its paths
// still stand) until that slot is gone.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::connect;
using systest::null;
using systest::trunk;
using Cmd = LGCP::Command::Id;

// Unit 0's mixer slots.
LGCP::Command mixerIn(int channel, int summator) { return systest::mixerIn(0, channel, summator); }
LGCP::Command mixerOut(int channel, std::vector<std::pair<int, int>> const& inputs) {
  return systest::mixerOut(0, channel, inputs);
}

const std::string kRefused = "error:" + std::to_string(LGCP::ErrorCause::insufficientResources);

class MixerUnitGoneAndBack : public systest::DaemonTest {
 protected:
  std::string answer(const LGCP::Command& c, long long slot) {
    return systest::answerTo(controller, c, ++seq_, slot);
  }
  // What output n of unit 0 sums: "0.0.5@200", "" for nothing.
  std::string sums(int n) { return get("/dev/mixer output 0 " + std::to_string(n)); }
  // "source 771", "byte 213", "off" or "untouched".
  std::string output(int channel) { return get("/dev/hal output " + std::to_string(channel)); }

  long long seq_ = 0;
};

// Slot 20 of unit 0, on a path with trunk 0 timeslot 10 (slot 19, line 10):
// an output feeds the line, an input is fed from it. The unit vanishes and
// is found again at the next two resource reports; slot 22 is made on the
// unit found again while 20 lives. 20's destroy leaves what 22 sums (no
// clear or removal of the unit gone reaches it); 22 on 20's tdm is refused
// while 20 lives, made once 20 is gone, and heard on no line.
TEST_F(MixerUnitGoneAndBack, ASlotOfTheUnitGoneReachesNothingOfTheUnitFoundAgain) {
  const int first = std::stoi(get("/dev/mixer first-timeslot"));
  struct Case {
    const char* name;
    LGCP::Command old;
    bool oldIsOutput;
    int oldTdm;
    LGCP::Command fresh;
    bool refused;  // while the old slot lives
    int output;    // the output of the unit found again that 22 sums into
    std::string summed;
  };
  const Case cases[] = {
      {"an output gone, an input summed into its output again", mixerOut(3, {{5, 100}}), true, 3, mixerIn(7, 3),
       false, 3, "0.0.7@32767"},
      {"an input gone, an output summing its input again", mixerIn(5, 3), false, 5, mixerOut(3, {{5, 200}}), false,
       3, "0.0.5@200"},
      {"an output gone, an output on its tdm", mixerOut(3, {{5, 100}}), true, 3, mixerOut(3, {{6, 200}}), true, 3,
       "0.0.6@200"},
      {"an input gone, an input on its tdm", mixerIn(5, 3), false, 5, mixerIn(5, 4), true, 4, "0.0.5@32767"},
  };
  const long long line = 19, old = 20, fresh = 22;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int timeslot = first + c.oldTdm;
    // The path the old slot is on: the line fed from its timeslot, or its
    // timeslot fed from the line.
    const int pathOutput = c.oldIsOutput ? 10 : timeslot;
    const std::string fed = "source " + std::to_string(c.oldIsOutput ? timeslot : 10);
    const std::string idle = c.oldIsOutput ? "byte 213" : "off";

    sim("set /dev/mixer unit 0 32 8");
    ASSERT_EQ("success", answer(null(Cmd::query), -1));
    ASSERT_EQ("success", answer(trunk(0, 10), line));
    ASSERT_EQ("success", answer(c.old, old));
    if (c.oldIsOutput) {
      ASSERT_EQ("success", answer(connect(line), old));
    } else {
      ASSERT_EQ("success", answer(connect(old), line));
    }
    ASSERT_EQ(fed, output(pathOutput));

    sim("vanish /dev/mixer 0");
    ASSERT_EQ("success", answer(null(Cmd::query), -1));
    sim("set /dev/mixer unit 0 32 8");
    ASSERT_EQ("success", answer(null(Cmd::query), -1));

    EXPECT_EQ(c.refused ? kRefused : "success", answer(c.fresh, fresh));
    EXPECT_EQ(c.refused ? "" : c.summed, sums(c.output));
    EXPECT_EQ(fed, output(pathOutput)) << "the old slot's path stands while it lives";

    EXPECT_EQ("success", answer(null(Cmd::destroy), old));
    EXPECT_EQ(c.refused ? "" : c.summed, sums(c.output)) << "the old slot reached the unit found again";
    EXPECT_EQ(idle, output(pathOutput));

    if (c.refused) {
      EXPECT_EQ("success", answer(c.fresh, fresh)) << "the timeslot is free once the old slot is gone";
      EXPECT_EQ(c.summed, sums(c.output));
      EXPECT_EQ(idle, output(pathOutput)) << "the new slot is on no path";
    }
    EXPECT_EQ("success", answer(null(Cmd::destroy), fresh));
    EXPECT_EQ("success", answer(null(Cmd::destroy), line));
    EXPECT_EQ("", sums(c.output));
  }
}

}  // namespace
