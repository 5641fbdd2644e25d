// Hardware::TonecReceiverService: the one owner of the tone unit
// ("/dev/dtmf"). It makes every request of the unit (DTMF and IVA detectors,
// tone generator, echo canceller, DTMF rejection, SELCAL dialling) and reads
// the unit's event records, handing each to the receiver that claims the
// record's timeslot. Slots reach it through their Hardware::TonecReceiver.
//
// Every failed request is logged on the error stream with the request's
// name, the timeslot and the system's error text, and reported by the
// result. While the device is closed every request fails; only the two
// configuration requests try to open it again first. A device that reads at
// end of file, short or in error is closed (the loop would find it ready on
// every pass), to be opened again by the next configuration request.
#ifndef MOLVANE_HARDWARE_TONECRECEIVERSERVICE_H
#define MOLVANE_HARDWARE_TONECRECEIVERSERVICE_H

#include <cstdint>

#include "core/Event.h"
#include "core/Liveness.h"
#include "hardware/DtmfDevice.h"
#include "hardware/TonecReceiver.h"

namespace LGCP {
class DTMFParams;
class IVAParams;
}  // namespace LGCP
namespace TERM {
class SelcalCommand;
}

namespace Hardware {

class TonecReceiverService {
 public:
  // The one service, built (and the device opened) on first use.
  static TonecReceiverService& instance();
  // Destroys it, closing the device; the next instance() builds a new one.
  static void shutdown();

  ~TonecReceiverService();
  TonecReceiverService(const TonecReceiverService&) = delete;
  TonecReceiverService& operator=(const TonecReceiverService&) = delete;

  // Opens the device and watches it for event records.
  void init();

  bool configureDTMF(unsigned int timeslot, const LGCP::DTMFParams& params);
  bool enableDTMF(TonecReceiver& receiver, bool on);
  bool echoCancel(unsigned int timeslot, bool on);
  bool enableDTMFReject(unsigned int timeslot, bool on);
  bool enableToneGenerator(unsigned int timeslot, unsigned short f1, unsigned short f2, unsigned short level1,
                           unsigned short level2);
  bool configureIVA(TonecReceiver& receiver, const LGCP::IVAParams& params);
  bool enableIVA(TonecReceiver& receiver, bool on);
  // The request's result; -1 on failure.
  int translateSelcal(TonecReceiver& receiver, const TERM::SelcalCommand& command);

  // Reads and routes the queued event records. A receiver may shut the
  // service down inside its callback.
  void OnEvent(int fd, short revents);

  // The device descriptor, -1 while closed.
  int descriptor() const { return event_.descriptor().get(); }
  const Event& event() const { return event_; }
  // The last detector id handed out (0 before the first).
  uint32_t counter() const { return counter_; }
  // Tests start the ids elsewhere.
  void set_counter(uint32_t value) { counter_ = value; }

 private:
  TonecReceiverService();

  // Request with a record, and with the timeslot as the argument.
  int request(unsigned long number, void* record);
  int requestByValue(unsigned long number, unsigned int timeslot);
  // Name, suffix, "[" timeslot "] ok" on success; the failure line else.
  bool simpleRequest(unsigned long number, const char* name, const char* suffix, unsigned int timeslot);
  // Hands one record to the receiver of its timeslot.
  void route(const Dtmf::EventRecord& record);

  Event event_;
  uint32_t counter_ = 0;
  // Tells OnEvent whether a receiver's callback shut the service down.
  Liveness liveness_;
};

}  // namespace Hardware

#endif
