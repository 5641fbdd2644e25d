#include "slots/ExtSlot.h"

#include "hardware/HwMux.h"

void ExtSlot::IAfterCreate() { OnChangeOutputStream(true); }

// The receive channel may be another slot's too (it takes no range test):
// a link standing on it keeps its path.
bool ExtSlot::IActivate(TERM::TermActivateParams const&) {
  OnChangeInputStream(true);
  if (!OutputLinked(receive_)) HwMux::instance().Disconnect(receive_);
  return true;
}

bool ExtSlot::IDeactivate() {
  OnChangeInputStream(false);
  if (!OutputLinked(receive_)) HwMux::instance().Disable(receive_);
  return true;
}

const char* ExtSlot::IRefusesLink(Slot&, bool partnerIsSource) {
  return partnerIsSource && !inputActive() ? "no input (not activated)" : nullptr;
}

bool ExtSlot::IBeforeDestroy() {
  if (!OutputLinked(receive_)) HwMux::instance().Disable(receive_);
  return true;
}

Slot* ExtFactory::INewSlot(LGCP::CreateParams const& params) {
  LGCP::ExtParams const* ext = params.get_ext();
  if (!ext) return nullptr;
  return new ExtSlot(ext->get_transmitter().getValue(), ext->get_receiver().getValue());
}

void ExtFactory::Query(LGCP::Resources&) {}
