// PstnSlot: the endpoint of one signalling link of the telephone network in
// a timeslot of an E1 or BRI line: an SS7 MTP level-2 link (SS7::SLC), an
// ISDN D channel on the user or network side (ISDN::LAPD, primary or basic
// rate), the basic-rate network side serving up to eight terminals
// (ISDN::LAPD_NT), or a CAS link without a protocol. The slot owns one HDLC
// controller channel and a one-layer stack above it. The controller connects
// it to a trunk slot, activates it and exchanges layer-3 messages as
// "userData"; the link's counters go out as "ioctl" signals every 3000 ms and
// around every change of activation.
//
// The slot does not switch the line itself: it gives the channel the line's
// trunk, timeslot and TDM channels and the channel's activation makes the
// switch connections. On E1 the receive connection alone activates; on BRI
// both directions must be connected, in either order. The line timeslot
// stays switched while the slot holds the channel; the connections go with
// the channel (HDLC). Once its links to the line are undone the slot
// forgets the line, and an "activate" switches nothing until a connect.
//
// The channel stays open while a link on its line stands. On BRI it hears
// its source's line only while that link stands: once it goes, the
// channel's output goes idle (what fed it is free at once) and the link
// stops, while the path to the receivers stays. A receiver leaving while
// another receives on the same line leaves the line and the running link
// as they are. A source link undone while the channel stays open stops the
// link once the link is gone, unless a source on the same line follows (a
// re-route onto the same line keeps the link and its channel); a re-route
// onto another line takes the new channel before the link stops, so a
// refused one (connectFail) leaves the link running on its old channel and
// line. A connect on the line the running link uses makes only the paths
// the switch lacks. A
// channel closed under a running link (its last link undone or dropped)
// says "deactivated".
//
// A "userData" the link will not carry is refused (LinkUserData.h): longer
// than the link's frames hold, or, on a LAPD link, the link down with no
// establishment under way, on an SS7 link the link not in service or its far
// end in processor outage. A CAS link drops it. On the basic-rate network
// side, one that no assigned terminal carries (3 octets or fewer, or no
// terminal with its call reference) is refused with unexpectedMsgType, and
// one for a terminal with 128 messages waiting with insufficientResources.
//
// A channel that gives up (a hang-up or failed read, or writes refused for
// a second: HDLC) takes the link down at once: an SS7 link goes out of
// service, a LAPD link is removed and assigned its TEI again (released,
// its timers stopped and its queues emptied), the network side frees its
// terminals, and the controller gets "deactivated" once, whatever the
// mode. Until a channel is opened again ("activate", or a connect),
// "userData" is refused (unexpectedMsgType); the slot's links stand, and
// the new channel is switched to the same line.
//
// PstnFactory: the factory of these slots; it passes the E1 trunks'
// "trunkStatus" reports on to them (only an SS7 link on that trunk acts on
// one; a BRI port's report would be taken for the E1 trunk of its number).
#ifndef MOLVANE_SLOTS_PSTNSLOT_H
#define MOLVANE_SLOTS_PSTNSLOT_H

#include <memory>
#include <vector>

#include "core/Liveness.h"
#include "core/Protocol.h"
#include "core/Timer.h"
#include "hardware/HDLC.h"
#include "isdn/LAPD.h"
#include "slots/LinkUserData.h"
#include "slots/Slot.h"
#include "slots/SlotFactory.h"

namespace ISDN {
class LAPD_NT;
}
namespace SS7 {
class SLC;
}

class PstnSlot : public Slot, public ProtocolsFamily, public ISDN::LAPD::Notify, public HDLC::Notify {
 public:
  // Link modes.
  enum Mode { ModeSs7OrCas = 0, ModePri = 1, ModeBri = 2, ModeBriNetwork = 3 };

  explicit PstnSlot(LGCP::PstnParams const& params);
  ~PstnSlot() override;

  // ---- Slot
  void OnTrunkStatus(unsigned trunk, ACP::TrunkState::NamedNumber const& state) override;
  bool IActivate(TERM::TermActivateParams const& params) override;
  bool IDeactivate() override;
  bool IUserData(std::vector<char> const& data) override;
  bool Ioctl(LGCP::IoctlParams const& params) override;
  int GetConnectionPriority() override { return 1; }
  bool IHwConnectTransmitter(Slot& receiver) override;
  bool IHwConnectReceiver(Slot& transmitter) override;
  bool IHwDisconnectTransmitter(Slot& receiver) override;
  bool IHwDisconnectReceiver(Slot& transmitter) override;
  bool IOnOutputStream() override { return true; }
  bool IOnInputStream() override { return true; }
  // On E1 the channel feeds back the line it receives from.
  int IGetLineOutput(Slot& transmitter) override;
  // The channel, fed from the line of a link (on BRI, of the link from it).
  int IGetLinkChannel(Slot& partner, bool partnerIsSource) override;
  // Not linked to itself; on E1 a source without a trunk timeslot.
  const char* IRefusesLink(Slot& partner, bool partnerIsSource) override;
  void IOnLinkDropped(Slot& partner, bool partnerWasSource) override;
  // The link whose stop waited on a re-route is gone: the link stops.
  void IOnInputRelease() override;
  const char* GetName() const override { return "pstn"; }

