// RegularFile: how the loop opens a file of the board. The open never waits
// for another program (O_NONBLOCK: a FIFO or a device at the path cannot
// hold it), and what opened must be a regular file before a byte is read or
// written: anything else is closed again and refused with one line on the
// error stream ("RegularFile: refused <path>: not a regular file"). Files
// under "/proc" are regular files and open as any other.
#ifndef MOLVANE_CORE_REGULARFILE_H
#define MOLVANE_CORE_REGULARFILE_H

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace RegularFile {

// errno of a refusal: the path names something that is not a regular file.
constexpr int kNotRegular = EINVAL;

// Opens the board path (through Paths::resolve) with flags plus O_NONBLOCK
// and O_CLOEXEC (mode for O_CREAT). -1 with errno when it does not open
// (no line, as for a missing file) or is refused (kNotRegular, one line).
int Open(const std::string& boardPath, int flags, mode_t mode = 0666);
// The same for a path of this host taken as it is: the kernel's own
// "/proc/<pid>/..." of a process, which no root folder stands in for.
int OpenHost(const std::string& hostPath, int flags, mode_t mode = 0666);

// Open for reading, as a stdio stream; null as Open gives -1.
FILE* OpenForReading(const std::string& boardPath);

// Reads what fd (from Open, -1 allowed) holds to its end into text and
// closes it; false when fd is -1 or a read failed (errno kept).
bool ReadAll(int fd, std::string& text);

}  // namespace RegularFile

#endif
