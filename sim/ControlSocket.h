// ControlSocket: molvane-sim's control socket, a Unix stream socket (by
// default "<root>/sim-control") through which a whole-daemon test reaches
// the simulated board: it speaks the line protocol of ControlCommands, one
// answer per command line, in order.
//
// It is served from the daemon's own event loop: the listening socket and
// each client are descriptor handlers of `multiplexer`, every descriptor is
// non-blocking, and a slow reader only makes its answers wait in memory.
// Its handlers are unnamed, so they stay out of the status dump.
//
// At most kMaxClients are served at once: a further client gets the answer
// "error too many clients" and is closed. When accept fails for want of
// descriptors or memory, the listener is left unwatched for kAcceptPauseMs
// (one line on the error stream) instead of being served pass after pass.
//
// When it stops (stop() or destruction) it removes the socket and writes
// every model's request log to the exit log (by default "sim-requests.log"
// beside the socket), so a test can see what the drivers got up to the
// very end, the watchdog's "STOP" included. Destroy it before the board. A
// forked child of the daemon must leave with _exit() or exec, or its exit
// would stop the socket too.
#ifndef MOLVANE_SIM_CONTROLSOCKET_H
#define MOLVANE_SIM_CONTROLSOCKET_H

#include <cstddef>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>

#include "core/Event.h"
#include "core/Timer.h"
#include "sim/ControlCommands.h"

namespace Sim {

class Board;

class ControlSocket {
 public:
  // The socket's board path: resolve it under the sim root.
  static constexpr const char* kBoardPath = "/sim-control";
  // A command line longer than this closes the client.
  static constexpr size_t kMaxLine = 65536;
  static constexpr size_t kMaxClients = 8;
  static constexpr unsigned kAcceptPauseMs = 1000;

  explicit ControlSocket(Board& board);
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Binds and listens at path (a stale socket there is replaced) and joins
  // the loop. exitLog "" means "sim-requests.log" in the socket's folder.
  // False, with the reason on the error stream, when it cannot.
  bool start(const std::string& path, const std::string& exitLog = "");
  // Closes every client and the listener, removes the socket file and
  // writes the exit log. Nothing when not started.
  void stop();

  bool started() const { return listener_ != nullptr; }
  const std::string& path() const { return path_; }
  const std::string& exitLog() const { return exitLog_; }
  size_t clients() const { return clients_.size(); }
  bool acceptPaused() const { return pause_.is_set(); }
  ControlCommands& commands() { return commands_; }
  // Log prefix: "sim: ".
  void PutHeader(std::ostream& os) const;

 private:
  class Listener;
  class Client;
  friend class Listener;
  friend class Client;

  void accept();
  // Answers a client over the bound with an error and closes it.
  void refuse(Fd client);
  void resume(Timer*);
  void drop(Client* client);

  ControlCommands commands_;
  std::string path_;
  std::string exitLog_;
  std::unique_ptr<Listener> listener_;
  std::list<std::unique_ptr<Client>> clients_;
  Timer pause_;  // armed while the listener is left unwatched
};

}  // namespace Sim

#endif
