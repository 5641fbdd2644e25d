#include "slots/HdlcSlot.h"

#include <algorithm>
#include <iostream>
#include <list>
#include <sstream>
#include <string>

#include "asn1/schema/ACP.h"
#include "asn1/schema/LGCP.h"
#include "control/CtrlSrv.h"
#include "control/ListParts.h"
#include "control/Tpkt_protocol.h"
#include "core/Log.h"
#include "core/TraceCtl.h"
#include "slots/Slots.h"

const TimerSpec<HdlcSlot> HdlcSlot::TUpdatespec = {&HdlcSlot::OnUpdateTimer, 3000};
const TimerSpec<HdlcSlot> HdlcSlot::TFlushspec = {&HdlcSlot::flushResponce, HdlcSlot::kFlushMs};

// ---- the slot

HdlcSlot::HdlcSlot(LGCP::HdlcParams const& params) {
  hdlc_.link_type = HDLC::LinkData;
  hdlc_.bind(this);
  trunk_ = params.get_trunk().getValue();
  address_ = static_cast<uint16_t>(params.get_address().getValue());
  hdlc_.id = static_cast<uint32_t>(trunk_);
  hdlc_.log = static_cast<uint32_t>(params.get_log().getValue());
  // Wraps as on the board: the controller may send the smallest integer.
  trunk_ = static_cast<int32_t>(static_cast<uint32_t>(trunk_) - 1u);
  if (traces.hdlc) Log::debug(*this) << "trunk=" << trunk_ << ", address=" << address_ << std::endl;
  updateTimer_.set(this);
  response_.select_hdlcPackages();
}

HdlcSlot::~HdlcSlot() { hdlc_.unbind(); }

void HdlcSlot::PutHeader(std::ostream& os) const {
  os << "HdlcSlot[" << static_cast<uint32_t>(trunk_) << "/*]: ";
}

unsigned HdlcSlot::pending() const {
  const auto* list = response_.get_hdlcPackages();
  return list ? static_cast<unsigned>(list->size()) : 0;
}

bool HdlcSlot::IActivate(TERM::TermActivateParams const&) {
  if (traces.hdlc) Log::debug(*this) << "IActivate" << std::endl;
  if (iactivate() || !hdlc_.refusedChannel()) return true;
  Slots::instance()->Error(LGCP::ErrorCause::connectFail);
  return false;
}

bool HdlcSlot::IDeactivate() {
  OnUpdateTimer();
  return true;
}

bool HdlcSlot::iactivate() {
  if (traces.hdlc) Log::debug(*this) << "Try to activate HDCL, params.tdm = " << hdlc_.line_channel << std::endl;
  if (!hdlc_.activate()) {
    if (!hdlc_.refusedChannel()) OnDeactivated();
    return false;
  }
  lost_ = false;
  if (traces.hdlc) Log::debug(*this) << "HDLC activated successfully" << std::endl;
  return true;
}

bool HdlcSlot::IHwConnectTransmitter(Slot& receiver) {
  if (traces.hdlc) Log::debug(*this) << "IHwConnectTransmitter" << std::endl;
  return joinLine(receiver.IGetReceiveChannel());
}

bool HdlcSlot::IHwConnectReceiver(Slot& transmitter) {
  if (traces.hdlc) Log::debug(*this) << "IHwConnectReceiver" << std::endl;
  return joinLine(transmitter.IGetTransmitChannel());
}

bool HdlcSlot::joinLine(int line) {
  if (leaving_) {
    // A re-route: onto the line the channel serves it stays; onto another
    // the channel is opened anew (the old one goes once the new one is
    // had, or stays when it is refused); onto none, the old line goes.
    leaving_ = false;
    if (line < 0) leaveLine(-1, source(), nullptr);
  }
  // A partner without a channel names no line: the line the channel serves
  // for the other links stays.
  if (line < 0 && hdlc_.line_channel >= 0) return true;
  // Open on that line for another link, or for this one made again: the
  // link goes on, and the switch gets back what it lacks.
  if (hdlc_.is_open() && hdlc_.line_channel == line) return hdlc_.rejoin();
  const int was = hdlc_.line_channel;
  hdlc_.line_channel = line;
  hdlc_.link_type = HDLC::LinkData;
  if (hdlc_.line_channel == -1 || iactivate() || !hdlc_.refusedChannel()) return true;
  hdlc_.line_channel = was;
  return false;
}

bool HdlcSlot::IHwDisconnectTransmitter(Slot& receiver) {
  if (traces.hdlc) Log::debug(*this) << "IHwDisconnectTransmitter" << std::endl;
  // A line the switch still feeds from the channel keeps both, for a retry.
  if (!Slot::IHwDisconnectTransmitter(receiver) && receiver.IGetReceiveChannel() >= 0) return false;
  leaveLine(receiver.IGetReceiveChannel(), nullptr, &receiver);
  return true;
}

