/*
 * Runs one RTP stream as a voice slot on a driver session. The factory opens an RtpSession and
 * hands its descriptor and record to the slot, whose watch then reads driver events; RTCP goes
 * separately over UDP, an SDES at the start and a BYE from the destructor. params_, inputOn_ and
 * pdOn_ remember what was asked of the driver, so that a codec change can end the session and
 * begin another in the same state. When neither the new nor the old session can be begun, the
 * timeslot is let go, and a later codec change may take a new one.
 */
#include "slots/RtpSlot.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "core/Log.h"
#include "hardware/DevNames.h"
#include "hardware/HwMux.h"
#include "hardware/RtpDevice.h"
#include "slots/RtpSession.h"
#include "slots/Slots.h"

namespace {

using Io = LGCP::IoctlParams::Id;

constexpr int kDriverFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

struct ErrnoQuoted {
  int err;
};
std::ostream& operator<<(std::ostream& os, ErrnoQuoted e) { return os << " errno=\"" << strerror(e.err) << '"'; }

}  // namespace

// ---- slot --------------------------------------------------------------------------

RtpSlot::RtpSlot(int channel, DriverFd rtp, rtp_connection_params const& params)
    : ToneDspSlot(channel), driver_(std::move(rtp)), params_(params), defaultPayload_(params.rx_pt) {
  // The watch is scheduled last, once its handlers, log prefix and record size are set. It uses
  // driver_, as rtp has been moved from.
  watch_.Bind("RtpSlot::OnRtpEvent", this, &RtpSlot::OnRtpEvent, &RtpSlot::OnRtpEventsLost);
  watch_.Prefix(this);
  watch_.SetRule({sizeof(rtp_event), "fail to read from rtp: ", ", events stopped", true});
  watch_.Schedule(driver_.get(), POLLIN);
}

RtpSlot::~RtpSlot() {
  // The BYE needs only rtcp_, peer_ and params_, so it can still go out after IBeforeDestroy has
  // closed the driver.
  send(RTPC::BYE(params_.ssrc, kByeReason));
  rtcp_.close();
}

void RtpSlot::PutHeader(std::ostream& os) const { os << "rtp[" << timeslot() << "]: "; }

int RtpSlot::request(unsigned long number, void* arg) {
  // A slot whose last restart failed has no session; EBADF lets callers report that like any other
  // ioctl failure.
  if (!driver_) {
    errno = EBADF;
    return -1;
  }
  return driver_.Ioctl(number, arg);
}

int RtpSlot::requestPD(uint32_t timeout) {
  Rtp::PacketDetection record = Rtp::packetDetection(timeout);
  return request(Rtp::RTP_PD_ENABLE, &record);
}

void RtpSlot::startRTPC(Fd const& udp, sockaddr_in const& peer) {
  peer_ = peer;
  rtcp_ = udp;
  RTPC::SDES sdes(params_.ssrc);
  sdes.add(RTPC::SDES::Item::CNAME, kCname);
  sdes.add(RTPC::SDES::Item::EMAIL, kEmail);
  sdes.add(RTPC::SDES::Item::PHONE, kPhone);
  send(sdes);
}

void RtpSlot::send(RTPC::Msg const& msg) {
  // Room for the largest message sent here: three SDES texts of 255 bytes would take 4 + 4 + 3 *
  // 257 + 1 = 780 bytes. The send does not wait and its result is ignored, so a packet that cannot
  // go is dropped.
  char buf[1024];
  unsigned n = msg.encode(buf, sizeof buf);
  if (n == 0) return;
  (void)::sendto(rtcp_.get(), buf, n, MSG_DONTWAIT, reinterpret_cast<sockaddr const*>(&peer_), sizeof peer_);
}

// ---- streams and destruction ----------------------------------------------------------

void RtpSlot::IAfterCreate() {
  OnChangeOutputStream(true);
  OnChangeInputStream(true);
}

