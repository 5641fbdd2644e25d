/*
 * Installs signal dispositions through sigaction. The public calls differ only in handler form,
 * mask and flags, and meet in one install() that fills in the rest. The restart switches instead
 * edit what is already installed.
 */
#include "core/Signal.h"

#include <errno.h>

namespace IPC {
namespace Signal {

namespace {

int install(struct sigaction& sa, int sig, const sigset_t& mask, int flags) {
  sa.sa_mask = mask;
  // The flag is stripped here, the one place both handler forms pass through.
  sa.sa_flags = flags & ~SA_SIGINFO;
  return sigaction(sig, &sa, nullptr);
}

int install(int sig, Handler handler, const sigset_t& mask, int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  return install(sa, sig, mask, flags);
}

// Without SA_SIGINFO the handler (both share one field) is called with the
// signal number alone.
int install(int sig, InfoHandler handler, const sigset_t& mask, int flags) {
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  return install(sa, sig, mask, flags);
}

int setRestart(int sig, bool restart) {
  struct sigaction sa {};
  // Reads the current disposition first, so that only SA_RESTART changes and the handler and mask
  // stay. A later handle() writes its own flags, so the switch belongs after it.
  if (sigaction(sig, nullptr, &sa) != 0) return -1;
  if (restart)
    sa.sa_flags |= SA_RESTART;
  else
    sa.sa_flags &= ~SA_RESTART;
  return sigaction(sig, &sa, nullptr);
}

}  // namespace

bool Set::is_signal(int sig) {
  sigset_t s;
  sigemptyset(&s);
  int saved = errno;
  // The set is empty, so a valid number gives 0 and an invalid one -1; errno is put back because
  // the -1 sets it.
  bool ok = sigismember(&s, sig) >= 0;
  errno = saved;
  return ok;
}

int handle(int sig, Handler handler, Set const& mask, int flags) {
  return install(sig, handler, mask.get(), flags);
}

int handle(int sig, InfoHandler handler, Set const& mask, int flags) {
  return install(sig, handler, mask.get(), flags);
}

int handle(int sig, Handler handler, int flags) { return handle(sig, handler, Set(), flags); }

int handle(int sig, InfoHandler handler, int flags) { return handle(sig, handler, Set(), flags); }

int ignore(int sig) { return install(sig, SIG_IGN, Set().get(), 0); }

int system(int sig) { return install(sig, SIG_DFL, Set().get(), 0); }

// What siginterrupt(sig, 0) and siginterrupt(sig, 1) do, without the
// deprecated call.
int disable_int(int sig) { return setRestart(sig, true); }

int enable_int(int sig) { return setRestart(sig, false); }

}  // namespace Signal
}  // namespace IPC
