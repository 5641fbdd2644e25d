// PassShare: one budget a loop pass across many owners of the same kind of
// work (the driver descriptors' records, the links' frames), so that a pass
// does not grow with the number of owners that have work waiting. A pass
// gives out `units` (records, frames) or `us` microseconds, whichever runs
// out first, counted from the first turn of the pass.
//
// The owners take turns: each owner gets one turn a round, and a round ends
// with the first pass that refused nobody for a spent budget. An owner whose
// turn has come and gone waits for the next round; one the spent budget
// refused keeps its place and goes in a later pass of the same round. So
// every owner with work gets a turn every few passes, whatever the order the
// loop serves them in, and what an owner leaves stays where it waits (its
// descriptor, its own queue), in order. Work outside the loop's passes (a
// layer driven by hand) takes no share and is never refused.
//
//   PassShare::Member member_;
//   if (!share.Begin(member_)) return;        // not now: comes back later
//   while (!share.Spent() && more()) { take one; share.Take(); }
#ifndef MOLVANE_CORE_PASSSHARE_H
#define MOLVANE_CORE_PASSSHARE_H

#include <cstdint>

class PassShare {
 public:
  // An owner's place in the turns.
  class Member {
   public:
    Member() = default;

   private:
    friend class PassShare;
    uint64_t round_ = 0;  // the round of its last turn
    uint64_t pass_ = 0;   // the pass of its last turn
  };

  constexpr PassShare(unsigned units, uint32_t us) : units_(units), us_(us) {}
  PassShare(const PassShare&) = delete;
  PassShare& operator=(const PassShare&) = delete;

  // The start of an owner's turn in this pass: false when its turn this
  // round is over, or this pass's budget is spent (then it goes in a later
  // pass). A second call in the pass of its turn continues that turn.
  bool Begin(Member& m);
  // Counts n units of the pass's budget taken.
  void Take(unsigned n = 1);
  // This pass's budget is gone (units, or time since its first turn).
  bool Spent() const;

  unsigned units() const { return units_; }
  uint32_t us() const { return us_; }

  // The share of the driver descriptors' records (core/DeviceWatch.h).
  static PassShare& records();
  // The share of the links' frames handed up (control/Tpkt_protocol.h).
  static PassShare& frames();

 private:
  // Starts a new pass (and a new round after a pass that refused nobody)
  // when the loop has moved on.
  void Sync() const;

  const unsigned units_;
  const uint32_t us_;
  // What a pass and a round count moves on with the loop's passes, whoever
  // asks first.
  mutable uint64_t pass_ = 0;
  mutable uint64_t round_ = 1;
  mutable unsigned taken_ = 0;
  mutable bool started_ = false;  // a turn began in this pass, at start_
  mutable uint32_t start_ = 0;
  mutable bool refused_ = false;  // an owner was refused for the spent budget
};

#endif
