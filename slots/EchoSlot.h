// EchoSlot: one channel of an echo-canceller bus (16 buses of 32 channels);
// channel 32 * bus + channel on the TDM switch, both ways.
//
// EchoFactory keeps which buses are present and makes echo slots only on
// those. The scan at start-up finds none: the board has no way to tell.
#ifndef MOLVANE_SLOTS_ECHOSLOT_H
#define MOLVANE_SLOTS_ECHOSLOT_H

#include "slots/Slot.h"
#include "slots/SlotFactory.h"

class EchoSlot : public Slot {
 public:
  static constexpr int kChannelsPerBus = 32;

  // The sum wraps as on the board: channel comes unchecked from the
  // controller and may take it past INT_MAX.
  EchoSlot(int bus, int channel)
      : channel_(static_cast<int>(static_cast<unsigned>(kChannelsPerBus) * static_cast<unsigned>(bus) +
                                  static_cast<unsigned>(channel))) {}

  // Announces the output, then the input.
  void IAfterCreate() override;
  bool IBeforeDestroy() override { return true; }
  bool IOnOutputStream() override { return true; }
  bool IOnInputStream() override { return true; }
  int IGetTransmitChannel() override { return channel_; }
  int IGetReceiveChannel() override { return channel_; }
  const char* GetName() const override { return "echo"; }

 private:
  int channel_;
};

class EchoFactory : public SlotFactory {
 public:
  static constexpr int kBuses = 16;

  // Runs Scan.
  EchoFactory();

  const char* GetName() const override { return "Echo"; }
  // An echo slot on a present bus; null for any other.
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  // Every present bus into `echoBus`.
  void Query(LGCP::Resources& resources) override;
  // Marks every bus absent and logs "Scanning echo channels ...".
  void Scan();

  bool present(int bus) const { return bus >= 0 && bus < kBuses && present_[bus]; }

 protected:
  // For a board whose buses are known otherwise.
  void setPresent(int bus, bool present) {
    if (bus >= 0 && bus < kBuses) present_[bus] = present;
  }

 private:
  bool present_[kBuses] = {};
};

#endif
