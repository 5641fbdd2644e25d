// Mixer slots through the Slots service of start-up and a controller link,
// on the simulated mixer, tone and DSP drivers: unit discovery at each
// resource report (units appearing and vanishing, the entries reported, a
// driver that never ends its enumeration), input and output creates with
// the inputs and gains each output then sums, refused creates that leave
// the outputs as they were, an output held by one slot at a time, a
// conference of three trunk slots, the "abort" of a vanished unit's slots,
// and the ioctls reaching the tone and DSP units or refused.
#include <errno.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "hardware/DspDevice.h"
#include "hardware/DtmfDevice.h"
#include "hardware/MixerDevice.h"
#include "radio/Factories.h"
#include "sim/DspModel.h"
#include "sim/DtmfModel.h"
#include "sim/MixerModel.h"
#include "sim/VoiceModel.h"
#include "slots/MixerFactory.h"
#include "slots/MixerSlot.h"
#include "slots/MixerUnit.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"

namespace {

using namespace slottest;
using namespace slottest::answers;
using Cause = LGCP::ErrorCause;
using Strings = std::vector<std::string>;

// Fetches the model from the test board by its device path at each call. The models belong to the
// board and not to a test, so what one test sets in them must be set again or put back for the
// next.
Sim::MixerModel& mixerModel() { return BoardEnvironment::board().model<Sim::MixerModel>(Sim::MixerModel::kPath); }
Sim::VoiceModel& voiceModel() { return BoardEnvironment::board().model<Sim::VoiceModel>(Sim::VoiceModel::kPath); }
Sim::DtmfModel& dtmfModel() { return BoardEnvironment::board().model<Sim::DtmfModel>(Sim::DtmfModel::kPath); }
Sim::DspModel& dspModel() { return BoardEnvironment::board().model<Sim::DspModel>(Sim::DspModel::kPath); }

// The mixer driver's requests, decoded, oldest first.
Strings mixerCalls() {
  // Requests of other kinds are dropped, so the exact lists compared below hold ioctls only and
  // each string ends with the driver's result.
  Strings out;
  for (Sim::Request const& r : mixerModel().requests())
    if (r.kind == Sim::RequestKind::Ioctl) out.push_back(Sim::MixerModel::decode(r));
  return out;
}

// ---- commands ------------------------------------------------------------------------

struct Summator {
  // Number of the output that is to sum the new input; rtp decides under which channel kind it is
  // encoded.
  int value;
  bool rtp = false;
};

// Both optional parts are left out of the message when not given, which is different from sending
// them with a zero or false value. The parameters go by raw pointer into CreateParams and are not
// deleted here.
LGCP::Command mixerIn(int unit, int channel, std::optional<Summator> summator = std::nullopt,
                      std::optional<bool> ecm = std::nullopt) {
  LGCP::MixerInParams* p = new LGCP::MixerInParams;
  p->set_unit(unit);
  p->get_channel().select_tdm().setValue(channel);
  if (summator) {
    p->include_summator();
    if (summator->rtp)
      p->get_summator().select_rtp().setValue(summator->value);
    else
      p->get_summator().select_tdm().setValue(summator->value);
  }
  // Both flags are written once the group is included: ec stays false and es takes the argument,
  // so a case can turn on echo suppression only.
  if (ecm) {
    p->include_ecm();
    p->get_ecm().set_ec(false);
    p->get_ecm().set_es(*ecm);
  }
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::mixerIn, p));
}

// One entry of an output's input list, in the order channel, gain, kind: {6, -3} is TDM channel 6
// at gain -3, and {2, 9, true} is RTP channel 2 at gain 9.
struct In {
  int channel;
  int gain;
  bool rtp = false;
};

// With no inputs given the list is sent empty, and the output then sums the input of its own
// number at gain 32767. rtpOutput changes the kind of the output channel only; each input carries
// its own kind.
LGCP::Command mixerOut(int unit, int channel, std::vector<In> const& inputs = {}, bool rtpOutput = false) {
  LGCP::MixerOutParams* p = new LGCP::MixerOutParams;
  p->set_unit(unit);
  if (rtpOutput)
    p->get_channel().select_rtp().setValue(channel);
  else
    p->get_channel().select_tdm().setValue(channel);
  for (In const& i : inputs) {
    LGCP::MixerInput input;
    if (i.rtp)
      input.get_channel().select_rtp().setValue(i.channel);
    else
      input.get_channel().select_tdm().setValue(i.channel);
    input.set_gain(i.gain);
    p->get_inputs().push_back(input);
  }
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::mixerOut, p));
}

// ---- fixture ----------------------------------------------------------------------------------

class MixerSlotTest : public LinkedSlotsTest {
 protected:
  // The order matters: the units are set in the model first, then the report makes the factory
  // discover them, and the last clear drops the requests of that discovery so that a test sees
  // only its own. With units of 32/8 and 16/4, creates on both are held to 16 channels.
  MixerSlotTest() {
    createFactories();
    // The factory is picked from the chain by its dynamic type; the pointer stays null if the
    // chain holds none.
    for (SlotFactory* f = firstFactory; f; f = f->next())
      if (auto* m = dynamic_cast<Mixer::MixerFactory*>(f)) factory = m;
    mixerModel().clearUnits();
    mixerModel().setStuck(false);
    mixerModel().setUnit(0, 32, 8);
    mixerModel().setUnit(1, 16, 4);
    query();
    clear();
  }
  // A resource report; its messages.
  Strings query(size_t n = 2) { return exchange(ctltest::nullCommand(Cmd::query), 99, -1, n); }

