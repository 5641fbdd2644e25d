// molvane-sim's control socket: the command language against a board (log
// lines, failures, events, properties, refusals) and the socket served from
// the real event loop (pipelined and split commands, several clients, slow
// readers, clients that go away, the bound on clients, the pause when accept
// runs out of descriptors, stop and its exit log).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Driver.h"
#include "core/Hex.h"
#include "core/Multiplexer.h"
#include "core/MuxTime.h"
#include "core/Timer.h"
#include "hardware/DspDevice.h"
#include "hardware/DtmfDevice.h"
#include "hardware/E1CasDevice.h"
#include "hardware/HalDevice.h"
#include "hardware/MccDevice.h"
#include "hardware/RtpDevice.h"
#include "sim/Board.h"
#include "sim/ControlCommands.h"
#include "sim/ControlSocket.h"
#include "sim/HalModel.h"
#include "sim/MccModel.h"
#include "sim/WatchdogModel.h"
#include "testing/Bounds.h"
#include "testing/DescriptorFill.h"
#include "testing/ManualClock.h"
#include "testing/SimControlClient.h"
#include "testing/TimerLoop.h"

namespace {

using Sim::ControlCommands;
using Sim::ControlSocket;
using Sim::HalModel;
using Sim::RequestKind;
using Sim::WatchdogModel;

using Reply = ControlCommands::Reply;

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A standard board installed as the driver.
class BoardFixture : public ::testing::Test {
 protected:
  // Members are built in the order they are declared: the board first, then its installation as
  // the driver, then the commands on it. They go in reverse, so the board outlives both of its
  // users.
  BoardFixture() : board(Sim::Board::standard()), installed(board->install()), commands(*board) {}

  Reply run(const std::string& line) { return commands.execute(line); }

  std::unique_ptr<Sim::Board> board;
  Sim::Board::Installer installed;
  ControlCommands commands;
};

// ---- the command language ---------------------------------------------------

using CommandsTest = BoardFixture;

TEST_F(CommandsTest, ModelsListsEveryModelWithItsOpenFilesAndRequests) {
  // The open itself is logged, which is why the watchdog shows one request as well as one file
  // below, while the untouched HAL shows none.
  int fd = Driver::instance().Open(WatchdogModel::kPath, O_WRONLY);
  ASSERT_GE(fd, 0);
  Reply r = run("models");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(board->paths().size(), r.lines.size());
  EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "/dev/misc/gw-wd present=1 files=1 requests=1"), r.lines.end());
  EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "/dev/hal present=1 files=0 requests=0"), r.lines.end());
  Driver::instance().Close(fd);
  EXPECT_EQ(r.text().substr(0, 3), "ok\n");
  // A reply is the status line, the data lines and a line with a single dot, which tells a client
  // where the answer ends.
  EXPECT_EQ(r.text().substr(r.text().size() - 3), "\n.\n");
}

TEST_F(CommandsTest, LogShowsEachRequestOnOneLineWithTheModelsReading) {
  Driver& d = Driver::instance();
  int fd = d.Open(WatchdogModel::kPath, O_WRONLY);
  ASSERT_EQ(5, d.Write(fd, "START", 5));
  // A quote and a newline in the data: the reading must escape both, or one request would spread
  // over two log lines.
  ASSERT_EQ(3, d.Write(fd, "a\"\n", 3));
  ASSERT_EQ(0, d.Close(fd));

  Reply r = run("log /dev/misc/gw-wd");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(4u, r.lines.size());
  const auto& log = board->model(WatchdogModel::kPath).requests();
  // The file id is the model's own, not the descriptor. The open's record already carries the id
  // it created, and the later requests repeat it.
  std::string file = " file=" + std::to_string(log[0].file);
  // The descriptor appears only as the open's result; flags=0x1 is O_WRONLY.
  EXPECT_EQ(r.lines[0], "0 t=" + std::to_string(log[0].when) + " open" + file + " flags=0x1 -> " + std::to_string(fd));
  // The data is given twice, as hex (53 54 41 52 54) and, after the bar, as the model reads it.
  EXPECT_EQ(r.lines[1], "1 t=" + std::to_string(log[1].when) + " write" + file + " data=5354415254 -> 5 | \"START\"");
  EXPECT_EQ(r.lines[2], "2 t=" + std::to_string(log[2].when) + " write" + file + " data=61220a -> 3 | \"a\\\"\\x0a\"");
  EXPECT_EQ(r.lines[3], "3 t=" + std::to_string(log[3].when) + " close" + file + " -> 0");

  // From an index on; past the end nothing.
  Reply tail = run("log /dev/misc/gw-wd 3");
  // Four requests are numbered 0 to 3, so starting at 3 leaves just the close.
  ASSERT_EQ(1u, tail.lines.size());
  EXPECT_EQ(tail.lines[0], r.lines[3]);
  EXPECT_TRUE(run("log /dev/misc/gw-wd 9").lines.empty());

  EXPECT_TRUE(run("clear /dev/misc/gw-wd").ok);
  EXPECT_TRUE(run("log /dev/misc/gw-wd").lines.empty());
}

