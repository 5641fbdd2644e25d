#include "slots/PstnSlot.h"

#include <cstdint>
#include <iostream>
#include <list>

#include "asn1/schema/ACP.h"
#include "asn1/schema/LGCP.h"
#include "core/Log.h"
#include "hardware/HwMux.h"
#include "isdn/LAPD_NT.h"
#include "slots/LinkUserData.h"
#include "ss7/SLC.h"

const TimerSpec<PstnSlot> PstnSlot::TUpdatespec = {&PstnSlot::OnUpdateTimer, 3000};

namespace {

// The controller's trunk number minus one, wrapping as on the board: the
// number comes unchecked and may be the smallest integer.
int trunkBefore(int trunk) { return static_cast<int>(static_cast<unsigned>(trunk) - 1u); }

}  // namespace

// ---- the slot

PstnSlot::PstnSlot(LGCP::PstnParams const& params) {
  hdlc_.bind(this);
  if (const LGCP::SS7Params* ss7 = params.get_ss7()) {
    const int trunk = ss7->get_trunk().getValue();
    slc_ = new SS7::SLC;
    slc_->hdlc = &hdlc_;
    slc_->trunk = static_cast<uint32_t>(trunk);
    slc_->slc = static_cast<uint32_t>(ss7->get_slc().getValue());
    slc_->dpc = static_cast<uint32_t>(ss7->get_dpc().getValue());
    slc_->opc = static_cast<uint32_t>(ss7->get_opc().getValue());
    slc_->emergency = ss7->get_emergency().getValue();
    add_protocol_tail(slc_);
    linkNotify_ = slc_;
    hdlc_.id = static_cast<uint32_t>(trunk);
    trunkRef_ = trunkBefore(trunk);
    mode_ = ModeSs7OrCas;
  } else if (const LGCP::IsdnParams* isdn = params.get_isdn()) {
    const bool bri = isdn->get_type().getValue() == LGCP::IsdnType::bri;
    const bool network = isdn->get_side().is(LGCP::IsdnSide::Id::network);
    const int trunk = isdn->get_trunk().getValue();
    const auto log = static_cast<uint32_t>(isdn->get_log().getValue());
    if (bri && network) {
      nt_ = new ISDN::LAPD_NT;
      nt_->set_log(log);
      add_protocol_tail(nt_);
      mode_ = ModeBriNetwork;
    } else {
      lapd_ = new ISDN::LAPD(ISDN::Side::user, 0);
      lapd_->side = network ? ISDN::Side::network : ISDN::Side::user;
      lapd_->hdlc = &hdlc_;
      lapd_->link_id = static_cast<uint32_t>(trunk);
      lapd_->log_level = log;
      lapd_->notify = this;
      hdlc_.log = log;
      hdlc_.id = static_cast<uint32_t>(trunk);
      trunkRef_ = trunkBefore(trunk);
      if (bri) {
        lapd_->change_to_bri();
        mode_ = ModeBri;
      } else {
        mode_ = ModePri;
      }
      add_protocol_tail(lapd_);
      linkNotify_ = lapd_;
    }
  }
  // cas: no protocol.
  updateTimer_.set(this);
}

// The link goes first, while the channel it sends through still exists;
// the channel closes with its member.
PstnSlot::~PstnSlot() {
  hdlc_.unbind();
  while (Protocol* p = top()) delete p;
}

void PstnSlot::OnTrunkStatus(unsigned trunk, ACP::TrunkState::NamedNumber const& state) {
  if (!slc_ || trunk != static_cast<unsigned>(trunkRef_) || static_cast<int>(state) == lastTrunkState_) return;
  lastTrunkState_ = state;
  slc_->OnTrunkHardStatus(state == ACP::TrunkState::normal);
}

bool PstnSlot::iactivate() {
  stopLine_ = -1;
  if (!hdlc_.activate()) {
    // A refused channel leaves the open one and its link as they were.
    if (hdlc_.refusedChannel()) return false;
    linkUp_ = false;
    OnDeactivated();
    return false;
  }
  lost_ = false;
  linkUp_ = true;
  activate();
  return true;
}

