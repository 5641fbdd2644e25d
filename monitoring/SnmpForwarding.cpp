/*
 * Turns the monitored state kept in MonitoringDataHolder into text values for the SNMP agents and
 * hands them to SnmpAgentCtrl. The single send methods serve one changed value or record at a
 * time. A full push runs through the same methods when an agent connects: OnSnmpAgentConnect
 * defers to OnDpcSend, which rewinds the push, and PushShare then works through numbered stages in
 * bounded shares, resumed by a timer. Between shares the position is held in pushStage_ and
 * pushAt_, which change together: pushAt_ has a meaning only within the current stage.
 */
#include "monitoring/SnmpForwarding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"
#include "asn1/AbstractData.h"
#include "core/MuxTime.h"
#include "core/RegularFile.h"
#include "core/Version.h"
#include "monitoring/FramerDataHolder.h"
#include "monitoring/MonitoringDataHolder.h"
#include "monitoring/NetIfDataHolder.h"

namespace {

using Item = SnmpAgentCtrl::MonitoringItemType;

// Negative input comes out as its unsigned counterpart: with a 32-bit int, -1 gives "4294967295",
// where signedText gives "-1".
std::string unsignedText(int value) { return std::to_string(static_cast<unsigned int>(value)); }
std::string signedText(int value) { return std::to_string(value); }
std::string flagText(bool value) { return value ? "1" : "0"; }

}  // namespace

std::string driverBuildText(std::string const& line) {
  std::vector<std::string> tokens;
  size_t at = 0;
  for (;;) {
    while (at < line.size() && line[at] == ' ') ++at;
    // Checked after the blanks are skipped, so trailing spaces add no empty word.
    if (at >= line.size()) break;
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    tokens.push_back(line.substr(at, end - at));
    at = end;
  }
  // A line ending in a blank before its newline leaves a last token that
  // trims to nothing; it still counts.
  for (std::string& t : tokens) {
    static char const blanks[] = " \t\n\r\f\v";
    size_t first = t.find_first_not_of(blanks);
    if (first == std::string::npos) {
      t.clear();
      continue;
    }
    // The last word usually carries the newline that fgets keeps; "7\n" becomes "7" here. A
    // non-blank character is known to exist, so the second search cannot fail.
    t = t.substr(first, t.find_last_not_of(blanks) - first + 1);
  }
  if (tokens.size() < 3) return "none";
  if (tokens.size() == 3) return tokens[1] + " [" + tokens[2] + "]";
  return tokens[1] + " [" + tokens[2] + " " + tokens[3] + "]";
}

SnmpForwarding::SnmpForwarding(SnmpAgentCtrl& agentCtrl, MonitoringDataHolder& dataHolder)
    : agentCtrl_(agentCtrl), dataHolder_(dataHolder) {
  pushDpc_.Bind(this, &SnmpForwarding::OnDpcSend);
}

SnmpForwarding::~SnmpForwarding() {
  // Both callbacks hold a pointer to this object, so the deferred call and the timer are stopped
  // before it goes away.
  pushDpc_.Deactivate();
  pushTimer_.reset();
}

// Takes the first line of the file, at most 126 characters of it. If the file cannot be opened or
// is empty, nothing is queued.
void SnmpForwarding::sendSnmpDriverBuild() {
  FILE* f = RegularFile::OpenForReading("/proc/voice/version");
  if (!f) return;
  char buf[128] = {};
  if (!std::fgets(buf, 127, f)) {
    std::fclose(f);
    return;
  }
  agentCtrl_.Send(Item::driverBuild, driverBuildText(buf));
  std::fclose(f);
}

void SnmpForwarding::sendSnmpSoftwareBuild() { agentCtrl_.Send(Item::softwareBuild, Version::current.tag()); }

void SnmpForwarding::sendSnmpPowerStatus() {
  agentCtrl_.Send(Item::powerStatus, unsignedText(dataHolder_.powerStatus.getValue()));
}

void SnmpForwarding::sendSnmpControllerStatus() {
  agentCtrl_.Send(Item::controllerStatus, unsignedText(dataHolder_.selfStatus.getValue()));
}

