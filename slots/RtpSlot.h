// RtpSlot: one TDM channel of the board joined to one RTP stream on the
// network. The RTP packets are made by the RTP driver ("/dev/rtp"): the slot
// holds a driver session begun with the stream's addresses, codecs and
// options, whose added channel is the slot's transmit and receive channel,
// and reads the session's packet-detection events. Beside it the slot keeps
// a UDP socket for RTCP, on which it sends one SDES when it starts and one
// BYE when it ends. The tone unit and the DSP unit on its channel (DTMF,
// echo cancelling, voice activity, signal detection, gains, tone filters,
// SELCAL) are driven by its "ioctl" commands and reported by its signals.
//
// The session's events are read through a DeviceWatch: a read that fails
// is logged and read again after a short rest; a read of 0 bytes is the
// driver's "nothing more" and only ends the batch; a session whose reads keep
// failing (DeviceWatch::kGiveUpMs) or that hangs up is no longer read (the
// line says "events stopped"), and from then on "pd-enable" is refused
// until a codec change gives the slot a new session.
//
// A codec change of a running session ("encoder-mode", "decoder-mode")
// begins a new driver session on the same channel in place of the old one
// (the driver joins no channel an open session holds, so the old one ends
// first); the new session takes the TDM input and reports packet detection
// as the old one did. When the driver refuses the new session, the change
// fails and a session with the payload types as they were is begun again
// on the channel, so the call goes on. When it refuses that too, the
// driver has the channel back: the slot lets it go as a destroy does (the
// lines fed from it idle, its own output off, the units' functions off)
// and forgets it, so that its connects fail, its unit commands are refused
// and its destroy touches nothing of the channel. Every codec change then
// asks the driver for a session on any channel; the one that gets it moves
// the slot's connections there and switches on there the units' functions
// the slot had on. A connection the switch refuses there is dropped, and a
// function the unit refuses stays off; either makes the change's answer
// reconnectionFail.
//
// RtpFactory makes RTP slots for "create" requests without radio
// parameters and reports the codec driver's free voice channels.
#ifndef MOLVANE_SLOTS_RTPSLOT_H
#define MOLVANE_SLOTS_RTPSLOT_H

#include <netinet/in.h>

#include <cstdint>
#include <ostream>

#include "core/DeviceWatch.h"
#include "core/DriverFd.h"
#include "core/Event.h"
#include "core/Liveness.h"
#include "hardware/DevNames.h"
#include "slots/RTPC.h"
#include "slots/Slot.h"
#include "slots/SlotFactory.h"
#include "slots/ToneDspSlot.h"
#include "slots/VoiceChannels.h"

class RtpSlot : public ToneDspSlot {
 public:
  // The items of the SDES sent at start.
  static constexpr const char* kCname = "Quillon Fenmark";
  static constexpr const char* kEmail = "support@example.org";
  static constexpr const char* kPhone = "+1 555 0100";
  // The reason of the BYE sent at the end.
  static constexpr const char* kByeReason = "session end";

  // Takes the session descriptor rtp and watches it for events; the default
  // payload type is the record's rx_pt.
  RtpSlot(int channel, DriverFd rtp, rtp_connection_params const& params);
  // Sends the BYE and closes the RTCP socket; the units' switch-off
  // follows (ToneDspSlot).
  ~RtpSlot() override;

  // Keeps the peer and a duplicate of the bound UDP socket, then sends the
  // SDES.
  void startRTPC(Fd const& udp, sockaddr_in const& peer);
  // One RTCP packet to the peer; nothing when it does not encode.
  void send(RTPC::Msg const& msg);

  // Reads the session's queued event records and reports each; a pass ends
  // when nothing is queued, at an empty read or at a failed one.
  void OnRtpEvent(int fd, short revents);
  // The event reading stopped.
  void OnRtpEventsLost(int err);
  bool enablePD(LGCP::PDParams const& params);
  bool disablePD();
  // Ends the driver session and begins a new one on the same channel with
  // the stored record, watched for events, with the TDM input and packet
  // detection as they were (a slot that let its channel go takes a new
  // one). False when the driver refuses it: the stored record is previous
  // again and a session with it is begun the same way, or, when that is
  // refused too, the slot lets its channel go. False too when a new channel
  // was taken without all the slot had (the answer says reconnectionFail).
  bool restart(rtp_connection_params const& previous);
  // alaw 8, ulaw 0, lbrc the default payload type.
  uint16_t translate_payload(LGCP::CodecMode const& mode) const;

