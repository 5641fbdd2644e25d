// What molvane-sim does before anything else: choose the root folder, make
// the board's folders under it, set the path root and install the board.
#include "sim/SimDaemon.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "control/SendCheck.h"
#include "core/Driver.h"
#include "core/Paths.h"
#include "sim/WatchdogModel.h"

namespace {

namespace fs = std::filesystem;

// An unset and an empty variable both mean "sim-root" under the working folder. A relative value
// is joined to that folder with exactly one slash, and a leading "./" is dropped, but ".." stays
// in the text: "../r" in "/work/a" gives "/work/a/../r".
TEST(SimDaemonRoot, FromTheVariableOrTheDefaultAndAlwaysAbsolute) {
  struct {
    const char* value;
    const char* cwd;
    const char* root;
  } cases[] = {
      {nullptr, "/work", "/work/sim-root"},
      {"", "/work", "/work/sim-root"},
      {"/tmp/x", "/work", "/tmp/x"},
      {"build/sim-root", "/work", "/work/build/sim-root"},
      {"build/sim-root", "/work/", "/work/build/sim-root"},
      {"./r", "/work", "/work/r"},
      {"../r", "/work/a", "/work/a/../r"},
      {"r", "/", "/r"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Sim::daemonRoot(c.value, c.cwd), c.root) << (c.value ? c.value : "(unset)") << " in " << c.cwd;
}

class SimDaemonFolders : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/molvane-simroot-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
  }
  void TearDown() override {
    // The path root belongs to the whole process. Starting a board sets it, so it is put back
    // before the folder it points to is removed and later tests run.
    Paths::setRoot("");
    fs::remove_all(base_);
  }
  std::string base_;
};

TEST_F(SimDaemonFolders, MakesAFreshRootWithEveryBoardFolder) {
  // Neither "fresh" nor "root" exists yet, so the missing parents have to be made as well.
  const std::string root = base_ + "/fresh/root";
  std::string failed;
  ASSERT_TRUE(Sim::makeBoardFolders(root, failed));
  for (const char* f : {"/dev", "/var/run", "/var/log", "/var/monitoring", "/usr/local/etc", "/usr/local/voice"})
    EXPECT_TRUE(fs::is_directory(root + f)) << f;

  // A second run keeps what is there.
  std::ofstream(root + "/usr/local/etc/server.conf") << "[traces]\n";
  ASSERT_TRUE(Sim::makeBoardFolders(root, failed));
  EXPECT_TRUE(fs::exists(root + "/usr/local/etc/server.conf"));
}

TEST_F(SimDaemonFolders, AFileInTheWayIsReported) {
  // With a plain file at "/var", nothing can be made below it, and "/var/run" is the first folder
  // to fail with ENOTDIR.
  std::ofstream(base_ + "/var") << "not a folder";
  std::string failed;
  errno = 0;
  EXPECT_FALSE(Sim::makeBoardFolders(base_, failed));
  EXPECT_EQ(failed, base_ + "/var/run");
  EXPECT_EQ(errno, ENOTDIR);

  testing::internal::CaptureStderr();
  EXPECT_EQ(Sim::startDaemonBoard(base_), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "molvane-sim: cannot make folder " + base_ + "/var/run: Not a directory\n");
  // The folders are made before the path root is set, so a failed start leaves the root as it was.
  EXPECT_EQ(Paths::root(), "");
}

