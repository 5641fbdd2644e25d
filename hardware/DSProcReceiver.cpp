/*
 * Forwards a slot's DSP requests to the shared DSProcReceiverService and keeps this receiver's own
 * record of delays, gain and tone filters. The service writes the on/off states and ids itself, as
 * a friend. All receivers sit on one list, which is how a receiver finds out whether another one
 * on its timeslot still needs something. To change timeslot, a caller takes switchedOn first, then
 * calls CleanBeforeDestroy, and calls moveOn once dsproc_timeslot gives the new one.
 */
#include "hardware/DSProcReceiver.h"

#include <algorithm>
#include <iostream>

#include "hardware/DSProcReceiverService.h"

namespace Hardware {

namespace {

// The place of a delays or gain request among all receivers' requests.
uint64_t nextOrder() {
  // Counting starts at 1, so order 0 in a Setting can mean that nothing was asked. A larger number
  // is a later request.
  static uint64_t order = 0;
  return ++order;
}

}  // namespace

Containers::CyclicList& DSProcReceiver::receivers() {
  // Built on the first call, so a receiver constructed during static initialisation already finds
  // a valid head.
  static Containers::CyclicList head;
  return head;
}

DSProcReceiver::DSProcReceiver() : node_(this) { receivers().InsertBefore(&node_); }

DSProcReceiver::~DSProcReceiver() { node_.Unlink(); }

bool DSProcReceiver::configureVAD(const LGCP::VADParams& params) {
  return DSProcReceiverService::instance().configureVAD(dsproc_timeslot(), params);
}

bool DSProcReceiver::enableVAD(bool on) { return DSProcReceiverService::instance().enableVAD(*this, on); }

bool DSProcReceiver::configureSD() { return DSProcReceiverService::instance().configureSD(dsproc_timeslot()); }

bool DSProcReceiver::enableSD(bool on) { return DSProcReceiverService::instance().enableSD(*this, on); }

bool DSProcReceiver::enableBSS(bool on) { return DSProcReceiverService::instance().enableBSS(*this, on); }

bool DSProcReceiver::enableNG(bool on) { return DSProcReceiverService::instance().enableNG(*this, on); }

bool DSProcReceiver::enableMute(bool rx, bool tx) {
  return DSProcReceiverService::instance().enableMute(*this, rx, tx);
}

bool DSProcReceiver::configureDelays(unsigned int rx, unsigned int tx, unsigned int selcal) {
  bool done = DSProcReceiverService::instance().configureDelays(dsproc_timeslot(), rx, tx, selcal);
  delays_ = {Delays{rx, tx, selcal}, nextOrder()};
  return done;
}

bool DSProcReceiver::configureRxGain(int8_t dB) {
  bool done = DSProcReceiverService::instance().configureRxGain(dsproc_timeslot(), dB);
  rxGain_ = {dB, nextOrder()};
  return done;
}

bool DSProcReceiver::configureToneFilter(unsigned int freq, unsigned int enable, int duration_ms, int level_dB) {
  // Narrowed as the service narrows them for the driver, so the record matches what the unit got:
  // an enable of 256 becomes 0 and counts as off.
  const uint16_t f = static_cast<uint16_t>(freq);
  const bool on = static_cast<uint8_t>(enable) != 0;
  // Another receiver of the timeslot still listens on the frequency.
  if (!on && heldByAnother([f](const DSProcReceiver& o) { return o.toneFilterOn(f); })) {
    std::clog << "DSPROC_CONFIGURE TONE FILTER not sent:"
              << " ts=" << dsproc_timeslot() << " freq=" << f << " (on for another receiver)" << std::endl;
    // Only this receiver's record goes; the filter stays on at the unit for the other one.
    forgetToneFilter(f);
    return true;
  }
  if (!DSProcReceiverService::instance().configureToneFilter(dsproc_timeslot(), freq, enable, duration_ms, level_dB))
    return false;
  // The old entry goes first, so setting a frequency again replaces its duration and level and
  // each frequency is listed once. A refused request returns above and leaves the record
  // unchanged.
  forgetToneFilter(f);
  if (on) toneFilters_.push_back(ToneFilter{f, duration_ms, level_dB});
  return true;
}

void DSProcReceiver::forgetToneFilter(uint16_t freq) {
  toneFilters_.erase(std::remove_if(toneFilters_.begin(), toneFilters_.end(),
                                    [freq](const ToneFilter& t) { return t.freq == freq; }),
                     toneFilters_.end());
}

bool DSProcReceiver::disableToneAll() {
  if (!DSProcReceiverService::instance().disableToneAll(*this)) return false;
  toneFilters_.clear();
  return true;
}

bool DSProcReceiver::toneFilterOn(uint32_t freq) const {
  return std::any_of(toneFilters_.begin(), toneFilters_.end(), [freq](const ToneFilter& t) { return t.freq == freq; });
}

void DSProcReceiver::disableOwnToneFilters() {
  if (!heldByAnother([](const DSProcReceiver& o) { return o.anyToneFilter(); })) {
    disableToneAll();
    return;
  }
  // Each of its own, unless another receiver listens on it too.
  const std::vector<ToneFilter> own(toneFilters_);
  // Walks the copy because configureToneFilter erases entries from toneFilters_ on the way.
  for (const ToneFilter& t : own) configureToneFilter(t.freq, 0, 0, 0);
  toneFilters_.clear();
}

void DSProcReceiver::CleanBeforeDestroy() {
  if (vadState_ == 1) disableVAD();
  if (bssState_ == 1) disableBSS();
  if (ngState_ == 1) disableNG();
  // Runs while dsproc_timeslot still answers. The records are cleared next, so a later giveBack
  // for the timeslot no longer counts this receiver's requests.
  DSProcReceiverService::instance().giveBack(dsproc_timeslot(), this);
  delays_ = {};
  rxGain_ = {};
  disableOwnToneFilters();
}

DSProcReceiver::Switched DSProcReceiver::switchedOn() const {
  return Switched{vadState_ == 1, sdState_ == 1, bssState_ == 1, ngState_ == 1, delays_, rxGain_, toneFilters_};
}

bool DSProcReceiver::moveOn(const Switched& was, std::string& refused) {
  // The old states must go first: enableFunction returns at once for a function already marked on,
  // and nothing would be sent for the new timeslot.
  vadState_ = sdState_ = muteRxState_ = muteTxState_ = -1;
  bssState_ = ngState_ = 0;
  vadId_ = sdId_ = bssId_ = ngId_ = muteId_ = 0;
  delays_ = {};
  rxGain_ = {};
  toneFilters_.clear();
  // The string may already hold names from an earlier call, so success is judged by whether it
  // grew here.
  const size_t before = refused.size();
  auto refusedIf = [&](bool failed, const char* name) {
    if (failed) refused += std::string(refused.empty() ? "" : ", ") + name;
  };
  refusedIf(was.vad && !enableVAD(true), "VAD");
  refusedIf(was.sd && !enableSD(true), "SD");
  refusedIf(was.bss && !enableBSS(true), "BSS");
  refusedIf(was.ng && !enableNG(true), "NG");
  const Delays& d = was.delays.value;
  refusedIf(was.delays.set() && !configureDelays(d.rx, d.tx, d.selcal), "delays");
  refusedIf(was.gain.set() && !configureRxGain(was.gain.value), "receive gain");
  for (const ToneFilter& t : was.toneFilters)
    refusedIf(!configureToneFilter(t.freq, 1, t.duration_ms, t.level_dB), "tone filter");
  return refused.size() == before;
}

}  // namespace Hardware
