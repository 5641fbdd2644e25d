// The status dump: poll bits as text, the event loop's part of the dump
// (measurements, profile points, the table of watched descriptors), and the
// status file the daemon rewrites on SIGUSR2.
#include "core/StatusDump.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Event.h"
#include "core/Multiplexer.h"
#include "core/Paths.h"
#include "core/Profile.h"
#include "core/Version.h"
#include "testing/FileFaults.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The trimmed cells of a table row, cut where the border line has its '+'
// (a cell may itself hold '|').
std::vector<std::string> cells(const std::string& row, const std::string& border) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t plus = border.find('+', 1); plus != std::string::npos; plus = border.find('+', plus + 1)) {
    std::string cell = row.substr(from + 1, plus - from - 1);
    size_t b = cell.find_first_not_of(' ');
    size_t e = cell.find_last_not_of(' ');
    out.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
    from = plus;
  }
  return out;
}

std::string measureText(const Measure& m) {
  std::ostringstream os;
  m.put(os);
  return os.str();
}

TEST(PollEventAsText, NamesTheBitsInTableOrder) {
  struct {
    short events;
    const char* text;
  } cases[] = {
      {0, ""},
      {0x19, "POLLIN|POLLERR|POLLHUP"},
      {POLLIN, "POLLIN"},
      {0x400, "POLLMSG"},
      {0x240, "POLLRDNORM|POLLWRBAND"},
      {0x7ff,
       "POLLIN|POLLPRI|POLLOUT|POLLERR|POLLHUP|POLLNVAL|POLLRDNORM|POLLRDBAND|POLLWRNORM|POLLWRBAND|POLLMSG"},
      // Bits outside the list are not named; a negative short keeps its low bits.
      {0x800, ""},
      {static_cast<short>(0x8001), "POLLIN"},
  };
  for (const auto& c : cases) EXPECT_EQ(PollEventAsText(c.events), c.text) << std::hex << c.events;
}

class Receiver {
 public:
  void OnEvent(int, short) { ++calls; }
  int calls = 0;
};

// A watched handler without a name: never listed.
class Anonymous : public EventHandler {
 public:
  void shedule_event(pollfd& p) override { p = pollfd{-1, 0, 0}; }
  void svc_event(short) override {}
};

class LoopDump : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    bound_.Bind("dump.bound", &Receiver::OnEvent, &receiver_);
    bound_.Schedule(sv_[0], POLLIN | POLLPRI);
    unbound_.Schedule(sv_[1], POLLOUT);
    anonymous_.mux_attach();
  }
  void TearDown() override {
    anonymous_.mux_detach();
    close(sv_[0]);
    close(sv_[1]);
  }

  int sv_[2] = {-1, -1};
  Receiver receiver_;
  Event bound_;
  Event unbound_;
  Anonymous anonymous_;
};

TEST_F(LoopDump, MeasurementsProfilePointsAndTheHandlerTable) {
  Profile::Point point("dump.point");
  point.begin();
  point.end();
  // Served twice, once with a bit it asked for.
  bound_.svc_event(POLLIN);
  bound_.svc_event(POLLOUT);
  ASSERT_EQ(receiver_.calls, 2);

  std::ostringstream os;
  multiplexer.dump(os);
  std::vector<std::string> l = lines(os.str());
  ASSERT_GE(l.size(), 8u);

  EXPECT_EQ(l[0], "dpc transition measurement (min/max/cur/counter): " + measureText(multiplexer.dpc_measure()));
  EXPECT_EQ(l[1], "event transition measurement (min/max/cur/counter): " + measureText(multiplexer.event_measure()));
  EXPECT_EQ(l[2], "timer transition measurement (min/max/cur/counter): " + measureText(multiplexer.timer_measure()));

  // The profile points come next, up to the table's first border.
  size_t border = 3;
  while (border < l.size() && l[border].rfind("+", 0) != 0) ++border;
  ASSERT_LT(border, l.size());
  std::ostringstream points;
  Profile::dump(points);
  std::vector<std::string> pointLines(l.begin() + 3, l.begin() + static_cast<long>(border));
  EXPECT_EQ(pointLines, lines(points.str()));
  EXPECT_NE(points.str().find("[dump.point]"), std::string::npos);

  // border, title, border, one row per named handler, border, empty line.
  std::vector<std::string> table(l.begin() + static_cast<long>(border), l.end());
  ASSERT_EQ(table.size(), 7u) << os.str();
  EXPECT_EQ(table[0], table[2]);
  EXPECT_EQ(table[0], table[5]);
  EXPECT_EQ(table[6], "");
  EXPECT_EQ(table[0].size(), 1u + 40 + 1 + 30 + 1 + 10 + 1 + 10 + 1 + 5 + 1 + 60 + 1);
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(table[i].size(), table[0].size()) << table[i];

  EXPECT_EQ(cells(table[1], table[0]), (std::vector<std::string>{"name", "events", "count", "handler", "fd", "measure"}));
  EXPECT_EQ(cells(table[3], table[0]), (std::vector<std::string>{"dump.bound", "POLLIN|POLLPRI", "1", "attached",
                                                       std::to_string(bound_.descriptor().get()),
                                                       "min=0 max=0 avg=0 counter=0"}));
  EXPECT_EQ(cells(table[4], table[0]), (std::vector<std::string>{"Unknown", "POLLOUT", "0", "unattached",
                                                       std::to_string(unbound_.descriptor().get()),
                                                       "min=0 max=0 avg=0 counter=0"}));
}

