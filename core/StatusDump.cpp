#include "core/StatusDump.h"

#include <fstream>
#include <iostream>

#include "core/Multiplexer.h"
#include "core/Paths.h"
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
  std::ofstream file(Paths::resolve(statusFile), std::ios::out | std::ios::trunc);
  if (!file.is_open()) {
    std::cerr << "dump status error" << std::endl;
    return false;
  }
  Write(file);
  return true;
}

}  // namespace StatusDump
