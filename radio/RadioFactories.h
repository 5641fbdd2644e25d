// The factories of the radio RTP slots: an RTP session with radio signalling,
// RAZU (RtpRAZUFactory) or ED-137 (RtpED137Factory). Both are asked before
// RtpFactory and take only "create" requests whose radio status is of their
// dialect. A create makes the RTCP socket and the "/dev/rtp" session as
// RtpFactory does, then the radio slot with the extension-session records of
// its dialect, and applies the radio options of the request (delays,
// best-signal selection, noise gate). A slot whose own extension session
// does not start (open, init or attach refused) is not made: the create is
// refused, and the "/dev/rtp" session ends with it. Like RtpFactory they
// report the codec driver's free channels.
#ifndef MOLVANE_RADIO_RADIOFACTORIES_H
#define MOLVANE_RADIO_RADIOFACTORIES_H

#include <cstdint>
#include <ostream>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "hardware/DevNames.h"
#include "radio/ED137RadioControl.h"
#include "slots/RtpSession.h"
#include "slots/SlotFactory.h"
#include "slots/VoiceChannels.h"

class RtpExtSlot;

// What the two radio factories share: the steps of a create (the counts
// and the log header are VoiceChannelsFactory's).
class RtpRadioFactory : public VoiceChannelsFactory {
 protected:
  // What a create has made before the slot exists.
  using Session = RtpSession;

  explicit RtpRadioFactory(const char* header);

  // The trace line: what, then rtp in value notation.
  void trace(const char* what, TERM::RtpParams const& rtp);
  // The RTP parameters of an rtp create whose radio status is of dialect;
  // none (with a line) when its delays do not fit the DSP unit's fields.
  TERM::RtpParams const* radioParams(LGCP::CreateParams const& params, TERM::RadioStatus::Id dialect);
  // The session of RtpFactory: RTCP socket without address reuse, the
  // channel asking for best-signal selection when the request enables it.
  bool open(LGCP::CreateRtpParams const& create, Session& session);
  // Whether the extension session of slot (its own) started; when not,
  // the slot is deleted after a line.
  bool started(RtpExtSlot* slot);
  // The creation status, the session's start of the slot (RTCP, echo) and
  // the radio options; the factory's own descriptors close.
  RtpExtSlot* finish(RtpExtSlot* slot, TERM::RtpParams const& rtp, Session& session);
};

class RtpRAZUFactory : public RtpRadioFactory {
 public:
  RtpRAZUFactory();

  const char* GetName() const override { return "RTP Ext RAZU"; }
  // An own extension session joined to the new RTP session, unless the
  // rtp-e2m mode is only-rtp: then the RTP session joins the extension
  // session it names. An unknown mode makes nothing.
  Slot* INewSlot(LGCP::CreateParams const& params) override;
};

class RtpED137Factory : public RtpRadioFactory {
 public:
  RtpED137Factory();

  const char* GetName() const override { return "RTP Ext ED137"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;

  // The init record: 0x0167; 1, 123, k x sigtime, sigtime with k = keep-alive
  // period / (packet factor x 10), packet factor 0 taken as 2 (k, 1 when
  // sigtime is 0).
  static rtp_ext_init_params initRecord(RTPSignalling::ED137RadioParams const& radio, uint16_t pfactor);
};

#endif
