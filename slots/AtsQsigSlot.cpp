/*
 * Hands out B channels of a QSIG D channel and gets them back to the driver. NewBChannel lists
 * each new slot in bSlots_ and the slot points back through signalling_; neither pointer owns its
 * target. A channel is given back through LetGo, whichever side goes first: it clears the pointer,
 * calls Forget, then DelBChannel, which leaves the driver request to the switch's release.
 */
#include "slots/AtsQsigSlot.h"

#include <cstdint>
#include <iostream>

#include "core/Driver.h"
#include "core/DriverFd.h"
#include "core/Log.h"
#include "hardware/DspDataDevice.h"
#include "hardware/HwMux.h"

namespace {

// Runs in the constructor's initialiser list before the base is built, so it works on the
// descriptor passed in and uses no member.
int dChannel(const DriverFd& fd) {
  int32_t channel = -1;
  const int result = fd.Ioctl(DspData::DSPDATA_GET_DCHANNEL, &channel);
  return result < 0 ? -1 : result;
}

}  // namespace

// ---- QSIG D channel

AtsQsigSlot::AtsQsigSlot(const DriverFd& fd, ISDN::LAPD* link)
    : IsdnSlot(fd, link, dChannel(fd), "AtsQsigSlot::OnEvent") {}

// Each goes back to the driver while the descriptor is still open.
AtsQsigSlot::~AtsQsigSlot() { TakeBChannelsBack(); }

bool AtsQsigSlot::IBeforeDestroy() {
  TakeBChannelsBack();
  watch().Release();
  return true;
}

void AtsQsigSlot::IOnChannelLosing() { TakeBChannelsBack(); }

// LetGo calls Forget, which erases the entry from bSlots_, so the loop ends and holds no iterator
// across the change. A second call, from the destructor after IBeforeDestroy, finds the list
// empty.
void AtsQsigSlot::TakeBChannelsBack() {
  while (!bSlots_.empty()) bSlots_.back()->LetGo();
}

Slot* AtsQsigSlot::NewBChannel(unsigned int index) {
  DspData::BChannel record{index, -1};
  if (Driver::instance().Ioctl(watch().descriptor().get(), DspData::DSPDATA_ADD_BCHANNEL, &record) == -1) {
    Log::error(*this) << "add B channel fail !!!" << std::endl;
    return nullptr;
  }
  auto* b = new AtsQsigBSlot(this, index, record.channel);
  bSlots_.push_back(b);
  return b;
}

void AtsQsigSlot::DelBChannel(unsigned int index, int channel) {
  // The lambda holds index by value and gets the descriptor as its parameter, so it needs nothing
  // of this slot if it runs later.
  HwMux::instance().Release(channel, descriptor(), [index](int fd) {
    uint32_t record = index;
    Driver::instance().Ioctl(fd, DspData::DSPDATA_DEL_BCHANNEL, &record);
  });
}

void AtsQsigSlot::Forget(AtsQsigBSlot* b) {
  for (auto it = bSlots_.begin(); it != bSlots_.end(); ++it)
    if (*it == b) {
      bSlots_.erase(it);
      return;
    }
}

// ---- QSIG B channel

AtsQsigBSlot::AtsQsigBSlot(AtsQsigSlot* signalling, unsigned int index, int channel)
    : signalling_(signalling), index_(index), channel_(channel) {}

AtsQsigBSlot::~AtsQsigBSlot() {
  if (signalling_) signalling_->Forget(this);
}

bool AtsQsigBSlot::IBeforeDestroy() {
  if (!signalling_) {
    Log::notice(*this) << "Can't find signalling slot" << std::endl;
    return true;
  }
  LetGo();
  return true;
}

void AtsQsigBSlot::LetGo() {
  if (!signalling_) return;
  AtsQsigSlot* d = signalling_;
  // Cleared before the calls below, so a repeated LetGo returns at once and the destructor has no
  // list to leave.
  signalling_ = nullptr;
  d->Forget(this);
  // Forgotten first: the slot's own links name the channel no longer.
  const int channel = channel_;
  channel_ = -1;
  d->DelBChannel(index_, channel);
  // The D slot went first: no connection stands on the channel given back.
  DropLinks(*this);
}

bool AtsQsigBSlot::IHwConnectReceiver(Slot& transmitter) {
  if (channel_ < 0) return false;
  return Slot::IHwConnectReceiver(transmitter);
}
