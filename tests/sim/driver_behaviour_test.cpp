// The simulated board behaves as a driver would where the daemon can tell:
// a refused request changes nothing, faults aimed at one request, 0-byte
// reads, POLLERR, files held unwritable, commands run before the first
// request, the paced transparent channel, the watchdog's gap and bite, the
// switch's last output, whole frames, and a bounded request log.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Driver.h"
#include "core/Hex.h"
#include "core/MuxTime.h"
#include "hardware/DspDataDevice.h"
#include "hardware/DtmfDevice.h"
#include "hardware/HalDevice.h"
#include "hardware/MccDevice.h"
#include "hardware/RtpExtDevice.h"
#include "sim/Board.h"
#include "sim/ControlCommands.h"
#include "sim/DtmfModel.h"
#include "sim/HalModel.h"
#include "sim/MccModel.h"
#include "sim/SimDaemon.h"
#include "sim/WatchdogModel.h"
#include "testing/ManualClock.h"

namespace {

using Sim::ControlCommands;
using Strings = std::vector<std::string>;

short polled(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 0) == 1 ? p.revents : 0;
}

class DriverBehaviour : public ::testing::Test {
 protected:
  DriverBehaviour() : board(Sim::Board::standard()), installed(board->install()), commands(*board) {}
  ~DriverBehaviour() override {
    for (int fd : fds) driver().Close(fd);
  }

  Driver& driver() { return Driver::instance(); }
  int open(const char* path, int flags = O_RDWR) {
    const int fd = driver().Open(path, flags);
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }
  std::string file(int fd) { return std::to_string(board->lookup(fd).second->id); }
  // The command's error, "" when it is answered ok.
  std::string run(const std::string& line) {
    ControlCommands::Reply r = commands.execute(line);
    return r.ok ? "" : r.error;
  }
  Strings lines(const std::string& line) { return commands.execute(line).lines; }
  std::string get(const std::string& line) {
    Strings l = lines("get " + line);
    return l.empty() ? "?" : l[0];
  }
  // A transparent (or HDLC) MCC channel.
  int mccChannel(int32_t type) {
    const int fd = open(Mcc::kDevice);
    Mcc::Allocation a{type, 512, 0, 1, 1};
    EXPECT_EQ(0, driver().Ioctl(fd, Mcc::MCC_ALLOCATE, &a));
    return fd;
  }

  ManualClock clock;
  std::unique_ptr<Sim::Board> board;
  Sim::Board::Installer installed;
  ControlCommands commands;
  std::vector<int> fds;
};

// A request answered as failed, however the failure was asked for, leaves
// the model as it was; a value returned for a request carried out keeps
// what the request did.
TEST_F(DriverBehaviour, ARequestAnsweredAsFailedChangesNothing) {
  const int dtmf = open(Sim::DtmfModel::kPath, O_RDONLY);
  auto& model = board->model<Sim::DtmfModel>(Sim::DtmfModel::kPath);
  const std::string number = "0x40084203";  // DTMF_ENABLE_DETECTOR
  for (const char* how : {"return /dev/dtmf -5", "return /dev/dtmf 0x40084203 -5", "fail /dev/dtmf 0x40084203 EIO",
                          "fail /dev/dtmf 0x40084203 EIO w0=4"}) {
    SCOPED_TRACE(how);
    ASSERT_EQ("", run(how));
    Dtmf::DetectorEnable enable{4, 77};
    EXPECT_EQ(-1, driver().Ioctl(dtmf, Dtmf::DTMF_ENABLE_DETECTOR, &enable));
    EXPECT_EQ(EIO, errno);
    EXPECT_FALSE(model.channel(4).detector);
  }
  ASSERT_EQ("", run("return /dev/dtmf 0x40084203 3"));
  Dtmf::DetectorEnable enable{4, 77};
  EXPECT_EQ(3, driver().Ioctl(dtmf, Dtmf::DTMF_ENABLE_DETECTOR, &enable));
  EXPECT_TRUE(model.channel(4).detector);
}

