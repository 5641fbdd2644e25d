/*
 * Holds the last reported monitoring values and mirrors many of them into small files. The probes'
 * setters compare, store and return whether the value changed; the file behind a value is written
 * through SaveStatusToFile, which calls the saver it is given. Records that arrive as commands are
 * merged into lists by a key such as board position or phone id. A path whose write failed stays
 * in unsaved_, which the scalar setters and the controller status consult to write it again. The
 * files are cleared at construction and destruction, and the start folders are remade when a write
 * or mkdir finds them gone.
 */
#include "monitoring/MonitoringDataHolder.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <sstream>
#include <tuple>

#include "core/DirScan.h"
#include "core/FileReplace.h"
#include "core/Interfaces.h"
#include "core/Paths.h"
#include "core/TraceCtl.h"

namespace {

char const kMonDir[] = "/var/monitoring/";
char const kTermDir[] = "/var/monitoring/term_cnts/";
char const kControllerDir[] = "/var/monitoring/controller/";
char const kSelfLink[] = "/var/monitoring/controller/self";
char const kDipFile[] = "/var/monitoring/dip";
char const kPowerFile[] = "/var/monitoring/powerstatus";
char const kConfigVersionFile[] = "/var/monitoring/config_version";
char const kFramerPath[] = "/proc/driver/hdlc/peb22554/";

// 666 in decimal (octal 1232): what the readers of these directories expect.
mode_t const kDirMode = 666;

// A path counts as a directory only if it can be opened as one; one that cannot be opened is
// treated like a missing one.
bool isDirectory(std::string const& path) {
  DIR* dir = ::opendir(Paths::resolve(path).c_str());
  if (!dir) return false;
  ::closedir(dir);
  return true;
}

// Dotted quad, no port.
std::string dotted(INet4::Addr const& address) {
  char buf[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &address.sin_addr, buf, sizeof buf)) buf[0] = '\0';
  return buf;
}

// The line feed is written for an empty string too, so the fields after it keep their line numbers
// in the file.
void writeOctets(FILE* file, ASN1::OCTET_STRING const& octets) {
  if (!octets.empty()) std::fwrite(octets.data(), 1, octets.size(), file);
  std::fputc('\n', file);
}

// Compares by oid when both ids have one, else by all three parts of the name. An id by oid and
// one by name do not match, since one of the two name pointers is then null.
bool sameIdentity(MON::SnmpSetCommandId const& a, MON::SnmpSetCommandId const& b) {
  if (a.get_oid() && b.get_oid()) return *a.get_oid() == *b.get_oid();
  MON::IniName const* x = a.get_name();
  MON::IniName const* y = b.get_name();
  return x && y && x->get_section() == y->get_section() && x->get_name() == y->get_name() &&
         x->get_index().getValue() == y->get_index().getValue();
}

}  // namespace

MonitoringDataHolder::MonitoringDataHolder() {
  // Removes what an earlier run left before anything new is written. It can take an empty
  // term_cnts folder with it, so the folders are made at the end of the constructor.
  ClearMonitorFiles();

  std::list<INet4::Addr> addresses;
  // The first private address becomes the own address, loopback when there is none.
  // setControllerStatus recognises the own controller by it.
  if (Net::ifconfig(addresses, Net::ifconfig_private) > 0) {
    selfAddress = addresses.front();
  } else {
    selfAddress.Reset();
    selfAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  selfAddress.sin_port = 0;

  // A port without a driver file at this moment gets no holder and is not probed later. The index
  // runs from 1, so port 0 becomes framer 1.
  for (int port = 0; port < 4; ++port) {
    std::string path = kFramerPath + std::to_string(port);
    struct stat st;
    if (::stat(Paths::resolve(path).c_str(), &st) == 0) framers.emplace_back(port + 1, path);
  }

  int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 255);
  if (fd >= 0) {
    // Indexes 0 to 15 are asked one by one; the ioctl fails for an index without an interface, so
    // gaps are skipped. If the socket cannot be opened, this adds no interface.
    for (int index = 0; index < 16; ++index) {
      ifreq request;
      std::memset(&request, 0, sizeof request);
      request.ifr_ifindex = index;
      if (::ioctl(fd, SIOCGIFNAME, &request) == 0) {
        request.ifr_name[IFNAMSIZ - 1] = '\0';
        netIfs.emplace_back(index, request.ifr_name);
      }
    }
    ::close(fd);
  }

  // The outer folder comes first, because mkdir makes one level only.
  CheckForMonDir(kMonDir);
  CheckForMonDir(kTermDir);
}

