// ReadPace: keeps a watched driver descriptor from costing the loop a pass
// after pass. The descriptor rests (is not polled) for kRestMs after a
// failed read, and once kIdlePasses passes in a row reported it readable
// while the first read of the pass found nothing (EAGAIN, or the 0 bytes
// of a driver that says "nothing" so): from then on
// every such pass rests it again, until a read gets a record. Idle passes
// more than kQuietMs apart begin afresh. The rest ends by a timer; an Event
// that holds no descriptor by then stays off the loop.
//
//   ReadPace pace_{event_};                  // declared after event_
//   n = DriverRead(fd, ...);
//   if (n > 0) pace_.Record();
//   else if (EAGAIN, first read of the pass) { if (pace_.Idle()) log once; }
//   else if (ridden out) pace_.Rest();
#ifndef MOLVANE_CORE_READPACE_H
#define MOLVANE_CORE_READPACE_H

#include <cstdint>
#include <string>

#include "core/Event.h"
#include "core/Timer.h"

class ReadPace {
 public:
  static constexpr uint32_t kRestMs = 50;
  static constexpr unsigned kIdlePasses = 3;
  static constexpr uint32_t kQuietMs = 250;

  explicit ReadPace(Event& event) : event_(event) {}
  ReadPace(const ReadPace&) = delete;
  ReadPace& operator=(const ReadPace&) = delete;

  // Takes the event off the loop for kRestMs.
  void Rest();
  // Ends a rest without putting the event back (its owner schedules it).
  void Stop() { timer_.reset(); }
  bool resting() const { return timer_.is_set(); }

  // A read got a record: idle passes count afresh.
  void Record();
  // The first read of a pass found nothing: counts the pass and rests the
  // event once the passes add up. True for the first rest of a stretch,
  // the one a line tells of.
  bool Idle();
  // No rest, nothing counted.
  void Clear();
  // Idle passes counted in this stretch (at most kIdlePasses).
  unsigned idle() const { return idle_; }
  // What the line of an idle rest says after its owner's lead, err the
  // read's errno (0: a read of 0 bytes).
  static std::string IdleText(int err);

 private:
  void OnRested(Timer*);

  Event& event_;
  Timer timer_;
  unsigned idle_ = 0;
  uint32_t lastIdle_ = 0;
  bool told_ = false;
};

#endif
