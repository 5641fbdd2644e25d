// The T.38 program's answer to "--num-of-instances": arbitrary bytes, cut
// into reads at the places byte 0 gives, through the line assembly and the
// count. The line never exceeds its limit and the count is never negative.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "slots/T38Instances.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 16;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  std::string line;
  bool done = false;
  while (left > 0 && !done) {
    const size_t n = left < chunk ? left : chunk;
    done = T38Instances::Take(line, bytes, n);
    bytes += n;
    left -= n;
  }
  if (line.size() > T38Instances::kLineLimit) std::abort();
  if (line.find('\n') != std::string::npos) std::abort();
  if (T38Instances::Parse(line) < 0) std::abort();
  return 0;
}
