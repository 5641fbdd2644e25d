/*
 * Turns the receivers' calls into ioctl requests on one device descriptor and hands the unit's
 * event records back to the receivers. A receiver's flag changes only once the unit took the
 * request, or when another receiver's use of the function makes the request needless. A refused
 * switch-off of a detector, the rejection or the generator is kept through offWhenBack; sendOff
 * later looks it up in kOffs and drops it if a receiver has the function on by then. detectorIds_
 * links both directions: enabling DTMF writes the id the unit got, and takes reads it to match
 * records on a shared timeslot.
 */
#include "hardware/TonecReceiverService.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "core/Driver.h"
#include "hardware/DevNames.h"
#include "hardware/DtmfDevice.h"

namespace Hardware {
namespace {

// O_NONBLOCK keeps a read from waiting when no record is there, and O_CLOEXEC keeps programs
// started from here from inheriting the descriptor.
const ReceiverDevice::Spec kDevice{GetDTMFDevName, O_RDONLY | O_NONBLOCK | O_CLOEXEC, "TonecReceiverService::OnEvent",
                                   "open tonec fail, DTMF proceeding disabled: ", "fail to read from tonec: "};

// The four fields of an event record, as every event line shows them.
struct EventFields {
  const Dtmf::EventRecord& r;
};
std::ostream& operator<<(std::ostream& os, EventFields f) {
  return os << " timestamp=" << f.r.timestamp << " timeslot=" << f.r.timeslot << " code=" << f.r.code
            << " id=" << f.r.id;
}

}  // namespace

// A switch-off kept while the device was away: what tells that a receiver
// has the function on, and what switches it off.
struct TonecReceiverService::Off {
  const char* name;
  // Pointers to members let sendOff test and switch off each function with the same code.
  bool TonecReceiver::*held;
  bool (TonecReceiverService::*send)(unsigned int);
};
// Indexed by Function, so the rows must stay in the order kDetector, kIva, kRejection, kGenerator:
// kRejection is 2 and picks the third row. A row out of place would switch off the wrong function.
const TonecReceiverService::Off TonecReceiverService::kOffs[] = {
    {"DTMF_DISABLE_DETECTOR", &TonecReceiver::dtmfActive_, &TonecReceiverService::detectorOff},
    {"IVA_DETECTOR_DISABLE", &TonecReceiver::ivaActive_, &TonecReceiverService::ivaOff},
    {"DTMF_REJECTION_DISABLE", &TonecReceiver::rejectionOn_, &TonecReceiverService::rejectionOff},
    {"DTMF_DIAL off", &TonecReceiver::generatorOn_, &TonecReceiverService::generatorOff},
};

TonecReceiverService::TonecReceiverService() : ReceiverService(kDevice) {}

int TonecReceiverService::request(unsigned long number, void* record) {
  return Driver::instance().Ioctl(descriptor(), number, record);
}

// The timeslot number itself travels in the pointer argument; it points to nothing and must not be
// passed to a request that takes a record.
int TonecReceiverService::requestByValue(unsigned long number, unsigned int timeslot) {
  return Driver::instance().Ioctl(descriptor(), number, reinterpret_cast<void*>(static_cast<uintptr_t>(timeslot)));
}

bool TonecReceiverService::simpleRequest(unsigned long number, const char* name, const char* suffix,
                                         unsigned int timeslot) {
  if (requestByValue(number, timeslot) == -1) {
    // errno is copied before anything is written, since the output itself may change it. The other
    // failure branches do the same.
    int err = errno;
    std::cerr << name << suffix << " fail:"
              << " timeslot=" << timeslot << ErrnoText{err} << std::endl;
    return false;
  }
  std::clog << name << suffix << "[" << timeslot << "] ok" << std::endl;
  return true;
}

bool TonecReceiverService::configureDTMF(unsigned int timeslot, const LGCP::DTMFParams& params) {
  if (!opened("configure DTMF fail: (interface not opened)", timeslot)) return false;
  Dtmf::DetectorConfig record{};
  record.timeslot = timeslot;
  record.twist = params.get_threshold().get_twist().getValue();
  record.ratio = params.get_threshold().get_ratio().getValue();
  record.silence = params.get_level().get_silence().getValue();
  record.noise = params.get_threshold().get_noise().getValue();
  if (request(Dtmf::DTMF_CONFIGURE_DETECTOR, &record) == -1) {
    int err = errno;
    std::cerr << "DTMF_CONFIGURE_DETECTOR fail:"
              << " timeslot=" << timeslot << ErrnoText{err} << std::endl;
    return false;
  }
  std::clog << "DTMF_CONFIGURE_DETECTOR"
            << " ts=" << timeslot << " twist=" << record.twist << " ratio=" << record.ratio << " noise=" << record.noise
            << " silence=" << record.silence << std::endl;
  return true;
}

bool TonecReceiverService::enableDTMF(TonecReceiver& receiver, bool on) {
  // Asking for the state it already has sends nothing, so a second enable keeps the receiver's id
  // instead of drawing a new one.
  if (receiver.dtmfActive_ == on) return true;
  const unsigned int timeslot = receiver.tonec_timeslot();
  if (on) {
    const uint32_t id = nextId();
    Dtmf::DetectorEnable record{timeslot, id};
    if (request(Dtmf::DTMF_ENABLE_DETECTOR, &record) == -1) {
      int err = errno;
      std::cerr << "DTMF_ENABLE_DETECTOR fail:"
                << " timeslot=" << timeslot << " id=" << id << ErrnoText{err} << std::endl;
      return false;
    }
    // Stored only once the unit took the id, so a refused enable leaves the old state. If A
    // enables with id 7 and B then with 8 on the same timeslot, the map holds 8 while A keeps 7.
    receiver.detectorId_ = id;
    receiver.dtmfActive_ = true;
    detectorIds_[timeslot] = id;
    std::cerr << "DTMF_ENABLE_DETECTOR done:"
              << " timeslot=" << timeslot << " id=" << receiver.detectorId_ << std::endl;
    return true;
  }
  // The timeslot's detector stays on while another receiver has it on.
  if (receiver.heldByAnother([](const TonecReceiver& o) { return o.dtmfActive_; })) {
    // The entry in detectorIds_ stays, because the unit's detector still runs and the other
    // receiver may be matched through it.
    receiver.dtmfActive_ = false;
    std::clog << "DTMF_DISABLE_DETECTOR not sent:"
              << " timeslot=" << timeslot << " (on for another receiver)" << std::endl;
    return true;
  }
  // After a refusal dtmfActive_ stays set, so a further call gets past the first check and sends
  // the request again.
  if (!detectorOff(timeslot)) return false;
  receiver.dtmfActive_ = false;
  return true;
}

bool TonecReceiverService::detectorOff(unsigned int timeslot) {
  if (requestByValue(Dtmf::DTMF_DISABLE_DETECTOR, timeslot) == -1) {
    int err = errno;
    std::cerr << "DTMF_DISABLE_DETECTOR fail:"
              << " timeslot=" << timeslot << ErrnoText{err} << std::endl;
    offWhenBack(timeslot, kDetector);
    return false;
  }
  // Erased only after the unit took the switch-off; until then records may still come under this
  // id and takes needs it.
  detectorIds_.erase(timeslot);
  std::cerr << "DTMF_DISABLE_DETECTOR done:"
            << " timeslot=" << timeslot << std::endl;
  return true;
}

// A refused off is only logged and returned here: the echo canceller has no row in kOffs and is
// not sent again later.
bool TonecReceiverService::echoCancel(unsigned int timeslot, bool on) {
  return on ? simpleRequest(Dtmf::CHANNEL_LMS_ON, "CHANNEL_LMS", "_ON", timeslot)
            : simpleRequest(Dtmf::CHANNEL_LMS_OFF, "CHANNEL_LMS", "_OFF", timeslot);
}

bool TonecReceiverService::enableDTMFReject(unsigned int timeslot, bool on) {
  // Off goes through rejectionOff rather than straight to simpleRequest, so that a refusal is kept
  // for later.
  return on ? simpleRequest(Dtmf::DTMF_REJECTION_ENABLE, "DTMF_REJECTION", "_ENABLE", timeslot)
            : rejectionOff(timeslot);
}

bool TonecReceiverService::rejectionOff(unsigned int timeslot) {
  if (simpleRequest(Dtmf::DTMF_REJECTION_DISABLE, "DTMF_REJECTION", "_DISABLE", timeslot)) return true;
  offWhenBack(timeslot, kRejection);
  return false;
}

bool TonecReceiverService::enableToneGenerator(unsigned int timeslot, unsigned short f1, unsigned short f2,
                                               unsigned short level1, unsigned short level2) {
  Dtmf::Dial record{timeslot, f1, f2, level1, level2};
  if (request(Dtmf::DTMF_DIAL, &record) == -1) {
    int err = errno;
    std::cerr << "DTMF_DIAL fail:"
              << " timeslot=" << timeslot << ErrnoText{err} << std::endl;
    // Four zeros are the generator's off, and only that is kept. A refused tone is not, since
    // played later it would sound out of its time.
    if (!f1 && !f2 && !level1 && !level2) offWhenBack(timeslot, kGenerator);
    return false;
  }
  return true;
}

bool TonecReceiverService::generatorOff(unsigned int timeslot) {
  // Silent first, as a receiver leaves it.
  const bool silent = enableToneGenerator(timeslot, 1000, 1000, 0, 0);
  // The off stands before silent in the condition, so it is sent even when the silent tone was
  // refused; the result is true only when both were taken.
  return enableToneGenerator(timeslot, 0, 0, 0, 0) && silent;
}

bool TonecReceiverService::configureIVA(TonecReceiver& receiver, const LGCP::IVAParams& params) {
  const unsigned int timeslot = receiver.tonec_timeslot();
  if (!opened("configure IVA fail: (interface not opened)", timeslot)) return false;
  Dtmf::IvaConfig record{timeslot, static_cast<int32_t>(params.get_det_lvl_dB().getValue())};
  if (request(Dtmf::IVA_CONFIGURE_DETECTOR, &record) == -1) {
    int err = errno;
    std::cerr << "IVA_CONFIGURE_DETECTOR fail:"
              << " timeslot=" << timeslot << ErrnoText{err} << std::endl;
    return false;
  }
  std::clog << "IVA_CONFIGURE_DETECTOR"
            << " ts=" << timeslot << " det_lvl_dB=" << record.det_lvl_dB << std::endl;
  return true;
}

// The IVA detector has a flag of its own: switching it never changes
// whether the DTMF detector is on.
bool TonecReceiverService::enableIVA(TonecReceiver& receiver, bool on) {
  // Unlike enableDTMF there is no early return for an unchanged state: asking for on twice sends
  // the request twice.
  const unsigned int timeslot = receiver.tonec_timeslot();
  if (!on && receiver.heldByAnother([](const TonecReceiver& o) { return o.ivaActive_; })) {
    receiver.ivaActive_ = false;
    std::clog << "IVA_DETECTOR_DISABLE not sent:"
              << " timeslot=" << timeslot << " (on for another receiver)" << std::endl;
    return true;
  }
  bool done = on ? simpleRequest(Dtmf::IVA_DETECTOR_ENABLE, "IVA_DETECTOR", "_ENABLE", timeslot) : ivaOff(timeslot);
  if (done) receiver.ivaActive_ = on;
  return done;
}

bool TonecReceiverService::ivaOff(unsigned int timeslot) {
  if (simpleRequest(Dtmf::IVA_DETECTOR_DISABLE, "IVA_DETECTOR", "_DISABLE", timeslot)) return true;
  offWhenBack(timeslot, kIva);
  return false;
}

void TonecReceiverService::sendOff(unsigned int timeslot, uint32_t function) {
  const Off& off = kOffs[function];
  // With nullptr no receiver is left out of the search, so a single one with the flag set is
  // enough to hold the switch-off back.
  if (TonecReceiver::heldOn(timeslot, nullptr, [&](const TonecReceiver& o) { return o.*off.held; })) {
    std::clog << off.name << " not sent:"
              << " timeslot=" << timeslot << " (on again)" << std::endl;
    return;
  }
  (this->*off.send)(timeslot);
}

int TonecReceiverService::translateSelcal(TonecReceiver& receiver, const TERM::SelcalCommand& command) {
  const unsigned int timeslot = receiver.tonec_timeslot();
  const std::string signs(command.get_signs());
  // This also guards the memcpy below, which copies sizeof record.signs bytes whatever the length
  // of the string. Signs beyond that size are not sent.
  if (signs.size() < 4) {
    std::cerr << "SELCAL_DIAL fail:"
              << " timeslot=" << timeslot << " incorect signs:" << signs << std::endl;
    return -1;
  }
  Dtmf::SelcalDial record{};
  record.timeslot = timeslot;
  // A command without an amplitude is sent with 12000.
  record.amplitude = static_cast<uint16_t>(command.has_amp() ? command.get_amp().getValue() : 12000);
  std::memcpy(record.signs, signs.data(), sizeof record.signs);
  int r = request(Dtmf::SELCAL_DIAL, &record);
  if (r == -1) {
    int err = errno;
    std::cerr << "SELCAL_DIAL fail:"
              << " timeslot=" << timeslot << ErrnoText{err} << std::endl;
  }
  return r;
}

bool TonecReceiverService::takes(const TonecReceiver& r, const Dtmf::EventRecord& record) const {
  if (!r.tonec_reports() || !r.detectorActive()) return false;
  if (r.detectorId_ == record.id) return true;
  // A DTMF detector of the timeslot hears under the id the unit got last.
  auto it = detectorIds_.find(record.timeslot);
  // With A on under id 7 and B enabled later under 8, a record with id 8 fails A's own check but
  // matches the map, so both take it. A receiver with only its IVA detector on must match by its
  // own id, because the map holds DTMF ids.
  return r.dtmfActive_ && it != detectorIds_.end() && it->second == record.id;
}

void TonecReceiverService::route(const Dtmf::EventRecord& record) {
  std::clog << "dtmf event: " << EventFields{record} << std::endl;

  // Every receiver that reports events and whose detector has the id.
  if (deliverToEach<TonecReceiver>(
          TonecReceiver::receivers(),
          [&](const TonecReceiver& r) { return r.tonec_timeslot() == record.timeslot && takes(r, record); },
          [&](TonecReceiver& r) { r.tonec_event(TonecReceiver::Params{record.code, record.timestamp}); }))
    return;

  // None: the detector that was given the record's id; else one that is on.
  TonecReceiver* owner = Containers::best<TonecReceiver>(TonecReceiver::receivers(), [&](const TonecReceiver& r) {
    // A detector that is off ranks below one that is on even if its id matches, so an old id does
    // not win over a running detector.
    if (r.tonec_timeslot() != record.timeslot) return kOtherTimeslot;
    if (!r.detectorActive()) return kSameTimeslot;
    // takes accepts an active receiver with this id unless its tonec_reports() is false, so
    // kFunctionHeld here means one that does not report. Its tonec_event is still called below.
    return r.detectorId_ == record.id ? kFunctionHeld : kFunctionOn;
  });
  if (!owner) {
    std::cerr << "receive tonec event from unknown timeslot " << record.timeslot << std::endl;
  } else if (!owner->detectorActive()) {
    std::clog << "ignore spurious dtmf event (DTMF disabled): " << EventFields{record} << std::endl;
  } else if (owner->detectorId_ != record.id) {
    // rid is the id the chosen receiver holds, shown beside the record's id so that the mismatch
    // can be read from the log.
    std::clog << "ignore spurious dtmf event: " << EventFields{record} << " rid=" << owner->detectorId_ << std::endl;
  } else {
    // Last: the receiver may delete itself or shut the service down.
    owner->tonec_event(TonecReceiver::Params{record.code, record.timestamp});
  }
}

}  // namespace Hardware
