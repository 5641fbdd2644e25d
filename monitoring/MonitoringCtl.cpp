/*
 * Polls the board and the controller's presence on three timers and passes changes on to the
 * agents. A probe reads its source, hands the value to a setter of the data holder and calls the
 * matching sender of forwarding only when the setter returns true; the value is thus stored before
 * it is sent. Commands from the controller take a second path through OnDisplayCMD, which stores
 * first too. The HAL descriptor is opened on first need and shared by the LED, power and DIP code.
 * Each timer handler sets its own timer again as its last step.
 */
#include "monitoring/MonitoringCtl.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "core/DirScan.h"
#include "core/Driver.h"
#include "core/Event.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/ProcSearch.h"
#include "core/RegularFile.h"
#include "core/TraceCtl.h"
#include "hardware/HalDevice.h"

namespace {

// The first line of a board file, at most 254 characters with its line end
// when that fits; false when the file does not open or is no regular file.
bool readLine(char const* path, std::string& text) {
  FILE* file = RegularFile::OpenForReading(path);
  if (!file) return false;
  char buffer[256] = {};
  // An empty file makes fgets fail; the result is then an empty text with true, and callers store
  // it like any other value.
  if (!std::fgets(buffer, 255, file)) buffer[0] = 0;
  std::fclose(file);
  text = buffer;
  return true;
}

LGCP::POWERStatus powerFromByte(std::uint8_t byte) {
  switch (byte) {
    case 0: return LGCP::POWERStatus(LGCP::POWERStatus::both);
    case 1: return LGCP::POWERStatus(LGCP::POWERStatus::standby);
    case 2: return LGCP::POWERStatus(LGCP::POWERStatus::main);
    case 3: return LGCP::POWERStatus(LGCP::POWERStatus::both);
    default: return LGCP::POWERStatus(LGCP::POWERStatus::unknown);
  }
}

}  // namespace

MonitoringCtl* MonitoringCtl::instance() {
  static MonitoringCtl service;
  return &service;
}

// forwarding is built from agentCtrl and dataHolder, so the class must go on declaring it after
// them: members are built in declaration order. The first background pass comes after 1 s, later
// ones after 60 s.
MonitoringCtl::MonitoringCtl() : forwarding(agentCtrl, dataHolder) {
  bkgTimer.set(1000, &MonitoringCtl::onBkgCheckTimer, this);
  powerTimer.set(2000, &MonitoringCtl::onPowerCheckTimer, this);
  controllerTimer.set(5000, &MonitoringCtl::onControllerCheckTimer, this);
}

MonitoringCtl::~MonitoringCtl() {
  if (halFd >= 0) {
    // The LEDs are put out while the descriptor is still open; after Close there is no device to
    // write to.
    ledMask = 0;
    writeLeds();
    Driver::instance().Close(halFd);
    halFd = -1;
  }
  controllerTimer.reset();
  powerTimer.reset();
  bkgTimer.reset();
  agentCtrl.UnBind();
}

void MonitoringCtl::Configure(IniFile::File& file, int controlPort) {
  agentCtrl.CreateInstances(file["snmpagent"], controlPort);
  agentCtrl.Bind(&forwarding);
}

void MonitoringCtl::OnConnect() {
  // A changed status is already sent by doPowerCheck; the send after it gives the new connection
  // the status when nothing changed.
  doPowerCheck();
  sendPowerStatus();
  doControllerCheck();
}

void MonitoringCtl::OnDisconnect() {
  dataHolder.ClearControllerFiles();
  doControllerCheck();
}

bool MonitoringCtl::OnCommand(LGCP::Command const& command) {
  if (command.id() != LGCP::Command::Id::display) return false;
  OnDisplayCMD(*command.get_display());
  Success();
  return true;
}

void MonitoringCtl::OnDisplayCMD(LGCP::DisplayParams const& params) {
  // Storing comes first, since the senders below without an argument take their data from the
  // holder. A framer report is not stored there and only moves the LEDs.
  dataHolder.setDisplayStatus(params);
  using Id = LGCP::DisplayParams::Id;
  switch (params.id()) {
    case Id::board:
      if (auto const* status = params.get_board()->get_boardStatus()) forwarding.sendSnmpBoardStatus(*status);
      break;
    case Id::snmpTrapReceivers:
      forwarding.sendSnmpTrapReceivers();
      break;
    case Id::framer:
      setFramerLed(*params.get_framer());
      break;
    case Id::emPhone:
      if (auto const* status = params.get_emPhone()->get_phoneStatus()) forwarding.sendSnmpEmPhoneStatus(*status);
      break;
    case Id::controller:
      forwarding.sendSnmpControllerStatus();
      break;
    case Id::termCounter:
      // The counter's owner is not looked at here: whichever counter came, all four senders run.
      forwarding.sendSnmpRouterTermCnt();
      forwarding.sendSnmpControllerTermCnt();
      forwarding.sendSnmpServerTermCnt();
      forwarding.sendSnmpBoardTermCnt();
      break;
    case Id::snmp_set:
      forwarding.sendSnmpCommands(*params.get_snmp_set());
      break;
    default:
      break;
  }
}

