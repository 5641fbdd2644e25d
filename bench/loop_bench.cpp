// Cost of the event loop: one pass over idle watched descriptors, and arming
// and firing many timers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "core/Multiplexer.h"
#include "testing/ManualClock.h"

namespace {

int pollNoWait(pollfd* fds, nfds_t n, int) { return ::poll(fds, n, 0); }

struct IdlePipe {
  IdlePipe() {
    int p[2];
    if (pipe(p) != 0) abort();
    rd = Fd(p[0]);
    wr = Fd(p[1]);
    ev.Schedule(rd, POLLIN);
  }
  Fd rd, wr;
  Event ev;
};

// One pass: timers, DPC runs, poll array, a real poll() that finds nothing.
void BM_LoopPassIdle(benchmark::State& state) {
  std::vector<std::unique_ptr<IdlePipe>> pipes;
  for (int i = 0; i < state.range(0); ++i) pipes.push_back(std::make_unique<IdlePipe>());
  auto previous = multiplexer.setPollFunction(&pollNoWait);
  for (auto _ : state) multiplexer.run_pass();
  multiplexer.setPollFunction(previous);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopPassIdle)->Arg(1)->Arg(100)->Arg(1000);

struct Sink {
  unsigned fired = 0;
  void onTimer(Timer*) { ++fired; }
};

// Arms 10 000 timers with spread deadlines, then fires them all.
void BM_TimersSetAndFire(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ManualClock clock;
  Sink sink;
  std::vector<Timer> timers(static_cast<size_t>(n));
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) timers[static_cast<size_t>(i)].set(static_cast<unsigned>(1 + (i * 7919) % 5000), &Sink::onTimer, &sink);
    clock.advanceMillis(5000);
    multiplexer.timers_schedule();
  }
  benchmark::DoNotOptimize(sink.fired);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TimersSetAndFire)->Arg(10000);

// Arming timers that all fall due after the pending ones (the usual case).
void BM_TimersSetInOrder(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ManualClock clock;
  Sink sink;
  std::vector<Timer> timers(static_cast<size_t>(n));
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) timers[static_cast<size_t>(i)].set(static_cast<unsigned>(1 + i), &Sink::onTimer, &sink);
    clock.advanceMillis(static_cast<uint64_t>(n) + 1);
    multiplexer.timers_schedule();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TimersSetInOrder)->Arg(10000);

}  // namespace
