// MonitoringCtl: the monitoring command service. It takes the controller's
// "display" command (board, framer, phone, controller and counter records)
// and answers it. It is bound last among the command services and is
// reached through instance().
#ifndef MOLVANE_MONITORING_MONITORINGCTL_H
#define MOLVANE_MONITORING_MONITORINGCTL_H

#include <ostream>

#include "control/CtrlSrv.h"

namespace IniFile {
class File;
}

class MonitoringCtl : public CtrlSrv::Service {
 public:

  // The process-wide service, built on first use.
  static MonitoringCtl* instance();

  ~MonitoringCtl() override;

  // Reads the service's sections of the configuration file.
  void Configure(IniFile::File& file);

  void OnConnect() override;
  void OnDisconnect() override;
  // Takes "display" only, and answers it.
  bool OnCommand(LGCP::Command const& command) override;

  // "monitoring: ".
  void PutHeader(std::ostream& os) const { os << "monitoring: "; }

 private:
  MonitoringCtl();
};

#endif
