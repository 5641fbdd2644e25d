// Bursts of legal input against the whole daemon: for each kind of
// controller command (and for many agent links connecting at once), a fresh
// molvane-sim gets the stored state that makes the command dear, then
// thousands of the command in writes of up to 64 KiB, and answers them all.
// Reported per burst: the daemon's own longest callbacks (the status dump's
// event, dpc and timer measures, microseconds) and the longest time between
// two watchdog PINGs (the sim's log, milliseconds). Nothing is measured
// when molvane-sim is not built.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"
#include "testing/Commands.h"
#include "testing/DaemonProcess.h"
#include "testing/MonAgent.h"
#include "testing/SnmpSet.h"

namespace {

using systest::DaemonProcess;

struct Figures {
  uint32_t eventUs = 0, dpcUs = 0, timerUs = 0, gapMs = 0;
};

Figures figures(DaemonProcess& daemon) {
  Figures f;
  std::string const path = daemon.path("/var/log/server-status");
  std::filesystem::remove(path);
  daemon.signal(SIGUSR2);
  std::string text;
  systest::eventually([&] {
    text = systest::readFile(path);
    return text.find("timer transition measurement") != std::string::npos && text.back() == '\n';
  });
  std::regex line("(dpc|event|timer) transition measurement \\(min/max/cur/counter\\): min=[0-9]+ max=([0-9]+)");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    uint32_t const v = static_cast<uint32_t>(std::stoul((*it)[2]));
    std::string const kind = (*it)[1];
    (kind == "dpc" ? f.dpcUs : kind == "event" ? f.eventUs : f.timerUs) = v;
  }
  uint32_t last = 0;
  for (std::string const& l : daemon.sim().command("log /dev/misc/gw-wd").lines) {
    size_t const t = l.find(" t=");
    if (t == std::string::npos || l.find("\"PING\"") == std::string::npos) continue;
    uint32_t const when = static_cast<uint32_t>(std::strtoul(l.c_str() + t + 3, nullptr, 10));
    if (last) f.gapMs = std::max(f.gapMs, when - last);
    last = when;
  }
  return f;
}

// Sends the commands (seq from first), in writes of up to 64 KiB, and
// reads until every one is answered.
bool sendAll(ControllerClient& controller, std::vector<LGCP::Command> const& commands, long long first) {
  std::string bytes;
  size_t answered = 0;
  auto drain = [&](int waitMs) {
    LGCP::Message m;
    while (controller.receive(m, waitMs))
      if (m.get_pdu().get_response()) ++answered;
  };
  for (size_t i = 0; i < commands.size(); ++i) {
    std::string const frame = ControllerClient::frame(
        ControllerClient::encode(ControllerClient::command(commands[i], first + static_cast<long long>(i),
                                                           static_cast<long long>(i % 1000))));
    if (bytes.size() + frame.size() > 65536) {
      if (!controller.sendBytes(bytes)) return false;
      bytes.clear();
      drain(0);
    }
    bytes += frame;
  }
  if (!bytes.empty() && !controller.sendBytes(bytes)) return false;
  int64_t const end = systest::nowMs() + systest::kSlowMs;
  while (answered < commands.size() && systest::nowMs() < end) drain(200);
  return answered >= commands.size();
}

LGCP::Command boardCounter(int id, int cnt) {
  LGCP::Command display;
  LGCP::TermCounter& counter = display.select_display().select_termCounter();
  counter.set_owner(LGCP::TermCounterOwner::extBoard);
  counter.set_ownerId(id);
  counter.set_cnt(cnt);
  return display;
}

LGCP::Command setValues(int from, int count) {
  LGCP::Command set;
  auto& list = set.select_display().select_snmp_set().get_commands();
  for (int i = from; i < from + count; ++i) list.push_back(systest::namedSet(i, "sip", "value", i, std::to_string(i)));
  return set;
}

std::vector<LGCP::Command> times(size_t n, std::function<LGCP::Command(size_t)> const& make) {
  std::vector<LGCP::Command> out;
  for (size_t i = 0; i < n; ++i) out.push_back(make(i));
  return out;
}

struct Burst {
  const char* name;
  int agents;  // agent links (0: none)
  std::function<std::vector<LGCP::Command>()> state;  // sent before the burst
  std::function<std::vector<LGCP::Command>()> burst;
};

