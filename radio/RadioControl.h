// RadioControl: the common base of the radio controls (ED-137, RAZU) of a
// radio RTP slot. The slot carries voice on a "/dev/rtp" session; radio
// signalling (PTT, squelch, radio state) travels beside it in RTP header
// extensions that the radio-extension driver "/dev/rtp_ext" takes out of and
// puts into that session. The base owns the extension session (descriptor,
// its watch in the event loop, the requests that open, join, filter and
// close it), a periodic status timer and the log prefix; the dialect
// controls derived from it decode, encode and decide.
//
// Three kinds of control:
//   OwnSession  the control opens an extension session, initialises it and
//               joins it to the slot's RTP session; packets are read and
//               written on it;
//   AttachRtp   no extension descriptor: the slot's RTP session is joined to
//               an extension session that exists already, named by
//               descriptor and process id;
//   Unattached  an extension session opened and initialised, never joined.
//
// Every start joins the slot's current "/dev/rtp" session: the control reads
// the descriptor number from the slot's holder at that moment, so a codec
// change that gives the slot a new session is followed. The driver's source
// filter lives with the session: its state is cleared when the session
// stops, and changes only when the driver took the request. The filter the
// radio state asks for outlives the session: every session the control
// opens is given it at its start.
//
// The extension descriptor is read through a DeviceWatch: a read of 0 bytes
// is the driver's "nothing more" and only ends the batch; a read that fails
// is logged and read again after a short rest; once reads have kept failing
// (DeviceWatch::kGiveUpMs), or at a hang-up (POLLHUP), the session is
// closed and the slot told once with an "abort" whose cause is the read's
// error number (EPIPE for a hang-up). A later start (a codec change) opens a
// new session; a start at a codec change that fails (the session, or the
// RTP session's attach, refused) is told the same way, with the error number
// of the request refused, once the command is answered.
//
// A pass reads DeviceWatch's share of what waits; a run of equal packets
// the share cut is the dialect's to keep whole (passCut). Before a restart
// the slot has the old session read out (ReadOut): what it still holds is
// read and reported as a pass would, without the share, up to
// kReadOutPackets, so a codec change loses no packet without a word.
//
// Before each read the driver tells the SSRC and source of the packet to be
// read (RTP_EXT_GET_INFO). When it cannot, the packet read is dropped: it
// never goes with the source of another. Such drops and the driver's
// refusals of the source filter, which a peer's packets can repeat at will,
// write a few lines a second (LineBudget), then one with the count.
#ifndef MOLVANE_RADIO_RADIOCONTROL_H
#define MOLVANE_RADIO_RADIOCONTROL_H

#include <netinet/in.h>

#include <cstdint>
#include <iosfwd>
#include <string>

#include "core/DeviceWatch.h"
#include "core/Dpc.h"
#include "core/DriverFd.h"
#include "core/Event.h"
#include "core/LineBudget.h"
#include "core/Liveness.h"
#include "core/Timer.h"
#include "hardware/DevNames.h"
#include "hardware/RtpExtDevice.h"

namespace TERM {
class RadioStatus;
class RadioModifier;
class RtpRadioRequest;
}  // namespace TERM

namespace RTPSignalling {

// "/dev/rtp_ext".
inline const char* GetRtpExtDevName() { return ::GetRtpExtDevName(); }

// The IPv4 address (network order) of a dotted text of the controller, read
// as inet_aton reads it; false for a text that is none (or holds a NUL),
// which leaves address as it was.
bool ParseAddress(std::string const& text, uint32_t& address);

// What the slot sees of its control.
class IRadioController {
 public:
  virtual ~IRadioController();
  // The radio status of the create request, and each "rtpExt" modifier of
  // the controller; false when the value is not of the control's dialect.
  virtual bool SendASNToChan(TERM::RadioStatus const& status);
  virtual bool SendASNToChan(TERM::RadioModifier const& modifier);
  // Whether the squelch the controller set is open.
  virtual bool GetSQU();
};

// What the event loop and the status timer drive.
class IRadioIntController {
 public:
  virtual ~IRadioIntController();
  // The extension descriptor is ready (revents as poll reported them).
  virtual void OnRtpExtEvent(int fd, short revents);
  // One status tick at now; returns the milliseconds to the next one.
  virtual unsigned long ProcessRadioStatus(unsigned long now, unsigned long interval);
};

// What the slot hears from its control.
class IRadioControlNotify {
 public:
  virtual ~IRadioControlNotify();
  // A radio event for the controller (the signal "rtpExt").
  virtual void RadioControlNotify(TERM::RtpRadioRequest const& request);
  // The radio link is to be aborted with cause (the signal "abort").
  virtual void RadioControlNotify(int cause);
};

class RadioControl : public IRadioController, private IRadioIntController {
 public:
  enum RadioControlType { OwnSession = 0, AttachRtp = 1, Unattached = 2 };

