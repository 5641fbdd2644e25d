// RazuRadioControl: RAZU radio signalling between the extension session of a
// radio slot and the controller. Every packet the driver delivers is decoded;
// of each run of packets with equal type, SSRC and source only the last one
// counts; an accepted packet goes to the controller as an "rtpExt" report;
// a run that a pass's share cut is reported at the cut, and its rest in the
// next pass only when its last packet differs from the one reported;
// the controller's status and modifiers become packets for the network.
//
// RazuRadioGWControl, the radio gateway: GW_ packets come in, WM_ packets go
// out; a source may act on the radio while its push-to-talk is free, while it
// holds it, or when it pre-empts it (a PTT packet of a lower priority number);
// the radio's state is re-sent every second. RazuRadioWSControl, the
// workstation: the mirror image, every source accepted, nothing re-sent.
//
// Ages are RadioControl::Age's: right across the clock's wrap, and a send
// time that lies ahead of now (a clock step back) is taken as now.
//
// A packet whose values the controller link cannot carry is dropped with a
// line, a few a second (LineBudget), then one with the count. A modifier
// whose ip does not parse is refused.
#ifndef MOLVANE_RADIO_RAZURADIOCONTROL_H
#define MOLVANE_RADIO_RAZURADIOCONTROL_H

#include <cstdint>

#include "radio/RadioControl.h"
#include "radio/RazuRadioState.h"
#include "radio/sig_proto.h"

namespace RTPSignalling {

class RazuRadioControl : public RadioControl {
 public:
  // The three kinds of RadioControl; the packets start cleared and every
  // send time at the base's now stamp.
  using RadioControl::RadioControl;

  bool SendASNToChan(TERM::RadioStatus const& status) override;
  bool SendASNToChan(TERM::RadioModifier const& modifier) override;
  // The squelch flag the controller set.
  bool GetSQU() override;

  // Role steps; the defaults accept everything and send nothing.
  virtual int PutProtoFromRadioToChan(RazuRadioState const& state);
  virtual int PutProtoFromChanToRadio(RazuRadioState const& state);
  virtual bool AccessFormChanToRadio(RazuRadioState const& state);
  virtual int EncodeProto(RazuRadioState const& state, sig_proto& packet);

  // One delivered packet; 0.
  int OnRtpProtoRXEvent(sig_proto const& packet);
  // Controller to network; 0.
  int SendRadioStateToChan(RazuRadioState const& state);
  // Packs and writes one packet: the write's result, 0 when nothing packed.
  int SendProtoToChan(sig_proto& packet);

  // ---- state ----
  RazuRadioState const& radioState() const { return radioState_; }
  RazuRadioState const& chanState() const { return chanState_; }
  uint32_t lastFlagSend() const { return lastFlagSend_; }
  uint32_t lastChanSend() const { return lastChanSend_; }
  uint32_t lastRcChanSend() const { return lastRcChanSend_; }
  uint32_t lastStandbySend() const { return lastStandbySend_; }

 protected:
  void OnRtpExtEvent(int fd, short revents) override;
  // The end of a run whose last packet is prevProto_: reported, unless the
  // run goes on from a cut pass and that packet equals the one reported
  // then. False when the control was deleted meanwhile.
  bool EndRun(bool continued);
  // The send time a packet of the command's type moves (flags, channel,
  // remote channel, standby); null for the others.
  uint32_t* sendStamp(int command);

  sig_proto rxProto_{};
  sig_proto prevProto_{};
  // The last run's packet reported.
  sig_proto reported_{};
  uint32_t lastFlagSend_ = nowStamp();
  uint32_t lastChanSend_ = nowStamp();
  uint32_t lastRcChanSend_ = nowStamp();
  uint32_t lastStandbySend_ = nowStamp();
  RazuRadioState chanState_;
  RazuRadioState radioState_;
  // The lines of packets dropped for values out of range.
  LineBudget dropLines_{kPeerLines, CountLine(this, "drop out of range: ")};
};

class RazuRadioGWControl : public RazuRadioControl {
 public:
  using RazuRadioControl::RazuRadioControl;

  int PutProtoFromRadioToChan(RazuRadioState const& state) override;
  int PutProtoFromChanToRadio(RazuRadioState const& state) override;
  bool AccessFormChanToRadio(RazuRadioState const& state) override;
  int EncodeProto(RazuRadioState const& state, sig_proto& packet) override;

 protected:
  // The periodic re-send of the radio's state.
  unsigned long ProcessRadioStatus(unsigned long now, unsigned long interval) override;
};

class RazuRadioWSControl : public RazuRadioControl {
 public:
  using RazuRadioControl::RazuRadioControl;

  int PutProtoFromRadioToChan(RazuRadioState const& state) override;
  int PutProtoFromChanToRadio(RazuRadioState const& state) override;
  int EncodeProto(RazuRadioState const& state, sig_proto& packet) override;
};

}  // namespace RTPSignalling

#endif
