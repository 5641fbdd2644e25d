#include "slots/IsdnSlot.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include <cstring>
#include <iostream>
#include <new>
#include <utility>

#include "asn1/schema/ACP.h"
#include "asn1/schema/LGCP.h"
#include "core/Driver.h"
#include "core/DriverFd.h"
#include "core/DriverRetry.h"
#include "core/Log.h"
#include "hardware/DspDataDevice.h"
#include "hardware/HwMux.h"
#include "hardware/MccDevice.h"
#include "slots/AtsQsigSlot.h"
#include "slots/LinkUserData.h"
#include "slots/Slots.h"

namespace {

int mccChannel(const DriverFd& fd) {
  const int channel = fd.Ioctl(Mcc::MCC_TIMESLOT, nullptr);
  return channel < 0 ? -1 : channel;
}

// A D channel of the controller allocated on a new descriptor; empty after
// the line, written with owner's prefix, when that fails.
template <class Owner>
DriverFd allocateChannel(const Owner& owner, bool bri) {
  DriverFd fd = DriverFd::Open(Mcc::kDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (!fd) {
    const int err = errno;
    Log::error(owner) << "fail to open MCC device: " << strerror(err) << std::endl;
    return fd;
  }
  Mcc::Allocation record{bri ? Mcc::kTypeBri : Mcc::kTypeData, 512, 0, 1, 1};
  if (fd.Ioctl(Mcc::MCC_ALLOCATE, &record) < 0) {
    const int err = errno;
    Log::error(owner) << "MCC_ALLOCATE fail: " << strerror(err) << std::endl;
    fd.close();
  }
  return fd;
}

}  // namespace

// ---- the slot

IsdnSlot::IsdnSlot(const DriverFd& fd, ISDN::LAPD* link) : IsdnSlot(fd, link, mccChannel(fd), "IsdnSlot::OnEvent") {
  reopens_ = true;
}

IsdnSlot::IsdnSlot(const DriverFd& fd, ISDN::LAPD* link, int channel, const char* watchName)
    : channel_(channel), held_(Driver::instance().Dup(fd.get())), lapd_(link) {
  lapd_->notify = this;
  lapd_->hdlc = this;
  writes_.Bind(this, &IsdnSlot::OnWriteRest);
  watch_.Bind(watchName, this, &IsdnSlot::OnEvent, &IsdnSlot::OnChannelLost);
  watch_.Prefix(this);
  watch_.SetRule({0, "read error: ", ", link down", true});
  watch_.Schedule(fd.get(), POLLIN | POLLOUT);
  ready_ = false;
  add_protocol_tail(lapd_);
}

// The watch closes its descriptor; the stack deletes the link.
IsdnSlot::~IsdnSlot() {
  const int channel = channel_;
  channel_ = -1;
  if (channel >= 0) HwMux::instance().Release(channel, held_.get());
}

void IsdnSlot::OnEvent(int, short revents) {
  const Liveness::Watch alive(liveness_);
  if (revents & POLLIN) {
    Packet p;
    try {
      p.reserve_head(0);
    } catch (const std::bad_alloc&) {
      // Dropped, or the frame would keep the channel readable.
      DropMccFrame(watch_.descriptor().get());
      Log::error(*this) << "frame dropped: no packet block left" << std::endl;
      return;
    }
    const ssize_t n = watch_.Read(p->ftail, p._tailroom());
    if (n < 0) return;  // given up: the watch tells OnChannelLost
    if (n > 0) {
      p.put(static_cast<unsigned>(n));
      // The stack hands the frame to the link.
      try {
        receive(p);
      } catch (const std::bad_alloc&) {
        // What the frame had done in the link stays done; the rest is lost
        // as if the line had lost it.
        if (alive)
          Log::error(*this) << "frame dropped: out of buffers" << std::endl;
        else
          std::cerr << "isdn: frame dropped: out of buffers" << std::endl;
      }
      if (!alive) return;
    }
  }
  if ((revents & POLLOUT) && !ready_ && watch_.watching()) {
    ready_ = true;
    watch_.SetEvents(POLLIN);
    lapd_->on_hdlc_ready();
  }
}

void IsdnSlot::LetChannelGo() {
  // Forgotten first: the slot's own links name the channel no longer.
  const int channel = channel_;
  channel_ = -1;
  HwMux::instance().Release(channel, held_.get());
  held_.close();
  ready_ = false;
  writes_.Cancel();
}

void IsdnSlot::OnChannelLost(int) {
  // The driver may hand the number out again: the switch lets go of it, and
  // the slot forgets it.
  IOnChannelLosing();
  LetChannelGo();
  // No connection stands on the channel given up.
  DropLinks(*this);
  const Liveness::Watch alive(liveness_);
  const unsigned before = deactivations_;
  // Stops the link's timers and empties its queues; a link that was
  // established or on its way reports its own deactivation.
  lapd_->mdl_remove();
  if (!alive) return;
  lost_ = true;
  if (deactivations_ == before) {
    UpdateISDN_Statistics();
    if (!alive) return;
    OnDeactivated();
  }
}

bool IsdnSlot::ReopenChannel() {
  if (!reopens_) {
    Log::error(*this) << "no channel to activate" << std::endl;
    return false;
  }
  DriverFd fd = allocateChannel(*this, lapd_->is_bri());
  if (!fd) return false;
  ready_ = false;
  watch_.Schedule(fd.get(), POLLIN | POLLOUT);
  DriverFd held(Driver::instance().Dup(fd.get()));
  if (!watch_.watching() || !held) {
    const int err = errno;
    Log::error(*this) << "fail to watch MCC device: " << strerror(err) << std::endl;
    watch_.Release();
    return false;
  }
  channel_ = mccChannel(fd);
  held_ = std::move(held);
  lost_ = false;
  // The loss took the slot's connections: the controller connects it anew.
  Log::notice(*this) << "channel " << channel_ << " allocated again" << std::endl;
  return true;
}

bool IsdnSlot::IActivate(TERM::TermActivateParams const&) {
  if (lost_) {
    if (!ReopenChannel()) {
      // No channel.
      Slots::instance()->Error(LGCP::ErrorCause::insufficientResources);
      return false;
    }
    // Back where the create left the link: its TEI, released.
    if (lapd_->full_state().state == ISDN::LAPD::TeiUnassigned)
      lapd_->mdl_assign(static_cast<unsigned char>(lapd_->full_state().tei));
  }
  activate();
  return true;
}

bool IsdnSlot::IDeactivate() {
  if (lost_) {
    // As a released link answers a release.
    const Liveness::Watch alive(liveness_);
    UpdateISDN_Statistics();
    if (alive) OnDeactivated();
    return true;
  }
  deactivate();
  return true;
}

bool IsdnSlot::IHwConnectReceiver(Slot& transmitter) {
  if (lost_) return false;
  return Slot::IHwConnectReceiver(transmitter);
}

bool IsdnSlot::IUserData(std::vector<char> const& data) {
  if (lost_) {
    refusalLine(*this, LGCP::ErrorCause::insufficientResources) << "userData of " << data.size()
                                                            << " octets refused: no channel" << std::endl;
    return false;
  }
  if (const char* why = lapd_->refuses(data.size())) return refuseUserData(*this, data.size(), ISDN::LAPD::N201, why);
  Packet p;
  prepare_head(p);
  for (char c : data) p.put(static_cast<uint8_t>(c));
  message(p);
  return true;
}

bool IsdnSlot::Ioctl(LGCP::IoctlParams const&) { return false; }

bool IsdnSlot::hdlc_transmit(Packet& p) {
  if (p.length() == 0) return true;
  if (!is_open() || writes_.resting()) return false;
  const Packet& frame = p;
  const ssize_t n = DriverWrite(watch_.descriptor().get(), frame->fdata, frame.length());
  const int err = errno;
  if (n == static_cast<ssize_t>(frame.length())) {
    writes_.Succeeded();
    return true;
  }
  if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
    // Ready again at the next writable report.
    ready_ = false;
    watch_.SetEvents(POLLIN | POLLOUT);
    return false;
  }
  // Refused, or cut short (the line got no frame): the link offers it again
  // after a rest.
  ready_ = false;
  watch_.SetEvents(POLLIN);
  if (writes_.Failed()) WriteRetry::Describe(Log::error(*this), n, err, frame.length());
  return false;
}