MonitoringDataHolder::~MonitoringDataHolder() { ClearMonitorFiles(); }

// The scalar files are written on a change, and again at the next probe
// while their last write failed.
bool MonitoringDataHolder::setDipValue(int value) {
  // The result speaks of the value, not of the file: a write repeated after a failure returns
  // false, so the caller does not forward the same value twice.
  bool const changed = value != dip;
  dip = value;
  if (changed || unsaved_.count(kDipFile)) SaveStatusToFile(kDipFile, &MonitoringDataHolder::DipStatusSaver, nullptr);
  return changed;
}

bool MonitoringDataHolder::setPowerStatus(LGCP::POWERStatus const& status) {
  bool const changed = status.getValue() != powerStatus.getValue();
  powerStatus.setValue(status.getValue());
  if (changed || unsaved_.count(kPowerFile))
    SaveStatusToFile(kPowerFile, &MonitoringDataHolder::PowerStatusSaver, nullptr);
  return changed;
}

bool MonitoringDataHolder::setConfigVersion(unsigned long version32, unsigned long long version64) {
  // Cut to the stored width before comparing: unsigned long may be wider than 32 bits, and an
  // uncut value could then differ from the stored one at each probe.
  std::uint32_t a = static_cast<std::uint32_t>(version32);
  std::uint64_t b = static_cast<std::uint64_t>(version64);
  bool const changed = a != configVersion32 || b != configVersion64;
  configVersion32 = a;
  configVersion64 = b;
  if (changed || unsaved_.count(kConfigVersionFile))
    SaveStatusToFile(kConfigVersionFile, &MonitoringDataHolder::ConfigVersionSaver, nullptr);
  return changed;
}

namespace {
// On a change the two texts are swapped, so text holds the old value afterwards; the setters below
// pass their own by-value copy.
bool setText(std::string& field, std::string& text) {
  if (field == text) return false;
  field.swap(text);
  return true;
}
}  // namespace

bool MonitoringDataHolder::setTemperature(std::string text) { return setText(temperature, text); }
bool MonitoringDataHolder::setBuildVersion(std::string text) { return setText(buildVersion, text); }
bool MonitoringDataHolder::setFPGAVersion(std::string text) { return setText(fpgaVersion, text); }
bool MonitoringDataHolder::setBootVersion(std::string text) { return setText(bootVersion, text); }
bool MonitoringDataHolder::setBoardVersion(std::string text) { return setText(boardVersion, text); }

bool MonitoringDataHolder::setControllerStatus(LGCP::ControllerInfo const& info) {
  INet4::Addr address;
  int port = 0;
  if (!address.Assign(info.get_host().get_iaddr(), &port)) address.sin_addr.s_addr = 0;
  int status = info.get_status().getValue();
  bool self = address.IsEqual(selfAddress);
  // Kept apart from the list because MonitoringCtl::doControllerCheck hands this status back while
  // the controller is connected.
  if (self) selfStatus.setValue(status);

  LGCP::ControllerInfo* entry = nullptr;
  for (LGCP::ControllerInfo& c : controllers) {
    if (c.get_host().get_iaddr() == info.get_host().get_iaddr() &&
        c.get_host().get_port().getValue() == info.get_host().get_port().getValue())
      entry = &c;
  }
  // A new pair of address and port counts as changed, so its file is written at first sight.
  bool changed = true;
  if (entry) {
    changed = entry->get_status().getValue() != status;
    entry->get_status().setValue(status);
  } else {
    controllers.push_back(info);
  }
  std::string const path = kControllerDir + dotted(address) + "/status";
  // Unchanged: written again only while its last write failed.
  if (!changed && !unsaved_.count(path)) return false;

  if (changed && traces.monitoring)
    std::clog << "New controller " << dotted(address) << " status - " << info.get_status().getName() << std::endl;
  // The folder must exist before the status file is written; for the own address this call also
  // sets the self link.
  CheckForMonControllerDir(address);
  SaveStatusArg arg{&info.get_status()};
  SaveStatusToFile(path.c_str(), &MonitoringDataHolder::ControllerStatusSaver, &arg);
  // A change at another controller is stored and written, yet returns false: only the own
  // controller's change is reported to the caller.
  return changed && self;
}

