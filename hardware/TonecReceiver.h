// Hardware::TonecReceiver: the mixin a slot inherits to use the tone unit
// ("/dev/dtmf") on its own timeslot. It keeps what the slot switched on, the
// DTMF detector's id, the running dial sequence and the ring-back cadence,
// and receives the unit's events for its timeslot through tonec_event.
//
// A slot gives its timeslot through tonec_timeslot, calls the operations
// below from its commands and calls CleanBeforeDestroy before it is
// destroyed. Receivers are listed from construction to destruction. Several
// may share a timeslot: an event goes to each that reports events and whose
// detector it is (the service's route), and a receiver switches off at the
// unit only what no other receiver of its timeslot still has on.
//
// The timeslot's tone generator carries the tone of the receiver whose
// request took it last: a steady tone, the start of a dial sequence or of
// the ring-back. A receiver holds it only once the unit took its request; a
// refused one takes it from nobody, and its sequence or cadence asks again
// with its next step. The steps of a sequence or cadence another receiver
// asked after go on mute to their end (a sequence still completes), and
// what the other took is not given back. A receiver switches the generator
// off only while no other receiver's tone is on it and no sequence or
// cadence of its own runs on mute, and leaves it silent and off when it
// goes while it carries its tone.
#ifndef MOLVANE_HARDWARE_TONECRECEIVER_H
#define MOLVANE_HARDWARE_TONECRECEIVER_H

#include <cstdint>
#include <string>

#include "asn1/schema/LGCP.h"
#include "core/Liveness.h"
#include "core/Timer.h"
#include "hardware/CyclicList.h"

namespace TERM {
class SelcalCommand;
}

namespace Hardware {

class TonecReceiverService;

class TonecReceiver {
 public:
  // What an event record tells the receiver.
  struct Params {
    uint32_t code;
    uint32_t timestamp;
  };

  // Longest tone or pause a dial sequence accepts, in milliseconds.
  static constexpr int kMaxDialStepMs = 7200000;

  TonecReceiver();
  virtual ~TonecReceiver();
  TonecReceiver(const TonecReceiver&) = delete;
  TonecReceiver& operator=(const TonecReceiver&) = delete;

  virtual void tonec_event(const Params& params) = 0;
  virtual unsigned int tonec_timeslot() const = 0;
  // A dial sequence has played its last tone.
  virtual void tone_gen_complete() {}
  // Whether tonec_event reports; on a shared timeslot the unit's records go
  // to the receivers that do.
  virtual bool tonec_reports() const { return true; }

  // Each forwards to the service with tonec_timeslot(); true on success.
  bool configureDTMF(const LGCP::DTMFParams& params);
  bool enableDTMF(bool on);
  bool disableDTMF() { return enableDTMF(false); }
  bool echoCancel(bool on);
  bool enableDTMFReject(bool on);
  // Takes the timeslot's generator for this receiver's tone.
  bool enableToneGenerator(unsigned short f1, unsigned short f2, unsigned short level1, unsigned short level2);
  bool configureIVA(const LGCP::IVAParams& params);
  bool enableIVA(bool on);
  // -1 when it was not sent (fewer than 4 signs) or the unit refused it.
  int translateSelcal(const TERM::SelcalCommand& command);

  // 1000 Hz and 1000 Hz at level 0; nothing (false) while another receiver
  // has the generator (mayTouchGenerator).
  bool enableSilence();
  // Ends a running dial sequence or ring-back cadence and switches the
  // generator off, unless another receiver has it (then true with a line
  // and no request). With force false and no dial sequence running, does
  // nothing and returns false.
  bool disableToneGenerator(bool force);

  // Plays the digit list of params as dual tones, each followed by a pause;
  // a sequence already running goes on with the new list. Returns false,
  // and changes nothing, when params is not validDial, or when the unit
  // refuses the first tone of a new sequence (for an empty list, the off).
  bool translateDTMF(const LGCP::TranslateDtmfParams& params);
  // No tone or pause duration negative or longer than kMaxDialStepMs.
  static bool validDial(const LGCP::TranslateDtmfParams& params);

  // Ring-back (wait tone): 425 Hz for 1 s, silence for 3 s, without end.
  // False, and nothing changed, when the unit refuses the first tone.
  bool activateAudibleCall();
  // Ends the ring-back (false when the unit refuses the generator's off);
  // does nothing while a dial sequence runs.
  bool cancelAudibleCall();

  // Ends its dial sequence or cadence, leaves the generator silent and off
  // while it carries this receiver's tone, and switches off what this
  // receiver switched on and no other receiver of its timeslot still has on.
  void CleanBeforeDestroy();

