#include "sim/WatchdogModel.h"

#include "core/MuxTime.h"

namespace Sim {

WatchdogModel::WatchdogModel() : DeviceModel(kPath) {}

std::vector<std::string> WatchdogModel::texts() const {
  std::vector<std::string> out;
  for (const Write& w : writes_) out.push_back(w.text);
  return out;
}

uint32_t WatchdogModel::longestGap() const {
  uint32_t longest = 0;
  bool running = false;
  uint32_t last = 0;
  for (const Write& w : writes_) {
    if (running) {
      uint32_t gap = w.when - last;  // modulo 2^32: the millisecond clock wraps
      if (gap > longest) longest = gap;
    }
    if (w.text == "START") running = true;
    if (w.text == "STOP") running = false;
    last = w.when;
  }
  return longest;
}

// Any bytes are taken; only "START" and "STOP" change the state.
ssize_t WatchdogModel::onWrite(OpenFile&, const uint8_t* data, size_t len) {
  Write w{std::string(reinterpret_cast<const char*>(data), len), Mux::milliseconds()};
  if (w.text == "START") state_ = State::Started;
  if (w.text == "STOP") state_ = State::Stopped;
  writes_.push_back(std::move(w));
  return static_cast<ssize_t>(len);
}

}  // namespace Sim
