/*
 * Turns the clock's whole seconds into local text, dropping any fraction.
 */
#include "core/Timestamp.h"

#include <time.h>

#include <ostream>

#include "core/MuxTime.h"

void timestamp(std::ostream& out) {
  Mux::timeval tv;
  if (Mux::gettimeval(tv) != 0) return;
  time_t t = tv.tv_sec;
  struct tm local;
  if (!localtime_r(&t, &local)) return;
  char buf[256];
  // On 0 the buffer's contents are unspecified.
  if (strftime(buf, sizeof buf, "%d/%m %H:%M:%S", &local) == 0) return;
  out << buf;
}
