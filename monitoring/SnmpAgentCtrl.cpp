/*
 * Keeps the links to the SNMP agents and forwards monitoring values to them as encoded MON
 * messages. One class drives a single connection: it checks its settings, connects, pings and
 * drops the link after too long a silence. The other owns all the links, queues single values
 * under two keys and flushes them from the loop in bounded shares, while whole lists and trap
 * receivers go out at once. A message is encoded once and the same bytes are handed to each link.
 * CreateInstances comes before Bind, since Bind reaches only the links that exist by then.
 */
#include "monitoring/SnmpAgentCtrl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <list>

#include "asn1/CoderEnv.h"
#include "asn1/schema/MON.h"
#include "control/ConnectorNet.h"
#include "control/ListParts.h"
#include "control/SendCheck.h"
#include "control/Tpkt_protocol.h"
#include "core/INet4Addr.h"
#include "core/IniFile.h"
#include "core/IniReader.h"
#include "core/Interfaces.h"
#include "core/Log.h"
#include "core/MuxTime.h"

namespace {

// A ping goes out after this long without a send. Silence is tested only while sending, so on an
// otherwise idle link the pings are also what brings a dead peer to notice, at the first one sent
// more than silence_ms after the last reception.
constexpr unsigned ping_ms = 5000;
constexpr int32_t silence_ms = 30000;

const IniFile::Symbol<SnmpAgentInstance::MonitoringAddressType> monitoringAddressTypes[] = {
    {"vozuza", SnmpAgentInstance::vozuza},
    {"vozuza.ovra", SnmpAgentInstance::vozuzaOvra},
    {"vesk", SnmpAgentInstance::vesk},
    {nullptr, static_cast<SnmpAgentInstance::MonitoringAddressType>(0)},
};

// The control listener takes any address: the loopback net, the
// unspecified address and every address of the host's interfaces reach it.
bool IsThisHost(INet4::Addr const& address) {
  in_addr_t const host = ntohl(address.sin_addr.s_addr);
  if (host == INADDR_ANY || (host >> 24) == IN_LOOPBACKNET) return true;
  std::list<INet4::Addr> own;
  Net::ifconfig(own, Net::ifconfig_all);
  for (INet4::Addr const& a : own)
    if (a.sin_addr.s_addr == address.sin_addr.s_addr) return true;
  return false;
}

}  // namespace

ISnmpAgentNotify::~ISnmpAgentNotify() = default;

void ISnmpAgentNotify::OnSnmpAgentConnect(std::string const&) {}

// The agent link.

SnmpAgentInstance::SnmpAgentInstance()
    : decodeErrors_(kBadFrameLines,
                    [this](unsigned long n) {
                      Log::error(*this) << ": receive : decode error: " << n << " more not logged" << std::endl;
                    }),
      unknownMessages_(kBadFrameLines, [this](unsigned long n) {
        Log::error(*this) << ": receive unknown message type: " << n << " more not logged" << std::endl;
      }) {
  address_.Reset();
}

SnmpAgentInstance::~SnmpAgentInstance() {
  // The timer goes before the connector because its callback sends through the connector.
  pingTimer_.reset();
  connector_.reset();
}

// connector_ is made only after all the checks have passed. An early return leaves it null, and
// Connect and the send methods then do nothing, so a bad section yields an inert instance.
void SnmpAgentInstance::Activate(IniFile::SubSection& section, int controlPort) {
  std::string host;
  IniFile::Reader reader("snmpagent: ", std::cerr);
  reader.required.add(&host, "host");
  reader.required.add(&name_, "name");
  // The key "name" is read twice: as text for name_ and through the table for addressType_.
  reader.required.add(&addressType_, "name", monitoringAddressTypes);
  if (!reader.parse(section)) return;
  int port = -1;
  bool const isAddress = address_.Assign(host, &port);
  if (port < 0 && host.find(':') == std::string::npos) return;
  // Assign keeps the low 16 bits: a port out of range would reach another one.
  if (port < 1 || port > 65535) {
    std::cerr << "snmpagent: required key \"host\" has port out of range, value=\"" << host << "\"" << std::endl;
    return;
  }
  // No name lookup: a host that is no address would be left at 0.0.0.0,
  // which is this host.
  if (!isAddress) {
    std::cerr << "snmpagent: required key \"host\" has no IPv4 address, value=\"" << host << "\"" << std::endl;
    return;
  }
  if (port == controlPort && IsThisHost(address_)) {
    std::cerr << "snmpagent: required key \"host\" names the control listener, value=\"" << host << "\""
              << std::endl;
    return;
  }
  char dotted[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address_.sin_addr, dotted, sizeof dotted);
  connector_ = std::make_unique<Control::ConnectorNet>(dotted, static_cast<unsigned short>(port));
  header_ = "snmpagent." + name_ + " " + address_.GetString();
  connector_->service_name(header_);
  connector_->stream()->queue_writes(kBacklogBytes);
  connector_->framing()->hold_incomplete_frames(&frame_share(), header_);
  connector_->Bind(this);
}

