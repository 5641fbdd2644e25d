/*
 * Reads an interface's running flag with ioctls and settles it by majority over the last three
 * samples, so one stray reading does not flip a steady link. updateNetIf takes a sample and passes
 * it to setNetIfStatus, which keeps the window and derives the status fields.
 */
#include "monitoring/NetIfDataHolder.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <numeric>

#include "core/TraceCtl.h"

namespace {

void traceError(char const* what, int error) {
  if (traces.monitoring) std::clog << what << " errno=\"" << std::strerror(error) << '"' << std::endl;
}

}  // namespace

NetIfDataHolder::NetIfDataHolder(int ifIndex, std::string const& name) : ifIndex(ifIndex), name(name) {}

NetIfDataHolder::~NetIfDataHolder() = default;

int NetIfDataHolder::updateNetIf() {
  int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 255);
  if (fd < 0) {
    traceError("Error open socket: ", errno);
    return 0;
  }
  int result = 0;
  ifreq request;
  std::memset(&request, 0, sizeof request);
  // SIOCGIFFLAGS looks up by name, so SIOCGIFNAME first fills in the current name of this index; a
  // renamed interface is still followed.
  request.ifr_ifindex = ifIndex;
  if (::ioctl(fd, SIOCGIFNAME, &request) == 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
    result = setNetIfStatus((request.ifr_flags & IFF_RUNNING) ? 1 : 0);
  } else {
    traceError("Error ioctl socket: ", errno);
  }
  ::close(fd);
  return result;
}

int NetIfDataHolder::setNetIfStatus(int running) {
  samples.push_back(running);
  while (samples.size() >= 4) samples.pop_front();
  // Samples 1, 0, 1 sum to 2 and give up; a first sample of 1 alone gives down.
  int sum = std::accumulate(samples.begin(), samples.end(), 0);
  int now = sum >= 2 ? 1 : 0;
  int changed = now != state ? 1 : 0;
  state = now;
  operStatus = adminStatus = now == 1 ? 1 : 2;
  return changed;
}
