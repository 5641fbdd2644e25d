// Hardware::DSProcReceiverService: the one owner of the DSP unit
// ("/dev/dsp"). It configures and switches the unit's functions per
// timeslot (VAD, SD, BSS, noise gate, muting, delays, receive gain, tone
// filters) and reads the unit's event records, handing each to the receiver
// that claims the record's timeslot. Slots reach it through their
// Hardware::DSProcReceiver.
//
// Failed requests are logged on the error stream with the request's name,
// the timeslot and the system's error text, and reported by the result;
// states and ids change only on success. The configuration requests and
// disableToneAll try to open a closed device first; the switching requests
// simply fail while it is closed. A device that reads at end of file, short
// or in error is closed (the loop would find it ready on every pass), to be
// opened again by the next of those requests.
#ifndef MOLVANE_HARDWARE_DSPROCRECEIVERSERVICE_H
#define MOLVANE_HARDWARE_DSPROCRECEIVERSERVICE_H

#include <cstdint>

#include "core/Event.h"
#include "core/Liveness.h"
#include "hardware/DSProcReceiver.h"
#include "hardware/DspDevice.h"

namespace LGCP {
class VADParams;
}

namespace Hardware {

class DSProcReceiverService {
 public:
  // The one service, built (and the device opened) on first use.
  static DSProcReceiverService& instance();
  // Destroys it, closing the device; the next instance() builds a new one.
  static void shutdown();

  ~DSProcReceiverService();
  DSProcReceiverService(const DSProcReceiverService&) = delete;
  DSProcReceiverService& operator=(const DSProcReceiverService&) = delete;

  // Opens the device and watches it for event records.
  void init();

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

  // Reads and routes the queued event records. A receiver may shut the
  // service down inside its callback.
  void OnEvent(int fd, short revents);

  // The device descriptor, -1 while closed.
  int descriptor() const { return event_.descriptor().get(); }
  const Event& event() const { return event_; }
  // The last id handed out (0 before the first); shared by all functions.
  uint32_t counter() const { return counter_; }
  // Tests start the ids elsewhere.
  void set_counter(uint32_t value) { counter_ = value; }

  // A switchable function: its bit and its log lines.
  struct Function;

 private:
  DSProcReceiverService();

  // True when the device is open, opening it first if it is not; logs
  // failLine with the timeslot when it stays closed.
  bool opened(const char* failLine, unsigned int timeslot);
  bool configure(unsigned int timeslot, uint32_t function, const void* params, unsigned size, const char* failLine);
  bool enableFunction(DSProcReceiver& receiver, bool on, const Function& f, int& state, uint32_t& id);
  uint32_t nextId();
  void route(const Dsp::EventRecord& record);

  Event event_;
  uint32_t counter_ = 0;
  // Tells OnEvent whether a receiver's callback shut the service down.
  Liveness liveness_;
};

}  // namespace Hardware

#endif