void SnmpAgentInstance::Connect() {
  // Only an idle connector is activated, so calling this again during or after connecting has no
  // effect.
  if (connector_ && connector_->state() == Control::Service::State::Idle) connector_->Activate();
}

Packet_share& SnmpAgentInstance::frame_share() {
  // A function-local static: all instances draw on this one share, which is built at first use.
  static Packet_share share(kFrameBlocks, kFrameTakeBackMs);
  return share;
}

bool SnmpAgentInstance::connected() const {
  return connector_ && connector_->state() == Control::Service::State::Connected;
}

void SnmpAgentInstance::Command(MON::Command const& command) {
  MON::Message message;
  message.get_pdu().set_command(command);
  Send(message);
}

void SnmpAgentInstance::Send(MON::Message const& message) {
  if (!connected()) return;
  std::vector<char> out;
  if (!Encode(message, out)) {
    Log::debug(*this) << ": encode MON message fail!!!" << std::endl;
    return;
  }
  SendEncoded(out);
}

bool SnmpAgentInstance::Encode(MON::Message const& message, std::vector<char>& out) {
  ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
  if (!ASN1::encode(message, &env, std::back_inserter(out))) return false;
  Control::checkSent("MON.Message", message, out.data(), out.size());
  return true;
}

// Each send pushes the next ping back by ping_ms, so busy links carry no pings. The timer is armed
// before the silence test because Disconnect may end the link, and OnDisconnect has to find the
// timer set in order to clear it.
void SnmpAgentInstance::SendEncoded(std::vector<char> const& out) {
  if (!connected()) return;
  connector_->Send(out.data(), static_cast<int>(out.size()));
  SetPingTimer();
  uint32_t now = Mux::milliseconds();
  // The difference is taken modulo 2^32 and stays right when the clock wraps: now=100 with a stamp
  // of 4294967040 gives 356 ms.
  if (static_cast<int32_t>(now - lastReception_) > silence_ms) {
    Log::debug(*this) << ": ping timeout !!!" << " now=" << now << " stamp=" << lastReception_ << std::endl;
    connector_->Disconnect();
  }
}

void SnmpAgentInstance::SetPingTimer() { pingTimer_.set(ping_ms, &SnmpAgentInstance::OnPingTimer, this); }

// The ping takes the ordinary send path, which arms the timer again; that keeps the pings going.
// Once the link is not connected the send returns early and the chain ends.
void SnmpAgentInstance::OnPingTimer(Timer*) {
  MON::Command ping;
  ping.select_ping();
  Command(ping);
}

void SnmpAgentInstance::OnConnect() {
  Log::debug(*this) << ": connected." << std::endl;
  // The stamp is renewed before the notification, whose receiver may send at once. With the stamp
  // of an earlier connection, that first send could count as silence and drop the new link.
  lastReception_ = Mux::milliseconds();
  if (notify_) notify_->OnSnmpAgentConnect(name_);
}

void SnmpAgentInstance::OnDisconnect() {
  Log::debug(*this) << ": connection lost, reset snmpagent instance" << std::endl;
  pingTimer_.reset();
}

void SnmpAgentInstance::OnMessage(char const* data, int length) {
  // Stamped before decoding, so a frame that cannot be decoded still counts as a sign of life.
  lastReception_ = Mux::milliseconds();
  MON::Message message;
  ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
  if (!ASN1::decode(data, data + length, &env, message, true)) {
    // Take limits how many of these lines are written; the callback given in the constructor
    // reports the number left out.
    if (decodeErrors_.Take()) Log::error(*this) << ": receive : decode error!" << std::endl;
    return;
  }
  OnMessage(message);
}

void SnmpAgentInstance::OnMessage(MON::Message const& message) {
  MON::PDU const& pdu = message.get_pdu();
  if (auto const* response = pdu.get_response())
    OnResponse(*response);
  else if (auto const* signal = pdu.get_signal())
    OnSignal(*signal);
  else if (unknownMessages_.Take())
    Log::error(*this) << ": receive unknown message type" << std::endl;
}

