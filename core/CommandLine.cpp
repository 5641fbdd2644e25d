/*
 * Turns the command line into Options and a verdict on start-up. Parse loops over getopt_long,
 * hands a port's text to ParsePort, and stops at the first help request or error with the usage
 * text. Options read before that stay stored in the caller's struct, so they count only when Parse
 * returns proceed.
 */
#include "core/CommandLine.h"

#include <getopt.h>

#include <cstring>
#include <ostream>

#include "core/Version.h"

namespace CommandLine {

namespace {

// Values from 256 up lie above the character codes, so they cannot collide with 'D' or 'h' in
// Parse's switch.
enum LongOnly { optDisableClock = 256, optPort };

// The base name of argv[0]; "molvane" when there is none.
std::string programName(int argc, char* argv[]) {
  const char* path = argc > 0 && argv[0] && *argv[0] ? argv[0] : "molvane";
  // "/usr/bin/molvane" gives "molvane"; a path that ends in a slash is kept whole rather than cut
  // to an empty name.
  const char* slash = std::strrchr(path, '/');
  return slash && slash[1] ? slash + 1 : path;
}

}  // namespace

void PrintUsage(std::ostream& out, const std::string& program) {
  out << "Usage:\n"
      << " " << program << " -Dh\n"
      << "  -D --daemon                      run as daemon\n"
         "  -p --port                        use this port\n"
         "     --disable-clock               disable clock control\n"
         "     --version                     print version\n"
         "  -h --help                        display this information\n"
      << std::endl;
}

bool ParsePort(const char* text, int& port) {
  if (!text || !*text) return false;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Checked after each digit, so value never exceeds 655359 and cannot overflow however long the
    // text is: "999999" stops at its fifth digit. port is written only on success.
    if (value > 65535) return false;
  }
  if (value < 1) return false;
  port = static_cast<int>(value);
  return true;
}

int Parse(int argc, char* argv[], Options& options, std::ostream& out, std::ostream& err,
          const std::function<void()>& disableClock) {
  int printVersion = 0;
  const option longOptions[] = {
      {"daemon", no_argument, nullptr, 'D'},
      {"disable-clock", no_argument, nullptr, optDisableClock},
      {"port", required_argument, nullptr, optPort},
      {"version", no_argument, &printVersion, 1},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 1;
  optind = 0;  // a fresh scan, also when called again
  for (;;) {
    int c = getopt_long(argc, argv, "Dh", longOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 0:  // a flag option ("--version")
        break;
      case 'D':
        options.daemon = true;
        break;
      case 'h':
        PrintUsage(out, programName(argc, argv));
        return 0;
      case optDisableClock:
        // Runs at once and is not undone when a later option ends the parse with status 2.
        if (disableClock) disableClock();
        break;
      case optPort:
        if (!ParsePort(optarg, options.port)) {
          err << (argc > 0 && argv[0] ? argv[0] : "molvane") << ": invalid port '" << optarg << "'" << std::endl;
          PrintUsage(out, programName(argc, argv));
          return 2;
        }
        break;
      default:  // getopt_long has complained already
        PrintUsage(out, programName(argc, argv));
        return 2;
    }
  }
  // Looked at only after the scan, so "--version -h" prints the usage text and returns 0.
  if (printVersion) {
    out << "server version: ";
    Version::current.put(out);
    out << std::endl;
    return 2;
  }
  return proceed;
}

}  // namespace CommandLine