TEST_F(CommandsTest, FailMakesTheNextRequestOfAKindOrNumberFail) {
  Driver& d = Driver::instance();
  // The failure is used up by one request: the first open fails and the same open right after it
  // succeeds.
  ASSERT_TRUE(run("fail /dev/misc/gw-wd open ENODEV").ok);
  EXPECT_EQ(-1, d.Open(WatchdogModel::kPath, O_WRONLY));
  EXPECT_EQ(ENODEV, errno);
  int fd = d.Open(WatchdogModel::kPath, O_WRONLY);
  ASSERT_GE(fd, 0);

  ASSERT_TRUE(run("fail /dev/misc/gw-wd write 5").ok);  // EIO by number
  EXPECT_EQ(-1, d.Write(fd, "PING", 4));
  EXPECT_EQ(EIO, errno);
  EXPECT_EQ(4, d.Write(fd, "PING", 4));
  Reply log = run("log /dev/misc/gw-wd");
  // Failed requests are logged too: the refused open, the good open, the refused write and the
  // good write. An open that failed made no file and shows file=0.
  ASSERT_EQ(4u, log.lines.size());
  EXPECT_TRUE(contains(log.lines[0], " open file=0 flags=0x1 -> -1 ENODEV")) << log.lines[0];
  EXPECT_TRUE(contains(log.lines[2], " -> -1 EIO | \"PING\"")) << log.lines[2];
  d.Close(fd);

  // By request number: the record is taken and logged, then the request fails.
  int hal = d.Open(HalModel::kPath, O_RDWR);
  ASSERT_GE(hal, 0);
  char number[16];
  // The same text serves in the command and in the expected log line, so the format has to match
  // the log's: 0x and eight digits.
  snprintf(number, sizeof number, "0x%08lx", Hal::MUX_CONNECT);
  ASSERT_TRUE(run(std::string("fail /dev/hal ") + number + " EBUSY").ok);
  Hal::MuxPair pair{3, 7};
  std::string const rec = ext::hexOf(&pair, sizeof pair);  // in the machine's byte order
  EXPECT_EQ(-1, d.Ioctl(hal, Hal::MUX_CONNECT, &pair));
  EXPECT_EQ(EBUSY, errno);
  Reply hlog = run("log /dev/hal");
  // The open is entry 0 and the refused ioctl entry 1.
  ASSERT_EQ(2u, hlog.lines.size());
  EXPECT_TRUE(contains(hlog.lines[1], std::string(" ioctl file=") +
                                          std::to_string(board->model(HalModel::kPath).requests()[1].file) +
                                          " req=" + number + " rec=" + rec + " -> -1 EBUSY | "))
      << hlog.lines[1];
  d.Close(hal);

  // Models without numbered failures refuse that form.
  Reply refused = run(std::string("fail /dev/misc/gw-wd ") + number + " EIO");
  // The watchdog does not know the HAL's request number, so the command is refused when it is
  // given.
  EXPECT_FALSE(refused.ok);
}

// Failure by request number is every model's: the HDLC controller, which
// has no copy of its own, takes it too; a number the model does not know
// is refused.
TEST_F(CommandsTest, FailByNumberReachesEveryModelThatKnowsTheRequest) {
  Driver& d = Driver::instance();
  int fd = d.Open(Sim::MccModel::kPath, O_RDWR);
  ASSERT_GE(fd, 0);
  char number[16];
  snprintf(number, sizeof number, "0x%08lx", Mcc::MCC_ALLOCATE);
  ASSERT_TRUE(run(std::string("fail /dev/mcc/ctl ") + number + " ENOSPC").ok);
  Mcc::Allocation a{Mcc::kTypeData, 512, 0, 1, 4};
  errno = 0;
  EXPECT_EQ(-1, d.Ioctl(fd, Mcc::MCC_ALLOCATE, &a));
  EXPECT_EQ(ENOSPC, errno);
  // The record is unchanged and the failure was used up by the call before, so the same request
  // now succeeds.
  EXPECT_EQ(0, d.Ioctl(fd, Mcc::MCC_ALLOCATE, &a));
  Reply log = run("log /dev/mcc/ctl");
  ASSERT_EQ(3u, log.lines.size());
  EXPECT_TRUE(contains(log.lines[1], " -> -1 ENOSPC | MCC_ALLOCATE type=0 size=512 rx=1 tx=4")) << log.lines[1];
  d.Close(fd);

  // Refusing an unknown number at once spares a test from waiting for a failure that no request
  // would ever trigger.
  EXPECT_EQ("/dev/mcc/ctl has no request 0x1234", run("fail /dev/mcc/ctl 0x1234 EIO").error);
}

// A request log bounded by the board keeps the newest requests under the
// numbers they had, so "log <path> <from>" goes on where it left off.
TEST_F(CommandsTest, LogNumbersStayWithTheirRequestsWhenOlderOnesAreDropped) {
  // The open and five writes make entries 0 to 5. With a limit of 3, entries 3, 4 and 5 remain
  // under their own numbers.
  board->setLogLimit(3);
  Driver& d = Driver::instance();
  int fd = d.Open(WatchdogModel::kPath, O_WRONLY);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(4, d.Write(fd, "PING", 4));
  Reply all = run("log /dev/misc/gw-wd");
  ASSERT_EQ(3u, all.lines.size());
  EXPECT_EQ(0u, all.lines[0].find("3 t=")) << all.lines[0];
  EXPECT_EQ(0u, all.lines[2].find("5 t=")) << all.lines[2];
  // The index counts from the first request ever logged and not from the oldest one kept: 5
  // selects the last line, not a place past the end of three.
  Reply from = run("log /dev/misc/gw-wd 5");
  EXPECT_EQ(std::vector<std::string>{all.lines[2]}, from.lines);
  // Entry 1 is already dropped, so the answer starts at the oldest entry kept.
  EXPECT_EQ(all.lines, run("log /dev/misc/gw-wd 1").lines);
  std::vector<std::string> models = run("models").lines;
  // The request count in "models" is of the entries kept, three, and not of the six made.
  EXPECT_NE(std::find(models.begin(), models.end(), "/dev/misc/gw-wd present=1 files=1 requests=3"), models.end());
  d.Close(fd);
}

