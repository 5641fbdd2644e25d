// Conferences and the small slot kinds end to end in molvane-sim: a
// controller finds the mixer unit in the resource report, brings three
// trunk slots into one mixer output through three mixer inputs, and tears
// the conference down, the mixer model's list of what the output sums read
// through the sim control socket at each step; an output held by one slot
// keeps its sums through refused creates, and digits the tone unit cannot
// play are refused on mixer slots; an extension slot is
// activated and fed; an MCC slot carries bytes both ways through the
// simulated controller channel; an echo slot is refused, no bus being
// present.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::DaemonProcess;
using systest::connect;
using systest::ext;
using systest::describe;
using systest::eventually;
using systest::null;
using systest::trunk;
using systest::userData;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;

// ---- commands ------------------------------------------------------------------------

LGCP::Command mixerIn(int unit, int channel, int summator) {
  LGCP::MixerInParams* p = new LGCP::MixerInParams;
  p->set_unit(unit);
  p->get_channel().select_tdm().setValue(channel);
  p->include_summator();
  p->get_summator().select_tdm().setValue(summator);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::mixerIn, p));
}

// With rtpInput, an RTP input (which no unit can sum) follows the TDM ones.
LGCP::Command mixerOut(int unit, int channel, std::vector<std::pair<int, int>> const& inputs, int rtpInput = -1) {
  LGCP::MixerOutParams* p = new LGCP::MixerOutParams;
  p->set_unit(unit);
  p->get_channel().select_tdm().setValue(channel);
  for (auto const& i : inputs) {
    LGCP::MixerInput input;
    input.get_channel().select_tdm().setValue(i.first);
    input.set_gain(i.second);
    p->get_inputs().push_back(input);
  }
  if (rtpInput >= 0) {
    LGCP::MixerInput input;
    input.get_channel().select_rtp().setValue(rtpInput);
    input.set_gain(1);
    p->get_inputs().push_back(input);
  }
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::mixerOut, p));
}

// A digit list of one digit with the given tone and pause durations.
LGCP::Command dial(int toneMs, int pauseMs) {
  LGCP::TranslateDtmfParams* p = new LGCP::TranslateDtmfParams;
  LGCP::DualTone digit;
  digit.set_freq1(697);
  digit.set_freq2(1209);
  p->get_digits().push_back(digit);
  p->set_toneDuration(toneMs);
  p->set_pauseDuration(pauseMs);
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(LGCP::IoctlParams::Id::translateDTMF, p));
}

LGCP::Command mcc() {
  LGCP::MccParams* p = new LGCP::MccParams;
  p->get_type().setValue(LGCP::MccType::transparent);
  p->get_mode().setValue(LGCP::MccMode::standard);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::mcc, p));
}

LGCP::Command echo(int bus, int channel) {
  LGCP::EchoParams* p = new LGCP::EchoParams;
  p->set_bus(bus);
  p->set_channel(channel);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::echo, p));
}

LGCP::Command activate() {
  LGCP::Command c;
  c.select_activate().select_empty();
  return c;
}

class MixerAndSmallSlots : public systest::DaemonTest {
 protected:
  MixerAndSmallSlots() : DaemonTest(SimSocket::atStart) {}

  // The command with the next seq.
  Strings ask(LGCP::Command const& command, long long slot) {
    ++seq;
    return systest::ask(controller, command, seq, slot);
  }
  // Whether the answer to the last command is among got.
  bool succeeded(Strings const& got, long long slot) {
    std::string const s = "success seq=" + std::to_string(seq) + " slot=" + std::to_string(slot);
    return std::find(got.begin(), got.end(), s) != got.end();
  }

  // What output n of unit 0 sums, as the mixer model holds it.
  std::string sums(int n) {
    Strings lines = sim("get /dev/mixer output 0 " + std::to_string(n));
    return lines.empty() ? "" : lines[0];
  }

  // Whether the command is answered with this error cause alone.
  ::testing::AssertionResult refusedWith(LGCP::ErrorCause::NamedNumber cause, LGCP::Command const& command,
                                         long long slot) {
    Strings const got = ask(command, slot);
    std::string const s = "error:" + std::to_string(cause) + " seq=" + std::to_string(seq) + " slot=" +
                          std::to_string(slot);
    if (got == Strings{s}) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "answered " << ::testing::PrintToString(got) << ", not " << s;
  }

  long long seq = 0;
};

