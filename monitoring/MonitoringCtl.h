// MonitoringCtl: the monitoring service. It polls the board on three timers
// (versions, configuration, E1 framers and temperature every minute; power,
// DIP switch and interfaces every 2 s; controller presence every 5 s),
// keeps the values in its data holder (which mirrors them under
// "/var/monitoring/"), forwards every change to the SNMP agents, takes the
// controller's "display" command, drives the E1 LEDs through "/dev/hal" and
// sends the "power" signal. It is bound last among the command services and
// is reached through instance().
#ifndef MOLVANE_MONITORING_MONITORINGCTL_H
#define MOLVANE_MONITORING_MONITORINGCTL_H

#include <cstdint>
#include <ostream>

#include "control/CtrlSrv.h"
#include "core/Timer.h"
#include "monitoring/MonitoringDataHolder.h"
#include "monitoring/SnmpAgentCtrl.h"
#include "monitoring/SnmpForwarding.h"

namespace IniFile {
class File;
}
namespace LGCP {
class DisplayParams;
class FramerInfo;
}

class MonitoringCtl : public CtrlSrv::Service {
 public:
  // The process-wide service, built on first use.
  static MonitoringCtl* instance();

  ~MonitoringCtl() override;

  // Creates the agent links of the "snmpagent" sections; controlPort is the
  // control listener's, which no link may reach.
  void Configure(IniFile::File& file, int controlPort = 0);

  // Power check and "power" signal, then the presence check.
  void OnConnect() override;
  // Drops the controller's board files, then the presence check.
  void OnDisconnect() override;
  // Takes "display" only, and answers it.
  bool OnCommand(LGCP::Command const& command) override;

  // "monitoring: ".
  void PutHeader(std::ostream& os) const { os << "monitoring: "; }

  void OnDisplayCMD(LGCP::DisplayParams const& params);
  // Opens "/dev/hal" when it is not open (all E1 LEDs off then).
  bool IsOpen();
  void setFramerLed(LGCP::FramerInfo const& info);
  void sendPowerStatus();

  void onBkgCheckTimer(Timer*);
  void onPowerCheckTimer(Timer*);
  void onControllerCheckTimer(Timer*);

  void doPowerCheck();
  void doDipCheck();
  void doNetIfCheck();
  void doVersionsCheck();
  void doConfigCheck();
  void doFramerCheck();
  void doTemperatureCheck();
  void doControllerCheck();

  MonitoringDataHolder& data() { return dataHolder; }
  SnmpAgentCtrl& agents() { return agentCtrl; }
  std::uint8_t ledMaskValue() const { return ledMask; }

 private:
  MonitoringCtl();
  void writeLeds();

  int halFd = -1;
  MonitoringDataHolder dataHolder;
  SnmpAgentCtrl agentCtrl;
  SnmpForwarding forwarding;
  Timer bkgTimer;
  Timer powerTimer;
  Timer controllerTimer;
  std::uint8_t ledMask = 0;
};

#endif
