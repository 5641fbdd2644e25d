#include "slots/ExtSlot.h"

#include "hardware/HwMux.h"

void ExtSlot::IAfterCreate() { OnChangeOutputStream(true); }

bool ExtSlot::IActivate(TERM::TermActivateParams const&) {
  OnChangeInputStream(true);
  HwMux::instance().Disconnect(receive_);
  return true;
}

bool ExtSlot::IDeactivate() {
  OnChangeInputStream(false);
  HwMux::instance().Disable(receive_);
  return true;
}

bool ExtSlot::IBeforeDestroy() {
  HwMux::instance().Disable(receive_);
  return true;
}

Slot* ExtFactory::INewSlot(LGCP::CreateParams const& params) {
  LGCP::ExtParams const* ext = params.get_ext();
  if (!ext) return nullptr;
  return new ExtSlot(ext->get_transmitter().getValue(), ext->get_receiver().getValue());
}

void ExtFactory::Query(LGCP::Resources&) {}
