// The output relay of daemon mode under a program that writes without end:
// molvane-sim runs detached (-D) with a system logger that reads, a fax
// receiver's program writes to its standard output as fast as it can, and
// a controller pings the daemon one ping at a time. Reports the daemon's
// own processor time as a share of one core over three seconds without
// pings (cpu_share) and the ping's latency percentiles in microseconds,
// beside the same figures with no program writing. Nothing is measured when molvane-sim is not
// built: the benchmarks are then not registered.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/Commands.h"
#include "testing/DaemonProcess.h"

namespace {

using systest::DaemonProcess;

// What the fax receiver's program does.
struct Writer {
  const char* name;
  const char* script;  // "" starts no program
};
const Writer kWriters[] = {
    {"none", ""},
    {"lines", "exec yes 'fax: read error on modem, retrying'\n"},
    {"short_lines", "exec yes\n"},
    {"no_line_feed", "yes | tr -d '\\n'\n"},
};

bool answered(ControllerClient& c, LGCP::Command const& command, long long seq, long long slot) {
  if (!c.send(ControllerClient::command(command, seq, slot))) return false;
  LGCP::Message m;
  return systest::receiveAnswer(c, m, 10000) && m.has_seq() && m.get_seq().getValue() == seq;
}

// A detached daemon with a reading logger, and the program started.
struct Setup {
  DaemonProcess process;
  ControllerClient controller;
  bool ready = false;

  explicit Setup(Writer const& w) {
    process.syslog();
    if (*w.script) {
      std::string const path = process.path("/usr/local/bin/fax");
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::ofstream(path) << "#!/bin/sh\n" << w.script;
      ::chmod(path.c_str(), 0755);
    }
    if (systest::servingInDaemonMode(process, controller).empty()) return;
    if (*w.script) {
      auto* params = new LGCP::CreateParams(LGCP::CreateParams::Id::modem);
      TERM::ModemParams& m = *params->get_modem();
      m.set_cid("5550001");
      m.set_cdid("100");
      m.include_fax();
      if (!answered(controller, LGCP::Command(LGCP::Command::Id::create, params), 10, 1) ||
          !answered(controller, systest::trunk(0, 1), 11, 2) || !answered(controller, systest::connect(2), 12, 1))
        return;
      // The program runs once its lines reach the logger.
      if (process.syslog().waitFor(std::string(w.name) == "short_lines" ? ": y" : "fax").empty()) return;
    }
    ready = true;
  }
  ~Setup() {
    controller.close();
    process.stop();
  }
};

double microsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
}

void PingBesideAWriter(benchmark::State& state, Writer const* w) {
  Setup setup(*w);
  if (!setup.ready) return state.SkipWithError("molvane-sim or its program did not come up");
  ControllerClient& c = setup.controller;
  // The daemon's own processor time over a while without pings.
  const long cpuBefore = setup.process.cpuMs();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double wallMs = microsSince(start) / 1000;
  const long cpuMs = setup.process.cpuMs() - cpuBefore;
  std::vector<double> latencies;
  long long seq = 100;
  for (auto _ : state) {
    seq = (seq + 1) & 0xFFFF;
    const auto sent = std::chrono::steady_clock::now();
    LGCP::Message m;
    if (!c.send(ControllerClient::ping(seq)) || !systest::receiveAnswer(c, m, 3000))
      return state.SkipWithError("ping not answered");
    latencies.push_back(microsSince(sent));
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p90_us"] = at(0.90);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = latencies.back();
  state.counters["cpu_share"] = wallMs > 0 ? static_cast<double>(cpuMs) / wallMs : 0;
}

[[maybe_unused]] const bool registered = [] {
  if (systest::simBinary().empty()) {
    std::fprintf(stderr, "relay_bench: molvane-sim is not built; its benchmarks are skipped\n");
    return false;
  }
  // A fixed count of pings, so that each writer's daemon runs once, for a
  // few seconds.
  for (Writer const& w : kWriters)
    benchmark::RegisterBenchmark((std::string("BM_RelayPing/") + w.name).c_str(), PingBesideAWriter, &w)
        ->Iterations(1000)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
