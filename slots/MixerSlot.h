// The mixer slots. Mixer::TdmInput stands for one TDM input of a mixer
// unit: it is connected as a receiver on the TDM switch and may feed a
// summator output of the unit. Mixer::TdmOutput stands for one output of a
// unit, summing the inputs it was created with, and is connected as a
// source. Both carry the tone and DSP units on their timeslot. Neither
// announces a stream when created: its first connection does.
#ifndef MOLVANE_SLOTS_MIXERSLOT_H
#define MOLVANE_SLOTS_MIXERSLOT_H

#include "hardware/DSProcReceiver.h"
#include "hardware/TonecReceiver.h"
#include "slots/Slot.h"

namespace Mixer {

class Mixer;

// The base of both kinds.
class MixerSlot : public Slot {};

class TdmInput : public MixerSlot, private Hardware::TonecReceiver, private Hardware::DSProcReceiver {
 public:
  TdmInput(Mixer& mixer, int input, int timeslot);
  ~TdmInput() override;

  bool IOnInputStream() override { return true; }
  int IGetReceiveChannel() override { return timeslot_; }
  bool IBeforeDestroy() override;
  bool Ioctl(LGCP::IoctlParams const& params) override;
  const char* GetName() const override { return "mixer tdm input"; }

  void tonec_event(Hardware::TonecReceiver::Params const& params) override;
  unsigned int tonec_timeslot() const override { return static_cast<unsigned>(timeslot_); }
  void dsproc_vad_event(Hardware::DSProcVADEvent const& event) override;
  void dsproc_bss_event(::dsproc_bss_event const* event) override;
  void dsproc_sd_event(Hardware::DSProcSDEvent const& event) override;
  void dsproc_tone_flt_event(::dsproc_tone_event const* event) override;
  void dsproc_flags_event(::dsproc_flags_event const* event) override;
  unsigned int dsproc_timeslot() const override { return static_cast<unsigned>(timeslot_); }

  void setSummator(int output) {
    summator_ = output;
    hasSummator_ = true;
  }
  using Hardware::TonecReceiver::dialling;
  using Hardware::TonecReceiver::disableToneGenerator;
  using Hardware::TonecReceiver::echoCancel;
  using Hardware::TonecReceiver::enableSilence;

  Mixer& mixer() const { return mixer_; }
  int input() const { return input_; }
  int timeslot() const { return timeslot_; }
  bool hasSummator() const { return hasSummator_; }
  int summator() const { return summator_; }

 private:
  Mixer& mixer_;
  int input_;
  int timeslot_;
  bool hasSummator_ = false;
  int summator_ = -1;
};

class TdmOutput : public MixerSlot, private Hardware::TonecReceiver, private Hardware::DSProcReceiver {
 public:
  TdmOutput(Mixer& mixer, int output, int timeslot);
  ~TdmOutput() override;

  bool IOnOutputStream() override { return true; }
  int IGetTransmitChannel() override { return timeslot_; }
  bool IBeforeDestroy() override;
  bool Ioctl(LGCP::IoctlParams const& params) override;
  const char* GetName() const override { return "mixer tdm output"; }

  // Tone, VAD, BSS and SD events are not reported.
  void tonec_event(Hardware::TonecReceiver::Params const&) override {}
  unsigned int tonec_timeslot() const override { return static_cast<unsigned>(timeslot_); }
  void tone_gen_complete() override;
  void dsproc_vad_event(Hardware::DSProcVADEvent const&) override {}
  void dsproc_bss_event(::dsproc_bss_event const*) override {}
  void dsproc_sd_event(Hardware::DSProcSDEvent const&) override {}
  void dsproc_tone_flt_event(::dsproc_tone_event const* event) override;
  void dsproc_flags_event(::dsproc_flags_event const* event) override;
  unsigned int dsproc_timeslot() const override { return static_cast<unsigned>(timeslot_); }

  using Hardware::TonecReceiver::dialling;
  using Hardware::TonecReceiver::disableToneGenerator;
  using Hardware::TonecReceiver::enableSilence;

  Mixer& mixer() const { return mixer_; }
  int output() const { return output_; }
  int timeslot() const { return timeslot_; }

 private:
  Mixer& mixer_;
  int output_;
  int timeslot_;
};

}  // namespace Mixer

#endif