void MonitoringDataHolder::setBoardStatus(LGCP::BoardInfo const& info) {
  LGCP::BoardStatusParams const* record = info.get_boardStatus();
  if (!record) return;
  std::string path = "/var/monitoring/board" + std::to_string(record->get_position().getValue());
  // The saver gets the record as an untyped pointer. It has to live only through the next call,
  // which runs the saver before it returns.
  SaveStatusArg arg{record};
  SaveStatusToFile(path.c_str(), &MonitoringDataHolder::BoardStatusSaver, &arg);
  // Kept whatever became of the file, so a reconnecting agent still gets it.
  mergeBoard(*record);
}

// The position is the key: a known board gets its status, version and type replaced, an unknown
// one is appended.
void MonitoringDataHolder::mergeBoard(LGCP::BoardStatusParams const& record) {
  for (LGCP::BoardStatusParams& b : boards) {
    if (b.get_position().getValue() == record.get_position().getValue()) {
      b.get_status() = record.get_status();
      b.get_version() = record.get_version();
      b.get_type() = record.get_type();
      return;
    }
  }
  boards.push_back(record);
}

void MonitoringDataHolder::setEmPhoneInfo(LGCP::EmPhoneInfo const& info) {
  LGCP::EmPhoneStatusParams const* record = info.get_phoneStatus();
  if (!record) return;
  std::string path = "/var/monitoring/emphone" + std::to_string(record->get_id().getValue());
  SaveStatusArg arg{record};
  SaveStatusToFile(path.c_str(), &MonitoringDataHolder::PhoneStatusSaver, &arg);
  mergeEmPhone(*record);
}

// The same scheme with the phone id as key. A field added to the record must be copied here too,
// or a known phone keeps its first value.
void MonitoringDataHolder::mergeEmPhone(LGCP::EmPhoneStatusParams const& record) {
  for (LGCP::EmPhoneStatusParams& p : emPhones) {
    if (p.get_id().getValue() == record.get_id().getValue()) {
      p.get_panelSV() = record.get_panelSV();
      p.get_ctrlSV() = record.get_ctrlSV();
      p.get_fpgaSV() = record.get_fpgaSV();
      p.get_status() = record.get_status();
      p.get_powerStatus() = record.get_powerStatus();
      p.get_mode() = record.get_mode();
      p.get_hookStatus() = record.get_hookStatus();
      p.get_baseStatus() = record.get_baseStatus();
      return;
    }
  }
  emPhones.push_back(record);
}

// The owner picks the file: an extBoard counter with ownerId 3 goes to term_cnts/board3. An
// extBoard counter without ownerId, or an owner not listed, leaves path empty and is kept in the
// list only.
void MonitoringDataHolder::setTermCounter(LGCP::TermCounter const& counter) {
  std::string path;
  switch (counter.get_owner().getValue()) {
    case LGCP::TermCounterOwner::router: path = "/var/monitoring/term_cnts/router"; break;
    case LGCP::TermCounterOwner::controller: path = "/var/monitoring/term_cnts/controller"; break;
    case LGCP::TermCounterOwner::server: path = "/var/monitoring/term_cnts/server"; break;
    case LGCP::TermCounterOwner::extBoard:
      if (counter.has_ownerId())
        path = "/var/monitoring/term_cnts/board" + std::to_string(counter.get_ownerId().getValue());
      break;
    default: break;
  }
  if (!path.empty()) {
    int cnt = counter.get_cnt().getValue();
    SaveStatusArg arg{&cnt};
    SaveStatusToFile(path.c_str(), &MonitoringDataHolder::TermCounterSaver, &arg);
  }

  // An entry without ownerId takes any counter of its owner; a counter
  // without ownerId never matches an entry that has one (it is appended).
  for (LGCP::TermCounter& t : termCounters) {
    if (t.get_owner().getValue() != counter.get_owner().getValue()) continue;
    bool match = !t.has_ownerId() ||
                 (counter.has_ownerId() && t.get_ownerId().getValue() == counter.get_ownerId().getValue());
    if (match) {
      t.get_cnt().setValue(counter.get_cnt().getValue());
      return;
    }
  }
  termCounters.push_back(counter);
}

void MonitoringDataHolder::setSnmpTrapReceivers(ASN1::SEQUENCE_OF<ASN1::IA5String> const& list) {
  if (traces.monitoring) {
    std::clog << "Trap receivers:";
    list.print_on(std::clog);
    std::clog << std::endl;
  }
  // The new list replaces the old one as a whole; an empty list leaves no receivers.
  trapReceivers.clear();
  for (ASN1::IA5String const& text : list) trapReceivers.push_back(text);
}

