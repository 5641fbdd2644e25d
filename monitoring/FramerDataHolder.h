// FramerDataHolder: the status of one E1 framer port as its driver file
// ("/proc/driver/hdlc/peb22554/<port>") reports it: the state text, the two
// loss flags and the two slip counters. The framer probe hands it the bytes
// it read; the SNMP forwarding reads the fields.
#ifndef MOLVANE_MONITORING_FRAMERDATAHOLDER_H
#define MOLVANE_MONITORING_FRAMERDATAHOLDER_H

#include <string>
#include <vector>

namespace TERM {
class HostAddress;
}

class FramerDataHolder {
 public:
  // index: port number + 1; path: the port's board path (not resolved).
  FramerDataHolder(int index, std::string const& path);
  ~FramerDataHolder();
  FramerDataHolder(FramerDataHolder const&) = default;
  FramerDataHolder& operator=(FramerDataHolder const&) = default;

  // Parses the driver's text (up to its first zero byte) and updates the
  // fields; true when any field changed.
  bool setFramerStatus(std::vector<unsigned char>& data);

  bool connected = false;           // state differs from "No Carrier"
  std::string state = "absent";     // "Current state" text
  bool lossOfSignal = true;         // "Loss of Signal" is "yes"
  bool lossOfFrameAlignment = true; // "Loss of Frame Alignment" is "yes"
  int slipNegative = 0;
  int slipPositive = 0;
  int index;
  std::string path;
};

// The iaddr text of a host address; the port field is not part of it.
std::string host2str(TERM::HostAddress const& host);

#endif