void PstnSlot::stopLink() {
  linkUp_ = false;
  stopLine_ = -1;
  deactivate();
}

void PstnSlot::unhear() {
  const int ch = hdlc_.channel();
  HwMux& mux = HwMux::instance();
  if (ch < 0 || hdlc_.line_channel < 0 || mux.source(ch) != hdlc_.line_channel) return;
  // Another slot's link receiving on the channel keeps it fed.
  if (OutputLinked(ch, this)) return;
  if (!mux.Disconnect(ch)) mux.Abandon(ch);
}

bool PstnSlot::IActivate(TERM::TermActivateParams const&) {
  if (iactivate() || !hdlc_.refusedChannel()) return true;
  Slots::instance()->Error(LGCP::ErrorCause::connectFail);
  return false;
}

bool PstnSlot::IDeactivate() {
  stopLink();
  return true;
}

const char* PstnSlot::IRefusesLink(Slot& partner, bool partnerIsSource) {
  if (&partner == this) return "a link slot is not linked to itself";
  if (!partnerIsSource || bri()) return nullptr;
  if (static_cast<unsigned>(partner.GetTrunk()) > 3) return "invalid trunk number";
  if (static_cast<unsigned>(partner.GetTrunkTimeSlot()) > 31) return "invalid timeslot";
  return nullptr;
}

bool PstnSlot::IHwConnectReceiver(Slot& transmitter) {
  if (!bri()) {
    if (const char* why = IRefusesLink(transmitter, true)) {
      std::cerr << "pstn-slot: " << why << ": " << transmitter.GetTrunk() << "/" << transmitter.GetTrunkTimeSlot()
                << std::endl;
      return false;
    }
  }
  // What a refused channel puts back.
  const int wasTrunk = hdlc_.trunk, wasTimeslot = hdlc_.timeslot, wasLine = hdlc_.line_channel;
  if (!bri()) {
    hdlc_.trunk = transmitter.GetTrunk();
    hdlc_.timeslot = transmitter.GetTrunkTimeSlot();
  }
  const int line = transmitter.IGetTransmitChannel();
  // The line the running link heard last: a source on that line again (a
  // re-route, a repeated connect) keeps the link on the open channel.
  const bool pending = stopLine_ >= 0;
  const int heard = pending ? stopLine_ : hdlc_.line_channel;
  stopLine_ = -1;
  hdlc_.line_channel = line;
  hdlc_.link_type = mode_ == ModeSs7OrCas ? HDLC::LinkSS7 : mode_ == ModePri ? HDLC::LinkData : HDLC::LinkBRI;
  if (linkUp_ && line >= 0 && line == heard && hdlc_.rejoin()) return true;
  if (pending) {
    // The new channel first: a refused one leaves the link running on the
    // old channel, whose line the old source's connect makes again.
    if (!hdlc_.takeNext() && hdlc_.refusedChannel()) {
      stopLine_ = heard;
      hdlc_.trunk = wasTrunk;
      hdlc_.timeslot = wasTimeslot;
      hdlc_.line_channel = wasLine;
      return false;
    }
    const Liveness::Watch alive(liveness_);
    stopLink();
    if (!alive) return true;
  }
  if (bri() && hdlc_.line_tx_channel == -1) return true;
  if (iactivate() || !hdlc_.refusedChannel()) return true;
  hdlc_.trunk = wasTrunk;
  hdlc_.timeslot = wasTimeslot;
  hdlc_.line_channel = wasLine;
  return false;
}

bool PstnSlot::IHwConnectTransmitter(Slot& receiver) {
  const int line = receiver.IGetReceiveChannel();
  // On E1 the receive connection carries both directions: only a path the
  // switch lacks is made again.
  if (!bri()) return hdlc_.channel() < 0 || line != hdlc_.line_channel || hdlc_.rejoin();
  const int wasLine = hdlc_.line_tx_channel;
  hdlc_.line_tx_channel = line;
  if (hdlc_.line_channel == -1) return true;
  // Another receiver on the line the running link feeds.
  if (line == wasLine && linkUp_ && hdlc_.rejoin()) return true;
  if (iactivate() || !hdlc_.refusedChannel()) return true;
  hdlc_.line_tx_channel = wasLine;
  return false;
}

