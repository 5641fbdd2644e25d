// ToneDspSlot: the base of the slots that carry the tone unit ("/dev/dtmf")
// and the DSP unit on their own timeslot (RTP slots, mixer inputs and
// outputs). It gives the units the timeslot, reports their events as the
// slot's signals, answers the units' "ioctl" alternatives, and switches off
// what the units were told for the timeslot when the slot is destroyed.
// Each kind answers its own set of those alternatives (IoctlUnits with the
// kind's list) and may leave events unreported by overriding their hooks.
// A slot that lets its timeslot go while it lives (forgetTimeslot) leaves
// the units as a destroy does and reaches them no more until it takes a
// new one, where the functions it had on are switched on again.
#ifndef MOLVANE_SLOTS_TONEDSPSLOT_H
#define MOLVANE_SLOTS_TONEDSPSLOT_H

#include <cstddef>

#include "asn1/schema/LGCP.h"
#include "hardware/DSProcReceiver.h"
#include "hardware/TonecReceiver.h"
#include "slots/Slot.h"

class ToneDspSlot : public Slot, protected Hardware::TonecReceiver, protected Hardware::DSProcReceiver {
 public:
  // Switches off what the tone and DSP units were told for the timeslot.
  ~ToneDspSlot() override;

  // The timeslot of both units; -1 once the slot let it go.
  int timeslot() const { return timeslot_; }

  // Unit events, each reported as the slot's signal.
  void tonec_event(Hardware::TonecReceiver::Params const& params) override;
  unsigned int tonec_timeslot() const final { return static_cast<unsigned>(timeslot_); }
  void dsproc_vad_event(Hardware::DSProcVADEvent const& event) override;
  void dsproc_bss_event(::dsproc_bss_event const* event) override;
  void dsproc_sd_event(Hardware::DSProcSDEvent const& event) override;
  void dsproc_tone_flt_event(::dsproc_tone_event const* event) override;
  void dsproc_flags_event(::dsproc_flags_event const* event) override;
  unsigned int dsproc_timeslot() const final { return static_cast<unsigned>(timeslot_); }

 protected:
  explicit ToneDspSlot(int timeslot) : timeslot_(timeslot) {}

  // The slot no longer holds its timeslot: a tone or ring-back its timer
  // plays ends, the units switch off what the slot switched on, and the
  // number is forgotten, so that the units' alternatives are refused
  // (insufficientResources) and the destroy leaves the units alone.
  void forgetTimeslot();
  // A slot without a timeslot has a new one: the units start on it as on a
  // fresh slot's, with the functions the slot had on when it let the old one
  // go (a tone it played excepted). False, with a line naming them, when the
  // units refuse any.
  bool takeTimeslot(int timeslot);

  // The units' answer to params when its alternative is one of answered;
  // false for any other.
  template <size_t N>
  bool IoctlUnits(const LGCP::IoctlParams::Id (&answered)[N], LGCP::IoctlParams const& params) {
    for (LGCP::IoctlParams::Id id : answered)
      if (params.is(id)) return IoctlUnit(params);
    return false;
  }

 private:
  // The units' answer to any of their alternatives; false for others.
  bool IoctlUnit(LGCP::IoctlParams const& params);

  int timeslot_;
  // What the units had on for the slot when it let its timeslot go.
  Hardware::TonecReceiver::Switched toneWas_;
  Hardware::DSProcReceiver::Switched dspWas_;
};

#endif