// The controller of the links.

SnmpAgentCtrl::SnmpAgentCtrl() {
  struct Row {
    // A bit set naming the queues a value goes to: 2 and 4 are the keys of pending_, and 6 puts
    // the value into both.
    int32_t mask;
    char const* group;
    char const* item;
  };
  static const Row rows[] = {
      {6, "gatewayCommon", "driverBuild"},
      {6, "gatewayCommon", "softwareBuild"},
      {6, "gatewayCommon", "powerStatus"},
      {6, "gatewayCommon", "controllerStatus"},
      {6, "gatewayCommon", "gatewayDip"},
      {6, "gatewayCommon", "gatewayConfigVersion"},
      {2, "extBoardTable", "extBoardStatus"},
      {2, "extBoardTable", "extBoardSoftVer"},
      {2, "extBoardTable", "extBoardType"},
      {2, "emPhoneTable", "emPhonePanelSoftVer"},
      {2, "emPhoneTable", "emPhoneCtrlSoftVer"},
      {2, "emPhoneTable", "emPhoneFpgaSoftVer"},
      {2, "emPhoneTable", "emPhoneStatus"},
      {2, "emPhoneTable", "emPhonePowerStatus"},
      {2, "emPhoneTable", "emPhoneMode"},
      {2, "emPhoneTable", "emPhoneHookStatus"},
      {2, "emPhoneTable", "emPhoneBaseStatus"},
      {6, "gatewayTermCounters", "routerTermCnt"},
      {6, "gatewayTermCounters", "controllerTermCnt"},
      {6, "gatewayTermCounters", "serverTermCnt"},
      {2, "extBoardTermCntTable", "extBoardTermCnt"},
      {2, "e1Table", "e1Connected"},
      {2, "e1Table", "e1StatusDsc"},
      {2, "e1Table", "e1SignalLoss"},
      {2, "e1Table", "e1FrameAlignLoss"},
      {2, "e1Table", "e1NegSlipCount"},
      {2, "e1Table", "e1PosSlipCount"},
      {4, "statusGeneral", "sgBuildVersion"},
      {4, "statusGeneral", "sgFPGAVersion"},
      {4, "statusGeneral", "sgBootVersion"},
      {4, "statusGeneral", "sgBoardVersion"},
      {6, "ifTable", "ifDescr"},
      {6, "ifTable", "ifAdminStatus"},
      {6, "ifTable", "ifOperStatus"},
      {2, "gatewayCommon", "temperature"},
  };
  // The item type is the row's position, so "gatewayDip" in the fifth row gets type 4. Rows must
  // stay in the order of MonitoringItemType; one inserted or moved alone shifts the names of those
  // after it.
  int32_t type = 0;
  for (Row const& r : rows)
    items_.push_back(
        std::make_unique<MonitoringItem>(static_cast<MonitoringItemType>(type++), r.mask, r.group, r.item));
  // Keys 0 and 1 exist without a command; the loops over pending_ skip them by the null test.
  pending_[0] = nullptr;
  pending_[1] = nullptr;
  for (int32_t key : {4, 2}) {
    pending_[key] = std::make_unique<MON::Command>();
    pending_[key]->select_snmp_set();
  }
  flushDpc_.Bind(this, &SnmpAgentCtrl::OnDpcSend);
}

SnmpAgentCtrl::~SnmpAgentCtrl() {
  // The timers stop first, as their callbacks work on the agents and queues cleared next.
  startTimer_.reset();
  flushTimer_.reset();
  agents_.clear();
  items_.clear();
  pending_.clear();
  flushDpc_.Deactivate();
}

void SnmpAgentCtrl::CreateInstances(IniFile::Section& section, int controlPort) {
  rlimit limit{};
  // Links may use a quarter of the soft descriptor limit, for example 256 of 1024, leaving the
  // rest to the other users in the process. With no limit, or none readable, the count is
  // unbounded.
  size_t most = SIZE_MAX;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    most = static_cast<size_t>(limit.rlim_cur / 4);
  size_t linked = 0;
  size_t refused = 0;
  for (IniFile::SubSection& occurrence : section) {
    if (linked >= most) {
      ++refused;
      continue;
    }
    agents_.push_back(std::make_unique<SnmpAgentInstance>());
    agents_.back()->Activate(occurrence, controlPort);
    // An instance whose section was rejected stays in agents_ but does not use up the allowance.
    if (agents_.back()->linked()) ++linked;
  }
  // The links start connecting from the loop, a batch a pass.
  if (started_ < agents_.size()) startTimer_.set(0, &SnmpAgentCtrl::OnStartLinks, this);
  if (refused)
    std::cerr << "snmpagent: " << refused << " sections left inert: agent links may hold " << most << " of the "
              << limit.rlim_cur << " descriptors" << std::endl;
}

