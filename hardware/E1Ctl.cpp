/*
 * Keeps the E1 framer and the CAS driver in step with what the controller asks, and reports both
 * back as signals. A one-second timer and the controller's commands both run through IsOpen and
 * CheckOpenCas, which open a device that is missing. casOpen_ and casChannels_ record which trunks
 * and timeslots are to be open; they outlive the descriptor, and RestoreCas replays them on a new
 * one. A trunk has to be open before its channels, so opens go trunk first, in commands and in a
 * restore alike. CAS outcomes, good or bad, travel as "cas" signals and not in the command's
 * answer.
 */
#include "hardware/E1Ctl.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>

#include "asn1/schema/ACP.h"
#include "asn1/schema/LGCP.h"
#include "core/DriverRetry.h"
#include "core/Log.h"
#include "hardware/MaintenanceDevice.h"

namespace {

// A request argument passed by value, as the drivers take it.
void* byValue(uint32_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }

}  // namespace

void Assign(LGCP::CasChannel& to, cas_channel const& from) {
  to.set_path(static_cast<int>(from.trunk()));
  to.set_timeslot(static_cast<int>(from.timeslot()));
}

E1Ctl* E1Ctl::instance() {
  static E1Ctl theInstance;
  return &theInstance;
}

E1Ctl::~E1Ctl() {
  // The poll stops first, because a check run after this point would open the devices again.
  timer_.reset();
  if (cas_) CloseCas();
  maintenance_.close();
}

void E1Ctl::PutHeader(std::ostream& os) const { os << "E1: "; }

void E1Ctl::OnConnect() {
  SendStatus();
  SetTimer();
  // Asks for an empty mask, so slave trunks have to be configured again by "trunkCfg" after each
  // connect.
  UpdateTclk(0);
  CheckOpenCas();
}

// The status poll runs on until exit once a controller has connected.
void E1Ctl::OnDisconnect() {}

bool E1Ctl::OnCommand(LGCP::Command const& command) {
  switch (command.id()) {
    case LGCP::Command::Id::ioctl:
      // The outcome of the CAS request is not part of the answer: HandleCas sends it as "cas"
      // signals, before Success goes out. An ioctl without parameters is answered with Success as
      // well.
      if (auto params = command.get_ioctl()) HandleCas(*params);
      Success();
      return true;
    case LGCP::Command::Id::trunkCfg:
      if (auto cfg = command.get_trunkCfg(); cfg && !SetMode(*cfg)) {
        Error(LGCP::ErrorCause::internal);
        return true;
      }
      Success();
      return true;
    default:
      return false;
  }
}

void E1Ctl::SetTimer() { timer_.set(kPollMs, &E1Ctl::OnCheckStatus, this); }

void E1Ctl::OnCheckStatus(Timer*) {
  SendStatus();
  CheckOpenCas();
  // Set again only after the work is done, which is what keeps the poll going: a check that
  // returned early without this would be the last.
  SetTimer();
}

