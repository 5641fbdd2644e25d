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
//   log <path> [<from>]                the request log from index <from>, one request a line
//   clear <path>                       empties the request log
//   files <path>                       "<id> flags=0x<f> pending=<n>" an open file
//   raise <path> <hex> [<file>]        queues an event record on every open
//                                      file (or on file <id>); data: how many got it
//   fail <path> <kind> <errno>         the next open|ioctl|read|write|close fails
//   fail <path> <request> <errno>      the next ioctl with that number fails, its
//                                      record logged first (models that offer it)
//   return <path> <value>              the next ioctl returns value
//   set <path> <property> <args...>    see properties
//   get <path> <property> [<args...>]  one data line
//   receive <path> <channel> <hex>     a frame from the line (HDLC controller)
//   hangup <path> [<channel>]          the driver drops a channel (HDLC
//                                      controller) or every open file (E1 CAS)
//
// Properties ("set" takes the words shown and then the value; "get" the
// words shown):
//   every model       present                  0|1 (also on|off)
//   /dev/misc/gw-wd   state                    get: started|stopped
//   /dev/hal          spi-present              0|1
//                     spi-register <chip> <reg>  0..255
//                     seen <channel>           0..255, or none
//                     clock-source             get
//                     output <channel>         get: source <n>|byte <n>|off|untouched
//   /dev/mcc/ctl      capacity                 set: <data> <bri> <transparent>
//                     first-channel            <n>
//                     free data|bri|transparent  get
//                     channels                 get: the allocated TDM channels
//                     sent <channel>           get: "<ms>:<hex>" each frame written
//   /dev/maintenance  status <trunk> <field>   (slips|lossBF|lossCarrier|lossAIS|lossRAI|state)
//                     tclk, source             get
//   /dev/e1-cas       rx-bits <trunk> <ts>     0..15 (raises the change when open)
//                     tx-bits <trunk> <ts>     get
//   /dev/dsp          vad-version              <n>
//
// A log line: "<index> t=<ms> <kind> file=<id>", then "flags=0x.." (open),
// "req=0x........" and "rec=<hex>" (ioctl), "data=<hex>" (read, write),
// "-> <result>" with the errno name on failure, and after " | " the model's
// own reading of the request where it has one (the text the watchdog got,
// the decoded ioctl record).
#ifndef MOLVANE_SIM_CONTROLCOMMANDS_H
#define MOLVANE_SIM_CONTROLCOMMANDS_H

#include <cstddef>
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
    // The answer as it goes on the socket.
    std::string text() const;
  };

  explicit ControlCommands(Board& board) : board_(board) {}

  // Runs one command line (without its end of line).
  Reply execute(const std::string& line);

  // One request of model's log as a line.
  static std::string describe(const DeviceModel& model, const Request& r, size_t index);
  // Every model's log, each after a line "== <path>".
  void dump(std::ostream& out);

  // Errno names and numbers both ways; "" / -1 when unknown.
  static std::string errnoName(int err);
  static int errnoValue(const std::string& text);

 private:
  Board& board_;
};

}  // namespace Sim

#endif
