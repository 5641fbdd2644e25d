/*
 * Drives one generic-HDLC interface by ioctls on short-lived datagram sockets, which serve only as
 * handles to reach it by name. A stream request in either direction leads to initModem, which
 * reads the channel, sets PPP framing and starts the daemon; the destructor undoes this in
 * reverse. The inherited pid_ guards against a second start.
 */
#include "slots/HdlcModemSlot.h"

#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdint>
#include <utility>

#include "core/Driver.h"
#include "core/Event.h"
#include "core/Log.h"
#include "hardware/HdlcInterface.h"
#include "slots/ModemFactory.h"

namespace {

ifreq NamedRequest(std::string const& interface) {
  ifreq request;
  memset(&request, 0, sizeof request);
  // Copies at most 15 characters into the 16-byte name field; the memset above supplies the
  // terminator.
  strncpy(request.ifr_name, interface.c_str(), sizeof request.ifr_name - 1);
  return request;
}

// SIOCWANDEV with settings of type and size in buffer.
int WanRequest(int sock, std::string const& interface, unsigned int type, unsigned int size, void* buffer) {
  ifreq request = NamedRequest(interface);
  HdlcIf::setSettings(request, HdlcIf::WanSettings{type, size, buffer});
  return Driver::instance().Ioctl(sock, HdlcIf::kSIOCWANDEV, &request);
}

}  // namespace

HdlcModemSlot::HdlcModemSlot(TERM::ModemParams const& params, std::string interface)
    : ModemSlot(params), interface_(std::move(interface)) {}

HdlcModemSlot::~HdlcModemSlot() {
  // The daemon goes before the interface changes; killed once.
  pppd_kill();
  pid_ = -1;
  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock) {
    Driver& driver = Driver::instance();
    ifreq request = NamedRequest(interface_);
    if (driver.Ioctl(sock.get(), SIOCGIFFLAGS, &request) < 0) {
      Log::error(*this) << "SIOCGIFFLAGS fail!!!" << std::endl;
    } else {
      // Only IFF_UP is cleared in the flags just read. The interface must go down first, as Linux
      // refuses a change of HDLC protocol while it is up.
      request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
      if (driver.Ioctl(sock.get(), SIOCSIFFLAGS, &request) < 0) {
        Log::error(*this) << "SIOCSIFFLAGS fail!!!" << std::endl;
      } else {
        // Encoding and parity, both zero.
        uint16_t hdlc[2] = {0, 0};
        if (WanRequest(sock.get(), interface_, HdlcIf::IF_PROTO_HDLC, HdlcIf::kProtoSize, hdlc) != 0)
          Log::error(*this) << "SIOCWANDEV/IF_PROTO_HDLC fail!" << std::endl;
      }
    }
  }
  // Freed while its destroy waited for the daemon: the interface goes back
  // to the factory here.
  Unbind();
}

bool HdlcModemSlot::IOnOutputStream() {
  initModem();
  // The stream is accepted whatever initModem achieved.
  return true;
}

bool HdlcModemSlot::IOnInputStream() {
  initModem();
  return true;
}

void HdlcModemSlot::unbind() {
  if (ModemFactory* factory = GetSlotFactory()) factory->ReleaseModemSlot(this);
}

void HdlcModemSlot::ITakeChannel() {
  // After a failed read channel_ is still -1, so the next call tries again.
  if (channel_ >= 0) return;
  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock) readChannel(sock.get());
}

bool HdlcModemSlot::readChannel(int sock) {
  uint8_t iface[HdlcIf::kIfaceSize] = {};
  if (WanRequest(sock, interface_, HdlcIf::IF_GET_IFACE, sizeof iface, iface) != 0) {
    Log::error(*this) << "SIOCWANDEV/IF_GET_IFACE fail!" << std::endl;
    return false;
  }
  // The fourth word of the settings.
  uint32_t channel;
  // Bytes 12 to 15, in host order; memcpy because the byte buffer has no alignment guarantee for a
  // uint32_t.
  memcpy(&channel, iface + 12, sizeof channel);
  channel_ = static_cast<int>(channel);
  return true;
}

void HdlcModemSlot::initModem() {
  // A failure below leaves pid_ at -1, so the next stream request repeats the whole sequence.
  if (pid_ != -1) return;
  // Closed on every way out.
  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock || !readChannel(sock.get())) return;
  uint8_t ppp[HdlcIf::kProtoSize] = {};
  if (WanRequest(sock.get(), interface_, HdlcIf::IF_PROTO_PPP, sizeof ppp, ppp) != 0) {
    Log::error(*this) << "SIOCWANDEV/IF_PROTO_PPP fail!" << std::endl;
    return;
  }
  pppd_exec(interface_.c_str(), kOptions);
}
