#include "slots/Slot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/PEREncoder.h"
#include "asn1/schema/LGCP.h"
#include "core/Log.h"
#include "hardware/HwMux.h"
#include "slots/SlotFactory.h"
#include "slots/Slots.h"

namespace {

// Tone codes with names of their own; 0x100 * n carries IVA code n.
constexpr uint32_t kCodeCed = 17;
constexpr uint32_t kCodeCng = 18;
constexpr uint32_t kLastDtmfCode = 127;
constexpr int kLastIvaCode = 20;
constexpr int kIvaRingoff = 21;

// Flag bits of a DSP flags event.
constexpr uint32_t kFlagVadRx = 1u << 29;
constexpr uint32_t kFlagVadTx = 1u << 30;
constexpr uint32_t kFlagSelcal = 1u << 31;

LGCP::Signal streamSignal(LGCP::Signal::Id alternative, bool active, int channel) {
  LGCP::Stream* stream = new LGCP::Stream;
  if (active)
    stream->select_active().setValue(channel);
  else
    stream->select_inactive();
  return LGCP::Signal(alternative, stream);
}

// What feeds a switch output on a link's behalf: a slot's channel, or
// (channel -1) a link slot's own controller channel. Two links feed one
// source when they name one channel; a feed without a channel is its
// slot's. One slot's two channels (an ext slot's transmit and receive) are
// two sources.
struct Feed {
  Slot* slot;
  int channel;
};

bool sameFeed(Feed a, Feed b) {
  if (a.channel >= 0 && b.channel >= 0) return a.channel == b.channel;
  return a.slot == b.slot;
}

// Calls take(output, feed) for each switch output the link from src to dst
// stands on: dst's receive channel, and the line a link slot receiving from
// src feeds back.
template <class Take>
void linkOutputs(Slot& src, Slot& dst, Take take) {
  const int rx = dst.IGetReceiveChannel();
  if (rx >= 0) take(rx, Feed{&src, src.IGetTransmitChannel()});
  const int line = dst.IGetLineOutput(src);
  if (line >= 0) take(line, Feed{&dst, -1});
  // A link slot's own channel, fed from the line of its link.
  const int own = dst.IGetLinkChannel(src, true);
  if (own >= 0) take(own, Feed{&src, src.IGetTransmitChannel()});
  const int back = src.IGetLinkChannel(dst, false);
  if (back >= 0) take(back, Feed{&dst, dst.IGetReceiveChannel()});
}

// Calls take(output, feed, receiver) for every live link.
template <class Take>
void everyLink(Take take) {
  for (Slot* r : Slots::instance()->live())
    if (Slot* s = r->source()) linkOutputs(*s, *r, [&](int out, Feed feed) { take(out, feed, r); });
}

// An output the link from src to dst would feed that a link into another
// slot feeds from another source; -1 when none.
int outputTaken(Slot& src, Slot& dst) {
  int taken = -1;
  linkOutputs(src, dst, [&](int out, Feed feed) {
    everyLink([&](int o, Feed f, Slot* r) {
      if (r != &dst && o == out && !sameFeed(f, feed)) taken = out;
    });
  });
  return taken;
}

// The line a link slot's channel serves for its link with partner, as the
// kind picks it: the source's line (the output fed back, none on BRI, where
// the channel hears its one source on a path of its own) or the receiver's
// receive channel; -1 for a plain slot.
int servedLine(Slot& slot, Slot& partner, bool partnerIsSource) {
  if (slot.GetConnectionPriority() == 0) return -1;
  return partnerIsSource ? slot.IGetLineOutput(partner) : partner.IGetReceiveChannel();
}

// A link slot has one channel, switched to one line (on BRI, one line it
// feeds): the line of a link that stands on slot other than the re-routed
// one (the link the other way with partner included), when it is not
// line; -1 when none.
int otherLine(Slot& slot, int line, bool rerouted) {
  if (line < 0) return -1;
  int other = -1;
  auto check = [&](Slot* p, bool isSource) {
    const int l = p ? servedLine(slot, *p, isSource) : -1;
    if (l >= 0 && l != line) other = l;
  };
  if (!rerouted) check(slot.source(), true);
  for (Slot* r : slot.receivers()) check(r, false);
  return other;
}

// A line a link slot at either end serves for another link than src to
// dst; -1 when none.
int lineServed(Slot& src, Slot& dst) {
  const int asReceiver = otherLine(dst, servedLine(dst, src, true), true);
  return asReceiver >= 0 ? asReceiver : otherLine(src, servedLine(src, dst, false), false);
}

// A plain slot (not a link slot) without the channel the link would use:
// a plain pair is switched from one to the other, a link slot switches its
// channel to the plain slot's.
bool lacksChannel(Slot& src, Slot& dst) {
  return (src.GetConnectionPriority() == 0 && src.IGetTransmitChannel() < 0) ||
         (dst.GetConnectionPriority() == 0 && dst.IGetReceiveChannel() < 0);
}

// Why a link from src to dst is refused by what the links and channels
// say already; empty when it may be made. Asked before anything is
// started, undone or switched.
std::string refusal(Slot& src, Slot& dst) {
  std::ostringstream why;
  if (lacksChannel(src, dst)) {
    why << "slot " << src << " has no channel to " << dst;
  } else if (const char* kind = src.IRefusesLink(dst, false)) {
    why << "slot " << src << " to " << dst << ": " << kind;
  } else if (const char* kind2 = dst.IRefusesLink(src, true)) {
    why << "slot " << src << " to " << dst << ": " << kind2;
  } else if (const int taken = outputTaken(src, dst); taken >= 0) {
    why << "slot " << src << " to " << dst << ": output " << taken << " is fed for another link";
  } else if (const int served = lineServed(src, dst); served >= 0) {
    why << "slot " << src << " to " << dst << ": a link slot's channel serves line " << served;
  }
  return why.str();
}

}  // namespace

