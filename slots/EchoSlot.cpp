/*
 * Makes slots on echo-canceller buses marked present and lists those buses; the constructor's scan
 * marks them all absent, so INewSlot returns null until setPresent marks one.
 */
#include "slots/EchoSlot.h"

#include <iostream>

#include "asn1/ASN1.h"

void EchoSlot::IAfterCreate() {
  OnChangeOutputStream(true);
  OnChangeInputStream(true);
}

EchoFactory::EchoFactory() { Scan(); }

Slot* EchoFactory::INewSlot(LGCP::CreateParams const& params) {
  LGCP::EchoParams const* echo = params.get_echo();
  if (!echo) return nullptr;
  int bus = echo->get_bus().getValue();
  // present() also turns away a negative bus, which the first test lets through.
  if (bus > kBuses - 1 || !present(bus)) return nullptr;
  return new EchoSlot(bus, echo->get_channel().getValue());
}

void EchoFactory::Query(LGCP::Resources& resources) {
  for (int bus = 0; bus < kBuses; ++bus) {
    if (!present_[bus]) continue;
    ASN1::INTEGER number;
    number.setValue(bus);
    resources.get_echoBus().push_back(number);
  }
}

void EchoFactory::Scan() {
  for (bool& p : present_) p = false;
  std::clog << "Scanning echo channels ..." << std::endl;
}
