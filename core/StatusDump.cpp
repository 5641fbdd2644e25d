/*
 * Formats the build tag and event loop state as text, and swaps that text in as the status file.
 */
#include "core/StatusDump.h"

#include <iostream>
#include <sstream>

#include "core/FileReplace.h"
#include "core/Multiplexer.h"
#include "core/Version.h"

namespace StatusDump {

void Write(std::ostream& out) {
  out << "server status information." << std::endl;
  out << "version : ";
  Version::current.put(out);
  out << std::endl;
  multiplexer.dump(out);
}

bool Dump() {
  // Collected in memory first, so replacement starts only once the dump is complete.
  std::ostringstream text;
  Write(text);
  int error = 0;
  if (!FileReplace::Replace(statusFile, text.str(), error)) {
    std::cerr << "dump status error" << std::endl;
    return false;
  }
  return true;
}

}  // namespace StatusDump