// A fault aimed at a request number and a word of its record takes only
// that request, however many others come first; one aimed at MCC_TIMESLOT
// passes the MCC_ALLOCATE before it.
TEST_F(DriverBehaviour, AnAimedFaultTakesOnlyTheRequestItNames) {
  const int hal = open(Sim::HalModel::kPath);
  auto& model = board->model<Sim::HalModel>(Sim::HalModel::kPath);
  ASSERT_EQ("", run("fail /dev/hal 0x80044d03 EIO w0=8200"));
  ASSERT_EQ("", run("return /dev/hal 0xc0084d04 -16 w0=8201 w1=255"));
  Hal::MuxPair idle{8201, 213};
  for (int32_t output = 0; output < 8200; ++output) {
    Hal::MuxChannel off{output};
    ASSERT_EQ(0, driver().Ioctl(hal, Hal::MUX_DISABLE, &off));
  }
  ASSERT_EQ(0, driver().Ioctl(hal, Hal::MUX_WRITE, &idle)) << "another byte on 8201";
  Hal::MuxChannel off{8200};
  EXPECT_EQ(-1, driver().Ioctl(hal, Hal::MUX_DISABLE, &off));
  EXPECT_EQ(EIO, errno);
  EXPECT_EQ("untouched", lines("get /dev/hal output 8200").at(0));
  EXPECT_EQ(0, driver().Ioctl(hal, Hal::MUX_DISABLE, &off)) << "taken once";
  Hal::MuxPair full{8201, 255};
  EXPECT_EQ(-1, driver().Ioctl(hal, Hal::MUX_WRITE, &full));
  EXPECT_EQ(EBUSY, errno);
  EXPECT_EQ(Sim::HalModel::OutputState::Constant, model.output(8201).state);
  EXPECT_EQ(213, model.output(8201).byte);

  const int mcc = open(Mcc::kDevice);
  ASSERT_EQ("", run("return /dev/mcc/ctl 0x20004d02 -5"));  // MCC_TIMESLOT
  Mcc::Allocation a{Mcc::kTypeData, 512, 0, 1, 4};
  EXPECT_EQ(0, driver().Ioctl(mcc, Mcc::MCC_ALLOCATE, &a));
  EXPECT_EQ(-1, driver().Ioctl(mcc, Mcc::MCC_TIMESLOT, nullptr));
  EXPECT_EQ(EIO, errno);
  EXPECT_EQ(512, driver().Ioctl(mcc, Mcc::MCC_TIMESLOT, nullptr));

  EXPECT_NE("", run("fail /dev/hal 0x80044d03 EIO x0=1"));
  EXPECT_NE("", run("return /dev/hal 0x12345678 1"));
}

