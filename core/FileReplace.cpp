/*
 * Replaces a file by writing a temporary beside it and renaming that over the target, so someone
 * opening the path finds either the old contents or the new. The first error stays in error_ and
 * prevents later writes and the rename. Commit removes the temporary when a step fails, and the
 * destructor does so when Commit was not called.
 */
#include "core/FileReplace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/Paths.h"
#include "core/RegularFile.h"

namespace {

// "<folder>/.<name>.new", the name cut so that the whole stays a valid name.
std::string temporaryName(const std::string& boardPath) {
  size_t slash = boardPath.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : boardPath.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? boardPath : boardPath.substr(slash + 1);
  // The 5 are the leading dot and the four characters of ".new"; with a NAME_MAX of 255, 250
  // remain for the name.
  const size_t room = NAME_MAX - 5;
  if (name.size() > room) name.resize(room);
  return folder + "." + name + ".new";
}

}  // namespace

FileReplace::FileReplace(const std::string& boardPath, mode_t mode, int flags)
    : target_(Paths::resolve(boardPath)) {
  struct stat st;
  // A failing stat is no error here: a target that does not exist yet is created by the rename.
  if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    fail(S_ISDIR(st.st_mode) ? EISDIR : RegularFile::kNotRegular);
    return;
  }
  const std::string temp = temporaryName(boardPath);
  temp_ = Paths::resolve(temp);
  // One left by a process that ended while writing.
  ::unlink(temp_.c_str());
  fd_ = RegularFile::Open(temp, O_WRONLY | O_CREAT | O_EXCL | flags, mode);
  if (fd_ < 0) fail(errno);
}

FileReplace::~FileReplace() {
  // Noted first because closeFile clears fd_, which would hide that a temporary remains to be
  // removed.
  const bool open = fd_ >= 0;
  closeFile();
  if (open && !replaced_) ::unlink(temp_.c_str());
}

void FileReplace::fail(int error) {
  // An errno of 0 becomes EIO, so a failure cannot read as success.
  if (error_ == 0) error_ = error != 0 ? error : EIO;
}

void FileReplace::closeFile() {
  if (stream_) {
    // fclose closes the descriptor too, hence no separate close of fd_.
    if (std::fclose(stream_) != 0) fail(errno);
  } else if (fd_ >= 0) {
    if (::close(fd_) != 0) fail(errno);
  }
  stream_ = nullptr;
  fd_ = -1;
}

FILE* FileReplace::stream() {
  if (!stream_ && fd_ >= 0 && error_ == 0) {
    stream_ = ::fdopen(fd_, "w");
    if (!stream_) fail(errno);
  }
  return stream_;
}

bool FileReplace::Write(const std::string& text) {
  if (fd_ < 0 || error_ != 0) return false;
  if (stream_) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) fail(errno);
    return error_ == 0;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(n < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool FileReplace::Commit(bool keepOpen) {
  if (fd_ < 0 || replaced_) {
    fail(EBADF);
    return false;
  }
  if (stream_) {
    // Cleared because ferror can report an earlier failure without setting errno, and a stale
    // value would be misleading.
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) fail(errno);
    keepOpen = false;
  }
  // Closing before the rename lets an error reported by the close still keep the old file in
  // place.
  if (!keepOpen || error_ != 0) closeFile();
  if (error_ == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
  if (error_ != 0) {
    closeFile();
    ::unlink(temp_.c_str());
    return false;
  }
  replaced_ = true;
  return true;
}

int FileReplace::release() {
  if (!replaced_ || stream_) return -1;
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool FileReplace::Replace(const std::string& boardPath, const std::string& text, int& error, mode_t mode) {
  FileReplace file(boardPath, mode);
  // The result can be ignored: a failed write stays in error_, so Commit returns false.
  file.Write(text);
  bool done = file.Commit();
  error = file.error();
  return done;
}
