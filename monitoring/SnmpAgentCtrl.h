// The links to the SNMP agent processes. Each "snmpagent" section of the
// configuration gives one SnmpAgentInstance: a TCP client (ConnectorNet)
// that exchanges MON::Message values in aligned PER inside TPKT frames,
// pings the agent 5 s after the last message it sent and drops the link
// when the agent has been silent for more than 30 s. Its writes never wait
// (kBacklogBytes). Runs of frames from the agent that do not decode, or are
// no answer, get a few lines a second and then a count. A frame the agent
// leaves unfinished at the end of a read holds its packet block against the
// links' common share of the pool (kFrameBlocks), so that agents stalling
// in mid-frame never take the blocks the controller link and the board's
// own links need; a frame the share refuses is dropped with a line, and a
// frame unfinished for kFrameTakeBackMs gives its block to a newer one.
//
// SnmpAgentCtrl owns the links and the fixed table of monitored items. A
// value handed to Send is queued as one MON::SnmpSetCommand in each pending
// list its item's mask names, where a value of the same item and index
// queued and not sent yet replaces its value (its place and uniq kept); the
// lists are flushed from a deferred call at the end of the loop pass, one
// "snmp-set" message per non-empty list, encoded once for every link. A
// flush sends at most kFlushShare values over the links connected, or
// kFlushShareUs of parts, a pass and goes on by a 1-ms timer: a value of
// an item and index already sent is queued anew, at the end. Ready
// set-command lists and the trap receivers go out at once.
// A set-command list longer than the agents' decoder takes (the runtime's
// ASN1::MaximumArraySize), or whose message would not fit one frame, leaves
// as several messages, in order (control/ListParts.h); a command too long
// for a message of its own is dropped with a line.
#ifndef MOLVANE_MONITORING_SNMPAGENTCTRL_H
#define MOLVANE_MONITORING_SNMPAGENTCTRL_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "control/ControlService.h"
#include "core/Dpc.h"
#include "core/INet4Addr.h"
#include "core/LineBudget.h"
#include "core/Packet.h"
#include "core/Timer.h"

namespace Control {
class ConnectorNet;
}
namespace IniFile {
class Section;
class SubSection;
}
namespace MON {
class Message;
class Command;
class Response;
class Signal;
class SnmpSetCommands;
}

// Told when an agent link has connected.
class ISnmpAgentNotify {
 public:
  virtual ~ISnmpAgentNotify();
  virtual void OnSnmpAgentConnect(std::string const& name);
};

class SnmpAgentInstance : public Control::Notify {
 public:
  // The kind of agent, from the key "name"; any integer is accepted too.
  enum MonitoringAddressType : int32_t { vozuza = 1, vesk = 2, vozuzaOvra = 4 };

  // Lines a second about frames from the agent that do not decode, and
  // about frames that are no answer; the rest of each run is counted.
  static constexpr unsigned kBadFrameLines = 10;
  // Writes to the agent never wait: what its socket cannot take at once
  // waits in a backlog of at most this many bytes, each message taken
  // within a second of its turn or the link is dropped (the full push at
  // the next connect brings the agent up to date). Room for the full push
  // of tens of thousands of stored values before the agent reads any.
  static constexpr size_t kBacklogBytes = size_t(16) << 20;
  // Packet blocks the unfinished frames of all agent links may hold at a
  // time, each only while the pool admits a block that waits: the slot
  // queues keep at least 1024 - 32 - 64 = 928 blocks, the controller link
  // the whole reserve. An agent's answers and signals come whole in one
  // read as a rule and hold their block only while that read is served.
  static constexpr unsigned kFrameBlocks = 64;
  // A frame still unfinished this long after it began, when the share has
  // no block for a newer frame, gives its block to it (the oldest first):
  // agents stalling in mid-frame never keep a live agent's frames out.
  static constexpr uint32_t kFrameTakeBackMs = 10000;
  // The share of all agent links.
  static Packet_share& frame_share();

  SnmpAgentInstance();
  ~SnmpAgentInstance() override;
  SnmpAgentInstance(SnmpAgentInstance const&) = delete;
  SnmpAgentInstance& operator=(SnmpAgentInstance const&) = delete;

  // Reads one "snmpagent" occurrence and makes the link. A refused
  // occurrence, a host without a port, or (one line on the error stream
  // each) a port outside 1..65535, a host that is no IPv4 address, or the
  // daemon's own control listener (controlPort, 0 for none) leaves the link
  // inert (no connector).
  void Activate(IniFile::SubSection& section, int controlPort = 0);
  // Starts connecting (a link made and not started yet).
  void Connect();

  // Sends the command as the pdu "command".
  void Command(MON::Command const& command);
  // Encodes and sends while connected; otherwise drops the message.
  void Send(MON::Message const& message);
  // The message in aligned PER (checked as sent); false when it cannot be.
  static bool Encode(MON::Message const& message, std::vector<char>& out);
  // Sends an encoded message while connected; otherwise drops it.
  void SendEncoded(std::vector<char> const& out);

  void OnConnect() override;
  void OnDisconnect() override;
  void OnMessage(char const* data, int length) override;

  void OnMessage(MON::Message const& message);
  void OnResponse(MON::Response const&) {}
  void OnSignal(MON::Signal const&) {}

  void SetPingTimer();
  void OnPingTimer(Timer*);

  void SetNotify(ISnmpAgentNotify* target) { notify_ = target; }

  // header (the log prefix without a separator).
  void PutHeader(std::ostream& os) const { os << header_; }