TEST_F(LoopDump, ReleasedEventsLeaveTheTable) {
  unbound_.Release();
  std::ostringstream os;
  multiplexer.dump(os);
  EXPECT_NE(os.str().find("dump.bound"), std::string::npos);
  EXPECT_EQ(os.str().find("unattached"), std::string::npos);
}

TEST_F(LoopDump, StatusTextIsTheHeaderThenTheLoopDump) {
  std::ostringstream loop;
  multiplexer.dump(loop);
  std::ostringstream os;
  StatusDump::Write(os);
  EXPECT_EQ(os.str(),
            std::string("server status information.\nversion : ") + Version::current.tag() + "\n" + loop.str());
}

class StatusFile : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/molvane-status-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    Paths::setRoot(root_);
  }
  void TearDown() override {
    Paths::setRoot("");
    fs::remove_all(root_);
  }
  std::string read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
  }

  std::string root_;
};

TEST_F(StatusFile, RewritesTheWholeFile) {
  fs::create_directories(root_ + "/var/log");
  const std::string path = root_ + "/var/log/server-status";
  std::ofstream(path) << std::string(100000, 'x');
  ASSERT_TRUE(StatusDump::Dump());
  std::ostringstream expected;
  StatusDump::Write(expected);
  EXPECT_EQ(read(path), expected.str());
}

TEST_F(StatusFile, UnwritableFileIsReportedAndTriedAgainNextTime) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(StatusDump::Dump());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "dump status error\n");
  fs::create_directories(root_ + "/var/log");
  EXPECT_TRUE(StatusDump::Dump());
  EXPECT_EQ(read(root_ + "/var/log/server-status").rfind("server status information.\n", 0), 0u);
}

// A reader sees the old dump or the new one: the file the name gives is
// never opened for writing again. A dump that cannot be written whole (a
// full disk) says so and leaves the old dump; the next signal tries again.
TEST_F(StatusFile, IsReplacedWholeAndAFailedDumpLeavesTheOldOne) {
  fs::create_directories(root_ + "/var/log");
  const std::string path = root_ + "/var/log/server-status";
  std::ofstream(path) << "old dump\n";
  {
    testfiles::InodeWatch watch(path);
    ASSERT_TRUE(watch.watched());
    ASSERT_TRUE(StatusDump::Dump());
    EXPECT_EQ(watch.writes(), 0);
  }
  const std::string dump = read(path);
  EXPECT_EQ(dump.rfind("server status information.\n", 0), 0u);

  // The error stream, kept in memory: no file can grow meanwhile.
  std::ostringstream errors;
  std::streambuf* saved = std::cerr.rdbuf(errors.rdbuf());
  {
    testfiles::FullDisk full;
    EXPECT_FALSE(StatusDump::Dump());
  }
  std::cerr.rdbuf(saved);
  EXPECT_EQ(errors.str(), "dump status error\n");
  EXPECT_EQ(read(path), dump);
  // Nothing but the dump in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/var/log"), fs::directory_iterator()), 1);
  EXPECT_TRUE(StatusDump::Dump());
}

}  // namespace
