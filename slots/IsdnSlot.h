// IsdnSlot: the Q.921 data link of one ISDN D channel. The slot owns a
// channel of the multi-channel HDLC controller ("/dev/mcc/ctl"), runs one
// ISDN::LAPD over it (the only layer of its own stack) and is itself the
// channel the link sends through. Received layer-3 messages go to the
// controller as "userData" signals, the controller's "userData" leaves as
// I frames, and the link's establishment and release are "activated" and
// "deactivated", each after an "ioctl" signal with the link's record when it
// changed.
//
// A received frame that meets an empty packet pool, on the read or in the
// link, is dropped with a log line.
//
// A failed read or a reported error is ridden out (the watch reads again
// after a rest), a read of 0 bytes only ends the batch (the driver's
// "nothing more"); a channel that hangs up or whose reads keep failing
// (DeviceWatch) is given up: the slot stops watching it and closes it, logs
// it, takes the link's TEI away (which stops its timers and empties its
// queues) and reports "deactivated" once. The slot forgets the channel's
// number, which the driver may hand to another slot: while it has no
// channel, "connect" fails and nothing of it is switched, though the
// controller's connections stand; "userData" is refused
// ("insufficientResources") and "deactivate" is answered as on a released
// link; "activate" allocates a channel again as the create did, switches the
// slot's connections to it and starts the link, or is refused when none can
// be had ("insufficientResources") or the switch refuses one of the
// connections ("connectFail": the channel goes back, and the next "activate"
// asks for every connection again). (A QSIG D channel is not opened again.)
// A channel given up or left at destruction is let go on the switch too
// (HwMux::Release), which holds it while a line is still fed from it. A
// kind that hands out channels of its own through the descriptor takes them
// back first (IOnChannelLosing).
//
// A "userData" the link will not carry (longer than N201, the link down
// with no establishment under way, or 128 messages waiting) is refused
// (LinkUserData.h, the slot's refusal lines keeping to their budget, the
// refusals without a channel's too); the flow status goes to the controller as the PSTN
// slot's does ("isdnLinkStatus"). A write the
// channel refuses, other than EAGAIN, or takes only in part is not sent: the
// channel rests and the link offers the frame again (WriteRetry); writes
// failing for a second give the channel up as a dead one.
//
// IsdnFactory: the factory of the ISDN D-channel slots and of the QSIG D-
// and B-channel slots (AtsQsigSlot.h). A single object reached through
// instance().
#ifndef MOLVANE_SLOTS_ISDNSLOT_H
#define MOLVANE_SLOTS_ISDNSLOT_H

#include <ostream>
#include <vector>

#include "core/DeviceWatch.h"
#include "core/DriverFd.h"
#include "core/Event.h"
#include "core/Liveness.h"
#include "core/Protocol.h"
#include "core/WriteRetry.h"
#include "hardware/HDLC.h"
#include "isdn/LAPD.h"
#include "slots/LinkUserData.h"
#include "slots/Slot.h"
#include "slots/SlotFactory.h"

class IsdnSlot : public Slot, public ProtocolsFamily, public ISDN::LAPD::Notify, public GenericHDLC {
 public:
  // Wires the link to the slot and watches a duplicate of fd, an allocated
  // channel; the slot's stack owns the link from here on.
  IsdnSlot(const DriverFd& fd, ISDN::LAPD* link);
  ~IsdnSlot() override;

  // The watch's callback.
  void OnEvent(int fd, short revents);

  // ---- Slot
  bool IActivate(TERM::TermActivateParams const& params) override;  // DL-ESTABLISH
  bool IDeactivate() override;                                      // DL-RELEASE
  bool IUserData(std::vector<char> const& data) override;           // DL-DATA
  bool Ioctl(LGCP::IoctlParams const& params) override;             // false: "unsupported"
  // Not while the channel is given up.
  bool IOnOutputStream() override { return !lost_; }
  bool IOnInputStream() override { return !lost_; }
  // Without a channel every path is refused (the loss took the links).
  bool IHwConnectReceiver(Slot& transmitter) override;
  int IGetTransmitChannel() override { return channel_; }
  int IGetReceiveChannel() override { return channel_; }
  const char* GetName() const override { return "MCC"; }