  static constexpr unsigned long kDefaultInterval = 1000;
  // Lines a period (LineBudget) about what a peer can repeat at will.
  static constexpr unsigned kPeerLines = 3;
  // The most packets ReadOut reads (the driver's queue holds fewer).
  static constexpr unsigned kReadOutPackets = 2048;

  // OwnSession on channel: joins the session held by rtp (the slot's
  // "/dev/rtp" holder, which outlives the control) with attach's process
  // id; the descriptor number is read from rtp at every start.
  RadioControl(int channel, DriverFd const& rtp, rtp_ext_attach_session_params const& attach,
               rtp_ext_init_params const& init);
  // Unattached, channel 0.
  explicit RadioControl(rtp_ext_init_params const& init);
  // AttachRtp on channel: RTP_ATTACH_SESSION with attach on the session
  // held by rtp, at every start.
  RadioControl(int channel, DriverFd const& rtp, rtp_attach_session_params const& attach);
  // Cancels the status tick, stops watching and closes the extension
  // descriptor; sends no request (the slot stops the session first).
  ~RadioControl() override;

  RadioControl(const RadioControl&) = delete;
  RadioControl& operator=(const RadioControl&) = delete;

  // Opens (OwnSession: opens, initialises and joins; AttachRtp: attaches
  // the RTP session; Unattached: opens and initialises once, when initial)
  // and watches the new session. False after its error line.
  bool RtpExtStart(bool initial);
  // OwnSession: leaves the RTP session, closes the extension descriptor,
  // stops watching it and clears the filter state. True. What the session
  // still held goes with it (the driver discards it).
  bool RtpExtStop();
  // OwnSession with a session: reads what the session still holds and
  // reports it as a pass does, in order, past the share; more than
  // kReadOutPackets is left to the stop with a line. For a restart.
  void ReadOut();

  // The status timer: on arms the first tick one interval from now, off
  // cancels the pending one. The interval applies from the next arming.
  void SetTimerEnable(bool on);
  void SetTimerInterval(unsigned long ms);

  void SetNotify(IRadioControlNotify* notify) { notify_ = notify; }
  // Non-zero: the dialect controls do not stamp the time of the state
  // packets they send.
  void SetNoSendStamp(uint32_t on) { noSendStamp_ = on; }

  // "rtp_ext[<channel>] <local time with microseconds>:", or "rtp_ext
  // <time>:" for an Unattached control; kept until the next call.
  std::string const& GetPrefix();
  // The prefix of now, for Log::error(*this).
  void PutHeader(std::ostream& os) const;

  // ---- state ----
  RadioControlType type() const { return type_; }
  // Whether the start at construction worked.
  bool started() const { return started_; }
  unsigned long channel() const { return channel_; }
  // The extension descriptor; invalid for AttachRtp, and while stopped or
  // after a failed start.
  DriverFd const& extension() const { return ext_; }
  Event const& event() const { return watch_.event(); }
  bool timerOn() const { return timerOn_; }
  bool tickPending() const { return timer_.is_set(); }
  unsigned long interval() const { return interval_; }
  uint32_t nowStamp() const { return now_; }
  uint32_t noSendStamp() const { return noSendStamp_; }
  bool filterOn() const { return filterOn_; }
  rtp_ext_filter const& filter() const { return filter_; }
  IRadioControlNotify* notify() const { return notify_; }
  rtp_ext_init_params const& initParams() const { return init_; }

 protected:
  // The source filter: on with the source address of the radio state
  // (network order) while the radio's PTT is active, off otherwise. The
  // filter asked for is kept; a request goes to the driver only when the
  // driver's state differs from it, and that state changes only when the
  // driver took the request. 0, or -1 after its error line.
  int UpdateAccess(bool on, in_addr const& address);

  // Arms the one-shot status tick after ms, replacing a pending one.
  void SetTimer(unsigned long ms);
  // The tick: now stamp = now, then the next tick after ProcessRadioStatus.
  void OnProcessStatus(Timer* timer);

