/*
 * Clears errno before readdir, since a null result means a read error only if errno was set, and
 * restores it after logging.
 */
#include "core/DirScan.h"

#include <cerrno>
#include <cstring>
#include <iostream>

dirent* readEntry(DIR* dir, char const* who, std::string const& path, bool& logged) {
  errno = 0;
  dirent* entry = ::readdir(dir);
  if (!entry && errno != 0 && !logged) {
    int const error = errno;
    logged = true;
    std::clog << who << ": reading " << path << " failed: " << std::strerror(error) << std::endl;
    errno = error;
  }
  return entry;
}
