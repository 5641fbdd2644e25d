// Host plumbing: the process-id file (Linux::Run), the search for a process
// by its command name, the board's own IPv4 addresses and interface names
// (Net::ifconfig), the host name, a local time stamp and two console modes.
//
// Board paths ("/var/run/...", "/proc/...") go through Paths::resolve. The
// interface requests go through Net::InterfaceQuery so tests can stand in
// for the host's interfaces.
#ifndef MOLVANE_CORE_HOST_H
#define MOLVANE_CORE_HOST_H

#include <iosfwd>
#include <list>
#include <string>

#include "core/INet4Addr.h"

namespace Linux {

// Writes the process id to "/var/run/<name>.pid" and keeps the file open;
// destroying it closes and removes the file. A file that cannot be opened
// is not reported: descriptor() is then -1.
class Run {
 public:
  explicit Run(char const* name);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int descriptor() const { return fd_; }
  // The host path of the file.
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace Linux

// The process id of a process whose command name is name, or -1. pid is a
// hint (the one found last time), tried before "/proc" is scanned.
int find_proc_by_name(char const* name, int pid);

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

// The host name; "" when it can't be had.
std::string hostname();
// Sets the host name; sethostname's result.
int hostname(std::string const& name);

}  // namespace Net

// Local time as "%d/%m %H:%M:%S"; nothing when the time can't be had.
void timestamp(std::ostream& out);

namespace Console {

// Standard input without line editing and echo (signals stay on).
void SwitchToBinaryMode();
// Standard input non-blocking.
void SwitchToNonBlockMode();

}  // namespace Console

#endif
