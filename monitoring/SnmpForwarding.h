// SnmpForwarding: hands the monitored values to the SNMP agent links. Each
// sendSnmp... operation turns one value (or one record, or one holder list)
// of the data holder into the items of SnmpAgentCtrl, with their index and
// text form; the trap receivers and the stored set-command list go out at
// once. Every agent connect schedules one full push of all values
// (OnDpcSend) for the end of the loop pass, however many agents connected;
// the push takes a share of values a pass (kPushShare over the links
// connected, or kPushShareUs) and goes on in the next, reading
// the values as it reaches them, to every link connected then (a connect
// while it runs starts it again from the beginning). It sends the trap
// receivers and the stored set list first, both at once, and queues the
// values after them, so that a link gets them in that order whatever the
// flush sends between the push's shares.
//
// The monitoring service is one of these: it calls the single operations
// when a probe or a "display" finds a change.
#ifndef MOLVANE_MONITORING_SNMPFORWARDING_H
#define MOLVANE_MONITORING_SNMPFORWARDING_H

#include <string>
#include <vector>

#include "core/Dpc.h"
#include "core/Timer.h"
#include "monitoring/SnmpAgentCtrl.h"

class MonitoringDataHolder;
class FramerDataHolder;
class NetIfDataHolder;
namespace LGCP {
class BoardStatusParams;
class EmPhoneStatusParams;
class TermCounter;
}
namespace MON {
class SnmpSetCommands;
}

class SnmpForwarding : public ISnmpAgentNotify {
 public:
  SnmpForwarding(SnmpAgentCtrl& agentCtrl, MonitoringDataHolder& dataHolder);
  ~SnmpForwarding() override;
  SnmpForwarding(SnmpForwarding const&) = delete;
  SnmpForwarding& operator=(SnmpForwarding const&) = delete;

  void sendSnmpDriverBuild();
  void sendSnmpSoftwareBuild();
  void sendSnmpPowerStatus();
  void sendSnmpControllerStatus();
  void sendSnmpGatewayDip();
  void sendSnmpGatewayConfigVersion();
  void sendSnmpTemperature();
  void sendSnmpStatusBuildVersion();
  void sendSnmpStatusFPGAVersion();
  void sendSnmpStatusBootVersion();
  void sendSnmpStatusBoardVersion();
  void sendSnmpBoardStatus(LGCP::BoardStatusParams const& record);
  void sendSnmpBoardStatuses();
  void sendSnmpEmPhoneStatus(LGCP::EmPhoneStatusParams const& record);
  void sendSnmpEmPhoneStatuses();
  void sendSnmpRouterTermCnt();
  void sendSnmpControllerTermCnt();
  void sendSnmpServerTermCnt();
  void sendSnmpBoardTermCnt();
  void sendSnmpFramerStatus(FramerDataHolder const& holder);
  void sendSnmpFramerStatus();
  void sendSnmpNetIfStatus(NetIfDataHolder const& holder);
  void sendSnmpNetIfStatus();
  void sendSnmpTrapReceivers();
  void sendSnmpCommands();
  void sendSnmpCommands(MON::SnmpSetCommands const& commands);

  // Values (stored set commands, records' items) times links connected
  // the push takes a pass (one value at least).
  static constexpr size_t kPushShare = 4096;
  // And the time a share may take: a step begun is finished.
  static constexpr uint32_t kPushShareUs = 20000;

  // Schedules the full push; the name is not used.
  void OnSnmpAgentConnect(std::string const& name) override;
  // The full push: its first share.
  void OnDpcSend();
  void OnPushTimer(Timer*);

  // A push is scheduled or under way.
  bool push_pending() const { return pushDpc_.is_active() || pushTimer_.is_set(); }

 private:
  // The counters of one owner (1 router, 2 controller, 3 server, 4 boards).
  void sendTermCounters(int owner, SnmpAgentCtrl::MonitoringItemType type);
  void sendTermCounter(int owner, SnmpAgentCtrl::MonitoringItemType type, LGCP::TermCounter const& counter);
  // One share of the push, from where it stands.
  void PushShare();

  SnmpAgentCtrl& agentCtrl_;
  MonitoringDataHolder& dataHolder_;
  Dpc pushDpc_;
  // Where the push stands: its stage and the element of the stage's list.
  int pushStage_ = 0;
  size_t pushAt_ = 0;
  Timer pushTimer_;
};

// The value of the driver-build item from the first line of the voice
// driver's version file: tokens split at spaces, each trimmed; "none" for
// fewer than three, "t1 [t2]" for three, "t1 [t2 t3]" for more.
std::string driverBuildText(std::string const& line);

#endif
