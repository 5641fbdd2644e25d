// What a test needs to show how a file is written: InodeWatch sees every
// open and write of the file a name gives (its inode, through inotify), so
// a test can tell a file rewritten in place from one replaced whole;
// FullDisk makes every write to a file fail as a full disk does, without a
// file system of its own (a file size limit of 0: EFBIG where a full disk
// gives ENOSPC; SIGXFSZ is ignored meanwhile).
#ifndef MOLVANE_TESTING_FILEFAULTS_H
#define MOLVANE_TESTING_FILEFAULTS_H

#include <sys/inotify.h>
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

}  // namespace testfiles

#endif