// An aim at words a request's record does not hold (past its end, or any
// word of a request that passes no record in, its record being the
// driver's answer) could never match: it is refused, naming the request,
// and arms nothing. Words within the record aim as before.
TEST_F(DriverBehaviour, AnAimThatCouldNeverMatchIsRefusedNamingTheRequest) {
  const struct {
    const char* command;
    const char* named;  // in the refusal; null: taken
  } cases[] = {
      {"fail /dev/rtp_ext 0xc00c4503 EIO w0=17", "RTP_EXT_GET_INFO (0xc00c4503) on /dev/rtp_ext takes no record in"},
      {"return /dev/rtp_ext 0xc00c4503 -5 w1=33685514", "RTP_EXT_GET_INFO"},
      {"fail /dev/rtp_ext 0x20004502 EIO w0=0", "RTP_EXT_DETACH"},
      {"fail /dev/rtp_ext 0xc0144500 EIO w5=0", "RTP_EXT_INIT (0xc0144500) on /dev/rtp_ext takes a record of 5 words"},
      {"fail /dev/mcc/ctl 0x20004d02 EIO w0=512", "MCC_TIMESLOT"},
      {"fail /dev/rtp_ext 0xc00c4503 EIO", nullptr},
      {"fail /dev/dtmf 0x40084203 EIO w1=77", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string error = run(c.command);
    if (!c.named) {
      EXPECT_EQ("", error);
      continue;
    }
    EXPECT_NE(std::string::npos, error.find(c.named)) << error;
    EXPECT_NE(std::string::npos, error.find("can never match")) << error;
  }

  // An aim at the init record's fifth word takes the request it names.
  const int ext = open(RtpExt::kDevice);
  rtp_ext_init_params init{};
  init.etype = RtpExt::kProtoRazu;
  EXPECT_EQ(0, driver().Ioctl(ext, RtpExt::RTP_EXT_INIT, &init));
  ASSERT_EQ("", run("fail /dev/rtp_ext 0xc0144500 EIO w4=9"));
  EXPECT_EQ(0, driver().Ioctl(ext, RtpExt::RTP_EXT_INIT, &init));
  init.params[3] = 9;
  EXPECT_EQ(-1, driver().Ioctl(ext, RtpExt::RTP_EXT_INIT, &init));
  EXPECT_EQ(EIO, errno);
}

// "sent" answers the frames kept on a channel in one line built in one
// pass; past a bound it is refused, pointing to "sent-digest", which
// covers every byte however many.
TEST_F(DriverBehaviour, SentIsRefusedPastItsBoundWithAPointerToTheDigest) {
  const int ch = mccChannel(Mcc::kTypeData);
  std::vector<uint8_t> frame(4096);
  std::string all;
  auto writeFrames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      std::fill(frame.begin(), frame.end(), static_cast<uint8_t>(all.size() / frame.size()));
      ASSERT_EQ(4096, driver().Write(ch, frame.data(), frame.size()));
      all.append(frame.begin(), frame.end());
    }
  };
  writeFrames(100);
  std::string hex;
  const std::string sent = get("/dev/mcc/ctl sent 512");
  for (size_t at = 0; (at = sent.find(':', at)) != std::string::npos;) {
    const size_t end = std::min(sent.find(' ', at), sent.size());
    hex += sent.substr(at + 1, end - at - 1);
    at = end;
  }
  EXPECT_EQ(ext::hexOf(all.data(), all.size()), hex) << "under the bound: every frame, in order";

  writeFrames(100);
  const std::string refused = run("get /dev/mcc/ctl sent 512");
  EXPECT_NE(std::string::npos, refused.find("sent-digest 512")) << refused;
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char b : all) hash = (hash ^ b) * 1099511628211ull;
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(hash));
  EXPECT_EQ(std::to_string(all.size()) + " " + digest, get("/dev/mcc/ctl sent-digest 512"));
}

// The frames kept of the D channels and of the extension sessions are
// answered whole under the bound, and refused past it, saying how long the
// answer would be.
TEST_F(DriverBehaviour, WrittenFramesAreRefusedPastTheAnswersBound) {
  const int dsp = open(DspData::kDevice);
  ASSERT_GE(dsp, 0);
  const std::string dChannel = get("/dev/dsp-data channels");
  const int ext = open(RtpExt::kDevice);
  ASSERT_GE(ext, 0);
  rtp_ext_init_params init{};
  init.etype = RtpExt::kProtoRazu;
  ASSERT_EQ(0, driver().Ioctl(ext, RtpExt::RTP_EXT_INIT, &init));
  const struct {
    int fd;
    std::string property;
  } devices[] = {{dsp, "/dev/dsp-data sent " + dChannel}, {ext, "/dev/rtp_ext written " + file(ext)}};
  for (const auto& d : devices) {
    SCOPED_TRACE(d.property);
    // 1024 octets: about 2 060 characters a frame, 1 MiB at about 510.
    const std::vector<uint8_t> frame(1024, 0x5a);
    for (int i = 0; i < 400; ++i) ASSERT_EQ(1024, driver().Write(d.fd, frame.data(), frame.size()));
    const Strings whole = lines("get " + d.property);
    ASSERT_EQ(1u, whole.size()) << run("get " + d.property);
    EXPECT_EQ(400, std::count(whole[0].begin(), whole[0].end(), ':'));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(1024, driver().Write(d.fd, frame.data(), frame.size()));
    const std::string refused = run("get " + d.property);
    EXPECT_NE(std::string::npos, refused.find(" would answer ")) << refused;
    EXPECT_NE(std::string::npos, refused.find("more than 1048576")) << refused;
  }
}