TEST_F(MixerAndSmallSlots, ThreeTrunksConferOnOneMixerOutputAndLeaveItClean) {
  sim("set /dev/mixer unit 0 32 8");
  // No unit is known before the first resource report.
  Strings got = ask(mixerIn(0, 1, 0), 11);
  EXPECT_EQ(Strings{"error:" + std::to_string(LGCP::ErrorCause::insufficientResources) + " seq=1 slot=11"}, got);
  got = ask(null(Cmd::query), -1);
  ASSERT_EQ(2u, got.size());
  EXPECT_NE(std::string::npos,
            got[1].find("mixer { { unit 0, tdm_inputs 32, tdm_outputs 32, mixer_inputs 8, dpu_per_mixer 770, "
                        "dpu_per_ec 17, dpu_per_lms 24 } }"))
      << got[1];
  std::string const first = sim("get /dev/mixer first-timeslot").at(0);
  auto timeslot = [&](int channel) { return std::to_string(std::stoi(first) + channel); };

  // Three parties: trunk 1 timeslots 1..3, each into a mixer input that
  // output 0 sums.
  std::string expected;
  for (int t = 1; t <= 3; ++t) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(succeeded(ask(trunk(1, static_cast<unsigned>(t)), t), t));
    EXPECT_TRUE(succeeded(ask(mixerIn(0, t, 0), 10 + t), 10 + t));
    expected += (expected.empty() ? "" : " ") + std::string("0.0.") + std::to_string(t) + "@32767";
    EXPECT_EQ(expected, sums(0));
  }
  // The output: each party with its own gain.
  EXPECT_TRUE(succeeded(ask(mixerOut(0, 0, {{1, 100}, {2, 200}, {3, 300}}), 20), 20));
  EXPECT_EQ("0.0.1@100 0.0.2@200 0.0.3@300", sums(0));

  // Connections: trunk -> input, output -> trunk.
  for (int t = 1; t <= 3; ++t) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(succeeded(ask(connect(static_cast<unsigned>(10 + t)), t), t));
    EXPECT_TRUE(succeeded(ask(connect(static_cast<unsigned>(t)), 20), 20));
    EXPECT_EQ("0.0.1@100 0.0.2@200 0.0.3@300", sums(0));
  }
  // The switch: each input takes its trunk, each trunk takes the output.
  for (int t = 1; t <= 3; ++t) {
    EXPECT_EQ(Strings{"source " + std::to_string(32 + t)}, sim("get /dev/hal output " + timeslot(t)));
    EXPECT_EQ(Strings{"source " + timeslot(0)}, sim("get /dev/hal output " + std::to_string(32 + t)));
  }

  // Tear down: a party leaves (the output still lists it), then the output
  // (the parties still summed there stay), then the rest.
  EXPECT_TRUE(succeeded(ask(null(Cmd::destroy), 12), 12));
  EXPECT_EQ("0.0.1@100 0.0.2@200 0.0.3@300", sums(0));
  EXPECT_TRUE(succeeded(ask(null(Cmd::destroy), 20), 20));
  EXPECT_EQ("0.0.1@32767 0.0.3@32767", sums(0));
  for (long long slot : {11, 13, 1, 2, 3}) EXPECT_TRUE(succeeded(ask(null(Cmd::destroy), slot), slot)) << slot;
  EXPECT_EQ(Strings{""}, sim("get /dev/mixer busy 0"));
  // The one refusal: the end of the unit enumeration.
  Strings refusals;
  for (std::string const& l : sim("log /dev/mixer", "= -1")) refusals.push_back(l.substr(l.find(" | ") + 3));
  EXPECT_EQ((Strings{"MIX_UNIT after=0 = -1"}), refusals);
}