bool PstnSlot::IHwDisconnectTransmitter(Slot& receiver) {
  const Liveness::Watch alive(liveness_);
  // On BRI the link stops with the last link to its line, and a new
  // connection waits for this direction again.
  if (bri() && !feedsAnother(receiver)) {
    hdlc_.line_tx_channel = -1;
    stopLink();
  }
  if (!alive) return true;
  // False while the switch still feeds the line.
  const bool idle = Slot::IHwDisconnectTransmitter(receiver) || receiver.IGetReceiveChannel() < 0;
  if (idle) leaveLine(receiver.IGetReceiveChannel(), nullptr, &receiver);
  return idle;
}

bool PstnSlot::IHwDisconnectReceiver(Slot& transmitter) {
  const Liveness::Watch alive(liveness_);
  const int line = transmitter.IGetTransmitChannel();
  // Whether the channel stays open on its line for the other links: on
  // BRI it stops hearing the line at once (what fed it is free), on E1 it
  // goes on hearing and feeding the line of the link the other way.
  bool stays;
  if (bri()) {
    unhear();
    stays = hdlc_.channel() >= 0 && !receivers().empty();
    hdlc_.line_channel = -1;
  } else {
    stays = hdlc_.channel() >= 0 && line >= 0 && line == hdlc_.line_channel &&
            LineLinked(*this, line, &transmitter, nullptr);
  }
  // The link stops once the link is gone (IOnInputRelease), unless a
  // source on the same line follows at once (a re-route).
  if (stays) {
    stopLine_ = line;
    return true;
  }
  stopLink();
  if (!alive) return true;
  Slot::IHwDisconnectReceiver(transmitter);
  leaveLine(line, &transmitter, nullptr);
  return true;
}

void PstnSlot::IOnInputRelease() {
  if (stopLine_ >= 0) stopLink();
}

void PstnSlot::IOnLinkDropped(Slot&, bool partnerWasSource) {
  const Liveness::Watch alive(liveness_);
  bool stop = partnerWasSource;
  if (bri()) {
    if (!source()) {
      unhear();
      hdlc_.line_channel = -1;
    }
    if (receivers().empty()) hdlc_.line_tx_channel = -1;
    // As a disconnect: the link stops with either direction.
    stop = !source() || receivers().empty();
  }
  if (stop) stopLink();
  if (!alive) return;
  leaveLine(-1, nullptr, nullptr);
}

bool PstnSlot::feedsAnother(Slot& receiver) const {
  if (hdlc_.line_tx_channel < 0) return false;
  for (Slot* r : receivers())
    if (r != &receiver && r->IGetReceiveChannel() == hdlc_.line_tx_channel) return true;
  return false;
}

void PstnSlot::leaveLine(int line, Slot const* exceptSource, Slot const* exceptReceiver) {
  const Liveness::Watch alive(liveness_);
  if (bri()) {
    const Slot* s = source();
    bool other = s && s != exceptSource;
    for (Slot* r : receivers()) other = other || r != exceptReceiver;
    if (other) return;
    // A running link says it stops with its channel.
    if (linkUp_) stopLink();
    if (alive) hdlc_.deactivate();
    return;
  }
  if (line >= 0 && hdlc_.line_channel >= 0 && hdlc_.line_channel != line) return;
  if (LineLinked(*this, hdlc_.line_channel, exceptSource, exceptReceiver)) return;
  if (linkUp_) stopLink();
  if (!alive) return;
  hdlc_.deactivate();
  // A later activate asks for no path until a connect names a line again.
  hdlc_.line_channel = -1;
  hdlc_.trunk = 0;
  hdlc_.timeslot = 0;
}

int PstnSlot::IGetLineOutput(Slot& transmitter) { return bri() ? -1 : transmitter.IGetTransmitChannel(); }

int PstnSlot::IGetLinkChannel(Slot& partner, bool partnerIsSource) {
  if (bri() && !partnerIsSource) return -1;
  const int line = partnerIsSource ? partner.IGetTransmitChannel() : partner.IGetReceiveChannel();
  return line >= 0 && line == hdlc_.line_channel ? hdlc_.channel() : -1;
}