TEST_F(CommandsTest, RaiseQueuesARecordOnEveryOpenFileOrOnOne) {
  Driver& d = Driver::instance();
  int a = d.Open(HalModel::kPath, O_RDWR);
  int b = d.Open(HalModel::kPath, O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);

  // Colons and dots between bytes are skipped, so this is the four bytes 01 02 03 04. The answer
  // counts the open files that got the record, here two.
  Reply all = run("raise /dev/hal 01:02.0304");
  ASSERT_TRUE(all.ok) << all.error;
  EXPECT_EQ(std::vector<std::string>{"2"}, all.lines);
  uint8_t buf[16];
  ASSERT_EQ(4, d.Read(a, buf, sizeof buf));
  EXPECT_EQ(0x01, buf[0]);
  EXPECT_EQ(0x04, buf[3]);
  ASSERT_EQ(4, d.Read(b, buf, sizeof buf));

  // The second open file only: its id from "files".
  Reply files = run("files /dev/hal");
  ASSERT_EQ(2u, files.lines.size());
  // A "files" line begins with the file's id, which ends at the first space.
  std::string second = files.lines[1].substr(0, files.lines[1].find(' '));
  // flags=0x2 is O_RDWR. Nothing is pending because both files have read their copy.
  EXPECT_TRUE(contains(files.lines[1], " flags=0x2 pending=0")) << files.lines[1];
  ASSERT_TRUE(run("raise /dev/hal ff " + second).ok);
  // The file that was not addressed has an empty queue, and reading it fails with EAGAIN instead
  // of waiting, though it was opened without O_NONBLOCK.
  EXPECT_EQ(-1, d.Read(a, buf, sizeof buf));
  EXPECT_EQ(EAGAIN, errno);
  ASSERT_EQ(1, d.Read(b, buf, sizeof buf));
  EXPECT_EQ(0xFF, buf[0]);

  EXPECT_EQ("no open file 999999", run("raise /dev/hal ff 999999").error);
  d.Close(a);
  d.Close(b);
}

// Every device's raw record is raised in the board's big-endian order and
// reaches the daemon as it reads it on this host; "raise-fields" builds the
// same record from field values.
TEST_F(CommandsTest, RawRecordsAreBigEndianForEveryDeviceAndRaiseFieldsBuildsThem) {
  // Copies the record as it lies in this host's memory, which is the form the daemon's read must
  // return.
  auto bytesOf = [](const auto& r) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof r);
  };
  // The braces zero the whole record, so the bytes after the three fields match the zeros in the
  // hex: 48 digits, 24 bytes.
  rtp_event pd{};
  pd.type = 1;
  pd.value = 7;
  pd.timeout = 0x01020304;
  // A tone-filter record: the frequency as a word, the detection byte first in w4.
  Dsp::EventRecord tone{5, 0, Dsp::kEventToneFilter, 2100, 0, 0};
  // Sets the first byte in memory on any host. In big-endian order that is the word 0x01000000, so
  // the raw record has 01000000 and the field form 0x1000000, and the daemon must find the 1 in
  // the first byte either way.
  std::memset(&tone.w4, 1, 1);
  // One record in two spellings, raw hex and field values, with the bytes that both must deliver.
  struct Case {
    const char* path;
    std::string hex;
    std::string fields;
    std::vector<uint8_t> read;  // what the daemon reads
  };
  // Fields may be decimal or hex: 30 is 0000001e, 77 is 0000004d, 2100 is 00000834. Trailing
  // fields left out become zero, as in the DSP rows, which give five of six words. The signalling
  // record packs 10 and 5 into one byte each, 0a and 05.
  const Case cases[] = {
      {"/dev/dtmf", "00000005" "0000001e" "00010203" "0000004d", "5 30 0x10203 77",
       bytesOf(Dtmf::EventRecord{5, 30, 0x10203, 77})},
      {"/dev/dsp", "00000015" "00000009" "00000001" "00000001" "00000001" "00000000", "21 9 1 1 1",
       bytesOf(Dsp::EventRecord{21, 9, Dsp::kEventVAD, 1, 1, 0})},
      {"/dev/dsp", "00000005" "00000000" "00000100" "00000834" "01000000" "00000000", "5 0 256 2100 0x1000000",
       bytesOf(tone)},
      {"/dev/rtp", "00000001" "00000007" "01020304" + std::string(48, '0'), "1 7 0x01020304", bytesOf(pd)},
      {"/dev/e1-cas", "00000002" "00000011" "0a" "05" "0000", "2 17 10 5",
       bytesOf(E1Cas::cas_channel::make(2, 17, 10, 5))},
  };
  Driver& d = Driver::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.hex);
    int fd = d.Open(c.path, O_RDWR);
    ASSERT_GE(fd, 0);
    // Both spellings go to the same open file, and each record is read before the next is raised,
    // so no read can pick up the other's.
    for (const std::string& line : {"raise " + std::string(c.path) + " " + c.hex,
                                    "raise-fields " + std::string(c.path) + " " + c.fields}) {
      SCOPED_TRACE(line);
      Reply r = run(line);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(std::vector<std::string>{"1"}, r.lines);
      uint8_t buf[64];
      ssize_t n = d.Read(fd, buf, sizeof buf);
      // The length is asserted before buf + n is used, since a failed read would give -1 here.
      ASSERT_EQ(static_cast<ssize_t>(c.read.size()), n);
      EXPECT_EQ(c.read, std::vector<uint8_t>(buf, buf + n));
    }
    d.Close(fd);
  }

  // Aimed at one open file; refusals.
  int a = d.Open("/dev/dtmf", O_RDWR);
  int b = d.Open("/dev/dtmf", O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  Reply files = run("files /dev/dtmf");
  ASSERT_EQ(2u, files.lines.size());
  std::string second = files.lines[1].substr(0, files.lines[1].find(' '));
  // "file" and an id after the values address one open file, so the count is 1 though two files
  // are open.
  ASSERT_EQ(std::vector<std::string>{"1"}, run("raise-fields /dev/dtmf 1 2 3 4 file " + second).lines);
  uint8_t buf[64];
  EXPECT_EQ(-1, d.Read(a, buf, sizeof buf));
  // Four fields of 32 bits make 16 bytes.
  ASSERT_EQ(16, d.Read(b, buf, sizeof buf));
  EXPECT_EQ(bytesOf(Dtmf::EventRecord{1, 2, 3, 4}), std::vector<uint8_t>(buf, buf + 16));
  EXPECT_EQ("the record has 4 fields, not 5", run("raise-fields /dev/dtmf 1 2 3 4 5").error);
  // The third field of this record is a single byte, so 255 is its highest value.
  EXPECT_EQ("value out of range '256'", run("raise-fields /dev/e1-cas 0 1 256").error);
  EXPECT_EQ("no record fields for /dev/hal", run("raise-fields /dev/hal 1").error);
  // A short list of values is accepted; what is refused here is the file id.
  EXPECT_EQ("no open file 999999", run("raise-fields /dev/dtmf 1 file 999999").error);
  EXPECT_FALSE(run("raise-fields /dev/dtmf").ok);
  d.Close(a);
  d.Close(b);
}

