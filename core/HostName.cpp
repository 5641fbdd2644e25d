/*
 * Reads and sets the system's host name; a failed read gives an empty string.
 */
#include "core/HostName.h"

#include <unistd.h>

namespace Net {

std::string hostname() {
  char buf[512];
  if (gethostname(buf, sizeof buf) != 0) return std::string();
  buf[sizeof buf - 1] = '\0';
  return buf;
}

int hostname(std::string const& name) { return sethostname(name.data(), name.size()); }

}  // namespace Net
