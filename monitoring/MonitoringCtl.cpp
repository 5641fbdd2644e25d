#include "monitoring/MonitoringCtl.h"

#include "asn1/schema/LGCP.h"
#include "core/IniFile.h"

MonitoringCtl* MonitoringCtl::instance() {
  static MonitoringCtl service;
  return &service;
}

MonitoringCtl::MonitoringCtl() = default;

MonitoringCtl::~MonitoringCtl() = default;

// The SNMP agent links are configured here once they exist.
void MonitoringCtl::Configure(IniFile::File&) {}

void MonitoringCtl::OnConnect() {}

void MonitoringCtl::OnDisconnect() {}

bool MonitoringCtl::OnCommand(LGCP::Command const& command) {
  if (command.id() != LGCP::Command::Id::display) return false;
  Success();
  return true;
}