bool RtpSlot::IOnInputStream() {
  if (inputBlocked_) return true;
  request(Rtp::RTP_INPUT_ON, nullptr);
  // Set even when the request fails, so that begin asks for the input again in the next session.
  inputOn_ = true;
  return true;
}

void RtpSlot::IOnInputRelease() {
  request(Rtp::RTP_INPUT_OFF, nullptr);
  inputOn_ = false;
}

bool RtpSlot::IBeforeDestroy() {
  if (driver_) {
    request(Rtp::RTP_END_10, nullptr);
    request(Rtp::RTP_END_3, nullptr);
    request(Rtp::RTP_END_11, nullptr);
    uint32_t one = 1;
    request(Rtp::RTP_PD_DISABLE, &one);
  }
  // The session ends with its last descriptor, the watch's included; a line
  // still fed from the channel, or another slot's link on its output, keeps
  // it from the driver.
  HwMux::instance().Release(timeslot(), driver_.get());
  watch_.Release();
  driver_.close();
  return true;
}

// ---- driver events ------------------------------------------------------------------------

void RtpSlot::OnRtpEvent(int, short) {
  // Handling an event may destroy the slot. alive is a local, so it can still be asked, and the
  // loop ends before watch_ is read again.
  const Liveness::Watch alive(liveness_);
  rtp_event record;
  while (watch_.Read(&record, sizeof record) > 0) {
    Log::debug(*this) << "rtp event: "
                      << " type=" << record.type << std::endl;
    processRtpEvent(record);
    if (!alive) return;
  }
}

// The line is written; "pd-enable" says the rest.
void RtpSlot::OnRtpEventsLost(int) {}

bool RtpSlot::enablePD(LGCP::PDParams const& params) {
  uint32_t timeout = static_cast<uint32_t>(params.get_timeout().getValue());
  // Events nobody reads are not asked for.
  if (driver_ && !watch_.watching()) {
    Log::error(*this) << "RTP SET EVENT PD fail: events are not read" << std::endl;
    Slots::instance()->Error(LGCP::ErrorCause::insufficientResources);
    return false;
  }
  if (requestPD(timeout) < 0) {
    int err = errno;
    Log::error(*this) << "RTP SET EVENT PD fail:" << ErrnoQuoted{err} << std::endl;
    return false;
  }
  // Remembered only once the driver has agreed; begin repeats the request with this timeout in a
  // new session.
  pdOn_ = true;
  pdTimeout_ = timeout;
  Log::debug(*this) << "RTP SET EVENT PD "
                    << "timeout=" << params.get_timeout().getValue() << std::endl;
  return true;
}

bool RtpSlot::disablePD() {
  uint32_t one = 1;
  if (request(Rtp::RTP_PD_DISABLE, &one) < 0) {
    int err = errno;
    Log::error(*this) << "RTP RESET EVENT PD fail:" << ErrnoQuoted{err} << std::endl;
    return false;
  }
  pdOn_ = false;
  Log::debug(*this) << "RTP RESET EVENT PD" << std::endl;
  return true;
}

// ---- codec change ----------------------------------------------------------------------------

uint16_t RtpSlot::translate_payload(LGCP::CodecMode const& mode) const {
  // 8 and 0 are the standard RTP types for A-law and mu-law. Any other mode gives the receive type
  // the slot was created with, for the encoder too.
  switch (mode.getValue()) {
    case LGCP::CodecMode::alaw: return 8;
    case LGCP::CodecMode::ulaw: return 0;
    default: return defaultPayload_;
  }
}

