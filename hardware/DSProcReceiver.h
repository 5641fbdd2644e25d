// Hardware::DSProcReceiver: the mixin a slot inherits to use the DSP unit
// ("/dev/dsp") on its own timeslot: voice activity detection (VAD), signal
// detection (SD), the BSS score, the noise gate (NG), muting, delays, the
// receive gain and tone filters. It keeps each function's state and id and
// receives the unit's events for its timeslot through the callbacks.
//
// A slot gives its timeslot through dsproc_timeslot and calls
// CleanBeforeDestroy before it is destroyed. Receivers are listed from
// construction to destruction. Several may share a timeslot: an event goes
// to each that reports its kind and has its function on (the service's
// route), and a receiver switches off at the unit only what no other
// receiver of its timeslot still has on. Delays and the receive gain are one
// value per timeslot at the unit: each receiver keeps what it asked last,
// and one leaving gives the unit back the values of the receiver that asked
// last, so that the unit is at 0 once the last has left.
#ifndef MOLVANE_HARDWARE_DSPROCRECEIVER_H
#define MOLVANE_HARDWARE_DSPROCRECEIVER_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/Liveness.h"
#include "hardware/CyclicList.h"

namespace LGCP {
class VADParams;
}

// Payloads of the unit's BSS, tone-filter and flags events (the record's
// payload words, in host order).
struct dsproc_bss_event {
  float score;
};
struct dsproc_tone_event {
  uint32_t words[3];
};
struct dsproc_flags_event {
  uint32_t flags;
  uint32_t mask;
};

namespace Hardware {

class DSProcReceiverService;

// Each value -1 when the event says nothing of its direction.
struct DSProcVADEvent {
  int rx;
  int tx;
};

struct DSProcSDEvent {
  int sd_rx;
};

class DSProcReceiver {
 public:
  DSProcReceiver();
  virtual ~DSProcReceiver();
  DSProcReceiver(const DSProcReceiver&) = delete;
  DSProcReceiver& operator=(const DSProcReceiver&) = delete;

  virtual void dsproc_vad_event(const DSProcVADEvent& event) = 0;
  virtual void dsproc_bss_event(const ::dsproc_bss_event* event) = 0;
  virtual void dsproc_sd_event(const DSProcSDEvent& event) = 0;
  virtual void dsproc_tone_flt_event(const ::dsproc_tone_event* event) = 0;
  virtual void dsproc_flags_event(const ::dsproc_flags_event* event) = 0;
  virtual unsigned int dsproc_timeslot() const = 0;
  // Whether the events of a type (Dsp::kEvent*) are reported; on a shared
  // timeslot the unit's records go to the receivers that report them.
  virtual bool dsproc_reports(uint32_t type) const {
    (void)type;
    return true;
  }

  // Each forwards to the service with dsproc_timeslot(); true on success.
  bool configureVAD(const LGCP::VADParams& params);
  bool enableVAD(bool on);
  bool disableVAD() { return enableVAD(false); }
  bool configureSD();
  bool enableSD(bool on);
  bool disableSD() { return enableSD(false); }
  bool enableBSS(bool on);
  bool disableBSS() { return enableBSS(false); }
  bool enableNG(bool on);
  bool disableNG() { return enableNG(false); }
  bool enableMute(bool rx, bool tx);
  bool disableMute() { return enableMute(false, false); }
  // Each remembers the values, whatever the result.
  bool configureDelays(unsigned int rx, unsigned int tx, unsigned int selcal);
  bool configureRxGain(int8_t dB);
  bool configureToneFilter(unsigned int freq, unsigned int enable, int duration_ms, int level_dB);
  bool disableToneAll();

  // Switches off VAD, BSS and NG when on, and the tone filters (all of the
  // timeslot's when no other receiver has one on); what another receiver of
  // the timeslot still has on stays as it is. The unit's delays and gain go
  // to those of the other receiver whose request came last (0 included), or
  // to 0 when none asked (DSProcReceiverService::giveBack).
  void CleanBeforeDestroy();

