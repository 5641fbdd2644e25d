// How the loop opens and writes board files: RegularFile opens without
// waiting and refuses, with one line, anything that is not a regular file;
// FileReplace puts a new file in place whole or leaves the old one.
#include "core/FileReplace.h"
#include "core/RegularFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Paths.h"

namespace {

namespace fs = std::filesystem;

class BoardFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/molvane-regular-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    Paths::setRoot(root_);
    fs::create_directories(root_ + "/var");
    saved_ = std::cerr.rdbuf(errors_.rdbuf());
  }
  void TearDown() override {
    std::cerr.rdbuf(saved_);
    Paths::setRoot("");
    fs::remove_all(root_);
  }
  std::string host(const std::string& board) const { return root_ + board; }
  void write(const std::string& board, const std::string& text) { std::ofstream(host(board)) << text; }
  std::string read(const std::string& board) const {
    std::ifstream in(host(board));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string errors() {
    std::string text = errors_.str();
    errors_.str("");
    return text;
  }

  std::string root_;
  std::ostringstream errors_;
  std::streambuf* saved_ = nullptr;
};

// Every kind of thing at a path, opened for reading: only a regular file
// (also through a link) opens; anything else is refused at once with one
// line; what is not there fails as it does, without a line.
TEST_F(BoardFile, OnlyARegularFileOpensAndAnythingElseIsRefusedAtOnce) {
  struct Case {
    const char* what;
    std::function<void(const std::string& host)> make;
    bool opens;
    int error;
  };
  const Case cases[] = {
      {"regular file", [&](const std::string& h) { std::ofstream(h) << "text"; }, true, 0},
      {"link to a regular file",
       [&](const std::string& h) {
         std::ofstream(h + ".target") << "text";
         ASSERT_EQ(0, symlink((h + ".target").c_str(), h.c_str()));
       },
       true, 0},
      {"nothing", [](const std::string&) {}, false, ENOENT},
      {"folder", [](const std::string& h) { fs::create_directory(h); }, false, RegularFile::kNotRegular},
      {"FIFO", [](const std::string& h) { ASSERT_EQ(0, mkfifo(h.c_str(), 0644)); }, false, RegularFile::kNotRegular},
      {"device", [](const std::string& h) { ASSERT_EQ(0, symlink("/dev/zero", h.c_str())); }, false,
       RegularFile::kNotRegular},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string board = "/var/file" + std::to_string(n++);
    c.make(host(board));
    errno = 0;
    int fd = RegularFile::Open(board, O_RDONLY);
    EXPECT_EQ(c.opens, fd >= 0);
    EXPECT_EQ(c.error, c.opens ? 0 : errno);
    if (fd >= 0) {
      std::string text;
      EXPECT_TRUE(RegularFile::ReadAll(fd, text));
      EXPECT_EQ("text", text);
    }
    EXPECT_EQ(c.error == RegularFile::kNotRegular ? "RegularFile: refused " + board + ": not a regular file\n" : "",
              errors());
  }
  // The kernel's own files of a process are regular files.
  std::string stat;
  EXPECT_TRUE(RegularFile::ReadAll(RegularFile::OpenHost("/proc/self/stat", O_RDONLY), stat));
  EXPECT_EQ(std::to_string(getpid()) + " (", stat.substr(0, std::to_string(getpid()).size() + 2));
}

// The new file replaces the old one whole, with the mode an open for
// writing gives; a target that is no regular file, or a folder that is not
// there, leaves everything as it was and no temporary file behind.
TEST_F(BoardFile, ReplaceWritesTheWholeFileOrLeavesTheOldOne) {
  struct Case {
    const char* what;
    const char* board;
    std::function<void(const std::string& host)> make;
    int error;
  };
  const Case cases[] = {
      {"new file", "/var/new", [](const std::string&) {}, 0},
      {"old file", "/var/old", [](const std::string& h) { std::ofstream(h) << std::string(10000, 'o'); }, 0},
      {"left temporary file", "/var/left",
       [](const std::string& h) { std::ofstream(h.substr(0, h.rfind('/')) + "/.left.new") << "half"; }, 0},
      {"folder", "/var/folder", [](const std::string& h) { fs::create_directory(h); }, EISDIR},
      {"FIFO", "/var/fifo", [](const std::string& h) { ASSERT_EQ(0, mkfifo(h.c_str(), 0644)); },
       RegularFile::kNotRegular},
      {"no folder", "/var/none/file", [](const std::string&) {}, ENOENT},
  };
  const mode_t mask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(host(c.board));
    int error = -1;
    EXPECT_EQ(c.error == 0, FileReplace::Replace(c.board, "new text", error));
    EXPECT_EQ(c.error, error);
    if (c.error == 0) {
      EXPECT_EQ("new text", read(c.board));
      struct stat st;
      ASSERT_EQ(0, ::stat(host(c.board).c_str(), &st));
      EXPECT_EQ(0644u, st.st_mode & 0777);
    }
    EXPECT_EQ("", errors());
  }
  umask(mask);
  // Nothing but the targets in the folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root_ + "/var")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"fifo", "folder", "left", "new", "old"}), names);
}

// Kept open after the rename: the descriptor is the new file's.
TEST_F(BoardFile, ReplaceCanHandOverTheNewFilesDescriptor) {
  write("/var/pid", "old");
  FileReplace file("/var/pid", 0644, O_SYNC);
  ASSERT_TRUE(file.Write("123"));
  ASSERT_TRUE(file.Commit(true));
  int fd = file.release();
  ASSERT_GE(fd, 0);
  struct stat a, b;
  ASSERT_EQ(0, fstat(fd, &a));
  ASSERT_EQ(0, ::stat(host("/var/pid").c_str(), &b));
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_SYNC);
  EXPECT_EQ("123", read("/var/pid"));
  close(fd);
}

}  // namespace
