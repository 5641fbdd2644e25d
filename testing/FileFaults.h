// What a test needs to show how a file is written: InodeWatch sees every
// open and write of the file a name gives (its inode, through inotify), so
// a test can tell a file rewritten in place from one replaced whole;
// FullDisk makes every write to a file fail as a full disk does, without a
// file system of its own (a file size limit of 0: EFBIG where a full disk
// gives ENOSPC; SIGXFSZ is ignored meanwhile). ReadOnlyFolder makes a folder
// refuse every new entry, also to root (the immutable attribute), while it
// lives.
#ifndef MOLVANE_TESTING_FILEFAULTS_H
#define MOLVANE_TESTING_FILEFAULTS_H

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>

namespace testfiles {

class InodeWatch {
 public:
  static constexpr uint32_t kWrites = IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE;

  explicit InodeWatch(const std::string& hostPath) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    watched_ = fd_ >= 0 && ::inotify_add_watch(fd_, hostPath.c_str(), kWrites) >= 0;
  }
  ~InodeWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  InodeWatch(const InodeWatch&) = delete;
  InodeWatch& operator=(const InodeWatch&) = delete;

  bool watched() const { return watched_; }
  // Opens and writes seen so far (not the end of the watch when the inode goes).
  int writes() const {
    alignas(inotify_event) char buf[4096];
    int n = 0;
    for (ssize_t len; (len = ::read(fd_, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + len; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        if (reinterpret_cast<inotify_event*>(p)->mask & kWrites) ++n;
    return n;
  }

 private:
  int fd_;
  bool watched_ = false;
};

class FullDisk {
 public:
  FullDisk() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = old_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = nullptr;
};

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& hostPath)
      : fd_(::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0) return;
    set_ = true;
    // Only when even this process cannot add an entry.
    const std::string probe = hostPath + "/.probe";
    int f = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    readOnly_ = f < 0;
    if (f >= 0) {
      ::close(f);
      ::unlink(probe.c_str());
    }
  }
  ~ReadOnlyFolder() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // False where the file system or the process's rights refuse it.
  bool readOnly() const { return readOnly_; }

 private:
  int fd_;
  bool set_ = false;
  bool readOnly_ = false;
};

}  // namespace testfiles

#endif
