// T38Instances: how many instances the T.38 program supports, asked of
// "/usr/local/sbin/t38 --num-of-instances" without stopping the loop. A
// read runs the program as a child with its output on a pipe the loop
// watches; its first line (at most 31 characters) is the count, read as a
// decimal number. A program that has not answered within a second is
// killed and counts 0. The child's exit goes to this object's own waiter,
// so nothing else reaps it or takes its status.
#ifndef MOLVANE_SLOTS_T38INSTANCES_H
#define MOLVANE_SLOTS_T38INSTANCES_H

#include <ostream>
#include <string>

#include "core/ChildWait.h"
#include "core/Event.h"
#include "core/Timer.h"

class T38Instances {
 public:
  static constexpr unsigned kTimeLimitMs = 1000;
  static constexpr size_t kLineLimit = 31;

  T38Instances();
  ~T38Instances();
  T38Instances(const T38Instances&) = delete;
  T38Instances& operator=(const T38Instances&) = delete;

  // Starts a read unless one is running; the program of the last read,
  // when it still runs after answering, is killed first.
  void Refresh();
  // The count of the last finished read; 0 before the first.
  int count() const { return count_; }
  bool reading() const { return static_cast<bool>(pipe_.descriptor()); }
  // Reads finished so far.
  unsigned reads() const { return reads_; }
  // The child of the running read (-1 when none runs).
  int pid() const { return pid_; }

  // The count in an answer: its leading decimal digits, 0 when none (at
  // most INT32_MAX).
  static int Parse(std::string const& line);
  // Adds the bytes of one read to the answer line; true once the line is
  // complete (a newline, or kLineLimit characters), after which the rest
  // is ignored.
  static bool Take(std::string& line, const char* data, size_t size);

  // "t38: ".
  void PutHeader(std::ostream& os) const { os << "t38: "; }

 private:
  void OnReadable(int fd, short revents);
  void OnTimeOut(Timer*);
  void OnExit(int status);
  // Ends the read with what arrived.
  void Finish();

  int count_ = 0;
  unsigned reads_ = 0;
  int pid_ = -1;
  std::string line_;
  bool lineDone_ = false;
  Event pipe_;
  Timer timer_;
  ChildWait wait_;
};

#endif
