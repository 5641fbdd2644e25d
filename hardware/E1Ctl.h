// E1Ctl: the command service of the board's four E1 trunks.
//
// Through the framer's maintenance driver it reports every trunk's
// synchronisation status to the controller once a second ("trunkStatus"
// signals of type e1, from the first controller connect until exit) and sets
// the TCLK mask of clock slaves ("trunkCfg"). Through the CAS driver it opens
// and closes channel-associated signalling on trunks and timeslots, sets and
// reads the signalling bits (a slot-less "ioctl" with the cas alternative,
// answered by "cas" signals) and forwards every change of received bits the
// driver reports. Both devices are opened on first need and reopened while
// they are missing. The CAS driver gives up the trunks and channels of a
// descriptor it hangs up; once the device is open again, they are opened
// again with the transmit bits last set and reported as an open reports them:
// what the controller opened, set or closed while the device was away counts
// as if the device had been there.
#ifndef MOLVANE_HARDWARE_E1CTL_H
#define MOLVANE_HARDWARE_E1CTL_H

#include <cstdint>
#include <ostream>

#include "control/CtrlSrv.h"
#include "core/DriverFd.h"
#include "core/Event.h"
#include "core/ReadPace.h"
#include "core/Timer.h"
#include "hardware/E1CasDevice.h"

namespace LGCP {
class CasChannel;
class IoctlParams;
class TrunkCfg;
}  // namespace LGCP

using E1Cas::cas_channel;

// Copies trunk and timeslot of a driver channel into a protocol channel.
void Assign(LGCP::CasChannel& to, cas_channel const& from);

class E1Ctl : public CtrlSrv::Service {
 public:
  static constexpr int kTrunks = 4;
  static constexpr int kTimeslots = 32;
  static constexpr unsigned kPollMs = 1000;

  // The process-wide instance that main binds.
  static E1Ctl* instance();

  E1Ctl() = default;
  ~E1Ctl() override;

  void OnConnect() override;
  void OnDisconnect() override;
  bool OnCommand(LGCP::Command const& command) override;

  // "trunkCfg": slave sets the trunk's bit of the TCLK mask, master clears it.
  // False when the framer refused the mask; the mask kept is then the one
  // the framer still holds.
  bool SetMode(LGCP::TrunkCfg const& cfg);
  // Hands the framer mask; the mask is kept only once the framer took it.
  bool UpdateTclk(uint32_t mask);
  // One "trunkStatus" signal per trunk whose status could be read.
  void SendStatus();
  // Opens the maintenance device while it is closed.
  bool IsOpen();
  // Opens the CAS device while it is closed and watches it for records.
  bool CheckOpenCas();
  void OnUpdateCas(int fd, short revents);

  void HandleCas(LGCP::IoctlParams const& params);
  void HandleCasOpen(cas_channel const& channel, int bits);
  void HandleCasClose(cas_channel const& channel);
  void HandleCasGet(cas_channel const& channel);
  void HandleCasSet(cas_channel const& channel, int bits);
  void SendCASSignal(int trunk, int timeslot, int rx, int tx);
  void SendCASTrunkStatus(int trunk, int outcome) { SendCASSignal(trunk, 0, outcome, 0); }

  void select_source(int source);

  // "E1: ".
  void PutHeader(std::ostream& os) const;

  // For the status dump and tests.
  uint32_t tclk() const { return tclk_; }
  bool maintenanceOpen() const { return static_cast<bool>(maintenance_); }
  bool casOpen() const { return static_cast<bool>(cas_); }
  bool casTrunkOpen(int trunk) const { return casOpen_[trunk] != 0; }
  bool casChannelOpen(int trunk, int timeslot) const { return casChannels_[trunk][timeslot].open; }
  bool polling() const { return timer_.is_set(); }
  const Event& casEvent() const { return casEvent_; }

 private:
  void SetTimer();
  void OnCheckStatus(Timer*);
  // Stops watching the CAS device and closes it; the next check reopens it.
  void CloseCas();
  // On the CAS device just opened: opens again the trunks and channels that
  // were open on the one it replaces.
  void RestoreCas();
  // Step 3 of an open: CAS_CHANNEL open of an open trunk's timeslot, then
  // its bits (or the failure) to the controller.
  void OpenCasChannel(int trunk, uint32_t timeslot, int bits);
  // After a close of a trunk (timeslot 0) or of a channel: no longer open,
  // and not opened again by a restore.
  void MarkCasClosed(int trunk, uint32_t timeslot);
  // A close while the CAS device is away: the trunk or channel is taken out
  // of what the restore opens again.
  void ForgetCas(cas_channel const& channel);
  // An open or set while the CAS device is away: the restore opens the
  // trunk, and the channel with these transmit bits.
  void RememberCas(cas_channel const& channel, int bits);
  // The CAS request's result; errno survives for the caller.
  int CasRequest(unsigned long request, void* arg);

  DriverFd maintenance_;
  Timer timer_;
  DriverFd cas_;
  Event casEvent_;
  // Rests the CAS device while it reports readable with nothing to read.
  ReadPace casPace_{casEvent_};
  int casOpen_[kTrunks] = {0, 0, 0, 0};
  // The channels open on each trunk, with the transmit bits last set.
  struct CasChannel {
    bool open = false;
    uint8_t tx = 0;
  };
  CasChannel casChannels_[kTrunks][kTimeslots];
  uint32_t tclk_ = 0;
};

#endif