  // State: -1 not yet set, 0 off, 1 on.
  int vadState() const { return vadState_; }
  uint32_t vadId() const { return vadId_; }
  int bssState() const { return bssState_; }
  uint32_t bssId() const { return bssId_; }
  int ngState() const { return ngState_; }
  uint32_t ngId() const { return ngId_; }
  int sdState() const { return sdState_; }
  uint32_t sdId() const { return sdId_; }
  int muteRxState() const { return muteRxState_; }
  int muteTxState() const { return muteTxState_; }
  uint32_t muteId() const { return muteId_; }
  bool delaysSet() const { return delays_.set(); }
  bool rxGainSet() const { return rxGain_.set(); }
  // Whether a tone filter this receiver switched on listens on freq (on
  // any frequency: anyToneFilter).
  bool toneFilterOn(uint32_t freq) const;
  bool anyToneFilter() const { return !toneFilters_.empty(); }

  // Every live receiver, in the order they were constructed.
  static Containers::CyclicList& receivers();

  // Whether a receiver of timeslot other than except satisfies held.
  template <class Held>
  static bool heldOn(unsigned int timeslot, const DSProcReceiver* except, Held held) {
    return Containers::any<DSProcReceiver>(receivers(), [&](const DSProcReceiver& o) {
      return &o != except && o.dsproc_timeslot() == timeslot && held(o);
    });
  }
  // Whether another receiver of this timeslot satisfies held.
  template <class Held>
  bool heldByAnother(Held held) const {
    return heldOn(dsproc_timeslot(), this, held);
  }

  // Tells the service whether a callback deleted the receiver.
  const Liveness& liveness() const { return liveness_; }

 private:
  friend class DSProcReceiverService;

  // A value the unit keeps per timeslot as this receiver asked it last, and
  // the request's place among every receiver's requests (0: none).
  template <class V>
  struct Setting {
    V value{};
    uint64_t order = 0;
    bool set() const { return !(value == V{}); }
  };
  struct Delays {
    unsigned int rx = 0;
    unsigned int tx = 0;
    unsigned int selcal = 0;
    bool operator==(const Delays& o) const { return rx == o.rx && tx == o.tx && selcal == o.selcal; }
  };
  // A tone filter switched on, as the driver got it.
  struct ToneFilter {
    uint16_t freq;
    int duration_ms;
    int level_dB;
  };

 public:
  // What this receiver has on at the unit, to be switched on again on
  // another timeslot (moveOn).
  struct Switched {
    bool vad = false;
    bool sd = false;
    bool bss = false;
    bool ng = false;
    Setting<Delays> delays;
    Setting<int8_t> gain;
    std::vector<ToneFilter> toneFilters;
  };
  Switched switchedOn() const;
  // For a receiver that let its timeslot go (CleanBeforeDestroy) and now
  // has a new one: starts there afresh and switches on what was has on. The
  // names of those the unit refused go to refused; false when any was.
  bool moveOn(const Switched& was, std::string& refused);

 private:
  // The tone filters this receiver switched on, off at the unit.
  void disableOwnToneFilters();
  // The tone filter on freq is no longer this receiver's.
  void forgetToneFilter(uint16_t freq);

  int vadState_ = -1;
  uint32_t vadId_ = 0;
  int bssState_ = 0;
  uint32_t bssId_ = 0;
  int ngState_ = 0;
  uint32_t ngId_ = 0;
  int sdState_ = -1;
  uint32_t sdId_ = 0;
  int muteRxState_ = -1;
  int muteTxState_ = -1;
  uint32_t muteId_ = 0;
  Setting<Delays> delays_;
  Setting<int8_t> rxGain_;
  std::vector<ToneFilter> toneFilters_;
  Containers::CyclicNode<DSProcReceiver> node_;
  Liveness liveness_;
};

}  // namespace Hardware

#endif