void SnmpForwarding::sendSnmpGatewayDip() { agentCtrl_.Send(Item::gatewayDip, unsignedText(dataHolder_.dip)); }

void SnmpForwarding::sendSnmpGatewayConfigVersion() {
  agentCtrl_.Send(Item::gatewayConfigVersion, std::to_string(dataHolder_.configVersion32));
}

void SnmpForwarding::sendSnmpTemperature() { agentCtrl_.Send(Item::temperature, dataHolder_.temperature); }

void SnmpForwarding::sendSnmpStatusBuildVersion() { agentCtrl_.Send(Item::sgBuildVersion, dataHolder_.buildVersion); }

void SnmpForwarding::sendSnmpStatusFPGAVersion() { agentCtrl_.Send(Item::sgFPGAVersion, dataHolder_.fpgaVersion); }

void SnmpForwarding::sendSnmpStatusBootVersion() { agentCtrl_.Send(Item::sgBootVersion, dataHolder_.bootVersion); }

void SnmpForwarding::sendSnmpStatusBoardVersion() { agentCtrl_.Send(Item::sgBoardVersion, dataHolder_.boardVersion); }

// The three values share the board's position as index and differ by item, so each has its own
// place in the pending lists.
void SnmpForwarding::sendSnmpBoardStatus(LGCP::BoardStatusParams const& record) {
  int index = record.get_position().getValue();
  agentCtrl_.Send(Item::extBoardStatus, index, signedText(record.get_status().getValue()));
  agentCtrl_.Send(Item::extBoardSoftVer, index, std::string(record.get_version()));
  agentCtrl_.Send(Item::extBoardType, index, signedText(record.get_type().getValue()));
}

void SnmpForwarding::sendSnmpBoardStatuses() {
  for (auto const& record : dataHolder_.boards) sendSnmpBoardStatus(record);
}

// Ids are shifted by one for the index: the phone with id 0 is reported at index 1. Boards, by
// contrast, use their position unchanged.
void SnmpForwarding::sendSnmpEmPhoneStatus(LGCP::EmPhoneStatusParams const& record) {
  int index = record.get_id().getValue() + 1;
  agentCtrl_.Send(Item::emPhonePanelSoftVer, index, std::string(record.get_panelSV()));
  agentCtrl_.Send(Item::emPhoneCtrlSoftVer, index, std::string(record.get_ctrlSV()));
  agentCtrl_.Send(Item::emPhoneFpgaSoftVer, index, std::string(record.get_fpgaSV()));
  agentCtrl_.Send(Item::emPhoneStatus, index, signedText(record.get_status().getValue()));
  agentCtrl_.Send(Item::emPhonePowerStatus, index, signedText(record.get_powerStatus().getValue()));
  agentCtrl_.Send(Item::emPhoneMode, index, signedText(record.get_mode().getValue()));
  agentCtrl_.Send(Item::emPhoneHookStatus, index, signedText(record.get_hookStatus().getValue()));
  agentCtrl_.Send(Item::emPhoneBaseStatus, index, signedText(record.get_baseStatus().getValue()));
}

void SnmpForwarding::sendSnmpEmPhoneStatuses() {
  for (auto const& record : dataHolder_.emPhones) sendSnmpEmPhoneStatus(record);
}

void SnmpForwarding::sendTermCounters(int owner, Item type) {
  for (auto const& counter : dataHolder_.termCounters) sendTermCounter(owner, type, counter);
}

// Counters of another owner are passed over, so a caller can walk the whole mixed list once per
// owner. Only owner 4 has an index of its own, the ownerId, and its counter is skipped without
// one. Owners 1 to 3 report at index 0, where a later counter replaces an earlier one still
// waiting in the queue.
void SnmpForwarding::sendTermCounter(int owner, Item type, LGCP::TermCounter const& counter) {
  if (counter.get_owner().getValue() != owner) return;
  int index = 0;
  if (owner == 4) {
    if (!counter.has_ownerId()) return;
    index = counter.get_ownerId().getValue();
  }
  agentCtrl_.Send(type, index, unsignedText(counter.get_cnt().getValue()));
}

void SnmpForwarding::sendSnmpRouterTermCnt() { sendTermCounters(1, Item::routerTermCnt); }
void SnmpForwarding::sendSnmpControllerTermCnt() { sendTermCounters(2, Item::controllerTermCnt); }
void SnmpForwarding::sendSnmpServerTermCnt() { sendTermCounters(3, Item::serverTermCnt); }
void SnmpForwarding::sendSnmpBoardTermCnt() { sendTermCounters(4, Item::extBoardTermCnt); }

void SnmpForwarding::sendSnmpFramerStatus(FramerDataHolder const& holder) {
  int index = holder.index;
  agentCtrl_.Send(Item::e1Connected, index, flagText(holder.connected));
  agentCtrl_.Send(Item::e1StatusDsc, index, holder.state);
  agentCtrl_.Send(Item::e1SignalLoss, index, flagText(holder.lossOfSignal));
  agentCtrl_.Send(Item::e1FrameAlignLoss, index, flagText(holder.lossOfFrameAlignment));
  agentCtrl_.Send(Item::e1NegSlipCount, index, signedText(holder.slipNegative));
  agentCtrl_.Send(Item::e1PosSlipCount, index, signedText(holder.slipPositive));
}

void SnmpForwarding::sendSnmpFramerStatus() {
  for (auto const& holder : dataHolder_.framers) sendSnmpFramerStatus(holder);
}

void SnmpForwarding::sendSnmpNetIfStatus(NetIfDataHolder const& holder) {
  agentCtrl_.Send(Item::ifOperStatus, holder.ifIndex, signedText(holder.operStatus));
  agentCtrl_.Send(Item::ifAdminStatus, holder.ifIndex, signedText(holder.adminStatus));
  agentCtrl_.Send(Item::ifDescr, holder.ifIndex, holder.name);
}

void SnmpForwarding::sendSnmpNetIfStatus() {
  for (auto const& holder : dataHolder_.netIfs) sendSnmpNetIfStatus(holder);
}

void SnmpForwarding::sendSnmpTrapReceivers() { agentCtrl_.SendTrapsink(dataHolder_.trapReceivers); }

// Hands over the whole stored list in one call, whereas the full push sends the same list in
// parts.
void SnmpForwarding::sendSnmpCommands() { agentCtrl_.Send(dataHolder_.snmpCommands); }

void SnmpForwarding::sendSnmpCommands(MON::SnmpSetCommands const& commands) { agentCtrl_.Send(commands); }

// The name is not needed, since values go to every connected link, not just the new one.
void SnmpForwarding::OnSnmpAgentConnect(std::string const&) { pushDpc_.Activate(); }

void SnmpForwarding::OnDpcSend() {
  pushDpc_.Deactivate();
  // A push begun before starts again: the link that connected now gets all.
  pushStage_ = 0;
  pushAt_ = 0;
  // A timer left from an earlier push needs no handling here: PushShare either sets it anew or
  // resets it before returning.
  PushShare();
}

void SnmpForwarding::OnPushTimer(Timer*) { PushShare(); }

// Sends one share of the push, starting at pushStage_ and pushAt_. It returns with the timer set
// while work may remain, or with the timer reset once the last stage has passed.
void SnmpForwarding::PushShare() {
  // Every value goes to every link connected: the share is of both.
  size_t left = std::max<size_t>(1, kPushShare / std::max<size_t>(1, agentCtrl_.connected_links()));
  // The share's time, too: what was begun is finished.
  uint32_t const start = Mux::microseconds();
  auto spend = [&](size_t cost) {
    // Capped at what is left, because the unsigned count would otherwise wrap to a huge share when
    // a step costs more than remains.
    left -= std::min(left, cost);
    // The unsigned difference stays right when the microsecond counter wraps between the two
    // readings.
    if (Mux::microseconds() - start >= kPushShareUs) left = 0;
  };
  // Runs step(i) for the elements from pushAt_ on while the share lasts;
  // true once the list is done.
  auto walk = [&](auto& list, size_t cost, auto step) {
    // The place is found again by counting, so no iterator is kept between passes while the list
    // may change. A list now shorter than pushAt_ simply counts as done. With 10 left and a cost
    // of 3, four elements go out: 10, 7, 4, 1, then 0.
    auto it = list.begin();
    for (size_t n = 0; n < pushAt_ && it != list.end(); ++n) ++it;
    for (; left > 0 && it != list.end(); ++it, ++pushAt_) {
      step(*it);
      spend(cost);
    }
    return it == list.end();
  };
  for (;;) {
    bool done = true;
    // On the wire: the trap receivers, the stored set list, then the values
    // queued for the flush. The list goes out at once, so it comes before
    // any value of this push, however many shares the push takes.
    switch (pushStage_) {
      case 0:
        sendSnmpTrapReceivers();
        spend(1);
        break;
      case 1: {
        // The stored set commands, a message of at most the decoder's
        // limit at a time while the share lasts.
        auto const& stored = dataHolder_.snmpCommands.get_commands();
        while (left > 0 && pushAt_ < stored.size()) {
          MON::SnmpSetCommands part;
          // The nearest of three bounds ends the part. With 10 stored, 7 left and a decoder limit
          // of 4, the parts are 0 to 3 and then 4 to 6; the next pass resumes at 7.
          size_t const end = std::min<size_t>({stored.size(), pushAt_ + left, pushAt_ + ASN1::MaximumArraySize});
          for (size_t i = pushAt_; i < end; ++i) part.get_commands().push_back(stored[static_cast<unsigned>(i)]);
          size_t const sent = end - pushAt_;
          pushAt_ = end;
          agentCtrl_.Send(part);
          spend(sent);
        }
        done = pushAt_ >= stored.size();
        break;
      }
      case 2:
        sendSnmpDriverBuild();
        sendSnmpSoftwareBuild();
        sendSnmpPowerStatus();
        sendSnmpControllerStatus();
        sendSnmpGatewayDip();
        sendSnmpGatewayConfigVersion();
        sendSnmpTemperature();
        sendSnmpStatusBuildVersion();
        sendSnmpStatusFPGAVersion();
        sendSnmpStatusBootVersion();
        sendSnmpStatusBoardVersion();
        // The stage keeps no position inside it, so all its values go out together even if fewer
        // than 11 are left.
        spend(11);
        break;
      case 3:
        done = walk(dataHolder_.boards, 3, [&](auto const& r) { sendSnmpBoardStatus(r); });
        break;
      case 4:
        done = walk(dataHolder_.emPhones, 8, [&](auto const& r) { sendSnmpEmPhoneStatus(r); });
        break;
      case 5:
      case 6:
      case 7:
      case 8: {
        // The counters of one owner a stage: router, controller, server, boards.
        static const Item items[] = {Item::routerTermCnt, Item::controllerTermCnt, Item::serverTermCnt,
                                     Item::extBoardTermCnt};
        // Stages 5 to 8 map to owners 1 to 4, and owner - 1 picks the item: stage 8 gives owner 4
        // and extBoardTermCnt. Each counter looked at costs 1, even if it belongs to another
        // owner.
        int const owner = pushStage_ - 4;
        done = walk(dataHolder_.termCounters, 1,
                    [&](LGCP::TermCounter const& c) { sendTermCounter(owner, items[owner - 1], c); });
        break;
      }
      case 9:
        done = walk(dataHolder_.framers, 6, [&](auto const& h) { sendSnmpFramerStatus(h); });
        break;
      case 10:
        done = walk(dataHolder_.netIfs, 3, [&](auto const& h) { sendSnmpNetIfStatus(h); });
        break;
      default:
        // Reached at stage 11. The stage stays there until the next connect rewinds it.
        pushTimer_.reset();
        return;
    }
    if (!done || left == 0) {
      // The share is spent: the push goes on in the next pass.
      if (done) {
        ++pushStage_;
        pushAt_ = 0;
      }
      pushTimer_.set(1, &SnmpForwarding::OnPushTimer, this);
      return;
    }
    ++pushStage_;
    // The next stage walks a different list, so its position must start from zero.
    pushAt_ = 0;
  }
}
