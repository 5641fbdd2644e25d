/*
 * Owns the driver side of a radio slot's extension session: it opens and joins it, reads its
 * packets, keeps its source filter, runs a status timer and tells the notify object when the
 * session is lost. Init picks one of three kinds, and RtpExtStart and RtpExtStop act by that kind.
 * The wanted filter is kept apart from the one the driver accepted, so a new session or a later
 * call can bring them together. Dialects hook in through OnRtpExtEvent and ProcessRadioStatus;
 * either may end the control, so their callers here check a Liveness watch before using members
 * again.
 */
#include "radio/RadioControl.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <ostream>

#include "core/Driver.h"
#include "core/DriverRetry.h"
#include "core/Log.h"
#include "core/MuxTime.h"
#include "hardware/RtpDevice.h"

namespace RTPSignalling {

IRadioController::~IRadioController() = default;
bool IRadioController::SendASNToChan(TERM::RadioStatus const&) { return false; }
bool IRadioController::SendASNToChan(TERM::RadioModifier const&) { return false; }
bool IRadioController::GetSQU() { return false; }

IRadioIntController::~IRadioIntController() = default;
void IRadioIntController::OnRtpExtEvent(int, short) {}
unsigned long IRadioIntController::ProcessRadioStatus(unsigned long, unsigned long interval) { return interval; }

// The result is in network order, and address is written only on success. inet_aton would stop at
// an embedded NUL and accept the part before it, so such text is refused first. Its short forms
// pass: "10.1" is 10.0.0.1.
bool ParseAddress(std::string const& text, uint32_t& address) {
  in_addr a;
  if (text.find('\0') != std::string::npos || ::inet_aton(text.c_str(), &a) == 0) return false;
  address = a.s_addr;
  return true;
}

IRadioControlNotify::~IRadioControlNotify() = default;
void IRadioControlNotify::RadioControlNotify(TERM::RtpRadioRequest const&) {}
void IRadioControlNotify::RadioControlNotify(int) {}

RadioControl::RadioControl(int channel, DriverFd const& rtp, rtp_ext_attach_session_params const& attach,
                           rtp_ext_init_params const& init)
    : rtp_(&rtp), extAttach_(attach), init_(init), channel_(static_cast<unsigned long>(channel)) {
  Init(OwnSession);
}

RadioControl::RadioControl(rtp_ext_init_params const& init) : init_(init) { Init(Unattached); }

RadioControl::RadioControl(int channel, DriverFd const& rtp, rtp_attach_session_params const& attach)
    : rtp_(&rtp), rtpAttach_(attach), channel_(static_cast<unsigned long>(channel)) {
  Init(AttachRtp);
}

RadioControl::~RadioControl() { timer_.reset(); }

// The returned function keeps both pointers, so the control and the text have to outlive it.
LineBudget::Report RadioControl::CountLine(RadioControl const* control, const char* text) {
  return [control, text](unsigned long count) {
    Log::error(*control) << text << count << " more not logged" << std::endl;
  };
}

void RadioControl::Init(RadioControlType type) {
  type_ = type;
  // Set first, because a derived class starts its own stamps from nowStamp().
  now_ = Mux::milliseconds();
  interval_ = kDefaultInterval;
  timerOn_ = false;
  filterOn_ = false;
  notify_ = nullptr;
  restartLost_.Bind(this, &RadioControl::OnRestartLost);
  // The AttachRtp kind works on the slot's RTP descriptor and opens no extension session, so it
  // has nothing to watch.
  if (type != AttachRtp) {
    watch_.Bind("RadioControl::OnRtpExtEvent", this, &RadioControl::OnWatchEvent, &RadioControl::OnSessionLost);
    watch_.Prefix(this);
    watch_.SetRule({0, "read rtp_ext session fail !!! ", ", session closed", true});
  }
  // A control whose start failed lives on without an extension session;
  // its slot's factory decides.
  started_ = RtpExtStart(true);
}

// Also serves restarts. OwnSession opens a new session, AttachRtp attaches again to the slot's
// present descriptor, and Unattached opens only at the first start, since RtpExtStop leaves its
// session open.
bool RadioControl::RtpExtStart(bool initial) {
  bool started = true;
  switch (type_) {
    case OwnSession:
      started = openSession(true);
      break;
    case AttachRtp: {
      int fd = rtp_ ? rtp_->get() : -1;
      if (Driver::instance().Ioctl(fd, Rtp::RTP_ATTACH_SESSION, &rtpAttach_) < 0) {
        // Saved before logging, which may change errno; OnRestartLost passes it on.
        startError_ = errno;
        Log::error(*this) << "attach rtp session fail !!!" << std::endl;
        started = false;
      }
      break;
    }
    case Unattached:
      if (initial) started = openSession(false);
      break;
  }
  // A start that works also withdraws a loss still waiting to be told.
  if (started)
    restartLost_.Deactivate();
  else if (!initial)
    // A restart (a codec change) that failed lost the slot its radio
    // session: told after the command's answer, as a session lost is.
    restartLost_.Activate();
  return started;
}

bool RadioControl::openSession(bool join) {
  DriverFd fd = DriverFd::Open(GetRtpExtDevName(), O_RDWR | O_CLOEXEC);
  if (!fd) {
    startError_ = errno;
    Log::error(*this) << "create rtp_ext session fail !!!" << std::endl;
    return false;
  }
  if (fd.Ioctl(RtpExt::RTP_EXT_INIT, &init_) < 0) {
    startError_ = errno;
    Log::error(*this) << "init rtp_ext session fail !!!" << std::endl;
    return false;
  }
  if (join) {
    // The slot's session of now: a codec change gives the slot a new one.
    extAttach_.fd_rtp = rtp_ ? rtp_->get() : -1;
    if (fd.Ioctl(RtpExt::RTP_EXT_ATTACH, &extAttach_) < 0) {
      startError_ = errno;
      Log::error(*this) << "attach rtp_ext session fail !!!" << std::endl;
      return false;
    }
  }
  // Taken over only after every request succeeded, so a failed open leaves ext_ as it was.
  ext_ = std::move(fd);
  passCut_ = false;
  // A fresh session delivers every source until it is given the filter
  // asked for; a refusal is asked again with the next radio state.
  filterOn_ = false;
  filter_ = rtp_ext_filter{};
  watch_.Schedule(ext_.get(), POLLIN);
  if (wantFilter_) applyFilter();
  return true;
}

// Returns true even when the detach fails, because the session is closed anyway. For the other
// kinds it does nothing.
bool RadioControl::RtpExtStop() {
  if (type_ != OwnSession) return true;
  if (ext_.Ioctl(RtpExt::RTP_EXT_DETACH, &extAttach_) < 0)
    Log::error(*this) << "detach rtp_ext session fail !!!" << std::endl;
  // Released before the close, so that the loop does not poll a descriptor number that may already
  // belong to something else.
  watch_.Release();
  ext_.close();
  passCut_ = false;
  // The filter went with the session.
  filterOn_ = false;
  filter_ = rtp_ext_filter{};
  return true;
}

// Records the wish before asking the driver: if there is no session or the driver refuses,
// openSession or the next call tries again.
int RadioControl::UpdateAccess(bool on, in_addr const& address) {
  wantFilter_ = on;
  wantAddr_ = on ? address.s_addr : 0;
  return applyFilter();
}

// filter_ and filterOn_ change only after the driver agreed, so they show what is in force and a
// failed request is repeated by the next call. A change from one address to another is a single
// set request without a reset between.
int RadioControl::applyFilter() {
  if (wantFilter_) {
    if (filterOn_ && filter_.addr == wantAddr_) return 0;
    rtp_ext_filter f{wantAddr_, 0};
    if (request(RtpExt::RTP_EXT_SET_FILTER, &f, "set filer rtp_ext session fail !!!") < 0) return -1;
    filter_ = f;
    filterOn_ = true;
    return 0;
  }
  if (!filterOn_) return 0;
  rtp_ext_filter f{};
  if (request(RtpExt::RTP_EXT_RESET_FILTER, &f, "reset filer rtp_ext session fail !!!") < 0) return -1;
  filter_ = f;
  filterOn_ = false;
  return 0;
}

int RadioControl::request(unsigned long number, void* arg, const char* text) {
  if (ext_.Ioctl(number, arg) >= 0) {
    // A success ends the run of failures, so filterLines_ counts the next refusal as the start of
    // a new one.
    filterLines_.EndRun();
    return 0;
  }
  if (filterLines_.Take()) Log::error(*this) << text << std::endl;
  return -1;
}

void RadioControl::SetTimerEnable(bool on) {
  timerOn_ = on;
  if (on)
    SetTimer(interval_);
  else
    timer_.reset();
}

// A timer already set keeps its time; the new interval counts from the next tick or the next
// SetTimerEnable(true).
void RadioControl::SetTimerInterval(unsigned long ms) { interval_ = static_cast<uint32_t>(ms); }

void RadioControl::SetTimer(unsigned long ms) {
  timer_.set(static_cast<unsigned>(ms), &RadioControl::OnProcessStatus, this);
}

void RadioControl::OnProcessStatus(Timer*) {
  const uint32_t now = Mux::milliseconds();
  now_ = now;
  const bool wasOn = timerOn_;
  const Liveness::Watch alive(liveness_);
  unsigned long next = ProcessRadioStatus(now, interval_);
  if (!alive) return;
  // The tick re-arms itself unless it switched the timer off.
  if (wasOn && !timerOn_) return;
  SetTimer(next);
}

void RadioControl::OnRtpExtEvent(int, short) {}

void RadioControl::OnWatchEvent(int fd, short revents) { OnRtpExtEvent(fd, revents); }

// Fetches the info first and then the packet it describes, so packetInfo_ belongs to the bytes
// returned. A result of 0 or less ends the caller's loop.
ssize_t RadioControl::ReadPacket(void* buf, size_t len) {
  for (;;) {
    // The pass's share taken: the next packet's info waits with it.
    if (readingOut_ ? readOutLeft_ == 0 : watch_.Spent()) {
      passCut_ = true;
      return 0;
    }
    passCut_ = false;
    if (ext_.Ioctl(RtpExt::RTP_EXT_GET_INFO, &packetInfo_) >= 0) {
      infoLines_.EndRun();
      return readOne(buf, len);
    }
    // Kept for the log line below, since readOne makes further calls that may change errno.
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return readingOut_ ? 0 : watch_.Nothing();
    // The info of another packet is all there is: this one has no source
    // to go with, and is dropped.
    const ssize_t n = readOne(buf, len);
    if (n <= 0) return n;
    if (infoLines_.Take())
      Log::error(*this) << "get info rtp_ext session fail !!! " << std::strerror(err) << ", packet dropped"
                        << std::endl;
  }
}

// While reading out, the watch and its share are bypassed: packets count against readOutLeft_, and
// an error is logged and returned as 0, which ends the loop.
ssize_t RadioControl::readOne(void* buf, size_t len) {
  if (!readingOut_) return watch_.Read(buf, len);
  const ssize_t n = DriverRead(ext_.get(), buf, len);
  if (n > 0) {
    --readOutLeft_;
    return n;
  }
  const int err = errno;
  if (n < 0 && err != EAGAIN && err != EWOULDBLOCK)
    Log::error(*this) << "read rtp_ext session fail !!! " << std::strerror(err) << std::endl;
  return 0;
}

// Runs the dialect's handler at once on what the session still holds, for at most kReadOutPackets
// packets. passCut_ then tells whether the limit ended the reading rather than an empty session.
void RadioControl::ReadOut() {
  if (type_ != OwnSession || !ext_) return;
  const Liveness::Watch alive(liveness_);
  readingOut_ = true;
  readOutLeft_ = kReadOutPackets;
  OnRtpExtEvent(ext_.get(), POLLIN);
  // The handler may have ended this control, and readingOut_ with it.
  if (!alive) return;
  readingOut_ = false;
  if (passCut_)
    Log::error(*this) << "rtp_ext session restarted after " << kReadOutPackets
                      << " packets read out: what still waited is dropped" << std::endl;
}

void RadioControl::OnSessionLost(int err) {
  // The watch's line said why; the session goes as RtpExtStop ends it,
  // without a request to a driver that no longer answers.
  ext_.close();
  passCut_ = false;
  // wantFilter_ and wantAddr_ stay, so a session opened later gets the same filter again.
  filterOn_ = false;
  filter_ = rtp_ext_filter{};
  TellLost(err);
}

void RadioControl::OnRestartLost() {
  // Switched off before telling, because the notified side may end this control.
  restartLost_.Deactivate();
  TellLost(startError_);
}

void RadioControl::TellLost(int err) {
  // A loss without an error number is told as EPIPE, so the receiver does not get 0.
  if (notify_ != nullptr) notify_->RadioControlNotify(err != 0 ? err : EPIPE);
}

unsigned long RadioControl::ProcessRadioStatus(unsigned long, unsigned long interval) { return interval; }

// The signed difference carries across the wrap: stamp 0xFFFFFFF0 and now 0x10 give 32. A stamp of
// 1000 with now at 900 gives -100, so the stamp is moved to 900 and the age is 0. A true age of
// 2^31 ms or more, about 24.8 days, would also look like a stamp ahead.
uint32_t RadioControl::Age(uint32_t& stamp, uint32_t now) {
  const int32_t age = static_cast<int32_t>(now - stamp);
  if (age >= 0) return static_cast<uint32_t>(age);
  stamp = now;
  return 0;
}

// now_ moves in any case; the caller's stamp stays when it is null or noSendStamp_ is not 0.
void RadioControl::StampSend(uint32_t* stamp) {
  const uint32_t now = Mux::milliseconds();
  now_ = now;
  if (stamp != nullptr && noSendStamp_ == 0) *stamp = now;
}

// Aims 10 ms past the due time, so the age has reached the interval on waking: age 150 of 200
// gives 60. Age 0, or one at or over the interval, gives a whole interval.
unsigned long RadioControl::NextTick(uint32_t age, unsigned long interval) {
  return age > 0 && age < interval ? interval - age + 10 : interval;
}

// Builds the text anew on each call because it holds the current time. The reference points at
// prefix_, so the next call changes what it shows.
std::string const& RadioControl::makePrefix() const {
  Mux::timeval tv;
  Mux::gettimeval(tv);
  const std::string when = Mux::timevaltostring(tv);
  char text[255];
  std::memset(text, 0, sizeof text);
  if (type_ == Unattached)
    snprintf(text, 254, "rtp_ext %s:", when.c_str());
  else
    snprintf(text, 254, "rtp_ext[%lu] %s:", channel_, when.c_str());
  prefix_ = text;
  return prefix_;
}

std::string const& RadioControl::GetPrefix() { return makePrefix(); }

void RadioControl::PutHeader(std::ostream& os) const { os << makePrefix(); }

}  // namespace RTPSignalling
