// SimDaemon: what molvane-sim does before anything else in the process. It
// picks the board's root folder (MOLVANE_SIM_ROOT, "./sim-root" by default),
// makes the board's folders under it, sets it as the path root and installs
// the standard simulated board as the driver, its request logs bounded by
// MOLVANE_SIM_LOG_LIMIT (requests kept per device; 0 keeps none, for long
// runs that measure the daemon's own memory), and has every message that the
// controller and SNMP-agent links send checked by decoding it again (a
// refused one is told on the error stream). sim/main/SimMain.cpp does this
// from a static object that runs before every other one, so no static object
// and nothing in main reaches a real device or a host path.
#ifndef MOLVANE_SIM_SIMDAEMON_H
#define MOLVANE_SIM_SIMDAEMON_H

#include <cstddef>
#include <memory>
#include <string>

#include "sim/Board.h"

namespace Sim {

// The environment variable naming the root folder, and its default.
constexpr const char* rootVariable = "MOLVANE_SIM_ROOT";
constexpr const char* defaultRoot = "./sim-root";

// The environment variable bounding each device's request log.
constexpr const char* logLimitVariable = "MOLVANE_SIM_LOG_LIMIT";

// The bound a value of that variable gives: null or "" the default, else a
// decimal count. False when the value is no count.
bool logLimit(const char* value, size_t& limit);

// The environment variable moving the board's fixed local ports, as
// "fixed=to" pairs separated by commas ("52000=0": the authentication
// socket on any free port), so that daemons run side by side.
constexpr const char* portsVariable = "MOLVANE_SIM_PORTS";

// Moves the ports a value of that variable names (null or "": none). False
// when the value is not such a list; nothing is moved then.
bool movePorts(const char* value);

// The root folder for the variable's value (null or "": the default),
// made absolute against cwd: the daemon changes to "/" when it detaches.
std::string daemonRoot(const char* value, const std::string& cwd);

// The environment variable naming a file of sim-control commands that run
// before the daemon's first request; unset or "": "<root>/sim-start" when
// there is one.
constexpr const char* startVariable = "MOLVANE_SIM_START";
constexpr const char* startFile = "/sim-start";

// Runs the commands of that file (the variable's value, else the root's
// file if any) on board, one a line; blank lines and lines beginning with
// '#' are skipped. False, with a line on standard error naming the line,
// when the file cannot be read or a command is refused.
bool runStartCommands(Board& board, const std::string& root, const char* value);

// The board folders every root holds.
extern const char* const boardFolders[];

// Creates root and the board folders under it (existing ones are kept).
// False, with errno set and the failing folder in failed, when one cannot
// be made.
bool makeBoardFolders(const std::string& root, std::string& failed);

// Sets up the process for the board at root: folders, the board's files
// (BoardFiles.h; files already there are kept), path root, and the
// standard board installed as the driver with its logs bounded as the
// value of logLimitVariable says (the board is returned; destroying it puts
// the system driver back). Null, with a line on standard error, when that
// value is no count or the folders cannot be made. Unless a check of sent
// messages is installed already (a test program's), the check's lines go
// to the error stream from then on (control/SendCheck.h).
std::unique_ptr<Board> startDaemonBoard(const std::string& root, const char* logLimitValue = nullptr);

}  // namespace Sim

#endif