  // Forgets what was recorded, in the controller output and in the drivers' request lists. Units,
  // sums and slots stay as they are, so a loop can call it between cases without losing its
  // set-up.
  void clear() {
    ctl.output.clear();
    hal().clearRequests();
    mixerModel().clearRequests();
    dtmfModel().clearRequests();
    dspModel().clearRequests();
  }

  // Gives null both when no slot has number n and when the slot is of another type, so one null
  // check covers the two.
  template <class T>
  T* slot(unsigned n) {
    return dynamic_cast<T*>(Slots::instance()->Find(n));
  }

  // Borrowed from the factory chain and set by the constructor; the tests use it to look at units
  // directly.
  Mixer::MixerFactory* factory = nullptr;
};

// Switch timeslot behind a unit's channel. The literal results in the call lists are the same
// numbers: channel 3 of unit 0 gives 771 and channel 4 of unit 1 gives 836, so the two units start
// at 768 and 832.
int timeslot(int unit, int channel) { return mixerModel().timeslot(unit, channel); }

// ---- discovery -----------------------------------------------------------------------------

TEST(MixerDiscoveryTest, UnitsComeAndGoWithEachReportAndEveryEntryCarriesTheSmallestCounts) {
  ChainGuard chain;
  ctltest::Output output;
  Sim::MixerModel& model = mixerModel();
  model.clearUnits();
  model.setStuck(false);
  voiceModel().setVersion("mixdrv 2.3");
  Mixer::MixerFactory factory;

  // Nothing is known, and nothing can be made, before the first report.
  EXPECT_TRUE(factory.units().empty());
  // Channel 0 is the lowest channel number, so the null result comes from the absence of a known
  // unit and not from the channel check.
  LGCP::CreateParams in(Create::mixerIn);
  in.get_mixerIn()->get_channel().select_tdm().setValue(0);
  EXPECT_EQ(nullptr, factory.NewSlot(in));

  // A fresh Resources for each report, so the entries of an earlier step cannot add to those
  // compared.
  auto report = [&] {
    LGCP::Resources resources;
    factory.Query(resources);
    return text(resources.get_mixer());
  };
  // The tdm count is written for both inputs and outputs, and the three DPU costs are the same in
  // each entry.
  auto entry = [](int unit, int tdm, int inputs) {
    return "{ unit " + std::to_string(unit) + ", tdm_inputs " + std::to_string(tdm) + ", tdm_outputs " +
           std::to_string(tdm) + ", mixer_inputs " + std::to_string(inputs) +
           ", dpu_per_mixer 770, dpu_per_ec 17, dpu_per_lms 24 }";
  };
  // The steps run in order on one factory, and each starts with the units the step before left
  // known. Reordering them changes the expected entries.
  struct Step {
    const char* name;
    std::vector<std::array<int, 3>> units;  // unit, tdm, inputs
    std::string entries;
    std::vector<int> known;
  };
  // The minimum is taken anew at each report: 32/8 with 16/4 gives 16/4 for both, and once the
  // units all have 30/8 the entries rise to 30/8. The order is that of discovery: units 1 and 5
  // stay in place and a returning unit 0 goes to the end.
  Step const steps[] = {
      {"no unit", {}, "{ }", {}},
      {"two units: the smallest counts for both", {{0, 32, 8}, {1, 16, 4}},
       "{ " + entry(0, 16, 4) + ", " + entry(1, 16, 4) + " }", {0, 1}},
      {"unit 0 vanishes, unit 5 appears", {{1, 16, 4}, {5, 24, 6}},
       "{ " + entry(1, 16, 4) + ", " + entry(5, 16, 4) + " }", {1, 5}},
      {"unit 0 comes back behind the others", {{0, 30, 8}, {1, 30, 8}, {5, 30, 8}},
       "{ " + entry(1, 30, 8) + ", " + entry(5, 30, 8) + ", " + entry(0, 30, 8) + " }", {1, 5, 0}},
      {"all gone", {}, "{ }", {}},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(s.name);
    // Replaces the driver's whole set of units, so a unit missing from the step's list has
    // vanished for the next enumeration.
    model.clearUnits();
    for (auto const& u : s.units) model.setUnit(u[0], u[1], u[2]);
    EXPECT_EQ(s.entries, report());
    // Compared as a sequence, which checks the order in which the factory keeps its units as well
    // as which ones it knows.
    std::vector<int> known;
    for (Mixer::Mixer* m : factory.units()) known.push_back(m->unit());
    EXPECT_EQ(s.known, known);
    for (int u : s.known) EXPECT_NE(nullptr, factory.findMixer(u));
  }
  // The last step left no unit, and the smallest channel count then reads -1 instead of keeping
  // the 30 of the step before.
  EXPECT_EQ(-1, factory.minTdm());
  EXPECT_TRUE(factory.versionRead());
  // The version bytes are read as a C string, so this comparison needs a terminating zero among
  // them.
  EXPECT_EQ("mixdrv 2.3", std::string(reinterpret_cast<const char*>(factory.version().bytes)));
  // The voice model is shared through the board, so the changed version must not stay behind for
  // other tests.
  voiceModel().setVersion("sim-voice 1.0");
}

