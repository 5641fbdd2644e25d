// DtmfModel: the board's tone-unit driver "/dev/dtmf". One board state
// behind every open file: per timeslot, the DTMF detector (on, with the id
// it was given) and its parameters, the IVA detector and its level, the echo
// canceller, DTMF rejection, and the tone generator (what it plays now). The
// model keeps every DTMF_DIAL and SELCAL_DIAL with its time (the newest,
// within the request log's bound), so tests can follow a dial sequence or a
// cadence on the manual clock, and raises the unit's 16-byte event records
// (a digit detected, or any record a test builds).
//
// Every request is kept in the request log with its record as the daemon
// passed it (by-value requests: the timeslot as a 32-bit word); calls()
// decodes that log.
#ifndef MOLVANE_SIM_DTMFMODEL_H
#define MOLVANE_SIM_DTMFMODEL_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hardware/DtmfDevice.h"
#include "sim/DeviceModel.h"

namespace Sim {

class DtmfModel : public DeviceModel {
 public:
  static constexpr const char* kPath = "/dev/dtmf";

  struct Channel {
    bool detector = false;  // DTMF detector on
    uint32_t detectorId = 0;
    bool configured = false;
    Dtmf::DetectorConfig config{};
    bool iva = false;  // IVA detector on
    bool ivaConfigured = false;
    int32_t ivaLevel = 0;
    bool lms = false;        // echo canceller on
    bool rejection = false;  // DTMF rejection on
    Dtmf::Dial tone{};       // all zero: generator off
  };

  // One DTMF_DIAL or SELCAL_DIAL that the model took.
  struct Tone {
    uint32_t when;  // Mux::milliseconds()
    uint32_t timeslot;
    uint16_t freq1, freq2, level1, level2;
    bool operator==(const Tone& o) const {
      return when == o.when && timeslot == o.timeslot && freq1 == o.freq1 && freq2 == o.freq2 && level1 == o.level1 &&
             level2 == o.level2;
    }
  };
  struct Selcal {
    uint32_t when;
    uint32_t timeslot;
    uint16_t amplitude;
    std::string signs;  // the 4 characters
  };

  DtmfModel();

  // The name of a request number ("DTMF_DIAL"), "?" for others.
  static const char* name(unsigned long request);
  // One logged request as text, e.g. "DTMF_ENABLE_DETECTOR ts=5 id=1",
  // "DTMF_DIAL ts=5 425 0 2048 2048", "CHANNEL_LMS_ON ts=5 = -1 errno 19".
  static std::string decode(const Request& r);

  // State of a timeslot (untouched timeslots read as a fresh Channel).
  Channel channel(uint32_t timeslot) const;
  const std::vector<Tone>& tones() const { return tones_; }
  const std::vector<Selcal>& selcals() const { return selcals_; }

  // One event record on every open file.
  static std::vector<uint8_t> record(uint32_t code, uint32_t timeslot, uint32_t timestamp, uint32_t id);
  size_t raiseEvent(uint32_t code, uint32_t timeslot, uint32_t timestamp, uint32_t id);
  // The detector of the timeslot hears a digit: an event record with the
  // detector's id. False, and nothing raised, while its detector is off.
  bool detect(uint32_t timeslot, uint32_t code, uint32_t timestamp);

  bool knowsRequest(unsigned long request) const override;
  std::string reading(const Request& r) const override;
  // Control socket: "detector <ts>" (get only): "on <id>" or "off".
  std::vector<Property> properties() override;
  // "hangup <path>": the driver hangs up every open file
  // (DeviceModel::hangUpFile). "timeslots <path>": every
  // timeslot the unit was told about, one line each, lowest first:
  // "<ts> detector=on|off iva=0|1 lms=0|1 rejection=0|1 tone=<freq1>,<freq2>,<level1>,<level2>"
  // (tone=0,0,0,0: generator off).
  std::vector<Command> commands() override;
  // The event record: code, timeslot, timestamp, id: four 32-bit words.
  std::vector<unsigned> recordFields() const override { return {4, 4, 4, 4}; }
  // The daemon reads the record's words in host order.
  std::vector<uint8_t> fromBoardOrder(std::vector<uint8_t> record) const override { return hostWords(std::move(record)); }

 protected:
  int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override;

 private:
  std::map<uint32_t, Channel> channels_;
  std::vector<Tone> tones_;
  std::vector<Selcal> selcals_;
};

}  // namespace Sim

#endif
