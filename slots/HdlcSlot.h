// HdlcSlot: a simple addressed package link on one channel of the HDLC
// controller, switched to the line timeslot the slot is connected to. The
// controller sends packages with the "ioctl" hdlcPackages; each leaves as
// one frame: the slot's address (2 octets, big-endian), a control octet (own
// package counter modulo 8 in bits 7-5, the peer's last counter in bits 4-0)
// and the body. Received frames of the slot's address come back as
// packages; a burst (frames whose second body octet has bit 0x80 set) is
// gathered into one "ioctl" signal, sent at the first frame with the bit
// clear or 100 ms after the burst began, or as soon as it holds
// ASN1::MaximumArraySize packages (the most the controller's decoder takes;
// the burst goes on in the next signal). What is sent at once is cut into
// signals of one frame each, in order; a package too long for a signal of
// its own is dropped with a log line. The counters are only carried:
// nothing is acknowledged or retransmitted. The channel's counters go out
// as hdlcLinkInfo every 3000 ms.
//
// Frames wait for the channel in a queue of 120. An "hdlcPackages" is taken
// whole or refused whole, none of its packages queued: refused
// (insufficientResources) when the queue has no room for all of them or the
// packet pool, above its reserve, has no block for each; refused
// (invalidParams) when one is longer than a frame carries. The
// channel's switch connections go with the channel (HDLC), and the line
// with the link to it: an "activate" then switches nothing until a connect.
//
// A channel that gives up (a hang-up or failed read, or writes refused for
// a second: HDLC) is closed: the frames waiting for it are dropped with a
// line and the controller gets "deactivated"; "hdlcPackages" is refused
// (unexpectedMsgType) until a channel is opened again ("activate", or a
// connect), on the same line. Refusal lines keep to the slot's budget
// (RefusalLines).
//
// HdlcSlotFactory: the factory of these slots. A single object reached
// through instance(). Traces of both follow the switch "signalling.hdlc".
#ifndef MOLVANE_SLOTS_HDLCSLOT_H
#define MOLVANE_SLOTS_HDLCSLOT_H

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "asn1/schema/LGCP.h"

#include "core/CleanQueue.h"
#include "core/Liveness.h"
#include "core/Packet.h"
#include "core/Timer.h"
#include "hardware/HDLC.h"
#include "slots/LinkUserData.h"
#include "slots/Slot.h"
#include "slots/SlotFactory.h"

class HdlcSlot : public Slot, public HDLC::Notify {
 public:
  static constexpr unsigned kQueue = 120;
  // The longest package body: a pool block less the address and control.
  static constexpr size_t kMaxBody = packet_max_size - 3;
  static constexpr unsigned kFlushMs = 100;

  explicit HdlcSlot(LGCP::HdlcParams const& params);
  ~HdlcSlot() override;

  // ---- Slot
  void OnTrunkStatus(unsigned, ACP::TrunkState::NamedNumber const&) override {}
  bool IActivate(TERM::TermActivateParams const& params) override;
  // Statistics at once; the channel stays open.
  bool IDeactivate() override;
  // hdlcPackages only.
  bool Ioctl(LGCP::IoctlParams const& params) override;
  int GetConnectionPriority() override { return 1; }
  bool IHwConnectTransmitter(Slot& receiver) override;
  bool IHwConnectReceiver(Slot& transmitter) override;
  bool IHwDisconnectTransmitter(Slot& receiver) override;
  // The link from a source on the line the channel serves goes: the
  // channel stays until the link is gone (IOnInputRelease), so that a
  // source on the same line that follows at once (a re-route) keeps it.
  bool IHwDisconnectReceiver(Slot& transmitter) override;
  void IOnInputRelease() override;
  bool IOnOutputStream() override { return true; }
  bool IOnInputStream() override { return true; }
  // The line it receives from: its channel feeds the line back.
  int IGetLineOutput(Slot& transmitter) override { return transmitter.IGetTransmitChannel(); }
  // The channel, fed from the line of a link either way.
  int IGetLinkChannel(Slot& partner, bool partnerIsSource) override;
  // Not linked to itself.
  const char* IRefusesLink(Slot& partner, bool partnerIsSource) override;
  void IOnLinkDropped(Slot& partner, bool partnerWasSource) override;
  const char* GetName() const override { return "hdlc-slot"; }

  // ---- HDLC::Notify
  void on_hdlc_receive(Packet& p) override;
  // The channel gave up: "deactivated".
  void on_hdlc_error(HDLC::Notify::Cause::Type cause) override;
  // Drains the queue while the channel takes frames.
  void on_hdlc_ready() override;

  // "HdlcSlot[<trunk>/*]: ".
  void PutHeader(std::ostream& os) const;

  // Opens the channel on the line channel; false, with "deactivated", when
  // it cannot; false without a word when the channel the driver handed out
  // was refused (HDLC::refusedChannel).
  bool iactivate();
  // Takes one received frame into the pending list when it is ours.
  void enqResponce(Packet& p);
  // Sends the pending packages (when any) and starts a new list.
  void flushResponce();
  void OnUpdateTimer();
  void UpdateHDLC_Statistics();
  // Switches the channel to line `line` both ways; open on that line
  // already, makes again only the paths the switch lacks. False when the
  // channel was refused: the line is as it was.
  bool joinLine(int line);
  // A link on line channel `line` (-1: the line the channel serves) undone,
  // the link from exceptSource or to exceptReceiver: the channel closes and
  // the line is forgotten, unless another link still stands on the line
  // (the link the other way, or another slot on the same channel) or the
  // channel serves another line.
  void leaveLine(int line, Slot const* exceptSource, Slot const* exceptReceiver);

  // Why count packages, the longest of longest octets, cannot all be taken
  // now, with the cause to answer; null when they can.
  const char* refuses(size_t count, size_t longest, LGCP::ErrorCause::NamedNumber& cause) const;

  static const TimerSpec<HdlcSlot> TUpdatespec;
  static const TimerSpec<HdlcSlot> TFlushspec;

  // ---- inspection
  HDLC& hdlc() { return hdlc_; }
  unsigned queued() const { return queue_.count(); }
  unsigned pending() const;
  uint8_t txCounter() const { return txCounter_; }
  uint8_t peerCounter() const { return peerCounter_; }
  uint16_t address() const { return address_; }
  bool flushArmed() const { return flushTimer_.is_set(); }
  RefusalLines& refusalLines() const { return refusals_; }

 private:
  HDLC hdlc_;
  LGCP::IoctlResponse response_;
  int32_t trunk_ = 0;
  TimerSpec<HdlcSlot>::SpecTimer<&TUpdatespec> updateTimer_;
  TimerSpec<HdlcSlot>::SpecTimer<&TFlushspec> flushTimer_;
  CleanQueue<Packet, kQueue> queue_;
  uint16_t address_ = 0;
  uint8_t txCounter_ = 0;
  uint8_t peerCounter_ = 0;
  bool lost_ = false;  // the channel gave up
  bool leaving_ = false;  // the source's link is going; the line waits
  mutable RefusalLines refusals_{*this};
  Liveness liveness_;
};

class HdlcSlotFactory : public SlotFactory {
 public:
  // Built, and linked into the chain, on the first call.
  static HdlcSlotFactory* instance();

  const char* GetName() const override { return "HdlcSlotFactory"; }
  // `hdlcParams` makes a slot; every other alternative is declined.
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  void Query(LGCP::Resources& resources) override;
  // "trunkStatus" goes to every slot of the factory (which ignore it).
  void SelfSignal(LGCP::Signal const& signal) override;

 private:
  HdlcSlotFactory() = default;
};

#endif
