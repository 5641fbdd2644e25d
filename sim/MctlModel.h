// MctlModel: the board's DSP modem driver ("/dev/mctl"). MDM_ENUM walks the
// modem numbers; MDM_ALLOCATE gives an open file the lowest free modem,
// which stays its until the file's last descriptor closes; the other
// requests set up and start the file's modem and are kept for the test.
//
// Each allocated modem has a terminal line "/dev/mdm<number>" under the sim
// root: a symbolic link to the slave side of a pseudo-terminal whose master
// the model holds, so the program the daemon runs on the line (the PPP
// daemon) opens a real terminal and the test reads and writes the far end.
#ifndef MOLVANE_SIM_MCTLMODEL_H
#define MOLVANE_SIM_MCTLMODEL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hardware/ModemDevice.h"
#include "sim/DeviceModel.h"

namespace Sim {

class MctlModel : public DeviceModel {
 public:
  static constexpr const char* kPath = "/dev/mctl";
  static constexpr int kDefaultModems = 4;
  // Above the RTP timeslots and the HDLC interfaces, below the controller
  // channels: no two devices hand out one channel.
  static constexpr int kDefaultFirstChannel = 448;

  // What a modem was told.
  struct Modem {
    int number = -1;
    uint64_t file = 0;  // the open file holding it; 0 when free
    int32_t ddm = -1;   // the MDM_SET_DDM mask; -1 when not set
    bool reset = false;                 // MDM_RESET_DMP came
    std::vector<std::pair<int32_t, int32_t>> dmp;  // MDM_SET_DMP offset, value
    std::string start;  // "answer", "originate", "fax-originate" or ""
    int master = -1;    // the master side of its terminal line
    std::string tty;    // the slave's host path
  };

  MctlModel();
  ~MctlModel() override;

  // Modem numbers 0..count-1 (default kDefaultModems).
  void setModems(int count);
  // Any numbers, in MDM_ENUM order.
  void setModemNumbers(std::vector<int> numbers);
  std::vector<int> modemNumbers() const;
  // The error of the MDM_ENUM after the last modem (default ENODEV).
  void setEnumEnd(int err) { enumEnd_ = err; }
  void setFirstChannel(int first) { firstChannel_ = first; }

  // The modem with that number; nullptr when there is none.
  const Modem* modem(int number) const;
  // Allocated modem numbers, lowest first.
  std::vector<int> allocated() const;
  // The board path of a modem's terminal line: "/dev/mdm<number>".
  static std::string ttyPath(int number);

  bool knowsRequest(unsigned long request) const override;
  std::string reading(const Request& r) const override;
  std::vector<Property> properties() override;

 protected:
  int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  void onClose(OpenFile& file) override;

 private:
  Modem* find(int number);
  Modem* heldBy(uint64_t file);
  // Opens the modem's pseudo-terminal and links its board path to it.
  int openLine(Modem& modem);
  void closeLine(Modem& modem);

  std::map<int, Modem> modems_;
  std::vector<int> order_;
  int enumEnd_;  // ENODEV unless set
  int firstChannel_ = kDefaultFirstChannel;
};

}  // namespace Sim

#endif
