// WatchdogModel: the board's hardware watchdog ("/dev/misc/gw-wd"). The
// daemon writes "START" when its loop starts, "PING" to keep it alive and
// "STOP" when the loop ends. The model records every write with its time
// (Mux::milliseconds) and whether the watchdog is running, so tests can
// check that the loop never left it unfed for too long.
#ifndef MOLVANE_SIM_WATCHDOGMODEL_H
#define MOLVANE_SIM_WATCHDOGMODEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/DeviceModel.h"

namespace Sim {

class WatchdogModel : public DeviceModel {
 public:
  static constexpr const char* kPath = "/dev/misc/gw-wd";

  enum class State { Stopped, Started };

  struct Write {
    std::string text;  // the bytes written, exactly
    uint32_t when;     // Mux::milliseconds() of the write
  };

  WatchdogModel();

  State state() const { return state_; }
  // The writes, oldest first (the newest, within the request log's bound).
  const std::vector<Write>& writes() const { return writes_; }
  std::vector<std::string> texts() const;
  // The longest time between two writes while started (START to STOP
  // included); 0 with fewer than two such writes. It counts every write,
  // also those the bounded list of writes no longer holds.
  uint32_t longestGap() const { return longest_; }
  // The longest gap counts afresh from the gap open now, which counts whole.
  void restartLongestGap() { longest_ = 0; }

  // A bite: while started, no write came for longer than the timeout.
  struct Bite {
    uint32_t when;  // the time the timeout ran out
    uint32_t gap;   // the gap it ended (up to now for one still open)
  };
  // The timeout of the bite, ms; 0 (the default): it never bites.
  void setTimeout(uint32_t ms) { timeout_ = ms; }
  uint32_t timeout() const { return timeout_; }
  // The bites so far, a gap still open past the timeout included.
  const std::vector<Bite>& bites();

  // A write's text, quoted.
  std::string reading(const Request& r) const override;
  // Control socket: "state" (get: started|stopped); "longest-gap" (get:
  // ms; set 0: counts afresh, the gap open then counted whole when it
  // ends); "timeout" (set, get: ms, 0 none); "bites" (get: "<when>:<gap>"
  // per bite, separated by spaces).
  std::vector<Property> properties() override;

 protected:
  ssize_t onWrite(OpenFile& file, const uint8_t* data, size_t len) override;

 private:
  State state_ = State::Stopped;
  std::vector<Write> writes_;  // bounded as the request log
  uint32_t last_ = 0;          // the time of the last write
  uint32_t longest_ = 0;
  uint32_t timeout_ = 0;
  std::vector<Bite> bites_;
  bool openBite_ = false;  // bites_.back() is the gap still open
  // Counts the gap since the last write up to now as a bite when it is one.
  void checkBite(uint32_t now);
};

}  // namespace Sim

#endif