TEST_F(CommandsTest, ReturnAndPropertiesReachTheModel) {
  Driver& d = Driver::instance();
  HalModel& hal = board->model<HalModel>(HalModel::kPath);

  // An absent device refuses to be opened, yet its properties can still be read and set, which is
  // how it is brought back.
  ASSERT_TRUE(run("set /dev/misc/gw-wd present 0").ok);
  EXPECT_EQ(-1, d.Open(WatchdogModel::kPath, O_WRONLY));
  EXPECT_EQ(std::vector<std::string>{"0"}, run("get /dev/misc/gw-wd present").lines);
  ASSERT_TRUE(run("set /dev/misc/gw-wd present 1").ok);
  int wd = d.Open(WatchdogModel::kPath, O_WRONLY);
  ASSERT_GE(wd, 0);
  ASSERT_EQ(5, d.Write(wd, "START", 5));
  // The state follows from the START written through the driver; nothing was set by command.
  EXPECT_EQ(std::vector<std::string>{"started"}, run("get /dev/misc/gw-wd state").lines);
  d.Close(wd);

  // Numbers are taken in hex or decimal, so 0x10 and 16 name the same register. "get" answers in
  // decimal: 0xab is 171.
  ASSERT_TRUE(run("set /dev/hal spi-register 2 0x10 0xab").ok);
  EXPECT_EQ(0xAB, hal.spiRegister(2, 0x10));
  EXPECT_EQ(std::vector<std::string>{"171"}, run("get /dev/hal spi-register 2 16").lines);
  // A flag may be given as a word as well as 0 or 1.
  ASSERT_TRUE(run("set /dev/hal spi-present off").ok);
  EXPECT_FALSE(hal.spiPresent());
  ASSERT_TRUE(run("set /dev/hal seen 40 0x55").ok);
  EXPECT_EQ(0x55, hal.seen(40));

  int fd = d.Open(HalModel::kPath, O_RDWR);
  Hal::ClockSource clock{2};
  // Only the result of the next request is replaced. The request is still carried out, so
  // clock-source reads 2 afterwards, and the request after it returns 0 again.
  ASSERT_TRUE(run("return /dev/hal 17").ok);
  EXPECT_EQ(17, d.Ioctl(fd, Hal::HW_CLOCK_SELECT, &clock));
  EXPECT_EQ(std::vector<std::string>{"2"}, run("get /dev/hal clock-source").lines);
  // The pair is output, then source: output 5 now takes source 9, and output 6 was never
  // connected.
  Hal::MuxPair pair{5, 9};
  ASSERT_EQ(0, d.Ioctl(fd, Hal::MUX_CONNECT, &pair));
  EXPECT_EQ(std::vector<std::string>{"source 9"}, run("get /dev/hal output 5").lines);
  EXPECT_EQ(std::vector<std::string>{"untouched"}, run("get /dev/hal output 6").lines);
  d.Close(fd);

  // The three values are separate capacities, the first for data channels, which "free data" then
  // reports as 1.
  ASSERT_TRUE(run("set /dev/mcc/ctl capacity 1 0 0").ok);
  EXPECT_EQ(std::vector<std::string>{"1"}, run("get /dev/mcc/ctl free data").lines);
  ASSERT_TRUE(run("set /dev/dsp vad-version 1").ok);
  EXPECT_EQ(std::vector<std::string>{"1"}, run("get /dev/dsp vad-version").lines);
  ASSERT_TRUE(run("set /dev/maintenance status 1 slips 3").ok);
  EXPECT_EQ(std::vector<std::string>{"3"}, run("get /dev/maintenance status 1 slips").lines);
}

// Every refusal answers "error <why>" with no data and changes nothing.
TEST_F(CommandsTest, BadCommandsAreRefusedWithAReason) {
  // The whole texts are compared, so changing a message means changing it here too. An unknown
  // command gets a different answer with a path than without one, and errno 0 is refused because
  // it stands for no error.
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"", "empty command"},
      {"frobnicate /dev/hal", "unknown command 'frobnicate'"},
      {"frobnicate", "usage: frobnicate <path> ..."},
      {"log /dev/nothing", "no model at /dev/nothing"},
      {"log /dev/hal x", "bad index 'x'"},
      {"raise /dev/hal 0g", "bad hex '0g'"},
      {"raise /dev/hal 012", "odd number of hex digits '012'"},
      {"fail /dev/hal write EWHAT", "bad errno 'EWHAT'"},
      {"fail /dev/hal write 0", "bad errno '0'"},
      {"fail /dev/hal write", "usage: fail <path> open|ioctl|read|write|close|<request> <errno> [w<k>=<value>...]"},
      {"set /dev/hal colour blue", "no property colour on /dev/hal"},
      {"set /dev/hal present maybe", "bad flag 'maybe'"},
      {"set /dev/hal spi-register 8 0 0", "chip out of range '8'"},
      {"set /dev/hal spi-register 1 0", "spi-register takes 3 value(s)"},
      {"set /dev/hal clock-source 1", "clock-source is read-only"},
      {"get /dev/mcc/ctl capacity", "capacity cannot be read"},
      {"receive /dev/mcc/ctl 512 00", "no channel 512"},
      {"receive /dev/hal 1 00", "/dev/hal has no line frames"},
      {"hangup /dev/hal", "/dev/hal cannot hang up"},
  };
  for (const Case& c : cases) {
    Reply r = run(c.line);
    EXPECT_FALSE(r.ok) << c.line;
    EXPECT_EQ(c.error, r.error) << c.line;
    EXPECT_TRUE(r.lines.empty()) << c.line;
    EXPECT_EQ("error " + std::string(c.error) + "\n.\n", r.text()) << c.line;
  }
  // Two of the refused lines tried to change this model, one of them its presence, so it has to be
  // as it was.
  EXPECT_TRUE(board->model<HalModel>(HalModel::kPath).present());
  EXPECT_TRUE(board->model<HalModel>(HalModel::kPath).spiPresent());
}

