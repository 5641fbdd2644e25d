#include "hardware/DSProcReceiver.h"

#include <algorithm>
#include <iostream>

#include "hardware/DSProcReceiverService.h"

namespace Hardware {

namespace {

// The place of a delays or gain request among all receivers' requests.
uint64_t nextOrder() {
  static uint64_t order = 0;
  return ++order;
}

}  // namespace

Containers::CyclicList& DSProcReceiver::receivers() {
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
  const uint16_t f = static_cast<uint16_t>(freq);
  const bool on = static_cast<uint8_t>(enable) != 0;
  // Another receiver of the timeslot still listens on the frequency.
  if (!on && heldByAnother([f](const DSProcReceiver& o) { return o.toneFilterOn(f); })) {
    std::clog << "DSPROC_CONFIGURE TONE FILTER not sent:"
              << " ts=" << dsproc_timeslot() << " freq=" << f << " (on for another receiver)" << std::endl;
    toneFilters_.erase(std::remove(toneFilters_.begin(), toneFilters_.end(), f), toneFilters_.end());
    return true;
  }
  if (!DSProcReceiverService::instance().configureToneFilter(dsproc_timeslot(), freq, enable, duration_ms, level_dB))
    return false;
  toneFilters_.erase(std::remove(toneFilters_.begin(), toneFilters_.end(), f), toneFilters_.end());
  if (on) toneFilters_.push_back(f);
  return true;
}

bool DSProcReceiver::disableToneAll() {
  if (!DSProcReceiverService::instance().disableToneAll(*this)) return false;
  toneFilters_.clear();
  return true;
}

bool DSProcReceiver::toneFilterOn(uint32_t freq) const {
  return std::find(toneFilters_.begin(), toneFilters_.end(), freq) != toneFilters_.end();
}

void DSProcReceiver::disableOwnToneFilters() {
  if (!heldByAnother([](const DSProcReceiver& o) { return o.anyToneFilter(); })) {
    disableToneAll();
    return;
  }
  // Each of its own, unless another receiver listens on it too.
  const std::vector<uint16_t> own(toneFilters_);
  for (uint16_t f : own) configureToneFilter(f, 0, 0, 0);
  toneFilters_.clear();
}

void DSProcReceiver::CleanBeforeDestroy() {
  if (vadState_ == 1) disableVAD();
  if (bssState_ == 1) disableBSS();
  if (ngState_ == 1) disableNG();
  DSProcReceiverService::instance().giveBack(dsproc_timeslot(), this);
  delays_ = {};
  rxGain_ = {};
  disableOwnToneFilters();
}

}  // namespace Hardware
