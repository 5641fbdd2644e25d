// Paths: every absolute path of the board ("/var/run/", "/usr/local/etc/...",
// "/dev/log", "/proc/...") is resolved here. With no root set (molvane) a
// path is returned unchanged; molvane-sim and the tests set a root folder
// that every absolute path is placed under. A name from outside (the
// controller link) is checked here before it becomes part of a path.
#ifndef MOLVANE_CORE_PATHS_H
#define MOLVANE_CORE_PATHS_H

#include <cstdint>
#include <string>

namespace Paths {

// Sets the root folder ("" for none). A trailing slash is ignored.
void setRoot(const std::string& root);
const std::string& root();

// The host path of a board path: root + path for absolute paths, the path
// itself for relative ones or when no root is set.
std::string resolve(const std::string& path);

// True for a name usable as one path element inside a folder: not empty,
// not "." or "..", no '/' or NUL, not longer than a file name may be.
bool isPlainName(const std::string& name);

// A name for a log line: control characters (NUL included) as '?'.
std::string printable(std::string name);

// A local port the board fixes (the authentication socket's 52000):
// molvane-sim and the tests may move it elsewhere (0: any free port), so
// that daemons run side by side. Unmoved, a port is itself.
void movePort(uint16_t fixed, uint16_t to);
uint16_t port(uint16_t fixed);

}  // namespace Paths

#endif