  // Hooks of the slot model.
  void IAfterCreate() override;
  bool IBeforeDestroy() override;
  bool Ioctl(LGCP::IoctlParams const& params) override;
  bool IOnOutputStream() override { return true; }
  bool IOnInputStream() override;
  void IOnOutputRelease() override {}
  void IOnInputRelease() override;
  int IGetTransmitChannel() override { return timeslot(); }
  int IGetReceiveChannel() override { return timeslot(); }
  const char* GetName() const override { return "rtp"; }

  using Hardware::TonecReceiver::echoCancel;
  using Hardware::DSProcReceiver::configureDelays;
  using Hardware::DSProcReceiver::enableBSS;
  using Hardware::DSProcReceiver::enableNG;

  // "rtp[" channel "]: ".
  void PutHeader(std::ostream& os) const;

  // ---- state ----
  int channel() const { return timeslot(); }
  // The session descriptor; invalid once the channel is let go and at
  // destroy.
  DriverFd const& driver() const { return driver_; }
  Event const& event() const { return watch_.event(); }
  // Whether the session's events are read.
  bool eventsRead() const { return watch_.watching(); }
  rtp_connection_params const& params() const { return params_; }
  Fd const& rtcp() const { return rtcp_; }
  sockaddr_in const& peer() const { return peer_; }
  uint16_t defaultPayload() const { return defaultPayload_; }
  bool inputOn() const { return inputOn_; }
  // Whether packet-detection events were asked for, and with what timeout.
  bool pdOn() const { return pdOn_; }
  uint32_t pdTimeout() const { return pdTimeout_; }

 protected:
  // A radio slot keeps IOnInputStream from switching the input on, and
  // switches it itself (setInputOn records what it did).
  void setInputBlocked(bool blocked) { inputBlocked_ = blocked; }
  bool inputBlocked() const { return inputBlocked_; }
  void setInputOn(bool on) { inputOn_ = on; }

 private:
  // Encoder (tx) or decoder (rx) mode change to mode, asked by params; the
  // ioctl's result.
  bool changeCodec(LGCP::IoctlParams const& params, LGCP::CodecMode const& mode, bool encoder);
  // A session with the stored record on the slot's channel, watched, with
  // the input and packet detection as they were (a slot without one takes
  // the channel the driver hands out, and its connections and units'
  // functions move there; whole is cleared when any does not): 0, or the
  // errno of the driver's refusal.
  int begin(bool& whole);
  // The channel is the driver's again: the switch lets go of what it feeds
  // and of its output, and the slot forgets it.
  void letGo();
  // The slot's connections switched through its new channel; one the
  // switch refuses is disconnected (false).
  bool reconnect();
  // Driver request on the session; -1 with errno on failure (EBADF
  // without a session).
  int request(unsigned long number, void* arg);
  // The packet-detection request with timeout.
  int requestPD(uint32_t timeout);

  DriverFd driver_;
  DeviceWatch watch_;
  rtp_connection_params params_;
  sockaddr_in peer_{};
  Fd rtcp_;
  uint16_t defaultPayload_;
  bool inputOn_ = false;
  bool inputBlocked_ = false;
  bool pdOn_ = false;
  uint32_t pdTimeout_ = 0;
  // Watched while an event is reported: the report may end the slot.
  Liveness liveness_;
};

class RtpFactory : public VoiceChannelsFactory {
 public:
  // Reads the free-channel counts; the log header is "rtp[...]: ".
  RtpFactory();

  const char* GetName() const override { return "RTP"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;

  // The RTP payload type of a TERM::Payload (0 for one without).
  static uint16_t translateCodec(int payload);
  // The stream's payload unless direction asks for the other G.711 law.
  static uint16_t translateCodec(int payload, int direction);
};

#endif