  // What this receiver has on at the unit, to be switched on again on
  // another timeslot (moveOn).
  struct Switched {
    bool dtmf = false;
    bool iva = false;
    bool rejection = false;
    bool echo = false;
  };
  Switched switchedOn() const { return Switched{dtmfOn_, ivaOn_, rejectionOn_, echoOn_}; }
  // For a receiver that let its timeslot go (CleanBeforeDestroy) and now
  // has a new one: starts there afresh and switches on what was has on. The
  // names of those the unit refused go to refused; false when any was.
  bool moveOn(const Switched& was, std::string& refused);

  // State, for the service and for tests.
  bool dtmfActive() const { return dtmfActive_; }
  bool ivaActive() const { return ivaActive_; }
  // Events are taken while either detector is on.
  bool detectorActive() const { return dtmfActive_ || ivaActive_; }
  uint32_t detectorId() const { return detectorId_; }
  bool dialling() const { return dialling_; }
  bool dtmfOn() const { return dtmfOn_; }
  bool ivaOn() const { return ivaOn_; }
  bool rejectionOn() const { return rejectionOn_; }
  const Timer& timer() const { return timer_; }

  // Every live receiver, in the order they were constructed.
  static Containers::CyclicList& receivers();

  // Whether another receiver of this timeslot satisfies held.
  // Whether a receiver of timeslot other than except has held true.
  template <class Held>
  static bool heldOn(unsigned int timeslot, const TonecReceiver* except, Held held) {
    return Containers::any<TonecReceiver>(receivers(), [&](const TonecReceiver& o) {
      return &o != except && o.tonec_timeslot() == timeslot && held(o);
    });
  }
  template <class Held>
  bool heldByAnother(Held held) const {
    return heldOn(tonec_timeslot(), this, held);
  }

  // Tells the service whether a callback deleted the receiver.
  const Liveness& liveness() const { return liveness_; }

 private:
  friend class TonecReceiverService;

  void onPauseFinished(Timer*);
  // The sequence is over: the generator off unless another took it, and
  // tone_gen_complete. False when the unit refused the off.
  bool endSequence();
  void onToneFinished(Timer*);
  void onRingToneFinished(Timer*);
  void onRingPauseFinished(Timer*);
  void ringTone();
  // False while the generator carries another receiver's tone, or while a
  // sequence or cadence of this one runs on mute since another asked after.
  bool mayTouchGenerator() const;
  // This receiver's request is the timeslot's last: another's sequence or
  // cadence goes on mute.
  void askGenerator();
  // A new tone, sequence or cadence: the request first; once the unit took
  // it, this receiver asked last and the generator carries its tone.
  bool take(unsigned short f1, unsigned short f2, unsigned short level1, unsigned short level2);
  // The generator carries this receiver's tone and no other's.
  void carry();
  // One digit of a dial sequence, taken off the front of dialParams_.
  struct Tone {
    unsigned short f1 = 0, f2 = 0, level1 = 0, level2 = 0;
    unsigned ms = 0;
  };
  Tone nextDigit();
  // The request; once the unit took it, the generator carries this
  // receiver's tone and no other's.
  bool sound(unsigned short f1, unsigned short f2, unsigned short level1, unsigned short level2);
  // The service's request, with no check.
  bool generate(unsigned short f1, unsigned short f2, unsigned short level1, unsigned short level2);
  // A step of this receiver's sequence or cadence: only while no other
  // receiver asked for the generator after it.
  void play(unsigned short f1, unsigned short f2, unsigned short level1, unsigned short level2);
  // All four zero; the generator is nobody's once done, and this receiver
  // asks for it no more.
  bool switchOff();
  // Ends the sequence or cadence that runs the timer.
  void stopTimer();

  // Set by the service when it switches the DTMF or the IVA detector.
  bool dtmfActive_ = false;
  bool ivaActive_ = false;
  Timer timer_;
  bool dialling_ = false;
  uint32_t detectorId_ = 0;
  LGCP::TranslateDtmfParams dialParams_;
  Containers::CyclicNode<TonecReceiver> node_;
  bool ivaOn_ = false;
  bool dtmfOn_ = false;
  bool rejectionOn_ = false;
  bool echoOn_ = false;
  // The timeslot's generator carries this receiver's tone: the unit took
  // its last request.
  bool generatorOn_ = false;
  // This receiver's steady tone, sequence or cadence is the timeslot's last
  // request for the generator.
  bool generatorAsked_ = false;
  Liveness liveness_;
};

}  // namespace Hardware

#endif
