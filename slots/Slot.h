// Slot: one endpoint the controller addresses by number (a trunk timeslot, a
// bus channel, an RTP session, a modem, a mixer channel, a signalling link).
// A slot has at most one source slot that feeds it and any number of
// receiver slots it feeds. Its kind takes part in creation, destruction,
// connection and control through the virtual hooks below, whose defaults
// describe a slot with neither input nor output.
//
// Connect and Disconnect link a source to a receiver: the logical link here,
// the hardware path through the hooks (by default a TDM switch connection
// from the source's transmit channel to the receiver's receive channel).
// The slot with the higher connection priority makes and undoes the
// hardware path; on a tie the receiver connects and the source disconnects.
//
// The signal builders send one report to the controller tagged with the
// slot number; the translators turn tone-unit, DSP-unit and RTP-driver
// events into those reports.
#ifndef MOLVANE_SLOTS_SLOT_H
#define MOLVANE_SLOTS_SLOT_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "asn1/schema/ACP.h"
#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "asn1/schema/VOZUZA.h"
#include "hardware/DSProcReceiver.h"
#include "hardware/TonecReceiver.h"
#include "hardware/RtpDevice.h"

class SlotFactory;
class Slots;

class Slot {
 public:
  Slot() = default;
  // Forgets the receivers without touching them.
  virtual ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // ---- hooks of the kinds --------------------------------------------------
  virtual int GetTrunk();
  virtual int GetTrunkTimeSlot();
  virtual void OnTrunkStatus(unsigned trunk, ACP::TrunkState::NamedNumber const& state);
  // Runs after the create answer went out; kinds announce their streams here.
  virtual void IAfterCreate();
  // True: the slot may be freed now; false: the kind calls on_release later.
  virtual bool IBeforeDestroy();
  // False is answered "unsupported".
  virtual bool IActivate(TERM::TermActivateParams const& params);
  virtual bool IDeactivate();
  virtual bool IUserData(std::vector<char> const& data);
  virtual bool Ioctl(LGCP::IoctlParams const& params);
  virtual int GetConnectionPriority();
  virtual bool IHwConnectTransmitter(Slot& receiver);
  virtual bool IHwConnectReceiver(Slot& transmitter);
  virtual bool IHwDisconnectTransmitter(Slot& receiver);
  virtual bool IHwDisconnectReceiver(Slot& transmitter);
  // Whether the slot has an output (input) to offer now.
  virtual bool IOnOutputStream();
  virtual bool IOnInputStream();
  // The last receiver has gone (the source has gone).
  virtual void IOnOutputRelease();
  virtual void IOnInputRelease();
  // TDM channels; -1 when none.
  virtual int IGetTransmitChannel();
  virtual int IGetReceiveChannel();
  // The switch output a link slot's channel feeds on the line it receives
  // from (its channel switched to the line both ways); -1 when the kind
  // feeds nothing back.
  virtual int IGetLineOutput(Slot& transmitter);
  // A link slot's own channel while its link with partner (partner the
  // source, or the receiver) feeds it from partner's line; -1 when none.
  virtual int IGetLinkChannel(Slot& partner, bool partnerIsSource);
  // Why the link with partner (partner the source, or the receiver) will
  // be refused whatever the switch does; null when it may be made. Asked
  // before anything of a running link is undone or any stream started.
  virtual const char* IRefusesLink(Slot& partner, bool partnerIsSource);
  // Takes the channel a kind takes at its first link (before the refusals
  // that need it), without a signal and without starting anything.
  virtual void ITakeChannel();
  // The connect that took it was refused: a kind gives back the channel
  // ITakeChannel took unless a stream of its started on it.
  virtual void IGiveChannelBack();
  // A link with partner was dropped without the switch (partner's channel
  // is gone): a link slot lets go of its line as a disconnect does.
  virtual void IOnLinkDropped(Slot& partner, bool partnerWasSource);
  // The kind name of the log prefix.
  virtual const char* GetName() const = 0;

  // ---- log prefix ----------------------------------------------------------
  // "07:rtp", "1023:trunk", "i1024:map", "na:map" (not yet numbered).
  void Put(std::ostream& os) const;
  // Put, then ": ".
  void PutHeader(std::ostream& os) const;

  // ---- streams and links ---------------------------------------------------
  // Announce "receiver" / "transmitter" active or inactive, once per change.
  void OnChangeInputStream(bool on);
  void OnChangeOutputStream(bool on);
  void LogicalConnect(Slot& source);
  void LogicalDisconnect();

  // ---- destruction ---------------------------------------------------------
  // IBeforeDestroy; on true the slot leaves its factory's list.
  bool BeforeDestroy();
  // A release the kind deferred has completed (only while destroying).
  void on_release();

