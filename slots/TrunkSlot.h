// The slots of the fixed TDM channels of the board's line interfaces and
// their factories: TrunkSlot for one timeslot of an E1 trunk (channel 32 *
// trunk + timeslot), TrunkBRISlot for one channel of a BRI port (channel 4 *
// port + channel). They own no device: connecting one is a plain switch
// connection, and creating one announces its output and then its input.
//
// TrunkFactory serves the 32 timeslots of one E1 trunk, TrunkBRIFactory the
// channels of one BRI port. The twelve of them (`trunk0`..`trunk3`,
// `trunk_bri0`..`trunk_bri7`) are built by static construction, before the
// factories main builds, so they are asked last. Each keeps one table entry
// per channel, so that two slots never hold the same channel: a new slot for
// a channel that is held destroys the old one.
#ifndef MOLVANE_SLOTS_TRUNKSLOT_H
#define MOLVANE_SLOTS_TRUNKSLOT_H

#include "slots/Slot.h"
#include "slots/SlotFactory.h"

class TrunkSlot;

class TrunkFactory : public SlotFactory {
 public:
  static constexpr int kTimeSlots = 32;

  TrunkFactory(int trunk, int base);

  const char* GetName() const override { return "Trunks"; }
  // Only `trunk` parameters of this trunk with a timeslot of 0..31.
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  void Query(LGCP::Resources& resources) override;
  // Clears the table entry of the slot's timeslot.
  virtual void ReleaseTrunkSlot(TrunkSlot* slot);

  int trunk() const { return trunk_; }
  int base() const { return base_; }
  TrunkSlot* entry(int timeslot) const { return table_[timeslot]; }

 protected:
  // Destroys the holder of the entry (if any) and makes the new slot there.
  TrunkSlot* Take(int timeslot, bool bri);

  TrunkSlot* table_[kTimeSlots] = {};
  int trunk_;
  int base_;
};

// Uses the first 4 entries of the table; the trunk number is the port.
class TrunkBRIFactory : public virtual TrunkFactory {
 public:
  static constexpr int kChannels = 4;

  TrunkBRIFactory(int port, int base);

  const char* GetName() const override { return "TrunksBRI"; }
  // Only `trunk_bri` parameters of this port with a channel of 0..3.
  Slot* INewSlot(LGCP::CreateParams const& params) override;
};

class TrunkSlot : public Slot {
 public:
  TrunkSlot(TrunkFactory& owner, int channel) : owner_(owner), channel_(channel) {}

  int GetTrunk() override { return channel_ >> 5; }
  int GetTrunkTimeSlot() override { return GetTimeSlot(); }
  // "transmitter", then "receiver", both active with the channel.
  void IAfterCreate() override;
  // Frees the factory's entry; the switch outputs stay as they are.
  bool IBeforeDestroy() override;
  bool IOnOutputStream() override { return true; }
  bool IOnInputStream() override { return true; }
  int IGetTransmitChannel() override { return channel_; }
  int IGetReceiveChannel() override { return channel_; }
  const char* GetName() const override { return "trunk"; }

  virtual int GetTimeSlot() const { return channel_ & 31; }
  int channel() const { return channel_; }

 private:
  TrunkFactory& owner_;
  int channel_;
};

class TrunkBRISlot : public virtual TrunkSlot {
 public:
  TrunkBRISlot(TrunkFactory& owner, int channel) : TrunkSlot(owner, channel) {}

  int GetTrunk() override { return channel() >> 2; }
  int GetTimeSlot() const override { return channel() & 3; }
  const char* GetName() const override { return "trunkBRI"; }
};

// E1 trunks 0..3 on channel bases 0, 32, 64, 96.
extern TrunkFactory trunk0, trunk1, trunk2, trunk3;
// BRI ports 0..7 on channel bases 0, 4, ... 28.
extern TrunkBRIFactory trunk_bri0, trunk_bri1, trunk_bri2, trunk_bri3, trunk_bri4, trunk_bri5, trunk_bri6,
    trunk_bri7;

#endif
