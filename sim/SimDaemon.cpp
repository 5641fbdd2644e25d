/*
 * Sets up a simulated board for the daemon under a root folder of its own. startDaemonBoard()
 * checks the log limit, lays out folders and files, points Paths at the root and only then creates
 * the board and installs it as the driver. The other functions turn start-up settings into a root
 * path, port moves and control commands; runStartCommands() needs a board that already exists.
 * Failures are reported by return value, with the reason on standard error where a message is
 * printed.
 */
#include "sim/SimDaemon.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "control/SendCheck.h"
#include "core/Paths.h"
#include "sim/BoardFiles.h"
#include "sim/ControlCommands.h"

namespace Sim {

// Each entry is appended to the root as it stands, hence the leading slash, and the null ends the
// loop in makeBoardFolders().
const char* const boardFolders[] = {
    "/dev", "/var/run", "/var/log", "/var/monitoring", "/usr/local/etc", "/usr/local/voice", "/tmp", "/proc", nullptr,
};

// A null or empty value means defaultRoot. A relative root is joined to cwd after one leading "./"
// is removed: "./sim" in "/srv" gives "/srv/sim".
std::string daemonRoot(const char* value, const std::string& cwd) {
  std::string root = value && *value ? value : defaultRoot;
  if (root[0] == '/') return root;
  if (root.compare(0, 2, "./") == 0) root.erase(0, 2);
  std::string base = cwd;
  if (base.empty() || base.back() != '/') base += '/';
  return base + root;
}

namespace {

// mkdir -p of path; true when it is a folder afterwards.
bool makeFolder(const std::string& path) {
  // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b".
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return false;
  }
  // mkdir also reports EEXIST for a plain file, so only stat shows whether the path is a folder.
  // errno is set by hand below because a successful stat leaves no reason for the caller to print.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace

bool makeBoardFolders(const std::string& root, std::string& failed) {
  if (!makeFolder(root)) {
    failed = root;
    return false;
  }
  for (const char* const* f = boardFolders; *f; ++f) {
    std::string path = root + *f;
    if (!makeFolder(path)) {
      failed = path;
      return false;
    }
  }
  return true;
}

bool logLimit(const char* value, size_t& limit) {
  if (!value || !*value) {
    limit = RequestLog::kDefaultLimit;
    return true;
  }
  size_t v = 0;
  for (const char* p = value; *p; ++p) {
    // The bound is tested before multiplying, so v * 10 + 9 always fits. With a 64-bit size_t the
    // largest number accepted is 18446744073709551609. On failure limit keeps its old value.
    if (*p < '0' || *p > '9' || v > (SIZE_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<size_t>(*p - '0');
  }
  limit = v;
  return true;
}

// Reads pairs such as "80=8080,443=8443". Null or empty text moves nothing and succeeds; a comma
// at the very end is accepted, an empty pair before one is not.
bool movePorts(const char* value) {
  std::vector<std::pair<uint16_t, uint16_t>> moves;
  std::string text = value ? value : "";
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(at, end - at);
    size_t eq = pair.find('=');
    if (eq == std::string::npos) return false;
    unsigned long ports[2];
    std::string parts[2] = {pair.substr(0, eq), pair.substr(eq + 1)};
    for (int i = 0; i < 2; ++i) {
      // At most five digits keeps std::stoul from overflowing; the range check then refuses 65536
      // to 99999.
      if (parts[i].empty() || parts[i].size() > 5 ||
          parts[i].find_first_not_of("0123456789") != std::string::npos)
        return false;
      ports[i] = std::stoul(parts[i]);
      if (ports[i] > 65535) return false;
    }
    moves.emplace_back(static_cast<uint16_t>(ports[0]), static_cast<uint16_t>(ports[1]));
    at = end + 1;
  }
  // Applied only once the whole text has parsed, so a bad pair leaves no port moved.
  for (auto const& m : moves) Paths::movePort(m.first, m.second);
  return true;
}

bool runStartCommands(Board& board, const std::string& root, const char* value) {
  const bool named = value && *value;
  const std::string path = named ? std::string(value) : root + startFile;
  FILE* in = std::fopen(path.c_str(), "re");
  if (!in) {
    // Only the default file may be absent; a file named by the caller must open.
    if (!named && errno == ENOENT) return true;
    int err = errno;
    std::fprintf(stderr, "molvane-sim: cannot read %s: %s\n", path.c_str(), strerror(err));
    return false;
  }
  ControlCommands commands(board);
  std::string line;
  unsigned number = 0;
  bool ok = true;
  for (int c = 0; ok && c != EOF;) {
    line.clear();
    while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // A last line without a newline still runs; only an empty remainder at the end of the file is
    // skipped.
    if (c == EOF && line.empty()) break;
    // Blank and comment lines count too, so the number in the message matches the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    ControlCommands::Reply reply = commands.execute(line);
    if (!reply.ok) {
      std::fprintf(stderr, "molvane-sim: %s line %u: %s: %s\n", path.c_str(), number, line.c_str(),
                   reply.error.c_str());
      // Stops at the first failing command; the effects of earlier ones stay.
      ok = false;
    }
  }
  std::fclose(in);
  return ok;
}

std::unique_ptr<Board> startDaemonBoard(const std::string& root, const char* logLimitValue) {
  size_t limit = 0;
  // Checked first, so a bad value leaves nothing on disk.
  if (!logLimit(logLimitValue, limit)) {
    std::fprintf(stderr, "molvane-sim: %s: not a count of requests '%s'\n", logLimitVariable, logLimitValue);
    return nullptr;
  }
  std::string failed;
  if (!makeBoardFolders(root, failed)) {
    // Standard error through stdio: this runs before the C++ streams exist.
    int err = errno;
    std::fprintf(stderr, "molvane-sim: cannot make folder %s: %s\n", failed.c_str(), strerror(err));
    return nullptr;
  }
  if (!layOutBoardFiles(root, failed)) {
    int err = errno;
    std::fprintf(stderr, "molvane-sim: cannot write %s: %s\n", failed.c_str(), strerror(err));
    return nullptr;
  }
  Paths::setRoot(root);
  std::unique_ptr<Board> board = Board::standard();
  board->setLogLimit(limit);
  // The driver gets a bare pointer; ownership passes to the caller with the return value.
  Driver::install(board.get());
  // A send check that is already set is kept.
  if (Control::sendCheck() == nullptr) Control::setSendCheck(&Control::reportToErrorStream);
  return board;
}

}  // namespace Sim
