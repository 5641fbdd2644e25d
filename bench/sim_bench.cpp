// Cost of one simulated driver request, in process: the standard simulated
// board installed as the driver, "/dev/hal" open, and the request the
// switch's refresh makes most (MUX_DISABLE of a tracked output) in a loop,
// recorded in a request log of the bound given (molvane-sim's default, a
// small one, none). The ".../pass" runs read the clock as a loop pass does
// (once, cached); the others read it for every request.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include "core/Driver.h"
#include "core/MuxTime.h"
#include "hardware/HalDevice.h"
#include "sim/Board.h"

namespace {

void SimIoctl(benchmark::State& state, bool inPass) {
  auto board = Sim::Board::standard();
  board->setLogLimit(static_cast<size_t>(state.range(0)));
  auto installed = board->install();
  Driver& driver = Driver::instance();
  int fd = driver.Open(Hal::kDevice, O_RDWR);
  if (fd < 0) return state.SkipWithError("cannot open /dev/hal");
  if (inPass) mux_settimeofday();
  Hal::MuxChannel r{8192};
  int n = 0;
  for (auto _ : state) {
    r.channel = 8192 + (n++ & 2047);
    benchmark::DoNotOptimize(driver.Ioctl(fd, Hal::MUX_DISABLE, &r));
  }
  if (inPass) mux_cleartimeofday();
  driver.Close(fd);
  state.SetItemsProcessed(state.iterations());
}

void BM_SimIoctl(benchmark::State& state) { SimIoctl(state, false); }
void BM_SimIoctlInPass(benchmark::State& state) { SimIoctl(state, true); }
BENCHMARK(BM_SimIoctl)->Arg(Sim::RequestLog::kDefaultLimit)->Arg(4096)->Arg(0);
BENCHMARK(BM_SimIoctlInPass)->Arg(Sim::RequestLog::kDefaultLimit)->Arg(0);

}  // namespace
