// The stored SNMP set values of the monitoring data holder: the cost of one
// "snmp-set" display of 128 values (the most one display carries) against a
// small and a large stored list, each filled by displays of 128 distinct
// values. Update: the display gives the 128 values stored last new values.
// New: the display brings 128 identities not stored yet.
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "asn1/schema/MON.h"
#include "core/Paths.h"
#include "monitoring/MonitoringDataHolder.h"

namespace {

constexpr int kPerDisplay = 128;

int removeEntry(char const* path, struct stat const*, int, FTW*) { return ::remove(path); }

// A scratch root for the holder's folders, for the whole run.
class ScratchRoot {
 public:
  ScratchRoot() {
    char dir[] = "/tmp/molvane-bench-mon-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    root_ = dir;
    Paths::setRoot(root_);
    ::mkdir(Paths::resolve("/var").c_str(), 0755);
  }
  ~ScratchRoot() {
    Paths::setRoot("");
    ::nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

 private:
  std::string root_;
};

// 128 values with the oids first..first+127 under the same prefix.
MON::SnmpSetCommands display(int first, std::string const& value) {
  MON::SnmpSetCommands commands;
  for (int i = first; i < first + kPerDisplay; ++i) {
    MON::SnmpSetCommand c;
    c.set_uniq(i);
    c.get_id().set_oid("1.3.6.1.4.1.40000.1." + std::to_string(i));
    c.set_value(value + std::to_string(i));
    commands.get_commands().push_back(c);
  }
  return commands;
}

std::unique_ptr<MonitoringDataHolder> filled(int stored) {
  auto holder = std::make_unique<MonitoringDataHolder>();
  for (int first = 0; first < stored; first += kPerDisplay) holder->setSnmpCommands(display(first, "v"));
  return holder;
}

void BM_SnmpSetDisplayUpdate(benchmark::State& state) {
  ScratchRoot root;
  int const stored = static_cast<int>(state.range(0));
  auto holder = filled(stored);
  MON::SnmpSetCommands const update = display(stored - kPerDisplay, "w");
  for (auto _ : state) holder->setSnmpCommands(update);
  state.SetItemsProcessed(int64_t(state.iterations()) * kPerDisplay);
}
BENCHMARK(BM_SnmpSetDisplayUpdate)->Arg(128)->Arg(51200)->Unit(benchmark::kMicrosecond);

void BM_SnmpSetDisplayNew(benchmark::State& state) {
  ScratchRoot root;
  int const stored = static_cast<int>(state.range(0));
  MON::SnmpSetCommands const fresh = display(stored, "n");
  for (auto _ : state) {
    auto holder = filled(stored);
    auto const start = std::chrono::steady_clock::now();
    holder->setSnmpCommands(fresh);
    auto const end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPerDisplay);
}
BENCHMARK(BM_SnmpSetDisplayNew)->Arg(128)->Arg(51200)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace
