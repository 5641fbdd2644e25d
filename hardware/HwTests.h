// HwTests: the controller's test of a range of shared-bus timeslots of the
// TDM switch ("testBpc"). It checks that the bytes seen on the timeslots
// follow the pseudo-random sequence of random() seeded by the command, writes
// such a sequence itself and reads it back, or switches the timeslots off.
// The whole test runs inside the command's handling.
#ifndef MOLVANE_HARDWARE_HWTESTS_H
#define MOLVANE_HARDWARE_HWTESTS_H

#include <cstdint>
#include <ostream>

#include "control/CtrlSrv.h"

namespace LGCP {
class BpcTestParams;
}  // namespace LGCP

class HwTests : public CtrlSrv::Service {
 public:

  static HwTests& instance();

  // Tests may build their own; the daemon binds instance().
  HwTests() = default;
  ~HwTests() override;

  void OnConnect() override;
  void OnDisconnect() override;
  // Takes "testBpc" only, and answers it before returning.
  bool OnCommand(LGCP::Command const& command) override;

  void OnTestBpc(LGCP::BpcTestParams const& params);
  void TestRead();
  void TestWrite();
  void TestDisconnect();

  // "bus <n>: "
  void PutHeader(std::ostream& os) const;

  uint32_t bus() const { return bus_; }
  uint32_t first() const { return first_; }
  uint32_t end() const { return end_; }
  uint32_t seed() const { return seed_; }

 private:
  // Reads first..end-1 against random(); false (line written) at the first
  // difference. what/expected/got are the words of that line.
  bool Check(const char* what, const char* expected, const char* got);

  uint32_t bus_ = 0;
  uint32_t first_ = 0;
  uint32_t end_ = 0;
  uint32_t seed_ = 0;
};

#endif