  // ---- HDLC::Notify: passed to the link
  void on_hdlc_receive(Packet& p) override;
  // The channel gave up: the link goes down.
  void on_hdlc_error(HDLC::Notify::Cause::Type cause) override;
  void on_hdlc_ready() override;

  // ---- the stack's owner
  void on_activated(Protocol* p) override;
  void on_deactivated(Protocol* p, Smart_pointer<Internal_protocol_status> status) override;
  void on_message(Packet& p) override;
  // What the network-side link sends goes to the channel.
  void transmit(Packet& p) override;

  // ---- ISDN::LAPD::Notify: "ioctl" isdnLinkStatus
  void OnLAPD_FlowStatusChange(ISDN::LAPD* link) override;

  // The statistics: timer re-armed, then hdlcLinkInfo, isdnLinkInfo when it
  // changed, ss7LinkInfo.
  void OnUpdateTimer();
  static const TimerSpec<PstnSlot> TUpdatespec;

  // ---- inspection
  int mode() const { return mode_; }
  int trunkReference() const { return trunkRef_; }
  HDLC& hdlc() { return hdlc_; }
  SS7::SLC* slc() const { return slc_; }
  ISDN::LAPD* lapd() const { return lapd_; }
  ISDN::LAPD_NT* lapdNt() const { return nt_; }
  RefusalLines& refusalLines() const { return refusals_; }

 private:
  // Opens the channel and starts the link; false, with "deactivated", when
  // the channel cannot be opened or switched to the line; false without a
  // word when the channel the driver handed out was refused
  // (HDLC::refusedChannel).
  bool iactivate();
  // The stack's deactivate ("deactivated" follows); the link is not
  // running until the next activation.
  void stopLink();
  // On BRI: the channel stops hearing its line (its output idle), so that
  // the channel that fed it is free at once.
  void unhear();
  // On BRI: a receiver other than `receiver` receives on the line the
  // channel feeds.
  bool feedsAnother(Slot& receiver) const;
  // On E1, a link on line channel `line` (-1: the line the channel serves)
  // undone, the link from exceptSource or to exceptReceiver: the channel
  // closes and the line is forgotten, unless another link still stands on
  // the line (the link the other way, or another slot on the same channel)
  // or the channel serves another line. On BRI the channel closes once no
  // other link stands.
  void leaveLine(int line, Slot const* exceptSource, Slot const* exceptReceiver);
  bool bri() const { return mode_ == ModeBri || mode_ == ModeBriNetwork; }
  void UpdateISDN_Statistics();
  void UpdateSS7_Statistics();

  HDLC hdlc_;
  int mode_ = ModeSs7OrCas;
  int trunkRef_ = 0;
  // The stack owns whichever is set.
  SS7::SLC* slc_ = nullptr;
  ISDN::LAPD* lapd_ = nullptr;
  ISDN::LAPD_NT* nt_ = nullptr;
  HDLC::Notify* linkNotify_ = nullptr;
  bool lost_ = false;            // the channel gave up
  // The link was started on the open channel and has not stopped since.
  bool linkUp_ = false;
  // The line of a source link undone while the channel stays open on it:
  // the link stops once that link is gone, unless a source on the same
  // line follows (a re-route); -1 when none.
  int stopLine_ = -1;
  unsigned deactivations_ = 0;  // reports of the link going down
  mutable RefusalLines refusals_{*this};
  int lastTrunkState_ = ACP::TrunkState::unknown;
  TimerSpec<PstnSlot>::SpecTimer<&TUpdatespec> updateTimer_;
  Liveness liveness_;
};

class PstnFactory : public SlotFactory {
 public:
  PstnFactory() = default;

  const char* GetName() const override { return "PSTN"; }
  // `pstn` makes a slot; every other alternative is declined.
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  void Query(LGCP::Resources& resources) override;
  // An E1 "trunkStatus" goes to every slot of the factory, in list order;
  // a BRI port's is passed over.
  void SelfSignal(LGCP::Signal const& signal) override;
};

#endif
