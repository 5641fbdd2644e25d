/*
 * Opens files without waiting, lets only regular ones through, and reads them whole, leaving the
 * caller an errno that tells why a call failed.
 */
#include "core/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "core/Paths.h"

namespace RegularFile {

namespace {

int openRegular(const std::string& hostPath, const std::string& shown, int flags, mode_t mode) {
  int fd = ::open(hostPath.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  // Checks the open descriptor, not the path, so the file tested is the file later read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  ::close(fd);
  std::cerr << "RegularFile: refused " << Paths::printable(shown) << ": not a regular file" << std::endl;
  // Set last, since the close and the output above may change errno.
  errno = kNotRegular;
  return -1;
}

}  // namespace

int Open(const std::string& boardPath, int flags, mode_t mode) {
  return openRegular(Paths::resolve(boardPath), boardPath, flags, mode);
}

int OpenHost(const std::string& hostPath, int flags, mode_t mode) {
  return openRegular(hostPath, hostPath, flags, mode);
}

FILE* OpenForReading(const std::string& boardPath) {
  int fd = Open(boardPath, O_RDONLY);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "r");
  if (!file) {
    // fdopen does not take over fd when it fails, so it is closed here with errno kept.
    int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

bool ReadAll(int fd, std::string& text) {
  if (fd < 0) return false;
  // A failed read leaves the part read so far in text; fd -1 leaves text untouched.
  text.clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace RegularFile
