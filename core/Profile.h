// Profile: named duration statistics placed around stretches of code worth
// timing. Every live Profile::Point is on one global list, newest first,
// which the status dump prints through Profile::dump.
//
//   static Profile::Point point("Tpkt_protocol::message");
//   point.begin();
//   ...
//   point.end();
#ifndef MOLVANE_CORE_PROFILE_H
#define MOLVANE_CORE_PROFILE_H

#include <cstdint>
#include <iosfwd>

#include "core/Measure.h"

class Profile {
 public:
  class Point {
   public:
    // Links the point at the head of the list; name is not copied.
    explicit Point(char const* name);
    // Unlinks the point wherever it is in the list.
    ~Point();
    Point(Point const&) = delete;
    Point& operator=(Point const&) = delete;

    void begin() { measure_.begin(); }
    // One sample: microseconds since begin(), in wrapping 32-bit arithmetic.
    void end() { measure_.end(); }
    // "[name]: min=.. max=.. avg=.. counter=.." ("avg" is the last sample).
    void put(std::ostream& os) const;

    char const* name() const { return name_; }
    Point* next() const { return next_; }
    uint32_t minimum() const { return measure_.minimum(); }
    uint32_t maximum() const { return measure_.maximum(); }
    uint32_t last() const { return measure_.last(); }
    uint32_t count() const { return measure_.count(); }

   private:
    Point* next_;
    char const* name_;
    Measure measure_;
  };

  // put of every live point, newest first, one a line.
  static void dump(std::ostream& os);

  // Head of the list of live points (the newest).
  static Point* mRoot;
};

#endif
