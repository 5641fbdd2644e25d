// Random: the daemon's own random numbers, for values that must differ from
// board to board and from start to start (RTP SSRCs, TEI reference numbers).
// One generator, seeded once from the system's random source; the C library's
// rand()/random() sequence, which the bus test reseeds, does not touch it.
#ifndef MOLVANE_CORE_RANDOM_H
#define MOLVANE_CORE_RANDOM_H

#include <cstdint>
#include <functional>

namespace Random {

// The next 32-bit number.
uint32_t next();

// Tests: numbers from source instead of the generator; an empty function
// gives the generator back.
void setSource(std::function<uint32_t()> source);

}  // namespace Random

#endif
