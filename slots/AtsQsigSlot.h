// AtsQsigSlot: a QSIG D channel on the QSIG data driver ("/dev/dsp-data"),
// the same link and behaviour as IsdnSlot on a descriptor of that device.
// It hands out up to three B channels of its D channel as AtsQsigBSlot, a
// slot that only owns the TDM channel the driver gave; a B-channel slot is
// tied to the D-channel slot it was made on and gives its channel back to
// that slot's driver descriptor when it goes (nothing when that slot went
// first).
#ifndef MOLVANE_SLOTS_ATSQSIGSLOT_H
#define MOLVANE_SLOTS_ATSQSIGSLOT_H

#include <ostream>
#include <vector>

#include "slots/IsdnSlot.h"

class AtsQsigBSlot;

class AtsQsigSlot : public IsdnSlot {
 public:
  AtsQsigSlot(const DriverFd& fd, ISDN::LAPD* link);
  // Unties the B-channel slots still made on this one.
  ~AtsQsigSlot() override;

  // Stops watching the descriptor (which closes it).
  bool IBeforeDestroy() override;
  const char* GetName() const override { return "ATS-QSIG"; }

  // B channel index (0..2) from the driver and its slot; null when the
  // driver refuses.
  Slot* NewBChannel(unsigned int index);
  // Gives B channel index back to the driver.
  void DelBChannel(unsigned int index);
  // A B-channel slot made on this one goes.
  void Forget(AtsQsigBSlot* b);

  // "ats-qsig: ".
  void PutHeader(std::ostream& os) const { os << "ats-qsig: "; }

 private:
  std::vector<AtsQsigBSlot*> bSlots_;
};

class AtsQsigBSlot : public Slot {
 public:
  AtsQsigBSlot(AtsQsigSlot* signalling, unsigned int index, int channel);
  ~AtsQsigBSlot() override;

  // Gives the channel back through the D-channel slot; true.
  bool IBeforeDestroy() override;
  bool IOnOutputStream() override { return true; }
  bool IOnInputStream() override { return true; }
  int IGetTransmitChannel() override { return channel_; }
  int IGetReceiveChannel() override { return channel_; }
  const char* GetName() const override { return "ATS-QSIG-B"; }

  // "ats-qsig-b: ".
  void PutHeader(std::ostream& os) const { os << "ats-qsig-b: "; }

  // The D-channel slot went first.
  void Untie() { signalling_ = nullptr; }
  AtsQsigSlot* signalling() const { return signalling_; }
  unsigned int index() const { return index_; }

 private:
  AtsQsigSlot* signalling_;
  unsigned int index_;
  int channel_;
};

#endif
