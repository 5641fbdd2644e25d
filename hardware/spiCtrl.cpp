/*
 * Sets up the line chips' registers through the SPI requests of the HAL device and, while
 * connected, polls each channel's line state and sends it as a trunkStatus signal. The constructor
 * tries to open the device, and the channel operations try again as long as it is closed. Register
 * access goes through read and write, where ENODEV clears spiPresent_; from then on the operations
 * return early and polling ends.
 */
#include "hardware/spiCtrl.h"

#include <errno.h>
#include <fcntl.h>

#include <iostream>
#include <utility>

#include "asn1/schema/LGCP.h"
#include "core/Event.h"
#include "core/Log.h"
#include "hardware/HalDevice.h"

namespace {

struct RegisterWrite {
  unsigned reg;
  unsigned value;
};

// The first entry writes kDisable to kEnableReg, so the channel is off while the other registers
// are set. Register 87 gets kClockSlave, so no channel starts as clock master.
const RegisterWrite kInit[] = {{50, 128}, {48, 8}, {87, 48}, {52, 96}, {53, 0}, {54, 0}, {55, 0}};
constexpr unsigned kEnableReg = 50, kEnable = 0, kDisable = 128;
constexpr unsigned kClockReg = 87, kClockSlave = 48, kClockMaster = 56;

bool validChannel(int channel) { return channel >= 0 && channel < spiCtrl::kChannels; }

}  // namespace

spiCtrl* spiCtrl::instance() {
  static spiCtrl theInstance;
  return &theInstance;
}

spiCtrl::spiCtrl() { init_device_and_channels(); }

spiCtrl::~spiCtrl() {
  // Without this return, disable_channel would try to open the device just to shut it down.
  if (!fd_) return;
  timer_.reset();
  for (int c = 0; c < kChannels; ++c) disable_channel(c);
  clock(-1);
  fd_.close();
}

bool spiCtrl::init_device_and_channels() {
  // A failed open leaves spiPresent_ set, so the next call tries again.
  if (fd_) return true;
  if (!spiPresent_) return false;
  Log::debug(*this) << "try init" << std::endl;
  DriverFd fd = DriverFd::Open(Hal::kDevice, O_RDWR);
  if (!fd) {
    Log::debug(*this) << "/dev/hal open fail" << std::endl;
    return false;
  }
  // The line chips' descriptor alone is left to started programs.
  SetCloexec(fd.get(), false);
  // Must come before the loop: init_channel and enable_channel call this method again, and only a
  // set fd_ makes that inner call return at once.
  fd_ = std::move(fd);
  for (int c = 0; c < kChannels; ++c) {
    init_channel(c);
    enable_channel(c);
  }
  return true;
}

// Leaves the channel disabled, since kInit ends without writing kEnable; enable_channel has to
// follow.
void spiCtrl::init_channel(int channel) {
  init_device_and_channels();
  if (!spiPresent_) return;
  if (!validChannel(channel)) {
    Log::debug(*this) << "bad channel for init " << channel << std::endl;
    return;
  }
  for (const RegisterWrite& w : kInit) write(static_cast<unsigned>(channel), w.reg, w.value);
  Log::debug(*this) << "init channel " << channel << std::endl;
}

void spiCtrl::enable_channel(int channel) {
  init_device_and_channels();
  if (!spiPresent_) return;
  if (!validChannel(channel)) {
    Log::debug(*this) << "bad channel for enable " << channel << std::endl;
    return;
  }
  write(static_cast<unsigned>(channel), kEnableReg, kEnable);
  Log::debug(*this) << "enable channel " << channel << std::endl;
}

void spiCtrl::disable_channel(int channel) {
  init_device_and_channels();
  if (!spiPresent_) return;
  if (!validChannel(channel)) {
    Log::debug(*this) << "bad channel for disable " << channel << std::endl;
    return;
  }
  write(static_cast<unsigned>(channel), kEnableReg, kDisable);
  Log::debug(*this) << "disable channel " << channel << std::endl;
}

