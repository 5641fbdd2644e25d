#include "slots/RtpSlot.h"

#include <errno.h>
#include <string.h>

#include <iostream>

#include "core/ExtFormat.h"
#include "core/Log.h"
#include "hardware/DevNames.h"

RtpFactory::RtpFactory() { IQuery(); }

// RTP slots are made here once the slot kind exists.
Slot* RtpFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

void RtpFactory::Query(LGCP::Resources& resources) {
  IQuery();
  channels_.Fill(resources);
}

void RtpFactory::IQuery() {
  if (!channels_.Read()) {
    int err = errno;
    Log::error(*this) << "device " << ext::quoted(GetVoiceDevName()) << " open fail: " << strerror(err) << std::endl;
  }
}

void RtpFactory::PutHeader(std::ostream& os) const {
  os << "rtp[" << channels_.g723 << ',' << channels_.g729 << ',' << channels_.g711 << ',' << channels_.universal
     << "]: ";
}