  // ---- GenericHDLC: what the link sends through
  bool hdlc_transmit(Packet& p) override;
  bool is_open() const override { return static_cast<bool>(watch_.descriptor()); }
  bool is_ready() const override { return ready_; }

  // ---- the stack's owner
  void on_activated(Protocol* p) override;
  void on_deactivated(Protocol* p, Smart_pointer<Internal_protocol_status> status) override;
  void on_message(Packet& p) override;
  void transmit(Packet& p) override;

  // ---- ISDN::LAPD::Notify: "ioctl" isdnLinkStatus, congested with more
  // than 88 messages waiting, normal again at 64 or fewer
  void OnLAPD_FlowStatusChange(ISDN::LAPD* link) override;

  // An "ioctl" signal with the link's record when it changed since the last.
  void UpdateISDN_Statistics();

  ISDN::LAPD* link() const { return lapd_; }
  int channel() const { return channel_; }
  // The poll mask of the watch (0 once the channel is given up).
  short watched() const { return watch_.descriptor() ? watch_.events() : 0; }
  // The channel was given up and not opened again.
  bool lost() const { return lost_; }
  RefusalLines& refusalLines() const { return refusals_; }

 protected:
  // For a device that names the channel itself: channel is its TDM channel
  // (-1 when unknown), watchName the name of the watch.
  IsdnSlot(const DriverFd& fd, ISDN::LAPD* link, int channel, const char* watchName);
  DeviceWatch& watch() { return watch_; }
  // A descriptor of the channel while the slot holds it (the watch's may be
  // let go already); -1 once given up.
  int descriptor() const { return held_ ? held_.get() : watch_.descriptor().get(); }
  // The channel is given up: called before the slot's last descriptor of
  // it closes.
  virtual void IOnChannelLosing() {}

 private:
  // The channel is dead (the watch let it go, with its line): put the link
  // to rest, drop the slot's connections and report the link down.
  void OnChannelLost(int err);
  // The switch lets go of the channel and the slot forgets it.
  void LetChannelGo();
  // A new controller channel for the slot, watched as at creation, without
  // connections (the loss took them); false (with its line) when none can
  // be had, which leaves the slot without a channel as before.
  bool ReopenChannel();
  // The rest after a refused write is over.
  void OnWriteRest(bool letGo);

  int channel_ = -1;
  // A duplicate of the channel's descriptor until it is given up, so that
  // the switch can hold the channel while a line is still fed from it.
  DriverFd held_;
  // The channel is one of "/dev/mcc/ctl", which an activate may allocate
  // again.
  bool reopens_ = false;
  DeviceWatch watch_;
  WriteRetry writes_;
  ISDN::LAPD* lapd_ = nullptr;
  bool ready_ = false;
  bool lost_ = false;            // the channel was given up
  unsigned deactivations_ = 0;  // reports of the link going down
  mutable RefusalLines refusals_{*this};
  Liveness liveness_;
};

class IsdnFactory : public SlotFactory {
 public:
  // Built, and linked into the chain, on the first call.
  static IsdnFactory* instance();

  const char* GetName() const override { return "ISDN"; }
  // `isdn` makes an ISDN D-channel slot, `ats-qsig` a QSIG D-channel slot,
  // `ats-qsig-b` a QSIG B-channel slot; every other alternative is declined.
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  void Query(LGCP::Resources& resources) override;

  // Null unless params selects `isdn` and the channel can be allocated.
  Slot* NewIsdnSlot(LGCP::CreateParams const& params);
  // Null when "/dev/dsp-data" cannot be opened.
  Slot* NewAtsQsigSlot(LGCP::CreateParams const& params);
  // Null unless `slot` names a QSIG D-channel slot of this factory and the
  // driver gives the B channel.
  Slot* NewAtsQsigBSlot(LGCP::CreateParams const& params);
  // The slot of this factory with that number; null when none.
  Slot* FindSlot(unsigned int slot) const;

  // "mcc/isdn: ".
  void PutHeader(std::ostream& os) const { os << "mcc/isdn: "; }

 private:
  IsdnFactory() = default;
};

#endif
