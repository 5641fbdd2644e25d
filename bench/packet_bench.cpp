// Packet pool costs: taking and returning a block, and the copy a write to a
// shared block makes.
#include <benchmark/benchmark.h>

#include "core/Packet.h"

namespace {

void BM_PacketAllocateRelease(benchmark::State& state) {
  const unsigned bytes = unsigned(state.range(0));
  for (auto _ : state) {
    Packet p;
    p.reserve_head(0);
    uint8_t* d = p.put(bytes);
    for (unsigned i = 0; i < bytes; ++i) d[i] = uint8_t(i);
    benchmark::DoNotOptimize(p.get());
    p.release();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_PacketAllocateRelease)->Arg(16)->Arg(256)->Arg(1500);

// Copy a handle, write one byte through the copy: one block taken, the payload
// copied, the block given back.
void BM_PacketCopyOnWrite(benchmark::State& state) {
  const unsigned bytes = unsigned(state.range(0));
  Packet original;
  original.reserve_head(8);
  original.put(bytes);
  for (auto _ : state) {
    Packet copy = original;
    copy[0] = 0x7E;
    benchmark::DoNotOptimize(copy.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_PacketCopyOnWrite)->Arg(16)->Arg(256)->Arg(1500);

}  // namespace
