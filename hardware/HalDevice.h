// HalDevice: the requests and records of the board's hardware-abstraction
// driver "/dev/hal" (TDM switch, bus clock, SPI line-interface chips).
// Request numbers are the board's own (PowerPC ioctl encoding), written out
// literally; never rebuild them with the host's _IOW/_IOWR macros.
// Records hold fixed-width integers in the machine's own byte order, as the
// driver on the same machine reads them.
#ifndef MOLVANE_HARDWARE_HALDEVICE_H
#define MOLVANE_HARDWARE_HALDEVICE_H

#include <cstdint>

namespace Hal {

constexpr const char* kDevice = "/dev/hal";

// TDM switch ('M').
constexpr unsigned long MUX_CONNECT = 0x80084D02ul;  // MuxPair {output, source}
constexpr unsigned long MUX_DISABLE = 0x80044D03ul;  // MuxChannel {output}
constexpr unsigned long MUX_WRITE = 0xC0084D04ul;    // MuxPair {output, byte}
constexpr unsigned long MUX_READ = 0xC0084D05ul;     // MuxPair {channel, byte}; byte comes back

// Bus clock ('C').
constexpr unsigned long HW_CLOCK_SELECT = 0x80044301ul;  // ClockSource {source}

// SPI line-interface chips ('B'). SPI_READ returns the register's value in
// the low 8 bits of the request's result.
constexpr unsigned long SPI_READ = 0xC0034203ul;   // SpiAccess {channel, reg, 0xFF}
constexpr unsigned long SPI_WRITE = 0xC0034204ul;  // SpiAccess {channel, reg, value}

// Board status and front panel ('B'), one byte each, filled or read in place.
constexpr unsigned long DIP_READ = 0xC0014205ul;      // DIP switch position 0..255
constexpr unsigned long POWER_READ = 0xC0014206ul;    // power supply state
constexpr unsigned long E1_LED_WRITE = 0xC0014207ul;  // E1 LED mask, two bits per port

struct MuxPair {
  int32_t channel;  // the output (or the channel read)
  int32_t value;    // the source, or the byte written or read
};
static_assert(sizeof(MuxPair) == 8, "MUX_CONNECT/WRITE/READ take 8 bytes");

struct MuxChannel {
  int32_t channel;
};
static_assert(sizeof(MuxChannel) == 4, "MUX_DISABLE takes 4 bytes");

struct ClockSource {
  int32_t source;
};
static_assert(sizeof(ClockSource) == 4, "HW_CLOCK_SELECT takes 4 bytes");

struct SpiAccess {
  uint8_t channel;  // line chip 0..7
  uint8_t reg;
  uint8_t value;    // 0xFF for a read
};
static_assert(sizeof(SpiAccess) == 3, "SPI_READ/SPI_WRITE take 3 bytes");

// The size field of a request number: bits 16..28.
constexpr unsigned requestSize(unsigned long request) { return (request >> 16) & 0x1FFFu; }
static_assert(requestSize(MUX_CONNECT) == sizeof(MuxPair), "MUX_CONNECT size");
static_assert(requestSize(MUX_DISABLE) == sizeof(MuxChannel), "MUX_DISABLE size");
static_assert(requestSize(MUX_WRITE) == sizeof(MuxPair), "MUX_WRITE size");
static_assert(requestSize(MUX_READ) == sizeof(MuxPair), "MUX_READ size");
static_assert(requestSize(HW_CLOCK_SELECT) == sizeof(ClockSource), "HW_CLOCK_SELECT size");
static_assert(requestSize(DIP_READ) == 1 && requestSize(POWER_READ) == 1 && requestSize(E1_LED_WRITE) == 1,
              "DIP_READ/POWER_READ/E1_LED_WRITE take 1 byte");
static_assert(requestSize(SPI_READ) == sizeof(SpiAccess), "SPI_READ size");
static_assert(requestSize(SPI_WRITE) == sizeof(SpiAccess), "SPI_WRITE size");

}  // namespace Hal

#endif
