// The simulated mixer driver: what each request does to a unit's outputs
// and what it refuses, the unit enumeration with units added, changed and
// vanished (and a stuck driver), and the same state set and read through
// the control socket's commands; the codec driver's version record.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hardware/MixerDevice.h"
#include "hardware/VoiceDevice.h"
#include "sim/Board.h"
#include "sim/ControlCommands.h"
#include "sim/MixerModel.h"
#include "sim/VoiceModel.h"

namespace {

using MixerDev::mix_rx;
using MixerDev::mix_slot;
using MixerDev::mix_unit;
using Sim::MixerModel;
using Strings = std::vector<std::string>;

// Sends requests to the mixer driver on one descriptor held open through the test and compares the
// answers with what the model and the control socket report. Small helpers fill in the request
// records and turn a refusal into -errno, so that a check is a single comparison. Units come from
// the standard board, from setUnit() or from a set command, and outputs change through add(),
// remove() and clear(). All of these act on the same model, so a change made one way must show up
// the others.
class MixerModelTest : public ::testing::Test {
 protected:
  // The board is declared first because the installer, the commands and the model reference are
  // all taken from it while the members are built.
  MixerModelTest()
      : board(Sim::Board::standard()),
        installed(board->install()),
        commands(*board),
        model(board->model<MixerModel>(MixerModel::kPath)) {
    fd = board->Open(MixerModel::kPath, O_RDONLY);
  }
  // The descriptor is closed here because the board is still whole: members are destroyed after
  // this body has run.
  ~MixerModelTest() override { board->Close(fd); }

  // The request's result, or -errno.
  int request(unsigned long number, void* arg) {
    int rc = board->Ioctl(fd, number, arg);
    return rc < 0 ? -errno : rc;
  }
  int add(int unit, int output, int input, int gain) {
    // The output is the first slot and the input the second: add(0, 2, 5, 100) is logged as
    // rx=0.0.2 tx=0.0.5 gain=100.
    mix_rx rx{{unit, 0, output}, {unit, 0, input}, gain};
    return request(MixerDev::MIX_RX_ADD, &rx);
  }
  int remove(int unit, int output, int input) {
    // The gain need not match the one the input was added with: the steps below remove input 2,
    // added at 32767, with this 0.
    mix_rx rx{{unit, 0, output}, {unit, 0, input}, 0};
    return request(MixerDev::MIX_RX_REMOVE, &rx);
  }
  int clear(int unit, int output) {
    mix_slot s{unit, 0, output};
    return request(MixerDev::MIX_RX_CLEAR, &s);
  }
  // The units the enumeration lists, "unit:tdm:inputs" each.
  Strings enumerate() {
    Strings out;
    // The record is question and answer at once: the driver replaces the unit in it with the next
    // one present, and the loop hands that back. With units 0, 1 and 4 it goes from -1 to 0, 1 and
    // 4, then is refused.
    mix_unit u{-1, 0, 0, 0};
    // The limit of 10 is tested before the request and ends the walk when the driver is stuck and
    // would go on answering.
    while (out.size() < 10 && request(MixerDev::MIX_UNIT, &u) == 0)
      out.push_back(std::to_string(u.unit) + ":" + std::to_string(u.tdm) + ":" + std::to_string(u.inputs));
    return out;
  }
  Sim::ControlCommands::Reply run(const std::string& line) { return commands.execute(line); }

