// MonitoringDataHolder: everything the monitoring service knows about the
// board and the controller, with its mirror files under "/var/monitoring/".
// The probes and the "display" command hand values in; each setter tells
// whether the value changed and writes the matching state file. The SNMP
// forwarding reads the fields directly.
//
// The files are small texts for other software on the board, never read
// back: each is written whole under a temporary name and renamed over the
// old one (FileReplace), so a reader sees the old text or the new one. A
// file whose write failed keeps its old text and is written again at the
// next probe or report.
// Directories are made with the mode value 666 decimal (octal 1232) less the
// umask, which that software expects.
#ifndef MOLVANE_MONITORING_MONITORINGDATAHOLDER_H
#define MOLVANE_MONITORING_MONITORINGDATAHOLDER_H

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <set>
#include <string>

#include "asn1/schema/HSP.h"
#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"
#include "core/INet4Addr.h"
#include "monitoring/FramerDataHolder.h"
#include "monitoring/NetIfDataHolder.h"

class MonitoringDataHolder {
 public:
  // The argument of a file writer: the value to write (null: write nothing).
  struct SaveStatusArg {
    void const* value;
  };
  using Saver = void (MonitoringDataHolder::*)(FILE* file, SaveStatusArg const* arg);

  // Clears the top level of "/var/monitoring/", picks the own address, finds
  // the framer ports and network interfaces, makes the directories.
  MonitoringDataHolder();
  // Clears the top level of "/var/monitoring/" again.
  ~MonitoringDataHolder();
  MonitoringDataHolder(MonitoringDataHolder const&) = delete;
  MonitoringDataHolder& operator=(MonitoringDataHolder const&) = delete;

  // Setters that tell whether the stored value changed.
  bool setDipValue(int value);
  bool setPowerStatus(LGCP::POWERStatus const& status);
  bool setConfigVersion(unsigned long version32, unsigned long long version64);
  bool setTemperature(std::string text);
  bool setBuildVersion(std::string text);
  bool setFPGAVersion(std::string text);
  bool setBootVersion(std::string text);
  bool setBoardVersion(std::string text);
  // True when the entry changed and its host is the own address.
  bool setControllerStatus(LGCP::ControllerInfo const& info);

  void setBoardStatus(LGCP::BoardInfo const& info);
  void setEmPhoneInfo(LGCP::EmPhoneInfo const& info);
  void setTermCounter(LGCP::TermCounter const& counter);
  void setSnmpTrapReceivers(ASN1::SEQUENCE_OF<ASN1::IA5String> const& list);
  void setSnmpCommands(MON::SnmpSetCommands const& commands);
  // The "display" command: dispatches on the alternative.
  void setDisplayStatus(LGCP::DisplayParams const& params);
  // Does nothing.
  void setFramerStatusChanged(LGCP::FramerInfo const& info);

  // File operations. Paths are board paths.
  void ClearMonitorFiles();
  // Removes the board files and forgets the board list.
  void ClearControllerFiles();
  void CheckForMonDir(char const* path);
  // Makes "/var/monitoring/controller/" and the address's directory; for the
  // own address also the "self" link (replacing one that points elsewhere).
  void CheckForMonControllerDir(INet4::Addr const& address);
  // Runs writer on the new content of path and puts it in place whole; false
  // (the "FAIL create temporary file" line, the old file left) when any step
  // failed.
  bool SaveStatusToFile(char const* path, Saver writer, SaveStatusArg const* arg);

  void DipStatusSaver(FILE* file, SaveStatusArg const* arg);
  void PowerStatusSaver(FILE* file, SaveStatusArg const* arg);
  void ConfigVersionSaver(FILE* file, SaveStatusArg const* arg);
  void BoardStatusSaver(FILE* file, SaveStatusArg const* arg);
  void PhoneStatusSaver(FILE* file, SaveStatusArg const* arg);
  void TermCounterSaver(FILE* file, SaveStatusArg const* arg);
  void ControllerStatusSaver(FILE* file, SaveStatusArg const* arg);
  void StringParamSaver(FILE* file, SaveStatusArg const* arg);
  void BoardChannelStatusSaver(FILE* file, SaveStatusArg const* arg);

  INet4::Addr selfAddress;
  HSP::ControllerStatus selfStatus;
  int controllerPid = -1;
  std::list<LGCP::ControllerInfo> controllers;
  LGCP::POWERStatus powerStatus;
  std::list<LGCP::BoardStatusParams> boards;
  std::list<LGCP::EmPhoneStatusParams> emPhones;
  std::list<LGCP::TermCounter> termCounters;
  std::list<std::string> trapReceivers;
  int dip = -1;
  std::uint64_t configVersion64 = ~std::uint64_t(0);
  std::uint32_t configVersion32 = ~std::uint32_t(0);
  std::string temperature;
  std::string buildVersion;
  std::string fpgaVersion;
  std::string bootVersion;
  std::string boardVersion;
  // The set values in the order they were first stored, as the full push
  // sends them; an incoming value replaces the one of its identity.
  MON::SnmpSetCommands snmpCommands;
  std::string lastSetValue;
  std::list<FramerDataHolder> framers;
  std::list<NetIfDataHolder> netIfs;

 private:
  void mergeBoard(LGCP::BoardStatusParams const& record);
  void mergeEmPhone(LGCP::EmPhoneStatusParams const& record);
  void saveSnmpValue(MON::IniName const& name, std::string const& value);

  // The identity two set values are the same value by: both an oid, or both
  // an ini name (section, name, index). No identity for any other id.
  struct SnmpIdentity {
    bool byOid = false;
    std::string oidOrSection;
    std::string name;
    long long index = 0;
    bool operator<(SnmpIdentity const& o) const;
  };
  static bool snmpIdentity(MON::SnmpSetCommandId const& id, SnmpIdentity& key);
  // The stored value of that identity (the first stored, when several), or
  // null. The index follows what was appended to the list since, and is
  // made again when the list was cut or a position no longer matches.
  MON::SnmpSetCommand* findSnmpCommand(SnmpIdentity const& key, MON::SnmpSetCommandId const& id);
  void indexSnmpCommands(bool anew);
  // One attempt of SaveStatusToFile: 0 or the errno of the failed step.
  int writeFile(char const* path, Saver writer, SaveStatusArg const* arg);
  // mkdir with the directory mode; when a folder above is gone, the folders
  // made at start are made again first. 0 or the errno.
  int makeDir(std::string const& path);
  // Makes "/var/monitoring/" and its "term_cnts/" when gone; true when it
  // made one.
  bool remakeStartDirs();

  // Board paths whose last write failed.
  std::set<std::string> unsaved_;
  // Position in snmpCommands of each identity; the first snmpIndexed_
  // entries are in it.
  std::map<SnmpIdentity, unsigned> snmpIndex_;
  unsigned snmpIndexed_ = 0;
};

#endif