bool HdlcSlot::IHwDisconnectReceiver(Slot& transmitter) {
  if (traces.hdlc) Log::debug(*this) << "IHwDisconnectReceiver" << std::endl;
  Slot::IHwDisconnectReceiver(transmitter);
  const int line = transmitter.IGetTransmitChannel();
  if (hdlc_.is_open() && line >= 0 && line == hdlc_.line_channel) {
    leaving_ = true;
    return true;
  }
  leaveLine(line, &transmitter, nullptr);
  return true;
}

void HdlcSlot::IOnInputRelease() {
  if (!leaving_) return;
  leaving_ = false;
  leaveLine(-1, nullptr, nullptr);
}

int HdlcSlot::IGetLinkChannel(Slot& partner, bool partnerIsSource) {
  const int line = partnerIsSource ? partner.IGetTransmitChannel() : partner.IGetReceiveChannel();
  return line >= 0 && line == hdlc_.line_channel ? hdlc_.channel() : -1;
}

const char* HdlcSlot::IRefusesLink(Slot& partner, bool) {
  return &partner == this ? "a link slot is not linked to itself" : nullptr;
}

void HdlcSlot::IOnLinkDropped(Slot&, bool) { leaveLine(-1, nullptr, nullptr); }

void HdlcSlot::leaveLine(int line, Slot const* exceptSource, Slot const* exceptReceiver) {
  if (line >= 0 && hdlc_.line_channel >= 0 && hdlc_.line_channel != line) return;
  if (LineLinked(*this, hdlc_.line_channel, exceptSource, exceptReceiver)) return;
  hdlc_.deactivate();
  // A later activate asks for no path until a connect names a line again.
  hdlc_.line_channel = -1;
}

bool HdlcSlot::Ioctl(LGCP::IoctlParams const& params) {
  const auto* packages = params.get_hdlcPackages();
  if (!packages) return false;
  if (lost_) {
    refusalLine(*this, LGCP::ErrorCause::unexpectedMsgType) << packages->size() << " packages refused: channel given up"
                                                        << std::endl;
    return false;
  }
  size_t longest = 0;
  for (const LGCP::HdlcPackage& package : *packages) longest = std::max(longest, package.get_body().size());
  LGCP::ErrorCause::NamedNumber cause = LGCP::ErrorCause::insufficientResources;
  if (const char* why = refuses(packages->size(), longest, cause)) {
    refusalLine(*this, cause) << packages->size() << " packages refused: " << why << std::endl;
    return false;
  }
  const Liveness::Watch alive(liveness_);
  for (const LGCP::HdlcPackage& package : *packages) {
    Packet frame;
    frame.reserve_head(0);
    frame.put16_b(address_);
    frame.put(static_cast<uint8_t>(((txCounter_ & 7u) << 5) | (peerCounter_ & 0x1Fu)));
    for (char c : package.get_body()) frame.put(static_cast<uint8_t>(c));
    ++txCounter_;
    if (traces.hdlc) {
      std::clog << "enqueue package: " << std::endl;
      Log::debug(*this) << frame.text() << std::endl;
    }
    queue_.put(frame);
    if (hdlc_.is_ready()) {
      on_hdlc_ready();
      if (!alive) return true;
    }
  }
  return true;
}

const char* HdlcSlot::refuses(size_t count, size_t longest, LGCP::ErrorCause::NamedNumber& cause) const {
  static std::string why;
  std::ostringstream os;
  // A frame waits in the queue for as long as the channel is not ready:
  // none is built from the pool's reserve.
  const unsigned free = Packet::pool_free();
  const unsigned spare = free > packet_pool_reserve ? free - packet_pool_reserve : 0;
  if (longest > kMaxBody) {
    cause = LGCP::ErrorCause::invalidParams;
    os << "a package of " << longest << " octets, longer than a frame carries";
  } else if (count > kQueue - queue_.count()) {
    cause = LGCP::ErrorCause::insufficientResources;
    os << "queue full (" << queue_.count() << " of " << kQueue << " frames waiting)";
  } else if (count > spare) {
    cause = LGCP::ErrorCause::insufficientResources;
    os << "only " << free << " packet blocks left";
  } else {
    return nullptr;
  }
  return (why = os.str()).c_str();
}

void HdlcSlot::on_hdlc_ready() {
  Packet frame;
  while (queue_.preview(&frame)) {
    if (!hdlc_.hdlc_transmit(frame)) return;
    queue_.get(nullptr);
    if (traces.hdlc) {
      std::clog << "on_hdlc_ready" << std::endl;
      Log::debug(*this) << frame.text() << std::endl;
    }
  }
}

