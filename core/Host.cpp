/*
 * Wraps POSIX calls for a process-id file that lives as long as its object, a scan of "/proc",
 * IPv4 interface listing, the host name, a time stamp and terminal modes. Both ifconfig overloads
 * run through walkInterfaces, which opens one socket, fetches the interface list, filters it and
 * hands each re-read address to a callback that appends to the caller's list. Its requests go
 * through the process-wide installedQuery, which InterfaceQuery::install swaps.
 */
#include "core/Host.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/MuxTime.h"
#include "core/Paths.h"

// ---- process-id file ----

namespace Linux {

Run::Run(char const* name) : path_(Paths::resolve(std::string("/var/run/") + name + ".pid")) {
  // O_TRUNC matters because a longer id left in the file would otherwise keep its last digits
  // behind a shorter new one.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  const std::string text = std::to_string(getpid());
  size_t done = 0;
  // write() may take only part of the text, so the loop goes on from done; a call interrupted by a
  // signal is repeated.
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  fsync(fd_);
}

Run::~Run() {
  // Without a descriptor this object opened no file, so whatever lies at the path is left there.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

}  // namespace Linux

// ---- process search ----

namespace {

// Whether the command name in "/proc/<pid>/stat" is name. The name runs
// from the first "(" to the last ")", so it may hold spaces and ")".
bool commandNameIs(int pid, char const* name) {
  char board[32];
  std::snprintf(board, sizeof board, "/proc/%d/stat", pid);
  int fd = ::open(Paths::resolve(board).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The pid and the name come first in the stat line, so its beginning is enough.
  char buf[255];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  std::string text(buf, static_cast<size_t>(n));
  // Cutting at the last ")" first and then taking the first "(" keeps parentheses inside the name:
  // "12 (a (b) c) S 1" gives "a (b) c".
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  text.resize(close);
  size_t open = text.find('(');
  if (open == std::string::npos) return false;
  return text.compare(open + 1, std::string::npos, name) == 0;
}

// A directory entry's name as a pid; 0 for names that are not numbers.
int entryPid(char const* name) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(name, &end, 10);
  if (end == name || errno == ERANGE || v <= 0 || v > INT_MAX) return 0;
  return static_cast<int>(v);
}

}  // namespace

// The loop tests pid before it fetches the next one, so the hint is tried first and "/proc" is
// opened only when the hint fails. Entries such as "." become 0 and are passed over; the first
// match in directory order wins.
int find_proc_by_name(char const* name, int pid) {
  if (!name) return -1;
  DIR* dir = nullptr;
  int found = -1;
  for (;;) {
    if (pid > 0 && commandNameIs(pid, name)) {
      found = pid;
      break;
    }
    if (!dir) {
      dir = opendir(Paths::resolve("/proc").c_str());
      if (!dir) break;
    }
    dirent* e = readdir(dir);
    if (!e) break;
    pid = entryPid(e->d_name);
  }
  if (dir) closedir(dir);
  return found;
}

// ---- interfaces ----

namespace Net {

namespace {

class SystemInterfaceQuery : public InterfaceQuery {
 public:
  int Socket() override { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
  int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  int Close(int fd) override { return ::close(fd); }
};

SystemInterfaceQuery systemQuery;
// Never null: install() puts systemQuery back when it is given nullptr.
InterfaceQuery* installedQuery = &systemQuery;

// Bounds the record array in walkInterfaces, and with it the number of addresses one call can look
// at.
constexpr int kInterfaceRecords = 16;

bool chosen(char const* name, in_addr address, ifconfig_mode_t mode) {
  if (mode == ifconfig_all) return true;
  const uint32_t a = ntohl(address.s_addr);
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
  // The request sets ifc_len to the bytes it filled, so the quotient is the number of records
  // returned.
  int n = ifc.ifc_len > 0 ? ifc.ifc_len / static_cast<int>(sizeof(ifreq)) : 0;
  if (n > kInterfaceRecords) n = kInterfaceRecords;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const ifreq& r = records[i];
    if (r.ifr_addr.sa_family != AF_INET) continue;
    // One byte more than the field, so the name is terminated even if the record fills all
    // IFNAMSIZ bytes.
    char name[IFNAMSIZ + 1];
    std::memcpy(name, r.ifr_name, IFNAMSIZ);
    name[IFNAMSIZ] = '\0';
    sockaddr_in listed;
    std::memcpy(&listed, &r.ifr_addr, sizeof listed);
    if (!chosen(name, listed.sin_addr, mode)) continue;
    ifreq req;
    std::memset(&req, 0, sizeof req);
    std::memcpy(req.ifr_name, r.ifr_name, IFNAMSIZ);
    // An interface that lost its address or vanished since the list was read fails here and is
    // skipped without ending the walk.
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
  // earlier state in either case.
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
    // Flags and address share a union inside ifreq, so a fresh request is used and found keeps its
    // address.
    ifreq req;
    std::memset(&req, 0, sizeof req);
    std::memcpy(req.ifr_name, found.ifr_name, IFNAMSIZ);
    if (q.Ioctl(fd, SIOCGIFFLAGS, &req) < 0) return false;
    // ifr_flags is a signed short. Without the cast a set bit 15 would extend into the upper bits
    // of the int, and flags above 0xffff would seem present.
    const int have = static_cast<unsigned short>(req.ifr_flags);
    if ((have & flags) != flags) return false;
    out.push_back(name);
    return true;
  });
}

std::string hostname() {
  char buf[512];
  if (gethostname(buf, sizeof buf) != 0) return std::string();
  // A name cut to fit the buffer may come back without its terminating NUL.
  buf[sizeof buf - 1] = '\0';
  return buf;
}

int hostname(std::string const& name) { return sethostname(name.data(), name.size()); }

}  // namespace Net

// ---- time stamp and console ----

void timestamp(std::ostream& out) {
  Mux::timeval tv;
  if (Mux::gettimeval(tv) != 0) return;
  time_t t = tv.tv_sec;
  struct tm local;
  if (!localtime_r(&t, &local)) return;
  char buf[256];
  // On 0 the contents of buf are unspecified, so nothing is printed.
  if (strftime(buf, sizeof buf, "%d/%m %H:%M:%S", &local) == 0) return;
  out << buf;
}

namespace Console {

void SwitchToBinaryMode() {
  termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) {
    std::cerr << "can't obtain terminal attributes" << std::endl;
    return;
  }
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOPRT | ECHOCTL);
  // TCSADRAIN lets output already written go out before the new mode applies.
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &t) != 0) std::cerr << "can't set terminal attributes" << std::endl;
}

void SwitchToNonBlockMode() {
  int on = 1;
  // The mode belongs to the open file description, so other descriptors duplicated from standard
  // input, also in other processes, become non-blocking too.
  if (ioctl(STDIN_FILENO, FIONBIO, &on) != 0) std::cerr << "can't switch terminal to blocked mode" << std::endl;
}

}  // namespace Console