  std::unique_ptr<Sim::Board> board;
  Sim::Board::Installer installed;
  Sim::ControlCommands commands;
  MixerModel& model;
  int fd = -1;
};

TEST_F(MixerModelTest, AnOutputSumsWhatWasAddedUntilRemovedOrCleared) {
  // Channels 0 to 7, and at most three inputs to an output. The steps run into both limits:
  // channel 8 gives -EINVAL and a fourth input -ENOSPC.
  model.setUnit(0, 8, 3);
  struct Step {
    const char* name;
    std::function<int()> request;
    int rc;
    std::string sums;  // output 2 of unit 0 afterwards
  };
  // Each step starts from the sums the one before left, so they can't be reordered. A refused step
  // repeats the previous text, which shows that it changed nothing.
  Step const steps[] = {
      {"add 5", [&] { return add(0, 2, 5, 100); }, 0, "0.0.5@100"},
      {"add 2 (its own input)", [&] { return add(0, 2, 2, 32767); }, 0, "0.0.5@100 0.0.2@32767"},
      {"add 5 again: a new gain, same place", [&] { return add(0, 2, 5, -7); }, 0, "0.0.5@-7 0.0.2@32767"},
      {"add 1", [&] { return add(0, 2, 1, 1); }, 0, "0.0.5@-7 0.0.2@32767 0.0.1@1"},
      {"a fourth input is past the unit's count", [&] { return add(0, 2, 3, 1); }, -ENOSPC,
       "0.0.5@-7 0.0.2@32767 0.0.1@1"},
      {"remove 2", [&] { return remove(0, 2, 2); }, 0, "0.0.5@-7 0.0.1@1"},
      {"remove 2 again", [&] { return remove(0, 2, 2); }, -ENOENT, "0.0.5@-7 0.0.1@1"},
      {"an input past the channels", [&] { return add(0, 2, 8, 1); }, -EINVAL, "0.0.5@-7 0.0.1@1"},
      {"an output past the channels", [&] { return add(0, 8, 1, 1); }, -EINVAL, "0.0.5@-7 0.0.1@1"},
      {"an unknown unit", [&] { return add(3, 2, 1, 1); }, -ENODEV, "0.0.5@-7 0.0.1@1"},
      {"clear", [&] { return clear(0, 2); }, 0, ""},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(s.name);
    // The lambda sends its request here, not when the table is built, so the sums are compared
    // right after each step.
    EXPECT_EQ(s.rc, s.request());
    EXPECT_EQ(s.sums, model.outputText(0, 2));
  }
  EXPECT_TRUE(model.busyOutputs(0).empty());

  mix_slot tdm{0, 0, 7};
  // The result is the timeslot itself: channel 7 lies seven past the first one.
  EXPECT_EQ(MixerModel::kDefaultFirstTimeslot + 7, request(MixerDev::MIX_TDM, &tdm));
  tdm = {0, 1, 7};
  EXPECT_EQ(-EINVAL, request(MixerDev::MIX_TDM, &tdm)) << "only TDM channels";
  EXPECT_EQ("MIX_RX_ADD rx=0.0.2 tx=0.0.5 gain=100 = 0",
            MixerModel::decode(model.requests(Sim::RequestKind::Ioctl)[0]));
}

TEST_F(MixerModelTest, TheEnumerationListsThePresentUnitsInOrder) {
  EXPECT_EQ(Strings{"0:32:8"}, enumerate()) << "the default board";
  // Unit 4 is set before unit 1, yet the list comes out by unit number.
  model.setUnit(4, 16, 2);
  model.setUnit(1, 30, 6);
  EXPECT_EQ((Strings{"0:32:8", "1:30:6", "4:16:2"}), enumerate());
  ASSERT_EQ(0, add(4, 1, 3, 5));
  EXPECT_TRUE(model.vanish(1));
  EXPECT_FALSE(model.vanish(1));
  EXPECT_EQ((Strings{"0:32:8", "4:16:2"}), enumerate());
  // Fewer channels: outputs past them go.
  ASSERT_EQ(0, add(4, 10, 3, 5));
  // With 8 channels left, output 10 is gone, while output 1 keeps the input it was given earlier.
  model.setUnit(4, 8, 2);
  EXPECT_EQ((std::vector<int>{1}), model.busyOutputs(4));
  EXPECT_TRUE(model.vanish(4));
  EXPECT_EQ(-ENODEV, add(4, 1, 3, 5));
  model.setStuck(true);
  // Just unit 0 is left, so ten entries mean the driver kept answering until enumerate() hit its
  // own limit.
  EXPECT_EQ(10u, enumerate().size()) << "a stuck driver never ends";
}

TEST_F(MixerModelTest, TheControlSocketSetsUnitsReadsOutputsAndMakesUnitsVanish) {
  ASSERT_TRUE(run("set /dev/mixer unit 2 16 4").ok);
  EXPECT_EQ(Strings{"0:32:8 2:16:4"}, run("get /dev/mixer units").lines);
  ASSERT_EQ(0, add(2, 3, 1, 9));
  ASSERT_EQ(0, add(2, 3, 4, 32767));
  EXPECT_EQ(Strings{"2.0.1@9 2.0.4@32767"}, run("get /dev/mixer output 2 3").lines);
  EXPECT_EQ(Strings{"3"}, run("get /dev/mixer busy 2").lines);
  // An output with no inputs reads as one empty line, not as no lines.
  EXPECT_EQ(Strings{""}, run("get /dev/mixer output 2 4").lines);
  Sim::ControlCommands::Reply log = run("log /dev/mixer");
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(std::string::npos, log.lines.back().find("MIX_RX_ADD rx=2.0.3 tx=2.0.4 gain=32767 = 0"))
      << log.lines.back();
  EXPECT_TRUE(run("vanish /dev/mixer 2").ok);
  EXPECT_FALSE(run("vanish /dev/mixer 2").ok);
  EXPECT_EQ(Strings{"0:32:8"}, run("get /dev/mixer units").lines);
  EXPECT_FALSE(run("set /dev/mixer unit 1 0 4").ok) << "a unit has a channel at least";
  ASSERT_TRUE(run("set /dev/mixer first-timeslot 100").ok);
  mix_slot tdm{0, 0, 1};
  // Channel 1 counted from the new first timeslot: 100 + 1.
  EXPECT_EQ(101, request(MixerDev::MIX_TDM, &tdm));
  ASSERT_TRUE(run("fail /dev/mixer 0x800C4D06 EIO").ok);
  // 0x800C4D06 is MIX_TDM, the request that was answered with 101 a moment ago.
  EXPECT_EQ(-EIO, request(MixerDev::MIX_TDM, &tdm));
}

TEST_F(MixerModelTest, TheCodecDriverAnswersItsVersionRecord) {
  Sim::VoiceModel& voice = board->model<Sim::VoiceModel>(Sim::VoiceModel::kPath);
  ASSERT_TRUE(run("set /dev/voice version mixdrv-4.1").ok);
  EXPECT_EQ(Strings{"mixdrv-4.1"}, run("get /dev/voice version").lines);
  int vfd = board->Open(Sim::VoiceModel::kPath, O_RDONLY);
  Voice::VersionRecord record;
  // Filled with ones so that the zeros expected after the text must have been written by the
  // driver. The version has 10 characters and the record 20 bytes, which leaves 10 zeros.
  std::memset(&record, 0xFF, sizeof record);
  ASSERT_EQ(0, board->Ioctl(vfd, Voice::VOICE_VERSION, &record));
  EXPECT_EQ(std::string("mixdrv-4.1") + std::string(10, '\0'),
            std::string(reinterpret_cast<const char*>(record.bytes), sizeof record.bytes));
  EXPECT_EQ("VOICE_VERSION = 0", voice.reading(voice.requests(Sim::RequestKind::Ioctl).back()));
  board->Close(vfd);
}

}  // namespace
