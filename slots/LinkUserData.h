// The answer to a "userData" a signalling link will not carry: the slot's
// line and the error answer, invalidParams for a message longer than the
// link carries, unexpectedMsgType for a link that is down (or cannot take
// data now). The result is the hook's.
#ifndef MOLVANE_SLOTS_LINKUSERDATA_H
#define MOLVANE_SLOTS_LINKUSERDATA_H

#include <cstddef>
#include <ostream>

#include "asn1/schema/LGCP.h"
#include "core/Log.h"
#include "slots/Slots.h"

template <class Owner>
bool refuseUserData(const Owner& owner, size_t octets, size_t limit, const char* why) {
  Log::error(owner) << "userData of " << octets << " octets refused: " << why << std::endl;
  Slots::instance()->Error(octets > limit ? LGCP::ErrorCause::invalidParams : LGCP::ErrorCause::unexpectedMsgType);
  return false;
}

#endif