// ---- hooks -----------------------------------------------------------------

Slot::~Slot() { receivers_.clear(); }

int Slot::GetTrunk() { return -1; }
int Slot::GetTrunkTimeSlot() { return -1; }
void Slot::OnTrunkStatus(unsigned, ACP::TrunkState::NamedNumber const&) {}
void Slot::IAfterCreate() {}
bool Slot::IBeforeDestroy() { return true; }
bool Slot::IActivate(TERM::TermActivateParams const&) { return false; }
bool Slot::IDeactivate() { return false; }
bool Slot::IUserData(std::vector<char> const&) { return false; }
bool Slot::Ioctl(LGCP::IoctlParams const&) { return false; }
int Slot::GetConnectionPriority() { return 0; }
bool Slot::IHwConnectTransmitter(Slot& receiver) { return MuxConnect(*this, receiver); }
bool Slot::IHwConnectReceiver(Slot& transmitter) { return MuxConnect(transmitter, *this); }
bool Slot::IHwDisconnectTransmitter(Slot& receiver) { return MuxDisconnect(receiver); }
bool Slot::IHwDisconnectReceiver(Slot&) { return MuxDisconnect(*this); }
bool Slot::IOnOutputStream() { return false; }
bool Slot::IOnInputStream() { return false; }
void Slot::IOnOutputRelease() {}
void Slot::IOnInputRelease() {}
int Slot::IGetTransmitChannel() { return -1; }
int Slot::IGetReceiveChannel() { return -1; }
int Slot::IGetLineOutput(Slot&) { return -1; }
int Slot::IGetLinkChannel(Slot&, bool) { return -1; }
const char* Slot::IRefusesLink(Slot&, bool) { return nullptr; }
void Slot::ITakeChannel() {}
void Slot::IGiveChannelBack() {}
void Slot::IOnLinkDropped(Slot&, bool) {}

// ---- log prefix --------------------------------------------------------------

void Slot::Put(std::ostream& os) const {
  if (number_ < 0)
    os << "na";
  else if (number_ >= static_cast<int32_t>(Slots::kTableSize))
    os << 'i' << number_;
  else
    os << std::setw(2) << std::setfill('0') << number_ << std::setfill(' ');
  os << ':' << GetName();
}

void Slot::PutHeader(std::ostream& os) const {
  Put(os);
  os << ": ";
}

std::ostream& operator<<(std::ostream& os, Slot const& slot) {
  slot.Put(os);
  return os;
}

// ---- streams and links -------------------------------------------------------

void Slot::OnChangeInputStream(bool on) {
  if (inputActive_ == on) return;
  if (on) {
    inputActive_ = true;
    SendSignal(streamSignal(LGCP::Signal::Id::receiver, true, IGetReceiveChannel()));
    return;
  }
  Disconnect(*this);
  inputActive_ = false;
  SendSignal(streamSignal(LGCP::Signal::Id::receiver, false, -1));
}

