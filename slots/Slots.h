// Slots: the command service that owns every slot. It takes the controller's
// slot commands ("connect", "disconnect", "create", "destroy", "activate",
// "deactivate", "userData", "ioctl") and the resource "query", answers each,
// destroys slots at once or, when a kind has to wait for something, later
// with a deferred answer (meanwhile "connect" from or to the slot is
// refused: destroyInProgress), destroys everything when the controller link
// goes, and sends the board's resource counts. New slots come from the factory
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
  // Link loss: destroys every slot, waits a grace second for the children
  // of the slots whose release is pending, then frees those still pending.
  // Answers nothing.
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

  // The grace of a link loss: a second in which the loop is held, the
  // watchdog gets a PING at least every kGracePingMs and the ends of child
  // processes reach their waiters (a pending slot whose child ends is
  // released). It ends earlier only when every slot that was pending has
  // been released; a caught signal does not cut it short.
  static constexpr unsigned kGraceMs = 1000;
  static constexpr unsigned kGracePingMs = 500;

  // Replaces the grace of OnDisconnect with sleep(1) (tests); null restores
  // the grace. Returns the one it replaces.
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
  void Grace();

  Slot* table_[kTableSize] = {};
  std::list<Slot*> live_;
  // Slots whose release was still pending when the link went.
  std::list<Slot*> pending_;
};

#endif
