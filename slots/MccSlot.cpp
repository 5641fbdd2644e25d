#include "slots/MccSlot.h"

#include <fcntl.h>

#include "core/Driver.h"
#include "hardware/MccDevice.h"

// MCC slots are made here once the slot kind exists.
Slot* MccFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

void MccFactory::Query(LGCP::Resources& resources) {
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
