// molvane-standin: what the tests put in the sim root in place of the
// board's child programs (the PPP daemon "/usr/local/sbin/pppd" and the fax
// programs "/usr/local/sbin/fax" and "/usr/local/bin/fax"). It is copied
// there under the program's name and started by the daemon like the real
// one.
//
// Its folder is "<root>/var/standin/", the root taken from MOLVANE_SIM_ROOT
// (the current folder without it). It is known there by its program path
// with the slashes made dashes ("usr-local-sbin-pppd"):
//   <name>.conf        what the test wants, one "key values" a line:
//                        exit N          exit with N once the login, if
//                                        any, is done
//                        hup-exit N      exit with N on SIGHUP (default 0)
//                        hup-delay MS    ... after MS milliseconds
//                        ignore-hup      stay on SIGHUP (until SIGKILL)
//                        ignore-term     stay on SIGTERM (until SIGKILL)
//                        login USER PASSWORD
//                                        act as the authentication
//                                        program: send a login, read the
//                                        accept and address records
//                        accounting OCTETS-OUT OCTETS-IN PACKETS-OUT
//                                   PACKETS-IN TIME
//                                        then send accounting counters
//                        session N       the login's session (default: the
//                                        number N of a "/dev/mdmN" argument,
//                                        -2 - K of an interface argument
//                                        "hdlcK", else -1)
//                        port N          the authentication port (default:
//                                        52000, or where MOLVANE_SIM_PORTS
//                                        moves it)
//                        say             write "<name> <pid> out N" to the
//                                        standard output and "... err N" to
//                                        the standard error at the start and
//                                        on each SIGUSR1 (N counts from 1)
//   <name>.<pid>       what it saw and did, one line each, written as it
//                      goes: "argv N TEXT", "env NAME=VALUE", "started",
//                      "connected", "accept VALUE", "address remote=A
//                      netmask=A gateway=A dns=A mtu=N", "accounting sent",
//                      "closed", "hup", "said N", "exit N", "error TEXT".
// The records it sends and reads are written here word by word, apart from
// the daemon's own code, so that a fault there is not repeated here.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

int journal = -1;

void note(std::string const& line) {
  std::string text = line + "\n";
  if (journal >= 0 && ::write(journal, text.data(), text.size()) < 0) {
  }
}

[[noreturn]] void finish(int code) {
  note("exit " + std::to_string(code));
  ::_exit(code);
}

struct Config {
  bool exitSet = false;
  int exitCode = 0;
  int hupExit = 0;
  int hupDelay = 0;
  bool ignoreHup = false;
  bool ignoreTerm = false;
  bool login = false;
  std::string user, password;
  bool accounting = false;
  uint64_t octetsOut = 0, octetsIn = 0, packetsOut = 0, packetsIn = 0;
  uint32_t time = 0;
  bool sessionSet = false;
  int32_t session = -1;
  int port = -1;
  bool say = false;
};

Config readConfig(std::string const& path) {
  Config c;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "exit") {
      c.exitSet = static_cast<bool>(words >> c.exitCode);
    } else if (key == "hup-exit") {
      words >> c.hupExit;
    } else if (key == "hup-delay") {
      words >> c.hupDelay;
    } else if (key == "ignore-hup") {
      c.ignoreHup = true;
    } else if (key == "ignore-term") {
      c.ignoreTerm = true;
    } else if (key == "login") {
      c.login = static_cast<bool>(words >> c.user >> c.password);
    } else if (key == "accounting") {
      c.accounting = static_cast<bool>(words >> c.octetsOut >> c.octetsIn >> c.packetsOut >> c.packetsIn >> c.time);
    } else if (key == "session") {
      c.sessionSet = static_cast<bool>(words >> c.session);
    } else if (key == "port") {
      words >> c.port;
    } else if (key == "say") {
      c.say = true;
    }
  }
  return c;
}

// Where MOLVANE_SIM_PORTS ("fixed=to,...") moves 52000; 52000 unmoved.
int authPort() {
  const char* value = std::getenv("MOLVANE_SIM_PORTS");
  std::string text = value ? value : "";
  std::istringstream pairs(text);
  std::string pair;
  while (std::getline(pairs, pair, ',')) {
    size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == "52000") return std::atoi(pair.c_str() + eq + 1);
  }
  return 52000;
}

// ---- records -----------------------------------------------------------------

void put32(std::vector<uint8_t>& r, size_t at, uint32_t v) {
  r[at] = static_cast<uint8_t>(v >> 24);
  r[at + 1] = static_cast<uint8_t>(v >> 16);
  r[at + 2] = static_cast<uint8_t>(v >> 8);
  r[at + 3] = static_cast<uint8_t>(v);
}

uint32_t get32(std::vector<uint8_t> const& r, size_t at) {
  return static_cast<uint32_t>(r[at]) << 24 | static_cast<uint32_t>(r[at + 1]) << 16 |
         static_cast<uint32_t>(r[at + 2]) << 8 | r[at + 3];
}

std::vector<uint8_t> header(uint32_t length, uint32_t type, int32_t session) {
  std::vector<uint8_t> r(length, 0);
  put32(r, 0, length);
  put32(r, 4, type);
  put32(r, 8, static_cast<uint32_t>(session));
  return r;
}

