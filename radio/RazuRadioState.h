// RTPSignalling::RazuRadioState: the signalling state of a RAZU radio, and
// its conversions to and from the packets (sig_proto) and the controller's
// TERM values. The conversions read and write only the records they are
// given; the RAZU radio control holds them as members (RazuRadioMapping).
#ifndef MOLVANE_RADIO_RAZURADIOSTATE_H
#define MOLVANE_RADIO_RAZURADIOSTATE_H

#include <cstdint>

struct sig_proto;

namespace TERM {
class RazuRadioStatus;
class RazuRadioModifier;
class RtpRadioRequest;
}  // namespace TERM

namespace RTPSignalling {

// A plain value record, copied whole; a new one holds the defaults that a
// control starts with and that a state decoded from a packet starts from.
struct RazuRadioState {
  int command = 0;    // the packet type it stands for; 0 or less: a full state
  int priority = 15;  // 0..15, lower is more urgent
  int ptt = 0;
  uint32_t session_addr = 0;  // the session holding the radio (IPv4, network order)
  uint32_t session_ssrc = 0;
  char caller_id[256] = {};  // at most 255 bytes and a zero byte
  int bss = 0;
  int vad_rx = 0;
  int vad_tx = 0;
  int sql = 0;
  int sh = 0;
  int pwr = 0;
  int rv = 0;
  int resv = 0;
  int selcall = 0;  // 0..3
  int li = 0;       // 0..511
  int rc_interface = 0;
  int rc_channel = 0;
  int channel_id = 0;
  float frequency = 0.0f;
  int squelch = -1;        // TERM::RadioSquelshe
  int rte = -1;            // TERM::RadioRTE
  int standby_state = -1;  // TERM::RadioStandby of the channel
  int standby_group = -1;
  int standby_receiver = -1;  // TERM::RadioStandby of the receiver
  float radio_quality = 0.0f;
  uint32_t src_addr = 0;  // source of the packet or request (IPv4, network order)
  uint32_t src_ssrc = 0;
};

// A full state (every field valid): command 0 or less.
bool isDefaultInitCommand(int command);
// The push-to-talk types 1, 3, 9, 129, 130 and 133.
bool isPTTCommand(int command);

class RazuRadioMapping {
 public:
  // DecodeProto's answer for a packet whose squelch, RTE or standby byte is
  // outside its enumeration (squelch 0..2, RTE 0..7, standby 0..1), or whose
  // frequency or radio quality is not a finite number: such a value has no
  // encoding towards the controller (the numbers go up as decimal text), so
  // the packet is dropped (the state holds the raw values, for the log line).
  static constexpr int kValueOutOfRange = -2;
  // DecodeASN's answer for a modifier whose ip (wm-trans, wm-selcall,
  // gw-set-selcall) is no IPv4 address: the state is not to be used.
  static constexpr int kBadAddress = -3;

  // The command, and the priority, flags and li that a packet's header
  // carries, from one state into another.
  static void CopyFlags(const RazuRadioState& from, RazuRadioState& to);

  // Packet to state: 0 for a known type, -1 for another (the header part is
  // filled all the same), kValueOutOfRange.
  static int DecodeProto(const sig_proto& packet, RazuRadioState& state);

  // State to packet, one per role: the packet is cleared and gets the header;
  // 0 when the role sends packets of the state's command (the gateway WM_
  // types 129 to 135, the workstation GW_ types 1 to 13), else -1.
  static int EncodeGatewayProto(const RazuRadioState& state, sig_proto& packet);
  static int EncodeWorkstationProto(const RazuRadioState& state, sig_proto& packet);

  // Controller values into the state: a full state from a status (command 0),
  // one command from a modifier. Fields they do not name keep their values.
  // 0, or kBadAddress.
  static int DecodeASN(const TERM::RazuRadioStatus& status, RazuRadioState& state);
  static int DecodeASN(const TERM::RazuRadioModifier& modifier, RazuRadioState& state);

  // The request's status (razu) from a state. Squelch and RTE values outside
  // their enumerations (the -1 of a state the controller has not set yet)
  // go up as no-config; standby states outside active..standby (not-use has
  // no encoding on the link) as active, a standby group outside 0..255 as 0,
  // so the report of a control that has no creation status yet encodes.
  static int EncodeStatusASN(const RazuRadioState& state, TERM::RtpRadioRequest& request);
  // The event towards the controller: status from the radio's state, request
  // (razu) with the modifier the event state's command stands for; a command
  // that stands for no modifier leaves the request out.
  static int EncodeASN(const RazuRadioState& radio, const RazuRadioState& event, TERM::RtpRadioRequest& request);
};

}  // namespace RTPSignalling

#endif
