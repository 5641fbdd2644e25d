#include "core/ChildStart.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>

namespace {

// What children get as descriptors 1 and 2 (SetStandardStreams).
int childOutput = -1;
int childError = -1;

void put(const char* text) {
  size_t left = ::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(1, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void putLine(const char* text) {
  put(text);
  put("\n");
}

// fd becomes target (only its close-on-exec flag goes when it is target).
void become(int fd, int target) {
  if (fd < 0) return;
  if (fd == target)
    ::fcntl(target, F_SETFD, 0);
  else
    ::dup2(fd, target);
}

// In the child, signals still blocked: every caught signal back to its
// default, so that what arrives from now on acts as on the program.
void defaultSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa;
    if (::sigaction(sig, nullptr, &sa) != 0) continue;
    // sa_handler and sa_sigaction share their storage.
    if (sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN) continue;
    struct sigaction def;
    ::memset(&def, 0, sizeof def);
    def.sa_handler = SIG_DFL;
    ::sigemptyset(&def.sa_mask);
    ::sigaction(sig, &def, nullptr);
  }
}

// The descriptor number a /proc/self/fd entry names; -1 for "." and "..".
int numberOf(const char* name) {
  if (*name < '0' || *name > '9') return -1;
  int n = 0;
  for (; *name >= '0' && *name <= '9'; ++name) n = n * 10 + (*name - '0');
  return n;
}

}  // namespace

void ChildStart::SetStandardStreams(int output, int error) {
  childOutput = output;
  childError = error;
}

bool ChildStart::CloseListed(int first) {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  // Closing while reading may move the directory's entries: read it again
  // until a whole reading finds nothing more to close.
  for (bool closed = true; closed;) {
    closed = false;
    if (::lseek(dir, 0, SEEK_SET) != 0) break;
    alignas(8) char buffer[2048];
    long n;
    while ((n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
      // Each entry: inode (8 bytes), offset (8), record length (2), type
      // (1), the name with its zero byte.
      for (long at = 0; at + 19 < n;) {
        uint16_t length;
        ::memcpy(&length, buffer + at + 16, sizeof length);
        if (length == 0) break;
        const int fd = numberOf(buffer + at + 19);
        if (fd >= first && fd != dir) {
          ::close(fd);
          closed = true;
        }
        at += length;
      }
    }
    if (n < 0) {
      ::close(dir);
      return false;
    }
  }
  ::close(dir);
  return true;
}

void ChildStart::CloseFrom(int first) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0) == 0) return;
#endif
  if (CloseListed(first)) return;
  struct rlimit limit;
  int end = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
    end = static_cast<int>(limit.rlim_cur);
  for (int fd = first; fd < end; ++fd) ::close(fd);
}

pid_t ChildStart::Run(const char* path, char* const argv[], Setup const& setup) {
  // Nothing buffered is left for the child to write a second time.
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();

  sigset_t all, old;
  ::sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    defaultSignals();
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    become(setup.input, 0);
    become(setup.output >= 0 ? setup.output : childOutput, 1);
    become(childError, 2);
    CloseFrom(3);
    if (setup.announce) {
      ::sleep(setup.pause);
      putLine(setup.announce);
    }
    ::execv(path, argv);
    if (setup.announce) putLine("fail to exec!");
    ::_exit(setup.failCode);
  }
  const int err = errno;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return pid;
}
