#include "slots/MixerSlot.h"

namespace Mixer {

// Mixer slots are made here once the slot kinds exist.
Slot* MixerFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

// No unit is known yet: the list stays empty.
void MixerFactory::Query(LGCP::Resources& resources) { resources.get_mixer().clear(); }

}  // namespace Mixer
