#include "core/ChildStart.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <iostream>

namespace {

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

}  // namespace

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
    become(setup.output, 1);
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
