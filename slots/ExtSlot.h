// ExtSlot: a pair of channels of an extension board on the TDM switch: a
// transmit channel 8192 + transmitter and a receive channel 8192 + receiver.
// Its output is offered from creation; its input only while the controller
// keeps the slot activated.
//
// ExtFactory makes one for every "ext" create, without any range test.
#ifndef MOLVANE_SLOTS_EXTSLOT_H
#define MOLVANE_SLOTS_EXTSLOT_H

#include "slots/Slot.h"
#include "slots/SlotFactory.h"

class ExtSlot : public Slot {
 public:
  // The extension board's channels follow the switch's first 8192.
  static constexpr int kFirstChannel = 8192;

  ExtSlot(int transmitter, int receiver) : transmit_(channelOf(transmitter)), receive_(channelOf(receiver)) {}

  // Announces the output.
  void IAfterCreate() override;
  // Announces the input and sends the idle byte on the receive channel.
  bool IActivate(TERM::TermActivateParams const& params) override;
  // Withdraws the input (the source goes first) and switches the receive
  // channel off.
  bool IDeactivate() override;
  bool IBeforeDestroy() override;
  bool IOnOutputStream() override { return true; }
  bool IOnInputStream() override { return inputActive(); }
  // Without the input, a link to it is refused before its source starts.
  const char* IRefusesLink(Slot& partner, bool partnerIsSource) override;
  int IGetTransmitChannel() override { return transmit_; }
  int IGetReceiveChannel() override { return receive_; }
  const char* GetName() const override { return "bri"; }

 private:
  // The sum wraps as on the board: the numbers come unchecked from the
  // controller and may take it past INT_MAX.
  static int channelOf(int n) {
    return static_cast<int>(static_cast<unsigned>(kFirstChannel) + static_cast<unsigned>(n));
  }

  int transmit_;
  int receive_;
};

class ExtFactory : public SlotFactory {
 public:
  ExtFactory() = default;

  const char* GetName() const override { return "Ext"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  // Reports nothing.
  void Query(LGCP::Resources& resources) override;
};

#endif
