#include "slots/TrunkSlot.h"

TrunkFactory trunk0(0, 0), trunk1(1, 32), trunk2(2, 64), trunk3(3, 96);
TrunkBRIFactory trunk_bri0(0, 0), trunk_bri1(1, 4), trunk_bri2(2, 8), trunk_bri3(3, 12), trunk_bri4(4, 16),
    trunk_bri5(5, 20), trunk_bri6(6, 24), trunk_bri7(7, 28);

TrunkFactory::TrunkFactory(int trunk, int base) : trunk_(trunk), base_(base) {}

// Trunk slots are made here once the slot kind exists.
Slot* TrunkFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }

void TrunkFactory::Query(LGCP::Resources&) {}

TrunkBRIFactory::TrunkBRIFactory(int port, int base) : TrunkFactory(port, base) {}

Slot* TrunkBRIFactory::INewSlot(LGCP::CreateParams const&) { return nullptr; }