bool MonitoringDataHolder::SnmpIdentity::operator<(SnmpIdentity const& o) const {
  // byOid is compared first, so an oid and a section name with the same text stay different keys.
  return std::tie(byOid, oidOrSection, name, index) < std::tie(o.byOid, o.oidOrSection, o.name, o.index);
}

bool MonitoringDataHolder::snmpIdentity(MON::SnmpSetCommandId const& id, SnmpIdentity& key) {
  if (ASN1::IA5String const* oid = id.get_oid()) {
    // Each branch writes all four fields, because setSnmpCommands reuses one key object and a
    // leftover name or index would make it a different key.
    key.byOid = true;
    key.oidOrSection = *oid;
    key.name.clear();
    key.index = 0;
    return true;
  }
  if (MON::IniName const* name = id.get_name()) {
    key.byOid = false;
    key.oidOrSection = name->get_section();
    key.name = name->get_name();
    key.index = name->get_index().getValue();
    return true;
  }
  return false;
}

void MonitoringDataHolder::indexSnmpCommands(bool anew) {
  auto const& stored = snmpCommands.get_commands();
  // The index maps an identity to its position in the stored list and normally grows with it. A
  // list shorter than the part already indexed means the positions no longer hold, so the index is
  // built from the start.
  if (anew || stored.size() < snmpIndexed_) {
    snmpIndex_.clear();
    snmpIndexed_ = 0;
  }
  SnmpIdentity key;
  // Resumes after the last indexed entry. emplace keeps the first position of an identity that
  // occurs twice, and entries without an identity are counted but not indexed.
  for (; snmpIndexed_ < stored.size(); ++snmpIndexed_)
    if (snmpIdentity(stored[snmpIndexed_].get_id(), key)) snmpIndex_.emplace(key, snmpIndexed_);
}

MON::SnmpSetCommand* MonitoringDataHolder::findSnmpCommand(SnmpIdentity const& key,
                                                         MON::SnmpSetCommandId const& id) {
  auto& stored = snmpCommands.get_commands();
  // The first pass only brings the index up to date. If the entry at the found position turns out
  // to be another one, the second pass builds the index anew. A key missing from the index ends
  // the search at once.
  for (bool anew : {false, true}) {
    indexSnmpCommands(anew);
    auto at = snmpIndex_.find(key);
    if (at == snmpIndex_.end()) return nullptr;
    if (at->second < stored.size() && sameIdentity(stored[at->second].get_id(), id)) return &stored[at->second];
  }
  return nullptr;
}

void MonitoringDataHolder::setSnmpCommands(MON::SnmpSetCommands const& commands) {
  auto& stored = snmpCommands.get_commands();
  SnmpIdentity key;
  for (MON::SnmpSetCommand const& c : commands.get_commands()) {
    bool const known = snmpIdentity(c.get_id(), key);
    // found points into the stored list; it is used before a push_back can move the entries.
    MON::SnmpSetCommand* found = known ? findSnmpCommand(key, c.get_id()) : nullptr;
    if (found) {
      found->get_value() = c.get_value();
    } else {
      stored.push_back(c);
      // Indexes the new entry at once; the same identity later in this batch then updates it. A
      // command with neither oid nor name is appended each time.
      indexSnmpCommands(false);
    }
    // Only a command by name has a file; one by oid lives in the list alone.
    if (MON::IniName const* name = c.get_id().get_name()) saveSnmpValue(*name, c.get_value());
  }
}

void MonitoringDataHolder::saveSnmpValue(MON::IniName const& name, std::string const& value) {
  std::string const& section = name.get_section();
  std::string const& item = name.get_name();
  std::string index = std::to_string(name.get_index().getValue());
  // The names come from the controller link: nothing but one path element
  // each, or the value could be written anywhere on the board.
  if (!Paths::isPlainName(section) || !Paths::isPlainName(item)) {
    std::clog << "FAIL refuse monitoring file <" << Paths::printable(section) << "/" << index << "/"
              << Paths::printable(item)
              << ">" << std::endl;
    return;
  }
  // Section "net", index 2 and item "mask" give /var/monitoring/net/2/mask. The section folder is
  // made before the index folder inside it.
  std::string sectionDir = kMonDir + section;
  std::string indexDir = sectionDir + "/" + index;
  CheckForMonDir(sectionDir.c_str());
  CheckForMonDir(indexDir.c_str());
  std::string path = indexDir + "/" + item;
  lastSetValue = value;
  SaveStatusArg arg{&lastSetValue};
  SaveStatusToFile(path.c_str(), &MonitoringDataHolder::StringParamSaver, &arg);
}