// Returns 0 or the errno of the failed step. A failure leaves driver_ as it was, since the new
// descriptor is still local. whole is written only when a new timeslot is taken, so the caller
// sets it beforehand.
int RtpSlot::begin(bool& whole) {
  DriverFd fd = DriverFd::Open(GetRtpDevName(), kDriverFlags);
  if (!fd) return errno;
  // Asks for the timeslot the slot already holds; with -1 the driver picks one and returns it in
  // info.tdm.
  rtp_channel_info info{timeslot(), -1, -1, 0};
  if (fd.Ioctl(Rtp::RTP_BEGIN_SESSION, &params_) < 0 || fd.Ioctl(Rtp::RTP_ADD_CHANNEL, &info) < 0) return errno;
  driver_ = std::move(fd);
  watch_.Schedule(driver_.get(), POLLIN);
  // The new session carries on where the old one was: the TDM input it took
  // (its result ignored, as the stream hooks do) and packet detection.
  if (inputOn_) request(Rtp::RTP_INPUT_ON, nullptr);
  if (pdOn_ && requestPD(pdTimeout_) < 0) {
    int err = errno;
    Log::error(*this) << "RTP SET EVENT PD fail:" << ErrnoQuoted{err} << std::endl;
  }
  if (timeslot() < 0) {
    const bool units = takeTimeslot(info.tdm);
    Log::notice(*this) << "timeslot " << info.tdm << " taken" << std::endl;
    // reconnect stands first so that the connections are made again even when units is false.
    whole = reconnect() && units;
  }
  return 0;
}

void RtpSlot::letGo() {
  // Forgotten first: the slot's own links name the timeslot no longer.
  const int ts = timeslot();
  forgetTimeslot();
  HwMux::instance().Release(ts);
  // No connection stands on a timeslot the slot no longer holds.
  DropLinks(*this);
}

bool RtpSlot::reconnect() {
  // A connection the switch refuses goes, as a disconnect takes it.
  bool whole = true;
  if (Slot* from = source()) {
    if (!llConnect(*from, *this)) {
      Log::error(*this) << "connection from " << *from << " lost: the switch refused it" << std::endl;
      Disconnect(*this);
      whole = false;
    }
  }
  // A copy, because Disconnect below can change the slot's list of receivers.
  const std::vector<Slot*> to = Slot::receivers();
  for (Slot* r : to) {
    if (!llConnect(*this, *r)) {
      Log::error(*this) << "connection to " << *r << " lost: the switch refused it" << std::endl;
      Disconnect(*r);
      whole = false;
    }
  }
  return whole;
}

// Expects the wanted values in params_ already and the old ones in previous. True means the new
// session runs with all the slot had. False does not mean there is no session: the new one may run
// with connections lost, or the old one may be back.
bool RtpSlot::restart(rtp_connection_params const& previous) {
  // The old session ends first, the watch's duplicate included, so that its
  // channel is free for the new one.
  watch_.Release();
  driver_.close();
  const bool held = timeslot() >= 0;
  bool whole = true;
  const int refused = begin(whole);
  if (refused == 0) {
    // Moved to a new timeslot without all it had: the change says so.
    if (!whole) Slots::instance()->Error(LGCP::ErrorCause::reconnectionFail);
    return whole;
  }
  params_ = previous;
  // With no timeslot held there was no old session to return to. params_ is back to the old
  // values, and the next codec change tries again.
  if (!held) {
    Log::error(*this) << "new session refused:" << ErrnoQuoted{refused} << std::endl;
    return false;
  }
  const int again = begin(whole);
  if (again == 0) {
    Log::error(*this) << "new session refused:" << ErrnoQuoted{refused} << ", the old one begun again" << std::endl;
    return false;
  }
  Log::error(*this) << "new session refused:" << ErrnoQuoted{refused} << ", the old one too:" << ErrnoQuoted{again}
                    << ", timeslot " << timeslot() << " let go" << std::endl;
  letGo();
  return false;
}

