/*
 * Opens transparent channels on the MCC device and builds the player and recorder slots that use
 * them. INewSlot picks the kind from the request, CreatePlay and CreateRecord get a descriptor
 * from OpenChannel, and the new slot goes into the list for its kind. The lists hold plain
 * pointers, so a slot has to be taken out through OnDestroy before its memory goes. A request that
 * fits no kind, or a channel that can't be had, ends in a null slot.
 */
#include "slots/VoiceSlot.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "core/Log.h"
#include "hardware/MccDevice.h"
#include "slots/PlaySlot.h"
#include "slots/RecordSlot.h"

std::string dhost2str(TERM::HostAddress const& host) {
  return std::string(host.get_iaddr().c_str()) + ":" + std::to_string(host.get_port().getValue());
}

VoiceFactory* VoiceFactory::instance() {
  static VoiceFactory factory;
  return &factory;
}

// When a request carries both, the recorder wins and the player part is not looked at.
Slot* VoiceFactory::INewSlot(LGCP::CreateParams const& params) {
  const LGCP::VoiceParams* voice = params.get_voice();
  if (!params.is(LGCP::CreateParams::Id::voice) || !voice) return nullptr;
  if (const TERM::HostAddress* record = voice->get_record()) return CreateRecord(dhost2str(*record));
  if (const LGCP::PlayerParams* player = voice->get_player()) return CreatePlay(*player);
  return nullptr;
}

void VoiceFactory::Query(LGCP::Resources&) {}

DriverFd VoiceFactory::OpenChannel(bool player, int& channel) {
  DriverFd fd = DriverFd::Open(Mcc::kDevice, (player ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (!fd) {
    // errno is copied first because the log calls made before strerror may change it.
    const int err = errno;
    Log::error(*this) << "fail to open /dev/mcc/ctl device for " << (player ? "writing: " : "reading: ")
                      << strerror(err) << std::endl;
    return DriverFd();
  }
  Mcc::Allocation record{Mcc::kTypeTransparent, 1024, 0, player ? 0 : 5, player ? 5 : 0};
  if (fd.Ioctl(Mcc::MCC_ALLOCATE, &record) < 0) {
    const int err = errno;
    Log::error(*this) << "MCC_ALLOCATE fail: " << strerror(err) << std::endl;
    return DriverFd();
  }
  // The ioctl's return value is the channel itself. On failure the negative value stays in
  // channel, so callers test the returned descriptor instead.
  channel = fd.Ioctl(Mcc::MCC_TIMESLOT, nullptr);
  if (channel < 0) {
    Log::error(*this) << "MCC_TIMESLOT request failed." << std::endl;
    return DriverFd();
  }
  return fd;
}

Slot* VoiceFactory::CreatePlay(LGCP::PlayerParams const& params) {
  const LGCP::PlayerParams_network* network = params.get_network();
  const LGCP::PlayerParams_file* file = params.get_file();
  // Tested before the device is opened, so a player of neither kind takes no channel.
  if (!network && !file) return nullptr;
  int channel = -1;
  DriverFd fd = OpenChannel(true, channel);
  if (!fd) return nullptr;
  PlaySlotGeneric* slot;
  if (network) {
    slot = new PlaySlotNetwork(fd, dhost2str(network->get_host()),
                               static_cast<uint32_t>(network->get_id().getValue()));
  } else {
    std::vector<std::string> names;
    auto const& list = file->get_name();
    for (unsigned i = 0; i < list.size(); ++i) names.emplace_back(list[i]);
    slot = new PlaySlotFile(fd, std::move(names), static_cast<int>(file->get_repeat().getValue()));
  }
  players_.push_back(slot);
  // The slot keeps a duplicate; this descriptor closes on return.
  return slot;
}

Slot* VoiceFactory::CreateRecord(std::string const& address) {
  int channel = -1;
  DriverFd fd = OpenChannel(false, channel);
  if (!fd) return nullptr;
  auto* slot = new RecordSlot(fd, channel, address);
  recorders_.push_back(slot);
  return slot;
}

// Compares pointers only and never looks into the slot; one that is not listed changes nothing.
void VoiceFactory::OnDestroy(RecordSlot* slot) { recorders_.remove(slot); }

void VoiceFactory::OnDestroy(PlaySlotGeneric* slot) { players_.remove(slot); }
