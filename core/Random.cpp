#include "core/Random.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <iterator>
#include <random>
#include <utility>

namespace Random {

namespace {

std::function<uint32_t()>& source() {
  static std::function<uint32_t()> s;
  return s;
}

std::mt19937& generator() {
  static std::mt19937 g = [] {
    // The system's random source; without it (early at boot) the time and
    // the process still tell starts apart.
    uint32_t words[11] = {};
    const ssize_t got = ::getrandom(words, 8 * sizeof words[0], GRND_NONBLOCK);
    (void)got;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    words[8] = static_cast<uint32_t>(now.tv_sec);
    words[9] = static_cast<uint32_t>(now.tv_nsec);
    words[10] = static_cast<uint32_t>(::getpid());
    std::seed_seq seed(std::begin(words), std::end(words));
    return std::mt19937(seed);
  }();
  return g;
}

}  // namespace

uint32_t next() {
  if (source()) return source()();
  return static_cast<uint32_t>(generator()());
}

void setSource(std::function<uint32_t()> s) { source() = std::move(s); }

}  // namespace Random