void SnmpAgentCtrl::OnStartLinks(Timer*) {
  size_t const end = std::min(agents_.size(), started_ + kLinksPerPass);
  for (; started_ < end; ++started_) agents_[started_]->Connect();
  if (started_ < agents_.size()) startTimer_.set(1, &SnmpAgentCtrl::OnStartLinks, this);
}

size_t SnmpAgentCtrl::connected_links() const {
  return static_cast<size_t>(std::count_if(agents_.begin(), agents_.end(), [](auto const& a) { return a->connected(); }));
}

void SnmpAgentCtrl::Bind(ISnmpAgentNotify* target) {
  notify_ = target;
  for (auto& agent : agents_) agent->SetNotify(target);
}

void SnmpAgentCtrl::UnBind() {
  notify_ = nullptr;
  for (auto& agent : agents_) agent->SetNotify(nullptr);
}

// Looks the key up with find so that an unknown key adds no entry. The pointer lasts only until a
// flush replaces the command.
MON::SnmpSetCommands const* SnmpAgentCtrl::pending(int32_t key) const {
  auto at = pending_.find(key);
  if (at == pending_.end() || !at->second) return nullptr;
  return at->second->get_snmp_set();
}

void SnmpAgentCtrl::Send(MonitoringItemType type, int index, std::string const& value) {
  MonitoringItem const* row = nullptr;
  for (auto const& item : items_)
    if (item->type == type) {
      row = item.get();
      break;
    }
  if (!row) return;
  // The text ends at the first NUL, so "ab\0c" is sent as "ab"; without a NUL the whole value is
  // kept.
  std::string const text = value.substr(0, value.find('\0'));
  for (auto& entry : pending_) {
    if (!(entry.first & row->mask) || !entry.second) continue;
    MON::SnmpSetCommands* list = entry.second->get_snmp_set();
    if (!list) continue;
    // One value per item and index a flush: a later one takes the place
    // (and the uniq) of the one queued first while that is not sent.
    size_t const sent = sent_[entry.first];
    size_t const number = sent + list->get_commands().size();
    auto const at = queued_[entry.first].emplace(std::make_pair(type, index), number);
    if (!at.second) {
      if (at.first->second >= sent) {
        list->get_commands()[static_cast<unsigned>(at.first->second - sent)].get_value().assignInAlphabet(text);
        continue;
      }
      // The earlier value has already gone out in a part of this flush, so the new one is appended
      // and its number replaces the old.
      at.first->second = number;
    }
    MON::SnmpSetCommand command;
    // Taken per queued command: an item with mask 6 uses two numbers, one for each queue.
    command.set_uniq(uniq_++);
    MON::IniName& name = command.get_id().select_name();
    name.set_section(row->group);
    name.set_name(row->item);
    name.set_index(index);
    command.get_value().assignInAlphabet(text);
    list->get_commands().push_back(command);
    // A flush under way goes on by its timer.
    if (!flushTimer_.is_set()) flushDpc_.Activate();
  }
}

void SnmpAgentCtrl::OnDpcSend() {
  flushDpc_.Deactivate();
  FlushShare();
}

void SnmpAgentCtrl::OnFlushTimer(Timer*) { FlushShare(); }

