// DspModel: the board's DSP-unit driver "/dev/dsp". One board state behind
// every open file: per timeslot, the functions switched on (function bits)
// with the id each was given, and the last parameters configured for each
// function. DSPROC_VERSION answers the VAD interface version (2 unless a
// test sets another). The model raises the unit's 24-byte event records:
// VAD, SD, BSS, tone-filter and flags events with the ids the daemon gave,
// or any record a test builds.
//
// Every request is kept in the request log with its record as the daemon
// passed it; calls() decodes that log.
#ifndef MOLVANE_SIM_DSPMODEL_H
#define MOLVANE_SIM_DSPMODEL_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hardware/DspDevice.h"
#include "sim/DeviceModel.h"

namespace Sim {

class DspModel : public DeviceModel {
 public:
  static constexpr const char* kPath = "/dev/dsp";

  struct Channel {
    uint32_t enabled = 0;              // function bits switched on
    std::map<uint32_t, uint32_t> ids;  // function bit -> id of its last enable
    // Function bit -> the 12 parameter bytes of its last DSPROC_CONFIGURE.
    std::map<uint32_t, std::vector<uint8_t>> params;
    uint32_t id(uint32_t bit) const {
      auto it = ids.find(bit);
      return it == ids.end() ? 0 : it->second;
    }
  };

  DspModel();

  // The name of a request number ("DSPROC_ENABLE"), "?" for others.
  static const char* name(unsigned long request);
  // One logged request as text, e.g. "DSPROC_ENABLE ts=5 id=1 fn=1",
  // "DSPROC_CONFIGURE ts=5 fn=64 params=fd0000000000000000000000",
  // "DSPROC_DISABLE ts=5 id=0 fn=128 = -1 errno 19".
  static std::string decode(const Request& r);

  void setVadVersion(int version) { vadVersion_ = version; }
  int vadVersion() const { return vadVersion_; }

  Channel channel(uint32_t timeslot) const;

  static std::vector<uint8_t> record(const Dsp::EventRecord& r);
  size_t raiseEvent(const Dsp::EventRecord& r);
  // Events of a function that is on, with its id; false (nothing raised)
  // while it is off.
  bool raiseVad(uint32_t timeslot, uint32_t dirMask, uint32_t rx, uint32_t tx);
  bool raiseSd(uint32_t timeslot, uint32_t sdRx);
  bool raiseBss(uint32_t timeslot, float score);
  // Tone-filter and flags events, whatever is on.
  void raiseToneFilter(uint32_t timeslot, uint32_t w3, uint32_t w4, uint32_t w5);
  void raiseFlags(uint32_t timeslot, uint32_t flags, uint32_t mask);

  bool knowsRequest(unsigned long request) const override;
  std::string reading(const Request& r) const override;
  // Control socket: "vad-version" <n>; "functions <ts>" (get only): the
  // function bits on for the timeslot.
  std::vector<Property> properties() override;
  // "hangup <path>": the driver hangs up every open file
  // (DeviceModel::hangUpFile). "timeslots <path>": every
  // timeslot the unit was told about, one line each, lowest first:
  // "<ts> functions=<bits> delays=<rx>,<tx>,<selcal> gain=<dB> filter=<hex>"
  // (the last parameters configured; 0 and empty before any).
  std::vector<Command> commands() override;
  // The event record: timeslot, id, type, w3, w4, w5: six 32-bit words.
  std::vector<unsigned> recordFields() const override { return {4, 4, 4, 4, 4, 4}; }
  // The daemon reads the record's words in host order; a tone-filter
  // record's w4 and w5 byte by byte (its detection byte first).
  std::vector<uint8_t> fromBoardOrder(std::vector<uint8_t> record) const override;

 protected:
  int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override;

 private:
  bool raiseOf(uint32_t timeslot, uint32_t bit, uint32_t w3, uint32_t w4, uint32_t w5);

  std::map<uint32_t, Channel> channels_;
  int vadVersion_ = Dsp::kVadVersion2;
};

}  // namespace Sim

#endif
