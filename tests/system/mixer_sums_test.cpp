// What a mixer output sums while input and output slots on it come and go,
// through the whole daemon, read back from the simulated mixer ("get
// /dev/mixer output 0 5") after every step: an entry stays while an input
// slot is summed there or the output slot's create lists it, at the gain of
// the slot made last; an output create the unit cannot sum together with
// its live inputs is refused and leaves them summed.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::null;
using Cmd = LGCP::Command::Id;
using Strings = std::vector<std::string>;

constexpr int kOutput = 5;

// Unit 0's mixer slots; inputs summed into kOutput unless told otherwise.
LGCP::Command in(int channel, int summator = kOutput) { return systest::mixerIn(0, channel, summator); }
LGCP::Command out(std::vector<std::pair<int, int>> const& inputs) { return systest::mixerOut(0, kOutput, inputs); }
LGCP::Command destroy() { return null(Cmd::destroy); }

const std::string kRefused = "error:" + std::to_string(LGCP::ErrorCause::insufficientResources);

class MixerSums : public systest::DaemonTest {
 protected:
  MixerSums() : DaemonTest(SimSocket::atStart) {}

  std::string answer(const LGCP::Command& c, long long slot) {
    return systest::answerTo(controller, c, ++seq_, slot);
  }
  // What output kOutput of unit 0 sums: "0.0.3@100 0.0.4@32767", "" for nothing.
  std::string sums() { return get("/dev/mixer output 0 " + std::to_string(kOutput)); }

  long long seq_ = 0;
};

// Each case starts with nothing summed and ends with every slot gone; the
// output slot is 35, input slots are 31 to 33.
TEST_F(MixerSums, AnEntryStaysWhileAnInputIsSummedThereOrTheOutputListsIt) {
  struct Step {
    long long slot;
    LGCP::Command command;
    std::string answer;
    std::string sums;  // after the step
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"the output first, inputs on a tdm it lists leaving",
       {{35, out({{3, 100}}), "success", "0.0.3@100"},
        {31, in(3), "success", "0.0.3@32767"},
        {31, destroy(), "success", "0.0.3@100"},
        // An input slot on tdm 3 without a summator is still heard.
        {32, in(3, -1), "success", "0.0.3@100"},
        {33, in(3), "success", "0.0.3@32767"},
        {32, destroy(), "success", "0.0.3@32767"},
        {33, destroy(), "success", "0.0.3@100"},
        {35, destroy(), "success", ""}}},
      {"an input first, an output listing another tdm made and destroyed",
       {{31, in(3), "success", "0.0.3@32767"},
        {35, out({{4, 100}}), "success", "0.0.3@32767 0.0.4@100"},
        {35, destroy(), "success", "0.0.3@32767"},
        // Listing tdm 3 too: the list's gain, the output being made last.
        {35, out({{3, 200}, {4, 100}}), "success", "0.0.3@200 0.0.4@100"},
        {31, destroy(), "success", "0.0.3@200 0.0.4@100"},
        {35, destroy(), "success", ""}}},
      {"an input first, an output listing its tdm leaving first",
       {{31, in(3), "success", "0.0.3@32767"},
        {35, out({{3, 200}}), "success", "0.0.3@200"},
        {35, destroy(), "success", "0.0.3@32767"},
        {31, destroy(), "success", ""}}},
      {"an output summing its own tdm, an input on it",
       {{35, out({}), "success", "0.0.5@32767"},
        {31, in(kOutput), "success", "0.0.5@32767"},
        {31, destroy(), "success", "0.0.5@32767"},
        {35, destroy(), "success", ""}}},
      // The unit sums 8 inputs an output: 2 live inputs and 7 listed do not fit.
      {"an output create the unit cannot sum with the live inputs",
       {{31, in(3), "success", "0.0.3@32767"},
        {32, in(4), "success", "0.0.3@32767 0.0.4@32767"},
        {35, out({{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}}), kRefused,
         "0.0.3@32767 0.0.4@32767"},
        {35, out({{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}}), "success",
         "0.0.3@32767 0.0.4@32767 0.0.10@1 0.0.11@1 0.0.12@1 0.0.13@1 0.0.14@1 0.0.15@1"},
        {31, destroy(), "success", "0.0.4@32767 0.0.10@1 0.0.11@1 0.0.12@1 0.0.13@1 0.0.14@1 0.0.15@1"},
        {35, destroy(), "success", "0.0.4@32767"},
        {32, destroy(), "success", ""}}},
  };
  sim("set /dev/mixer unit 0 32 8");
  ASSERT_EQ("success", answer(null(Cmd::query), -1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim("clear /dev/mixer");
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1) + " (slot " + std::to_string(s.slot) + ")");
      EXPECT_EQ(s.answer, answer(s.command, s.slot));
      EXPECT_EQ(s.sums, sums());
    }
    EXPECT_EQ("", get("/dev/mixer busy 0"));
    // No removal of an entry the driver no longer had.
    for (const std::string& refused : sim("log /dev/mixer", "= -1"))
      EXPECT_EQ(std::string::npos, refused.find("MIX_RX_REMOVE")) << refused;
  }
}

}  // namespace
