// ControlCommands: the command language of molvane-sim's control socket.
// A whole-daemon test uses it to look at the simulated board from outside:
// list the models, read a model's request log, raise driver events, make
// requests fail and change what a model reports.
//
// One command a line, words separated by blanks; the answer is a status
// line ("ok", or "error " and the reason), then any data lines, then a line
// holding only ".". Numbers are decimal or 0x-prefixed hexadecimal; errnos
// are numbers or names ("EIO"); byte strings are hex digits ("0a1b", ':'
// and '.' between bytes are ignored).
//
//   help                               the command list
//   models                             "<path> present=<0|1> files=<n> requests=<n>" a model
//   log <path> [<from>]                the request log from request <from> on, one
//                                      request a line (numbered from the last clear),
//                                      sent in pieces as the socket takes them
//   clear <path>                       empties the request log
//   files <path>                       "<id> flags=0x<f> pending=<n>" an open file
//   raise <path> <hex> [<file>]        queues an event record on every open
//                                      file (or on file <id>); data: how many got it
//   fail <path> <kind> <errno>         the next open|ioctl|read|write|close fails
//   fail <path> <request> <errno> [w<k>=<v>...]
//                                      the next ioctl with that number (one the
//                                      model knows) whose record's 32-bit words k
//                                      hold v fails, its record logged first (an
//                                      aim past the record the model takes for
//                                      the request, or at one that passes none
//                                      in, is refused: it could never match)
//   return <path> <value>              the next ioctl returns value (< 0: fails
//                                      with errno -value)
//   return <path> <request> <value> [w<k>=<v>...]
//                                      the same, aimed as fail aims
//                                      A request answered as failed changes
//                                      nothing in the model.
//   empty <path> <file>                queues one read of 0 bytes on the file
//   pollerr <path> <file> on|off       poll reports POLLERR on the file, reads
//                                      and writes fail with EIO
//   write-error <path> <file> <errno>|off
//                                      every write on the file fails with errno
//                                      (until off)
//   hold <path> <file> [<ms>]          the file polls unwritable and writes fail
//                                      with EAGAIN, for ms or until released
//   release <path> <file>              ends a hold
//   pace <path> <octets per second>    the rate of the device's paced channels
//                                      (0: every write taken at once)
//   set <path> <property> <args...>    a property the model offers
//   get <path> <property> [<args...>]  one data line
//   file-write <path> <hex>|-          replaces a board file under the root
//                                      (BoardFiles.h; "-": empty), in place
//   file-read <path>                   its content as one hex line
//   file-remove <path>                 removes it
//   process-start <pid> <name>         a process named name appears in the
//                                      root's "/proc"
//   process-end <pid>                  and vanishes
//   clock                              "<ms> running|held": the loop's clock
//   clock hold|run                     stops the loop's clock (no timer falls
//                                      due), or lets it run on from where it
//                                      stood
//   clock advance <ms>                 moves it on, held or running
//
// Every model offers the property "present" (0|1, also on|off); each model
// lists its other properties and its commands of its own (driver events
// such as "receive" and "hangup") where it overrides properties() and
// commands() (DeviceModel), and "help" shows the commands of the board's
// models after the common ones.
//
// A log line: "<index> t=<ms> <kind> file=<id>", then "flags=0x.." (open),
// "req=0x........" and "rec=<hex>" (ioctl), "data=<hex>" (read, write),
// "-> <result>" with the errno name on failure, and after " | " the model's
// own reading of the request where it has one (the text the watchdog got,
// the decoded ioctl record).
#ifndef MOLVANE_SIM_CONTROLCOMMANDS_H
#define MOLVANE_SIM_CONTROLCOMMANDS_H

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/DeviceModel.h"

namespace Sim {

class Board;

class ControlCommands {
 public:
  struct Reply {
    bool ok = true;
    std::string error;               // why, when not ok
    std::vector<std::string> lines;  // data lines
    // Further data lines, in bounded pieces: each call adds some to
    // lines and says whether more follow (a long request log).
    std::function<bool(std::vector<std::string>&)> more;
    // The answer as it goes on the socket (with every data line).
    std::string text() const;
  };
  // Data lines a piece of a long answer holds at most.
  static constexpr size_t kPieceLines = 256;

  explicit ControlCommands(Board& board) : board_(board) {}

  // Runs one command line (without its end of line); the reply holds every
  // data line.
  Reply execute(const std::string& line);
  // The same, with the data lines of a long answer left to reply.more.
  Reply start(const std::string& line);

  // One request of model's log as a line.
  static std::string describe(const DeviceModel& model, const Request& r, size_t index);
  // Every model's log, each after a line "== <path>".
  void dump(std::ostream& out);

  // Errno names and numbers both ways; "" / -1 when unknown.
  static std::string errnoName(int err);
  static int errnoValue(const std::string& text);

 private:
  void clockCommand(const Words& w, Reply& reply);

  Board& board_;
};

}  // namespace Sim

#endif
