// LineBudget: how many lines one place in the code writes about an event that
// a peer can repeat at will (bad bytes, undecodable frames, connections). The
// first `lines` events of a period get their line; the rest are counted, and
// the count is written once a period while they go on. A period in which
// nothing was counted gives the place its lines again.
//
// A place that sees runs of bad input (a stretch without good input between)
// ends each run with EndRun(): a run that had its line then gets its count
// at once instead of at the end of the period.
//
// Time is the loop's (Mux::milliseconds through a Timer), so a manual clock
// drives it.
#ifndef MOLVANE_CORE_LINEBUDGET_H
#define MOLVANE_CORE_LINEBUDGET_H

#include <functional>
#include <utility>

#include "core/Timer.h"

class LineBudget {
 public:
  // Writes the count line ("<count> more not logged") in the owner's words.
  using Report = std::function<void(unsigned long count)>;
  static constexpr unsigned kPeriodMs = 1000;

  LineBudget(unsigned lines, Report report) : lines_(lines), report_(std::move(report)) {}
  LineBudget(LineBudget const&) = delete;
  LineBudget& operator=(LineBudget const&) = delete;
  // Cancels the period; a count not yet written is not written.
  ~LineBudget() = default;

  // True: the caller writes its line now. False: the event is counted, with
  // `weight` (e.g. the bytes it stands for), for the next count line.
  bool Take(unsigned long weight = 1);
  // The run of events has ended. When its first event got a line, what was
  // counted since goes out now; otherwise it waits for the period's end.
  void EndRun();

  // Lines written in the current period (count lines not included).
  unsigned used() const { return used_; }
  // Counted and not yet written.
  unsigned long pending() const { return pending_; }
  bool periodRunning() const { return period_.is_set(); }

 private:
  void OnPeriod(Timer*);
  void WritePending();

  const unsigned lines_;
  Report report_;
  unsigned used_ = 0;
  unsigned long pending_ = 0;
  bool runLogged_ = false;
  Timer period_;
};

#endif
