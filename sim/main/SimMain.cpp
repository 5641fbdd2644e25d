// Linked into molvane-sim only: the simulated board is installed, the path
// root set and the sim control socket opened before any other static object
// is built.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/Paths.h"
#include "core/PidFile.h"
#include "sim/ControlSocket.h"
#include "sim/SimDaemon.h"

namespace {

class SimBoardSetup {
 public:
  SimBoardSetup() {
    char cwd[PATH_MAX];
    std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    board_ = Sim::startDaemonBoard(Sim::daemonRoot(std::getenv(Sim::rootVariable), here),
                                   std::getenv(Sim::logLimitVariable));
    if (!board_) std::exit(2);
    // Faults a test sets before the daemon's first request.
    if (!Sim::runStartCommands(*board_, Paths::root(), std::getenv(Sim::startVariable))) std::exit(2);
    if (!Sim::movePorts(std::getenv(Sim::portsVariable))) {
      std::fprintf(stderr, "molvane-sim: %s: not a list of fixed=to ports\n", Sim::portsVariable);
      std::exit(2);
    }
    // A second start on this board leaves the first's control socket and
    // request log alone; main refuses it.
    if (Linux::BoardLock::Take() == Linux::BoardLock::kHeld) return;
    // On failure one line on standard error; the daemon goes on without it.
    control_ = std::make_unique<Sim::ControlSocket>(*board_);
    control_->start(Paths::resolve(Sim::ControlSocket::kBoardPath));
  }

 private:
  std::unique_ptr<Sim::Board> board_;
  // Destroyed first: it writes the models' request logs, so it needs the
  // board, and by then the loop has ended (the watchdog's STOP is logged).
  std::unique_ptr<Sim::ControlSocket> control_;
};

// Constructed first and destroyed last of the static objects.
__attribute__((init_priority(101))) SimBoardSetup simBoardSetup;

}  // namespace
