// BusCtl: selects the clock source of the board's TDM bus through
// "/dev/hal" ("clockCfg"). Whenever a controller connects or the link to it
// is lost, the bus goes back to the internal free-running clock. After
// DisableControl ("--disable-clock") the service leaves the clock alone and
// refuses "clockCfg".
#ifndef MOLVANE_HARDWARE_BUSCTL_H
#define MOLVANE_HARDWARE_BUSCTL_H

#include <ostream>

#include "control/CtrlSrv.h"
#include "core/DriverFd.h"

namespace LGCP {
class ClockCfg;
}  // namespace LGCP

class BusCtl : public CtrlSrv::Service {
 public:
  // Sources the service picks itself.
  static constexpr int kFreeRun = 4;
  static constexpr int kExternalDisabled = 5;

  static BusCtl& instance();

  // Tests may build their own; the daemon binds instance().
  BusCtl() = default;
  ~BusCtl() override;

  // For good: the clock is left alone and "clockCfg" refused.
  void DisableControl();

  void OnConnect() override;
  void OnDisconnect() override;
  // Takes "clockCfg" only.
  bool OnCommand(LGCP::Command const& command) override;

  void SetDefaultClock();
  void SetClockSrc(LGCP::ClockCfg const& cfg);
  void DrvSetClkSrc(int source);
  bool IsOpen();

  // "clkctl: "
  void PutHeader(std::ostream& os) const;
  // The log name of a source ("f0".."?2"); the number itself past the table.
  static void PutSourceName(std::ostream& os, int source);

  bool enabled() const { return enabled_; }
  int descriptor() const { return fd_.get(); }

 private:
  DriverFd fd_;
  bool enabled_ = true;
};

#endif