bool MonitoringCtl::IsOpen() {
  if (halFd >= 0) return true;
  // The mask is zeroed before the open and written right after it, so mask and LEDs agree before a
  // caller changes bits. After a failed open the next call tries again.
  ledMask = 0;
  halFd = Driver::instance().Open(Hal::kDevice, O_RDWR);
  if (halFd >= 0) {
    writeLeds();
    SetCloexec(halFd);
  }
  return halFd >= 0;
}

void MonitoringCtl::writeLeds() {
  // The driver gets the address of a copy, so the call cannot alter ledMask. The descriptor must
  // be open already.
  std::uint8_t mask = ledMask;
  Driver::instance().Ioctl(halFd, Hal::E1_LED_WRITE, &mask);
}

void MonitoringCtl::setFramerLed(LGCP::FramerInfo const& info) {
  if (!IsOpen()) return;
  int const e = static_cast<int>(info.get_e1().getValue());
  if (e < 0 || e > 3) return;
  // Two bits per port: port 0 has bits 0 and 1, port 3 has bits 6 and 7, which is why e is held to
  // 0..3. For e = 1, low is 0x04 and high is 0x08.
  std::uint8_t const low = static_cast<std::uint8_t>(1u << (2 * e));
  std::uint8_t const high = static_cast<std::uint8_t>(2u << (2 * e));
  if (auto const* link = info.get_info().get_link()) {
    if (*link)
      ledMask &= static_cast<std::uint8_t>(~low);
    else
      ledMask |= low;
  } else if (auto const* line = info.get_info().get_line()) {
    if (*line) {
      // low is set only when the line comes up from off, so a repeated line report does not undo a
      // link report. For port 1 from mask 0: line on gives 0x0C, link on 0x08, line on again
      // leaves 0x08, link off gives 0x0C, line off gives 0.
      if (!(ledMask & high)) ledMask |= low;
      ledMask |= high;
    } else {
      ledMask &= static_cast<std::uint8_t>(~(low | high));
    }
  }
  writeLeds();
}

void MonitoringCtl::sendPowerStatus() {
  LGCP::Signal signal;
  signal.select_power() = dataHolder.powerStatus;
  SendSignal(signal);
}

void MonitoringCtl::onBkgCheckTimer(Timer*) {
  doVersionsCheck();
  doConfigCheck();
  doFramerCheck();
  doTemperatureCheck();
  bkgTimer.set(60000, &MonitoringCtl::onBkgCheckTimer, this);
}

void MonitoringCtl::onPowerCheckTimer(Timer*) {
  doPowerCheck();
  doDipCheck();
  doNetIfCheck();
  powerTimer.set(2000, &MonitoringCtl::onPowerCheckTimer, this);
}

void MonitoringCtl::onControllerCheckTimer(Timer*) {
  doControllerCheck();
  controllerTimer.set(5000, &MonitoringCtl::onControllerCheckTimer, this);
}

void MonitoringCtl::doPowerCheck() {
  if (!IsOpen()) return;
  std::uint8_t byte = 0;
  // A failed read keeps the last stored status and reports no change.
  if (Driver::instance().Ioctl(halFd, Hal::POWER_READ, &byte) < 0) return;
  if (!dataHolder.setPowerStatus(powerFromByte(byte))) return;
  if (traces.monitoring) std::clog << "New power status - " << dataHolder.powerStatus << std::endl;
  sendPowerStatus();
  forwarding.sendSnmpPowerStatus();
}

void MonitoringCtl::doDipCheck() {
  if (!IsOpen()) return;
  std::uint8_t byte = 0;
  if (Driver::instance().Ioctl(halFd, Hal::DIP_READ, &byte) < 0) return;
  if (!dataHolder.setDipValue(byte)) return;
  if (traces.monitoring) std::clog << "New dip - " << static_cast<int>(byte) << std::endl;
  forwarding.sendSnmpGatewayDip();
}

void MonitoringCtl::doNetIfCheck() {
  for (NetIfDataHolder& netIf : dataHolder.netIfs)
    if (netIf.updateNetIf()) forwarding.sendSnmpNetIfStatus(netIf);
}

void MonitoringCtl::doVersionsCheck() {
  struct Source {
    char const* path;
    char const* trace;
    bool (MonitoringDataHolder::*set)(std::string);
    void (SnmpForwarding::*send)();
  };
  // Each row ties a file to its setter and its sender, and the loop treats the rows alike. A file
  // that cannot be read leaves the stored version as it was.
  static Source const sources[] = {
      {"/var/version", "BuildVersion - ", &MonitoringDataHolder::setBuildVersion,
       &SnmpForwarding::sendSnmpStatusBuildVersion},
      {"/var/u-boot-version", "BootVersion - ", &MonitoringDataHolder::setBootVersion,
       &SnmpForwarding::sendSnmpStatusBootVersion},
      {"/var/fpga-version", "FPGAVersion - ", &MonitoringDataHolder::setFPGAVersion,
       &SnmpForwarding::sendSnmpStatusFPGAVersion},
      {"/var/board-version", "BoardVersion - ", &MonitoringDataHolder::setBoardVersion,
       &SnmpForwarding::sendSnmpStatusBoardVersion},
  };
  for (Source const& source : sources) {
    std::string text;
    if (!readLine(source.path, text)) continue;
    if (traces.monitoring) std::clog << source.trace << text << std::endl;
    if ((dataHolder.*source.set)(text)) (forwarding.*source.send)();
  }
}