// A model of a test's own: what it offers reaches the control socket by
// its names, with nothing added to the command language for it.
class GadgetModel : public Sim::DeviceModel {
 public:
  // The request number that the test below passes to "fail" as 0x20004701.
  static constexpr unsigned long kPoke = 0x20004701;
  GadgetModel() : DeviceModel("/dev/gadget") {}
  long level = 0;
  long pokes = 0;

  // "fail" by number asks this: a number the model does not claim is refused.
  bool knowsRequest(unsigned long request) const override { return request == kPoke; }
  // The text appears after the bar in the log; an empty string is for requests with nothing to
  // explain.
  std::string reading(const Sim::Request& r) const override { return r.number == kPoke ? "poke" : ""; }
  std::vector<Sim::Property> properties() override {
    // Starts from the base class's list, so the properties it offers stay available beside
    // "level".
    std::vector<Sim::Property> out = DeviceModel::properties();
    // A name, the count of values, a setter and a getter. The range check in Sim::number makes the
    // refusal text, so 10 against 0 to 9 gives "level out of range '10'". Both functions hold
    // this, so they must not outlive the model.
    out.push_back({"level", 1, 0, [this](const Sim::Words& a) { level = Sim::number(a[0], "level", 0, 9); },
                   [this](const Sim::Words&) { return std::to_string(level); }});
    return out;
  }
  std::vector<Sim::Command> commands() override {
    // The fourth entry is what other models answer with, after their own path: "/dev/hal cannot be
    // poked". The strings returned by the function become the reply's data lines.
    return {{"poke", 1, "poke <path> <times>", "cannot be poked", [this](const Sim::Words& a) {
               pokes += Sim::number(a[0], "times", 1, 100);
               return std::vector<std::string>{std::to_string(pokes)};
             }}};
  }

 protected:
  // Succeeds for each request and ignores the argument, which is why the test can pass a null
  // pointer. A failure asked for with "fail" therefore comes from the base class.
  int onIoctl(Sim::OpenFile&, unsigned long, void*, Sim::Request&) override { return 0; }
};

