// The answer to a "userData" a signalling link will not carry: the slot's
// line and the error answer, invalidParams for a message longer than the
// link carries, insufficientResources for a link whose queue cannot take it
// now (a reason that begins "queue full": it is taken again once the queue
// drains), unexpectedMsgType for a link that is down (or cannot take data
// now). The result is the hook's.
#ifndef MOLVANE_SLOTS_LINKUSERDATA_H
#define MOLVANE_SLOTS_LINKUSERDATA_H

#include <cstddef>
#include <cstring>
#include <ostream>

#include "asn1/schema/LGCP.h"
#include "core/Log.h"
#include "slots/Slots.h"

// The start of the reason a link gives when its queue is full.
constexpr const char* kLinkQueueFull = "queue full";

template <class Owner>
bool refuseUserData(const Owner& owner, size_t octets, size_t limit, const char* why) {
  Log::error(owner) << "userData of " << octets << " octets refused: " << why << std::endl;
  LGCP::ErrorCause::NamedNumber cause = LGCP::ErrorCause::unexpectedMsgType;
  if (octets > limit)
    cause = LGCP::ErrorCause::invalidParams;
  else if (std::strncmp(why, kLinkQueueFull, std::strlen(kLinkQueueFull)) == 0)
    cause = LGCP::ErrorCause::insufficientResources;
  Slots::instance()->Error(cause);
  return false;
}

#endif
