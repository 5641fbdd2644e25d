// HalModel: the board's hardware-abstraction driver "/dev/hal". One board
// state behind every open file: the TDM switch (what each output carries and
// the byte seen on each channel), the bus clock source, and the registers of
// the eight SPI line-interface chips of the BRI ports.
//
// Every request is kept in the request log with its record as the daemon
// passed it; calls() decodes that log.
#ifndef MOLVANE_SIM_HALMODEL_H
#define MOLVANE_SIM_HALMODEL_H

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/DeviceModel.h"

namespace Sim {

class HalModel : public DeviceModel {
 public:
  static constexpr const char* kPath = "/dev/hal";
  static constexpr int kSpiChips = 8;
  // The board's last switch output: requests on an output past it (or
  // below 0) are refused with EINVAL.
  static constexpr int kLastOutput = 10239;
  static bool onBus(int output) { return output >= 0 && output <= kLastOutput; }

  // One decoded ioctl of the log.
  enum class Op { MuxConnect, MuxDisable, MuxWrite, MuxRead, ClockSelect, SpiRead, SpiWrite, DipRead, PowerRead, LedWrite, Other };
  struct Call {
    Op op = Op::Other;
    unsigned long number = 0;
    uint64_t file = 0;  // OpenFile::id
    // MUX_CONNECT {output, source}; MUX_DISABLE {output}; MUX_WRITE {output,
    // byte}; MUX_READ {channel, byte passed in}; HW_CLOCK_SELECT {source};
    // SPI_READ/SPI_WRITE {chip, register, value}; DIP_READ, POWER_READ,
    // E1_LED_WRITE {byte passed in}. Unused fields are -1.
    int32_t a = -1, b = -1, c = -1;
    long result = 0;
    int error = 0;
    bool operator==(const Call& o) const {
      return op == o.op && a == o.a && b == o.b && c == o.c && result == o.result && error == o.error;
    }
  };
  static Call decode(const Request& r);
  // The decoded ioctls, oldest first (open, close, read and write left out).
  std::vector<Call> calls() const;
  // Shorthands for expected calls (result 0, no error).
  static Call connect(int output, int source) { return {Op::MuxConnect, 0, 0, output, source, -1, 0, 0}; }
  static Call disable(int output) { return {Op::MuxDisable, 0, 0, output, -1, -1, 0, 0}; }
  static Call write(int output, int byte) { return {Op::MuxWrite, 0, 0, output, byte, -1, 0, 0}; }
  static Call read(int channel) { return {Op::MuxRead, 0, 0, channel, 255, -1, 0, 0}; }
  static Call clock(int source) { return {Op::ClockSelect, 0, 0, source, -1, -1, 0, 0}; }
  static Call spiWrite(int chip, int reg, int value) { return {Op::SpiWrite, 0, 0, chip, reg, value, 0, 0}; }
  // A read's result is the register value.
  static Call spiRead(int chip, int reg, long value) { return {Op::SpiRead, 0, 0, chip, reg, 0xFF, value, 0}; }

  HalModel();

  // ---- TDM switch ----
  enum class OutputState { Untouched, Off, Connected, Constant };
  struct Output {
    OutputState state = OutputState::Untouched;
    int source = -1;  // Connected
    int byte = -1;    // Constant
  };
  Output output(int channel) const;
  // The byte MUX_READ gives for a channel: one set with setSeen; else what
  // the channel sends as an output (its constant byte, or what its source
  // shows); else 0xFF, an undriven timeslot.
  int seen(int channel) const;
  // A fault on an output: every MUX_CONNECT, MUX_WRITE and MUX_DISABLE on
  // it fails with err until setStuck(channel, 0) clears it.
  void setStuck(int channel, int err);
  int stuck(int channel) const;
  // Makes the channel show byte whatever drives it (a far end transmitting,
  // or a fault); clearSeen gives it back to the switch.
  void setSeen(int channel, int byte) { seen_[channel] = byte & 0xFF; }
  void clearSeen(int channel) { seen_.erase(channel); }
  void clearSeen() { seen_.clear(); }

  // ---- bus clock ----
  // The source last selected; -1 before any.
  int clockSource() const { return clock_; }

  // ---- SPI line chips ----
  // A driver without SPI answers every SPI request with ENODEV.
  void setSpiPresent(bool present) { spiPresent_ = present; }
  bool spiPresent() const { return spiPresent_; }
  // Register contents; every register starts at 0 (no line on register 51).
  uint8_t spiRegister(int chip, int reg) const { return spi_[chip][reg]; }
  void setSpiRegister(int chip, int reg, uint8_t value) { spi_[chip][reg] = value; }

  // ---- board status and E1 LEDs ----
  // What DIP_READ and POWER_READ give (0 at start).
  void setDip(uint8_t value) { dip_ = value; }
  uint8_t dip() const { return dip_; }
  void setPower(uint8_t value) { power_ = value; }
  uint8_t power() const { return power_; }
  // The LED mask last written with E1_LED_WRITE; -1 before any.
  int ledMask() const { return ledMask_; }
  // Every mask written, oldest first.
  std::vector<int> ledWrites() const;

  bool knowsRequest(unsigned long request) const override;
  std::string reading(const Request& r) const override;
  // Control socket: "spi-present" 0|1; "spi-register <chip> <reg>" 0..255;
  // "seen <channel>" 0..255 or none; "stuck <channel>" <errno>|none;
  // "clock-source" (get); "output
  // <channel>" (get: source <n>|byte <n>|off|untouched); "dip" and "power"
  // 0..255; "led-mask" (get: the last mask, -1 before any); "led-writes"
  // (get: every mask written, space separated).
  std::vector<Property> properties() override;
  // "outputs <path>": every output the switch was told about, one line each
  // in the order of their numbers: "<output> source <n>", "<output> byte
  // <n>" or "<output> off".
  std::vector<Command> commands() override;

 protected:
  int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override;

 private:
  static std::string text(const Output& o);

  // Outputs below this number (every one the board numbers) sit in a table.
  static constexpr int kFlatChannels = 16384;

  int seenFrom(int channel, int depth) const;
  Output& setOutput(int channel);  // channel >= 0

  std::vector<Output> flat_;
  std::unordered_map<int, Output> outputs_;  // the others
  std::unordered_map<int, int> seen_;
  std::unordered_map<int, int> stuck_;  // output -> errno
  int clock_ = -1;
  bool spiPresent_ = true;
  uint8_t dip_ = 0;
  uint8_t power_ = 0;
  int ledMask_ = -1;
  uint8_t spi_[kSpiChips][256] = {};
};

// "connect(8200, 5)", "spiRead(3, 51, 0xff) = 197", "disable(8192) = -1 errno 5".
std::ostream& operator<<(std::ostream& os, const HalModel::Call& c);

}  // namespace Sim

#endif
