#include "hardware/DSProcReceiver.h"

#include <algorithm>

#include "hardware/DSProcReceiverService.h"

namespace Hardware {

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
  delaysSet_ = rx != 0 || tx != 0 || selcal != 0;
  return done;
}

bool DSProcReceiver::configureRxGain(int8_t dB) {
  bool done = DSProcReceiverService::instance().configureRxGain(dsproc_timeslot(), dB);
  rxGainSet_ = dB != 0;
  return done;
}

bool DSProcReceiver::configureToneFilter(unsigned int freq, unsigned int enable, int duration_ms, int level_dB) {
  if (!DSProcReceiverService::instance().configureToneFilter(dsproc_timeslot(), freq, enable, duration_ms, level_dB))
    return false;
  const uint16_t f = static_cast<uint16_t>(freq);
  toneFilters_.erase(std::remove(toneFilters_.begin(), toneFilters_.end(), f), toneFilters_.end());
  if (static_cast<uint8_t>(enable)) toneFilters_.push_back(f);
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

void DSProcReceiver::CleanBeforeDestroy() {
  if (vadState_ == 1) disableVAD();
  if (bssState_ == 1) disableBSS();
  if (ngState_ == 1) disableNG();
  if (delaysSet_) configureDelays(0, 0, 0);
  if (rxGainSet_) configureRxGain(0);
  disableToneAll();
}

}  // namespace Hardware