// "empty" queues one 0-byte read in turn with the records, with no
// hang-up; "pollerr" makes poll report POLLERR and reads fail until it is
// turned off; "hold" withholds POLLOUT and answers writes EAGAIN, for a
// time of the loop's clock or until "release"; "write-error" fails every
// write until it is lifted.
TEST_F(DriverBehaviour, EmptyReadsPollErrorsAndHeldWrites) {
  const int mcc = mccChannel(Mcc::kTypeData);
  const int copy = driver().Dup(mcc);
  fds.push_back(copy);
  const std::string f = file(mcc);
  uint8_t buf[64];
  EXPECT_EQ(Strings{"1"}, lines("raise /dev/mcc/ctl 0a " + f));
  ASSERT_EQ("", run("empty /dev/mcc/ctl " + f));
  EXPECT_EQ(Strings{"1"}, lines("raise /dev/mcc/ctl 0b " + f));
  EXPECT_EQ(1, driver().Read(mcc, buf, sizeof buf));
  EXPECT_EQ(POLLIN, polled(mcc, POLLIN)) << "readable, no hang-up";
  EXPECT_EQ(0, driver().Read(mcc, buf, sizeof buf));
  EXPECT_EQ(1, driver().Read(mcc, buf, sizeof buf));
  EXPECT_EQ(0x0b, buf[0]);
  EXPECT_EQ(-1, driver().Read(mcc, buf, sizeof buf));
  EXPECT_EQ(EAGAIN, errno);

  ASSERT_EQ("", run("pollerr /dev/mcc/ctl " + f + " on"));
  EXPECT_EQ(Strings{"1"}, lines("raise /dev/mcc/ctl 0c " + f));
  for (int fd : {mcc, copy}) {
    EXPECT_EQ(POLLERR, polled(fd, POLLIN) & (POLLERR | POLLHUP));
    EXPECT_EQ(-1, driver().Read(fd, buf, sizeof buf));
    EXPECT_EQ(EIO, errno);
  }
  ASSERT_EQ("", run("pollerr /dev/mcc/ctl " + f + " off"));
  EXPECT_EQ(POLLIN, polled(copy, POLLIN));
  EXPECT_EQ(1, driver().Read(copy, buf, sizeof buf));
  EXPECT_EQ(0x0c, buf[0]);

  const uint8_t frame[] = {1, 2, 3};
  ASSERT_EQ("", run("hold /dev/mcc/ctl " + f));
  EXPECT_EQ(0, polled(mcc, POLLOUT));
  EXPECT_EQ(-1, driver().Write(mcc, frame, sizeof frame));
  EXPECT_EQ(EAGAIN, errno);
  clock.advanceMillis(60000);
  EXPECT_EQ(-1, driver().Write(copy, frame, sizeof frame)) << "until released";
  ASSERT_EQ("", run("release /dev/mcc/ctl " + f));
  EXPECT_EQ(POLLOUT, polled(mcc, POLLOUT));
  EXPECT_EQ(3, driver().Write(mcc, frame, sizeof frame));

  ASSERT_EQ("", run("hold /dev/mcc/ctl " + f + " 2000"));
  clock.advanceMillis(1999);
  EXPECT_EQ(0, polled(mcc, POLLOUT));
  EXPECT_EQ(-1, driver().Write(mcc, frame, sizeof frame));
  clock.advanceMillis(1);
  EXPECT_EQ(3, driver().Write(mcc, frame, sizeof frame));
  EXPECT_EQ(POLLOUT, polled(mcc, POLLOUT));
  const std::string sent = get("/dev/mcc/ctl sent 512");
  EXPECT_EQ(2u, std::count(sent.begin(), sent.end(), ':')) << sent;

  // "write-error": every write on the file fails until it is lifted.
  ASSERT_EQ("", run("write-error /dev/mcc/ctl " + f + " EIO"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(-1, driver().Write(i % 2 ? copy : mcc, frame, sizeof frame)) << i;
    EXPECT_EQ(EIO, errno);
  }
  ASSERT_EQ("", run("write-error /dev/mcc/ctl " + f + " off"));
  EXPECT_EQ(3, driver().Write(mcc, frame, sizeof frame));

  EXPECT_NE("", run("empty /dev/mcc/ctl 999999"));
  EXPECT_NE("", run("hold /dev/mcc/ctl 999999"));
  EXPECT_NE("", run("write-error /dev/mcc/ctl 999999 EIO"));
}

// The commands of a start file run on the board before anything else; a
// refused one names its line.
TEST_F(DriverBehaviour, StartCommandsRunBeforeTheFirstRequest) {
  char dir[] = "/tmp/molvane-start-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(dir));
  const std::string root = dir;
  std::ofstream(root + "/sim-start") << "# faults from the start\n\nset /dev/mctl present 0\n"
                                     << "fail /dev/misc/gw-wd write EIO\n";
  ASSERT_TRUE(Sim::runStartCommands(*board, root, nullptr));
  EXPECT_EQ(-1, driver().Open("/dev/mctl", O_RDONLY));
  EXPECT_EQ(ENOENT, errno);
  const int wd = open(Sim::WatchdogModel::kPath, O_WRONLY);
  EXPECT_EQ(-1, driver().Write(wd, "START", 5));
  EXPECT_EQ(EIO, errno);

  const std::string named = root + "/bad";
  std::ofstream(named) << "set /dev/mctl present 1\nfrobnicate\n";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Sim::runStartCommands(*board, root, named.c_str()));
  EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("line 2: frobnicate"));
  EXPECT_FALSE(Sim::runStartCommands(*board, root, (root + "/none").c_str())) << "a named file must be there";
  ::unlink((root + "/sim-start").c_str());
  EXPECT_TRUE(Sim::runStartCommands(*board, root, nullptr)) << "no file in the root: nothing to run";
  ::unlink(named.c_str());
  ::rmdir(dir);
}

