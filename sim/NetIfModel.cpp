/*
 * Carries out network-interface requests on a vector of modelled interfaces. onRecord copies the
 * whole ifreq into the log entry and refuses a null argument; onIoctl relies on that, finds the
 * interface by the name in the request and answers in the same ifreq. The control-socket
 * properties reach the same interfaces by position instead of name.
 */
#include "sim/NetIfModel.h"

#include <errno.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "hardware/HdlcInterface.h"

namespace Sim {

namespace {

ifreq requestOf(const Request& r) {
  ifreq request;
  std::memset(&request, 0, sizeof request);
  std::memcpy(&request, r.bytes.data(), std::min(r.bytes.size(), sizeof request));
  return request;
}

const char* protocolName(unsigned protocol) {
  switch (protocol) {
    case HdlcIf::IF_PROTO_HDLC:
      return "hdlc";
    case HdlcIf::IF_PROTO_PPP:
      return "ppp";
    default:
      return "none";
  }
}

}  // namespace

NetIfModel::NetIfModel() : DeviceModel(kPath) {}

// Rebuilds the list from nothing, so flags, channels and protocols set earlier are lost and
// pointers from find no longer hold. A count of 2 gives channels 384 and 385; 0 or less leaves no
// interface. IFF_UP is not among the flags, so a protocol can be switched at once.
void NetIfModel::setInterfaces(int count) {
  interfaces_.clear();
  for (int n = 0; n < count; ++n) {
    Interface i;
    i.name = HdlcIf::kNamePrefix + std::to_string(n);
    i.flags = IFF_POINTOPOINT | IFF_NOARP;
    i.channel = kDefaultFirstChannel + n;
    i.protocol = HdlcIf::IF_PROTO_HDLC;
    interfaces_.push_back(i);
  }
}

NetIfModel::Interface* NetIfModel::find(std::string const& name) {
  for (Interface& i : interfaces_)
    if (i.name == name) return &i;
  return nullptr;
}

void NetIfModel::setFlags(int n, short flags) {
  if (n >= 0 && static_cast<size_t>(n) < interfaces_.size()) interfaces_[static_cast<size_t>(n)].flags = flags;
}

// Throws Refused for a position past the end, where setFlags ignores it without a word.
NetIfModel::Interface& NetIfModel::at(const std::string& word) {
  long long n = number(word, "interface", 0, 255);
  if (static_cast<size_t>(n) >= interfaces_.size()) throw Refused("no interface " + word);
  return interfaces_[static_cast<size_t>(n)];
}

bool NetIfModel::knowsRequest(unsigned long request) const { return HdlcIf::isInterfaceRequest(request); }

std::string NetIfModel::reading(const Request& r) const {
  if (r.kind != RequestKind::Ioctl || r.bytes.size() < sizeof(ifreq)) return "";
  ifreq request = requestOf(r);
  std::ostringstream os;
  // The name may fill its field without a terminator, so the search for its end stops at the
  // field's size.
  os << std::string(request.ifr_name, strnlen(request.ifr_name, sizeof request.ifr_name)) << ' ';
  switch (r.number) {
    case SIOCGIFINDEX:
      os << "SIOCGIFINDEX";
      break;
    case SIOCGIFFLAGS:
      os << "SIOCGIFFLAGS";
      break;
    case SIOCSIFFLAGS:
      os << "SIOCSIFFLAGS flags=0x" << std::hex << static_cast<unsigned short>(request.ifr_flags);
      break;
    default: {
      HdlcIf::WanSettings s = HdlcIf::settings(request);
      os << "SIOCWANDEV ";
      if (s.type == HdlcIf::IF_GET_IFACE)
        os << "IF_GET_IFACE";
      else if (s.type == HdlcIf::IF_PROTO_PPP)
        os << "IF_PROTO_PPP";
      else if (s.type == HdlcIf::IF_PROTO_HDLC)
        os << "IF_PROTO_HDLC";
      else
        os << "type=0x" << std::hex << s.type << std::dec;
      os << " size=" << std::dec << s.size;
    }
  }
  return os.str();
}

std::vector<Property> NetIfModel::properties() {
  std::vector<Property> out = DeviceModel::properties();
  out.push_back({"interfaces", 1, 0,
                 [this](const Words& a) { setInterfaces(static_cast<int>(number(a[0], "interface count", 0, 256))); },
                 [this](const Words&) { return std::to_string(interfaces_.size()); }});
  // Flags above 0x7fff turn negative in the short; the getter's cast to unsigned short shows them
  // as they were set.
  out.push_back({"flags", 2, 1,
                 [this](const Words& a) { at(a[0]).flags = static_cast<short>(number(a[1], "flags", 0, 0xffff)); },
                 [this](const Words& a) {
                   std::ostringstream os;
                   os << "0x" << std::hex << static_cast<unsigned short>(at(a[0]).flags);
                   return os.str();
                 }});
  out.push_back({"channel", 2, 1,
                 [this](const Words& a) { at(a[0]).channel = static_cast<int>(number(a[1], "channel", 0, 4095)); },
                 [this](const Words& a) { return std::to_string(at(a[0]).channel); }});
  out.push_back({"protocol", 0, 1, nullptr, [this](const Words& a) { return std::string(protocolName(at(a[0]).protocol)); }});
  return out;
}

int NetIfModel::onRecord(OpenFile&, unsigned long request, void* arg, Request& entry) {
  // Other requests pass without a record, and onIoctl then fails them with ENOTTY.
  if (!HdlcIf::isInterfaceRequest(request)) return 0;
  if (!arg) return -EFAULT;
  const uint8_t* p = static_cast<const uint8_t*>(arg);
  entry.bytes.assign(p, p + sizeof(ifreq));
  return 0;
}

int NetIfModel::onIoctl(OpenFile&, unsigned long request, void* arg, Request&) {
  if (!HdlcIf::isInterfaceRequest(request)) return -ENOTTY;
  ifreq* request_ = static_cast<ifreq*>(arg);
  Interface* i = find(std::string(request_->ifr_name, strnlen(request_->ifr_name, sizeof request_->ifr_name)));
  if (!i) return -ENODEV;
  // find returns a pointer into the vector, so the difference is the position: the third interface
  // has 2 and answers SIOCGIFINDEX with 102.
  const size_t index = static_cast<size_t>(i - interfaces_.data());
  switch (request) {
    case SIOCGIFINDEX:
      request_->ifr_ifindex = kFirstIndex + static_cast<int>(index);
      return 0;
    case SIOCGIFFLAGS:
      request_->ifr_flags = i->flags;
      return 0;
    case SIOCSIFFLAGS:
      // The flags are replaced whole, not merged, so a caller that wants to change only IFF_UP has
      // to send the others along.
      i->flags = request_->ifr_flags;
      return 0;
    default:
      break;
  }
  HdlcIf::WanSettings s = HdlcIf::settings(*request_);
  switch (s.type) {
    case HdlcIf::IF_GET_IFACE: {
      // A size too small is answered with the needed one and ENOBUFS, so the caller can ask again
      // with enough room. This comes before the null test, so size 0 without a buffer still learns
      // the size.
      if (s.size < HdlcIf::kIfaceSize) {
        s.size = HdlcIf::kIfaceSize;
        HdlcIf::setSettings(*request_, s);
        return -ENOBUFS;
      }
      if (!s.buffer) return -EFAULT;
      uint8_t settings[HdlcIf::kIfaceSize] = {};
      // The fourth word: the interface's TDM channel.
      uint32_t channel = static_cast<uint32_t>(i->channel);
      std::memcpy(settings + 12, &channel, sizeof channel);
      std::memcpy(s.buffer, settings, sizeof settings);
      return 0;
    }
    case HdlcIf::IF_PROTO_PPP:
    case HdlcIf::IF_PROTO_HDLC:
      // Refused while up even when the protocol asked for is the one already set.
      if (i->flags & IFF_UP) return -EBUSY;
      i->protocol = s.type;
      return 0;
    default:
      return -EINVAL;
  }
}

}  // namespace Sim