TEST(ControlCommandsOffer, AModelOffersItsOwnPropertiesCommandsAndReading) {
  Sim::Board board;
  // The board takes the model over, and the reference lets the test look at its fields while the
  // board lives.
  GadgetModel& gadget = board.add(std::make_unique<GadgetModel>());
  // A second model without the command and the property, to get the refusals below.
  board.add(std::make_unique<HalModel>());
  auto installed = board.install();
  ControlCommands commands(board);

  EXPECT_TRUE(commands.execute("set /dev/gadget level 7").ok);
  EXPECT_EQ(7, gadget.level);
  EXPECT_EQ(std::vector<std::string>{"7"}, commands.execute("get /dev/gadget level").lines);
  EXPECT_EQ("level out of range '10'", commands.execute("set /dev/gadget level 10").error);
  EXPECT_EQ(std::vector<std::string>{"2"}, commands.execute("poke /dev/gadget 2").lines);
  // One argument is required after the path, so the usage is given before the model is asked to do
  // anything.
  EXPECT_EQ("usage: poke <path> <times>", commands.execute("poke /dev/gadget").error);
  EXPECT_EQ("/dev/hal cannot be poked", commands.execute("poke /dev/hal 1").error);
  EXPECT_EQ("no model at /dev/none", commands.execute("poke /dev/none 1").error);
  EXPECT_EQ("no property level on /dev/hal", commands.execute("get /dev/hal level").error);
  std::vector<std::string> help = commands.execute("help").lines;
  // The help is put together from what the board's models offer, so it includes the command of
  // this test's own model.
  EXPECT_NE(std::find(help.begin(), help.end(), "poke <path> <times>"), help.end());

  int fd = Driver::instance().Open("/dev/gadget", O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(commands.execute("fail /dev/gadget 0x20004701 EIO").ok);
  EXPECT_EQ(-1, Driver::instance().Ioctl(fd, GadgetModel::kPoke, nullptr));
  EXPECT_EQ(0, Driver::instance().Ioctl(fd, GadgetModel::kPoke, nullptr));
  std::vector<std::string> log = commands.execute("log /dev/gadget").lines;
  // The open, the poke that failed and the poke that succeeded; both pokes carry the model's
  // reading.
  ASSERT_EQ(3u, log.size());
  EXPECT_TRUE(contains(log[1], " req=0x20004701 -> -1 EIO | poke")) << log[1];
  EXPECT_TRUE(contains(log[2], " req=0x20004701 -> 0 | poke")) << log[2];
  Driver::instance().Close(fd);
}

// ---- the loop's clock -------------------------------------------------------

// Held, the loop's clock stands while the loop waits (the manual clock under
// it runs on at every wait), except for the one-millisecond waits of a
// share's rest; advanced, it moves by that much; run again, it goes on from
// where it stood.
TEST(LoopClockCommands, HeldTimersWaitForTheTestWhileNextPassWaitsGoBy) {
  TimerLoop loop;
  std::unique_ptr<Sim::Board> board = Sim::Board::standard();
  ControlCommands commands(*board);
  auto reading = [&] {
    Reply r = commands.execute("clock");
    EXPECT_TRUE(r.ok) << r.error;
    return r.lines.empty() ? std::string() : r.lines[0];
  };
  // The command shows the low 32 bits of the milliseconds, so the expected value is cut down in
  // the same way.
  auto at = [](uint64_t ms) { return std::to_string(static_cast<uint32_t>(ms)); };
  const uint64_t start = loop.clock.monotonicMicroseconds() / 1000u;
  EXPECT_EQ(at(start) + " running", reading());

  struct Count {
    int fired = 0;
    void on(Timer*) { ++fired; }
  } nextPass, timeOut;
  ASSERT_TRUE(commands.execute("clock hold").ok);
  Timer a, b;
  // One timer of each sort: a one-millisecond wait, which passes even while the clock is held, and
  // a real delay, which does not.
  a.set(1, &Count::on, &nextPass);
  b.set(1000, &Count::on, &timeOut);
  loop.passes(2);
  EXPECT_EQ(1, nextPass.fired);
  EXPECT_EQ(at(start + 1) + " held", reading());

  // Each pass waits the rest of b's time on the manual clock; b stays.
  loop.passes(4);
  // The clock underneath keeps moving: four waits of 999 ms add up to 3996, well over the 3000
  // asked for, while the loop's own clock stays at start + 1.
  EXPECT_GE(loop.clock.monotonicMicroseconds() / 1000u, start + 3000);
  EXPECT_EQ(0, timeOut.fired);
  EXPECT_EQ(at(start + 1) + " held", reading());

  // 1 + 999 reaches 1000, when b is due. The command only moves the clock; the timer fires in the
  // next pass.
  ASSERT_TRUE(commands.execute("clock advance 999").ok);
  EXPECT_EQ(at(start + 1000) + " held", reading());
  loop.passes(1);
  EXPECT_EQ(1, timeOut.fired);

  // Run again: from where it stood, at the pace of the clock under it.
  ASSERT_TRUE(commands.execute("clock run").ok);
  EXPECT_EQ(at(start + 1000) + " running", reading());
  loop.clock.advanceMillis(250);
  EXPECT_EQ(at(start + 1250) + " running", reading());
  // Advancing works on a running clock too: 1000 + 250 + 50 = 1300.
  ASSERT_TRUE(commands.execute("clock advance 50").ok);
  EXPECT_EQ(at(start + 1300) + " running", reading());

  for (const char* bad : {"clock advance", "clock advance 0", "clock advance x", "clock hold 5", "clock stop",
                          "clock run now"}) {
    Reply r = commands.execute(bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_NE("", r.error) << bad;
  }
  // None of the refused forms held, stopped or moved the clock.
  EXPECT_EQ(at(start + 1300) + " running", reading());
}

TEST(ControlCommandsErrno, NamesAndNumbers) {
  EXPECT_EQ("EIO", ControlCommands::errnoName(EIO));
  // Zero is no error and has no name.
  EXPECT_EQ("", ControlCommands::errnoName(0));
  EXPECT_EQ(ENODEV, ControlCommands::errnoValue("ENODEV"));
  EXPECT_EQ(42, ControlCommands::errnoValue("42"));
  // A number has to be valid to its last character and not negative; otherwise the answer is -1,
  // which is no errno.
  EXPECT_EQ(-1, ControlCommands::errnoValue("4x"));
  EXPECT_EQ(-1, ControlCommands::errnoValue("-3"));
}

// ---- the socket in the loop -------------------------------------------------

int boundedPoll(pollfd* fds, nfds_t n, int timeout) { return ::poll(fds, n, timeout < 0 || timeout > 5 ? 5 : timeout); }

class ControlSocketTest : public BoardFixture {
 protected:
  // A constructor cannot use the ASSERT macros, so a missing folder ends the run with abort.
  ControlSocketTest() {
    char dir[] = "/tmp/molvane-ctl-XXXXXX";
    if (!mkdtemp(dir)) abort();
    folder = dir;
    path = folder + "/sim-control";
    // Waits in the loop are cut to 5 ms, endless ones included, so that until() gets back to its
    // condition and its deadline.
    previousPoll = multiplexer.setPollFunction(&boundedPoll);
  }
  // The socket goes first, while the board and the loop it is attached to are still there. rmdir
  // removes only an empty folder, so the exit log and the socket file are unlinked before it.
  ~ControlSocketTest() override {
    socket.reset();
    multiplexer.setPollFunction(previousPoll);
    ::unlink((folder + "/sim-requests.log").c_str());
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
  }

  // Kept out of the constructor so that a test can first fill a log or put in another poll
  // function.
  void start() {
    socket = std::make_unique<ControlSocket>(*board);
    ASSERT_TRUE(socket->start(path));
  }
  void pass() { multiplexer.run_pass(); }
  // Passes until cond() holds, for at most about two seconds.
  bool until(const std::function<bool()>& cond) {
    // Real time, so the limit holds even when a test puts the loop on a manual clock.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!cond() && std::chrono::steady_clock::now() < end) pass();
    // Asked once more, so a condition met in the very last pass still counts.
    return cond();
  }
  void attach(SimControlClient& c) {
    // Client and server share one thread: while the client waits, idle runs the loop, or nobody
    // would ever write the answer.
    c.idle = [this] { pass(); };
    ASSERT_TRUE(c.connect(path));
  }

  std::string folder, path;
  std::unique_ptr<ControlSocket> socket;
  Multiplexer::PollFunction previousPoll = nullptr;
};

TEST_F(ControlSocketTest, AnswersCommandsInOrderPipelinedOrSplit) {
  start();
  SimControlClient c;
  attach(c);

  // Three commands in one write, the last one cut in two.
  ASSERT_TRUE(c.sendRaw("get /dev/hal present\r\nnonsense /dev/hal\nset /dev/hal pre"));
  SimControlClient::Answer first = c.receive();
  ASSERT_TRUE(first.answered) << first.error;
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(std::vector<std::string>{"1"}, first.lines);
  SimControlClient::Answer second = c.receive();
  EXPECT_FALSE(second.ok);
  EXPECT_EQ("unknown command 'nonsense'", second.error);
  // The unfinished line gets no answer, not even an error.
  EXPECT_FALSE(c.receive(50).answered);

  // Completes the buffered text to "set /dev/hal present 0".
  ASSERT_TRUE(c.sendRaw("sent 0\n"));
  SimControlClient::Answer third = c.receive();
  ASSERT_TRUE(third.answered);
  EXPECT_TRUE(third.ok);
  EXPECT_FALSE(board->model(HalModel::kPath).present());
}

TEST_F(ControlSocketTest, ServesSeveralClientsAndDropsThoseThatLeave) {
  start();
  SimControlClient a, b;
  attach(a);
  attach(b);
  EXPECT_TRUE(a.command("models").ok);
  EXPECT_TRUE(b.command("models").ok);
  EXPECT_EQ(2u, socket->clients());

  // A client that sends a command and leaves before reading the answer.
  ASSERT_TRUE(a.sendRaw("log /dev/hal\n"));
  a.close();
  // The departure is noticed only in a pass, so the count is awaited and not read at once.
  EXPECT_TRUE(until([&] { return socket->clients() == 1; }));
  EXPECT_TRUE(b.command("help").ok);

  // A half-closed client still gets its answers, then the socket closes.
  ASSERT_TRUE(b.sendRaw("get /dev/hal present\n"));
  ::shutdown(b.descriptor(), SHUT_WR);
  // The server sees the end of input right after the command, and must send the answer before it
  // closes its side.
  SimControlClient::Answer last = b.receive();
  EXPECT_TRUE(last.ok);
  EXPECT_TRUE(b.waitClosed());
  EXPECT_EQ(0u, socket->clients());
}

TEST_F(ControlSocketTest, SlowReaderDoesNotHoldTheLoop) {
  // A log of about a megabyte, far more than a socket buffer holds.
  Driver& d = Driver::instance();
  int fd = d.Open(WatchdogModel::kPath, O_WRONLY);
  // With the open before and the close after, this makes 20002 entries, numbered 0 to 20001.
  for (int i = 0; i < 20000; ++i) d.Write(fd, "PING", 4);
  d.Close(fd);
  start();
  SimControlClient c;
  attach(c);
  // The second command waits behind the large answer and must neither be lost nor overtake it.
  ASSERT_TRUE(c.sendRaw("log /dev/misc/gw-wd\nget /dev/misc/gw-wd present\n"));

  // Nobody reads: passes still come back (a loop blocked on the full socket
  // would never come back; the bound only keeps that from hanging the test).
  auto begin = std::chrono::steady_clock::now();
  // Twenty waits of at most 5 ms each are about a tenth of a second in all.
  for (int i = 0; i < 20; ++i) pass();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(systest::kSlowMs));

  SimControlClient::Answer log = c.receive();
  ASSERT_TRUE(log.answered) << log.error;
  ASSERT_EQ(20002u, log.lines.size());
  // The last entry is the close, so the answer arrived whole although it went out in pieces.
  EXPECT_TRUE(contains(log.lines[20001], " close file=")) << log.lines[20001];
  EXPECT_EQ(std::vector<std::string>{"1"}, c.receive().lines);
}

// Collects the error stream.
class ErrorStream {
 public:
  // text_ is declared before saved_, so its buffer exists when std::cerr is switched over to it.
  ErrorStream() : saved_(std::cerr.rdbuf(text_.rdbuf())) {}
  // Gives std::cerr its own buffer back before text_ is destroyed; otherwise later output would go
  // to a buffer that is gone.
  ~ErrorStream() { std::cerr.rdbuf(saved_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
};

TEST_F(ControlSocketTest, ClientsOverTheBoundAreAnsweredWithAnErrorAndClosed) {
  start();
  SimControlClient served[ControlSocket::kMaxClients];
  for (SimControlClient& c : served) attach(c);
  // A connect succeeds as soon as the client is in the backlog. Waiting for the count makes sure
  // that all are accepted and every place is taken.
  ASSERT_TRUE(until([&] { return socket->clients() == ControlSocket::kMaxClients; }));

  ErrorStream err;
  SimControlClient extra;
  attach(extra);
  // The client has sent nothing: the refusal comes unasked, as soon as it is accepted.
  SimControlClient::Answer refused = extra.receive();
  EXPECT_TRUE(refused.answered);
  EXPECT_EQ("too many clients", refused.error);
  EXPECT_TRUE(extra.waitClosed());
  EXPECT_EQ(ControlSocket::kMaxClients, socket->clients());
  // The 8 is kMaxClients written out, so changing the bound means changing this text.
  EXPECT_EQ("sim: control socket: client refused, 8 already connected\n", err.text());
  for (SimControlClient& c : served) EXPECT_TRUE(c.command("get /dev/hal present").ok);

  // One leaves: the next is served.
  served[0].close();
  // The place becomes free only when a pass has noticed the closed connection; a client attached
  // earlier could still be refused.
  ASSERT_TRUE(until([&] { return socket->clients() == ControlSocket::kMaxClients - 1; }));
  SimControlClient next;
  attach(next);
  EXPECT_TRUE(next.command("models").ok);
  EXPECT_EQ(ControlSocket::kMaxClients, socket->clients());
}

// Real readiness on a manual clock: when nothing is ready, loop time jumps
// by the wait. Records when the listener was polled.
struct WarpPoll {
  // The poll function is a plain function pointer and cannot carry state, so the clock and the
  // record are static.
  static inline ManualClock* clock = nullptr;
  static inline std::vector<uint32_t> listenerPolls;
  static int poll(pollfd* fds, nfds_t n, int timeout) {
    for (nfds_t i = 0; i < n; ++i)
      if (isListeningSocket(fds[i].fd)) listenerPolls.push_back(Mux::milliseconds());
    // Never sleeps: readiness is asked for with a zero timeout.
    int r = ::poll(fds, n, 0);
    // Loop time moves only when nothing is ready, and by the full wait. An endless wait, which is
    // negative, leaves the clock alone.
    if (r == 0 && timeout > 0) clock->advanceMillis(static_cast<uint64_t>(timeout));
    return r;
  }
};

// Under the sanitizers a full descriptor table is no test: their own checks
// need free descriptors and report false faults without them.
#ifndef MOLVANE_UNDER_SANITIZER
TEST_F(ControlSocketTest, AcceptOutOfDescriptorsPausesTheListenerASecondAtATime) {
  ManualClock clock;
  WarpPoll::clock = &clock;
  WarpPoll::listenerPolls.clear();
  // Takes the place of the bounded poll. The fixture's destructor still puts back the function it
  // found at the start.
  multiplexer.setPollFunction(&WarpPoll::poll);
  start();
  SimControlClient c;
  // The client gets no idle function yet, so the passes below are only those the test makes
  // itself.
  ASSERT_TRUE(c.connect(path));  // waits in the backlog
  ErrorStream err;
  std::string line = "sim: control socket accept: " + std::string(strerror(EMFILE)) + "; listening again in 1000 ms\n";
  uint32_t failed = 0;
  {
    // Takes up the free descriptors until the end of this block. The client's own descriptor was
    // opened before, so only the accept fails.
    DescriptorFill fill;
    ASSERT_GT(fill.held(), 0u);
    pass();
    failed = Mux::milliseconds();
    EXPECT_TRUE(socket->acceptPaused());
    EXPECT_EQ(line, err.text());
    // Two and a half seconds more: one try and one line a second.
    for (int i = 0; i < 200 && Mux::milliseconds() - failed < 2500; ++i) pass();
    const std::vector<uint32_t>& polls = WarpPoll::listenerPolls;
    // Within 2500 ms the listener is polled at about 0, 1000 and 2000. During a pause it is left
    // out of the poll set, or the waiting client would make every poll return at once.
    ASSERT_EQ(3u, polls.size());
    EXPECT_GE(polls[1] - polls[0], ControlSocket::kAcceptPauseMs);
    EXPECT_GE(polls[2] - polls[1], ControlSocket::kAcceptPauseMs);
    EXPECT_EQ(line + line + line, err.text());
  }
  // Descriptors again: the waiting client is served at the end of the pause.
  for (int i = 0; i < 200 && socket->clients() == 0; ++i) pass();
  EXPECT_EQ(1u, socket->clients());
  // The third failure comes two pauses after the first, and one more pause has to end before the
  // client is accepted: 3000 ms.
  EXPECT_GE(Mux::milliseconds() - failed, 3 * ControlSocket::kAcceptPauseMs);
  EXPECT_FALSE(socket->acceptPaused());
  c.idle = [this] { pass(); };
  EXPECT_TRUE(c.command("models").ok);
  EXPECT_EQ(line + line + line, err.text());
}
#endif

TEST_F(ControlSocketTest, OverlongLineIsRefusedAndTheClientClosed) {
  start();
  SimControlClient c;
  attach(c);
  // There is no line end in it, so the limit must act on the buffered text and not on a finished
  // line.
  ASSERT_TRUE(c.sendRaw(std::string(ControlSocket::kMaxLine + 10, 'x')));
  SimControlClient::Answer a = c.receive();
  EXPECT_EQ("line too long", a.error);
  // The rest of the line cannot be told from a new command, so the connection ends with the error.
  EXPECT_TRUE(c.waitClosed());
  EXPECT_EQ(0u, socket->clients());
}

TEST_F(ControlSocketTest, HandlersStayOutOfTheStatusDump) {
  start();
  SimControlClient c;
  attach(c);
  ASSERT_TRUE(c.command("models").ok);
  int handlers = 0, named = 0;
  multiplexer.for_each_handler([&](EventHandler* h) {
    ++handlers;
    if (h->is_named()) ++named;
  });
  // One handler for the listener and one for the connected client.
  EXPECT_EQ(2, handlers);
  EXPECT_EQ(0, named);
}

TEST_F(ControlSocketTest, StopRemovesTheSocketAndWritesTheExitLog) {
  // A stale socket file from an earlier run is replaced.
  {
    ControlSocket earlier(*board);
    ASSERT_TRUE(earlier.start(path));
  }
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, path.c_str());
  // A bind fails when the path exists, so this success also shows that the earlier socket removed
  // its file. Closing the descriptor afterwards leaves the file behind, and start() has to replace
  // it.
  ASSERT_EQ(0, ::bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ::close(stale);

  start();
  // The log lies in the socket's own folder, under a fixed name.
  EXPECT_EQ(folder + "/sim-requests.log", socket->exitLog());
  Driver& d = Driver::instance();
  int fd = d.Open(WatchdogModel::kPath, O_WRONLY);
  d.Write(fd, "START", 5);
  d.Write(fd, "STOP", 4);
  d.Close(fd);
  SimControlClient c;
  attach(c);
  ASSERT_TRUE(c.command("models").ok);

  // Ends the listener and the connected client, removes the socket file and writes the log, all
  // without another pass of the loop.
  socket->stop();
  EXPECT_FALSE(socket->started());
  // Handlers still waiting to be taken into the loop are counted as well as those already watched.
  EXPECT_EQ(0, multiplexer.watched_count() + multiplexer.new_count());
  struct stat st;
  EXPECT_NE(0, ::lstat(path.c_str(), &st));
  c.idle = nullptr;  // nothing is left for the loop to watch
  EXPECT_TRUE(c.waitClosed());

  std::ifstream log(folder + "/sim-requests.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_TRUE(contains(text.str(), "== /dev/misc/gw-wd\n0 t=")) << text.str();
  EXPECT_TRUE(contains(text.str(), " | \"START\"\n")) << text.str();
  EXPECT_TRUE(contains(text.str(), " | \"STOP\"\n")) << text.str();
  // A model gets its heading even when it had no requests.
  EXPECT_TRUE(contains(text.str(), "== /dev/hal\n")) << text.str();
  socket->stop();  // twice is harmless
}

TEST_F(ControlSocketTest, StartFailsOnAPathThatCannotBeBound) {
  ControlSocket s(*board);
  // A Unix socket address on Linux holds 108 bytes of path, so 120 letters cannot fit.
  EXPECT_FALSE(s.start(folder + "/" + std::string(120, 'p')));
  EXPECT_FALSE(s.start(folder + "/no-such-folder/sim-control"));
  EXPECT_FALSE(s.started());
  // A failed start leaves no handler behind, and the same object could be tried a second time.
  EXPECT_EQ(0, multiplexer.watched_count() + multiplexer.new_count());
}

}  // namespace
