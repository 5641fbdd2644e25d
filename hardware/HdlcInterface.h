// HdlcInterface: the requests of the generic-HDLC network interfaces
// ("hdlc%d") that serve as digital modems. They are network-interface
// requests on an IPv4 datagram socket with an ifreq naming the interface;
// SIOCWANDEV carries the settings (type, size, pointer to a buffer) in the
// ifreq's union. The host's ifreq has no such member, so the settings are
// copied in and out of it as WanSettings, laid out as the kernel's.
#ifndef MOLVANE_HARDWARE_HDLCINTERFACE_H
#define MOLVANE_HARDWARE_HDLCINTERFACE_H

#include <net/if.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <cstring>

namespace HdlcIf {

// The interface names, "hdlc%d".
constexpr const char* kNamePrefix = "hdlc";
// SIOCWANDEV of linux/sockios.h, which does not mix with the C library's
// headers.
constexpr unsigned long kSIOCWANDEV = 0x894A;

// Settings types.
constexpr unsigned int IF_GET_IFACE = 0x0001;
constexpr unsigned int IF_PROTO_HDLC = 0x2000;
constexpr unsigned int IF_PROTO_PPP = 0x2001;

// Buffer sizes the daemon passes.
constexpr unsigned int kIfaceSize = 128;
constexpr unsigned int kProtoSize = 4;

struct WanSettings {
  unsigned int type;
  unsigned int size;
  void* buffer;
};
static_assert(sizeof(WanSettings) <= sizeof(ifreq::ifr_ifru), "settings fit in the ifreq");

inline WanSettings settings(ifreq const& request) {
  WanSettings s;
  std::memcpy(&s, &request.ifr_ifru, sizeof s);
  return s;
}

inline void setSettings(ifreq& request, WanSettings const& s) { std::memcpy(&request.ifr_ifru, &s, sizeof s); }

// Whether request is one of the interface requests the daemon makes on
// these interfaces.
inline bool isInterfaceRequest(unsigned long request) {
  return request == SIOCGIFINDEX || request == SIOCGIFFLAGS || request == SIOCSIFFLAGS || request == kSIOCWANDEV;
}

}  // namespace HdlcIf

#endif
