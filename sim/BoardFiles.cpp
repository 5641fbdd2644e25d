/*
 * Creates, changes, reads and removes plain files below a root folder that stands in for the
 * board's file system. layOutBoardFiles fills in what is missing from a fixed table at the start,
 * while the other functions act on one board path at a time. Those go through changeablePath
 * first, which refuses a path by throwing std::invalid_argument before the disk is touched. The
 * system calls report through errno, which the helpers keep intact until reason turns it into the
 * exception's text.
 */
#include "sim/BoardFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace Sim {

namespace {

// The status text the E1 framer driver writes for a port with no line.
#define NO_LINE                                \
  "Current state           : No Carrier\n"     \
  "Loss of Signal          : yes\n"            \
  "Loss of Frame Alignment : yes\n"            \
  "Receive Slip Negative   : 0\n"              \
  "Receive Slip Positive   : 0\n"

// mkdir -p of the folders above path (root's own folders included).
bool makeParents(const std::string& path) {
  // The search starts at index 1 to skip the leading slash, and the last component is never made:
  // "/r/proc/5/stat" creates "/r", "/r/proc" and "/r/proc/5". A folder that is already there
  // counts as success.
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Writes content into path, in place when it exists (same inode, as a
// driver's file would be).
bool writeFile(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take only part of the bytes, so the loop goes on from done. Empty content skips the
  // loop and leaves the file created or cut to nothing.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close can change errno, and the callers report the errno of the failed write.
      int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // An error that shows only at close also counts as a failed write.
  return ::close(fd) == 0;
}

// Reads errno, so it must be called before another system call can change it. The text names the
// board path, not the path under the root.
std::string reason(const std::string& board) { return board + ": " + strerror(errno); }

}  // namespace

// The null path at the end stops the loop in layOutBoardFiles, so a new file goes above it.
const BoardFile boardFiles[] = {
    {"/proc/driver/hdlc/peb22554/0", NO_LINE},
    {"/proc/driver/hdlc/peb22554/1", NO_LINE},
    {"/proc/driver/hdlc/peb22554/2", NO_LINE},
    {"/proc/driver/hdlc/peb22554/3", NO_LINE},
    {"/proc/temperature", "41 C\n"},
    {"/proc/voice/version", "voice sim-2.1 simulated board\n"},
    {"/var/version", "molvane-sim\n"},
    {"/var/u-boot-version", "sim-boot-1.0\n"},
    {"/var/fpga-version", "sim-fpga-1.0\n"},
    {"/var/board-version", "sim-board-1.0\n"},
    {"/usr/local/etc/config.00000001-0000000000000001.tar.bz2", ""},
    {nullptr, nullptr},
};

#undef NO_LINE

bool layOutBoardFiles(const std::string& root, std::string& failed) {
  for (const BoardFile* f = boardFiles; f->path; ++f) {
    std::string path = root + f->path;
    struct stat st;
    // lstat does not follow links, so even a link that leads nowhere counts as present and is
    // kept.
    if (::lstat(path.c_str(), &st) == 0) continue;
    if (!makeParents(path) || !writeFile(path, f->text)) {
      failed = path;
      return false;
    }
  }
  return true;
}

std::string changeablePath(const std::string& root, const std::string& board) {
  if (board.empty() || board[0] != '/') throw std::invalid_argument("not an absolute path '" + board + "'");
  size_t at = 1;
  // The bound is <= so that an empty last component is seen too: for "/a/" the second round starts
  // at 3, the size, finds an empty part and throws. "/" alone is refused the same way.
  while (at <= board.size()) {
    size_t end = board.find('/', at);
    if (end == std::string::npos) end = board.size();
    std::string part = board.substr(at, end - at);
    if (part.empty() || part == "." || part == "..")
      throw std::invalid_argument("not a plain path '" + board + "'");
    at = end + 1;
  }
  // Comparing with the slash keeps the rule to the folder itself: "/dev/x" is refused, "/device"
  // passes.
  if (board == "/dev" || board.compare(0, 5, "/dev/") == 0)
    throw std::invalid_argument("devices are models, not files: '" + board + "'");
  return root + board;
}

void writeBoardFile(const std::string& root, const std::string& board, const std::string& content) {
  std::string path = changeablePath(root, board);
  if (!makeParents(path) || !writeFile(path, content)) throw std::runtime_error(reason(board));
}

void removeBoardFile(const std::string& root, const std::string& board) {
  std::string path = changeablePath(root, board);
  if (::unlink(path.c_str()) != 0) throw std::runtime_error(reason(board));
}

std::string readBoardFile(const std::string& root, const std::string& board) {
  std::string path = changeablePath(root, board);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(reason(board));
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      errno = err;
      throw std::runtime_error(reason(board));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void startProcess(const std::string& root, int pid, const std::string& name) {
  if (pid <= 0) throw std::invalid_argument("bad process id " + std::to_string(pid));
  // Linux keeps a command name in 16 bytes with its terminator, hence the limit of 15.
  if (name.empty() || name.size() > 15) throw std::invalid_argument("a command name has 1 to 15 characters");
  std::string folder = "/proc/" + std::to_string(pid);
  // The first fields of a sleeping process's stat line.
  writeBoardFile(root, folder + "/stat", std::to_string(pid) + " (" + name + ") S 1 " + std::to_string(pid) + " " +
                                             std::to_string(pid) + " 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 0\n");
}

void endProcess(const std::string& root, int pid) {
  if (pid <= 0) throw std::invalid_argument("bad process id " + std::to_string(pid));
  std::string folder = "/proc/" + std::to_string(pid);
  // rmdir takes only an empty folder, so "stat" has to go first, and any other file in the folder
  // makes the call throw with "stat" already removed.
  removeBoardFile(root, folder + "/stat");
  if (::rmdir(changeablePath(root, folder).c_str()) != 0) throw std::runtime_error(reason(folder));
}

}  // namespace Sim