void Slot::OnChangeOutputStream(bool on) {
  if (outputActive_ == on) return;
  if (on) {
    outputActive_ = true;
    SendSignal(streamSignal(LGCP::Signal::Id::transmitter, true, IGetTransmitChannel()));
    return;
  }
  size_t count = receivers_.size();
  for (size_t i = 0; i < count; ++i) {
    if (receivers_.empty()) {
      std::cerr << "mux: internal error: expected slots not exists." << std::endl;
      break;
    }
    Disconnect(*receivers_.front());
  }
  // A receiver's release may have turned the output off already.
  if (!outputActive_) return;
  outputActive_ = false;
  SendSignal(streamSignal(LGCP::Signal::Id::transmitter, false, -1));
}

void Slot::LogicalConnect(Slot& source) {
  source_ = &source;
  std::vector<Slot*>& set = source.receivers_;
  set.push_back(this);
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
}

void Slot::LogicalDisconnect() {
  if (!source_) return;
  std::vector<Slot*>& set = source_->receivers_;
  set.erase(std::remove(set.begin(), set.end(), this), set.end());
  source_ = nullptr;
}

// ---- destruction ---------------------------------------------------------------

bool Slot::BeforeDestroy() {
  if (!IBeforeDestroy()) return false;
  if (factory_)
    factory_->Remove(this);
  else
    std::cerr << "slot: internal error!!! BeforeDestroy() not connected to factory" << std::endl;
  return true;
}

void Slot::on_release() {
  if (!destroying_) return;
  if (factory_) factory_->Remove(this);
  Slots::instance()->on_release(this);
}

// ---- Connect and Disconnect ------------------------------------------------------

bool Connect(Slot& src, Slot& dst) {
  if (dst.source() == &src) {
    // Already the source: only while the switch carries the path; else
    // it is made again, and a link the switch refuses goes.
    if (PathStands(src, dst) || llConnect(src, dst)) return true;
    std::cerr << "slot " << dst << " lost its connection from " << src << std::endl;
    dst.LogicalDisconnect();
    dst.IOnInputRelease();
    if (src.receivers().empty()) src.IOnOutputRelease();
    return false;
  }

  // The channels kinds take at their first link, then the refusals that
  // need only the links and channels: before any stream is started and
  // anything of a running path undone (a link slot linked to itself, a
  // slot without the channel the link would use, a receiver that knows it
  // has no input, an output another link feeds from another source, a
  // second line for a link slot's channel).
  const bool srcStarts = src.receivers().empty();
  Slot* old = dst.source();
  if (srcStarts) src.ITakeChannel();
  if (!old) dst.ITakeChannel();
  // A refused connect keeps none of the channels taken for it.
  auto refuse = [&] {
    if (srcStarts) src.IGiveChannelBack();
    if (!old) dst.IGiveChannelBack();
    return false;
  };
  const std::string refused = refusal(src, dst);
  if (!refused.empty()) {
    std::cerr << refused << std::endl;
    return refuse();
  }

  // Both streams, then their announcements: a receiver without input
  // leaves the source as it was (a kind that announced in its hook
  // announces the end).
  const bool srcWasActive = src.outputActive();
  if (srcStarts && !src.IOnOutputStream()) {
    std::cerr << "slot " << src << " don't have output stream to " << dst << std::endl;
    return refuse();
  }
  if (!old && !dst.IOnInputStream()) {
    std::cerr << "slot " << dst << " don't have input stream from " << src << std::endl;
    if (srcStarts && src.receivers().empty()) {
      src.IOnOutputRelease();
      if (!srcWasActive && src.outputActive()) src.OnChangeOutputStream(false);
    }
    return refuse();
  }
  if (srcStarts) src.OnChangeOutputStream(true);
  if (!old) dst.OnChangeInputStream(true);

  // Re-route: the old path goes first, the logical link still stands.
  if (old) llDisconnect(dst);

  if (llConnect(src, dst)) {
    if (old) {
      dst.LogicalDisconnect();
      if (old->receivers().empty()) old->IOnOutputRelease();
    }
    dst.LogicalConnect(src);
    return true;
  }

  if (!dst.source()) dst.IOnInputRelease();
  if (src.receivers().empty()) src.IOnOutputRelease();
  if (old && !llConnect(*old, dst)) {
    // The old path can't be put back either: drop the link the switch no
    // longer carries, as a disconnect would.
    std::cerr << "slot " << dst << " lost its connection from " << *old << std::endl;
    dst.LogicalDisconnect();
    dst.IOnInputRelease();
    if (old->receivers().empty()) old->IOnOutputRelease();
  }
  return false;
}