void SnmpAgentCtrl::FlushShare() {
  // Every value goes to every link connected: the share is of both, and
  // of the time a part takes to encode and send (one part at least).
  size_t left = std::max<size_t>(1, kFlushShare / std::max<size_t>(1, connected_links()));
  // The time is checked after each part, so a slow part ends the pass but at least one part is
  // sent when something waits. Unsent values stay for the timer's next pass.
  uint32_t const start = Mux::microseconds();
  bool spent = false;
  bool more = false;
  for (auto& entry : pending_) {
    if (!entry.second) continue;
    MON::SnmpSetCommands* list = entry.second->get_snmp_set();
    if (!list) continue;
    auto& commands = list->get_commands();
    size_t const size = commands.size();
    size_t taken = 0;
    while (taken < size && left > 0 && !spent) {
      size_t const n = std::min<size_t>({left, size - taken, ASN1::MaximumArraySize});
      // With no link connected this returns at once, yet the values count as taken and leave the
      // queue, so it does not grow while the agents are away.
      SendSets(*list, taken, taken + n);
      taken += n;
      left -= n;
      spent = Mux::microseconds() - start >= kFlushShareUs;
    }
    if (taken == size) {
      // A fresh list: what a burst took is given back.
      entry.second = std::make_unique<MON::Command>();
      entry.second->select_snmp_set();
      // Numbers and sent count are erased together, since numbering starts at 0 again with the
      // fresh list.
      queued_.erase(entry.first);
      sent_.erase(entry.first);
    } else {
      commands.erase(commands.begin().base(), commands.begin().base() + static_cast<long>(taken));
      // Adding what was cut from the front keeps the stored numbers valid: number 120 was at 20
      // with 100 sent, and is at 5 after 15 more.
      sent_[entry.first] += taken;
      more = true;
    }
  }
  if (more)
    flushTimer_.set(1, &SnmpAgentCtrl::OnFlushTimer, this);
  else
    flushTimer_.reset();
}

// Goes out at once, past the queues, so it can overtake values still waiting there.
void SnmpAgentCtrl::Send(MON::SnmpSetCommands const& commands) {
  if (commands.get_commands().size() == 0) return;
  SendSets(commands, 0, commands.get_commands().size());
}

void SnmpAgentCtrl::SendTrapsink(std::list<std::string> const& receivers) {
  // No receivers means no message at all, not a message with an empty list.
  if (receivers.empty()) return;
  MON::Command command;
  MON::SnmpTrapsinks& sinks = command.select_snmp_trapsink_set();
  for (std::string const& host : receivers) {
    MON::SnmpTrapsink sink;
    sink.get_host().assignInAlphabet(host);
    sinks.get_trapsinks().push_back(sink);
  }
  Command(command);
}

bool SnmpAgentCtrl::AnyConnected() const {
  return std::any_of(agents_.begin(), agents_.end(), [](auto const& a) { return a->connected(); });
}

void SnmpAgentCtrl::Command(MON::Command const& command) {
  // Encoded once for all the links connected.
  if (!AnyConnected()) return;
  MON::Message message;
  message.get_pdu().set_command(command);
  std::vector<char> out;
  if (!SnmpAgentInstance::Encode(message, out)) {
    for (auto& agent : agents_)
      if (agent->connected()) Log::debug(*agent) << ": encode MON message fail!!!" << std::endl;
    return;
  }
  SendEncoded(out);
}

void SnmpAgentCtrl::SendEncoded(std::vector<char> const& out) {
  // Links that are not connected return by themselves.
  for (auto& agent : agents_) agent->SendEncoded(out);
}

// Sends the entries from begin up to, not including, end. The ranges handed to the callbacks count
// from begin, so each adds it before indexing the list.
void SnmpAgentCtrl::SendSets(MON::SnmpSetCommands const& list, size_t begin, size_t end) {
  if (!AnyConnected()) return;
  auto const& all = list.get_commands();
  // A part is encoded once: the bytes that gave its size are sent.
  std::vector<char> encoded;
  // The range the buffer holds now. If 0 to 100 proves too large and 0 to 50 is tried next and
  // fits, the buffer already holds that part and is sent as it is; another range is encoded again.
  std::pair<size_t, size_t> encodedPart;
  auto encode = [&](size_t from, size_t to) {
    MON::Message message;
    auto& commands = message.get_pdu().select_command().select_snmp_set().get_commands();
    for (size_t i = begin + from; i < begin + to; ++i) commands.push_back(all[static_cast<unsigned>(i)]);
    encoded.clear();
    encodedPart = {from, to};
    if (!SnmpAgentInstance::Encode(message, encoded)) encoded.clear();
    return encoded.size();
  };
  Control::sendInParts(
      end - begin, ASN1::MaximumArraySize, Tpkt_protocol::max_payload, encode,
      [&](size_t from, size_t to) {
        if (encodedPart != std::make_pair(from, to)) encode(from, to);
        SendEncoded(encoded);
        return true;
      },
      [&](size_t i, size_t octets) {
        std::cerr << "snmpagent: set command " << all[static_cast<unsigned>(begin + i)].get_uniq().getValue()
                  << " dropped: its message takes "
                  << octets << " octets, a frame carries at most " << Tpkt_protocol::max_payload << std::endl;
      });
}