  // ---- signals -------------------------------------------------------------
  // The signal tagged with this slot's number, through the Slots service.
  void SendSignal(LGCP::Signal const& signal);
  void OnTonecEvent(LGCP::TonecEvent const& event);
  void OnNumber(std::string const& number);
  void OnModem(TERM::ModemProceeding const& proceeding);
  void OnModem(TERM::ModemInformation const& information);
  void OnActivated();
  // Always networkError.
  void OnDeactivated();
  void OnAbort(int cause);
  void OnUserData(std::vector<char> const& data);
  void OnIoctlResponse(LGCP::IoctlResponse const& response);
  void OnRtpRadioEvent(TERM::RtpRadioRequest const& request);
  void OnVADEvent(LGCP::VADEvent const& event);
  void OnProtoRazuEvent(VOZUZA::ProtoRazuPackets const& packets);
  void OnSDEvent(LGCP::SDEvent const& event);
  void OnRtpEvent(LGCP::RtpEvent const& event);

  // ---- tone unit -------------------------------------------------------------
  // The "translateDTMF" ioctl on the slot's tone mixin: a request the mixin
  // refuses (a tone or pause out of range) is answered "invalidParams" and
  // gives false.
  bool IoctlTranslateDTMF(Hardware::TonecReceiver& tonec, LGCP::TranslateDtmfParams const& params);

  // ---- event translators ---------------------------------------------------
  void processTonecEvent(Hardware::TonecReceiver::Params const& params);
  void processToneGenEvent();
  void processVADEvent(Hardware::DSProcVADEvent const& event);
  void processToneFltEvent(dsproc_tone_event const* event);
  void processFlagsEvent(dsproc_flags_event const* event);
  void processBSSEvent(dsproc_bss_event const* event);
  void processSDEvent(Hardware::DSProcSDEvent const& event);
  void processRtpEvent(rtp_event const& event);

  // ---- state ---------------------------------------------------------------
  int number() const { return number_; }
  Slot* source() const { return source_; }
  // Sorted by address, without duplicates.
  std::vector<Slot*> const& receivers() const { return receivers_; }
  SlotFactory* factory() const { return factory_; }
  bool inputActive() const { return inputActive_; }
  bool outputActive() const { return outputActive_; }
  bool destroying() const { return destroying_; }

 private:
  friend class SlotFactory;
  friend class Slots;

  int32_t number_ = -1;
  std::vector<Slot*> receivers_;
  Slot* source_ = nullptr;
  SlotFactory* factory_ = nullptr;
  bool inputActive_ = false;
  bool outputActive_ = false;
  bool destroying_ = false;
  // The seq of a "destroy" whose answer waits for the release.
  bool responsePending_ = false;
  std::optional<int32_t> responseToken_;
};

std::ostream& operator<<(std::ostream& os, Slot const& slot);

// Makes src the source of dst (re-routing dst when it has another source).
// A failed connection leaves dst's link and hardware path as they were.
bool Connect(Slot& src, Slot& dst);
// Detaches dst from its source; false when the hardware request failed.
// When the switch still feeds dst's receive channel from its source (it took
// neither the idle byte nor the switch-off), keepWhenFed keeps the link, so
// that a retry does the work; otherwise the link goes and the switch's
// refresh retries the output (HwMux::Abandon).
bool Disconnect(Slot& dst, bool keepWhenFed = false);
// The hardware halves, through the hooks of the slot with the higher
// priority (the receiver connects, the source disconnects on a tie).
bool llConnect(Slot& src, Slot& dst);
bool llDisconnect(Slot& dst);
// The TDM switch connection from transmitter to receiver, and the idle byte
// on receiver's receive channel (left as it is while another link stands on
// that output).
bool MuxConnect(Slot& transmitter, Slot& receiver);
bool MuxDisconnect(Slot& receiver);
// Whether a live link stands on switch output out, the link into except
// (when given) left aside. A slot leaving an output idles or switches it off
// only when none does: the links standing on one output all carry one
// source (Connect refuses another).
bool OutputLinked(int out, Slot const* except = nullptr);
// The switch's standing rule (HwMux::SetStanding): whether a live link
// stands on output out so that letting channel ch go leaves it as it is:
// for out == ch any link receiving on it, else a link feeding out from ch.
// A slot letting its channel go forgets it first, so that its own links
// name it no longer.
bool LinkStandsOn(int out, int ch);
// Whether the switch carries every output the link from src to dst stands
// on, each from the channel that feeds it.
bool PathStands(Slot& src, Slot& dst);
// The links of slot undone without the switch: its channel is gone, and
// the switch let go of its paths with it. Every later connect of the slot
// fails until it holds a channel again.
void DropLinks(Slot& slot);
// Whether a link of slot other than the one from exceptSource and the one
// to exceptReceiver stands on line channel line (a source transmitting on
// it, a receiver receiving on it): what a link slot's channel and line
// stay for when one of its links goes.
bool LineLinked(Slot& slot, int line, Slot const* exceptSource, Slot const* exceptReceiver);

#endif
