// Device paths of the board's media drivers, codec and RTP error names, and
// the parameter records of the RTP drivers with their log printers.
//
// "/dev/hal", "/dev/mcc/ctl" and "/dev/e1-cas" have no function here: their
// users name them directly. The RTP records hold the machine's own byte
// order, as the driver beside the daemon reads them.
#ifndef MOLVANE_HARDWARE_DEVNAMES_H
#define MOLVANE_HARDWARE_DEVNAMES_H

#include <cstdint>
#include <ostream>

const char* GetVoiceDevName();     // "/dev/voice"
const char* GetMixerDevName();     // "/dev/mixer"
const char* GetDTMFDevName();      // "/dev/dtmf"
const char* GetDSPDevName();       // "/dev/dsp"
const char* GetRtpDevName();       // "/dev/rtp"
const char* GetRtpExtDevName();    // "/dev/rtp_ext"
const char* GetModemDevName();     // "/dev/mctl"
const char* GetMaintenance();      // "/dev/maintenance"
const char* GetSpiTdmDevName();    // "/dev/spi_tdm"

// Name of a codec number 0..8; "invalid" for any other.
const char* GetCodecAsStr(int codec);

// Text of an RTP library error code. An unknown code is formatted into one
// static buffer, overwritten by the next unknown code.
const char* RTPStrError(unsigned int code);

// An RTP failure: the errno at construction and a code of the caller's.
struct RtpErr {
  int err;
  int code;
  explicit RtpErr(int code);
  // The system's text for err.
  void Put(std::ostream& os) const;
};

// Begin-session record of "/dev/rtp" (44 bytes).
struct rtp_connection_params {
  uint32_t remote_ip;   // network order
  uint16_t remote_port;
  uint16_t reserved1;
  uint32_t local_ip;    // network order, 0 = any
  uint16_t local_port;
  uint16_t rx_pt;       // receive payload type
  uint16_t tx_pt;       // transmit payload type
  uint16_t packet_factor;
  uint8_t vad;
  uint8_t crate;
  uint16_t reserved2;
  uint32_t ssrc;
  uint8_t reserved3[8];
  uint32_t ttl;
  uint32_t tos;
};
static_assert(sizeof(rtp_connection_params) == 44, "begin-session record is 44 bytes");

// Add-channel record of "/dev/rtp" (16 bytes); the driver returns the TDM
// channel in tdm.
struct rtp_channel_info {
  int32_t tdm;
  int32_t dev_no;
  int32_t chn;
  int32_t reserved;
};
static_assert(sizeof(rtp_channel_info) == 16, "add-channel record is 16 bytes");

// Attach an RTP session to an extension session that exists already.
struct rtp_attach_session_params {
  int32_t fd_rtp;
  int32_t pid_rtp;
};
static_assert(sizeof(rtp_attach_session_params) == 8, "attach record is 8 bytes");

// Attach this process's "/dev/rtp" session to an extension session.
struct rtp_ext_attach_session_params {
  int32_t fd_rtp;
  int32_t pid_rtp;
};
static_assert(sizeof(rtp_ext_attach_session_params) == 8, "extension attach record is 8 bytes");

// Initialise an extension session for one radio dialect.
struct rtp_ext_init_params {
  uint16_t etype;  // protocol identifier
  uint16_t reserved;
  uint32_t params[4];
};
static_assert(sizeof(rtp_ext_init_params) == 20, "init record is 20 bytes");

// Blocks of indented lines, each ending with a line break.
std::ostream& operator<<(std::ostream& os, rtp_connection_params const& p);
std::ostream& operator<<(std::ostream& os, rtp_attach_session_params const& p);
std::ostream& operator<<(std::ostream& os, rtp_ext_attach_session_params const& p);
std::ostream& operator<<(std::ostream& os, rtp_ext_init_params const& p);
// One run of text, no line break.
std::ostream& operator<<(std::ostream& os, rtp_channel_info const& p);

#endif
