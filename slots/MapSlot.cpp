/*
 * Serves "map" creates by turning bus positions into switch channels and entering the new slot in
 * a table indexed by logical bus channel. Entering a slot may destroy an earlier holder, whose
 * IBeforeDestroy leads back into ReleaseMapSlot, so allocation and release work on the same table
 * within one call.
 */
#include "slots/MapSlot.h"

#include <iostream>

#include "hardware/HwMux.h"
#include "slots/Slots.h"

// Bus 2, channel 5 gives 8192 + 256 + 5 = 8453, which is table entry 261 once kFirstChannel is
// taken off again.
int GetMapTimeSlot(LGCP::SharedChannel const& channel) {
  return MapFactory::kFirstChannel + 128 * static_cast<int>(channel.get_bus().getValue()) +
         static_cast<int>(channel.get_channel().getValue());
}

// ---- factory -------------------------------------------------------------------

Slot* MapFactory::INewSlot(LGCP::CreateParams const& params) {
  LGCP::MapParams const* p = params.get_map();
  if (!p) return nullptr;
  int transmit = p->has_transmitter() ? GetMapTimeSlot(p->get_transmitter()) : -1;
  int receive = p->has_receiver() ? GetMapTimeSlot(p->get_receiver()) : -1;
  MapSlot* slot = new MapSlot(*this, transmit, receive);
  AllocateMapSlot(slot);
  return slot;
}

void MapFactory::Query(LGCP::Resources&) {}

void MapFactory::AllocateMapSlot(MapSlot* slot) {
  for (int channel : {slot->IGetReceiveChannel(), slot->IGetTransmitChannel()}) {
    if (channel < 0) continue;
    // A reference, so the tests below see what the release of an old holder does to the entry.
    MapSlot*& entry = table_[channel - kFirstChannel];
    // Both directions on one bus channel: the second finds the slot itself.
    if (entry == slot) continue;
    if (MapSlot* old = entry) {
      std::cerr << "map-slot: two slots require the same ipc-slot, remove old." << std::endl;
      std::cerr << "new slot " << *slot << " <-> old slot " << *old << std::endl;
      // Its release clears the entry (and that of its other direction).
      Slots::instance()->Destroy(old);
    }
    // Written only after the old holder is gone: its release clears an entry that still names it,
    // and would log an internal error if it found the new slot there.
    entry = slot;
  }
}

void MapFactory::ReleaseMapSlot(MapSlot* slot) {
  int receive = slot->IGetReceiveChannel();
  int transmit = slot->IGetTransmitChannel();
  // Only the receive channel is a switch output, so only this direction has something to disable;
  // the transmit side below just gives up its entry.
  if (receive >= 0) {
    int logical = receive - kFirstChannel;
    // An ext slot may name the same channel, and its link keep it fed.
    if (!OutputLinked(receive)) {
      std::clog << "map: disable map channel " << logical << std::endl;
      HwMux::instance().Disable(receive);
    }
    // Compared first, so that an entry naming another slot is left alone.
    if (table_[logical] == slot)
      table_[logical] = nullptr;
    else
      std::cerr << "map-slot: internal error! MapFactory::ReleaseMapSlot() code 1" << std::endl;
  }
  // One bus channel for both directions was cleared above.
  if (transmit >= 0 && transmit != receive) {
    int logical = transmit - kFirstChannel;
    if (table_[logical] == slot)
      table_[logical] = nullptr;
    else
      std::cerr << "map-slot: internal error! MapFactory::ReleaseMapSlot() code 2" << std::endl;
  }
}

// ---- slot ------------------------------------------------------------------------

void MapSlot::IAfterCreate() {
  if (receive_ >= 0) OnChangeInputStream(true);
  if (transmit_ >= 0) OnChangeOutputStream(true);
}

bool MapSlot::IBeforeDestroy() {
  owner_.ReleaseMapSlot(this);
  return true;
}
