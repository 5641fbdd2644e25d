// SlotFactory: the maker of one slot kind. Factories form one chain headed by
// `firstFactory`; each new factory puts itself at the head, so the one built
// last is asked first. A "create" is offered to every factory in chain order
// and the first one to return a slot makes it. A factory keeps the slots it
// made until they are destroyed (it does not own them) and fills its part of
// the resource report. Factories live until the process exits: the
// destructor forgets the factory's slots and leaves the chain as it is.
#ifndef MOLVANE_SLOTS_SLOTFACTORY_H
#define MOLVANE_SLOTS_SLOTFACTORY_H

#include <list>

#include "asn1/schema/LGCP.h"

class Slot;

class SlotFactory {
 public:
  SlotFactory();
  virtual ~SlotFactory();
  SlotFactory(const SlotFactory&) = delete;
  SlotFactory& operator=(const SlotFactory&) = delete;

  virtual const char* GetName() const = 0;
  // Null when the parameters are not of this kind or no slot can be made.
  virtual Slot* INewSlot(LGCP::CreateParams const& params) = 0;
  // Fills this factory's fields of the resource report.
  virtual void Query(LGCP::Resources& resources) = 0;
  // A "trunkStatus" signal of another service; ignored by default.
  virtual void SelfSignal(LGCP::Signal const& signal);

  // INewSlot; a slot it returns belongs to this factory and joins its list.
  Slot* NewSlot(LGCP::CreateParams const& params);
  void Remove(Slot* slot);

  SlotFactory* next() const { return next_; }
  std::list<Slot*> const& slots() const { return slots_; }

 private:
  std::list<Slot*> slots_;
  SlotFactory* next_ = nullptr;
};

// The head of the factory chain; null before the first factory.
extern SlotFactory* firstFactory;

#endif
