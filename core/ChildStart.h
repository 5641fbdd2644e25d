// ChildStart: how the daemon starts every child program (the PPP daemon, the
// fax programs, the T.38 program and its instance query). The fork happens
// with every signal blocked; before anything else the child puts each signal
// the daemon catches back to its default and restores the signal mask. A
// signal sent to the child right after the fork thus takes effect as it would
// on the program (a SIGTERM or SIGHUP ends it), instead of running one of the
// daemon's own handlers in the child and being lost. Right after the fork,
// before any pause, the child closes every descriptor but its standard
// three: no program holds the daemon's board lock, listening sockets or
// driver sessions past the daemon's end. Between the fork and the exec the
// child makes only calls that are safe in a forked child.
#ifndef MOLVANE_CORE_CHILDSTART_H
#define MOLVANE_CORE_CHILDSTART_H

#include <sys/types.h>

class ChildStart {
 public:
  // What the child does between the fork and the exec.
  struct Setup {
    // Become the child's standard input and output (-1: left as they are);
    // a descriptor that is 0 (1) already only loses its close-on-exec flag.
    int input = -1;
    int output = -1;
    // With announce: the child first sleeps pause seconds, writes announce
    // and a newline on its standard output, and writes "fail to exec!" when
    // the exec fails.
    const char* announce = nullptr;
    unsigned pause = 0;
    // The child's exit code when the exec fails.
    int failCode = 127;
  };

  // Forks a child that runs path with argv (null-terminated). The child's
  // process id, or -1 with errno set when the fork failed.
  static pid_t Run(const char* path, char* const argv[], Setup const& setup);

  // What every child gets as its standard output and error from now on
  // (-1: the daemon's own); Setup::output still takes the place of the
  // first. The descriptors stay the caller's.
  static void SetStandardStreams(int output, int error);

  // Closes every descriptor from first on. Safe in a forked child (no
  // allocation): close_range where the kernel has it, else the list in
  // /proc/self/fd (CloseListed), else every number below the limit.
  static void CloseFrom(int first);
  // The list's way alone: false when the list cannot be read.
  static bool CloseListed(int first);
};

#endif
