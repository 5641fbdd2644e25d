// CreateSlotFactories: builds the slot factories of start-up, each once and
// in chain order (the one built last is asked first): Map, Pstn, Rtp, Modem,
// Mixer, Ext, Mcc, Echo, Voice, T38Soft, Isdn, RtpRAZU, RtpED137, HdlcSlot.
// The trunk factories, built by static construction, come before all of
// them. Calling it again changes nothing. It lives here, above every slot
// kind, because it builds them all.
#ifndef MOLVANE_RADIO_FACTORIES_H
#define MOLVANE_RADIO_FACTORIES_H

void CreateSlotFactories();

#endif