// A new unit may still sum things from before it was known, so discovery clears each of its
// outputs; doing that again at a later report would wipe the sums of live slots. The test tells
// the two apart by the driver's requests.
TEST(MixerDiscoveryTest, ANewUnitIsResetAndKnownUnitsAreNot) {
  ChainGuard chain;
  ctltest::Output output;
  Sim::MixerModel& model = mixerModel();
  model.clearUnits();
  model.setStuck(false);
  model.setUnit(2, 3, 4);
  // Something sums on the unit before the daemon knows it.
  MixerDev::mix_rx rx{{2, 0, 1}, {2, 0, 2}, 100};
  // Goes to the driver directly, past the factory. The first triple is the output and the second
  // the input: output 1 of unit 2 sums input 2 at gain 100.
  ASSERT_EQ(0, Mixer::mixer_ctl(MixerDev::MIX_RX_ADD, &rx));
  ASSERT_EQ("2.0.2@100", model.outputText(2, 1));
  model.clearRequests();

  Mixer::MixerFactory factory;
  LGCP::Resources resources;
  factory.Query(resources);
  // Each enumeration request asks for the unit after the last one answered, from -1 on, and a
  // failing answer ends it. Unit 2 has three TDM channels, hence clears for 0, 1 and 2, sent
  // before the enumeration goes on.
  EXPECT_EQ((Strings{"MIX_UNIT after=-1 = 0", "MIX_RX_CLEAR 2.0.0 = 0", "MIX_RX_CLEAR 2.0.1 = 0",
                     "MIX_RX_CLEAR 2.0.2 = 0", "MIX_UNIT after=2 = -1"}),
            mixerCalls());
  EXPECT_EQ("", model.outputText(2, 1));
  EXPECT_EQ("mixer [2]: clear all inputs\n", output.log());

  // Known: only the enumeration. A reset that fails is counted.
  model.clearRequests();
  factory.Query(resources);
  EXPECT_EQ((Strings{"MIX_UNIT after=-1 = 0", "MIX_UNIT after=2 = -1"}), mixerCalls());
  // Unit 3 is new and has three outputs. Two of its three clears are made to fail, and the count
  // of 2 shows that the reset goes on after the first failure.
  model.setUnit(3, 3, 4);
  model.failRequest(MixerDev::MIX_RX_CLEAR, EIO);
  model.failRequest(MixerDev::MIX_RX_CLEAR, EIO);
  factory.Query(resources);
  EXPECT_EQ("mixer [3]: reset fail: 2 errors.\n", output.err());
}

TEST(MixerDiscoveryTest, ADriverThatKeepsAnsweringKnownUnitsDoesNotHoldTheLoop) {
  ChainGuard chain;
  ctltest::Output output;
  Sim::MixerModel& model = mixerModel();
  model.clearUnits();
  model.setUnit(0, 32, 8);
  model.setUnit(1, 32, 8);
  // A stuck driver never gives the failing answer that normally ends an enumeration, so the
  // factory's own limit on requests has to end it.
  model.setStuck(true);
  Mixer::MixerFactory factory;
  LGCP::Resources resources;
  model.clearRequests();
  factory.Query(resources);
  model.setStuck(false);
  Strings calls = mixerCalls();
  // Only the enumeration requests are counted, since the reset of the newly found unit puts
  // MIX_RX_CLEAR lines into the same list.
  EXPECT_EQ(Mixer::MixerFactory::kMaxRequests, std::count_if(calls.begin(), calls.end(), [](std::string const& c) {
              return c.rfind("MIX_UNIT", 0) == 0;
            }));
  // Two units are set, but the stuck driver repeats one already known; the repeats must not be
  // entered a second time.
  EXPECT_EQ(1u, factory.units().size());
  EXPECT_EQ("mixer: unit enumeration stopped after 101 requests\n", output.err());
}

// ---- input create -----------------------------------------------------------------------------

