// The answer to a data command a slot's link will not carry, and its line.
//
// A controller can repeat a refused command at will, so a slot's refusal
// lines keep to a budget (RefusalLines): a few a period, then one line with
// the count of those not logged. Every refusal is still answered with its
// error.
//
// refuseUserData answers a "userData": invalidParams for a message longer
// than the link carries, insufficientResources for a link whose queue cannot
// take it now (a reason that begins "queue full": it is taken again once the
// queue drains), unexpectedMsgType for a link that is down (or cannot take
// data now). The result is the hook's.
#ifndef MOLVANE_SLOTS_LINKUSERDATA_H
#define MOLVANE_SLOTS_LINKUSERDATA_H

#include <cstddef>
#include <cstring>
#include <ostream>

#include "asn1/schema/LGCP.h"
#include "core/LineBudget.h"
#include "core/Log.h"
#include "slots/Slots.h"

// The start of the reason a link gives when its queue is full.
constexpr const char* kLinkQueueFull = "queue full";

// One slot's budget of refusal lines; the slot makes it reachable as
// refusalLines().
class RefusalLines {
 public:
  static constexpr unsigned kLines = 5;  // a period

  template <class Owner>
  explicit RefusalLines(const Owner& owner)
      : budget_(kLines, [&owner](unsigned long n) {
          Log::error(owner) << n << " more refusals not logged" << std::endl;
        }) {}

  // True: the refusal's line is written now; false: it is counted.
  bool Take() { return budget_.Take(); }

  // Where the lines over the budget go: nowhere.
  static std::ostream& Nowhere() {
    static std::ostream nowhere(nullptr);
    return nowhere;
  }

 private:
  LineBudget budget_;
};

// Answers the refused command with cause; the stream the refusal's line goes
// to (the owner's error line, or nowhere over the budget), to be ended with
// std::endl.
template <class Owner>
std::ostream& refusalLine(const Owner& owner, LGCP::ErrorCause::NamedNumber cause) {
  Slots::instance()->Error(cause);
  if (!owner.refusalLines().Take()) return RefusalLines::Nowhere();
  return Log::error(owner);
}

template <class Owner>
bool refuseUserData(const Owner& owner, size_t octets, size_t limit, const char* why) {
  LGCP::ErrorCause::NamedNumber cause = LGCP::ErrorCause::unexpectedMsgType;
  if (octets > limit)
    cause = LGCP::ErrorCause::invalidParams;
  else if (std::strncmp(why, kLinkQueueFull, std::strlen(kLinkQueueFull)) == 0)
    cause = LGCP::ErrorCause::insufficientResources;
  refusalLine(owner, cause) << "userData of " << octets << " octets refused: " << why << std::endl;
  return false;
}

#endif