// A transparent channel carries 8000 octets a second through a bounded
// buffer: a full buffer refuses (EAGAIN) and polls unwritable, and takes
// writes again as it drains. "pace 0" takes every write at once.
TEST_F(DriverBehaviour, TheTransparentChannelIsPacedAtTheLineRate) {
  const int ch = mccChannel(Mcc::kTypeTransparent);
  std::vector<uint8_t> data(8192, 0x55);
  ASSERT_EQ(static_cast<ssize_t>(Sim::MccModel::kPaceBuffer), driver().Write(ch, data.data(), data.size()));
  EXPECT_EQ(0, polled(ch, POLLOUT));
  EXPECT_EQ(-1, driver().Write(ch, data.data(), data.size()));
  EXPECT_EQ(EAGAIN, errno);
  size_t taken = 0;
  for (int ms = 0; ms < 2000; ms += 10) {
    clock.advanceMillis(10);
    const ssize_t n = driver().Write(ch, data.data(), data.size());
    if (n > 0) taken += static_cast<size_t>(n);
  }
  EXPECT_LE(16000u * 9 / 10, taken);
  EXPECT_GE(16000u * 11 / 10, taken);

  ASSERT_EQ("", run("pace /dev/mcc/ctl 0"));
  EXPECT_EQ(POLLOUT, polled(ch, POLLOUT));
  EXPECT_EQ(8192, driver().Write(ch, data.data(), data.size()));
  EXPECT_EQ(8192, driver().Write(ch, data.data(), data.size()));
  EXPECT_NE("", run("pace /dev/hal 8000")) << "no paced channels";
}

// An HDLC channel takes a frame whole or refuses it; "write-limit" still
// cuts a transparent channel's write.
TEST_F(DriverBehaviour, AFrameIsTakenWholeOrRefused) {
  ASSERT_EQ("", run("pace /dev/mcc/ctl 0"));
  ASSERT_EQ("", run("set /dev/mcc/ctl write-limit 100"));
  const int hdlc = mccChannel(Mcc::kTypeData);
  const int transparent = mccChannel(Mcc::kTypeTransparent);
  std::vector<uint8_t> frame(200, 0x7e);
  EXPECT_EQ(-1, driver().Write(hdlc, frame.data(), frame.size()));
  EXPECT_EQ(ENOBUFS, errno);
  EXPECT_EQ("", get("/dev/mcc/ctl sent 512"));
  EXPECT_EQ(100, driver().Write(hdlc, frame.data(), 100));
  EXPECT_EQ(100, driver().Write(transparent, frame.data(), frame.size()));
}