TEST(SimDaemonLogLimit, FromTheVariableOrTheDefault) {
  struct {
    const char* value;
    bool ok;
    size_t limit;
  } cases[] = {
      {nullptr, true, Sim::RequestLog::kDefaultLimit},
      {"", true, Sim::RequestLog::kDefaultLimit},
      {"0", true, 0},
      {"1000", true, 1000},
      {"-1", false, 0},
      {"12k", false, 0},
      {" 5", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // A start value that no case expects, so an accepted value that was never stored would show.
    // After a refusal the limit is not looked at.
    size_t limit = 12345;
    EXPECT_EQ(Sim::logLimit(c.value, limit), c.ok) << (c.value ? c.value : "(unset)");
    if (c.ok) {
      EXPECT_EQ(limit, c.limit) << (c.value ? c.value : "(unset)");
    }
  }
}

// The list is taken whole or not at all: in "52000=1,7=x" the first pair is good, yet port 52000
// stays unmoved because the second is bad. A target of 0 is accepted, while 70000 is beyond 16
// bits.
TEST(SimDaemonPorts, MovedFromTheVariableOrRefusedWhole) {
  struct Case {
    const char* value;
    bool ok;
    uint16_t port52000;
    uint16_t port7;
  };
  const Case cases[] = {
      {nullptr, true, 52000, 7},
      {"", true, 52000, 7},
      {"52000=0", true, 0, 7},
      {"52000=40000,7=8", true, 40000, 8},
      {"52000", false, 52000, 7},
      {"52000=", false, 52000, 7},
      {"52000=70000", false, 52000, 7},
      {"52000=1,7=x", false, 52000, 7},  // nothing moved when one pair is bad
      {"-1=3", false, 52000, 7},
  };
  Paths::movePort(52000, 52000);  // unmoved, as molvane-sim starts
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(null)");
    EXPECT_EQ(c.ok, Sim::movePorts(c.value));
    EXPECT_EQ(c.port52000, Paths::port(52000));
    EXPECT_EQ(c.port7, Paths::port(7));
    // Port moves outlast a case, so both ports are put back before the next one expects them
    // unmoved.
    Paths::movePort(52000, 52000);
    Paths::movePort(7, 7);
  }
  Paths::movePort(52000, 0);  // as every test program has it
}

TEST_F(SimDaemonFolders, StartBoundsEveryRequestLogOrRefusesABadBound) {
  {
    // The bound "0" is a real limit and not a request for the default, and it must reach the log
    // of each model on the board.
    std::unique_ptr<Sim::Board> board = Sim::startDaemonBoard(base_ + "/board", "0");
    ASSERT_NE(board, nullptr);
    for (const std::string& path : board->paths()) EXPECT_EQ(board->model(path).log().limit(), 0u) << path;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(Sim::startDaemonBoard(base_ + "/board", "lots"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "molvane-sim: MOLVANE_SIM_LOG_LIMIT: not a count of requests 'lots'\n");
}

// molvane-sim checks what its links send, the lines on the error stream;
// a check installed before (a test program's) is kept.
TEST_F(SimDaemonFolders, StartHasSentMessagesCheckedUnlessACheckIsInstalled) {
  // Takes out the check of the test program and keeps it, so that the first start finds none and
  // installs its own.
  const Control::SendCheckReport before = Control::setSendCheck(nullptr);
  {
    std::unique_ptr<Sim::Board> board = Sim::startDaemonBoard(base_ + "/board");
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(&Control::reportToErrorStream, Control::sendCheck());
  }
  Control::setSendCheck(before);
  {
    std::unique_ptr<Sim::Board> board = Sim::startDaemonBoard(base_ + "/board");
    ASSERT_NE(board, nullptr);
    // This relies on the test program having a check of its own: with none installed, the start
    // would put reportToErrorStream there, as in the first block.
    EXPECT_EQ(before, Control::sendCheck());
  }
}

TEST_F(SimDaemonFolders, StartInstallsTheStandardBoardUnderTheRoot) {
  const std::string root = base_ + "/board";
  {
    // The board lives only to the end of this block. Its destruction takes it out as the driver,
    // which the last expectation checks.
    std::unique_ptr<Sim::Board> board = Sim::startDaemonBoard(root);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(&Driver::instance(), board.get());
    EXPECT_EQ(Paths::root(), root);
    EXPECT_EQ(Paths::resolve("/var/run/server.pid"), root + "/var/run/server.pid");

    // The loop's watchdog is one of the standard models.
    int fd = Driver::instance().Open(Sim::WatchdogModel::kPath, O_WRONLY);
    ASSERT_GE(fd, 0);
    // Goes through the installed driver as the program's own code would, and the board's model
    // then shows that the write arrived.
    EXPECT_EQ(Driver::instance().Write(fd, "START", 5), 5);
    EXPECT_EQ(board->model<Sim::WatchdogModel>(Sim::WatchdogModel::kPath).state(), Sim::WatchdogModel::State::Started);
    Driver::instance().Close(fd);
  }
  // Gone with the board: the system driver again.
  EXPECT_NE(dynamic_cast<SystemDriver*>(&Driver::instance()), nullptr);
}

}  // namespace
