// Voice slots move raw voice bytes between a transparent channel of the
// multi-channel controller ("/dev/mcc/ctl") and a TCP peer or prompt files:
// players (PlaySlotNetwork, PlaySlotFile) feed the channel and are sources
// only; a recorder (RecordSlot) sends what arrives on its channel to a peer
// and is a receiver only. VoiceSlot is their common base.
//
// VoiceFactory makes them for the "voice" create request. A single object
// reached through instance().
#ifndef MOLVANE_SLOTS_VOICESLOT_H
#define MOLVANE_SLOTS_VOICESLOT_H

#include <list>
#include <ostream>
#include <string>

#include "asn1/schema/TERM.h"
#include "core/DriverFd.h"
#include "slots/Slot.h"
#include "slots/SlotFactory.h"

class PlaySlotGeneric;
class RecordSlot;

class VoiceSlot : public Slot {};

// "a.b.c.d:port" from a controller's host address.
std::string dhost2str(TERM::HostAddress const& host);

class VoiceFactory : public SlotFactory {
 public:
  // Built, and linked into the chain, on the first call.
  static VoiceFactory* instance();

  const char* GetName() const override { return "Voice/mcc"; }
  // `voice`: `record` makes a recorder, `player` a player.
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  // Reports nothing.
  void Query(LGCP::Resources& resources) override;

  // Null when no transparent channel can be had (or the player kind is
  // unknown).
  Slot* CreatePlay(LGCP::PlayerParams const& params);
  Slot* CreateRecord(std::string const& address);
  void OnDestroy(RecordSlot* slot);
  void OnDestroy(PlaySlotGeneric* slot);

  std::list<RecordSlot*> const& recorders() const { return recorders_; }
  std::list<PlaySlotGeneric*> const& players() const { return players_; }

  // "voice/mcc[0]: ".
  void PutHeader(std::ostream& os) const { os << "voice/mcc[0]: "; }

 private:
  VoiceFactory() = default;

  // A transparent channel opened for writing (player) or reading
  // (recorder) and allocated, with its TDM channel; empty when that fails
  // (the reason logged).
  DriverFd OpenChannel(bool player, int& channel);

  std::list<RecordSlot*> recorders_;
  std::list<PlaySlotGeneric*> players_;
};

#endif
