// IPC::Signal: the signal installers of the process. Every installer calls
// sigaction and returns its result. Handlers always receive the signal
// number only: SA_SIGINFO is removed from the flags even for a handler of
// the three-argument form, which must therefore use nothing but its first
// argument.
#ifndef MOLVANE_CORE_SIGNAL_H
#define MOLVANE_CORE_SIGNAL_H

#include <signal.h>

namespace IPC {
namespace Signal {

using Handler = void (*)(int);
using InfoHandler = void (*)(int, siginfo_t*, void*);

// A set of signals.
class Set {
 public:
  Set() { sigemptyset(&set_); }
  Set(int a, int b) : Set() {
    sigaddset(&set_, a);
    sigaddset(&set_, b);
  }
  Set(int a, int b, int c) : Set(a, b) { sigaddset(&set_, c); }

  bool contains(int sig) const { return sigismember(&set_, sig) == 1; }
  const sigset_t& get() const { return set_; }

  // Whether sig is a signal number sigismember accepts.
  static bool is_signal(int sig);

 private:
  sigset_t set_;
};

int handle(int sig, Handler handler, Set const& mask, int flags);
int handle(int sig, InfoHandler handler, Set const& mask, int flags);
// The same with an empty mask.
int handle(int sig, Handler handler, int flags);
int handle(int sig, InfoHandler handler, int flags);

// Ignore disposition / default disposition; empty mask, no flags.
int ignore(int sig);
int system(int sig);

// Interrupted slow system calls restart (disable_int) or fail with EINTR
// (enable_int) for the handler installed for sig.
int disable_int(int sig);
int enable_int(int sig);

}  // namespace Signal
}  // namespace IPC

#endif
