// T38SoftSlot: one run of the board's software T.38 fax gateway program
// "/usr/local/sbin/t38", a child process whose standard input is a
// transparent channel of the multi-channel controller; the slot stands for
// that channel on the switch (both ways). The program's end becomes an
// "abort" signal with its raw wait status; destroying the slot sends the
// program SIGTERM and does not wait for it.
//
// T38SoftFactory: makes these slots for the "t38soft" create request and
// reports how many instances the program supports (T38Instances).
#ifndef MOLVANE_SLOTS_T38SOFTSLOT_H
#define MOLVANE_SLOTS_T38SOFTSLOT_H

#include <ostream>
#include <string>
#include <vector>

#include "core/ChildWait.h"
#include "core/Timer.h"
#include "slots/Slot.h"
#include "slots/SlotFactory.h"
#include "slots/T38Instances.h"

class T38SoftSlot : public Slot {
 public:
  // The child's waiter is attached to pid at once.
  T38SoftSlot(int pid, int channel);
  ~T38SoftSlot() override;

  void IAfterCreate() override;
  // SIGTERM to a running child; destroyed at once.
  bool IBeforeDestroy() override;
  bool IOnOutputStream() override { return true; }
  bool IOnInputStream() override { return true; }
  int IGetTransmitChannel() override { return channel_; }
  int IGetReceiveChannel() override { return channel_; }
  const char* GetName() const override { return "t38 soft"; }

  // The child waiter's callback.
  void OnT38Terminate(int status);

  SlotFactory* GetSlotFactory() const { return factory(); }
  // -1 once the child has ended.
  int pid() const { return pid_; }

 private:
  int pid_;
  int channel_;
  ChildWait wait_;
};

class T38SoftFactory : public SlotFactory {
 public:
  // The argument vector holds at most this many entries with its null.
  static constexpr size_t kMaxArgs = 32;
  static constexpr size_t kMaxExtraArgs = 27;

  // The first instance count is read on the loop's first pass.
  T38SoftFactory();

  const char* GetName() const override { return "T.38 soft"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  // `t38-instances`: the count the last read found; each query starts a
  // new read for the next one.
  void Query(LGCP::Resources& resources) override;
  int QueryNumOfInstances();

  // The program's arguments for a create request, without the null.
  static std::vector<std::string> Arguments(LGCP::T38Soft const& params);

  T38Instances& instances() { return instances_; }

  // "t38soft: ".
  void PutHeader(std::ostream& os) const { os << "t38soft: "; }

 private:
  void OnStart(Timer*);

  T38Instances instances_;
  Timer start_;
};

#endif
