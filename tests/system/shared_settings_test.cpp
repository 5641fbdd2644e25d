// Delays and receive gain on a mixer timeslot three slots share, end to end
// in molvane-sim, read from the sim's log of the DSP unit's requests: the
// unit holds the value of the slot whose request came last, 0 included;
// when that slot leaves, the unit is given the value of the slot left whose
// request came last (0 when none asked), and once the last has left the
// unit is at 0, in every leave order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "core/Hex.h"
#include "hardware/DspDevice.h"
#include "testing/BoardCommands.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::null;
using Strings = std::vector<std::string>;
using Cmd = LGCP::Command::Id;

class SharedSettings : public systest::DaemonTest {
 protected:
  SharedSettings() : DaemonTest(SimSocket::atStart) {}

  std::string answer(LGCP::Command const& command, long long slot) {
    return systest::answerTo(controller, command, ++seq_, slot);
  }

  long long seq_ = 0;
};

// Slots 20, 21 and 22 on tdm 3 of unit 0 ask 10, 0 and 30 in that order
// (delays: an output and two inputs; gain: three inputs, as an output takes
// none), then leave in each of the six orders.
TEST_F(SharedSettings, TheUnitHoldsTheValueOfTheSlotLeftThatAskedLastAndZeroOnceAllHaveLeft) {
  sim("set /dev/mixer unit 0 32 8");
  ASSERT_EQ("success", answer(null(Cmd::query), -1));
  unsigned const ts = static_cast<unsigned>(std::stoul(get("/dev/mixer first-timeslot"))) + 3;
  struct Kind {
    const char* what;
    LGCP::Command creates[3];
    LGCP::Command (*set)(int value);
    std::string (*params)(int value);  // as the unit gets them
    uint32_t fn;
  };
  const Kind kinds[] = {
      {"delays",
       {systest::mixerOut(0, 3), systest::mixerIn(0, 3), systest::mixerIn(0, 3)},
       [](int v) { return systest::delays(v, v); },
       [](int v) {
         Dsp::Words const p{{static_cast<uint32_t>(v), static_cast<uint32_t>(v), 0}};
         return ext::hexOf(&p, sizeof p);
       },
       Dsp::kDelays},
      {"receive gain",
       {systest::mixerIn(0, 3), systest::mixerIn(0, 3), systest::mixerIn(0, 3)},
       [](int v) { return systest::rxGain(v); },
       [](int v) {
         Dsp::RxGain p{};
         p.gain_dB = static_cast<int8_t>(v);
         return ext::hexOf(&p, sizeof p);
       },
       Dsp::kRxGain},
  };
  const long long slots[3] = {20, 21, 22};
  const int asked[3] = {10, 0, 30};
  struct Order {
    int leavers[3];                  // indexes into slots, in leave order
    std::vector<int> given[3];       // what the unit is given at each leave
  };
  const Order orders[] = {
      {{0, 1, 2}, {{}, {}, {0}}},   {{0, 2, 1}, {{}, {0}, {}}},    {{1, 0, 2}, {{}, {}, {0}}},
      {{1, 2, 0}, {{}, {10}, {0}}}, {{2, 0, 1}, {{0}, {}, {}}},    {{2, 1, 0}, {{0}, {10}, {0}}},
  };
  for (Kind const& k : kinds) {
    std::string const request =
        "DSPROC_CONFIGURE ts=" + std::to_string(ts) + " fn=" + std::to_string(k.fn) + " params=";
    auto given = [&](std::vector<int> const& values) {
      Strings out;
      for (int v : values) out.push_back(request + k.params(v));
      return out;
    };
    for (Order const& o : orders) {
      std::string const order = std::to_string(slots[o.leavers[0]]) + ", " + std::to_string(slots[o.leavers[1]]) +
                                ", " + std::to_string(slots[o.leavers[2]]);
      SCOPED_TRACE(std::string(k.what) + ", leaving " + order);
      for (int n = 0; n < 3; ++n) ASSERT_EQ("success", answer(k.creates[n], slots[n]));
      size_t from = systest::logEnd(daemon, "/dev/dsp");
      for (int n = 0; n < 3; ++n) ASSERT_EQ("success", answer(k.set(asked[n]), slots[n]));
      ASSERT_EQ(given({10, 0, 30}), systest::requests(daemon, "/dev/dsp", from, request));

      for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE("slot " + std::to_string(slots[o.leavers[n]]) + " leaves");
        from = systest::logEnd(daemon, "/dev/dsp");
        ASSERT_EQ("success", answer(null(Cmd::destroy), slots[o.leavers[n]]));
        EXPECT_EQ(given(o.given[n]), systest::requests(daemon, "/dev/dsp", from, request));
      }
    }
  }
}

}  // namespace
