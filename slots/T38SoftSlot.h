// T38SoftSlot: one run of the board's software T.38 fax gateway program
// "/usr/local/sbin/t38", a child process whose standard input is a
// transparent channel of the multi-channel controller; the slot stands for
// that channel on the switch (both ways). The slot keeps a descriptor of the
// channel too, so the channel stays the slot's until the slot goes, whenever
// the program ends; a line still fed from it then keeps it from the driver
// (HwMux::Hold). The program's end becomes an "abort" signal with its raw
// wait status; destroying the slot sends the program SIGTERM and does not
// wait for it.
//
// T38SoftFactory: makes these slots for the "t38soft" create request and
// reports how many instances the program supports (T38Instances). It
// follows the program of a destroyed slot: one that has not ended
// kKillAfterMs after its SIGTERM gets SIGKILL, and so does one still
// running when the factory goes (at exit).
#ifndef MOLVANE_SLOTS_T38SOFTSLOT_H
#define MOLVANE_SLOTS_T38SOFTSLOT_H

#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/ChildWait.h"
#include "core/DriverFd.h"
#include "core/Timer.h"
#include "slots/Slot.h"
#include "slots/SlotFactory.h"
#include "slots/T38Instances.h"

class T38SoftSlot : public Slot {
 public:
  // The child's waiter is attached to pid at once; held is the slot's own
  // descriptor of the channel.
  T38SoftSlot(int pid, int channel, DriverFd held = DriverFd());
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
  DriverFd held_;
  ChildWait wait_;
};

class T38SoftFactory : public SlotFactory {
 public:
  // The argument vector holds at most this many entries with its null.
  static constexpr size_t kMaxArgs = 32;
  static constexpr size_t kMaxExtraArgs = 27;
  // A program still there this long after its slot's SIGTERM is killed.
  static constexpr unsigned kKillAfterMs = 5000;

  // The first instance count is read on the loop's first pass.
  T38SoftFactory();
  // SIGKILL to every followed program that has not ended.
  ~T38SoftFactory() override;

  const char* GetName() const override { return "T.38 soft"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  // `t38-instances`: the count the last read found; each query starts a
  // new read for the next one.
  void Query(LGCP::Resources& resources) override;
  int QueryNumOfInstances();

  // The program's arguments for a create request, without the null.
  static std::vector<std::string> Arguments(LGCP::T38Soft const& params);

  T38Instances& instances() { return instances_; }

  // Follows pid, the program of a slot that is going after SIGTERM, until
  // its end has been reaped.
  void Follow(int pid);
  // Programs followed whose end has not been reaped yet.
  size_t following() const { return ending_.size(); }

  // "t38soft: ".
  void PutHeader(std::ostream& os) const { os << "t38soft: "; }

 private:
  // The program of a destroyed slot, until its end is reaped.
  class Ending {
   public:
    Ending(T38SoftFactory* factory, int pid);
    ~Ending();
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;

   private:
    // SIGKILL unless it has ended.
    void Kill();
    void OnEnd(int status);
    void OnTimeOut(Timer*);

    T38SoftFactory* factory_;
    ChildWait wait_;
    Timer kill_;
  };

  void OnStart(Timer*);
  void Forget(Ending* ending);

  T38Instances instances_;
  Timer start_;
  std::list<std::unique_ptr<Ending>> ending_;
};

#endif
