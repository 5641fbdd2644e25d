// Net::ifconfig: the board's own IPv4 addresses and interface names. The
// interface requests go through Net::InterfaceQuery so tests can stand in
// for the host's interfaces.
#ifndef MOLVANE_CORE_INTERFACES_H
#define MOLVANE_CORE_INTERFACES_H

#include <list>
#include <string>

#include "core/INet4Addr.h"

namespace Net {

// Selection bits, ORed; an address is chosen when any given bit matches it,
// 0 chooses every address.
enum ifconfig_mode_t : unsigned {
  ifconfig_all = 0,
  ifconfig_not_lo = 1,      // interface name other than "lo" (any case)
  ifconfig_link_local = 2,  // 169.254.0.0/16
  ifconfig_private = 4,     // 192.168.0.0/16, 172.16.0.0/12, 10.0.0.0/8
};

inline ifconfig_mode_t operator|(ifconfig_mode_t a, ifconfig_mode_t b) {
  return static_cast<ifconfig_mode_t>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// The socket and requests behind ifconfig. The installed one makes the
// system calls; tests install their own.
class InterfaceQuery {
 public:
  virtual ~InterfaceQuery();
  // An IPv4 datagram socket.
  virtual int Socket() = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual int Close(int fd) = 0;

  static InterfaceQuery& instance();
  // Installs q (nullptr: the system one); returns the one it replaces
  // (nullptr when that was the system one).
  static InterfaceQuery* install(InterfaceQuery* q);
};

// Appends the address (port 0) of every chosen interface; returns the
// number appended, -1 when the socket or the interface list can't be had.
int ifconfig(std::list<INet4::Addr>& out, ifconfig_mode_t mode);
// Appends the names of the chosen interfaces whose interface flags include
// all bits of flags; returns the count, -1 as above.
int ifconfig(std::list<std::string>& out, ifconfig_mode_t mode, int flags);

}  // namespace Net

#endif
