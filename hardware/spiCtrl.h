// spiCtrl: the command service of the board's eight BRI line interfaces, the
// line-interface chips on the SPI bus behind "/dev/hal". Constructing it
// opens the device and initialises and enables every channel; it makes one
// channel the clock master or none; while a controller is connected it
// reports every channel's line state once a second as a "trunkStatus" signal
// of type bri. It takes no command. A driver without SPI turns it silent for
// good.
#ifndef MOLVANE_HARDWARE_SPICTRL_H
#define MOLVANE_HARDWARE_SPICTRL_H

#include <iosfwd>

#include "asn1/schema/ACP.h"
#include "control/CtrlSrv.h"
#include "core/DriverFd.h"
#include "core/Timer.h"

class spiCtrl : public CtrlSrv::Service {
 public:
  static constexpr int kChannels = 8;
  static constexpr unsigned kPollMs = 1000;
  static constexpr unsigned kLineStateRegister = 51;

  // The process-wide instance that main binds (made at the first call).
  static spiCtrl* instance();

  spiCtrl();
  ~spiCtrl() override;

  void OnConnect() override;
  void OnDisconnect() override;
  bool OnCommand(LGCP::Command const& command) override;

  // Opens the device while it is closed (and SPI is there), then initialises
  // and enables every channel; true when the device is open.
  bool init_device_and_channels();
  void init_channel(int channel);
  void enable_channel(int channel);
  void disable_channel(int channel);
  // Makes channel the clock master; -1: none.
  void clock(int channel);

  unsigned int read(unsigned int channel, unsigned int reg);
  void write(unsigned int channel, unsigned int reg, unsigned int value);

  // One poll: a "trunkStatus" signal per channel, then the next poll armed.
  void status();
  // The line state the chip's register 51 value stands for.
  static ACP::TrunkState::NamedNumber lineState(unsigned int value);
  // Log prefix: "spi: ".
  void PutHeader(std::ostream& os) const;

  // For the status dump and tests.
  bool isOpen() const { return static_cast<bool>(fd_); }
  int descriptor() const { return fd_.get(); }
  bool spiPresent() const { return spiPresent_; }
  bool polling() const { return timer_.is_set(); }

 private:
  void OnStatusTimer(Timer*);
  // A request failed with err: ENODEV means a driver without SPI.
  bool NoSpi(int err);

  DriverFd fd_;
  Timer timer_;
  bool spiPresent_ = true;
  // Bit 5 of each channel's line state at the last poll.
  bool bit5Seen_[kChannels] = {};
};

#endif
