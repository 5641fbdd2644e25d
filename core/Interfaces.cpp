/*
 * Lists the host's IPv4 interfaces through requests on a socket that is opened and closed within
 * each call. Both ifconfig overloads give walkInterfaces a lambda; the walk fetches the interface
 * table, filters it with chosen(), reads each address again and lets the lambda append to the
 * caller's list and say whether the entry counts. The installed query is picked up once per walk,
 * so an install() affects the next one.
 */
#include "core/Interfaces.h"

#include <net/if.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace Net {

namespace {

class SystemInterfaceQuery : public InterfaceQuery {
 public:
  int Socket() override { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
  int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  int Close(int fd) override { return ::close(fd); }
};

SystemInterfaceQuery systemQuery;
InterfaceQuery* installedQuery = &systemQuery;

constexpr int kInterfaceRecords = 16;

bool chosen(char const* name, in_addr address, ifconfig_mode_t mode) {
  if (mode == ifconfig_all) return true;
  const uint32_t a = ntohl(address.s_addr);
  // The bits widen the choice: with not_lo and private both set, eth0 passes by name whatever its
  // address.
  if ((mode & ifconfig_not_lo) && strcasecmp(name, "lo") != 0) return true;
  if ((mode & ifconfig_link_local) && (a & 0xffff0000u) == 0xa9fe0000u) return true;
  if ((mode & ifconfig_private) &&
      ((a & 0xffff0000u) == 0xc0a80000u || (a & 0xfff00000u) == 0xac100000u || (a & 0xff000000u) == 0x0a000000u))
    return true;
  return false;
}

// Calls take(query, fd, name, request holding the address) for every chosen
// IPv4 interface whose address could be read again; counts the true results.
template <class Take>
int walkInterfaces(ifconfig_mode_t mode, Take take) {
  InterfaceQuery& q = InterfaceQuery::instance();
  int fd = q.Socket();
  if (fd < 0) return -1;
  // Records as large as this host's ifreq.
  ifreq records[kInterfaceRecords];
  std::memset(records, 0, sizeof records);
  ifconf ifc;
  std::memset(&ifc, 0, sizeof ifc);
  ifc.ifc_len = sizeof records;
  ifc.ifc_req = records;
  if (q.Ioctl(fd, SIOCGIFCONF, &ifc) < 0) {
    q.Close(fd);
    return -1;
  }
  // The request leaves the filled byte count in ifc_len: with 40-byte records, 80 gives n = 2. The
  // clamp below keeps the loop inside records.
  int n = ifc.ifc_len > 0 ? ifc.ifc_len / static_cast<int>(sizeof(ifreq)) : 0;
  if (n > kInterfaceRecords) n = kInterfaceRecords;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const ifreq& r = records[i];
    if (r.ifr_addr.sa_family != AF_INET) continue;
    char name[IFNAMSIZ + 1];
    std::memcpy(name, r.ifr_name, IFNAMSIZ);
    // A name that fills all IFNAMSIZ bytes has no terminator of its own.
    name[IFNAMSIZ] = '\0';
    sockaddr_in listed;
    std::memcpy(&listed, &r.ifr_addr, sizeof listed);
    if (!chosen(name, listed.sin_addr, mode)) continue;
    ifreq req;
    std::memset(&req, 0, sizeof req);
    std::memcpy(req.ifr_name, r.ifr_name, IFNAMSIZ);
    // An interface may lose its address after the listing; only that entry is skipped.
    if (q.Ioctl(fd, SIOCGIFADDR, &req) < 0) continue;
    if (take(q, fd, name, req)) ++count;
  }
  q.Close(fd);
  return count;
}

}  // namespace

InterfaceQuery::~InterfaceQuery() = default;

InterfaceQuery& InterfaceQuery::instance() { return *installedQuery; }

InterfaceQuery* InterfaceQuery::install(InterfaceQuery* q) {
  // The system query is reported as nullptr, so passing the result back to install() restores the
  // previous state.
  InterfaceQuery* old = installedQuery == &systemQuery ? nullptr : installedQuery;
  installedQuery = q ? q : &systemQuery;
  return old;
}

int ifconfig(std::list<INet4::Addr>& out, ifconfig_mode_t mode) {
  return walkInterfaces(mode, [&out](InterfaceQuery&, int, char const*, ifreq const& req) {
    sockaddr_in current;
    std::memcpy(&current, &req.ifr_addr, sizeof current);
    INet4::Addr a;
    a.sin_addr = current.sin_addr;
    out.push_back(a);
    return true;
  });
}

int ifconfig(std::list<std::string>& out, ifconfig_mode_t mode, int flags) {
  return walkInterfaces(mode, [&out, flags](InterfaceQuery& q, int fd, char const* name, ifreq const& found) {
    ifreq req;
    std::memset(&req, 0, sizeof req);
    std::memcpy(req.ifr_name, found.ifr_name, IFNAMSIZ);
    if (q.Ioctl(fd, SIOCGIFFLAGS, &req) < 0) return false;
    // ifr_flags is a signed short; without the cast 0x8043 would widen to 0xffff8043 and seem to
    // hold flags it lacks.
    const int have = static_cast<unsigned short>(req.ifr_flags);
    if ((have & flags) != flags) return false;
    out.push_back(name);
    return true;
  });
}

}  // namespace Net