  Control::ConnectorNet* connector() const { return connector_.get(); }
  MonitoringAddressType address_type() const { return addressType_; }
  std::string const& name() const { return name_; }
  std::string const& header() const { return header_; }
  INet4::Addr const& agent_address() const { return address_; }
  uint32_t last_reception() const { return lastReception_; }
  bool ping_pending() const { return pingTimer_.is_set(); }

  // Connected to its agent.
  bool connected() const;
  // Has a link (a valid section), connected or not.
  bool linked() const { return connector_ != nullptr; }

 private:
  std::unique_ptr<Control::ConnectorNet> connector_;
  MonitoringAddressType addressType_ = static_cast<MonitoringAddressType>(0);
  std::string name_;
  std::string header_;
  INet4::Addr address_;
  uint32_t lastReception_ = 0;
  Timer pingTimer_;
  ISnmpAgentNotify* notify_ = nullptr;
  LineBudget decodeErrors_;
  LineBudget unknownMessages_;
};

class SnmpAgentCtrl {
 public:
  enum MonitoringItemType : int32_t {
    driverBuild = 0,
    softwareBuild,
    powerStatus,
    controllerStatus,
    gatewayDip,
    gatewayConfigVersion,
    extBoardStatus,
    extBoardSoftVer,
    extBoardType,
    emPhonePanelSoftVer,
    emPhoneCtrlSoftVer,
    emPhoneFpgaSoftVer,
    emPhoneStatus,
    emPhonePowerStatus,
    emPhoneMode,
    emPhoneHookStatus,
    emPhoneBaseStatus,
    routerTermCnt,
    controllerTermCnt,
    serverTermCnt,
    extBoardTermCnt,
    e1Connected,
    e1StatusDsc,
    e1SignalLoss,
    e1FrameAlignLoss,
    e1NegSlipCount,
    e1PosSlipCount,
    sgBuildVersion,
    sgFPGAVersion,
    sgBootVersion,
    sgBoardVersion,
    ifDescr,
    ifAdminStatus,
    ifOperStatus,
    temperature,
  };

  struct MonitoringItem {
    MonitoringItem(MonitoringItemType t, int32_t m, char const* g, char const* i)
        : type(t), mask(m), group(g), item(i) {}
    MonitoringItemType type;
    int32_t mask;  // bits of the pending-list keys
    std::string group;
    std::string item;
  };

  SnmpAgentCtrl();
  virtual ~SnmpAgentCtrl();
  SnmpAgentCtrl(SnmpAgentCtrl const&) = delete;
  SnmpAgentCtrl& operator=(SnmpAgentCtrl const&) = delete;

  // One link per occurrence, in file order. The links hold at most a
  // quarter of the process's descriptor limit; the sections past that stay
  // inert, said in one line. They start connecting from the loop, in file
  // order, kLinksPerPass a pass.
  // A section naming controlPort on an address of this host is refused.
  void CreateInstances(IniFile::Section& section, int controlPort = 0);
  static constexpr size_t kLinksPerPass = 64;
  void Bind(ISnmpAgentNotify* target);
  void UnBind();

  // Queues one value for the flush at the end of the pass.
  void Send(MonitoringItemType type, int index, std::string const& value);
  void Send(MonitoringItemType type, std::string const& value) { Send(type, 0, value); }
  // At once, to every link; nothing for an empty list.
  void Send(MON::SnmpSetCommands const& commands);
  void SendTrapsink(std::list<std::string> const& receivers);

  // Values times links connected a flush sends a pass (one value at least),
  // and the time it takes: a part begun within it is sent whole.
  static constexpr size_t kFlushShare = 4096;
  static constexpr uint32_t kFlushShareUs = 20000;
  // The flush: its first share.
  void OnDpcSend();
  void OnFlushTimer(Timer*);
  // The next batch of links starts connecting.
  void OnStartLinks(Timer*);
  // Links connected to their agents now.
  size_t connected_links() const;
  // Links not started yet.
  size_t links_to_start() const { return agents_.size() - started_; }

  std::vector<std::unique_ptr<SnmpAgentInstance>> const& agents() const { return agents_; }
  std::vector<std::unique_ptr<MonitoringItem>> const& items() const { return items_; }
  // The pending list of a key (2 or 4), null for the others.
  MON::SnmpSetCommands const* pending(int32_t key) const;
  // Values queued and not sent yet.
  bool flush_pending() const { return flushDpc_.is_active() || flushTimer_.is_set(); }
  int32_t next_uniq() const { return uniq_; }

 private:
  bool AnyConnected() const;
  // To every link, in list order.
  void Command(MON::Command const& command);
  // Encoded bytes to every link connected.
  void SendEncoded(std::vector<char> const& out);
  // A flush's share: from the head of each list, in list order.
  void FlushShare();
  // The commands [begin, end) of the list to every link as "snmp-set",
  // cut into messages of at most ASN1::MaximumArraySize commands and one
  // frame each, in order.
  void SendSets(MON::SnmpSetCommands const& list, size_t begin, size_t end);

  std::vector<std::unique_ptr<SnmpAgentInstance>> agents_;
  std::vector<std::unique_ptr<MonitoringItem>> items_;
  Dpc flushDpc_;
  int32_t uniq_ = 1;
  ISnmpAgentNotify* notify_ = nullptr;
  std::map<int32_t, std::unique_ptr<MON::Command>> pending_;
  // Per pending list: the number of each item and index queued last, in
  // the order of all values queued since the list was last empty, and how
  // many of those were sent (the list holds the rest).
  std::map<int32_t, std::map<std::pair<int32_t, int>, size_t>> queued_;
  std::map<int32_t, size_t> sent_;
  Timer flushTimer_;
  // The links started so far (the first ones of agents_).
  size_t started_ = 0;
  Timer startTimer_;
};

#endif