bool Disconnect(Slot& dst, bool keepWhenFed) {
  Slot* src = dst.source();
  if (!src) return true;
  bool result = llDisconnect(dst);
  if (!result) {
    // The switch took neither the idle byte nor the switch-off.
    HwMux& mux = HwMux::instance();
    const int rx = dst.IGetReceiveChannel();
    if (mux.source(rx) >= 0) {
      if (keepWhenFed) return false;
      mux.Abandon(rx);
    }
  }
  dst.LogicalDisconnect();
  dst.IOnInputRelease();
  if (src->receivers().empty()) src->IOnOutputRelease();
  return result;
}

bool llConnect(Slot& src, Slot& dst) {
  if (src.GetConnectionPriority() > dst.GetConnectionPriority()) return src.IHwConnectTransmitter(dst);
  return dst.IHwConnectReceiver(src);
}

bool llDisconnect(Slot& dst) {
  Slot* src = dst.source();
  if (!src) return false;
  if (dst.GetConnectionPriority() > src->GetConnectionPriority()) return dst.IHwDisconnectReceiver(*src);
  return src->IHwDisconnectTransmitter(dst);
}

bool MuxConnect(Slot& transmitter, Slot& receiver) {
  int tx = transmitter.IGetTransmitChannel();
  int rx = receiver.IGetReceiveChannel();
  if (!HwMux::instance().Connect(tx, rx)) return false;
  std::clog << "mux: slot " << transmitter << " [" << tx << "] -> " << receiver << " [" << rx << "]" << std::endl;
  return true;
}

bool MuxDisconnect(Slot& receiver) {
  int rx = receiver.IGetReceiveChannel();
  // A receiver without a channel (one it lost) has nothing switched.
  if (rx < 0) return true;
  // Another link carries the same source on the output.
  if (OutputLinked(rx, &receiver)) return true;
  if (!HwMux::instance().Disconnect(rx)) return false;
  std::clog << "mux: disconnect slot " << receiver << " [" << rx << "]" << std::endl;
  return true;
}

bool OutputLinked(int out, Slot const* except) {
  if (out < 0) return false;
  bool linked = false;
  everyLink([&](int o, Feed, Slot* r) { linked = linked || (o == out && r != except); });
  return linked;
}

bool LinkStandsOn(int out, int ch) {
  if (out < 0) return false;
  bool stands = false;
  everyLink([&](int o, Feed f, Slot*) { stands = stands || (o == out && (out == ch || f.channel == ch)); });
  return stands;
}

bool PathStands(Slot& src, Slot& dst) {
  HwMux& mux = HwMux::instance();
  bool any = false, stands = true;
  linkOutputs(src, dst, [&](int out, Feed feed) {
    any = true;
    // A link slot's own channel feeds while it is open; any source while
    // the kind names none.
    int want = feed.channel;
    if (want < 0) want = feed.slot == &dst ? dst.IGetLinkChannel(src, true) : src.IGetLinkChannel(dst, false);
    const int got = mux.source(out);
    if (got < 0 || (want >= 0 && got != want)) stands = false;
  });
  return any && stands;
}

void DropLinks(Slot& slot) {
  Slot* const src = slot.source();
  if (src) {
    std::cerr << "slot " << slot << " lost its connection from " << *src << std::endl;
    slot.LogicalDisconnect();
    slot.IOnInputRelease();
    if (src->receivers().empty()) src->IOnOutputRelease();
  }
  const std::vector<Slot*> to = slot.receivers();
  for (Slot* r : to) {
    std::cerr << "slot " << *r << " lost its connection from " << slot << std::endl;
    r->LogicalDisconnect();
    r->IOnInputRelease();
  }
  if (!to.empty()) slot.IOnOutputRelease();
  // Every link gone first: a link slot linked both ways keeps nothing for
  // the other. A partner's signal may end the controller link, and every
  // slot with it.
  // Each partner once: whether slot fed it (the receive link weighs more).
  std::vector<std::pair<Slot*, bool>> partners;
  if (src) partners.push_back({src, false});
  for (Slot* r : to) {
    if (r == src)
      partners.front().second = true;
    else
      partners.push_back({r, true});
  }
  for (auto [p, fedByLost] : partners) {
    const std::list<Slot*>& live = Slots::instance()->live();
    if (std::find(live.begin(), live.end(), p) != live.end()) p->IOnLinkDropped(slot, fedByLost);
  }
}