void HdlcSlot::on_hdlc_receive(Packet& p) {
  if (traces.hdlc) {
    std::clog << "on_hdlc_receive" << std::endl;
    Log::debug(*this) << p.text() << std::endl;
  }
  Packet frame = p;
  enqResponce(frame);
  // The second body octet marks a burst that goes on; a frame too short to
  // have one ends the burst. A full signal (as many packages as the
  // controller's decoder takes) leaves at once, and the burst goes on in a
  // new one.
  const bool more = frame.length() >= 2 && (static_cast<const Packet&>(frame)[1] & 0x80) != 0;
  if (!more || pending() >= ASN1::MaximumArraySize) {
    flushTimer_.reset();
    flushResponce();
  } else if (!flushTimer_.is_set()) {
    flushTimer_.set(this);
  }
}

void HdlcSlot::enqResponce(Packet& p) {
  unsigned address = 0;
  for (int i = 0; i < 2 && p.length() > 0; ++i) address = (address << 8) | p.pull();
  const uint8_t control = p.pull();
  if (address != address_) return;
  peerCounter_ = static_cast<uint8_t>(control >> 5);
  LGCP::HdlcPackage package;
  std::vector<char> body(p.length());
  const Packet& frame = p;
  for (unsigned i = 0; i < body.size(); ++i) body[i] = static_cast<char>(frame[static_cast<int>(i)]);
  package.set_body(body);
  response_.get_hdlcPackages()->push_back(package);
}

void HdlcSlot::flushResponce() {
  const unsigned n = pending();
  if (traces.hdlc) Log::debug(*this) << "flushResponce: " << n << std::endl;
  LGCP::IoctlResponse response = response_;
  response_.select_hdlcPackages();
  if (n == 0) return;
  // Cut where a signal would pass one frame.
  const auto& all = *response.get_hdlcPackages();
  auto part = [&all](size_t from, size_t to) {
    LGCP::IoctlResponse r;
    auto& list = r.select_hdlcPackages();
    for (size_t i = from; i < to; ++i) list.push_back(all[i]);
    return r;
  };
  const Liveness::Watch alive(liveness_);
  Control::sendInParts(
      n, ASN1::MaximumArraySize, Tpkt_protocol::max_payload,
      [&](size_t from, size_t to) {
        const LGCP::Signal signal(LGCP::Signal::Id::ioctl, new LGCP::IoctlResponse(part(from, to)));
        // A slot number takes the same octets whatever its value; a slot not
        // yet numbered is measured as slot 0.
        const bool numbered = number() >= 0 && number() < static_cast<int>(Slots::kTableSize);
        return CtrlSrv::Service::SignalOctets(numbered ? static_cast<unsigned>(number()) : 0u, signal);
      },
      [&](size_t from, size_t to) {
        OnIoctlResponse(part(from, to));
        return static_cast<bool>(alive);
      },
      [&](size_t i, size_t) {
        Log::error(*this) << "package of " << all[i].get_body().size()
                          << " octets dropped: longer than a signal carries" << std::endl;
      });
}

void HdlcSlot::OnUpdateTimer() {
  updateTimer_.set(this);
  UpdateHDLC_Statistics();
}

void HdlcSlot::UpdateHDLC_Statistics() {
  LGCP::IoctlResponse response;
  hdlc_.link_info(response.select_hdlcLinkInfo());
  OnIoctlResponse(response);
}

void HdlcSlot::on_hdlc_error(HDLC::Notify::Cause::Type) {
  std::ostream& os = Log::error(*this);
  os << "channel given up, link down";
  if (!queue_.empty()) os << ": " << queue_.count() << " waiting frames dropped";
  os << std::endl;
  queue_.clear();
  lost_ = true;
  const Liveness::Watch alive(liveness_);
  UpdateHDLC_Statistics();
  if (alive) OnDeactivated();
}

// ---- the factory

HdlcSlotFactory* HdlcSlotFactory::instance() {
  static HdlcSlotFactory factory;
  return &factory;
}

Slot* HdlcSlotFactory::INewSlot(LGCP::CreateParams const& params) {
  if (traces.hdlc) std::clog << "\n\nHdlcSlotFactory.INewSlot\n\n" << std::endl;
  const LGCP::HdlcParams* hdlc = params.get_hdlcParams();
  if (!hdlc) return nullptr;
  return new HdlcSlot(*hdlc);
}

void HdlcSlotFactory::Query(LGCP::Resources&) {}

void HdlcSlotFactory::SelfSignal(LGCP::Signal const& signal) {
  const ACP::TrunkStatus* status = signal.get_trunkStatus();
  if (!status) return;
  const auto trunk = static_cast<unsigned>(status->get_trunk().getValue());
  const auto state = static_cast<ACP::TrunkState::NamedNumber>(status->get_state().getValue());
  for (Slot* slot : std::list<Slot*>(slots())) slot->OnTrunkStatus(trunk, state);
}
