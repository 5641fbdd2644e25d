// StatusDump: the daemon's status file, rewritten on request (SIGUSR2): the
// build tag and the event loop's measurements, profile points and watched
// descriptors.
#ifndef MOLVANE_CORE_STATUSDUMP_H
#define MOLVANE_CORE_STATUSDUMP_H

#include <iosfwd>

namespace StatusDump {

// The board path of the status file.
constexpr const char* statusFile = "/var/log/server-status";

// The whole status text.
void Write(std::ostream& out);

// Truncates and rewrites the status file; when it cannot be opened writes
// "dump status error" to the error stream and returns false.
bool Dump();

}  // namespace StatusDump

#endif