bool LineLinked(Slot& slot, int line, Slot const* exceptSource, Slot const* exceptReceiver) {
  if (line < 0) return false;
  if (Slot* s = slot.source(); s && s != exceptSource && s->IGetTransmitChannel() == line) return true;
  for (Slot* r : slot.receivers())
    if (r != exceptReceiver && r->IGetReceiveChannel() == line) return true;
  return false;
}

// ---- signal builders ---------------------------------------------------------------

void Slot::SendSignal(LGCP::Signal const& signal) {
  Slots::instance()->CtrlSrv::Service::SendSignal(static_cast<unsigned>(number_), signal);
}

void Slot::OnTonecEvent(LGCP::TonecEvent const& event) {
  SendSignal(LGCP::Signal(LGCP::Signal::Id::tonec, new LGCP::TonecEvent(event)));
}

void Slot::OnNumber(std::string const& number) {
  LGCP::Signal signal;
  signal.select_number() = number;
  SendSignal(signal);
}

void Slot::OnModem(TERM::ModemProceeding const& proceeding) {
  SendSignal(LGCP::Signal(LGCP::Signal::Id::modemProceeding, new TERM::ModemProceeding(proceeding)));
}

void Slot::OnModem(TERM::ModemInformation const& information) {
  SendSignal(LGCP::Signal(LGCP::Signal::Id::modemInformation, new TERM::ModemInformation(information)));
}

void Slot::OnActivated() {
  LGCP::Signal signal;
  signal.select_activated();
  SendSignal(signal);
}

void Slot::OnDeactivated() {
  LGCP::Signal signal;
  signal.select_deactivated() = LGCP::DeactivateCause::networkError;
  SendSignal(signal);
}

void Slot::OnAbort(int cause) {
  LGCP::Signal signal;
  signal.select_abort().setValue(cause);
  SendSignal(signal);
}

void Slot::OnUserData(std::vector<char> const& data) {
  // A message carries no longer octet string; a layer-3 message cut in
  // pieces would be none, so a longer one is dropped.
  if (data.size() > ASN1::PEREncoder::kLongestLength) {
    Log::error(*this) << "userData of " << data.size() << " octets dropped: longer than a message carries"
                      << std::endl;
    return;
  }
  LGCP::Signal signal;
  signal.select_userData() = data;
  SendSignal(signal);
}

void Slot::OnIoctlResponse(LGCP::IoctlResponse const& response) {
  SendSignal(LGCP::Signal(LGCP::Signal::Id::ioctl, new LGCP::IoctlResponse(response)));
}

void Slot::OnRtpRadioEvent(TERM::RtpRadioRequest const& request) {
  SendSignal(LGCP::Signal(LGCP::Signal::Id::rtpExt, new TERM::RtpRadioRequest(request)));
}

void Slot::OnVADEvent(LGCP::VADEvent const& event) {
  SendSignal(LGCP::Signal(LGCP::Signal::Id::vad, new LGCP::VADEvent(event)));
}

void Slot::OnProtoRazuEvent(VOZUZA::ProtoRazuPackets const& packets) {
  SendSignal(LGCP::Signal(LGCP::Signal::Id::protoRazu, new VOZUZA::ProtoRazuPackets(packets)));
}

void Slot::OnSDEvent(LGCP::SDEvent const& event) {
  SendSignal(LGCP::Signal(LGCP::Signal::Id::sd, new LGCP::SDEvent(event)));
}

void Slot::OnRtpEvent(LGCP::RtpEvent const& event) {
  SendSignal(LGCP::Signal(LGCP::Signal::Id::rtp, new LGCP::RtpEvent(event)));
}

// ---- tone unit -----------------------------------------------------------------------

bool Slot::IoctlTranslateDTMF(Hardware::TonecReceiver& tonec, LGCP::TranslateDtmfParams const& params) {
  // Durations out of range change nothing.
  if (!Hardware::TonecReceiver::validDial(params)) {
    Slots::instance()->Error(LGCP::ErrorCause::invalidParams);
    return false;
  }
  // A first tone the unit refused is answered as refused.
  return tonec.translateDTMF(params);
}

// ---- event translators ---------------------------------------------------------------

