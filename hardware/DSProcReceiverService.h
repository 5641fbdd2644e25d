// Hardware::DSProcReceiverService: the one owner of the DSP unit
// ("/dev/dsp"). It configures and switches the unit's functions per
// timeslot (VAD, SD, BSS, noise gate, muting, delays, receive gain, tone
// filters) and reads the unit's event records, handing each to every
// receiver of the record's timeslot that reports its kind and switched its
// function on (when none does, to the one that fits it best). A function
// another receiver of the timeslot still has on is not switched off at the
// unit. Slots reach it through their Hardware::DSProcReceiver.
//
// Failed requests are logged on the error stream with the request's name,
// the timeslot and the system's error text, and reported by the result;
// states and ids change only on success; one id counter serves every
// function. The configuration requests and
// disableToneAll try to open a closed device first; the switching requests
// simply fail while it is closed. The one instance, the device's opening and
// watching, and its reopening after a fault are Hardware::ReceiverService's.
#ifndef MOLVANE_HARDWARE_DSPROCRECEIVERSERVICE_H
#define MOLVANE_HARDWARE_DSPROCRECEIVERSERVICE_H

#include <cstdint>
#include <map>
#include <utility>

#include "hardware/DSProcReceiver.h"
#include "hardware/DspDevice.h"
#include "hardware/ReceiverService.h"

namespace LGCP {
class VADParams;
}

namespace Hardware {

class DSProcReceiverService : public ReceiverService<DSProcReceiverService, Dsp::EventRecord> {
 public:
  bool configureVAD(unsigned int timeslot, const LGCP::VADParams& params);
  bool configureSD(unsigned int timeslot);
  bool configureDelays(unsigned int timeslot, unsigned int rx, unsigned int tx, unsigned int selcal);
  bool configureRxGain(unsigned int timeslot, int8_t dB);
  bool configureToneFilter(unsigned int timeslot, unsigned int freq, unsigned int enable, int duration_ms,
                           int level_dB);

  bool enableVAD(DSProcReceiver& receiver, bool on);
  bool enableSD(DSProcReceiver& receiver, bool on);
  bool enableBSS(DSProcReceiver& receiver, bool on);
  bool enableNG(DSProcReceiver& receiver, bool on);
  bool enableMute(DSProcReceiver& receiver, bool rx, bool tx);
  bool disableToneAll(DSProcReceiver& receiver);
  // Gives the unit the delays and receive gain of the receiver of timeslot
  // (but leaving) whose request came last, 0 included, or 0 when none asked,
  // where it holds other values. One that fails while the device is away is
  // sent once it is back.
  void giveBack(unsigned int timeslot, const DSProcReceiver* leaving);

  // A switchable function: its bit and its log lines.
  struct Function;

 private:
  friend class ReceiverService<DSProcReceiverService, Dsp::EventRecord>;
  DSProcReceiverService();

  bool configure(unsigned int timeslot, uint32_t function, const void* params, unsigned size, const char* failLine);
  bool enableFunction(DSProcReceiver& receiver, bool on, const Function& f, int DSProcReceiver::*state,
                      uint32_t DSProcReceiver::*id);
  // Whether the unit's last enable of the function on the timeslot gave id.
  bool functionOff(unsigned int timeslot, const Function& f);
  bool toneAllOff(unsigned int timeslot);
  void sendOff(unsigned int timeslot, uint32_t function) override;
  bool unitGave(unsigned int timeslot, uint32_t function, uint32_t id) const;
  // Whether r, a receiver of the record's timeslot, reports the record's
  // kind and has its function on (a tone filter: on its frequency; flags:
  // VAD) under its own id or the one the unit was given last.
  bool takes(const DSProcReceiver& r, const Dsp::EventRecord& record) const;
  // How well r, a receiver of the record's timeslot, fits the record.
  static RecordFit fit(const DSProcReceiver& r, const Dsp::EventRecord& record);
  // Calls r's callback for the record, without a check.
  static void deliver(DSProcReceiver& r, const Dsp::EventRecord& record);
  // Hands one record to every receiver of its timeslot that takes it; when
  // none does, to the one that fits it best, which may drop it.
  void route(const Dsp::EventRecord& record);

  // (timeslot, function bit) -> the id of the unit's last enable, while on.
  std::map<std::pair<unsigned int, uint32_t>, uint32_t> unitIds_;
  // timeslot -> the delays and receive gain the unit took last (0 before).
  std::map<unsigned int, DSProcReceiver::Delays> unitDelays_;
  std::map<unsigned int, int8_t> unitGain_;
};

}  // namespace Hardware

#endif
