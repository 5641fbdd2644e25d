/*
 * Supplies fixed device paths, turns codec numbers and RTP error codes into text, and prints the
 * RTP drivers' parameter records for the log. The lookups return pointers to static storage, so
 * callers never free them. RtpErr carries a failure from where it happened to where it is printed,
 * keeping errno from its construction. The printers write to the stream they are given and return
 * it, so they chain with other output.
 */
#include "hardware/DevNames.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

const char* GetVoiceDevName() { return "/dev/voice"; }
const char* GetMixerDevName() { return "/dev/mixer"; }
const char* GetDTMFDevName() { return "/dev/dtmf"; }
const char* GetDSPDevName() { return "/dev/dsp"; }
const char* GetRtpDevName() { return "/dev/rtp"; }
const char* GetRtpExtDevName() { return "/dev/rtp_ext"; }
const char* GetModemDevName() { return "/dev/mctl"; }
const char* GetMaintenance() { return "/dev/maintenance"; }
const char* GetSpiTdmDevName() { return "/dev/spi_tdm"; }

const char* GetCodecAsStr(int codec) {
  // The position in the table is the codec number, so the order must stay as it is: 0 gives
  // "unknown" and 8 gives "conf".
  static const char* const names[] = {"unknown", "g711", "g723", "g729", "tonec",
                                      "g711-rtp", "g729-rtp", "g723-rtp", "conf"};
  // The cast lets one comparison reject both ends: -1 becomes the largest unsigned value and fails
  // the bound just as 9 does. The bound follows the table's size, so an appended name needs no
  // other change.
  unsigned int n = static_cast<unsigned int>(codec);
  return n < sizeof names / sizeof names[0] ? names[n] : "invalid";
}

// Known codes return string literals, which stay valid across later calls. The numbering has gaps:
// 0x300010D has no case and takes the path for unknown codes.
const char* RTPStrError(unsigned int code) {
  switch (code) {
    case 0: return "No error";
    case 0x3000002: return "Parameter out of range";
    case 0x3000004: return "Memory allocation failed";
    case 0x3000008: return "Allocated buffer too small";
    case 0x3000101: return "Maximum number of contexts exceeded";
    case 0x3000102: return "Context destroyed or never created";
    case 0x3000103: return "Socket not open for reading or writing";
    case 0x3000104: return "Can't obtain a new socket";
    case 0x3000105: return "Can't bind socket";
    case 0x3000106: return "Unable to set socket option";
    case 0x3000107: return "Unable to write to socket";
    case 0x3000108: return "Unable to read from socket";
    case 0x3000109: return "Socket does not belong to session";
    case 0x300010A: return "Change not allowed during open session";
    case 0x300010B: return "Invalid address specified";
    case 0x300010C: return "Invalid port specified";
    case 0x300010E: return "Unable to close session";
    case 0x300010F: return "No such membership info";
    case 0x3000110: return "Invalid rtpprofile specified";
    case 0x3000111: return "no data to receive at socket";
    case 0x3000112: return "Packet looped back";
    case 0x3000113: return "CSRC list not yet set";
    case 0x3000114: return "2 CSRCs on list have same SSRC";
    case 0x3000115: return "Packet has incorrect format";
    case 0x3000116: return "Person not session member";
    case 0x3000117: return "Person data protected";
    case 0x3000118: return "No such sender in current session";
    case 0x3000119: return "No such SDES field";
    case 0x300011A: return "Encryption / decryption function not set";
    case 0x300011B: return "Packet was unsuccessfully decrypted";
    case 0x300011C: return "End of iterating list";
    case 0x300011D: return "Not allowed to recurse";
    case 0x300011E: return "SSRC in use";
    case 0x300011F: return "Couldn't get socket name";
    case 0x3000120: return "No such contributor";
    case 0x3000121: return "CSRC list full";
    case 0x3000122: return "Don't send this packet now";
    default: break;
  }
  static char unknown[64];
  // The code is printed in decimal although the cases are written in hex, so 0x300010D appears as
  // "Unknown RTP Error 50331917".
  snprintf(unknown, sizeof unknown, "Unknown RTP Error %d", static_cast<int>(code));
  return unknown;
}

// Construct it directly after the failed call, since any library call in between may change errno.
RtpErr::RtpErr(int c) : err(errno), code(c) {}

// Only the saved errno is turned into text; the caller's code is not printed and has to be logged
// separately.
void RtpErr::Put(std::ostream& os) const { os << strerror(err); }

// Prints a selection: addresses, ports, vad, crate, ttl and tos are left out. The uint16_t fields
// come out as numbers, but a uint8_t field such as vad would be written as a character unless cast
// first.
std::ostream& operator<<(std::ostream& os, rtp_connection_params const& p) {
  os << "  rtp_connection_params\n"
     << "  {\n"
     << "   packet_factor = " << p.packet_factor << "\n"
     << "   rx_pt = " << p.rx_pt << "\n"
     << "   tx_pt = " << p.tx_pt << "\n"
     << "   ssrc = " << p.ssrc << "\n"
     << "  }\n";
  return os;
}

std::ostream& operator<<(std::ostream& os, rtp_attach_session_params const& p) {
  os << "  rtp_attach_session_params\n"
     << "  {\n"
     << "   fd_rtp = " << p.fd_rtp << "\n"
     << "   pid_rtp = " << p.pid_rtp << "\n"
     << "  }\n";
  return os;
}

std::ostream& operator<<(std::ostream& os, rtp_ext_attach_session_params const& p) {
  os << "  rtp_ext_attach_session_params\n"
     << "  {\n"
     << "   fd_rtp = " << p.fd_rtp << "\n"
     << "   pid_rtp = " << p.pid_rtp << "\n"
     << "  }\n";
  return os;
}

// The params words are not shown, only etype.
std::ostream& operator<<(std::ostream& os, rtp_ext_init_params const& p) {
  os << "  rtp_ext_init_params\n"
     << "  {\n"
     << "   etype = " << p.etype << "\n"
     << "  }\n";
  return os;
}

std::ostream& operator<<(std::ostream& os, rtp_channel_info const& p) {
  os << "rtp_channel_info {"
     << " tdm=" << p.tdm << " dev_no=" << p.dev_no << " chn=" << p.chn << " }";
  return os;
}
