/*
 * Fills the process's descriptor table with duplicates of one /dev/null descriptor, and tests
 * sockets for listening.
 */
#include "testing/DescriptorFill.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

DescriptorFill::DescriptorFill() {
  if (getrlimit(RLIMIT_NOFILE, &saved_) == 0) {
    rlimit low = saved_;
    // The hard limit stays, so the destructor may raise this again without privilege.
    if (low.rlim_cur > 256) low.rlim_cur = 256;
    lowered_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (first < 0) return;
  held_.push_back(first);
  bool full = false;
  for (int i = 0; i < 100000 && !full; ++i) {
    // Duplicates share one open file, so only this process's table fills.
    int fd = fcntl(first, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0)
      held_.push_back(fd);
    else
      full = errno == EMFILE;
  }
  // Without EMFILE nothing stays held, so held() gives 0.
  if (!full) release();
}

DescriptorFill::~DescriptorFill() {
  release();
  if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
}

void DescriptorFill::release() {
  for (int fd : held_) ::close(fd);
  held_.clear();
}

bool isListeningSocket(int fd) {
  int on = 0;
  socklen_t length = sizeof on;
  // A descriptor that is no socket fails getsockopt and gives false.
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &length) == 0 && on == 1;
}