const std::vector<Burst>& bursts() {
  using Id = LGCP::Command::Id;
  static const std::vector<Burst> all = {
      {"ping", 0, nullptr, [] { return times(6000, [](size_t) { return systest::null(Id::ping); }); }},
      {"query", 0, nullptr, [] { return times(6000, [](size_t) { return systest::null(Id::query); }); }},
      {"destroy", 0, nullptr, [] { return times(6000, [](size_t) { return systest::null(Id::destroy); }); }},
      {"deactivate", 0, nullptr, [] { return times(6000, [](size_t) { return systest::null(Id::deactivate); }); }},
      {"disconnect", 0, nullptr, [] { return times(6000, [](size_t) { return systest::null(Id::disconnect); }); }},
      {"connect", 0, nullptr,
       [] { return times(6000, [](size_t i) { return systest::connect(static_cast<unsigned>(i % 1000)); }); }},
      {"userData", 0, nullptr,
       [] { return times(4000, [](size_t) { return systest::userData(std::string(8, 'u')); }); }},
      {"create trunk slots", 0, nullptr, [] {
         return times(2000, [](size_t i) {
           return systest::trunk(static_cast<unsigned>(i % 4), static_cast<unsigned>(1 + i % 31));
         });
       }},
      {"activate", 0, nullptr, [] { return times(4000, [](size_t) { return systest::activate(); }); }},
      {"display termCounter, 2000 held", 1, [] { return times(2000, [](size_t i) { return boardCounter(int(i), 1); }); },
       [] { return times(1000, [](size_t i) { return boardCounter(int(i % 2000), int(i)); }); }},
      {"display snmp-set, 4000 stored", 1, [] { return times(40, [](size_t i) { return setValues(int(i) * 100, 100); }); },
       [] { return times(600, [](size_t i) { return setValues(int(i % 40) * 100, 100); }); }},
      {"display controller", 1, nullptr, [] {
         return times(4000, [](size_t i) {
           LGCP::Command d;
           LGCP::ControllerInfo& c = d.select_display().select_controller();
           c.get_host().set_iaddr("10.0.0." + std::to_string(i % 200));
           c.get_host().set_port(static_cast<unsigned>(i % 7));
           return d;
         });
       }},
      {"agent links connecting, 1000", 1000, [] { return times(20, [](size_t i) { return setValues(int(i) * 100, 100); }); },
       [] { return times(10, [](size_t) { return systest::null(LGCP::Command::Id::ping); }); }},
  };
  return all;
}

void BM_Burst(benchmark::State& state) {
  Burst const& b = bursts()[static_cast<size_t>(state.range(0))];
  state.SetLabel(b.name);
  for (auto _ : state) {
    rlimit limit{}, saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    limit = saved;
    if (b.agents > 1) {
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(4 * b.agents + 200));
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    uint16_t const port = systest::freePort();
    std::string config;
    for (int i = 0; i < b.agents; ++i)
      config += "[snmpagent]\nhost = 127.0.0.1:" + std::to_string(port) + "\nname = vozuza\n";
    DaemonProcess daemon;
    daemon.writeConfig(config);
    std::filesystem::create_directories(daemon.path("/var/monitoring"));
    ControllerClient controller;
    if (!daemon.start() || !daemon.connect(controller) || !daemon.waitError("controller connect.")) {
      state.SkipWithError("molvane-sim did not come up");
      return;
    }
    std::unique_ptr<MonAgent> agent;
    if (b.agents == 1) agent = std::make_unique<MonAgent>(port);
    if (b.state && !sendAll(controller, b.state(), 1)) state.SkipWithError("state not answered");
    if (b.agents > 1) {
      agent = std::make_unique<MonAgent>(port);
      systest::eventually([&] {
        agent->pump(20);
        return systest::count(daemon.err(), ": connected.") >= static_cast<size_t>(b.agents);
      });
      for (int i = 0; i < 50; ++i) agent->pump(20);
    }
    if (!sendAll(controller, b.burst(), 100000)) state.SkipWithError("burst not answered");
    if (agent) agent->pump(50);
    Figures const f = figures(daemon);
    state.counters["event_us"] = f.eventUs;
    state.counters["dpc_us"] = f.dpcUs;
    state.counters["timer_us"] = f.timerUs;
    state.counters["wd_gap_ms"] = f.gapMs;
    daemon.stop();
    ::setrlimit(RLIMIT_NOFILE, &saved);
  }
}

[[maybe_unused]] const bool registered = [] {
  if (systest::simBinary().empty()) return false;
  for (size_t i = 0; i < bursts().size(); ++i)
    benchmark::RegisterBenchmark("Burst", BM_Burst)->Arg(static_cast<int64_t>(i))->Iterations(1)->Unit(
        benchmark::kMillisecond);
  return true;
}();

}  // namespace