// The watchdog keeps its longest gap and, with a timeout, each bite.
TEST_F(DriverBehaviour, TheWatchdogRecordsItsLongestGapAndBites) {
  const int wd = open(Sim::WatchdogModel::kPath, O_WRONLY);
  ASSERT_EQ("", run("set /dev/misc/gw-wd timeout 1000"));
  ASSERT_EQ(5, driver().Write(wd, "START", 5));
  clock.advanceMillis(900);
  ASSERT_EQ(4, driver().Write(wd, "PING", 4));
  clock.advanceMillis(1000);
  EXPECT_EQ("", get("/dev/misc/gw-wd bites")) << "a gap of the timeout is no bite";
  ASSERT_EQ(4, driver().Write(wd, "PING", 4));
  const uint32_t start = Mux::milliseconds();
  clock.advanceMillis(1500);
  EXPECT_EQ(std::to_string(start + 1000) + ":1500", get("/dev/misc/gw-wd bites")) << "one still open";
  clock.advanceMillis(100);
  ASSERT_EQ(4, driver().Write(wd, "PING", 4));
  EXPECT_EQ(std::to_string(start + 1000) + ":1600", get("/dev/misc/gw-wd bites"));
  EXPECT_EQ("1600", get("/dev/misc/gw-wd longest-gap"));
  // Counted afresh: the gap open at the restart counts whole.
  clock.advanceMillis(500);
  ASSERT_EQ("", run("set /dev/misc/gw-wd longest-gap 0"));
  EXPECT_EQ("0", get("/dev/misc/gw-wd longest-gap"));
  clock.advanceMillis(300);
  ASSERT_EQ(4, driver().Write(wd, "PING", 4));
  EXPECT_EQ("800", get("/dev/misc/gw-wd longest-gap"));
  EXPECT_NE("", run("set /dev/misc/gw-wd longest-gap 5")) << "only 0 restarts it";
  EXPECT_EQ("800", get("/dev/misc/gw-wd longest-gap"));
  ASSERT_EQ(4, driver().Write(wd, "STOP", 4));
  clock.advanceMillis(5000);
  EXPECT_EQ(std::to_string(start + 1000) + ":1600", get("/dev/misc/gw-wd bites")) << "stopped: no bite";
}

// The switch's bus ends at output 10239: a request on an output past it is
// refused with EINVAL and changes nothing.
TEST_F(DriverBehaviour, TheSwitchRefusesAnOutputPastTheBus) {
  const int hal = open(Sim::HalModel::kPath);
  Hal::MuxPair last{10239, 5}, past{10240, 5};
  Hal::MuxChannel off{10240};
  EXPECT_EQ(0, driver().Ioctl(hal, Hal::MUX_CONNECT, &last));
  EXPECT_EQ(-1, driver().Ioctl(hal, Hal::MUX_CONNECT, &past));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(-1, driver().Ioctl(hal, Hal::MUX_WRITE, &past));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(-1, driver().Ioctl(hal, Hal::MUX_DISABLE, &off));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(Strings{"10239 source 5"}, lines("outputs /dev/hal"));
}

// A long write is logged by its first octets and its length; a long log
// is answered a piece at a time.
TEST_F(DriverBehaviour, TheRequestLogKeepsBoundedTextAndAnswersInPieces) {
  ASSERT_EQ("", run("pace /dev/mcc/ctl 0"));
  const int ch = mccChannel(Mcc::kTypeTransparent);
  std::vector<uint8_t> data(4000, 0xab);
  ASSERT_EQ(4000, driver().Write(ch, data.data(), data.size()));
  const Strings log = lines("log /dev/mcc/ctl");
  ASSERT_FALSE(log.empty());
  EXPECT_NE(std::string::npos, log.back().find("... len=4000")) << log.back();
  EXPECT_GT(700u, log.back().size());

  for (int i = 0; i < 1000; ++i) ASSERT_EQ(4000, driver().Write(ch, data.data(), data.size()));
  ControlCommands::Reply first = commands.start("log /dev/mcc/ctl");
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(static_cast<bool>(first.more));
  size_t pieces = 0, total = first.lines.size();
  for (bool going = true; going; ++pieces) {
    Strings piece;
    going = first.more(piece);
    EXPECT_GE(ControlCommands::kPieceLines, piece.size());
    total += piece.size();
  }
  EXPECT_EQ(log.size() + 1000, total);
  EXPECT_LT(3u, pieces);
}

}  // namespace
