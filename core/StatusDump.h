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

// Writes the status file whole (FileReplace: a reader sees the old dump or
// the new one); when it cannot be written writes "dump status error" to the
// error stream, leaves the old file and returns false.
bool Dump();

}  // namespace StatusDump

#endif
