/*
 * Links each new factory at the head of the chain and keeps the slots it made on its list, from
 * which removal unlinks a slot without deleting it.
 */
#include "slots/SlotFactory.h"

#include <algorithm>

#include "slots/Slot.h"

SlotFactory* firstFactory = nullptr;

SlotFactory::SlotFactory() : next_(firstFactory) { firstFactory = this; }

SlotFactory::~SlotFactory() { slots_.clear(); }

void SlotFactory::SelfSignal(LGCP::Signal const&) {}

Slot* SlotFactory::NewSlot(LGCP::CreateParams const& params) {
  Slot* slot = INewSlot(params);
  if (slot) {
    slot->factory_ = this;
    slots_.push_back(slot);
  }
  return slot;
}

void SlotFactory::Remove(Slot* slot) { slots_.remove(slot); }
