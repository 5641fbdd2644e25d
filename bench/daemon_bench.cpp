// The whole daemon seen from the controller: molvane-sim runs as a process
// and a controller pings it over one TCP connection, either one ping at a
// time (each waits for its answer) or pipelined (a burst of pings in one
// write, then their answers). Reports round trips per second and the
// latency percentiles of one ping in microseconds. Nothing is measured when
// molvane-sim is not built: the benchmarks are then not registered.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"

namespace {

using systest::DaemonProcess;

// One daemon and its controller for the whole program.
struct Daemon {
  DaemonProcess process;
  ControllerClient controller;
  bool ready = false;

  Daemon() {
    ready = process.start() && process.connect(controller) && process.waitError("controller connect.");
    if (!ready) std::fprintf(stderr, "daemon_bench: molvane-sim did not come up:\n%s\n", process.err().c_str());
  }
  ~Daemon() {
    controller.close();
    process.stop();
  }

  static Daemon& get() {
    static Daemon d;
    return d;
  }
};

void report(benchmark::State& state, std::vector<double>& latencies, size_t pings) {
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(pings), benchmark::Counter::kIsRate);
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p90_us"] = at(0.90);
  state.counters["p99_us"] = at(0.99);
}

// The seq of the next answer (signals of the daemon's own are passed over);
// -1 when none came within a few seconds.
long long nextAnswerSeq(ControllerClient& c) {
  LGCP::Message m;
  if (!systest::receiveAnswer(c, m, 3000) || !m.has_seq()) return -1;
  return m.get_seq().getValue();
}

double microsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
}

// Each ping waits for its answer before the next is sent.
void BM_DaemonPingOneAtATime(benchmark::State& state) {
  Daemon& d = Daemon::get();
  if (!d.ready) return state.SkipWithError("molvane-sim did not start");
  std::vector<double> latencies;
  long long seq = 0;
  for (auto _ : state) {
    seq = (seq + 1) & 0xFFFF;
    auto sent = std::chrono::steady_clock::now();
    if (!d.controller.send(ControllerClient::ping(seq)) || nextAnswerSeq(d.controller) != seq)
      return state.SkipWithError("ping not answered");
    latencies.push_back(microsSince(sent));
  }
  report(state, latencies, static_cast<size_t>(state.iterations()));
}

// A burst of state.range(0) pings in one write, then all their answers;
// each ping's latency runs from the write to its own answer.
void BM_DaemonPingPipelined(benchmark::State& state) {
  Daemon& d = Daemon::get();
  if (!d.ready) return state.SkipWithError("molvane-sim did not start");
  const int depth = static_cast<int>(state.range(0));
  std::vector<double> latencies;
  long long seq = 0;
  for (auto _ : state) {
    std::string burst;
    long long first = seq;
    for (int i = 0; i < depth; ++i) {
      seq = (seq + 1) & 0xFFFF;
      burst += ControllerClient::frame(ControllerClient::encode(ControllerClient::ping(seq)));
    }
    auto sent = std::chrono::steady_clock::now();
    if (!d.controller.sendBytes(burst)) return state.SkipWithError("cannot send");
    for (int i = 0; i < depth; ++i) {
      if (nextAnswerSeq(d.controller) != ((first + 1 + i) & 0xFFFF))
        return state.SkipWithError("answers missing or out of order");
      latencies.push_back(microsSince(sent));
    }
  }
  report(state, latencies, static_cast<size_t>(state.iterations()) * static_cast<size_t>(depth));
}

// Registers the benchmarks only when there is a daemon to run.
[[maybe_unused]] const bool registered = [] {
  if (systest::simBinary().empty()) {
    std::fprintf(stderr, "daemon_bench: molvane-sim is not built; its benchmarks are skipped\n");
    return false;
  }
  benchmark::RegisterBenchmark("BM_DaemonPingOneAtATime", BM_DaemonPingOneAtATime)->UseRealTime();
  benchmark::RegisterBenchmark("BM_DaemonPingPipelined", BM_DaemonPingPipelined)->Arg(8)->Arg(64)->UseRealTime();
  return true;
}();

}  // namespace