TEST_F(MixerSlotTest, InputCreatesTakeTheSmallestChannelCountAndAddToTheirSummator) {
  // made is the answer to the create itself, apart from what becomes of the summator: an input can
  // be made although its add failed, with the reason in err only.
  struct Case {
    const char* name;
    LGCP::Command command;
    bool made;
    Strings calls;
    std::string summed;  // what output 7 of unit 0 sums afterwards
    std::string err;
  };
  // Unit 0 has 32 channels, yet channel 16 is refused because unit 1 has 16 and the smaller count
  // holds for both. Such refusals come before the driver is asked, so their call lists are empty.
  // A summator that cannot be used is reported in the error output, but the slot is still created.
  Case const cases[] = {
      {"channel 15 of 16", mixerIn(0, 15), true, {"MIX_TDM 0.0.15 = 783"}, "", ""},
      {"channel 16 is past the smallest count", mixerIn(0, 16), false, {}, "", ""},
      {"a negative channel", mixerIn(0, -1), false, {}, "", ""},
      {"an unknown unit", mixerIn(4, 1), false, {}, "", ""},
      {"summator 7",
       mixerIn(0, 3, Summator{7}),
       true,
       {"MIX_TDM 0.0.3 = 771", "MIX_RX_ADD rx=0.0.7 tx=0.0.3 gain=32767 = 0"},
       "0.0.3@32767",
       ""},
      // Only a TDM output can sum: the add is left out.
      {"an RTP summator", mixerIn(0, 4, Summator{7, true}), true, {"MIX_TDM 0.0.4 = 772"}, "",
       "mixer [0]: wrong summator coding !\n"},
      {"a summator the driver refuses",
       mixerIn(0, 5, Summator{40}),
       true,
       {"MIX_TDM 0.0.5 = 773", "MIX_RX_ADD rx=0.0.40 tx=0.0.5 gain=32767 = -1"},
       "",
       "mixer [0]: MIX_RX_ADD fail : Invalid argument\n"},
  };
  // The case number serves as both sequence number and slot number, so each case gets a slot of
  // its own.
  unsigned n = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    clear();
    EXPECT_EQ(Strings{c.made ? success(n, n) : refused(n, n)}, exchange(c.command, n, n));
    EXPECT_EQ(c.calls, mixerCalls());
    EXPECT_EQ(c.summed, mixerModel().outputText(0, 7));
    EXPECT_EQ(c.err, ctl.output.err());
    // Frees the slot and, with it, the entry it added to output 7; otherwise the next case would
    // find that entry in its sum. Sent for the refused cases too, and the answer is not compared.
    exchange(ctltest::nullCommand(Cmd::destroy), 50 + n, n);
  }

  // The timeslot the driver refuses, and echo cancelling.
  clear();
  // The injected failure meets the next MIX_TDM only; the create after it gets its timeslot.
  mixerModel().failRequest(MixerDev::MIX_TDM, ENXIO);
  EXPECT_EQ(Strings{refused(20, 20)}, exchange(mixerIn(0, 2), 20, 20));
  EXPECT_EQ("mixer [0]: MIX_TDM dev_no=0 type=0 number=2 fail : No such device or address\n", ctl.output.err());
  clear();
  // The flag sets es with ec off, and the tone unit is then asked to switch the canceller on at
  // the timeslot of the channel, not at the channel number.
  EXPECT_EQ(Strings{success(21, 21)}, exchange(mixerIn(1, 2, std::nullopt, true), 21, 21));
  EXPECT_EQ(Strings{"CHANNEL_LMS_ON ts=" + std::to_string(timeslot(1, 2))}, dtmfModel().calls());
  auto* input = slot<Mixer::TdmInput>(21);
  ASSERT_NE(nullptr, input);
  EXPECT_EQ(timeslot(1, 2), input->IGetReceiveChannel());
  EXPECT_FALSE(input->inputActive()) << "no stream is announced at creation";
}

// ---- output create --------------------------------------------------------------------------------

TEST_F(MixerSlotTest, AnOutputSumsItsInputsWithTheirGainsOrItsOwnInput) {
  // No inputs are listed, so output 2 gets input 2 at full gain. The order is timeslot, clear,
  // add: a clear after the add would wipe the new sum.
  EXPECT_EQ(Strings{success(1, 1)}, exchange(mixerOut(0, 2), 1, 1));
  EXPECT_EQ((Strings{"MIX_TDM 0.0.2 = 770", "MIX_RX_CLEAR 0.0.2 = 0", "MIX_RX_ADD rx=0.0.2 tx=0.0.2 gain=32767 = 0"}),
            mixerCalls());
  EXPECT_EQ("0.0.2@32767", mixerModel().outputText(0, 2));

  clear();
  // Entries are added in the order listed, and a negative gain reaches the driver unchanged.
  EXPECT_EQ(Strings{success(2, 2)}, exchange(mixerOut(0, 3, {{5, 100}, {6, -3}, {1, 32767}}), 2, 2));
  EXPECT_EQ("0.0.5@100 0.0.6@-3 0.0.1@32767", mixerModel().outputText(0, 3));
  auto* out = slot<Mixer::TdmOutput>(2);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(timeslot(0, 3), out->IGetTransmitChannel());
  EXPECT_EQ("", ctl.output.err());

  // Destroy: the output sums nothing and its switch output goes off.
  clear();
  EXPECT_EQ(Strings{success(3, 2)}, exchange(ctltest::nullCommand(Cmd::destroy), 3, 2));
  EXPECT_EQ(Strings{"MIX_RX_CLEAR 0.0.3 = 0"}, mixerCalls());
  EXPECT_EQ("", mixerModel().outputText(0, 3));
  EXPECT_EQ("off", switchOutput(timeslot(0, 3)));
  // Only the first log line is compared, since others may follow. Without a newline find gives
  // npos, the length wraps to 0 and the comparison fails on an empty string.
  EXPECT_EQ("mixer [0]: clear tdm output 3\n", ctl.output.log().substr(0, ctl.output.log().find('\n') + 1));
}

