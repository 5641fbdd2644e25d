/*
 * Drives tones, detectors, rejection and echo cancelling on a receiver's timeslot through
 * TonecReceiverService, and steps dial sequences and the ring-back with one shared timer.
 * Receivers on the same timeslot share its generator, so two flags arbitrate: generatorAsked_
 * marks the one that asked last, generatorOn_ the one whose tone the unit carries. A sequence or
 * cadence that lost the claim keeps its timing but sends nothing. The flags change around the
 * requests in a fixed order, because a refused request must leave the earlier state standing.
 */
#include "hardware/TonecReceiver.h"

#include <iostream>

#include "asn1/schema/TERM.h"
#include "hardware/TonecReceiverService.h"

namespace Hardware {
namespace {

constexpr unsigned kDefaultDialStepMs = 70;
constexpr unsigned short kDefaultDialLevel = 16384;
// Ring-back: 425 Hz alone, 1 s on, 3 s off.
constexpr unsigned short kRingFreq = 425;
constexpr unsigned short kRingLevel = 2048;
constexpr unsigned kRingToneMs = 1000;
constexpr unsigned kRingPauseMs = 3000;

bool validStep(const ASN1::INTEGER& ms) { return ms.getValue() >= 0 && ms.getValue() <= TonecReceiver::kMaxDialStepMs; }

}  // namespace

// Links every living receiver, so that those of one timeslot can find each other.
Containers::CyclicList& TonecReceiver::receivers() {
  static Containers::CyclicList head;
  return head;
}

TonecReceiver::TonecReceiver() : node_(this) { receivers().InsertBefore(&node_); }

// Sends nothing to the unit; CleanBeforeDestroy does the switching off.
TonecReceiver::~TonecReceiver() {
  node_.Unlink();
  timer_.reset();
}

bool TonecReceiver::configureDTMF(const LGCP::DTMFParams& params) {
  return TonecReceiverService::instance().configureDTMF(tonec_timeslot(), params);
}

bool TonecReceiver::enableDTMF(bool on) {
  bool done = TonecReceiverService::instance().enableDTMF(*this, on);
  // The flag follows accepted requests only: after a refused switch-off it stays set, and
  // CleanBeforeDestroy tries again.
  if (done) dtmfOn_ = on;
  return done;
}

bool TonecReceiver::echoCancel(bool on) {
  bool done = TonecReceiverService::instance().echoCancel(tonec_timeslot(), on);
  if (done) echoOn_ = on;
  return done;
}

bool TonecReceiver::enableDTMFReject(bool on) {
  // The timeslot's rejection stays on while another receiver has it on.
  if (!on && heldByAnother([](const TonecReceiver& o) { return o.rejectionOn_; })) {
    std::clog << "DTMF_REJECTION_DISABLE not sent:"
              << " timeslot=" << tonec_timeslot() << " (on for another receiver)" << std::endl;
    // Dropping the flag without a request leaves the switch-off to the last receiver that has
    // rejection on.
    rejectionOn_ = false;
    return true;
  }
  bool done = TonecReceiverService::instance().enableDTMFReject(tonec_timeslot(), on);
  if (done) rejectionOn_ = on;
  return done;
}

bool TonecReceiver::enableToneGenerator(unsigned short f1, unsigned short f2, unsigned short level1,
                                        unsigned short level2) {
  return take(f1, f2, level1, level2);
}

// Sends the tone first and claims afterwards, so a refusal changes no flag on any receiver.
bool TonecReceiver::take(unsigned short f1, unsigned short f2, unsigned short level1, unsigned short level2) {
  if (!generate(f1, f2, level1, level2)) return false;
  askGenerator();
  carry();
  return true;
}

// Makes this receiver the only claimant of its timeslot. Another's running timer is not stopped;
// its play() calls just become silent.
void TonecReceiver::askGenerator() {
  for (Containers::CyclicList* node : receivers()) {
    TonecReceiver* o = Containers::offset<TonecReceiver>(node);
    if (o != this && o->tonec_timeslot() == tonec_timeslot()) o->generatorAsked_ = false;
  }
  generatorAsked_ = true;
}

bool TonecReceiver::sound(unsigned short f1, unsigned short f2, unsigned short level1, unsigned short level2) {
  if (!generate(f1, f2, level1, level2)) return false;
  carry();
  return true;
}

void TonecReceiver::carry() {
  // The unit carries this receiver's tone now, no other's.
  for (Containers::CyclicList* node : receivers()) {
    TonecReceiver* o = Containers::offset<TonecReceiver>(node);
    if (o != this && o->tonec_timeslot() == tonec_timeslot()) o->generatorOn_ = false;
  }
  generatorOn_ = true;
}

bool TonecReceiver::generate(unsigned short f1, unsigned short f2, unsigned short level1, unsigned short level2) {
  return TonecReceiverService::instance().enableToneGenerator(tonec_timeslot(), f1, f2, level1, level2);
}

// A lost claim skips the request but not the caller's timer step, so a dial sequence still reaches
// its end and reports completion.
void TonecReceiver::play(unsigned short f1, unsigned short f2, unsigned short level1, unsigned short level2) {
  if (generatorAsked_) sound(f1, f2, level1, level2);
}

// Four zeros switch the generator off, unlike 1000/1000 at level 0, which keeps it held but
// silent. The claim goes even when the request fails, while generatorOn_ stays set, so a later
// call may still try again.
bool TonecReceiver::switchOff() {
  generatorAsked_ = false;
  bool done = generate(0, 0, 0, 0);
  if (done) generatorOn_ = false;
  return done;
}

void TonecReceiver::stopTimer() {
  timer_.reset();
  dialling_ = false;
  generatorAsked_ = false;
}

bool TonecReceiver::configureIVA(const LGCP::IVAParams& params) {
  return TonecReceiverService::instance().configureIVA(*this, params);
}

bool TonecReceiver::enableIVA(bool on) {
  bool done = TonecReceiverService::instance().enableIVA(*this, on);
  if (done) ivaOn_ = on;
  return done;
}

int TonecReceiver::translateSelcal(const TERM::SelcalCommand& command) {
  return TonecReceiverService::instance().translateSelcal(*this, command);
}

// The holder may always act, and nobody else may while another holds the generator. With no other
// holder, an idle receiver may act too, since it has no timer running.
bool TonecReceiver::mayTouchGenerator() const {
  if (generatorOn_) return true;
  if (heldByAnother([](const TonecReceiver& o) { return o.generatorOn_; })) return false;
  // A sequence or cadence that runs without having asked last lost the
  // generator to another's request.
  return generatorAsked_ || !timer_.is_set();
}

bool TonecReceiver::enableSilence() {
  if (!mayTouchGenerator()) return false;
  return enableToneGenerator(1000, 1000, 0, 0);
}

bool TonecReceiver::disableToneGenerator(bool force) {
  // Without force only a dial sequence is ended; a ring-back goes on and the call returns false.
  if (!force && !dialling_) return false;
  // Must be worked out before stopTimer(), which clears the claim and the timer that
  // mayTouchGenerator() reads.
  const bool mine = mayTouchGenerator();
  // Whatever runs the timer (a dial sequence or the ring-back) ends here.
  stopTimer();
  if (!mine) {
    std::clog << "DTMF_DIAL off not sent:"
              << " timeslot=" << tonec_timeslot() << " (taken by another receiver)" << std::endl;
    return true;
  }
  return switchOff();
}

bool TonecReceiver::validDial(const LGCP::TranslateDtmfParams& params) {
  // A longer step would push the loop's timers past its two-hour limit.
  return (!params.has_toneDuration() || validStep(params.get_toneDuration())) &&
         (!params.has_pauseDuration() || validStep(params.get_pauseDuration()));
}

bool TonecReceiver::translateDTMF(const LGCP::TranslateDtmfParams& params) {
  if (!validDial(params)) return false;
  // The current tone or pause keeps its time, and the new list's first digit follows at the end of
  // the pause. An empty new list ends the sequence there.
  if (dialling_) {
    // The running sequence goes on with the new list.
    dialParams_ = params;
    return true;
  }
  if (params.get_digits().empty()) {
    // Nothing to play: the generator goes off at once.
    dialParams_ = params;
    dialling_ = true;
    // The claim lets endSequence() send the switch-off, unless another receiver holds the
    // generator.
    askGenerator();
    return endSequence();
  }
  // The first tone goes before anything changes: a refused one starts no
  // sequence and leaves what ran.
  LGCP::TranslateDtmfParams was = dialParams_;
  dialParams_ = params;
  const Tone tone = nextDigit();
  if (!take(tone.f1, tone.f2, tone.level1, tone.level2)) {
    dialParams_ = was;
    return false;
  }
  dialling_ = true;
  // With two digits and default steps: tone at 0 ms, silence at 70, second tone at 140, silence at
  // 210, and the end with tone_gen_complete() at 280.
  timer_.set(tone.ms, &TonecReceiver::onToneFinished, this);
  return true;
}

// Removes the first digit from dialParams_, so the list must not be empty. Each level defaults on
// its own: with amp1 alone given, level2 is still 16384.
TonecReceiver::Tone TonecReceiver::nextDigit() {
  auto& digits = dialParams_.get_digits();
  Tone tone;
  tone.f1 = static_cast<unsigned short>(digits.begin()->get_freq1().getValue());
  tone.f2 = static_cast<unsigned short>(digits.begin()->get_freq2().getValue());
  digits.erase(digits.begin());
  tone.level1 =
      dialParams_.has_amp1() ? static_cast<unsigned short>(dialParams_.get_amp1().getValue()) : kDefaultDialLevel;
  tone.level2 =
      dialParams_.has_amp2() ? static_cast<unsigned short>(dialParams_.get_amp2().getValue()) : kDefaultDialLevel;
  tone.ms = dialParams_.has_toneDuration() ? static_cast<unsigned>(dialParams_.get_toneDuration().getValue())
                                           : kDefaultDialStepMs;
  return tone;
}

// Ownership is read before stopTimer() clears the claim. tone_gen_complete() comes last, when
// dialling_ is already false, so a sequence begun from it starts afresh; no member is read after
// it.
bool TonecReceiver::endSequence() {
  // Off unless another asked after: held, or asked and held by no other.
  const bool mine =
      generatorOn_ || (generatorAsked_ && !heldByAnother([](const TonecReceiver& o) { return o.generatorOn_; }));
  stopTimer();
  const bool off = !mine || switchOff();
  tone_gen_complete();
  return off;
}

void TonecReceiver::onPauseFinished(Timer*) {
  if (dialParams_.get_digits().empty()) {
    endSequence();
    return;
  }
  const Tone tone = nextDigit();
  play(tone.f1, tone.f2, tone.level1, tone.level2);
  timer_.set(tone.ms, &TonecReceiver::onToneFinished, this);
}

void TonecReceiver::onToneFinished(Timer*) {
  // Silence rather than off, so this receiver keeps holding the generator between digits.
  play(1000, 1000, 0, 0);
  const unsigned ms = dialParams_.has_pauseDuration()
                          ? static_cast<unsigned>(dialParams_.get_pauseDuration().getValue())
                          : kDefaultDialStepMs;
  timer_.set(ms, &TonecReceiver::onPauseFinished, this);
}

bool TonecReceiver::activateAudibleCall() {
  // The first tone goes before anything changes: a refused one starts no
  // cadence and leaves what ran.
  if (!take(kRingFreq, 0, kRingLevel, kRingLevel)) return false;
  // The cadence takes the timer over, which ends a running dial sequence.
  dialling_ = false;
  timer_.set(kRingToneMs, &TonecReceiver::onRingToneFinished, this);
  return true;
}

void TonecReceiver::ringTone() {
  play(kRingFreq, 0, kRingLevel, kRingLevel);
  timer_.set(kRingToneMs, &TonecReceiver::onRingToneFinished, this);
}

// Tone and pause re-arm each other, giving a 4 s period that runs until the timer is stopped or
// taken over.
void TonecReceiver::onRingToneFinished(Timer*) {
  play(1000, 1000, 0, 0);
  timer_.set(kRingPauseMs, &TonecReceiver::onRingPauseFinished, this);
}

void TonecReceiver::onRingPauseFinished(Timer*) { ringTone(); }

bool TonecReceiver::cancelAudibleCall() {
  // Dialling and ring-back share the timer, so a running dial sequence means no cadence is left to
  // cancel.
  if (dialling_) return true;
  return disableToneGenerator(true);
}

// The timer stops first so that no step can sound a tone again. The generator is touched only
// while this receiver holds it; a tone that another has since replaced is left alone.
void TonecReceiver::CleanBeforeDestroy() {
  stopTimer();
  if (generatorOn_) {
    generate(1000, 1000, 0, 0);
    switchOff();
  }
  if (dtmfOn_) disableDTMF();
  if (ivaOn_) enableIVA(false);
  if (rejectionOn_) enableDTMFReject(false);
}

// Clears the flags without sending switch-offs, then requests again what was records as on. Tones,
// dial sequences and ring-back are not restarted. Refused functions are appended to refused:
// starting empty, a refused IVA detector and echo canceller give "IVA detector, echo canceller"
// and false.
bool TonecReceiver::moveOn(const Switched& was, std::string& refused) {
  stopTimer();
  dtmfActive_ = ivaActive_ = false;
  detectorId_ = 0;
  dtmfOn_ = ivaOn_ = rejectionOn_ = echoOn_ = false;
  generatorOn_ = false;
  // The caller may pass text already collected, so success means that nothing was added, not that
  // the string is empty.
  const size_t before = refused.size();
  auto refusedIf = [&](bool failed, const char* name) {
    if (failed) refused += std::string(refused.empty() ? "" : ", ") + name;
  };
  refusedIf(was.dtmf && !enableDTMF(true), "DTMF detector");
  refusedIf(was.iva && !enableIVA(true), "IVA detector");
  refusedIf(was.rejection && !enableDTMFReject(true), "DTMF rejection");
  refusedIf(was.echo && !echoCancel(true), "echo canceller");
  return refused.size() == before;
}

}  // namespace Hardware