  void OnRtpExtEvent(int fd, short revents) override;
  unsigned long ProcessRadioStatus(unsigned long now, unsigned long interval) override;
  // Inside OnRtpExtEvent: the next packet of the extension session, its
  // SSRC and source in packetInfo(), as DeviceWatch::Read gives it (> 0
  // bytes, 0 nothing more, -1 given up). A packet whose info the driver
  // refused is dropped with a budgeted line, and the next one read.
  ssize_t ReadPacket(void* buf, size_t len);
  // The last pass of this session ended on its share: the next pass may go
  // on with the run it ended in. Read it before the pass's first read.
  bool passCut() const { return passCut_; }
  // A LineBudget's count line: the control's prefix, text, "<count> more
  // not logged".
  static LineBudget::Report CountLine(RadioControl const* control, const char* text);

  // For the dialect controls.
  void setNowStamp(uint32_t now) { now_ = now; }
  // The age of a stamp at now, a signed 32-bit difference of the millisecond
  // clock, so right across its wrap; a stamp ahead of now (a clock step back)
  // becomes now (age 0).
  static uint32_t Age(uint32_t& stamp, uint32_t now);
  // After a packet of the controller's state went out: the now stamp, and
  // the send time stamp unless null or send stamps are off, become now.
  void StampSend(uint32_t* stamp);
  // The milliseconds to the next status tick when the newest of the sends
  // the tick repeats is age old: the rest of the interval and 10 more, or
  // a whole interval when age is 0 or not below it.
  static unsigned long NextTick(uint32_t age, unsigned long interval);
  rtp_ext_packet_info& packetInfo() { return packetInfo_; }
  // Watched across calls out (notify) that may delete the control.
  Liveness const& liveness() const { return liveness_; }

 private:
  void Init(RadioControlType type);
  // The watch's report, for the dialect's OnRtpExtEvent.
  void OnWatchEvent(int fd, short revents);
  // One read of ReadPacket: through the watch, or straight from the
  // driver while reading out (0 at its end or on an error, with a line).
  ssize_t readOne(void* buf, size_t len);
  // The watch gave the session up: it is closed and the slot told.
  void OnSessionLost(int err);
  // After a failed restart: the slot told, with the request's errno.
  void OnRestartLost();
  // "abort" with err, EPIPE for none.
  void TellLost(int err);
  // Opens "/dev/rtp_ext", initialises it and, when join, attaches it.
  bool openSession(bool join);
  // Brings the driver's filter to the one asked for; 0, or -1 after its
  // error line.
  int applyFilter();
  // One request on the extension descriptor; -1 after the line "text".
  int request(unsigned long number, void* arg, const char* text);
  // Formats the prefix of now into prefix_.
  std::string const& makePrefix() const;

  RadioControlType type_ = OwnSession;
  // The slot's "/dev/rtp" holder (OwnSession, AttachRtp).
  DriverFd const* rtp_ = nullptr;
  DriverFd ext_;
  DeviceWatch watch_;
  Timer timer_;
  rtp_attach_session_params rtpAttach_{};
  rtp_ext_attach_session_params extAttach_{};
  rtp_ext_init_params init_{};
  rtp_ext_packet_info packetInfo_{};
  uint32_t noSendStamp_ = 0;
  uint32_t now_ = 0;
  uint32_t interval_ = kDefaultInterval;
  unsigned long channel_ = 0;
  bool timerOn_ = false;
  bool started_ = false;
  bool filterOn_ = false;
  rtp_ext_filter filter_{};
  bool passCut_ = false;
  // Inside ReadOut, and the packets it may still read.
  bool readingOut_ = false;
  unsigned readOutLeft_ = 0;
  // The filter the radio state asks for (UpdateAccess).
  bool wantFilter_ = false;
  uint32_t wantAddr_ = 0;
  IRadioControlNotify* notify_ = nullptr;
  mutable std::string prefix_;
  // The errno of the request of the last start that failed.
  int startError_ = 0;
  Dpc restartLost_;
  LineBudget filterLines_{kPeerLines, CountLine(this, "filer rtp_ext session fail !!! ")};
  LineBudget infoLines_{kPeerLines, CountLine(this, "get info rtp_ext session fail !!! ")};
  Liveness liveness_;
};

}  // namespace RTPSignalling

#endif