// Each case stops the create at a different step, and the call list shows how far it got. Whatever
// the step, no sum and no slot may remain.
TEST_F(MixerSlotTest, ARefusedOutputCreateLeavesTheOutputSummingNothing) {
  struct Case {
    const char* name;
    LGCP::Command command;
    std::function<void()> before;
    Strings calls;
    std::string err;
  };
  // The steps run in this order: channel check, MIX_TDM, translation of the inputs, clear, adds. A
  // refused RTP input therefore leaves MIX_TDM as the only request. After four successful adds and
  // a failed fifth a second clear undoes the four; when the very first add fails the output is
  // still empty and no second clear is sent.
  Case const cases[] = {
      // The channel is checked before the driver hears of the output.
      {"channel 16 is past the smallest count", mixerOut(0, 16, {{1, 5}}), nullptr, {}, ""},
      {"an RTP output channel", mixerOut(0, 4, {{1, 5}}, true), nullptr, {}, ""},
      {"the timeslot is refused", mixerOut(0, 4, {{1, 5}}), [] { mixerModel().failRequest(MixerDev::MIX_TDM, EIO); },
       {"MIX_TDM 0.0.4 = -1"}, "mixer [0]: MIX_TDM dev_no=0 type=0 number=4 fail : Input/output error\n"},
      {"the clear is refused", mixerOut(0, 4, {{1, 5}}),
       [] { mixerModel().failRequest(MixerDev::MIX_RX_CLEAR, EIO); },
       {"MIX_TDM 0.0.4 = 772", "MIX_RX_CLEAR 0.0.4 = -1"},
       "mixer [0]: MIX_RX_CLEAR dev_no=0 type=0 number=4 fail : Input/output error\n"},
      // Unit 1 sums four inputs at most: the fifth is refused after four
      // were added, and they go again.
      {"more inputs than the unit sums", mixerOut(1, 4, {{1, 1}, {2, 2}, {3, 3}, {5, 5}, {6, 6}}), nullptr,
       {"MIX_TDM 1.0.4 = 836", "MIX_RX_CLEAR 1.0.4 = 0", "MIX_RX_ADD rx=1.0.4 tx=1.0.1 gain=1 = 0",
        "MIX_RX_ADD rx=1.0.4 tx=1.0.2 gain=2 = 0", "MIX_RX_ADD rx=1.0.4 tx=1.0.3 gain=3 = 0",
        "MIX_RX_ADD rx=1.0.4 tx=1.0.5 gain=5 = 0", "MIX_RX_ADD rx=1.0.4 tx=1.0.6 gain=6 = -1",
        "MIX_RX_CLEAR 1.0.4 = 0"},
       "mixer [1]: MIX_RX_ADD fail : No space left on device\n"},
      // Every input is translated before the output is cleared.
      {"an RTP input", mixerOut(0, 4, {{1, 9}, {2, 9, true}}), nullptr, {"MIX_TDM 0.0.4 = 772"},
       "mixer [0]: SetTX error: translation fail [2]\n"},
      {"an own input the driver refuses", mixerOut(0, 4), [] { mixerModel().failRequest(MixerDev::MIX_RX_ADD, EIO); },
       {"MIX_TDM 0.0.4 = 772", "MIX_RX_CLEAR 0.0.4 = 0", "MIX_RX_ADD rx=0.0.4 tx=0.0.4 gain=32767 = -1"},
       "mixer [0]: MIX_RX_ADD fail : Input/output error\n"},
  };
  unsigned n = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    clear();
    // Must follow the clear, so that the failure is set up just before the create it is meant for.
    // Cases without one hold an empty function, which may not be called.
    if (c.before) c.before();
    EXPECT_EQ(Strings{refused(n, n)}, exchange(c.command, n, n));
    EXPECT_EQ(c.calls, mixerCalls());
    EXPECT_EQ(c.err, ctl.output.err());
    // Looks at the outputs of both units and not just the one asked for, so a sum left on a wrong
    // output shows as well.
    EXPECT_TRUE(mixerModel().busyOutputs(0).empty()) << "unit 0 sums nothing";
    EXPECT_TRUE(mixerModel().busyOutputs(1).empty()) << "unit 1 sums nothing";
    EXPECT_EQ(nullptr, Slots::instance()->Find(n));
  }
}

// Ownership of an output is tested before anything else about the create: the second slot gets the
// same refusal whether or not its inputs are valid, and the running sum is not interrupted.
TEST_F(MixerSlotTest, AHeldOutputKeepsItsSumsThroughRefusedCreatesUntilItsSlotGoes) {
  ASSERT_EQ(Strings{success(1, 1)}, exchange(mixerOut(0, 2, {{5, 100}, {6, 200}}), 1, 1));
  std::string const held = "0.0.5@100 0.0.6@200";
  ASSERT_EQ(held, mixerModel().outputText(0, 2));

  // Another slot for output 2: refused whatever it asks, the driver
  // untouched, slot 1 still holding the output.
  struct Case {
    const char* name;
    LGCP::Command command;
  };
  // The first case would fail at translation and the other two would pass, yet the three give the
  // same message and no driver request. The check for a holder thus comes before MIX_TDM and
  // before the translation.
  Case const cases[] = {
      {"an input that cannot be translated", mixerOut(0, 2, {{7, 9}, {3, 9, true}})},
      {"inputs the driver would take", mixerOut(0, 2, {{7, 9}})},
      {"its own input", mixerOut(0, 2)},
  };
  unsigned n = 10;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    clear();
    EXPECT_EQ(Strings{refused(n, n)}, exchange(c.command, n, n));
    EXPECT_EQ(Strings{}, mixerCalls());
    EXPECT_EQ(held, mixerModel().outputText(0, 2));
    EXPECT_EQ(nullptr, Slots::instance()->Find(n));
    EXPECT_EQ("mixer [0]: output 2 is held by 01:mixer tdm output\n", ctl.output.err());
  }
  // The same output of the other unit is another output.
  clear();
  // The holder is kept per unit and number, so output 2 of unit 1 can be taken while output 2 of
  // unit 0 is held.
  EXPECT_EQ(Strings{success(20, 20)}, exchange(mixerOut(1, 2, {{3, 7}}), 20, 20));
  EXPECT_EQ(held, mixerModel().outputText(0, 2));
  EXPECT_EQ("1.0.3@7", mixerModel().outputText(1, 2));

  // Once its slot is gone the output is free again.
  EXPECT_EQ(Strings{success(21, 1)}, exchange(ctltest::nullCommand(Cmd::destroy), 21, 1));
  EXPECT_EQ("", mixerModel().outputText(0, 2));
  // The create that was refused as case 12 now passes, and the sum holds its one entry with
  // nothing left of slot 1's two.
  EXPECT_EQ(Strings{success(22, 22)}, exchange(mixerOut(0, 2, {{7, 9}}), 22, 22));
  EXPECT_EQ("0.0.7@9", mixerModel().outputText(0, 2));
}

