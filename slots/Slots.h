// Slots: the command service that owns every slot. It takes the controller's
// slot commands ("connect", "disconnect", "create", "destroy", "activate",
// "deactivate", "userData", "ioctl") and the resource "query", answers each,
// destroys slots at once or, when a kind has to wait for something, later
// with a deferred answer, destroys everything when the controller link goes,
// and sends the board's resource counts. New slots come from the factory
// chain (SlotFactory). What waits in a link's queue ("userData", the HDLC
// link's packages) is refused with insufficientResources once the packet
// pool is down to its reserve.
//
// The slot table has one entry per slot number 0..1023 and owns the slots;
// the live list keeps them in order of creation.
#ifndef MOLVANE_SLOTS_SLOTS_H
#define MOLVANE_SLOTS_SLOTS_H

#include <cstdint>
#include <list>

#include "control/CtrlSrv.h"

class Slot;

class Slots : public CtrlSrv::Service {
 public:
  static constexpr unsigned kTableSize = 1024;

  // The process-wide service, built on first use.
  static Slots* instance();

  // Forgets the live list; slots still in the table are left alone.
  ~Slots() override;

  void OnConnect() override;
  // Link loss: destroys every slot, blocks one second, then frees the slots
  // whose release was still pending. Answers nothing.
  void OnDisconnect() override;
  bool OnCommand(LGCP::Command const& command) override;
  // Hands "trunkStatus" to every factory's SelfSignal, in chain order.
  void OnSignal(LGCP::Signal const& signal) override;

  // True when the slot is gone; false when its kind releases it later.
  bool Destroy(Slot* slot);
  // Completes a deferred destroy: the delayed answer (when a "destroy"
  // waits for one), then the slot is freed.
  void on_release(Slot* slot);
  // Builds the resource record through the factories and sends it as the
  // "query" signal without a slot number.
  void UpdateHardwareResources();
  bool CheckSlot(unsigned n) const { return n < kTableSize; }

  // The slot at number n, or null.
  Slot* Find(unsigned n) const { return n < kTableSize ? table_[n] : nullptr; }
  std::list<Slot*> const& live() const { return live_; }

  // The blocking one-second wait of OnDisconnect goes through this (the
  // system's sleep by default); returns the one it replaces.
  using SleepFunction = unsigned (*)(unsigned seconds);
  static SleepFunction setSleep(SleepFunction sleep);

 private:
  Slots();

  void CmdConnect(unsigned n, LGCP::Command const& command);
  void CmdDisconnect(unsigned n);
  void CmdCreate(unsigned n, LGCP::Command const& command);
  void CmdDestroy(unsigned n);
  void CmdActivate(unsigned n, LGCP::Command const& command);
  void CmdDeactivate(unsigned n);
  void CmdUserData(unsigned n, LGCP::Command const& command);
  void CmdIoctl(unsigned n, LGCP::Command const& command);
  // Out of the lists and the table, then deleted.
  void Free(Slot* slot);

  Slot* table_[kTableSize] = {};
  std::list<Slot*> live_;
  // Slots whose release was still pending when the link went.
  std::list<Slot*> pending_;
};

#endif
