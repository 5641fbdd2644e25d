// NetIfDataHolder: the link state of one network interface, sampled by the
// interface probe. An interface counts as up when it was running in at least
// two of its last three samples; the SNMP forwarding reads the fields.
#ifndef MOLVANE_MONITORING_NETIFDATAHOLDER_H
#define MOLVANE_MONITORING_NETIFDATAHOLDER_H

#include <list>
#include <string>

class NetIfDataHolder {
 public:
  NetIfDataHolder(int ifIndex, std::string const& name);
  ~NetIfDataHolder();
  NetIfDataHolder(NetIfDataHolder const&) = default;
  NetIfDataHolder& operator=(NetIfDataHolder const&) = default;

  // Samples the interface's running flag once; 1 when state changed, else 0
  // (also when no sample could be taken).
  int updateNetIf();
  // Adds one sample (1 running, 0 not); 1 when state changed.
  int setNetIfStatus(int running);

  int state = -1;        // -1 not yet sampled, 0 down, 1 up
  int operStatus = 2;    // ifOperStatus: 1 up, 2 down
  int adminStatus = 2;   // ifAdminStatus: the same
  std::list<int> samples;  // the last three, oldest first
  int ifIndex;
  std::string name;      // the name the index had at start
};

#endif
