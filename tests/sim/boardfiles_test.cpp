// The board's text files in a sim root: laid out with an idle board's
// values (a file already there kept), changed, read and removed through the
// control socket's commands in place, the root's process table, and the
// paths refused.
#include "sim/BoardFiles.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/Paths.h"
#include "core/ProcSearch.h"
#include "sim/Board.h"
#include "sim/ControlCommands.h"

namespace {

namespace fs = std::filesystem;

// A path that cannot be opened yields an empty string, the same as an empty file, so a comparison
// with "" alone does not prove that the file exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

// Answers 0 when stat fails, so a missing file never matches the inode noted while the file was
// there.
ino_t inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class BoardFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's final name over the X's, so the template has to be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/molvane-boardfiles-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override {
    // The root is process-wide: it is reset before the folder is deleted, or the next test would
    // start with paths into a folder that is gone.
    Paths::setRoot("");
    fs::remove_all(root);
  }
  std::string root;
};

TEST_F(BoardFilesTest, AFreshRootGetsEveryFileAndAPreparedOneIsKept) {
  fs::create_directories(root + "/var");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // layout looks at the file.
  std::ofstream(root + "/var/version") << "prepared\n";
  std::string failed;
  ASSERT_TRUE(Sim::layOutBoardFiles(root, failed)) << failed;

  // The table ends at an entry with a null path. Its paths begin with a slash, so they are
  // appended to the root as they are.
  for (const Sim::BoardFile* f = Sim::boardFiles; f->path; ++f) {
    if (std::string(f->path) == "/var/version") continue;
    EXPECT_EQ(slurp(root + f->path), f->text) << f->path;
  }
  EXPECT_EQ(slurp(root + "/var/version"), "prepared\n");
  // The four framer ports, the versions, the temperature and a
  // configuration archive are there.
  for (const char* path :
       {"/proc/driver/hdlc/peb22554/0", "/proc/driver/hdlc/peb22554/3", "/proc/temperature", "/proc/voice/version",
        "/var/u-boot-version", "/var/fpga-version", "/var/board-version"})
    EXPECT_TRUE(fs::is_regular_file(root + path)) << path;
  bool archive = false;
  // Only the seven characters of "config." are compared, because the rest of the archive's name is
  // not fixed here.
  for (const auto& e : fs::directory_iterator(root + "/usr/local/etc"))
    archive = archive || e.path().filename().string().compare(0, 7, "config.") == 0;
  EXPECT_TRUE(archive);

  // Laying out again changes nothing a test wrote.
  std::ofstream(root + "/proc/temperature") << "77 C\n";
  ASSERT_TRUE(Sim::layOutBoardFiles(root, failed));
  EXPECT_EQ(slurp(root + "/proc/temperature"), "77 C\n");
}

TEST_F(BoardFilesTest, AFolderInTheWayIsReported) {
  fs::create_directories(root + "/proc");
  // A regular file stands where the layout needs a folder, so nothing can be created beneath it.
  std::ofstream(root + "/proc/driver") << "a file";
  std::string failed;
  EXPECT_FALSE(Sim::layOutBoardFiles(root, failed));
  // The report is the full path with the root in front, unlike the command errors below, which
  // name the board's path.
  EXPECT_EQ(failed, root + "/proc/driver/hdlc/peb22554/0");
}

class BoardFileCommands : public BoardFilesTest {
 protected:
  // The base SetUp makes the folder, so it has to run before the root is set to it.
  void SetUp() override {
    BoardFilesTest::SetUp();
    Paths::setRoot(root);
    board = Sim::Board::standard();
    commands = std::make_unique<Sim::ControlCommands>(*board);
  }
  Sim::ControlCommands::Reply run(const std::string& line) { return commands->execute(line); }
  std::unique_ptr<Sim::Board> board;
  // Built on *board, so it is declared after board and destroyed before it.
  std::unique_ptr<Sim::ControlCommands> commands;
};