bool sendAll(int fd, std::vector<uint8_t> const& r) {
  size_t done = 0;
  while (done < r.size()) {
    ssize_t n = ::write(fd, r.data() + done, r.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One whole record; false when the connection ended first.
bool readRecord(int fd, std::vector<uint8_t>& r) {
  r.assign(4, 0);
  size_t done = 0;
  while (done < r.size()) {
    ssize_t n = ::read(fd, r.data() + done, r.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
    if (done == 4) {
      uint32_t length = get32(r, 0);
      if (length < 12 || length > 512) return false;
      r.resize(length);
    }
  }
  return true;
}

std::string dotted(std::vector<uint8_t> const& r, size_t at) {
  return std::to_string(r[at]) + "." + std::to_string(r[at + 1]) + "." + std::to_string(r[at + 2]) + "." +
         std::to_string(r[at + 3]);
}

// The authentication program's part: login, the answer, accounting. The
// connection stays open; -1 when it could not be made.
int authenticate(Config const& c, int32_t session) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(c.port >= 0 ? c.port : authPort()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    note(std::string("error connect: ") + std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return -1;
  }
  note("connected");

  std::vector<uint8_t> login = header(140, 1, session);
  std::memcpy(login.data() + 12, c.user.data(), std::min<size_t>(c.user.size(), 64));
  std::memcpy(login.data() + 76, c.password.data(), std::min<size_t>(c.password.size(), 64));
  if (!sendAll(fd, login)) note("error login not sent");

  std::vector<uint8_t> r;
  for (int wanted = 2; wanted > 0 && readRecord(fd, r); --wanted) {
    uint32_t type = get32(r, 4);
    if (type == 2 && r.size() == 16) {
      note("accept " + std::to_string(get32(r, 12)));
    } else if (type == 3 && r.size() == 36) {
      note("address remote=" + dotted(r, 16) + " netmask=" + dotted(r, 20) + " gateway=" + dotted(r, 24) +
           " dns=" + dotted(r, 28) + " mtu=" + std::to_string(get32(r, 32)) +
           " session=" + std::to_string(static_cast<int32_t>(get32(r, 8))));
    } else {
      note("error record type " + std::to_string(type) + " length " + std::to_string(r.size()));
    }
  }

  if (c.accounting) {
    std::vector<uint8_t> acct = header(64, 4, session);
    auto put64 = [&acct](size_t at, uint64_t v) {
      put32(acct, at, static_cast<uint32_t>(v >> 32));
      put32(acct, at + 4, static_cast<uint32_t>(v));
    };
    put64(24, c.octetsOut);
    put64(32, c.octetsIn);
    put64(40, c.packetsOut);
    put64(48, c.packetsIn);
    put32(acct, 56, c.time);
    note(sendAll(fd, acct) ? "accounting sent" : "error accounting not sent");
  }
  return fd;
}

// One line to each of the standard output and error (a write to a socket
// whose reader is gone ends the program with SIGPIPE, as it would the real
// one); "said N" once both went out.
void say(std::string const& name, int n) {
  bool ok = true;
  for (int fd : {1, 2}) {
    std::string const line = name + " " + std::to_string(::getpid()) + (fd == 1 ? " out " : " err ") +
                             std::to_string(n) + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      note("error say " + std::to_string(n) + " fd " + std::to_string(fd) + ": " + std::strerror(errno));
      ok = false;
    }
  }
  if (ok) note("said " + std::to_string(n));
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 0 ? argv[0] : "standin";
  std::string name;
  for (char ch : program) {
    if (ch == '/') {
      if (!name.empty()) name += '-';
    } else {
      name += ch;
    }
  }
  const char* rootValue = std::getenv("MOLVANE_SIM_ROOT");
  std::string folder = std::string(rootValue && *rootValue ? rootValue : ".") + "/var/standin/";
  ::mkdir(folder.c_str(), 0755);
  journal = ::open((folder + name + "." + std::to_string(::getpid())).c_str(),
                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  for (int i = 0; i < argc; ++i) note("argv " + std::to_string(i) + " " + argv[i]);
  for (char** e = environ; *e; ++e) note(std::string("env ") + *e);

  Config c = readConfig(folder + name + ".conf");

  // Signals arrive as records on a descriptor, so nothing runs inside a
  // handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  if (c.say) sigaddset(&set, SIGUSR1);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  if (c.ignoreHup) {
    sigdelset(&set, SIGHUP);
    signal(SIGHUP, SIG_IGN);
  }
  if (c.ignoreTerm) {
    sigdelset(&set, SIGTERM);
    signal(SIGTERM, SIG_IGN);
  }
  int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
  note("started");
  int said = 0;
  if (c.say) say(name, ++said);

  int32_t session = c.session;
  if (!c.sessionSet)
    for (int i = 1; i < argc; ++i) {
      if (std::strncmp(argv[i], "/dev/mdm", 8) == 0) session = std::atoi(argv[i] + 8);
      if (std::strncmp(argv[i], "hdlc", 4) == 0 && argv[i][4] >= '0' && argv[i][4] <= '9')
        session = -2 - std::atoi(argv[i] + 4);
    }
  int auth = c.login ? authenticate(c, session) : -1;
  if (c.exitSet) finish(c.exitCode);

  for (;;) {
    pollfd p[2] = {{signals, POLLIN, 0}, {auth, POLLIN, 0}};
    if (::poll(p, auth >= 0 ? 2 : 1, -1) < 0) continue;
    if (p[0].revents & POLLIN) {
      signalfd_siginfo info;
      if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGUSR1) {
          say(name, ++said);
          continue;
        }
        if (info.ssi_signo == SIGHUP) {
          note("hup");
          if (c.hupDelay > 0) ::usleep(static_cast<useconds_t>(c.hupDelay) * 1000);
          finish(c.hupExit);
        }
        note("term");
        finish(143);
      }
    }
    if (auth >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char byte;
      if (::read(auth, &byte, 1) <= 0) {
        note("closed");
        ::close(auth);
        auth = -1;
      } else {
        note("error unexpected input");
      }
    }
  }
}
