// AtsQsigSlot: a QSIG D channel on the QSIG data driver ("/dev/dsp-data"),
// the same link and behaviour as IsdnSlot on a descriptor of that device.
// It hands out up to three B channels of its D channel as AtsQsigBSlot, a
// slot that only owns the TDM channel the driver gave; a B-channel slot is
// tied to the D-channel slot it was made on and gives its channel back to
// that slot's driver descriptor when it goes. A D-channel slot that goes
// first, or whose descriptor is given up, takes its B channels back before
// its descriptor closes: each B-channel slot forgets its number (its
// connects fail, its destroy touches nothing of it), though the
// controller's connections stand.
// A B channel is let go on the switch (HwMux::Release) and given back only
// once no line is fed from it, the D channel's descriptor kept till then.
#ifndef MOLVANE_SLOTS_ATSQSIGSLOT_H
#define MOLVANE_SLOTS_ATSQSIGSLOT_H

#include <ostream>
#include <vector>

#include "slots/IsdnSlot.h"

class AtsQsigBSlot;

class AtsQsigSlot : public IsdnSlot {
 public:
  AtsQsigSlot(const DriverFd& fd, ISDN::LAPD* link);
  ~AtsQsigSlot() override;

  // Takes back the B channels still held by slots made on this one, then
  // stops watching the descriptor (which closes it).
  bool IBeforeDestroy() override;
  const char* GetName() const override { return "ATS-QSIG"; }

  // B channel index (0..2) from the driver and its slot; null when the
  // driver refuses.
  Slot* NewBChannel(unsigned int index);
  // B channel index, TDM channel channel, let go on the switch and given
  // back to the driver once nothing is fed from it.
  void DelBChannel(unsigned int index, int channel);
  // A B-channel slot made on this one goes.
  void Forget(AtsQsigBSlot* b);

  // "ats-qsig: ".
  void PutHeader(std::ostream& os) const { os << "ats-qsig: "; }

 protected:
  // Takes the B channels back while the descriptor is still open.
  void IOnChannelLosing() override;

 private:
  // Each B-channel slot still made on this one lets its channel go.
  void TakeBChannelsBack();

  std::vector<AtsQsigBSlot*> bSlots_;
};

class AtsQsigBSlot : public Slot {
 public:
  AtsQsigBSlot(AtsQsigSlot* signalling, unsigned int index, int channel);
  ~AtsQsigBSlot() override;

  // Gives the channel back through the D-channel slot; true.
  bool IBeforeDestroy() override;
  // Not once the channel is given back.
  bool IOnOutputStream() override { return channel_ >= 0; }
  bool IOnInputStream() override { return channel_ >= 0; }
  // Without a channel every path is refused (the loss took the links).
  bool IHwConnectReceiver(Slot& transmitter) override;
  int IGetTransmitChannel() override { return channel_; }
  int IGetReceiveChannel() override { return channel_; }
  const char* GetName() const override { return "ATS-QSIG-B"; }

  // "ats-qsig-b: ".
  void PutHeader(std::ostream& os) const { os << "ats-qsig-b: "; }

  // The D-channel slot goes first: the channel goes back to the driver
  // and the slot forgets it.
  void LetGo();
  AtsQsigSlot* signalling() const { return signalling_; }
  unsigned int index() const { return index_; }
  // -1 once given back.
  int channel() const { return channel_; }

 private:
  AtsQsigSlot* signalling_;
  unsigned int index_;
  int channel_;
};

#endif
