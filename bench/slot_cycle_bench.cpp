// Slot churn through the whole daemon: a controller creates an RTP slot and
// an E1 trunk slot in molvane-sim, connects them both ways and destroys both,
// cycle after cycle, each command waiting for its answer. Reports cycles per
// second, and the daemon's open descriptors (/proc/<pid>/fd) and resident
// memory (VmRSS of /proc/<pid>/status) at the start, after the first cycle
// and after the last, with the number of requests the simulated devices keep
// in their logs by then. Those logs live in the same process and keep their
// ring of entries: with the argument 0 molvane-sim starts with
// MOLVANE_SIM_LOG_LIMIT=0 and records nothing, so what memory grows is the
// daemon's own (-1: the default bound). Nothing is measured when molvane-sim
// is not built.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/Commands.h"
#include "testing/DaemonProcess.h"
#include "testing/UdpSocket.h"

namespace {

using systest::DaemonProcess;
using systest::connect;
using systest::rtp;
using systest::trunk;
using Cmd = LGCP::Command::Id;

constexpr int kCycles = 10000;

size_t openDescriptors(pid_t pid) {
  size_t n = 0;
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// The requests the simulated devices keep, from the control socket's "models"
// ("<path> present=1 files=0 requests=21").
long keptRequests(DaemonProcess& daemon) {
  long n = 0;
  SimControlClient::Answer a = daemon.sim().command("models");
  for (std::string const& line : a.lines) {
    size_t at = line.find(" requests=");
    if (at != std::string::npos) n += std::strtol(line.c_str() + at + 10, nullptr, 10);
  }
  return n;
}

// Sets an environment variable while it lives (nothing for a null value),
// then puts back what was there.
class Environment {
 public:
  Environment(char const* name, char const* value) : name_(name) {
    if (!value) return;
    char const* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value, 1);
    set_ = true;
  }
  ~Environment() {
    if (!set_) return;
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }
  Environment(Environment const&) = delete;
  Environment& operator=(Environment const&) = delete;

 private:
  char const* name_;
  std::string old_;
  bool had_ = false;
  bool set_ = false;
};

// One command and its answer (the signals before it are passed over); false
// unless the answer is success.
bool ask(ControllerClient& c, LGCP::Command const& command, long long& seq, unsigned slot) {
  seq = (seq + 1) & 0xFFFF;
  LGCP::Message m;
  return c.send(ControllerClient::command(command, seq, slot)) && systest::receiveAnswer(c, m, 3000) &&
         m.has_seq() && m.get_seq().getValue() == seq && ControllerClient::isSuccess(m);
}

void BM_RtpAndTrunkSlotCycle(benchmark::State& state) {
  const int64_t logLimit = state.range(0);
  const std::string limitText = std::to_string(logLimit);
  Environment limit("MOLVANE_SIM_LOG_LIMIT", logLimit >= 0 ? limitText.c_str() : nullptr);
  DaemonProcess daemon;
  ControllerClient controller;
  if (!daemon.start() || !daemon.connect(controller) || !daemon.waitError("controller connect."))
    return state.SkipWithError("molvane-sim did not start");
  // The far end of the RTP session: RTCP arrives there and is thrown away.
  UdpSocket peer;
  // The remote RTCP port is the peer's; the local one (RTP port + 1) is one
  // the system had free a moment ago.
  unsigned const remote = peer.port() - 1u;
  unsigned const local = UdpSocket::rtpPortBelowFree();
  long long seq = 0;
  auto cycle = [&] {
    bool ok = ask(controller, rtp(remote, local, [](TERM::RtpParams& r) { r.set_ssrc(0x01020304u); }), seq, 1) && ask(controller, trunk(0, 1), seq, 2) &&
              ask(controller, connect(1), seq, 2) && ask(controller, connect(2), seq, 1) &&
              ask(controller, LGCP::Command(Cmd::destroy), seq, 1) &&
              ask(controller, LGCP::Command(Cmd::destroy), seq, 2);
    peer.receiveAll();
    return ok;
  };

  pid_t const pid = daemon.pid();
  size_t const fdStart = openDescriptors(pid);
  long const rssStart = residentKb(pid);
  if (!cycle()) return state.SkipWithError("the first cycle failed");
  size_t const fdFirst = openDescriptors(pid);
  long const rssFirst = residentKb(pid);
  for (auto _ : state) {
    if (!cycle()) return state.SkipWithError("a cycle failed");
  }
  state.counters["cycles_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
  state.counters["fd_start"] = static_cast<double>(fdStart);
  state.counters["fd_first"] = static_cast<double>(fdFirst);
  state.counters["fd_end"] = static_cast<double>(openDescriptors(pid));
  state.counters["rss_kb_start"] = static_cast<double>(rssStart);
  state.counters["rss_kb_first"] = static_cast<double>(rssFirst);
  state.counters["rss_kb_end"] = static_cast<double>(residentKb(pid));
  state.counters["sim_requests_kept"] = static_cast<double>(keptRequests(daemon));
  controller.close();
  daemon.stop();
}

[[maybe_unused]] const bool registered = [] {
  if (systest::simBinary().empty()) {
    std::fprintf(stderr, "slot_cycle_bench: molvane-sim is not built; its benchmark is skipped\n");
    return false;
  }
  benchmark::RegisterBenchmark("BM_RtpAndTrunkSlotCycle", BM_RtpAndTrunkSlotCycle)
      ->ArgName("sim_log_limit")
      ->Arg(-1)
      ->Arg(0)
      ->Iterations(kCycles)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