// ---- a conference ------------------------------------------------------------------------------------

TEST_F(MixerSlotTest, ThreeTrunkSlotsConferOnOneOutputAndLeaveItClean) {
  // Trunk 1 timeslots 1..3 (channels 33..35) into inputs 1..3 of unit 0,
  // each also summed by output 0; output 0 back to the three trunks.
  unsigned seq = 0;
  // Slot numbers carry the trunk's index: 11 to 13 are the trunks, 21 to 23 the mixer inputs and
  // 30 the output. The sequence number rises with each command so that an answer can be matched to
  // it.
  for (unsigned t = 1; t <= 3; ++t) {
    ASSERT_EQ(3u, exchange(trunkCreate(1, t), ++seq, 10 + t, 3).size()) << ctl.output.err();
    ++seq;
    EXPECT_EQ(Strings{success(seq, 20 + t)}, exchange(mixerIn(0, static_cast<int>(t), Summator{0}), seq, 20 + t));
  }
  // Before an output slot exists the inputs have entered themselves through their summator, each
  // at 32767.
  EXPECT_EQ("0.0.1@32767 0.0.2@32767 0.0.3@32767", mixerModel().outputText(0, 0));
  ++seq;
  // The output's create clears those entries and adds its own list, so the gains become 100, 200
  // and 300 and no input is summed twice.
  EXPECT_EQ(Strings{success(seq, 30)}, exchange(mixerOut(0, 0, {{1, 100}, {2, 200}, {3, 300}}), seq, 30));
  EXPECT_EQ("0.0.1@100 0.0.2@200 0.0.3@300", mixerModel().outputText(0, 0));

  for (unsigned t = 1; t <= 3; ++t) {
    SCOPED_TRACE(t);
    // trunk -> input: the input announces its stream and takes the trunk.
    Strings got = exchange(connectCommand(20 + t), ++seq, 10 + t, 2);
    // The answer is searched for among the messages, because the stream announcement may come
    // before or after it.
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), success(seq, 10 + t))) << ::testing::PrintToString(got);
    EXPECT_EQ("connected " + std::to_string(32 + t), switchOutput(timeslot(0, static_cast<int>(t))));
    // output -> trunk.
    got = exchange(connectCommand(10 + t), ++seq, 30, t == 1 ? 2 : 1);
    // Two messages are awaited for the first trunk and one for the others: the output's stream is
    // announced once, while each connect has its own answer.
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), success(seq, 30))) << ::testing::PrintToString(got);
    // One output timeslot feeds three switch outputs, channels 33 to 35, so all trunks hear the
    // same sum.
    EXPECT_EQ("connected " + std::to_string(timeslot(0, 0)), switchOutput(32 + static_cast<int>(t)));
  }
  EXPECT_EQ("0.0.1@100 0.0.2@200 0.0.3@300", mixerModel().outputText(0, 0)) << "connections leave the sums";
  EXPECT_EQ("", ctl.output.err());

  // An input leaving keeps the entry the output lists; the output's destroy
  // keeps those of the inputs still summed there, at their own gain; the
  // last input leaving takes its entry away.
  clear();
  exchange(ctltest::nullCommand(Cmd::destroy), ++seq, 22);
  // While an output slot holds output 0 its list decides the sum, so the input that leaves sends
  // no remove. Its entry at gain 200 stays until the output itself goes.
  EXPECT_EQ(Strings{}, mixerCalls());
  EXPECT_EQ("0.0.1@100 0.0.2@200 0.0.3@300", mixerModel().outputText(0, 0));
  EXPECT_EQ("off", switchOutput(timeslot(0, 2)));
  clear();
  exchange(ctltest::nullCommand(Cmd::destroy), ++seq, 30);
  // After the clear, the inputs whose slots still name output 0 as summator are added again at
  // 32767. Input 2 is left out because its slot was destroyed before.
  EXPECT_EQ((Strings{"MIX_RX_CLEAR 0.0.0 = 0", "MIX_RX_ADD rx=0.0.0 tx=0.0.1 gain=32767 = 0",
                     "MIX_RX_ADD rx=0.0.0 tx=0.0.3 gain=32767 = 0"}),
            mixerCalls());
  EXPECT_EQ("0.0.1@32767 0.0.3@32767", mixerModel().outputText(0, 0));
  EXPECT_EQ("idle", switchOutput(33)) << "the trunks lost their source";
  clear();
  // With no output slot left the input takes out its own entry, unlike slot 22 above. A remove is
  // used here and not a clear, since input 3 is still summed.
  exchange(ctltest::nullCommand(Cmd::destroy), ++seq, 21);
  EXPECT_EQ(Strings{"MIX_RX_REMOVE rx=0.0.0 tx=0.0.1 = 0"}, mixerCalls());
  EXPECT_EQ("0.0.3@32767", mixerModel().outputText(0, 0));
  EXPECT_EQ("", ctl.output.err());
  // Slot 23 alone remains on unit 0, so the destroyed slots have left the unit's list.
  EXPECT_EQ(1u, factory->findMixer(0)->slots().size());
}