bool PstnSlot::IUserData(std::vector<char> const& data) {
  if (!top()) return true;
  const size_t n = data.size();
  // A link down for want of a channel, whatever the length.
  if (lost_) return refuseUserData(*this, n, SIZE_MAX, "channel given up");
  if (lapd_) {
    if (const char* why = lapd_->refuses(n)) return refuseUserData(*this, n, ISDN::LAPD::N201, why);
  } else if (slc_) {
    if (const char* why = slc_->refuses(n)) return refuseUserData(*this, n, SS7::SLC::kMaxMsu, why);
  } else if (nt_) {
    if (const char* why = ISDN::LAPD_NT::refuses(n)) return refuseUserData(*this, n, ISDN::LAPD_NT::N201, why);
  }
  Packet p;
  prepare_head(p);
  if (p._tailroom() < n) return refuseUserData(*this, n, p._tailroom(), "longer than a packet holds");
  for (char c : data) p.put(static_cast<uint8_t>(c));
  if (nt_) {
    // What no terminal carries, or its queue cannot take.
    if (const char* why = nt_->refuses(p, nullptr)) return refuseUserData(*this, n, ISDN::LAPD_NT::N201, why);
  }
  message(p);
  return true;
}

bool PstnSlot::Ioctl(LGCP::IoctlParams const& params) {
  if (!slc_) return false;
  if (params.is(LGCP::IoctlParams::Id::ss7RqBSN)) {
    LGCP::IoctlResponse response;
    response.set_ss7BSN(static_cast<int>(slc_->bsnt()));
    OnIoctlResponse(response);
    return true;
  }
  if (const LGCP::SS7L2Log* log = params.get_ss7Log()) {
    slc_->log.state = log->get_state();
    slc_->log.raw_receive = log->get_raw_receive();
    slc_->log.raw_transmit = log->get_raw_transmit();
    slc_->log.mtp_transmit = log->get_mtp_transmit();
    slc_->log.mtp_receive = log->get_mtp_receive();
    slc_->log.mtp_activate = log->get_mtp_activate();
    slc_->log.timers = log->get_timers();
    slc_->log.msu_processing = log->get_msu_processing();
    return true;
  }
  return false;
}

void PstnSlot::on_hdlc_receive(Packet& p) {
  if (mode_ == ModeBriNetwork) {
    receive(p);
    return;
  }
  if (linkNotify_) linkNotify_->on_hdlc_receive(p);
}

void PstnSlot::on_hdlc_error(HDLC::Notify::Cause::Type cause) {
  if (linkNotify_) linkNotify_->on_hdlc_error(cause);
  Log::error(*this) << "channel given up, link down" << std::endl;
  lost_ = true;
  linkUp_ = false;
  stopLine_ = -1;
  const Liveness::Watch alive(liveness_);
  const unsigned before = deactivations_;
  // Each layer stops its timers and drops what waits; one that was up or on
  // its way reports its own deactivation.
  if (slc_) {
    slc_->local_deactivate();
  } else if (nt_) {
    nt_->local_deactivate();
  } else if (lapd_) {
    const auto tei = static_cast<unsigned char>(lapd_->full_state().tei);
    lapd_->mdl_remove();
    if (!alive) return;
    // Released, as after its create: its TEI back.
    if (lapd_->full_state().state == ISDN::LAPD::TeiUnassigned) lapd_->mdl_assign(tei);
  }
  if (!alive || deactivations_ != before) return;
  OnUpdateTimer();
  if (alive) OnDeactivated();
}

void PstnSlot::on_hdlc_ready() {
  if (linkNotify_) linkNotify_->on_hdlc_ready();
}

void PstnSlot::transmit(Packet& p) {
  if (mode_ == ModeBriNetwork) hdlc_.hdlc_transmit(p);
}

void PstnSlot::on_activated(Protocol*) {
  const Liveness::Watch alive(liveness_);
  UpdateISDN_Statistics();
  if (!alive) return;
  UpdateSS7_Statistics();
  if (!alive) return;
  OnActivated();
}

