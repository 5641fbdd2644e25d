// CommandLine: the daemon's options. Parse reads them with getopt_long (its
// own complaints about unknown options go to the error stream) and says
// whether start-up goes on or the process ends, and with which status:
//
//   -D --daemon         run as a daemon
//      --port N         control port, a whole number from 1 to 65535
//      --disable-clock  acted on at once, while the options are read
//      --version        "server version: <tag>", status 2
//   -h --help           the usage text, status 0
//
// The usage text names the program by the base name of argv[0] ("molvane",
// "molvane-sim"). Anything else, and a port that is not a whole number in range, prints the
// usage text and ends with status 2.
#ifndef MOLVANE_CORE_COMMANDLINE_H
#define MOLVANE_CORE_COMMANDLINE_H

#include <functional>
#include <iosfwd>
#include <string>

namespace CommandLine {

constexpr int defaultPort = 20001;

struct Options {
  bool daemon = false;
  int port = defaultPort;
};

// What Parse returns when start-up goes on.
constexpr int proceed = -1;

// Reads argv[1..] into options; calls disableClock for every
// "--disable-clock" as it comes. Returns proceed, or the exit status after
// writing the usage text or the version line to out. A bad port is reported
// on err as "<argv[0]>: invalid port '<text>'".
int Parse(int argc, char* argv[], Options& options, std::ostream& out, std::ostream& err,
          const std::function<void()>& disableClock);

// The usage text of program followed by an end of line.
void PrintUsage(std::ostream& out, const std::string& program);

// The port of text: a whole number from 1 to 65535 in decimal digits only.
bool ParsePort(const char* text, int& port);

}  // namespace CommandLine

#endif