// ---- a unit that vanishes -------------------------------------------------------------------------------

TEST_F(MixerSlotTest, AVanishedUnitAbortsItsSlotsWhichStayUntilDestroyed) {
  ASSERT_EQ(Strings{success(1, 1)}, exchange(mixerIn(1, 1), 1, 1));
  ASSERT_EQ(Strings{success(2, 2)}, exchange(mixerOut(1, 2, {{1, 7}}), 2, 2));
  ASSERT_EQ(Strings{success(3, 3)}, exchange(mixerIn(0, 1), 3, 3));
  // Kept as a raw pointer because the factory will no longer find the unit once it has vanished.
  // It stays usable while a slot is left on the unit and must not be followed after slot 2 is
  // destroyed.
  Mixer::Mixer* unit1 = factory->findMixer(1);
  ASSERT_NE(nullptr, unit1);
  ASSERT_EQ(2u, unit1->slots().size());

  mixerModel().vanish(1);
  Strings got = query(4);
  // Four messages come: the usual two of a report and one abort for each of the two slots on unit
  // 1. Sorting puts the aborts first, in slot order, so the order of arrival does not matter.
  std::sort(got.begin(), got.end());
  ASSERT_EQ(4u, got.size()) << ::testing::PrintToString(got);
  EXPECT_EQ("signal abort : 0 slot=1", got[0]);
  EXPECT_EQ("signal abort : 0 slot=2", got[1]);
  EXPECT_EQ(nullptr, factory->findMixer(1));
  EXPECT_NE(nullptr, Slots::instance()->Find(1)) << "the slots stay";
  EXPECT_TRUE(unit1->vanished());
  // Nothing more is made on it, even when the driver lists it again later.
  EXPECT_EQ(Strings{refused(4, 4)}, exchange(mixerIn(1, 3), 4, 4));

  // The slots go at the controller's word; the unit goes with the last.
  EXPECT_EQ(Strings{success(5, 1)}, exchange(ctltest::nullCommand(Cmd::destroy), 5, 1));
  EXPECT_EQ(1u, unit1->slots().size());
  EXPECT_EQ(Strings{success(6, 2)}, exchange(ctltest::nullCommand(Cmd::destroy), 6, 2));
  EXPECT_EQ(nullptr, Slots::instance()->Find(2));
  // Unit 0's slot did not hear of it.
  EXPECT_NE(nullptr, Slots::instance()->Find(3));
  // A unit listed again under the old number is discovered like a new one; the old object went
  // with its last slot.
  mixerModel().setUnit(1, 16, 4);
  query();
  EXPECT_NE(nullptr, factory->findMixer(1));
}

// ---- ioctls ---------------------------------------------------------------------------------------------

Strings unitCalls() {
  // Only the request name is kept, up to the first space. Tone requests are put before DSP
  // requests, so the result does not show the order between the two drivers.
  Strings out;
  for (std::string const& c : dtmfModel().calls()) out.push_back("tone: " + c.substr(0, c.find(' ')));
  for (std::string const& c : dspModel().calls()) out.push_back("dsp: " + c.substr(0, c.find(' ')));
  return out;
}

