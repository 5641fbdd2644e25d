// WriteRetry: what a frame writer does after a write the driver refused for
// another reason than a full buffer (an error, or a frame taken only in
// part, which reaches the line as no frame at all): the frame stays with its
// sender, the channel rests kRestMs and the writer is then called back to
// offer it again. The first failure of a stretch gets the writer's line;
// writes that keep failing for kGiveUpMs of loop time with no good write
// between end in a call back that lets the channel go. A failure more than
// kQuietMs after the one before begins a new stretch.
//
// Time is the loop's (Mux::milliseconds through a Timer), so a manual clock
// drives it.
#ifndef MOLVANE_CORE_WRITERETRY_H
#define MOLVANE_CORE_WRITERETRY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <sys/types.h>

#include "core/Timer.h"

class WriteRetry {
 public:
  static constexpr uint32_t kRestMs = 50;
  static constexpr uint32_t kGiveUpMs = 1000;
  static constexpr uint32_t kQuietMs = 250;

  WriteRetry() = default;
  WriteRetry(const WriteRetry&) = delete;
  WriteRetry& operator=(const WriteRetry&) = delete;

  // (owner->*retry)(letGo) once a rest is over; letGo: the writes have kept
  // failing for kGiveUpMs. The owner may delete itself inside.
  template <class T>
  void Bind(T* owner, void (T::*retry)(bool letGo)) {
    retry_ = [owner, retry](bool letGo) { (owner->*retry)(letGo); };
  }

  // A refused write: the channel rests. True when it begins a stretch (the
  // caller writes its line).
  bool Failed();
  // The line of a stretch's first failure, ended: "write error: <the
  // system's text>, sent again" for a refused write (written < 0, err),
  // "write error: frame of <length> octets cut to <written>, sent again"
  // for one the driver took only in part.
  static void Describe(std::ostream& os, ssize_t written, int err, size_t length);
  // A good write: the stretch is over.
  void Succeeded() { failing_ = false; }
  // The channel closed: no call back, no stretch.
  void Cancel();

  // Resting after a failure: a writer offers nothing until called back.
  bool resting() const { return timer_.is_set(); }
  bool failing() const { return failing_; }

 private:
  void OnRest(Timer*);

  std::function<void(bool)> retry_;
  Timer timer_;
  bool failing_ = false;
  bool letGo_ = false;
  uint32_t since_ = 0;
  uint32_t last_ = 0;
};

#endif