TEST_F(BoardFileCommands, WriteReadAndRemoveInPlace) {
  const std::string framer = root + "/proc/driver/hdlc/peb22554/1";
  // The hex is decoded to bytes: 4e is N, 6f is o and 0a is the newline.
  ASSERT_TRUE(run("file-write /proc/driver/hdlc/peb22554/1 4e6f0a").ok);  // folders made
  EXPECT_EQ(slurp(framer), "No\n");
  ino_t first = inode(framer);

  // A colon may separate the bytes. The new content is shorter than the old, two bytes after
  // three, so the old tail has to be cut off.
  ASSERT_TRUE(run("file-write /proc/driver/hdlc/peb22554/1 41:42").ok);
  EXPECT_EQ(slurp(framer), "AB");
  // An unchanged inode rules out a new file renamed over the old one, which a reader holding the
  // old file open would never see.
  EXPECT_EQ(inode(framer), first) << "rewritten in place, as a driver's file";

  Sim::ControlCommands::Reply read = run("file-read /proc/driver/hdlc/peb22554/1");
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.lines.size(), 1u);
  EXPECT_EQ(read.lines[0], "4142");

  // A dash stands for empty content. The file itself stays, as the successful file-remove below
  // shows.
  ASSERT_TRUE(run("file-write /proc/driver/hdlc/peb22554/1 -").ok);
  EXPECT_EQ(slurp(framer), "");

  ASSERT_TRUE(run("file-remove /proc/driver/hdlc/peb22554/1").ok);
  EXPECT_FALSE(fs::exists(framer));
  Sim::ControlCommands::Reply gone = run("file-read /proc/driver/hdlc/peb22554/1");
  EXPECT_FALSE(gone.ok);
  // The error names the path as the command gave it, without the root.
  EXPECT_EQ(gone.error, "/proc/driver/hdlc/peb22554/1: No such file or directory");
}

TEST_F(BoardFileCommands, AProcessAppearsAndVanishesInTheRootsProcessTable) {
  EXPECT_EQ(find_proc_by_name("controller", -1), -1);
  ASSERT_TRUE(run("process-start 4242 controller").ok);
  EXPECT_EQ(find_proc_by_name("controller", -1), 4242);
  // One letter short of the name: a prefix is not a match.
  EXPECT_EQ(find_proc_by_name("controlle", -1), -1);
  ASSERT_TRUE(run("process-end 4242").ok);
  // Passing the ended process's own pid as the second argument does not bring it back.
  EXPECT_EQ(find_proc_by_name("controller", 4242), -1);
  EXPECT_FALSE(fs::exists(root + "/proc/4242"));
}

TEST_F(BoardFileCommands, BadPathsAndArgumentsAreRefused) {
  // Each line is paired with its whole error text. The refused command name has 21 characters,
  // over the limit of 15.
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"file-write var/version 41", "not an absolute path 'var/version'"},
      {"file-write /var/../etc/passwd 41", "not a plain path '/var/../etc/passwd'"},
      {"file-write /var/./version 41", "not a plain path '/var/./version'"},
      {"file-write /var//version 41", "not a plain path '/var//version'"},
      {"file-write / 41", "not a plain path '/'"},
      {"file-write /dev/hal 41", "devices are models, not files: '/dev/hal'"},
      {"file-write /var/version", "usage: file-write <path> <hex>|-"},
      {"file-read /var/nothing", "/var/nothing: No such file or directory"},
      {"file-remove /proc", "/proc: Is a directory"},
      {"process-start 0 controller", "pid out of range '0'"},
      {"process-start 12 averyveryverylongname", "a command name has 1 to 15 characters"},
      {"process-end 99", "/proc/99/stat: No such file or directory"},
      {"file-frobnicate /var/version", "unknown command 'file-frobnicate'"},
  };
  // With /proc there, file-remove is refused because it is a folder and not because it is missing.
  fs::create_directories(root + "/proc");
  for (const auto& c : cases) {
    Sim::ControlCommands::Reply reply = run(c.line);
    EXPECT_FALSE(reply.ok) << c.line;
    EXPECT_EQ(reply.error, c.error) << c.line;
  }
  // Had the ".." been followed, /var/../etc/passwd would have made this folder.
  EXPECT_FALSE(fs::exists(root + "/etc"));

  // Without a root the same path would mean the machine's own /var/version, so the command is
  // refused outright.
  Paths::setRoot("");
  Sim::ControlCommands::Reply rootless = run("file-write /var/version 41");
  EXPECT_FALSE(rootless.ok);
  EXPECT_EQ(rootless.error, "no board root");
}

}  // namespace
