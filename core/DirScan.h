// Reading a folder's entries: readdir() answers both the end of the folder
// and a read error with nullptr; readEntry() tells them apart and logs the
// error, once for each place that scans.
#ifndef MOLVANE_CORE_DIRSCAN_H
#define MOLVANE_CORE_DIRSCAN_H

#include <dirent.h>

#include <string>

// The next entry of dir, or nullptr at the end of the folder or at a read
// error. An error ends the scan as the end does, and is written to std::clog
// ("<who>: reading <path> failed: <reason>") the first time only: logged,
// one flag for each place that scans, remembers it. errno is kept.
dirent* readEntry(DIR* dir, char const* who, std::string const& path, bool& logged);

#endif
