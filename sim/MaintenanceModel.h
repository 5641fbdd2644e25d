// MaintenanceModel: the E1 framer's maintenance driver "/dev/maintenance".
// It keeps the synchronisation status of the board's four E1 trunks (the
// counters and the trunk state E1_GET_STATUS reports), the TCLK mask last
// written and the clock source last selected.
//
// Every request stays in the request log with its record as the daemon passed
// it (a by-value argument as four big-endian bytes); calls() decodes the log.
// failStatus() makes the status read of one trunk fail after the request was
// logged.
#ifndef MOLVANE_SIM_MAINTENANCEMODEL_H
#define MOLVANE_SIM_MAINTENANCEMODEL_H

#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim/DeviceModel.h"

namespace Sim {

class MaintenanceModel : public DeviceModel {
 public:
  static constexpr const char* kPath = "/dev/maintenance";
  static constexpr int kTrunks = 4;

  // What E1_GET_STATUS reports for a trunk. state is the raw value the
  // driver puts at offset 76 (an ACP::TrunkState value on a sound driver).
  struct Status {
    uint32_t slips = 0;
    uint32_t lossBF = 0;
    uint32_t lossCarrier = 0;
    uint32_t lossAIS = 0;
    uint32_t lossRAI = 0;
    uint32_t state = 0;  // normal
  };

  // One decoded ioctl of the log.
  enum class Op { GetStatus, SetTclk, SelectSource, Other };
  struct Call {
    Op op = Op::Other;
    // GetStatus: the trunk; SetTclk: the mask; SelectSource: the source.
    // -1 when the record was not taken.
    int64_t value = -1;
    long result = 0;
    int error = 0;
    bool operator==(const Call& o) const {
      return op == o.op && value == o.value && result == o.result && error == o.error;
    }
  };
  static Call decode(const Request& r);
  // The decoded ioctls, oldest first.
  std::vector<Call> calls() const;
  // Shorthands for expected calls (result 0, no error).
  static Call getStatus(int trunk) { return {Op::GetStatus, trunk, 0, 0}; }
  static Call setTclk(uint32_t mask) { return {Op::SetTclk, mask, 0, 0}; }
  static Call selectSource(uint32_t source) { return {Op::SelectSource, source, 0, 0}; }

  MaintenanceModel();

  Status& status(int trunk) { return status_[trunk]; }
  const Status& status(int trunk) const { return status_[trunk]; }
  // The mask last written; 0 before any.
  uint32_t tclk() const { return tclk_; }
  int tclkWrites() const { return tclkWrites_; }
  // The source last selected; -1 before any.
  int64_t source() const { return source_; }

  // The next E1_GET_STATUS of trunk fails with err (queued per trunk).
  void failStatus(int trunk, int err) { statusFailures_[trunk].push_back(err); }

  bool knowsRequest(unsigned long request) const override;
  std::string reading(const Request& r) const override;
  // Control socket: "status <trunk> <field>" (slips|lossBF|lossCarrier|
  // lossAIS|lossRAI|state); "tclk", "source" (get).
  std::vector<Property> properties() override;

 protected:
  int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override;

 private:
  Status status_[kTrunks];
  uint32_t tclk_ = 0;
  int tclkWrites_ = 0;
  int64_t source_ = -1;
  std::map<int64_t, std::deque<int>> statusFailures_;
};

// "getStatus(2)", "setTclk(0x5) = -1 errno 5".
std::ostream& operator<<(std::ostream& os, const MaintenanceModel::Call& c);

}  // namespace Sim

#endif