void MonitoringCtl::doConfigCheck() {
  unsigned long version32 = 0;
  unsigned long long version64 = 0;
  std::string const folder = Paths::resolve("/usr/local/etc/");
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  // The lstat below gets bare entry names, so the folder must be the working directory; the
  // process stays in it afterwards.
  if (chdir(folder.c_str()) != 0) {
    closedir(dir);
    return;
  }
  static bool readErrorLogged = false;
  while (dirent* entry = readEntry(dir, "MonitoringCtl::doConfigCheck", folder, readErrorLogged)) {
    struct stat st;
    if (lstat(entry->d_name, &st) == 0 && S_ISDIR(st.st_mode)) continue;
    std::string const name = entry->d_name;
    if (name.compare(0, 7, "config.") != 0) continue;
    // Compares the first 20 characters only, so names that go on after "bz2" are skipped as well.
    if (name.compare(0, 20, "config.2save.tar.bz2") == 0) continue;
    // Up to 25 characters after "config.": 8 hex digits, one separator, 16 hex digits.
    // "config.0000001a-00000000000000ff" gives 26 and 255. The separator is not checked, and a
    // part that does not parse keeps the value found so far, 0 at the start.
    std::string const cut = name.substr(7, 25);
    {
      std::istringstream in(cut.substr(0, 8));
      unsigned long value = 0;
      if (in >> std::hex >> value) version32 = value;
    }
    // substr throws when its start lies beyond the end, so a short name only supplies the first
    // number.
    if (cut.size() > 9) {
      std::istringstream in(cut.substr(9, 16));
      unsigned long long value = 0;
      if (in >> std::hex >> value) version64 = value;
    }
    if (dataHolder.setConfigVersion(version32, version64)) forwarding.sendSnmpGatewayConfigVersion();
  }
  closedir(dir);
}

void MonitoringCtl::doFramerCheck() {
  for (FramerDataHolder& framer : dataHolder.framers) {
    int fd = RegularFile::Open(framer.path, O_RDONLY);
    if (fd < 0) {
      int const error = errno;
      if (traces.monitoring)
        std::clog << "Error open file: \"" << framer.path << "\" errno=\"" << std::strerror(error) << "\"" << std::endl;
      continue;
    }
    std::vector<unsigned char> data(1024);
    ssize_t n = ::read(fd, data.data(), data.size());
    // Kept before close, which may set errno itself. A read of 0 bytes is no error and leaves
    // errno stale, hence the 0 for strerror below.
    int const error = errno;
    ::close(fd);
    if (n > 0) {
      data.resize(static_cast<size_t>(n));
      if (framer.setFramerStatus(data)) forwarding.sendSnmpFramerStatus(framer);
    } else if (traces.monitoring) {
      std::clog << "Error read file: \"" << framer.path << "\" errno=\"" << std::strerror(n < 0 ? error : 0) << "\""
                << std::endl;
    }
  }
}

void MonitoringCtl::doTemperatureCheck() {
  std::string text;
  if (!readLine("/proc/temperature", text)) return;
  if (traces.monitoring) std::clog << "Temperature - " << text << std::endl;
  // Only the first word counts: "47.5 C" is stored as "47.5", so a change in the rest of the line
  // is not reported.
  size_t const end = text.find_first_of(" \t\n\r\f\v");
  if (dataHolder.setTemperature(end == std::string::npos ? text : text.substr(0, end)))
    forwarding.sendSnmpTemperature();
}

void MonitoringCtl::doControllerCheck() {
  LGCP::ControllerInfo info;
  char text[INET_ADDRSTRLEN] = {};
  // The own address with port 0 is the key of this entry: setControllerStatus matches entries by
  // address text and port.
  if (!inet_ntop(AF_INET, &dataHolder.selfAddress.sin_addr, text, sizeof text)) text[0] = 0;
  info.get_host().get_iaddr() = text;
  info.get_host().get_port() = 0;
  bool connected = false;
  if (!server() || !CheckServerConnection(connected)) connected = false;
  if (!connected) {
    // Without a connection the process search decides: no pid means notrun, a pid means
    // notconnection. The pid found is kept and handed to the next search.
    int const pid = find_proc_by_name("controller", dataHolder.controllerPid);
    dataHolder.controllerPid = pid;
    info.set_status(pid < 1 ? HSP::ControllerStatus::notrun : HSP::ControllerStatus::notconnection);
  } else {
    // While connected, the last status recorded for the own address is handed back, so the poll
    // does not overwrite what a display command reported.
    info.get_status() = dataHolder.selfStatus;
  }
  if (dataHolder.setControllerStatus(info)) forwarding.sendSnmpControllerStatus();
}
