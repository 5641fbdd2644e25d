// BoardFiles: the text files of the board that the daemon reads (driver
// status under "/proc", version files, the configuration archive's name),
// laid out in a sim root with the values of an idle board, and the changes
// tests make to them and to the root's process table ("/proc/<pid>/stat")
// while a daemon runs.
#ifndef MOLVANE_SIM_BOARDFILES_H
#define MOLVANE_SIM_BOARDFILES_H

#include <string>

namespace Sim {

struct BoardFile {
  const char* path;  // board path
  const char* text;  // content of an idle board
};

// The files a root starts with; ends with a null path.
extern const BoardFile boardFiles[];

// Writes every board file missing under root (a file a test wrote before
// the daemon started is kept). False, with errno set and the failing path
// in failed, when one cannot be written.
bool layOutBoardFiles(const std::string& root, std::string& failed);

// The file under root for a board path that a test may change: absolute,
// no "." or ".." component, not under "/dev" (those are the models).
// Throws std::invalid_argument why not.
std::string changeablePath(const std::string& root, const std::string& board);

// Replaces the content of a board file in place (its folders made when
// missing); removes it. Throw std::runtime_error with the reason.
void writeBoardFile(const std::string& root, const std::string& board, const std::string& content);
void removeBoardFile(const std::string& root, const std::string& board);
std::string readBoardFile(const std::string& root, const std::string& board);

// A process named name with id pid appears in the root's "/proc" (its
// "stat" file as the kernel writes it), or vanishes.
void startProcess(const std::string& root, int pid, const std::string& name);
void endProcess(const std::string& root, int pid);

}  // namespace Sim

#endif
