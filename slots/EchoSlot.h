// EchoFactory: the factory of the echo slots, channels of the echo buses
// (16 buses, 32 channels each). A bus is offered only when it is present;
// the start-up scan finds none.
#ifndef MOLVANE_SLOTS_ECHOSLOT_H
#define MOLVANE_SLOTS_ECHOSLOT_H

#include "slots/SlotFactory.h"

class EchoFactory : public SlotFactory {
 public:
  static constexpr int kBuses = 16;

  // Runs Scan.
  EchoFactory();

  const char* GetName() const override { return "Echo"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  // Every present bus into `echoBus`.
  void Query(LGCP::Resources& resources) override;
  // Marks every bus absent and logs "Scanning echo channels ...".
  void Scan();

  bool present(int bus) const { return bus >= 0 && bus < kBuses && present_[bus]; }

 private:
  bool present_[kBuses] = {};
};

#endif