void IsdnSlot::OnWriteRest(bool letGo) {
  if (!watch_.watching()) return;
  if (!letGo) {
    // Ready at the next writable report; the link then offers the frame.
    ready_ = false;
    watch_.SetEvents(POLLIN | POLLOUT);
    return;
  }
  Log::error(*this) << "write error for " << WriteRetry::kGiveUpMs << " ms, link down" << std::endl;
  watch_.Release();
  OnChannelLost(0);
}

void IsdnSlot::on_activated(Protocol*) {
  const Liveness::Watch alive(liveness_);
  UpdateISDN_Statistics();
  if (!alive) return;
  OnActivated();
}

void IsdnSlot::on_deactivated(Protocol*, Smart_pointer<Internal_protocol_status>) {
  ++deactivations_;
  // Once the channel is given up, its "deactivated" has gone out.
  if (lost_) return;
  const Liveness::Watch alive(liveness_);
  UpdateISDN_Statistics();
  if (!alive) return;
  OnDeactivated();
}

void IsdnSlot::on_message(Packet& p) {
  std::vector<char> data(p.length());
  for (unsigned i = 0; i < p.length(); ++i) data[i] = static_cast<char>(p[static_cast<int>(i)]);
  OnUserData(data);
}

// The link sends through hdlc_transmit, never down the stack.
void IsdnSlot::transmit(Packet&) {}

