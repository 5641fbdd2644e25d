#include "slots/EchoSlot.h"

#include <iostream>

#include "asn1/ASN1.h"

EchoFactory::EchoFactory() { Scan(); }

// Echo slots are made here once the slot kind exists.
Slot* EchoFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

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