void MonitoringDataHolder::setDisplayStatus(LGCP::DisplayParams const& params) {
  using Id = LGCP::DisplayParams::Id;
  switch (params.id()) {
    case Id::board: setBoardStatus(*params.get_board()); break;
    case Id::snmpTrapReceivers: setSnmpTrapReceivers(*params.get_snmpTrapReceivers()); break;
    // Framer reports are not kept here: MonitoringCtl turns them into LED states, and the framer
    // fields are filled from the driver file.
    case Id::framer: break;
    case Id::emPhone: setEmPhoneInfo(*params.get_emPhone()); break;
    case Id::controller: setControllerStatus(*params.get_controller()); break;
    case Id::termCounter: setTermCounter(*params.get_termCounter()); break;
    case Id::snmp_set: setSnmpCommands(*params.get_snmp_set()); break;
    default: break;
  }
}

void MonitoringDataHolder::setFramerStatusChanged(LGCP::FramerInfo const&) {}

void MonitoringDataHolder::ClearMonitorFiles() {
  std::string dirPath = Paths::resolve(kMonDir);
  DIR* dir = ::opendir(dirPath.c_str());
  if (!dir) return;
  static bool readErrorLogged = false;
  while (dirent* entry = readEntry(dir, "MonitoringDataHolder::ClearMonitorFiles", dirPath, readErrorLogged)) {
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
    // std::remove also takes empty directories; one that still has entries stays.
    std::remove((dirPath + entry->d_name).c_str());
  }
  ::closedir(dir);
}

void MonitoringDataHolder::ClearControllerFiles() {
  std::string dirPath = Paths::resolve(kMonDir);
  DIR* dir = ::opendir(dirPath.c_str());
  if (!dir) return;
  static bool readErrorLogged = false;
  while (dirent* entry = readEntry(dir, "MonitoringDataHolder::ClearControllerFiles", dirPath, readErrorLogged)) {
    // Only names starting with "board" directly in this folder go, together with the board list;
    // phones, term counters and controller states stay.
    if (std::strncmp(entry->d_name, "board", 5) != 0) continue;
    if (traces.monitoring) std::clog << "remove monitoring info: " << entry->d_name << std::endl;
    std::remove((dirPath + entry->d_name).c_str());
  }
  ::closedir(dir);
  boards.clear();
}

// True only when a folder was really made, which tells the callers that a second try makes sense.
// The order matters: term_cnts lies inside the first folder.
bool MonitoringDataHolder::remakeStartDirs() {
  bool made = false;
  for (char const* dir : {kMonDir, kTermDir})
    if (!isDirectory(dir) && ::mkdir(Paths::resolve(dir).c_str(), kDirMode) == 0) made = true;
  return made;
}

int MonitoringDataHolder::makeDir(std::string const& path) {
  std::string const host = Paths::resolve(path);
  if (::mkdir(host.c_str(), kDirMode) == 0) return 0;
  // ENOENT means that a parent is missing. Only the two start folders can be remade, so a path
  // below another missing folder still fails.
  if (errno == ENOENT && remakeStartDirs() && ::mkdir(host.c_str(), kDirMode) == 0) return 0;
  return errno;
}

void MonitoringDataHolder::CheckForMonDir(char const* path) {
  if (isDirectory(path)) return;
  if (int error = makeDir(path))
    std::clog << "FAIL create monitoring catalog <" << path << "> with code=" << error << std::endl;
}

void MonitoringDataHolder::CheckForMonControllerDir(INet4::Addr const& address) {
  if (!isDirectory(kControllerDir)) {
    if (int error = makeDir(kControllerDir)) {
      std::clog << "FAIL create monitoring catalog <" << kControllerDir << "> with code=" << error << std::endl;
      return;
    }
    if (!isDirectory(kControllerDir)) return;
  }
  std::string path = (kControllerDir + dotted(address)).substr(0, 254);
  if (!isDirectory(path)) {
    if (int error = makeDir(path))
      std::clog << "FAIL create monitoring catalog <" << path << "> with code=" << error << std::endl;
  }
  // Other controllers just get their folder; the self link belongs to the own address.
  if (!address.IsEqual(selfAddress)) return;
  // The link may be left from a run with another own address: replace it
  // unless it already points here.
  std::string target = Paths::resolve(path);
  std::string link = Paths::resolve(kSelfLink);
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the text is built from the returned length. A negative
  // result means no link was read, and nothing is unlinked.
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == target) return;
  if (n >= 0) ::unlink(link.c_str());
  if (::symlink(target.c_str(), link.c_str()) != 0)
    std::clog << "FAIL create symlink to monitoring catalog <" << path << "> with code=" << errno << std::endl;
}