void IsdnSlot::OnLAPD_FlowStatusChange(ISDN::LAPD* link) {
  LGCP::IoctlResponse response;
  response.set_isdnLinkStatus(link->flow_status() == ISDN::LAPD::FlowStatus::stopped ? LGCP::IsdnLinkStatus::congested
                                                                                      : LGCP::IsdnLinkStatus::normal);
  OnIoctlResponse(response);
}

void IsdnSlot::UpdateISDN_Statistics() {
  LGCP::IoctlResponse response;
  if (lapd_->GetInfo(response.select_isdnLinkInfo())) OnIoctlResponse(response);
}

// ---- the factory

IsdnFactory* IsdnFactory::instance() {
  static IsdnFactory factory;
  return &factory;
}

Slot* IsdnFactory::INewSlot(LGCP::CreateParams const& params) {
  if (params.is(LGCP::CreateParams::Id::isdn)) return NewIsdnSlot(params);
  if (params.is(LGCP::CreateParams::Id::ats_qsig)) return NewAtsQsigSlot(params);
  if (params.is(LGCP::CreateParams::Id::ats_qsig_b)) return NewAtsQsigBSlot(params);
  return nullptr;
}

Slot* IsdnFactory::NewIsdnSlot(LGCP::CreateParams const& params) {
  const LGCP::IsdnParams* isdn = params.get_isdn();
  if (!isdn) return nullptr;
  const bool bri = isdn->get_type().getValue() == LGCP::IsdnType::bri;
  DriverFd fd = allocateChannel(*this, bri);
  if (!fd) return nullptr;
  auto* link = new ISDN::LAPD(ISDN::Side::user, 0);
  if (bri) link->change_to_bri();
  link->link_id = static_cast<uint32_t>(isdn->get_trunk().getValue());
  link->log_level = static_cast<uint32_t>(isdn->get_log().getValue());
  link->side = isdn->get_side().is(LGCP::IsdnSide::Id::network) ? ISDN::Side::network : ISDN::Side::user;
  // The slot watches a duplicate; this descriptor closes on return.
  return new IsdnSlot(fd, link);
}

Slot* IsdnFactory::NewAtsQsigSlot(LGCP::CreateParams const& params) {
  const LGCP::AtsQsigParams* qsig = params.get_ats_qsig();
  if (!qsig) return nullptr;
  DriverFd fd = DriverFd::Open(DspData::kDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (!fd) {
    const int err = errno;
    Log::error(*this) << "fail to open dsp-data device: " << strerror(err) << std::endl;
    return nullptr;
  }
  // Primary-rate mode and log level 0, whatever the line.
  auto* link = new ISDN::LAPD(ISDN::Side::user, 0);
  link->log_level = 0;
  link->side = qsig->get_side().is(LGCP::IsdnSide::Id::network) ? ISDN::Side::network : ISDN::Side::user;
  // The slot watches a duplicate; this descriptor closes on return.
  auto* slot = new AtsQsigSlot(fd, link);
  link->link_id = static_cast<uint32_t>(slot->channel());
  return slot;
}

Slot* IsdnFactory::NewAtsQsigBSlot(LGCP::CreateParams const& params) {
  const LGCP::AtsQsigBParams* qsig = params.get_ats_qsig_b();
  if (!qsig) return nullptr;
  auto* d = dynamic_cast<AtsQsigSlot*>(FindSlot(static_cast<unsigned>(qsig->get_slot().getValue())));
  const int subslot = qsig->get_subslot().getValue();
  if (!d || subslot <= 0) return nullptr;
  return d->NewBChannel(static_cast<unsigned>(subslot - 1));
}

Slot* IsdnFactory::FindSlot(unsigned int slot) const {
  for (Slot* s : slots())
    if (s->number() == static_cast<int>(slot)) return s;
  return nullptr;
}

void IsdnFactory::Query(LGCP::Resources&) {}