void spiCtrl::clock(int channel) {
  init_device_and_channels();
  if (!spiPresent_) return;
  // validChannel does not fit here, because -1 is allowed and means no master.
  if (channel < -1 || channel >= kChannels) {
    Log::debug(*this) << "bad channel for set clock master " << channel << std::endl;
    return;
  }
  // All channels become slaves first, so there are never two masters at once: clock(2) writes 48
  // to each channel, then 56 to channel 2.
  for (unsigned c = 0; c < kChannels; ++c) write(c, kClockReg, kClockSlave);
  if (channel < 0) {
    Log::debug(*this) << "clock master disabled" << std::endl;
    return;
  }
  write(static_cast<unsigned>(channel), kClockReg, kClockMaster);
  Log::debug(*this) << "set clock master on channel " << channel << std::endl;
}

void spiCtrl::PutHeader(std::ostream& os) const { os << "spi: "; }

bool spiCtrl::NoSpi(int err) {
  if (err != ENODEV) return false;
  spiPresent_ = false;
  timer_.reset();
  Log::debug(*this) << "hal without spi" << std::endl;
  return true;
}

void spiCtrl::write(unsigned int channel, unsigned int reg, unsigned int value) {
  if (!fd_ || !spiPresent_) return;
  Hal::SpiAccess r{static_cast<uint8_t>(channel), static_cast<uint8_t>(reg), static_cast<uint8_t>(value)};
  if (fd_.Ioctl(Hal::SPI_WRITE, &r) < 0) {
    int err = errno;
    if (!NoSpi(err))
      Log::debug(*this) << "write error: channel=" << channel << " addr=" << reg << " data=" << value << std::endl;
  }
}

unsigned int spiCtrl::read(unsigned int channel, unsigned int reg) {
  if (!fd_ || !spiPresent_) return 0;
  Hal::SpiAccess r{static_cast<uint8_t>(channel), static_cast<uint8_t>(reg), 0xFF};
  int v = fd_.Ioctl(Hal::SPI_READ, &r);
  if (v < 0) {
    int err = errno;
    if (!NoSpi(err)) Log::debug(*this) << "read error: channel=" << channel << " addr=" << reg << std::endl;
    // A failed read gives 0, which lineState turns into lossCarrier.
    return 0;
  }
  return static_cast<unsigned int>(v) & 0xFFu;
}

// The order of the tests matters, as the first match wins: 0x04 is lossCarrier, 0x01 lossBF, 0x85
// rai, 0xC5 normal, and 0x05 or 0x45 ais.
ACP::TrunkState::NamedNumber spiCtrl::lineState(unsigned int v) {
  if (!(v & 0x01)) return ACP::TrunkState::lossCarrier;
  if (!(v & 0x04)) return ACP::TrunkState::lossBF;
  if ((v & 0xC0) == 0x80) return ACP::TrunkState::rai;
  if ((v & 0xC0) == 0xC0) return ACP::TrunkState::normal;
  return ACP::TrunkState::ais;
}

void spiCtrl::status() {
  if (!spiPresent_) return;
  for (int c = 0; c < kChannels; ++c) {
    unsigned int v = read(static_cast<unsigned>(c), kLineStateRegister);
    // A slip is reported on the poll where bit 5 comes up.
    int slips = 0;
    // Polls with bit 5 at 0, 1, 1, 0, 1 report 0, 1, 0, 0, 1 slips.
    if (!(v & 0x20)) {
      bit5Seen_[c] = false;
    } else if (!bit5Seen_[c]) {
      slips = 1;
      bit5Seen_[c] = true;
    }
    ACP::TrunkStatus* s = new ACP::TrunkStatus;
    s->set_trunk(c);
    s->set_state(lineState(v));
    s->set_slips(slips);
    // The loss counters are always sent as 0; a loss shows only in the state.
    s->set_lossBF(0);
    s->set_lossCarrier(0);
    s->set_lossAIS(0);
    s->set_lossRAI(0);
    s->set_type(ACP::TrunkType::bri);
    SendSignal(LGCP::Signal(LGCP::Signal::Id::trunkStatus, s));
  }
  // Each run sets the timer for the next one, so the return at the top ends the polling.
  timer_.set(kPollMs, &spiCtrl::OnStatusTimer, this);
}

void spiCtrl::OnStatusTimer(Timer*) { status(); }

void spiCtrl::OnConnect() {
  // The first status goes out kPollMs after connecting, not at once.
  init_device_and_channels();
  if (fd_ && spiPresent_) timer_.set(kPollMs, &spiCtrl::OnStatusTimer, this);
}

// Stops only the polling; the device stays open and the channels keep their settings.
void spiCtrl::OnDisconnect() { timer_.reset(); }

bool spiCtrl::OnCommand(LGCP::Command const&) { return false; }
