#include "slots/ModemFactory.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>

#include "core/Driver.h"
#include "core/ExtFormat.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "hardware/DevNames.h"
#include "hardware/ModemDevice.h"

namespace {

// More modems than any driver has: a driver that never ends its list is
// not followed further.
constexpr int kMaxModems = 1024;

}  // namespace

ModemFactory::ModemFactory() {
  IQuery();
  Init();
}

ModemFactory::~ModemFactory() {
  event_.Release();
  listener_.close();
  modemSlots_.clear();
  freeInterfaces_.clear();
}

// Modem slots are made here once the slot kinds exist.
Slot* ModemFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

void ModemFactory::Query(LGCP::Resources& resources) {
  IQuery();
  resources.set_modem(modemCount_);
  resources.set_digital_modems(static_cast<int>(freeInterfaces_.size()));
}

void ModemFactory::IQuery() {
  update_modemDevices();
  update_hdlcDevices();
}

void ModemFactory::update_modemDevices() {
  modemCount_ = 0;
  Driver& driver = Driver::instance();
  int fd = driver.Open(GetModemDevName(), O_RDWR);
  if (fd < 0) {
    int err = errno;
    Log::error(*this) << "fail to open " << ext::quoted(GetModemDevName()) << " : " << strerror(err) << std::endl;
    return;
  }
  intptr_t previous = -1;
  int err = 0;
  while (modemCount_ < kMaxModems) {
    int next = driver.Ioctl(fd, Mdm::MDM_ENUM, reinterpret_cast<void*>(previous));
    if (next < 0) {
      err = errno;
      break;
    }
    ++modemCount_;
    previous = next;
  }
  if (err != 0 && err != ENODEV) Log::error(*this) << "enum fail: " << strerror(err) << std::endl;
  driver.Close(fd);
}

void ModemFactory::update_hdlcDevices() {
  freeInterfaces_.clear();
  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) return;
  for (int n = 0; n < kMaxHdlcInterfaces; ++n) {
    ifreq request;
    memset(&request, 0, sizeof request);
    snprintf(request.ifr_name, sizeof request.ifr_name, "hdlc%d", n);
    if (::ioctl(sock.get(), SIOCGIFINDEX, &request) < 0) break;
    if (::ioctl(sock.get(), SIOCGIFFLAGS, &request) < 0) break;
    if ((request.ifr_flags & IFF_POINTOPOINT) && !(request.ifr_flags & IFF_LOOPBACK))
      freeInterfaces_.push_back(request.ifr_name);
  }
  if (freeInterfaces_.empty()) return;
  Log::debug(*this) << "found point-o-point devices:";
  for (std::string const& name : freeInterfaces_) std::clog << ' ' << name;
  std::clog << std::endl;
}

void ModemFactory::Init() {
  Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
  if (!sock) {
    int err = errno;
    Log::error(*this) << "fail to bind auth socket: " << strerror(err) << std::endl;
    return;
  }
  SetCloexec(sock.get(), true);
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(Paths::port(kAuthPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int err = errno;
    Log::error(*this) << "fail to bind auth socket: " << strerror(err) << std::endl;
    return;
  }
  if (::listen(sock.get(), kAuthBacklog) != 0) {
    int err = errno;
    Log::error(*this) << "fail to listen auth socket: " << strerror(err) << std::endl;
    return;
  }
  if (!sock.NonBlock()) {
    int err = errno;
    Log::error(*this) << "can't set socket to non block mode: " << strerror(err) << std::endl;
    return;
  }
  listener_ = std::move(sock);
  event_.Bind("ModemFactory::OnSocketEvent", &ModemFactory::OnSocketEvent, this);
  event_.Schedule(listener_, POLLIN);
}

void ModemFactory::OnSocketEvent(int fd, short revents) {
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
    Log::error(*this) << "auth server socket error." << std::endl;
    event_.Release();
    event_.UnBind();
    listener_.close();
    return;
  }
  if (!(revents & POLLIN)) return;
  Fd client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
  if (!client || !client.NonBlock()) {
    Log::error(*this) << "fail to set nonblock mode." << std::endl;
    return;
  }
  // Authentication clients are served once the modem slots exist; until
  // then the connection is dropped.
}

void ModemFactory::PutHeader(std::ostream& os) const {
  os << "modem[" << modemCount_ << ',' << modemSlots_.size() << "]: ";
}