bool RtpSlot::changeCodec(LGCP::IoctlParams const& params, LGCP::CodecMode const& mode, bool encoder) {
  uint16_t value = translate_payload(mode);
  uint16_t& stored = encoder ? params_.tx_pt : params_.rx_pt;
  Log::debug(*this) << "do restart RTP session (change tx payload):" << params;
  // Without a session (its timeslot let go) there is always something to do.
  if (value == stored && driver_) {
    std::clog << " - Nothing to do" << std::endl;
    return true;
  }
  // The line ends before the restart writes lines of its own.
  std::clog << std::endl;
  // Copied before the next line writes through stored, a reference into params_; restart needs the
  // old values to go back.
  const rtp_connection_params previous = params_;
  stored = value;
  if (restart(previous)) {
    Log::debug(*this) << "- OK" << std::endl;
    return true;
  }
  Log::error(*this) << "fail to restart RTP session!" << std::endl;
  return false;
}

// ---- ioctl -------------------------------------------------------------------------------------

bool RtpSlot::Ioctl(LGCP::IoctlParams const& params) {
  // What the tone and DSP units answer for an RTP slot.
  static constexpr Io kUnits[] = {
      Io::echoSuppressor, Io::activateWaitTone, Io::deactivateWaitTone, Io::translateDTMF, Io::dtmf_params,
      Io::dtmf_enable,    Io::vad_params,       Io::vad_enable,         Io::vad_disable,   Io::dtmf_reject_enable,
      Io::sd_params,      Io::sd_enable,        Io::sd_disable,         Io::rx_gain,       Io::tone_filter,
      Io::selcal};
  switch (params.id()) {
    case Io::encoder_mode:
      return changeCodec(params, *params.get_encoder_mode(), true);
    case Io::decoder_mode:
      return changeCodec(params, *params.get_decoder_mode(), false);
    case Io::pd_enable:
      return enablePD(*params.get_pd_enable());
    case Io::pd_disable:
      return disablePD();
    default:
      return IoctlUnits(kUnits, params);
  }
}

// ---- factory -----------------------------------------------------------------------------------------

RtpFactory::RtpFactory() : VoiceChannelsFactory("rtp") {}

uint16_t RtpFactory::translateCodec(int payload) {
  // The mcc variants are the plain types plus 128: 8 gives 136 and 0 gives 128. An unknown payload
  // gives 0, the same as ptG711_Ulaw.
  switch (payload) {
    case TERM::Payload::ptG711_Alaw: return 8;
    case TERM::Payload::ptG711_Ulaw: return 0;
    case TERM::Payload::ptG723: return 4;
    case TERM::Payload::ptG729: return 18;
    case TERM::Payload::ptG711mcc_Alaw: return 136;
    case TERM::Payload::ptG711mcc_Ulaw: return 128;
    case TERM::Payload::ptG728: return 15;
    default: return 0;
  }
}

uint16_t RtpFactory::translateCodec(int payload, int direction) {
  // A direction's own payload counts only up to ptG711_Ulaw in the enum; above it the common
  // payload is used. With payload ptG729, direction ptG711_Ulaw gives 0 and direction ptG729 gives
  // 18.
  if (direction == payload || direction > TERM::Payload::ptG711_Ulaw) return translateCodec(payload);
  return translateCodec(direction);
}

Slot* RtpFactory::INewSlot(LGCP::CreateParams const& params) {
  LGCP::CreateRtpParams const* create = params.get_rtp();
  if (!create) return nullptr;
  TERM::RtpParams const& rtp = create->get_codecRTP();
  if (rtp.has_radio()) return nullptr;

  Log::debug(*this) << "do create rtp: " << rtp << std::endl;
  RtpSession session;
  RtpSession::Options options;
  options.reuseRtcpPort = true;
  if (!session.open(*this, *create, options)) return nullptr;

  // Only rtp moves into the slot; start still needs the session's rtcp and record, so it runs
  // before session goes out of scope.
  RtpSlot* slot = new RtpSlot(session.channel, std::move(session.rtp), session.record);
  session.start(*slot, rtp);
  return slot;
}