void PstnSlot::on_deactivated(Protocol*, Smart_pointer<Internal_protocol_status>) {
  ++deactivations_;
  // A link that went down starts again at its next connect.
  linkUp_ = false;
  const Liveness::Watch alive(liveness_);
  UpdateISDN_Statistics();
  if (!alive) return;
  UpdateSS7_Statistics();
  if (!alive) return;
  OnUpdateTimer();
  if (!alive) return;
  OnDeactivated();
}

void PstnSlot::on_message(Packet& p) {
  std::vector<char> data(p.length());
  for (unsigned i = 0; i < p.length(); ++i) data[i] = static_cast<char>(p[static_cast<int>(i)]);
  OnUserData(data);
}

void PstnSlot::OnLAPD_FlowStatusChange(ISDN::LAPD* link) {
  LGCP::IoctlResponse response;
  response.set_isdnLinkStatus(link->flow_status() == ISDN::LAPD::FlowStatus::stopped ? LGCP::IsdnLinkStatus::congested
                                                                                      : LGCP::IsdnLinkStatus::normal);
  OnIoctlResponse(response);
}

void PstnSlot::OnUpdateTimer() {
  updateTimer_.set(this);
  const Liveness::Watch alive(liveness_);
  LGCP::IoctlResponse response;
  hdlc_.link_info(response.select_hdlcLinkInfo());
  OnIoctlResponse(response);
  if (!alive) return;
  UpdateISDN_Statistics();
  if (!alive) return;
  UpdateSS7_Statistics();
}

void PstnSlot::UpdateISDN_Statistics() {
  if (!lapd_) return;
  LGCP::IoctlResponse response;
  if (lapd_->GetInfo(response.select_isdnLinkInfo())) OnIoctlResponse(response);
}

void PstnSlot::UpdateSS7_Statistics() {
  if (!slc_) return;
  const SS7::SLC::Statistics& s = slc_->statistics();
  LGCP::IoctlResponse response;
  ACP::SS7LinkInfo& info = response.select_ss7LinkInfo();
  info.set_msuTxCount(static_cast<int>(s.su_sent));
  info.set_msuRxCount(static_cast<int>(s.su_received));
  info.set_octetsTx(static_cast<int>(s.octets_sent));
  info.set_octetsRx(static_cast<int>(s.octets_received));
  info.set_speedRx(0);
  info.set_speedTx(0);
  info.set_overflowCntr(static_cast<int>(s.tb_overflows));
  info.set_rtbSize(static_cast<int>(s.rtb_size));
  info.set_repeatCntr(static_cast<int>(s.retransmissions));
  info.set_badSeqCntr(static_cast<int>(s.nacks));
  info.set_ss7state(static_cast<ACP::SS7State::NamedNumber>(slc_->get_state_id()));
  OnIoctlResponse(response);
}

// ---- the factory

Slot* PstnFactory::INewSlot(LGCP::CreateParams const& params) {
  const LGCP::PstnParams* pstn = params.get_pstn();
  if (!pstn) return nullptr;
  return new PstnSlot(*pstn);
}

void PstnFactory::Query(LGCP::Resources&) {}

void PstnFactory::SelfSignal(LGCP::Signal const& signal) {
  const ACP::TrunkStatus* status = signal.get_trunkStatus();
  // Only an E1 trunk carries a link that acts on its status; a BRI port's
  // report names the port, which would be taken for the E1 trunk with the
  // same number.
  if (!status || status->get_type().getValue() != ACP::TrunkType::e1) return;
  const auto trunk = static_cast<unsigned>(status->get_trunk().getValue());
  const auto state = static_cast<ACP::TrunkState::NamedNumber>(status->get_state().getValue());
  // A slot may go while the report is passed on (a signal that fails to
  // leave drops the link and every slot): walk a copy.
  std::list<Slot*> copy = slots();
  for (Slot* slot : copy) {
    bool still = false;
    for (Slot* s : slots()) still = still || s == slot;
    if (still) slot->OnTrunkStatus(trunk, state);
  }
}
