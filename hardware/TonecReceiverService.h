// Hardware::TonecReceiverService: the one owner of the tone unit
// ("/dev/dtmf"). It makes every request of the unit (DTMF and IVA detectors,
// tone generator, echo canceller, DTMF rejection, SELCAL dialling) and reads
// the unit's event records, handing each to every receiver of the record's
// timeslot that reports events and whose detector is on with the record's id
// (when none is, to the one that fits it best). A detector or rejection
// another receiver of the timeslot still has on is not switched off at the
// unit. Slots reach it through their Hardware::TonecReceiver.
//
// Every failed request is logged on the error stream with the request's
// name, the timeslot and the system's error text, and reported by the
// result. While the device is closed every request fails; only the two
// configuration requests try to open it again first. The one instance, the
// device's opening and watching, and its reopening after a fault are
// Hardware::ReceiverService's.
#ifndef MOLVANE_HARDWARE_TONECRECEIVERSERVICE_H
#define MOLVANE_HARDWARE_TONECRECEIVERSERVICE_H

#include <cstdint>
#include <map>

#include "hardware/DtmfDevice.h"
#include "hardware/ReceiverService.h"
#include "hardware/TonecReceiver.h"

namespace LGCP {
class DTMFParams;
class IVAParams;
}  // namespace LGCP
namespace TERM {
class SelcalCommand;
}

namespace Hardware {

class TonecReceiverService : public ReceiverService<TonecReceiverService, Dtmf::EventRecord> {
 public:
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

 private:
  friend class ReceiverService<TonecReceiverService, Dtmf::EventRecord>;
  TonecReceiverService();

  // Request with a record, and with the timeslot as the argument.
  int request(unsigned long number, void* record);
  int requestByValue(unsigned long number, unsigned int timeslot);
  // Name, suffix, "[" timeslot "] ok" on success; the failure line else.
  bool simpleRequest(unsigned long number, const char* name, const char* suffix, unsigned int timeslot);
  // The functions whose switch-off is sent when the device is back.
  enum Function : uint32_t { kDetector, kIva, kRejection, kGenerator };
  struct Off;
  static const Off kOffs[];

  bool detectorOff(unsigned int timeslot);
  bool ivaOff(unsigned int timeslot);
  bool rejectionOff(unsigned int timeslot);
  bool generatorOff(unsigned int timeslot);
  void sendOff(unsigned int timeslot, uint32_t function) override;
  // Whether r, a receiver of the record's timeslot, reports events and its
  // detector is on under the record's id, its own or (DTMF) the one the
  // unit was given last for the timeslot.
  bool takes(const TonecReceiver& r, const Dtmf::EventRecord& record) const;
  // Hands one record to every receiver of its timeslot that takes it; when
  // none does, to the one that fits it best, which may drop it.
  void route(const Dtmf::EventRecord& record);

  // Timeslot -> the id of the unit's last DTMF detector enable, while on.
  std::map<unsigned int, uint32_t> detectorIds_;
};

}  // namespace Hardware

#endif
