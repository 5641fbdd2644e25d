/*
 * Prints the current call stack, at most ten frames, using glibc's backtrace.
 */
#include "hardware/PrintTrace.h"

#include <execinfo.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>

void print_trace() {
  void* frames[10];
  int n = backtrace(frames, 10);
  char** symbols = backtrace_symbols(frames, n);
  printf("Obtained %zd stack frames.\n", static_cast<ssize_t>(n));
  for (int i = 0; symbols && i < n; ++i) puts(symbols[i]);
  // The strings share this one malloc'd block.
  free(symbols);
}