TEST_F(MixerSlotTest, EachIoctlReachesTheToneOrDspUnitOrIsUnsupported) {
  ASSERT_EQ(Strings{success(1, 1)}, exchange(mixerIn(0, 1), 1, 1));
  ASSERT_EQ(Strings{success(2, 2)}, exchange(mixerOut(0, 2), 2, 2));
  // Builds the delays command with rx at 40; selcal is an optional field and is included only when
  // asked for.
  auto delays = [](bool selcal) {
    return ioctl(Ioctl::delays, [selcal](ASN1::AbstractData& v) {
      auto& d = static_cast<LGCP::Delays&>(v);
      d.include_rx();
      d.get_rx().setValue(40);
      if (selcal) {
        d.include_selcal();
        d.get_selcal().setValue(5);
      }
    });
  };
  auto toneGen = ioctl(Ioctl::tone_gen_enable, [](ASN1::AbstractData& v) {
    auto& g = static_cast<LGCP::ToneGenerator&>(v);
    g.set_freq(425);
    g.set_amp(2048);
  });
  // What each kind answers ("ok", or "unsupported" also when the unit did
  // nothing), and the requests the units got.
  struct Case {
    const char* name;
    LGCP::Command command;
    const char* input;
    Strings inputCalls;
    const char* output;
    Strings outputCalls;
  };
  // Each command goes to both kinds of slot, and the two often differ: dtmf-reject-enable is for
  // inputs and dtmf-reject-disable for outputs. An unsupported answer goes with an empty list,
  // which checks that no driver was touched. Switching the tone generator off uses DTMF_DIAL just
  // as switching it on does.
  Case const cases[] = {
      {"echoSuppressor", flagIoctl(Ioctl::echoSuppressor, true), "ok", {"tone: CHANNEL_LMS_ON"}, "unsupported", {}},
      {"translateDTMF", ioctl(Ioctl::translateDTMF), "ok", {"tone: DTMF_DIAL"}, "ok", {"tone: DTMF_DIAL"}},
      {"dtmf-enable", flagIoctl(Ioctl::dtmf_enable, true), "ok", {"tone: DTMF_ENABLE_DETECTOR"}, "unsupported", {}},
      // Without a running dial sequence nothing is switched off.
      {"dtmf-disable", ioctl(Ioctl::dtmf_disable), "unsupported", {}, "unsupported", {}},
      {"vad-enable", flagIoctl(Ioctl::vad_enable, true), "ok", {"dsp: DSPROC_ENABLE"}, "ok", {"dsp: DSPROC_ENABLE"}},
      {"dtmf-reject-enable", flagIoctl(Ioctl::dtmf_reject_enable, true), "ok", {"tone: DTMF_REJECTION_ENABLE"},
       "unsupported", {}},
      {"dtmf-reject-disable", ioctl(Ioctl::dtmf_reject_disable), "unsupported", {}, "ok",
       {"tone: DTMF_REJECTION_DISABLE"}},
      {"sd-enable", flagIoctl(Ioctl::sd_enable, true), "ok", {"dsp: DSPROC_ENABLE"}, "ok", {"dsp: DSPROC_ENABLE"}},
      {"iva-params", ioctl(Ioctl::iva_params), "ok", {"tone: IVA_CONFIGURE_DETECTOR"}, "unsupported", {}},
      {"rx-gain", ioctl(Ioctl::rx_gain), "ok", {"dsp: DSPROC_CONFIGURE"}, "unsupported", {}},
      {"delays", delays(false), "ok", {"dsp: DSPROC_CONFIGURE"}, "ok", {"dsp: DSPROC_CONFIGURE"}},
      {"tone-gen-enable", toneGen, "unsupported", {}, "ok", {"tone: DTMF_DIAL"}},
      {"tone-gen-disable", ioctl(Ioctl::tone_gen_disable), "unsupported", {}, "ok", {"tone: DTMF_DIAL"}},
      {"pd-enable", ioctl(Ioctl::pd_enable), "unsupported", {}, "unsupported", {}},
  };
  // Fourteen commands and two refused ones, each sent to two slots, take the sequence from 11 to
  // 42, clear of the 1 and 2 above and the 90 below.
  unsigned seq = 10;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // Slot 1 is the input and slot 2 the output. Both live through the whole table, so a command
    // meets whatever state the earlier ones left.
    for (unsigned s : {1u, 2u}) {
      std::string const kind = s == 1 ? c.input : c.output;
      Strings const& calls = s == 1 ? c.inputCalls : c.outputCalls;
      clear();
      ++seq;
      std::string const expected = kind == std::string("ok") ? success(seq, s) : error(Cause::unsupported, seq, s);
      // A digit list that ends at once reports its end too: only the
      // answer is compared.
      Strings answers = exchange(c.command, seq, s);
      answers.erase(std::remove_if(answers.begin(), answers.end(),
                                   [](std::string const& a) { return a.rfind("signal", 0) == 0; }),
                    answers.end());
      EXPECT_EQ(Strings{expected}, answers) << (s == 1 ? "input" : "output");
      Strings got = unitCalls();
      // Neighbouring repeats are folded into one, so the table states which requests are sent and
      // not how often.
      got.erase(std::unique(got.begin(), got.end()), got.end());
      EXPECT_EQ(calls, got) << (s == 1 ? "input" : "output");
    }
  }

  // Digits the tone unit refuses to play: refused as such by both kinds,
  // nothing played.
  struct Refused {
    const char* name;
    LGCP::Command command;
  };
  Refused const refusedDigits[] = {
      {"a negative tone", ioctl(Ioctl::translateDTMF,
                                [](ASN1::AbstractData& v) {
                                  static_cast<LGCP::TranslateDtmfParams&>(v).set_toneDuration(-1);
                                })},
      {"a pause past the longest", ioctl(Ioctl::translateDTMF, [](ASN1::AbstractData& v) {
         // One step past the longest allowed pause, the nearest value that must be refused.
         static_cast<LGCP::TranslateDtmfParams&>(v).set_pauseDuration(Hardware::TonecReceiver::kMaxDialStepMs + 1);
       })},
  };
  for (Refused const& c : refusedDigits) {
    SCOPED_TRACE(c.name);
    for (unsigned s : {1u, 2u}) {
      clear();
      ++seq;
      // The whole answer list is compared without taking signals out: refused digits were never
      // started, so no end of them may be reported.
      EXPECT_EQ(Strings{error(Cause::invalidParams, seq, s)}, exchange(c.command, seq, s))
          << (s == 1 ? "input" : "output");
      EXPECT_EQ(Strings{}, unitCalls()) << (s == 1 ? "input" : "output");
    }
  }

  // selcal delays: logged, set to zero, answered success.
  clear();
  // Setting selcal to zero does not stop the command: the controller gets a success and only the
  // error output tells that the 5 was not used.
  EXPECT_EQ(Strings{success(90, 2)}, exchange(delays(true), 90, 2));
  EXPECT_EQ("mixer [0]: error: selcal delay isn't supported for mixer!!! Set to zero.\n", ctl.output.err());
}

}  // namespace