// A failed open leaves maintenance_ empty, so the next caller simply tries again.
bool E1Ctl::IsOpen() {
  if (maintenance_) return true;
  maintenance_ = DriverFd::Open(Maintenance::kDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return static_cast<bool>(maintenance_);
}

bool E1Ctl::SetMode(LGCP::TrunkCfg const& cfg) {
  int trunk = cfg.get_trunk().getValue();
  // The mask has a bit for trunks 0 to 31 only.
  if (trunk < 0 || trunk >= 32) return true;
  // With tclk_ at 0x1, slave on trunk 2 gives bit 0x4 and asks for 0x5; master on trunk 2 then
  // asks for 0x1 again. The other trunks' bits are carried along, since the framer takes the whole
  // mask at once.
  uint32_t bit = 1u << trunk;
  switch (cfg.get_mode().getValue()) {
    case LGCP::TrunkMode::slave:
      return UpdateTclk(tclk_ | bit);
    case LGCP::TrunkMode::master:
      return UpdateTclk(tclk_ & ~bit);
    default:
      return true;
  }
}

bool E1Ctl::UpdateTclk(uint32_t mask) {
  // A missing device is retried by the poll, silently.
  if (!IsOpen()) return false;
  if (maintenance_.Ioctl(Maintenance::E1_SET_TCLK, byValue(mask)) < 0) {
    // Copied at once: writing to the log may change errno.
    int err = errno;
    Log::error(*this) << "fail to set TCLK [cause=" << strerror(err) << "]" << std::endl;
    return false;
  }
  tclk_ = mask;
  Log::debug(*this) << "TCLT = 0x" << std::hex << tclk_ << std::dec << std::endl;
  return true;
}

void E1Ctl::select_source(int source) {
  if (!IsOpen()) return;
  if (maintenance_.Ioctl(Maintenance::E1_SELECT_SOURCE, byValue(static_cast<uint32_t>(source))) < 0)
    std::cerr << "fail to set clock source" << std::endl;
}

void E1Ctl::SendStatus() {
  if (!IsOpen()) return;
  using Rec = Maintenance::StatusRecord;
  for (int trunk = 0; trunk < kTrunks; ++trunk) {
    // The record goes both ways: it carries the trunk number in and the status out. A fresh one
    // for each trunk keeps the counters of the last trunk from showing up in the next.
    Rec rec{};
    rec.put(Rec::kTrunk, static_cast<uint32_t>(trunk));
    if (maintenance_.Ioctl(Maintenance::E1_GET_STATUS, &rec) < 0) {
      int err = errno;
      Log::error(*this) << "synchronization status read fail, trunk = " << trunk
                        << " cause = " << strerror(err) << std::endl;
      // One unreadable trunk costs only its own signal; the others are still reported.
      continue;
    }
    // A state the protocol has no name for could not be encoded.
    uint32_t state = rec.get(Rec::kState);
    if (state > ACP::TrunkState::disabled) state = ACP::TrunkState::unknown;

    ACP::TrunkStatus* status = new ACP::TrunkStatus;
    status->set_trunk(trunk);
    status->set_state(static_cast<ACP::TrunkState::NamedNumber>(state));
    status->set_slips(static_cast<int>(rec.get(Rec::kSlips)));
    status->set_lossBF(static_cast<int>(rec.get(Rec::kLossBF)));
    status->set_lossCarrier(static_cast<int>(rec.get(Rec::kLossCarrier)));
    status->set_lossAIS(static_cast<int>(rec.get(Rec::kLossAIS)));
    status->set_lossRAI(static_cast<int>(rec.get(Rec::kLossRAI)));
    status->set_clockMaster(false);
    status->set_type(ACP::TrunkType::e1);
    SendSignal(LGCP::Signal(LGCP::Signal::Id::trunkStatus, status));
  }
}

// Returns true if the device was open or could be opened now. The restore is finished before this
// returns, so a command that causes the reopening is applied on top of the restored state.
bool E1Ctl::CheckOpenCas() {
  if (cas_) return true;
  cas_ = DriverFd::Open(E1Cas::kDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (!cas_) return false;
  Log::debug(*this) << "cas interface opened!" << std::endl;
  casEvent_.Bind("E1/Cas", &E1Ctl::OnUpdateCas, this);
  // cas_ has to be set by now: the watch takes its descriptor, and the requests RestoreCas makes
  // go through it.
  casEvent_.Schedule(cas_.get(), POLLIN);
  RestoreCas();
  return true;
}

// The trunks and channels stay marked open: the driver gave them up with the
// descriptor, and the next open of the device opens them again.
void E1Ctl::CloseCas() {
  // The watch is let go before the descriptor it was set on is closed, and CheckOpenCas binds it
  // anew for the next one.
  casEvent_.Release();
  cas_.close();
}

void E1Ctl::RestoreCas() {
  for (int t = 0; t < kTrunks; ++t) {
    if (!casOpen_[t]) continue;
    // HandleCasOpen asks the driver only for a trunk not marked open, so the mark has to be
    // cleared or the new descriptor would never get the request.
    casOpen_[t] = 0;
    CasChannel channels[kTimeslots];
    std::copy(std::begin(casChannels_[t]), std::end(casChannels_[t]), channels);
    // Cleared after the copy, so that only channels the driver accepts again are marked open. If
    // trunk 1 had timeslot 5 open with bits 9, the trunk is opened first, then OpenCasChannel(1,
    // 5, 9) puts the entry back.
    std::fill(std::begin(casChannels_[t]), std::end(casChannels_[t]), CasChannel());
    // The trunk's outcome goes out as for an open; a failure ends its channels.
    HandleCasOpen(cas_channel::make(static_cast<uint32_t>(t), 0), 0);
    // The driver refused the trunk: its channels are dropped with it, and a later reopening does
    // not try them until the controller opens them again.
    if (!casOpen_[t]) continue;
    for (uint32_t ts = 0; ts < static_cast<uint32_t>(kTimeslots); ++ts)
      if (channels[ts].open) OpenCasChannel(t, ts, channels[ts].tx);
  }
}

void E1Ctl::OnUpdateCas(int, short revents) {
  // Called on every pass in which any descriptor was ready.
  if (!(revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) return;
  cas_channel rec;
  const ssize_t n = DriverRead(cas_.get(), &rec, sizeof rec);
  if (n == static_cast<ssize_t>(sizeof rec)) {
    casPace_.Record();
    SendCASSignal(static_cast<int>(rec.trunk()), static_cast<int>(rec.timeslot()), rec.rx, rec.tx);
    return;
  }
  if (n > 0) return;  // not a whole record
  // A read of 0 bytes does not set errno, so an old value there must not pass for EAGAIN.
  int err = n < 0 ? errno : 0;
  bool transient = n < 0 && (err == EAGAIN || err == EWOULDBLOCK);
  // EAGAIN together with an error or hang-up bit is no idle device: it falls through and is
  // closed.
  if (transient && !(revents & (POLLERR | POLLHUP | POLLNVAL))) {
    // One record a pass: ready with nothing, pass after pass, the device rests.
    if (casPace_.Idle()) Log::error(*this) << "cas interface: " << ReadPace::IdleText(err) << std::endl;
    return;
  }
  // A device at end of file or in error stays ready: watching it on would
  // spin the loop; so would one interrupted on and on. The next check opens
  // it again.
  Log::error(*this) << "cas interface closed [cause="
                    << (n == 0      ? "end of file"
                        : transient ? "hang-up"
                                    : strerror(err))
                    << "]" << std::endl;
  CloseCas();
}

// A negative result is a failure, and the callers pass the number on to the controller in the rx
// field.
int E1Ctl::CasRequest(unsigned long request, void* arg) { return cas_.Ioctl(request, arg); }

void E1Ctl::HandleCas(LGCP::IoctlParams const& params) {
  const bool open = CheckOpenCas();
  auto command = params.get_cas();
  if (!command) return;
  cas_channel channel = cas_channel::make(static_cast<uint32_t>(command->get_channel().get_path().getValue()),
                                          static_cast<uint32_t>(command->get_channel().get_timeslot().getValue()));
  LGCP::CasCommandSignal const& cmd = command->get_cmd();
  // Transmit bits for open and set; a selection that is not an integer counts as 0.
  auto bits = [&cmd]() {
    auto v = dynamic_cast<ASN1::INTEGER const*>(cmd.getSelection());
    return v ? v->getValue() : 0;
  };
  if (!open) {
    // Nothing reaches the driver; what the controller asks is what the
    // restore opens when the device comes back.
    switch (cmd.id()) {
      case LGCP::CasCommandSignal::Id::open:
      case LGCP::CasCommandSignal::Id::set:
        RememberCas(channel, bits());
        break;
      case LGCP::CasCommandSignal::Id::close:
        ForgetCas(channel);
        break;
      default:
        break;
    }
    return;
  }
  switch (cmd.id()) {
    case LGCP::CasCommandSignal::Id::open:
    // A set takes the same path as an open: it opens the trunk if need be and sends a channel
    // request with the new bits in tx.
    case LGCP::CasCommandSignal::Id::set:
      HandleCasOpen(channel, bits());
      break;
    case LGCP::CasCommandSignal::Id::close:
      HandleCasClose(channel);
      break;
    case LGCP::CasCommandSignal::Id::get:
      HandleCasGet(channel);
      break;
    default:
      break;
  }
}

void E1Ctl::HandleCasOpen(cas_channel const& channel, int bits) {
  uint32_t trunk = channel.trunk();
  if (trunk >= static_cast<uint32_t>(kTrunks)) return;
  int t = static_cast<int>(trunk);
  if (!casOpen_[t]) {
    int r = CasRequest(E1Cas::CAS_OPEN_TRUNK, byValue(trunk));
    SendCASTrunkStatus(t, r);
    if (r < 0) {
      Log::debug(*this) << "open cas signalling on trunk(" << t << ") - fail(" << r << ")" << std::endl;
      return;
    }
    Log::debug(*this) << "open cas signalling on trunk(" << t << ") - ok" << std::endl;
    casOpen_[t] = 1;
  } else {
    // Already open: the driver is not asked again, but the controller still gets a trunk status
    // for its request.
    SendCASTrunkStatus(t, 0);
  }

  uint32_t ts = channel.timeslot();
  // In E1 framing timeslot 0 carries the frame alignment and timeslot 16 the CAS bits themselves,
  // so neither is a channel to open; a request naming one ends with the trunk.
  if (ts == 0 || ts == 16) return;
  OpenCasChannel(t, ts, bits);
}

void E1Ctl::OpenCasChannel(int t, uint32_t ts, int bits) {
  const uint32_t trunk = static_cast<uint32_t>(t);
  // Only the four signalling bits are kept: 0x1D becomes 0x0D.
  const uint8_t tx = static_cast<uint8_t>(bits & 0x0F);
  E1Cas::ChannelRequest req{};
  req.channel = cas_channel::make(trunk, ts, 0, tx);
  req.set_operation(E1Cas::kChannelOpen);
  int r = CasRequest(E1Cas::CAS_CHANNEL, &req);
  if (r < 0) {
    SendCASSignal(t, static_cast<int>(ts), r, 0);
    return;
  }
  if (ts < static_cast<uint32_t>(kTimeslots)) casChannels_[t][ts] = CasChannel{true, tx};
  // Reads the channel back, so the controller sees the bits the driver holds and not an echo of
  // its request. This needs casOpen_ set for the trunk, or HandleCasGet returns without a signal.
  HandleCasGet(cas_channel::make(trunk, ts));
}

void E1Ctl::HandleCasClose(cas_channel const& channel) {
  uint32_t trunk = channel.trunk();
  if (trunk >= static_cast<uint32_t>(kTrunks) || !casOpen_[trunk]) return;
  int t = static_cast<int>(trunk);
  uint32_t ts = channel.timeslot();
  if (ts == 0) {
    int r = CasRequest(E1Cas::CAS_CLOSE_TRUNK, byValue(trunk));
    // A closed trunk is reported as 1, which sets it apart from the 0 of an open one and from a
    // negative failure.
    SendCASTrunkStatus(t, r < 0 ? r : 1);
    // After a failed close the marks stay, so a restore would still open the trunk and its
    // channels.
    if (r >= 0) MarkCasClosed(t, ts);
    return;
  }
  if (ts == 16) return;
  E1Cas::ChannelRequest req{};
  req.channel = cas_channel::make(trunk, ts);
  req.set_operation(E1Cas::kChannelClose);
  int r = CasRequest(E1Cas::CAS_CHANNEL, &req);
  if (r < 0) {
    SendCASSignal(t, static_cast<int>(ts), r, 0);
    return;
  }
  MarkCasClosed(t, ts);
  // tx 1 marks a completed close; a failed request has its negative result in rx too, but with tx
  // 0.
  SendCASSignal(t, static_cast<int>(ts), -1, 1);
}

void E1Ctl::MarkCasClosed(int t, uint32_t ts) {
  if (ts == 0) {
    casOpen_[t] = 0;
    std::fill(std::begin(casChannels_[t]), std::end(casChannels_[t]), CasChannel());
  } else if (ts < static_cast<uint32_t>(kTimeslots)) {
    casChannels_[t][ts] = CasChannel();
  }
}

void E1Ctl::ForgetCas(cas_channel const& channel) {
  uint32_t trunk = channel.trunk();
  if (trunk >= static_cast<uint32_t>(kTrunks) || !casOpen_[trunk]) return;
  uint32_t ts = channel.timeslot();
  if (ts == 16) return;
  int t = static_cast<int>(trunk);
  // Nothing was recorded for this channel, so there is nothing to take out. Timeslot 0 passes, as
  // it stands for the whole trunk.
  if (ts != 0 && (ts >= static_cast<uint32_t>(kTimeslots) || !casChannels_[t][ts].open)) return;
  MarkCasClosed(t, ts);
  Log::debug(*this) << "close cas signalling on trunk(" << t << ") timeslot(" << ts
                    << ") while the cas interface is away: not opened again" << std::endl;
}

void E1Ctl::RememberCas(cas_channel const& channel, int bits) {
  uint32_t trunk = channel.trunk();
  if (trunk >= static_cast<uint32_t>(kTrunks)) return;
  int t = static_cast<int>(trunk);
  // Until the device is back this mark means wanted, not open at the driver. It is set for a
  // channel request too, because RestoreCas skips the channels of an unmarked trunk.
  casOpen_[t] = 1;
  uint32_t ts = channel.timeslot();
  if (ts != 0 && ts != 16 && ts < static_cast<uint32_t>(kTimeslots))
    casChannels_[t][ts] = CasChannel{true, static_cast<uint8_t>(bits & 0x0F)};
  Log::debug(*this) << "open cas signalling on trunk(" << t << ") timeslot(" << ts
                    << ") while the cas interface is away: opened when it is back" << std::endl;
}

void E1Ctl::HandleCasGet(cas_channel const& channel) {
  uint32_t trunk = channel.trunk();
  if (trunk >= static_cast<uint32_t>(kTrunks) || !casOpen_[trunk]) return;
  cas_channel c = cas_channel::make(trunk, channel.timeslot());
  int r = CasRequest(E1Cas::CAS_GET, &c);
  if (r < 0)
    SendCASSignal(static_cast<int>(trunk), static_cast<int>(channel.timeslot()), r, 0);
  else
    SendCASSignal(static_cast<int>(trunk), static_cast<int>(channel.timeslot()), c.rx, c.tx);
}

void E1Ctl::HandleCasSet(cas_channel const& channel, int bits) {
  uint32_t trunk = channel.trunk();
  if (trunk >= static_cast<uint32_t>(kTrunks) || !casOpen_[trunk]) return;
  cas_channel c = cas_channel::make(trunk, channel.timeslot(), 0, static_cast<uint8_t>(bits & 0x0F));
  int r = CasRequest(E1Cas::CAS_SET, &c);
  if (r < 0) {
    SendCASSignal(static_cast<int>(trunk), static_cast<int>(channel.timeslot()), r, 0);
    return;
  }
  // Updates the bits a restore would send, but not the open mark: a set alone does not make a
  // channel one to be restored.
  if (channel.timeslot() < static_cast<uint32_t>(kTimeslots)) casChannels_[trunk][channel.timeslot()].tx = c.tx;
  HandleCasGet(channel);
}

// rx and tx have two uses: signalling bits after a read or a driver record, or an outcome. Trunk 2
// opened goes out as timeslot 0, rx 0, tx 0; its timeslot 7 closed as rx -1, tx 1.
void E1Ctl::SendCASSignal(int trunk, int timeslot, int rx, int tx) {
  LGCP::CasSignalling* cas = new LGCP::CasSignalling;
  cas->get_channel().set_path(trunk);
  cas->get_channel().set_timeslot(timeslot);
  cas->set_rx(rx);
  cas->set_tx(tx);
  SendSignal(LGCP::Signal(LGCP::Signal::Id::cas, cas));
}
