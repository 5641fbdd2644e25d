// NetIfModel: the board's generic-HDLC network interfaces "hdlc0",
// "hdlc1", ..., which this machine lacks. The daemon asks about them with
// network-interface requests on a datagram socket of its own; the board
// hands those requests here (Board::Ioctl), so each is carried out on the
// model's interfaces and kept in its request log.
//
// An interface has its flags (point-to-point, down, at first), its TDM
// channel (reported in the IF_GET_IFACE settings) and its protocol (raw
// HDLC at first; IF_PROTO_PPP and IF_PROTO_HDLC switch it, refused with
// EBUSY while the interface is up, as the kernel does).
#ifndef MOLVANE_SIM_NETIFMODEL_H
#define MOLVANE_SIM_NETIFMODEL_H

#include <string>
#include <vector>

#include "sim/DeviceModel.h"

namespace Sim {

class NetIfModel : public DeviceModel {
 public:
  // The name the control socket knows the model by.
  static constexpr const char* kPath = "hdlc";
  static constexpr int kFirstIndex = 100;
  static constexpr int kDefaultFirstChannel = 384;

  struct Interface {
    std::string name;
    short flags = 0;
    int channel = -1;
    unsigned protocol = 0;  // IF_PROTO_HDLC or IF_PROTO_PPP
  };

  NetIfModel();

  // Interfaces hdlc0..count-1, point-to-point and down, raw HDLC, channels
  // from kDefaultFirstChannel; none at first.
  void setInterfaces(int count);
  std::vector<Interface> const& interfaces() const { return interfaces_; }
  // Nullptr when there is no such interface.
  Interface* find(std::string const& name);
  void setFlags(int n, short flags);

  bool knowsRequest(unsigned long request) const override;
  std::string reading(const Request& r) const override;
  std::vector<Property> properties() override;

 protected:
  int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override;

 private:
  Interface& at(const std::string& word);

  std::vector<Interface> interfaces_;
};

}  // namespace Sim

#endif
