/*
 * Hands out slots for fixed line channels, with one table per factory recording who holds each
 * channel. Both INewSlot versions check the request and leave the rest to Take, which evicts a
 * holder before it enters the new slot. A destroyed slot clears its own entry through
 * ReleaseTrunkSlot.
 */
#include "slots/TrunkSlot.h"

#include <iostream>

#include "slots/Slots.h"

TrunkFactory trunk0(0, 0), trunk1(1, 32), trunk2(2, 64), trunk3(3, 96);
TrunkBRIFactory trunk_bri0(0, 0), trunk_bri1(1, 4), trunk_bri2(2, 8), trunk_bri3(3, 12), trunk_bri4(4, 16),
    trunk_bri5(5, 20), trunk_bri6(6, 24), trunk_bri7(7, 28);

// ---- factories ---------------------------------------------------------------

TrunkFactory::TrunkFactory(int trunk, int base) : trunk_(trunk), base_(base) {}

Slot* TrunkFactory::INewSlot(LGCP::CreateParams const& params) {
  LGCP::TrunkParams const* p = params.get_trunk();
  if (!p || p->get_trunk().getValue() != static_cast<unsigned>(trunk_)) return nullptr;
  unsigned timeslot = p->get_timeslot().getValue();
  // Guards the table index used in Take.
  if (timeslot >= static_cast<unsigned>(kTimeSlots)) return nullptr;
  return Take(static_cast<int>(timeslot), false);
}

void TrunkFactory::Query(LGCP::Resources&) {}

void TrunkFactory::ReleaseTrunkSlot(TrunkSlot* slot) {
  // Turns the channel back into a table index, which works because bases are multiples of the
  // channels per line: channel 37 on base 32 gives 5, BRI channel 14 on base 12 gives 2.
  int timeslot = slot->GetTimeSlot();
  // The comparison keeps a slot from clearing an entry that belongs to another.
  if (table_[timeslot] == slot) table_[timeslot] = nullptr;
}

TrunkSlot* TrunkFactory::Take(int timeslot, bool bri) {
  if (TrunkSlot* old = table_[timeslot]) {
    std::cerr << "trunk-slot: two slots require the same timeslot, remove old." << std::endl;
    std::cerr << " old slot " << *old << std::endl;
    // Must finish before the new slot is entered, as the old one's release looks at the same
    // entry.
    Slots::instance()->Destroy(old);
    // Its release cleared the entry.
  }
  TrunkSlot* slot = bri ? new TrunkBRISlot(*this, base_ + timeslot) : new TrunkSlot(*this, base_ + timeslot);
  table_[timeslot] = slot;
  return slot;
}

TrunkBRIFactory::TrunkBRIFactory(int port, int base) : TrunkFactory(port, base) {}

Slot* TrunkBRIFactory::INewSlot(LGCP::CreateParams const& params) {
  LGCP::TrunkParams const* p = params.get_trunk_bri();
  if (!p || p->get_trunk().getValue() != static_cast<unsigned>(trunk_)) return nullptr;
  unsigned channel = p->get_timeslot().getValue();
  if (channel >= static_cast<unsigned>(kChannels)) return nullptr;
  return Take(static_cast<int>(channel), true);
}

// ---- slots ---------------------------------------------------------------------

void TrunkSlot::IAfterCreate() {
  OnChangeOutputStream(true);
  OnChangeInputStream(true);
}

bool TrunkSlot::IBeforeDestroy() {
  owner_.ReleaseTrunkSlot(this);
  return true;
}
