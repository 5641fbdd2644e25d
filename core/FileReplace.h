// FileReplace: writes a board file whole, so that a reader sees the old
// file or the new one and never a part of either. The new content goes to a
// temporary file beside the target ("<folder>/.<name>.new"), which replaces
// the target by rename() once everything was written, flushed and closed.
// When any step fails the temporary file is removed and the target stays as
// it was; error() tells why. A target that is there and is not a regular
// file is refused and left alone: EISDIR for a folder,
// RegularFile::kNotRegular for anything else (a FIFO, a device).
//
//   FileReplace file("/var/monitoring/dip");
//   std::fprintf(file.stream(), "%d", dip);
//   if (!file.Commit()) ... file.error() ...
#ifndef MOLVANE_CORE_FILEREPLACE_H
#define MOLVANE_CORE_FILEREPLACE_H

#include <sys/types.h>

#include <cstdio>
#include <string>

class FileReplace {
 public:
  // Opens the temporary file for boardPath (through Paths::resolve) with
  // mode less the umask; flags are added to the open (O_SYNC for example).
  explicit FileReplace(const std::string& boardPath, mode_t mode = 0666, int flags = 0);
  // Closes and removes a temporary file that did not replace the target.
  ~FileReplace();
  FileReplace(const FileReplace&) = delete;
  FileReplace& operator=(const FileReplace&) = delete;

  // The errno of the first failed step; 0 while none failed.
  int error() const { return error_; }
  // The temporary file as a stdio stream; null when it did not open.
  FILE* stream();
  // Writes text whole; false (error() set) when a write failed.
  bool Write(const std::string& text);
  // Flushes, closes and renames the temporary file over the target; false
  // when any of it failed (the target then stays as it was). With keepOpen
  // (descriptor writes only) the descriptor stays open: see release().
  bool Commit(bool keepOpen = false);
  // After Commit(true): the open descriptor of the new file, now the
  // caller's to close.
  int release();

  // The whole file in one call: false with error set when it failed.
  static bool Replace(const std::string& boardPath, const std::string& text, int& error, mode_t mode = 0666);

 private:
  void fail(int error);
  void closeFile();

  std::string target_;  // host paths
  std::string temp_;
  int fd_ = -1;
  FILE* stream_ = nullptr;
  int error_ = 0;
  bool replaced_ = false;
};

#endif
