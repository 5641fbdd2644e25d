/*
 * Asks the codec driver how many channels of each class are free and passes the counts to resource
 * reports and the log header. Every query reads the device afresh through IQuery, so the counts
 * are as old as the last query.
 */
#include "slots/VoiceChannels.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "core/Driver.h"
#include "core/ExtFormat.h"
#include "core/Log.h"
#include "hardware/DevNames.h"
#include "hardware/VoiceDevice.h"

bool VoiceChannels::Read() {
  *this = VoiceChannels();
  Driver& driver = Driver::instance();
  int fd = driver.Open(GetVoiceDevName(), O_RDONLY);
  if (fd < 0) return false;
  // Each row ties a driver class to the member that takes its answer.
  struct {
    uint32_t codecClass;
    uint32_t* count;
  } const classes[] = {
      {Voice::kClassG729, &g729},       {Voice::kClassG723, &g723},
      {Voice::kClassG711, &g711},       {Voice::kClassG711Mcc, &g711mcc},
      {Voice::kClassUniversal, &universal},
  };
  for (auto const& c : classes) {
    uint32_t codecClass = c.codecClass;
    int free = driver.Ioctl(fd, Voice::VOICE_FREE_CHANNELS, &codecClass);
    // An error or zero leaves the count at the 0 set above, and the other classes are still asked.
    if (free > 0) *c.count = static_cast<uint32_t>(free);
  }
  // Close may change errno, so the value from before it is put back.
  int err = errno;
  driver.Close(fd);
  errno = err;
  return true;
}

void VoiceChannels::Fill(LGCP::Resources& resources) const {
  resources.set_rtp_g729(static_cast<int>(g729));
  resources.set_rtp_g723(static_cast<int>(g723));
  resources.set_rtp_g711(static_cast<int>(g711));
  resources.set_rtp_g711mcc(static_cast<int>(g711mcc));
  resources.set_universal(static_cast<int>(universal));
}

VoiceChannelsFactory::VoiceChannelsFactory(const char* header) : header_(header) { IQuery(); }

void VoiceChannelsFactory::Query(LGCP::Resources& resources) {
  IQuery();
  // After a failed open this reports zeros, not the previous counts.
  channels_.Fill(resources);
}

void VoiceChannelsFactory::IQuery() {
  if (!channels_.Read()) {
    // Copied first, because the logging calls may overwrite errno.
    int err = errno;
    Log::error(*this) << "device " << ext::quoted(GetVoiceDevName()) << " open fail: " << strerror(err) << std::endl;
  }
}

void VoiceChannelsFactory::PutHeader(std::ostream& os) const {
  // The G.711 over MCC count is not shown here.
  os << header_ << '[' << channels_.g723 << ',' << channels_.g729 << ',' << channels_.g711 << ','
     << channels_.universal << "]: ";
}
