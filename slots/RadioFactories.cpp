/*
 * Keeps the voice channel counts that both radio factories report: each constructor reads them
 * once, Query reads them again and copies them into the caller's resources, and the log header
 * prints the latest ones.
 */
#include "slots/RadioFactories.h"

#include <errno.h>
#include <string.h>

#include <iostream>

#include "core/ExtFormat.h"
#include "core/Log.h"
#include "hardware/DevNames.h"

RtpRadioFactory::RtpRadioFactory(const char* header) : header_(header) {}

void RtpRadioFactory::Query(LGCP::Resources& resources) {
  IQuery();
  channels_.Fill(resources);
}

void RtpRadioFactory::IQuery() {
  if (!channels_.Read()) {
    // Saved first: building the log line may change errno before strerror sees it.
    int err = errno;
    Log::error(*this) << "device " << ext::quoted(GetVoiceDevName()) << " open fail: " << strerror(err) << std::endl;
  }
}

void RtpRadioFactory::PutHeader(std::ostream& os) const {
  os << header_ << '[' << channels_.g723 << ',' << channels_.g729 << ',' << channels_.g711 << ','
     << channels_.universal << "]: ";
}

RtpRAZUFactory::RtpRAZUFactory() : RtpRadioFactory("rtp ext RAZU") { IQuery(); }

// Radio slots are made here once the slot kinds exist.
Slot* RtpRAZUFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

RtpED137Factory::RtpED137Factory() : RtpRadioFactory("rtp ext ED137") { IQuery(); }

Slot* RtpED137Factory::INewSlot(LGCP::CreateParams const&) { return nullptr; }