void Slot::processTonecEvent(Hardware::TonecReceiver::Params const& params) {
  LGCP::TonecEvent event;
  event.set_timestamp(static_cast<int>(params.timestamp));
  LGCP::TonecCode& code = event.get_event();
  uint32_t raw = params.code;
  int shifted = static_cast<int32_t>(raw) >> 8;
  if (raw == kCodeCed) {
    code.select_ced();
  } else if (raw == kCodeCng) {
    code.select_cng();
  } else if (raw <= kLastDtmfCode) {
    code.select_dtmf().setUnsignedValue(raw);
  } else if (shifted >= 1 && shifted <= kLastIvaCode) {
    code.select_iva().select_code().setValue(shifted);
  } else if (shifted == kIvaRingoff) {
    code.select_iva().select_ringoff();
  } else {
    Log::error(*this) << "bad DTMF code, ignored." << std::endl;
    return;
  }
  OnTonecEvent(event);
}

void Slot::processToneGenEvent() {
  LGCP::TonecEvent event;
  event.set_timestamp(0);
  event.get_event().select_dtmfDone();
  OnTonecEvent(event);
}

void Slot::processVADEvent(Hardware::DSProcVADEvent const& vad) {
  LGCP::VADEvent event;
  bool any = false;
  if (vad.rx >= 0) {
    event.set_vad_rx(vad.rx != 0);
    any = true;
  }
  if (vad.tx >= 0) {
    event.set_vad_tx(vad.tx != 0);
    any = true;
  }
  if (!any) {
    Log::error(*this) << "bad VAD event, ignored." << std::endl;
    return;
  }
  OnVADEvent(event);
}

void Slot::processToneFltEvent(dsproc_tone_event const* tone) {
  if (!tone) return;
  // A 32-bit frequency, then the detection byte.
  int32_t freq;
  unsigned char detected;
  unsigned char const* raw = reinterpret_cast<unsigned char const*>(tone);
  std::copy(raw, raw + sizeof freq, reinterpret_cast<unsigned char*>(&freq));
  detected = raw[sizeof freq];

  LGCP::TonecEvent event;
  event.set_timestamp(0);
  LGCP::TonePresence& presence = event.get_event().select_tone_presence();
  presence.set_freq(freq);
  presence.set_presence(detected != 0);
  OnTonecEvent(event);
}

void Slot::processFlagsEvent(dsproc_flags_event const* flags) {
  if (!flags) return;
  if (flags->mask & (kFlagVadRx | kFlagVadTx)) {
    LGCP::VADEvent event;
    if (flags->mask & kFlagVadRx) event.set_vad_rx((flags->flags & kFlagVadRx) != 0);
    if (flags->mask & kFlagVadTx) event.set_vad_tx((flags->flags & kFlagVadTx) != 0);
    OnVADEvent(event);
  }
  if (flags->mask & kFlagSelcal) {
    LGCP::SelcalEvent* event = new LGCP::SelcalEvent;
    event->set_in_progress((flags->flags & kFlagSelcal) != 0);
    SendSignal(LGCP::Signal(LGCP::Signal::Id::selcal, event));
  }
}

void Slot::processBSSEvent(dsproc_bss_event const* bss) {
  if (!bss) return;
  // The score goes up as decimal text, which has none for NaN or infinity.
  if (!std::isfinite(bss->score)) {
    Log::error(*this) << "bad BSS event, ignored." << std::endl;
    return;
  }
  char text[31];
  std::snprintf(text, sizeof text, "%4.6f", static_cast<double>(bss->score));
  LGCP::BSSEvent* event = new LGCP::BSSEvent;
  event->set_score(text);
  SendSignal(LGCP::Signal(LGCP::Signal::Id::bss, event));
}

void Slot::processSDEvent(Hardware::DSProcSDEvent const& sd) {
  if (sd.sd_rx < 0) {
    Log::error(*this) << "bad SD event, ignored." << std::endl;
    return;
  }
  LGCP::SDEvent event;
  event.set_sd_rx(sd.sd_rx != 0);
  OnSDEvent(event);
}

void Slot::processRtpEvent(rtp_event const& raw) {
  if (raw.type != Rtp::kEventPacketDetection) return;
  LGCP::RtpEvent event;
  LGCP::RtpPDEvent& pd = event.select_pd();
  pd.set_value(static_cast<int>(raw.value));
  pd.set_timeout(static_cast<int>(raw.timeout));
  OnRtpEvent(event);
}
