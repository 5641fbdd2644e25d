// ED137RadioControl: the ED-137 dialect on the extension session of a radio
// slot. Header extensions arriving with the RTP stream are decoded, and the
// accepted changes go to the controller as "rtpExt" reports; the radio state
// the controller sets goes out as header extensions; the source filter follows
// the holder of the PTT; and the peer's keep-alive is supervised: when nothing
// decodes for keep-alive period x multiplier the slot is told to abort (151).
//
// ED137RadioGWControl is the gateway role: Tx headers come in, Rx headers go
// out, refreshed whenever an interval passed without a send.
//
// Ages are RadioControl::Age's: right across the clock's wrap, and a time
// stamp that lies ahead of now (a clock step back) is taken as now.
#ifndef MOLVANE_RADIO_ED137RADIOCONTROL_H
#define MOLVANE_RADIO_ED137RADIOCONTROL_H

#include <cstdint>

#include "radio/RadioControl.h"
#include "radio/r2s_proto.h"

namespace TERM {
class ED137RadioResponse;
class ED137RadioModifier;
class ED137RadioStatus;
class ED137RadioModifierParams;
}  // namespace TERM

namespace RTPSignalling {

// The session parameters the controller gave at creation.
struct ED137RadioParams {
  bool transmission_depend_on_squ = false;
  uint32_t sigtime = 1;                 // 1..50
  uint32_t keepalive_period = 200;      // ms, 20..1000
  uint32_t keepalive_multiplier = 10;   // 2..50
  uint32_t type = 2;                    // TERM::ED137RadioType
  uint32_t txrxmode = 2;                // TERM::ED137RadioTxRxMode

  // The present optional values and always type and txrxmode.
  void Init(TERM::ED137RadioResponse const& response);
};

// One radio state: what the controller set, or what the network sent.
struct ED137RadioState {
  // flags: the kind in 0xF000, 0x0001 header present, 0x0002 SQI present.
  static constexpr uint32_t kRx = 0x1001;
  static constexpr uint32_t kRxSQI = 0x1003;
  static constexpr uint32_t kTx = 0x2001;
  static constexpr uint32_t kKindMask = 0xF000;

  uint32_t flags = 0;
  uint32_t ptt_type = 0;  // TERM::ED137RadioPTT
  uint32_t squ = 0;       // TERM::ED137RadioSQU
  uint32_t ptt_id = 0;    // 0..63
  uint32_t ptt_mute = 0;
  uint32_t ptt_summation = 0;
  uint32_t sct = 0;
  uint32_t bss_method = 0;   // TERM::ED137RadioBSSMethod
  uint32_t bss_quality = 0;  // 0..31
  uint32_t session_addr = 0;  // IPv4, network order
  uint32_t ssrc = 0;

  bool IsRx() const { return (flags & kKindMask) == 0x1000; }
  bool IsTx() const { return (flags & kKindMask) == 0x2000; }
  bool HasSQI() const { return (flags & 0x1002) == 0x1002; }
  bool IsEqual(ED137RadioState const& o) const;

  // Controller values over this state: a modifier sets the kind, header,
  // SQI and session; a status sets an Rx header and SQI and keeps the
  // session. 0, or -1 for a modifier whose session address is no IPv4
  // address (the state is left as it was).
  int DecodeASN(TERM::ED137RadioModifier const& modifier);
  int DecodeASN(TERM::ED137RadioStatus const& status);
  // The modifier parameters of this state's kind (none for another kind).
  int EncodeASN(TERM::ED137RadioModifierParams& params) const;
};

class ED137RadioControl : public RadioControl {
 public:
  // The three kinds of RadioControl; the packets start cleared and every
  // stamp at the base's now stamp.
  using RadioControl::RadioControl;

  void SetParams(ED137RadioParams const& params) { params_ = params; }
  ED137RadioParams const& params() const { return params_; }

  bool SendASNToChan(TERM::RadioStatus const& status) override;
  bool SendASNToChan(TERM::RadioModifier const& modifier) override;
  bool GetSQU() override;

  // Dialect steps; the gateway role replaces them.
  virtual int PutProtoFromRadioToChan(ED137RadioState const& state);
  virtual int PutProtoFromChanToRadio(ED137RadioState const& state);
  virtual bool AccessFormChanToRadio(ED137RadioState const& state);
  virtual int EncodeProto(ED137RadioState const& state, r2s_proto& packet);

  // The report's status: the header and SQI of state.
  static int EncodeStatusASN(ED137RadioState const& state, TERM::RtpRadioRequest& request);
  // The report of a network state: status from the radio state, request
  // from the network state with its session.
  static int EncodeASN(ED137RadioState const& radio, ED137RadioState const& state, TERM::RtpRadioRequest& request);
  // A received record into a zeroed state: 0, or -1 for a record that is
  // neither Tx nor Rx, or whose PTT type or BSS method has no value on the
  // controller link.
  static int DecodeProto(r2s_proto const& packet, ED137RadioState& state);

  // Packs and writes one extension; the write's result, 0 when nothing packed.
  int SendProtoToChan(r2s_proto& packet);
  bool NeedSendProto(ED137RadioState const& state) const;
  // Controller to network.
  int SendRadioStateToChan(ED137RadioState const& state);
  // One packet of the network, the last of its run.
  int OnRtpProtoRXEvent(r2s_proto const& packet);

  // ---- state ----
  ED137RadioState const& radioState() const { return radioState_; }
  ED137RadioState const& chanState() const { return chanState_; }
  uint32_t lastSend() const { return lastSend_; }
  uint32_t lastNotify() const { return lastNotify_; }
  uint32_t lastReceive() const { return lastReceive_; }

 protected:
  void OnRtpExtEvent(int fd, short revents) override;

  ED137RadioParams params_;
  r2s_proto rxProto_{};
  r2s_proto prevProto_{};
  uint32_t lastSend_ = nowStamp();
  uint32_t lastNotify_ = nowStamp();
  uint32_t lastReceive_ = nowStamp();
  ED137RadioState chanState_;
  ED137RadioState radioState_;
};

class ED137RadioGWControl : public ED137RadioControl {
 public:
  using ED137RadioControl::ED137RadioControl;

  int PutProtoFromRadioToChan(ED137RadioState const& state) override;
  int PutProtoFromChanToRadio(ED137RadioState const& state) override;
  bool AccessFormChanToRadio(ED137RadioState const& state) override;
  int EncodeProto(ED137RadioState const& state, r2s_proto& packet) override;

 protected:
  // Keep-alive check (abort 151) and the Rx header refresh.
  unsigned long ProcessRadioStatus(unsigned long now, unsigned long interval) override;
};

}  // namespace RTPSignalling

#endif
