/*
 * Turns clock requests into one ioctl on the HAL device. Connects, disconnects and "clockCfg"
 * commands all lead to SetClockSrc, which reduces a configuration to a single source number and
 * passes it to DrvSetClkSrc. The descriptor is opened on first need and kept in fd_. The enabled_
 * flag is tested in the three service callbacks and again before a first open.
 */
#include "hardware/BusCtl.h"

#include <fcntl.h>

#include <iostream>

#include "asn1/ASN1.h"
#include "asn1/schema/LGCP.h"
#include "core/Log.h"
#include "hardware/HalDevice.h"
#include "hardware/spiCtrl.h"

BusCtl& BusCtl::instance() {
  static BusCtl ctl;
  return ctl;
}

BusCtl::~BusCtl() = default;

void BusCtl::DisableControl() {
  std::clog << "clock control disabled." << std::endl;
  enabled_ = false;
}

void BusCtl::OnConnect() {
  if (enabled_) SetDefaultClock();
}

void BusCtl::OnDisconnect() {
  if (enabled_) SetDefaultClock();
}

// Returns false when the command carries no clockCfg, and true once Error or Success has answered
// it.
bool BusCtl::OnCommand(LGCP::Command const& command) {
  LGCP::ClockCfg const* cfg = command.get_clockCfg();
  if (!cfg) return false;
  if (!enabled_) {
    Error(LGCP::ErrorCause::unsupported);
    return true;
  }
  SetClockSrc(*cfg);
  Success();
  return true;
}

void BusCtl::PutHeader(std::ostream& os) const { os << "clkctl: "; }

void BusCtl::PutSourceName(std::ostream& os, int source) {
  static const char* const names[] = {"f0", "f1", "f2", "f3", "freerun", "X3", "?1", "?2"};
  if (source >= 0 && source < static_cast<int>(sizeof names / sizeof names[0]))
    os << names[source];
  else
    os << source;
}

bool BusCtl::IsOpen() {
  // An open descriptor is reused. A failed open leaves fd_ empty, so the next call tries again.
  if (fd_) return true;
  if (!enabled_) return false;
  // The driver seam opens every descriptor close-on-exec.
  fd_ = DriverFd::Open(Hal::kDevice, O_RDWR);
  return static_cast<bool>(fd_);
}

void BusCtl::SetDefaultClock() {
  LGCP::ClockCfg cfg;
  cfg.set_clkSel0(LGCP::ClkSel0::internal);
  cfg.set_bextEn(LGCP::BExtEn::disabled);
  // SetClockSrc does not read the source when clkSel0 is internal, so -1 only fills the field.
  cfg.set_source(-1);
  SetClockSrc(cfg);
}

void BusCtl::SetClockSrc(LGCP::ClockCfg const& cfg) {
  if (!IsOpen()) {
    // No BRI line may stay clock master on a clock we cannot set.
    spiCtrl::instance()->clock(-1);
    Log::error(*this) << "set clock source fail: code 1." << std::endl;
    return;
  }
  Log::error(*this) << "set clock source cmd: " << cfg << std::endl;
  int source;
  if (cfg.get_clkSel0().getValue() == LGCP::ClkSel0::internal) {
    source = kFreeRun;
  } else if (cfg.get_bextEn().getValue() == LGCP::BExtEn::enabled) {
    // With the external clock enabled, source 2 is sent as 2 and logged as "f2". A negative source
    // returns early and leaves the current clock as it is.
    source = cfg.get_source().getValue();
    if (source < 0) return;
  } else {
    source = kExternalDisabled;
  }
  DrvSetClkSrc(source);
}

void BusCtl::DrvSetClkSrc(int source) {
  if (!IsOpen()) {
    Log::error(*this) << "device open error" << std::endl;
    return;
  }
  Hal::ClockSource r{source};
  if (fd_.Ioctl(Hal::HW_CLOCK_SELECT, &r) < 0) {
    Log::error(*this) << "HW_CLOCK_SELECT fail." << std::endl;
    return;
  }
  Log::error(*this) << "clock source = ";
  PutSourceName(std::cerr, source);
  std::cerr << std::endl;
}