TEST_F(MixerAndSmallSlots, AHeldOutputKeepsItsSumsAndRefusedDigitsAreRefused) {
  sim("set /dev/mixer unit 0 32 8");
  ASSERT_EQ(2u, ask(null(Cmd::query), -1).size());
  auto const refused = LGCP::ErrorCause::insufficientResources;

  // Input 4 feeds output 2 as its summator. An output create with an input
  // no unit can sum is refused before it clears what the output sums.
  ASSERT_TRUE(succeeded(ask(mixerIn(0, 4, 2), 23), 23));
  ASSERT_EQ("0.0.4@32767", sums(2));
  EXPECT_TRUE(refusedWith(refused, mixerOut(0, 2, {{7, 9}}, 3), 21));
  EXPECT_EQ("0.0.4@32767", sums(2));

  // Output 2 sums two TDM inputs for slot 20, and input 4 still.
  ASSERT_TRUE(succeeded(ask(mixerOut(0, 2, {{5, 100}, {6, 200}}), 20), 20));
  std::string const held = "0.0.4@32767 0.0.5@100 0.0.6@200";
  ASSERT_EQ(held, sums(2));
  // Other creates for output 2 are refused and leave its sums alone: one
  // with an input no unit can sum, and one the driver would take.
  EXPECT_TRUE(refusedWith(refused, mixerOut(0, 2, {{7, 9}}, 3), 21));
  EXPECT_EQ(held, sums(2));
  EXPECT_TRUE(refusedWith(refused, mixerOut(0, 2, {{7, 9}}), 22));
  EXPECT_EQ(held, sums(2));
  EXPECT_TRUE(refusedWith(LGCP::ErrorCause::slotNotExists, null(Cmd::destroy), 22));
  EXPECT_EQ(held, sums(2));

  // Digits the tone unit cannot play (a negative tone, a pause past its two
  // hours) are refused on both kinds of mixer slot; digits it can play are
  // answered success.
  for (long long slot : {20, 23}) {
    SCOPED_TRACE(slot);
    EXPECT_TRUE(refusedWith(LGCP::ErrorCause::invalidParams, dial(-1, 50), slot));
    EXPECT_TRUE(refusedWith(LGCP::ErrorCause::invalidParams, dial(50, 7200001), slot));
  }
  for (long long slot : {20, 23}) EXPECT_TRUE(succeeded(ask(dial(50, 50), slot), slot)) << slot;

  // The output is free again once its slot is gone; input 4 stays summed.
  EXPECT_TRUE(succeeded(ask(null(Cmd::destroy), 20), 20));
  EXPECT_EQ("0.0.4@32767", sums(2));
  EXPECT_TRUE(succeeded(ask(mixerOut(0, 2, {{7, 9}}), 22), 22));
  EXPECT_EQ("0.0.4@32767 0.0.7@9", sums(2));
  for (long long slot : {22, 23}) EXPECT_TRUE(succeeded(ask(null(Cmd::destroy), slot), slot)) << slot;
  EXPECT_EQ("", sums(2));
}

TEST_F(MixerAndSmallSlots, AnExtensionIsFedWhileActiveAndAnMccSlotExchangesBytes) {
  // Extension: the output at once, the input after "activate".
  EXPECT_EQ((Strings{"success seq=1 slot=1", "transmitter : active : 8197 slot=1"}), ask(ext(5, 6), 1));
  EXPECT_TRUE(succeeded(ask(trunk(0, 4), 2), 2));
  EXPECT_EQ((Strings{"receiver : active : 8198 slot=1", "success seq=3 slot=1"}), ask(activate(), 1));
  EXPECT_EQ(Strings{"success seq=4 slot=2"}, ask(connect(1), 2));
  EXPECT_EQ(Strings{"source 4"}, sim("get /dev/hal output 8198"));

  // MCC: a transparent channel; bytes to the line and from it.
  EXPECT_EQ(Strings{"success seq=5 slot=3"}, ask(mcc(), 3));
  Strings channels = sim("get /dev/mcc/ctl channels");
  ASSERT_EQ(1u, channels.size());
  std::string const channel = channels[0];
  EXPECT_EQ(Strings{"success seq=6 slot=3"}, ask(userData("hello"), 3));
  Strings sent = sim("get /dev/mcc/ctl sent " + channel);
  ASSERT_EQ(1u, sent.size());
  EXPECT_NE(std::string::npos, sent[0].find(":68656c6c6f")) << sent[0];
  sim("receive /dev/mcc/ctl " + channel + " 0a0b0c");
  LGCP::Message m;
  std::string data;
  EXPECT_TRUE(eventually([&] {
    while (controller.receive(m, 100))
      if (LGCP::Signal const* s = ControllerClient::signal(m))
        if (s->is(LGCP::Signal::Id::userData)) data = describe(m);
    return !data.empty();
  }));
  EXPECT_EQ("userData : '0a 0b 0c'H slot=3", data);

  // Echo: no bus is present.
  EXPECT_EQ(Strings{"error:" + std::to_string(LGCP::ErrorCause::insufficientResources) + " seq=7 slot=4"},
            ask(echo(0, 1), 4));

  for (long long slot : {1, 2, 3}) EXPECT_TRUE(succeeded(ask(null(Cmd::destroy), slot), slot)) << slot;
  EXPECT_EQ(Strings{""}, sim("get /dev/mcc/ctl channels"));
  EXPECT_EQ(Strings{"off"}, sim("get /dev/hal output 8198")) << "the extension's input goes off";
}

}  // namespace
