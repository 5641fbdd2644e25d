/*
 * Turns controller commands into work on a table of slots indexed by number, and answers by the
 * result. Creation walks the factory chain and enters the new slot in both the table and the live
 * list. Destruction undoes the links, then asks the kind; a kind that has to wait comes back
 * through on_release, which sends the held answer and frees the slot. Losing the controller moves
 * waiting slots to the pending list, gives them a grace and frees what is left.
 */
#include "slots/Slots.h"

#include "hardware/HwMux.h"

#include <time.h>

#include <algorithm>
#include <iostream>

#include "asn1/ASN1.h"
#include "asn1/schema/LGCP.h"
#include "core/ChildWait.h"
#include "core/Log.h"
#include "core/Multiplexer.h"
#include "core/Packet.h"
#include "slots/Slot.h"
#include "slots/SlotFactory.h"

namespace {

// A function-local static, set to null before its first use; null makes OnDisconnect use Grace.
Slots::SleepFunction& sleepFunction() {
  static Slots::SleepFunction f = nullptr;
  return f;
}

// The grace is a wait in real time, as poll's own time-out is.
uint64_t monotonicMs() {
  timespec ts;
  // Setting the wall clock does not move this clock, so the grace keeps its length.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 5 s and 250000000 ns give 5250.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

using Cmd = LGCP::Command::Id;

// Disconnects every receiver of slot, front first.
void DisconnectReceivers(Slot& slot) {
  // The count is taken first because Disconnect shortens the list. It also bounds the loop should
  // a receiver stay linked: with three receivers there are three passes, and the list must then be
  // empty.
  size_t count = slot.receivers().size();
  for (size_t i = 0; i < count; ++i) {
    if (slot.receivers().empty()) {
      std::cerr << "mux internal error: expected slots not exists." << std::endl;
      break;
    }
    Disconnect(*slot.receivers().front());
  }
  if (!slot.receivers().empty()) std::cerr << "mux internal error: unexpected slots exists." << std::endl;
}

// A message for a link waits in its queue, one pool block each, for as long
// as the link is down. Once the pool is down to its reserve, new ones are
// refused: the controller link and the lines keep the blocks they need.
bool poolRefuses(Slot const& slot, const char* what) {
  if (Packet::pool_admits()) return false;
  Log::error(slot) << what << " refused: only " << Packet::pool_free() << " packet blocks left" << std::endl;
  return true;
}

}  // namespace

Slots* Slots::instance() {
  static Slots slots;
  return &slots;
}

// The switch leaves the outputs a live link stands on to that link.
Slots::Slots() { HwMux::SetStanding(LinkStandsOn); }

Slots::~Slots() {
  HwMux::SetStanding(nullptr);
  live_.clear();
}

Slots::SleepFunction Slots::setSleep(SleepFunction sleep) {
  SleepFunction previous = sleepFunction();
  sleepFunction() = sleep;
  return previous;
}

void Slots::OnConnect() {}

void Slots::OnDisconnect() {
  // A pass takes the front slot off the live list, either by moving it to pending_ or by
  // destroying it, so the loop ends. A slot already being destroyed is only moved, as a second
  // Destroy would ask its kind again.
  while (!live_.empty()) {
    Slot* slot = live_.front();
    if (slot->destroying_) {
      live_.pop_front();
      pending_.push_back(slot);
      continue;
    }
    if (!Destroy(slot)) {
      // Still waiting for its release (unless the kind released it inside).
      auto it = std::find(live_.begin(), live_.end(), slot);
      // If the kind released the slot inside Destroy, the object is already deleted, so the search
      // compares the address and does not dereference it.
      if (it != live_.end()) {
        live_.erase(it);
        pending_.push_back(slot);
      }
    }
  }

  if (sleepFunction())
    sleepFunction()(1);
  else
    Grace();

  // The slot leaves its factory's list before Free deletes it, or that list would keep a dangling
  // pointer. Free also takes it out of pending_, which moves the loop on.
  while (!pending_.empty()) {
    Slot* slot = pending_.front();
    if (slot->factory_) slot->factory_->Remove(slot);
    Free(slot);
  }
}

void Slots::Grace() {
  // Taken once at the start: with nothing pending the whole second is waited out, otherwise the
  // loop may end as soon as pending_ becomes empty.
  const bool waiting = !pending_.empty();
  const uint64_t start = monotonicMs();
  for (;;) {
    multiplexer.resetWD();
    const uint64_t passed = monotonicMs() - start;
    if (passed >= kGraceMs || (waiting && pending_.empty())) return;
    // A pending slot whose child ends is released (and leaves pending_).
    ChildWait::Serve(static_cast<int>(std::min<uint64_t>(kGraceMs - passed, kGracePingMs)));
  }
}

bool Slots::OnCommand(LGCP::Command const& command) {
  // Without a slot number only the query is taken here; it is answered first and the resource
  // report follows as a signal.
  if (!IsSlotPresent()) {
    if (command.id() != Cmd::query) return false;
    Success();
    UpdateHardwareResources();
    return true;
  }

  // Ids are sifted before the slot number is checked, so a command not handled here returns false
  // without getting an invalidSlot answer.
  switch (command.id()) {
    case Cmd::connect:
    case Cmd::disconnect:
    case Cmd::create:
    case Cmd::destroy:
    case Cmd::activate:
    case Cmd::deactivate:
    case Cmd::userData:
    case Cmd::ioctl:
      break;
    default:
      return false;
  }

  unsigned n = GetSlot();
  if (n >= kTableSize) {
    Error(LGCP::ErrorCause::invalidSlot);
    return true;
  }
  // The handlers of the other commands dereference their parameters, so a missing selection has to
  // be refused before they run.
  if (command.id() != Cmd::disconnect && command.id() != Cmd::destroy && command.id() != Cmd::deactivate &&
      !command.getSelection()) {
    Error(LGCP::ErrorCause::invalidParams);
    return true;
  }

  switch (command.id()) {
    case Cmd::connect:
      CmdConnect(n, command);
      break;
    case Cmd::disconnect:
      CmdDisconnect(n);
      break;
    case Cmd::create:
      CmdCreate(n, command);
      break;
    case Cmd::destroy:
      CmdDestroy(n);
      break;
    case Cmd::activate:
      CmdActivate(n, command);
      break;
    case Cmd::deactivate:
      CmdDeactivate(n);
      break;
    case Cmd::userData:
      CmdUserData(n, command);
      break;
    case Cmd::ioctl:
      CmdIoctl(n, command);
      break;
    default:
      break;
  }
  return true;
}

void Slots::OnSignal(LGCP::Signal const& signal) {
  if (signal.id() != LGCP::Signal::Id::trunkStatus) return;
  for (SlotFactory* f = firstFactory; f; f = f->next()) f->SelfSignal(signal);
}

// ---- commands -------------------------------------------------------------------

void Slots::CmdConnect(unsigned n, LGCP::Command const& command) {
  // n is the source and the parameter the receiver: "connect" on slot 5 with value 9 makes 5 feed
  // 9. A value of 1024 is past the table and gives invalidSlot.
  unsigned target = command.get_connect()->getUnsignedValue();
  if (target >= kTableSize) {
    Error(LGCP::ErrorCause::invalidSlot);
    return;
  }
  Slot* source = table_[n];
  Slot* receiver = table_[target];
  if (!source || !receiver) {
    Error(LGCP::ErrorCause::slotNotExists);
    return;
  }
  // A slot whose destroy waits has let its paths go: its release would
  // leave a new one fed.
  if (source->destroying_ || receiver->destroying_) {
    Error(LGCP::ErrorCause::destroyInProgress);
    return;
  }
  if (Connect(*source, *receiver))
    Success();
  else
    Error(LGCP::ErrorCause::connectFail);
}

void Slots::CmdDisconnect(unsigned n) {
  // Here n names the receiver: the link from its source goes, while the links to its own receivers
  // stay.
  Slot* slot = table_[n];
  if (!slot) {
    Error(LGCP::ErrorCause::slotNotExists);
    return;
  }
  // A line the switch still feeds keeps its link: the controller may retry.
  if (Disconnect(*slot, true))
    Success();
  else
    Error(LGCP::ErrorCause::disconnectFail);
}

void Slots::CmdCreate(unsigned n, LGCP::Command const& command) {
  if (Slot* old = table_[n]) {
    if (old->destroying_) {
      Error(LGCP::ErrorCause::destroyInProgress);
      return;
    }
    // Creating on a number in use replaces the old slot. The table entry, not the result, tells
    // whether it has gone, because a kind may release it inside the call. If it still waits, its
    // later release sends no answer, as responsePending_ is not set.
    Destroy(old);
    if (table_[n]) {
      Error(LGCP::ErrorCause::slotIdBusy);
      return;
    }
  }

  LGCP::CreateParams const& params = *command.get_create();
  Slot* slot = nullptr;
  for (SlotFactory* f = firstFactory; f && !slot; f = f->next()) slot = f->NewSlot(params);
  if (!slot) {
    Error(LGCP::ErrorCause::insufficientResources);
    return;
  }
  // Number and table entry are set before IAfterCreate, since the signals sent there carry the
  // number. The answer precedes that call, so the controller hears of the slot before its streams.
  slot->number_ = static_cast<int32_t>(n);
  live_.push_back(slot);
  table_[n] = slot;
  Success();
  slot->IAfterCreate();
}

void Slots::CmdDestroy(unsigned n) {
  Slot* slot = table_[n];
  if (!slot) {
    Error(LGCP::ErrorCause::slotNotExists);
    return;
  }
  if (slot->destroying_) {
    Error(LGCP::ErrorCause::destroyInProgress);
    return;
  }
  // Destroy can return false although the slot was released within it. The entry then no longer
  // holds the slot, and the pointer may only be compared.
  if (Destroy(slot) || table_[n] != slot) {
    Success();
    return;
  }
  // The token stays on the slot so that on_release can answer this very command.
  slot->responseToken_ = delayResponse();
  slot->responsePending_ = true;
}

void Slots::CmdActivate(unsigned n, LGCP::Command const& command) {
  Slot* slot = table_[n];
  if (!slot)
    Error(LGCP::ErrorCause::slotNotExists);
  else if (slot->IActivate(*command.get_activate()))
    Success();
  else
    Error(LGCP::ErrorCause::unsupported);
}

void Slots::CmdDeactivate(unsigned n) {
  Slot* slot = table_[n];
  if (!slot)
    Error(LGCP::ErrorCause::slotNotExists);
  else if (slot->IDeactivate())
    Success();
  else
    Error(LGCP::ErrorCause::unsupported);
}

void Slots::CmdUserData(unsigned n, LGCP::Command const& command) {
  Slot* slot = table_[n];
  if (!slot)
    Error(LGCP::ErrorCause::slotNotExists);
  else if (poolRefuses(*slot, "userData"))
    Error(LGCP::ErrorCause::insufficientResources);
  else if (slot->IUserData(*command.get_userData()))
    Success();
  else
    Error(LGCP::ErrorCause::unsupported);
}

void Slots::CmdIoctl(unsigned n, LGCP::Command const& command) {
  Slot* slot = table_[n];
  // Only hdlcPackages depends on the packet pool; other requests reach the slot even when the pool
  // is at its reserve.
  LGCP::IoctlParams const& params = *command.get_ioctl();
  if (!slot)
    Error(LGCP::ErrorCause::slotNotExists);
  else if (params.is(LGCP::IoctlParams::Id::hdlcPackages) && poolRefuses(*slot, "hdlcPackages"))
    Error(LGCP::ErrorCause::insufficientResources);
  else if (slot->Ioctl(params))
    Success();
  else
    Error(LGCP::ErrorCause::unsupported);
}

// ---- destruction --------------------------------------------------------------------

bool Slots::Destroy(Slot* slot) {
  // Both directions are unlinked before the kind is asked: the slot's destructor does not touch
  // its receivers, so a neighbour still linked would point at a deleted slot.
  Disconnect(*slot);
  DisconnectReceivers(*slot);
  // Set before the hook, because a release is accepted only while destroying and may arrive inside
  // it.
  slot->destroying_ = true;
  if (!slot->BeforeDestroy()) return false;
  Free(slot);
  return true;
}

void Slots::on_release(Slot* slot) {
  // Only a "destroy" command sets this flag. The answer has to go out before Free, since number
  // and token are read from the slot.
  if (slot->responsePending_) {
    slot->responsePending_ = false;
    delayedSuccess(static_cast<unsigned>(slot->number_), slot->responseToken_);
  }
  Free(slot);
}

void Slots::Free(Slot* slot) {
  live_.remove(slot);
  pending_.remove(slot);
  int n = slot->number_;
  // A slot not yet numbered has -1 and must not index the table; an entry holding another slot is
  // left alone.
  if (n >= 0 && n < static_cast<int>(kTableSize) && table_[n] == slot) table_[n] = nullptr;
  delete slot;
}

// ---- resources ------------------------------------------------------------------------

void Slots::UpdateHardwareResources() {
  LGCP::Resources* resources = new LGCP::Resources;
  resources->set_mux(true);
  for (SlotFactory* f = firstFactory; f; f = f->next()) f->Query(*resources);
  SendSignal(LGCP::Signal(LGCP::Signal::Id::query, resources));
}
