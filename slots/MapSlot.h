// "map" slots: one or two channels of the shared TDM bus between boards, a
// transmit channel (what the slot sends onto the bus) and a receive channel
// (the switch output that carries what it takes from the bus), either of
// which may be absent. They own no device: connecting one is a plain switch
// connection; creating one announces its input and then its output, and
// destroying one switches its receive output off.
//
// MapFactory keeps one table entry per logical bus channel (128 * bus +
// channel), shared by both directions, so that two slots never hold the
// same bus channel: a new slot for a held channel destroys the holder. A slot
// whose two directions name the same bus channel holds that entry once.
#ifndef MOLVANE_SLOTS_MAPSLOT_H
#define MOLVANE_SLOTS_MAPSLOT_H

#include "slots/Slot.h"
#include "slots/SlotFactory.h"

class MapSlot;

// The switch channel of a shared-bus channel: 8192 + 128 * bus + channel.
int GetMapTimeSlot(LGCP::SharedChannel const& channel);

class MapFactory : public SlotFactory {
 public:
  static constexpr int kFirstChannel = 8192;
  static constexpr int kChannels = 2048;

  MapFactory() = default;

  const char* GetName() const override { return "Map"; }
  // Every `map` request yields a slot.
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  void Query(LGCP::Resources& resources) override;

  // Enters the slot for its receive and then its transmit channel,
  // destroying the slot that held either.
  void AllocateMapSlot(MapSlot* slot);
  // Switches the receive output off and clears the slot's entries.
  void ReleaseMapSlot(MapSlot* slot);

  // The holder of a logical bus channel, or null.
  MapSlot* entry(int logical) const { return table_[logical]; }

 private:
  MapSlot* table_[kChannels] = {};
};

class MapSlot : public Slot {
 public:
  // Channels are switch channels, -1 when absent.
  MapSlot(MapFactory& owner, int transmit, int receive) : owner_(owner), transmit_(transmit), receive_(receive) {}

  // "receiver" (with a receive channel), then "transmitter" (with a
  // transmit channel).
  void IAfterCreate() override;
  bool IBeforeDestroy() override;
  bool IOnOutputStream() override { return transmit_ >= 0; }
  bool IOnInputStream() override { return receive_ >= 0; }
  int IGetTransmitChannel() override { return transmit_; }
  int IGetReceiveChannel() override { return receive_; }
  const char* GetName() const override { return "map"; }

 private:
  MapFactory& owner_;
  int transmit_;
  int receive_;
};

#endif
