// The mixer slots. Mixer::TdmInput stands for one TDM input of a mixer
// unit: it is connected as a receiver on the TDM switch and may feed a
// summator output of the unit. Mixer::TdmOutput stands for one output of a
// unit, summing the inputs it was created with (and those live input slots
// are summed into), and is connected as a source. Both carry the tone and
// DSP units on their timeslot. Neither announces a stream when created: its
// first connection does.
#ifndef MOLVANE_SLOTS_MIXERSLOT_H
#define MOLVANE_SLOTS_MIXERSLOT_H

#include <cstdint>
#include <utility>
#include <vector>

#include "hardware/DspDevice.h"
#include "slots/ToneDspSlot.h"

namespace Mixer {

class Mixer;

// One input an output sums, at its gain.
struct Sum {
  int tdm;
  int32_t gain;
};

// The base of both kinds: the mixer unit and the timeslot the units work on.
class MixerSlot : public ToneDspSlot {
 public:
  Mixer& mixer() const { return mixer_; }

 protected:
  MixerSlot(Mixer& mixer, int timeslot) : ToneDspSlot(timeslot), mixer_(mixer) {}

  // The "delays" ioctl: rx and tx to the DSP unit; a mixer has no SELCAL
  // delay (logged, and 0 given). A delay its field cannot hold is refused.
  bool ioctlDelays(LGCP::Delays const& delays);
  // At destroy: the timeslot's output off, unless another slot of the unit
  // is on the timeslot (an input there may still be fed through it).
  void switchOff();

 private:
  Mixer& mixer_;
};

class TdmInput : public MixerSlot {
 public:
  TdmInput(Mixer& mixer, int input, int timeslot) : MixerSlot(mixer, timeslot), input_(input) {}

  bool IOnInputStream() override { return true; }
  int IGetReceiveChannel() override { return timeslot(); }
  bool IBeforeDestroy() override;
  bool Ioctl(LGCP::IoctlParams const& params) override;
  const char* GetName() const override { return "mixer tdm input"; }

  // Summed into output: set once the driver took the addition.
  void setSummator(int output) {
    summator_ = output;
    hasSummator_ = true;
  }
  using Hardware::TonecReceiver::dialling;
  using Hardware::TonecReceiver::disableToneGenerator;
  using Hardware::TonecReceiver::echoCancel;
  using Hardware::TonecReceiver::enableSilence;

  int input() const { return input_; }
  bool hasSummator() const { return hasSummator_; }
  int summator() const { return summator_; }

 private:
  int input_;
  bool hasSummator_ = false;
  int summator_ = -1;
};

class TdmOutput : public MixerSlot {
 public:
  TdmOutput(Mixer& mixer, int output, int timeslot) : MixerSlot(mixer, timeslot), output_(output) {}

  bool IOnOutputStream() override { return true; }
  int IGetTransmitChannel() override { return timeslot(); }
  bool IBeforeDestroy() override;
  bool Ioctl(LGCP::IoctlParams const& params) override;
  const char* GetName() const override { return "mixer tdm output"; }

  // Tone, VAD, BSS and SD events are not reported; the end of a dial
  // sequence and tone-filter events are. On a timeslot it shares, the units'
  // records go to a receiver that reports them, flags (the VAD state) too.
  void tonec_event(Hardware::TonecReceiver::Params const&) override {}
  bool tonec_reports() const override { return false; }
  void tone_gen_complete() override;
  void dsproc_vad_event(Hardware::DSProcVADEvent const&) override {}
  void dsproc_bss_event(::dsproc_bss_event const*) override {}
  void dsproc_sd_event(Hardware::DSProcSDEvent const&) override {}
  bool dsproc_reports(uint32_t type) const override { return type == Dsp::kEventToneFilter; }

  using Hardware::TonecReceiver::dialling;
  using Hardware::TonecReceiver::disableToneGenerator;
  using Hardware::TonecReceiver::enableSilence;

  int output() const { return output_; }
  // What its create's input list sums (its own TDM input when the list is
  // empty), in the list's order.
  std::vector<Sum> const& sums() const { return sums_; }
  void setSums(std::vector<Sum> sums) { sums_ = std::move(sums); }

 private:
  int output_;
  std::vector<Sum> sums_;
};

}  // namespace Mixer

#endif
