// The whole daemon seen from the controller: molvane-sim runs as a process
// and a controller pings it over one TCP connection, either one ping at a
// time (each waits for its answer) or pipelined (a burst of pings in one
// write, then their answers). Side by side, the same controller pings a bare
// TPKT echo server of this program's own (a thread that writes every frame
// straight back, one write per frame) on the same loopback: the ceiling the
// daemon is measured against. Reports round trips per second and the
// latency percentiles of one ping in microseconds; at the end, the daemon's
// share of the echo server's round trips per mode. Nothing is measured when
// molvane-sim is not built: the benchmarks are then not registered.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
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

// A bare TPKT echo server on loopback: one connection, served by one thread
// with blocking reads; each complete frame goes back in its own write.
class EchoServer {
 public:
  EchoServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    child_ = ::fork();
    if (child_ == 0) {
      serve();
      ::_exit(0);
    }
    ready = child_ > 0 && controller.connect(ntohs(a.sin_port));
  }
  ~EchoServer() {
    controller.close();  // the server reads end of file and stops
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    if (listen_ >= 0) ::close(listen_);
  }

  static EchoServer& get() {
    static EchoServer e;
    return e;
  }

  ControllerClient controller;
  bool ready = false;

 private:
  void serve() {
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<unsigned char> in;
    unsigned char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      in.insert(in.end(), buf, buf + n);
      size_t at = 0;
      while (in.size() - at >= 4) {
        size_t len = static_cast<size_t>(in[at + 2]) << 8 | in[at + 3];
        if (len < 4) len = 4;
        if (in.size() - at < len) break;
        if (!writeAll(fd, in.data() + at, len)) break;
        at += len;
      }
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ::close(fd);
  }
  static bool writeAll(int fd, const unsigned char* p, size_t len) {
    while (len > 0) {
      ssize_t n = ::write(fd, p, len);
      if (n <= 0) return false;
      p += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }

  int listen_ = -1;
  pid_t child_ = -1;
};

// Round trips per second of each run, kept to compare the two peers when the
// program ends. The runs that settle the iteration count are left out: only
// those with the largest count, as reported, are compared (their median).
struct Figures {
  struct Run {
    double iterations;
    double rate;
  };
  std::map<std::string, std::vector<Run>> runs;

  double median(const std::string& name) const {
    auto it = runs.find(name);
    if (it == runs.end()) return 0;
    double most = 0;
    for (const Run& r : it->second) most = std::max(most, r.iterations);
    std::vector<double> rates;
    for (const Run& r : it->second)
      if (r.iterations == most) rates.push_back(r.rate);
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
  }
  void line(const char* mode, const std::string& daemon, const std::string& echo) const {
    double d = median(daemon), e = median(echo);
    if (d > 0 && e > 0)
      std::printf("daemon_bench: %-16s molvane-sim %9.0f/s  echo %9.0f/s  ratio %.2f\n", mode, d, e, d / e);
  }
  ~Figures() {
    line("one at a time", "daemon/1", "echo/1");
    line("64 in flight", "daemon/64", "echo/64");
  }
};
Figures figures;

void report(benchmark::State& state, const std::string& name, std::vector<double>& latencies, size_t pings,
            double seconds) {
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(pings), benchmark::Counter::kIsRate);
  if (seconds > 0)
    figures.runs[name].push_back({static_cast<double>(state.iterations()), static_cast<double>(pings) / seconds});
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

ControllerClient* controllerOf(benchmark::State& state, bool daemon) {
  if (daemon) {
    Daemon& d = Daemon::get();
    if (d.ready) return &d.controller;
    state.SkipWithError("molvane-sim did not start");
  } else {
    EchoServer& e = EchoServer::get();
    if (e.ready) return &e.controller;
    state.SkipWithError("the echo server did not start");
  }
  return nullptr;
}

// Each ping waits for its answer before the next is sent.
void PingOneAtATime(benchmark::State& state, bool daemon) {
  ControllerClient* c = controllerOf(state, daemon);
  if (!c) return;
  std::vector<double> latencies;
  long long seq = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    seq = (seq + 1) & 0xFFFF;
    auto sent = std::chrono::steady_clock::now();
    if (!c->send(ControllerClient::ping(seq)) || nextAnswerSeq(*c) != seq)
      return state.SkipWithError("ping not answered");
    latencies.push_back(microsSince(sent));
  }
  double seconds = microsSince(start) / 1e6;
  report(state, daemon ? "daemon/1" : "echo/1", latencies, static_cast<size_t>(state.iterations()), seconds);
}

// A burst of state.range(0) pings in one write, then all their answers;
// each ping's latency runs from the write to its own answer.
void PingPipelined(benchmark::State& state, bool daemon) {
  ControllerClient* c = controllerOf(state, daemon);
  if (!c) return;
  const int depth = static_cast<int>(state.range(0));
  std::vector<double> latencies;
  long long seq = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string burst;
    long long first = seq;
    for (int i = 0; i < depth; ++i) {
      seq = (seq + 1) & 0xFFFF;
      burst += ControllerClient::frame(ControllerClient::encode(ControllerClient::ping(seq)));
    }
    auto sent = std::chrono::steady_clock::now();
    if (!c->sendBytes(burst)) return state.SkipWithError("cannot send");
    for (int i = 0; i < depth; ++i) {
      if (nextAnswerSeq(*c) != ((first + 1 + i) & 0xFFFF)) return state.SkipWithError("answers missing or out of order");
      latencies.push_back(microsSince(sent));
    }
  }
  double seconds = microsSince(start) / 1e6;
  report(state, (daemon ? "daemon/" : "echo/") + std::to_string(depth), latencies,
         static_cast<size_t>(state.iterations()) * static_cast<size_t>(depth), seconds);
}

// Registers the benchmarks only when there is a daemon to run; each daemon
// figure comes right after the echo server's in the same mode.
[[maybe_unused]] const bool registered = [] {
  if (systest::simBinary().empty()) {
    std::fprintf(stderr, "daemon_bench: molvane-sim is not built; its benchmarks are skipped\n");
    return false;
  }
  benchmark::RegisterBenchmark("BM_EchoPingOneAtATime", PingOneAtATime, false)->UseRealTime();
  benchmark::RegisterBenchmark("BM_DaemonPingOneAtATime", PingOneAtATime, true)->UseRealTime();
  benchmark::RegisterBenchmark("BM_EchoPingPipelined", PingPipelined, false)->Arg(8)->Arg(64)->UseRealTime();
  benchmark::RegisterBenchmark("BM_DaemonPingPipelined", PingPipelined, true)->Arg(8)->Arg(64)->UseRealTime();
  return true;
}();

}  // namespace
