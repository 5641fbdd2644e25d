/*
 * Carries bytes between the controller and one allocated channel, and allocates that channel on
 * create. INewSlot opens and allocates a descriptor, and the slot keeps duplicates of it. Incoming
 * data runs from the watch through OnEvent and DoRead to "userData" signals, while outgoing data
 * is written straight to the held descriptor. When the watch gives up, OnChannelLost sets the flag
 * that makes IUserData refuse from then on.
 */
#include "slots/MccSlot.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>

#include "core/Driver.h"
#include "core/Log.h"
#include "hardware/HwMux.h"
#include "hardware/MccDevice.h"
#include "slots/Slots.h"

// ---- slot ----------------------------------------------------------------------

MccSlot::MccSlot(int fd) : held_(Driver::instance().Dup(fd)) {
  // The ioctl's result is itself the timeslot, so 0 is a valid channel and any negative result
  // becomes -1.
  int channel = Driver::instance().Ioctl(fd, Mcc::MCC_TIMESLOT, nullptr);
  channel_ = channel < 0 ? -1 : channel;
  // The callbacks, prefix and rule are in place before Schedule starts the watching.
  watch_.Bind("MccSlot::OnEvent", this, &MccSlot::OnEvent, &MccSlot::OnChannelLost);
  watch_.Prefix(this);
  watch_.SetRule({0, "read error: ", ", channel lost", true});
  watch_.Schedule(fd, POLLIN);
}

// A line still fed from the channel keeps it from the driver.
MccSlot::~MccSlot() {
  // The watch ends first, so no event reaches a slot being destroyed. The held descriptor is still
  // open for Hold, as members are destroyed only after this body.
  watch_.Release();
  HwMux::instance().Hold(channel_, held_.get());
}

bool MccSlot::IUserData(std::vector<char> const& data) {
  if (lost_) {
    Log::error(*this) << "userData of " << data.size() << " bytes refused: channel lost" << std::endl;
    Slots::instance()->Error(LGCP::ErrorCause::insufficientResources);
    return false;
  }
  ssize_t n = held_.Write(data.data(), data.size());
  if (n < 0) {
    // Saved at once, since logging may change errno before strerror reads it.
    int err = errno;
    Log::error(*this) << "userData of " << data.size() << " bytes lost: " << strerror(err) << std::endl;
  } else if (static_cast<size_t>(n) < data.size()) {
    Log::error(*this) << "userData of " << data.size() << " bytes: only " << n << " written" << std::endl;
  }
  return true;
}

void MccSlot::OnEvent(int, short) { DoRead(); }

void MccSlot::DoRead() {
  // Sending a signal may end with this slot destroyed; the loop then has to stop before it touches
  // watch_ again.
  const Liveness::Watch alive(liveness_);
  char buf[kReadSize];
  for (;;) {
    ssize_t n = watch_.Read(buf, sizeof buf);
    if (n <= 0) return;
    OnUserData(std::vector<char>(buf, buf + n));
    if (!alive) return;
  }
}

void MccSlot::OnChannelLost(int) {
  // Set before anything is reported, so that whatever the signals below set off already finds the
  // streams off and links refused.
  lost_ = true;
  // The switch paths through the channel go, and the controller hears of
  // both directions once, connected or not.
  const Liveness::Watch alive(liveness_);
  // Output first, then input. An active direction is ended through its OnChange call; an inactive
  // one has no change to report, so its signal is built here.
  for (bool output : {true, false}) {
    if (output ? outputActive() : inputActive()) {
      if (output)
        OnChangeOutputStream(false);
      else
        OnChangeInputStream(false);
    } else {
      auto* stream = new LGCP::Stream;
      stream->select_inactive();
      SendSignal(LGCP::Signal(output ? LGCP::Signal::Id::transmitter : LGCP::Signal::Id::receiver, stream));
    }
    if (!alive) return;
  }
}

// ---- factory --------------------------------------------------------------------

int32_t MccFactory::channelType(LGCP::MccParams const& params) {
  if (params.get_mode().getValue() == LGCP::MccMode::ss7) return Mcc::kTypeSs7;
  switch (params.get_type().getValue()) {
    case LGCP::MccType::bri: return Mcc::kTypeBri;
    case LGCP::MccType::transparent: return Mcc::kTypeTransparent;
    default: return Mcc::kTypeData;
  }
}

Slot* MccFactory::INewSlot(LGCP::CreateParams const& params) {
  LGCP::MccParams const* mcc = params.get_mcc();
  if (!mcc) return nullptr;
  Driver& driver = Driver::instance();
  // Without O_NONBLOCK the read that finds the channel drained would block DoRead instead of
  // ending its loop.
  int fd = driver.Open(Mcc::kDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    Log::error(*this) << "fail to open MCC device: " << strerror(err) << std::endl;
    return nullptr;
  }
  int32_t type = channelType(*mcc);
  Log::debug(*this) << "MCC_ALLOCATE"
                    << " type=" << type << std::endl;
  Mcc::Allocation allocation{type, kBufferSize, 0, 1, 1};
  if (driver.Ioctl(fd, Mcc::MCC_ALLOCATE, &allocation) < 0) {
    int err = errno;
    Log::error(*this) << "MCC_ALLOCATE fail: " << strerror(err) << std::endl;
    driver.Close(fd);
    return nullptr;
  }
  MccSlot* slot = new MccSlot(fd);
  // The slot has its own duplicates by now, so this close does not end the allocation.
  driver.Close(fd);
  return slot;
}

void MccFactory::Query(LGCP::Resources& resources) {
  // Zeroed first, so a failed open or count leaves zeros in the answer.
  resources.set_mcc_data(0);
  resources.set_mcc_bri(0);
  resources.set_mcc_trans(0);
  Driver& driver = Driver::instance();
  int fd = driver.Open(Mcc::kDevice, O_RDONLY);
  if (fd < 0) return;
  Mcc::Counts counts{};
  if (driver.Ioctl(fd, Mcc::MCC_COUNT, &counts) >= 0) {
    resources.set_mcc_data(counts.data);
    resources.set_mcc_bri(counts.bri);
    resources.set_mcc_trans(counts.transparent);
  }
  driver.Close(fd);
}