int MonitoringDataHolder::writeFile(char const* path, Saver writer, SaveStatusArg const* arg) {
  // Commit runs even when no stream could be opened, and error() is asked last, so that its code
  // stands for the whole attempt.
  FileReplace file(path);
  if (FILE* stream = file.stream()) (this->*writer)(stream, arg);
  file.Commit();
  return file.error();
}

bool MonitoringDataHolder::SaveStatusToFile(char const* path, Saver writer, SaveStatusArg const* arg) {
  int error = writeFile(path, writer, arg);
  // A folder made at start that is gone is made again.
  if (error == ENOENT && remakeStartDirs()) error = writeFile(path, writer, arg);
  if (error != 0) {
    std::clog << "FAIL create temporary file <" << path << "> with code=" << error << std::endl;
    // Remembered by path until a later write succeeds. Board, phone and counter files are not
    // looked up here; they are written again when the next command brings their record.
    unsaved_.insert(path);
    return false;
  }
  unsaved_.erase(path);
  return true;
}

void MonitoringDataHolder::DipStatusSaver(FILE* file, SaveStatusArg const*) { std::fprintf(file, "%d", dip); }

void MonitoringDataHolder::PowerStatusSaver(FILE* file, SaveStatusArg const*) {
  int value = powerStatus.getValue();
  // One digit without a line end: 1 to 3 as they are, other values as 0.
  std::fputc(value >= 1 && value <= 3 ? '0' + value : '0', file);
}

void MonitoringDataHolder::ConfigVersionSaver(FILE* file, SaveStatusArg const*) {
  // The same layout as in the names doConfigCheck reads: 26 and 255 give
  // "0000001a-00000000000000ff".
  std::fprintf(file, "%08x-%016llx", static_cast<unsigned>(configVersion32),
               static_cast<unsigned long long>(configVersion64));
}

void MonitoringDataHolder::BoardStatusSaver(FILE* file, SaveStatusArg const* arg) {
  if (!arg || !arg->value) return;
  // A cast from an untyped pointer checks nothing, so the saver and the type put into
  // SaveStatusArg must be changed together. The file gets three lines: status, version, type.
  auto const& record = *static_cast<LGCP::BoardStatusParams const*>(arg->value);
  std::fprintf(file, "%d\n", record.get_status().getValue());
  writeOctets(file, record.get_version());
  std::fprintf(file, "%d\n", record.get_type().getValue());
}

void MonitoringDataHolder::PhoneStatusSaver(FILE* file, SaveStatusArg const* arg) {
  if (!arg || !arg->value) return;
  auto const& record = *static_cast<LGCP::EmPhoneStatusParams const*>(arg->value);
  writeOctets(file, record.get_panelSV());
  writeOctets(file, record.get_ctrlSV());
  writeOctets(file, record.get_fpgaSV());
  // Five numbers follow the three version lines, one per line; the order is all that tells a
  // reader which is which.
  std::fprintf(file, "%d\n%d\n%d\n%d\n%d\n", record.get_status().getValue(), record.get_powerStatus().getValue(),
               record.get_mode().getValue(), record.get_hookStatus().getValue(),
               record.get_baseStatus().getValue());
}

void MonitoringDataHolder::TermCounterSaver(FILE* file, SaveStatusArg const* arg) {
  if (!arg || !arg->value) return;
  std::fprintf(file, "%d", *static_cast<int const*>(arg->value));
}

void MonitoringDataHolder::ControllerStatusSaver(FILE* file, SaveStatusArg const* arg) {
  if (!arg || !arg->value) return;
  // The pointer leads to a status object here, not to a plain int as in TermCounterSaver.
  std::fprintf(file, "%d", static_cast<HSP::ControllerStatus const*>(arg->value)->getValue());
}

void MonitoringDataHolder::StringParamSaver(FILE* file, SaveStatusArg const* arg) {
  if (!arg || !arg->value) return;
  auto const& text = *static_cast<std::string const*>(arg->value);
  // The text goes out by its length, with embedded zero bytes kept and no line end added.
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file);
}

void MonitoringDataHolder::BoardChannelStatusSaver(FILE*, SaveStatusArg const*) {}
