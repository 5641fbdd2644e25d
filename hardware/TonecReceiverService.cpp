#include "hardware/TonecReceiverService.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "core/Driver.h"
#include "hardware/DevNames.h"
#include "hardware/DtmfDevice.h"

namespace Hardware {
namespace {

std::unique_ptr<TonecReceiverService>& theService() {
  static std::unique_ptr<TonecReceiverService> service;
  return service;
}

// " errno=" and the system's text of err in double quotes.
struct ErrnoText {
  int err;
};
std::ostream& operator<<(std::ostream& os, ErrnoText e) {
  return os << " errno=" << '"' << std::strerror(e.err) << '"';
}

// The four fields of an event record, as every event line shows them.
struct EventFields {
  const Dtmf::EventRecord& r;
};
std::ostream& operator<<(std::ostream& os, EventFields f) {
  return os << " timestamp=" << f.r.timestamp << " timeslot=" << f.r.timeslot << " code=" << f.r.code
            << " id=" << f.r.id;
}

}  // namespace

TonecReceiverService& TonecReceiverService::instance() {
  std::unique_ptr<TonecReceiverService>& service = theService();
  if (!service) service.reset(new TonecReceiverService);
  return *service;
}

void TonecReceiverService::shutdown() { theService().reset(); }

TonecReceiverService::TonecReceiverService() { init(); }

TonecReceiverService::~TonecReceiverService() = default;

void TonecReceiverService::init() {
  int fd = Driver::instance().Open(GetDTMFDevName(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::cerr << "open tonec fail, DTMF proceeding disabled: " << std::strerror(errno) << std::endl;
    return;
  }
  event_.Bind("TonecReceiverService::OnEvent", &TonecReceiverService::OnEvent, this);
  // The event watches its own duplicate; the first descriptor is not kept.
  event_.Schedule(fd, POLLIN);
  Driver::instance().Close(fd);
}

int TonecReceiverService::request(unsigned long number, void* record) {
  return Driver::instance().Ioctl(descriptor(), number, record);
}

int TonecReceiverService::requestByValue(unsigned long number, unsigned int timeslot) {
  return Driver::instance().Ioctl(descriptor(), number, reinterpret_cast<void*>(static_cast<uintptr_t>(timeslot)));
}

bool TonecReceiverService::simpleRequest(unsigned long number, const char* name, const char* suffix,
                                         unsigned int timeslot) {
  if (requestByValue(number, timeslot) == -1) {
    int err = errno;
    std::cerr << name << suffix << " fail:"
              << " timeslot=" << timeslot << ErrnoText{err} << std::endl;
    return false;
  }
  std::clog << name << suffix << "[" << timeslot << "] ok" << std::endl;
  return true;
}

bool TonecReceiverService::configureDTMF(unsigned int timeslot, const LGCP::DTMFParams& params) {
  if (descriptor() < 0) init();
  if (descriptor() < 0) {
    std::cerr << "configure DTMF fail: (interface not opened)"
              << " timeslot=" << timeslot << std::endl;
    return false;
  }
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
  if (receiver.dtmfActive_ == on) return true;
  const unsigned int timeslot = receiver.tonec_timeslot();
  if (on) {
    // The id is spent even when the request fails; 0 is never handed out.
    if (++counter_ == 0) counter_ = 1;
    Dtmf::DetectorEnable record{timeslot, counter_};
    if (request(Dtmf::DTMF_ENABLE_DETECTOR, &record) == -1) {
      int err = errno;
      std::cerr << "DTMF_ENABLE_DETECTOR fail:"
                << " timeslot=" << timeslot << " id=" << counter_ << ErrnoText{err} << std::endl;
      return false;
    }
    receiver.detectorId_ = counter_;
    receiver.dtmfActive_ = true;
    std::cerr << "DTMF_ENABLE_DETECTOR done:"
              << " timeslot=" << timeslot << " id=" << receiver.detectorId_ << std::endl;
    return true;
  }
  if (requestByValue(Dtmf::DTMF_DISABLE_DETECTOR, timeslot) == -1) {
    int err = errno;
    std::cerr << "DTMF_DISABLE_DETECTOR fail:"
              << " timeslot=" << timeslot << ErrnoText{err} << std::endl;
    return false;
  }
  receiver.dtmfActive_ = false;
  std::cerr << "DTMF_DISABLE_DETECTOR done:"
            << " timeslot=" << timeslot << std::endl;
  return true;
}

bool TonecReceiverService::echoCancel(unsigned int timeslot, bool on) {
  return on ? simpleRequest(Dtmf::CHANNEL_LMS_ON, "CHANNEL_LMS", "_ON", timeslot)
            : simpleRequest(Dtmf::CHANNEL_LMS_OFF, "CHANNEL_LMS", "_OFF", timeslot);
}

bool TonecReceiverService::enableDTMFReject(unsigned int timeslot, bool on) {
  return on ? simpleRequest(Dtmf::DTMF_REJECTION_ENABLE, "DTMF_REJECTION", "_ENABLE", timeslot)
            : simpleRequest(Dtmf::DTMF_REJECTION_DISABLE, "DTMF_REJECTION", "_DISABLE", timeslot);
}

bool TonecReceiverService::enableToneGenerator(unsigned int timeslot, unsigned short f1, unsigned short f2,
                                               unsigned short level1, unsigned short level2) {
  Dtmf::Dial record{timeslot, f1, f2, level1, level2};
  if (request(Dtmf::DTMF_DIAL, &record) == -1) {
    int err = errno;
    std::cerr << "DTMF_DIAL fail:"
              << " timeslot=" << timeslot << ErrnoText{err} << std::endl;
    return false;
  }
  return true;
}

bool TonecReceiverService::configureIVA(TonecReceiver& receiver, const LGCP::IVAParams& params) {
  const unsigned int timeslot = receiver.tonec_timeslot();
  if (descriptor() < 0) init();
  if (descriptor() < 0) {
    std::cerr << "configure IVA fail: (interface not opened)"
              << " timeslot=" << timeslot << std::endl;
    return false;
  }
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
  const unsigned int timeslot = receiver.tonec_timeslot();
  bool done = on ? simpleRequest(Dtmf::IVA_DETECTOR_ENABLE, "IVA_DETECTOR", "_ENABLE", timeslot)
                 : simpleRequest(Dtmf::IVA_DETECTOR_DISABLE, "IVA_DETECTOR", "_DISABLE", timeslot);
  if (done) receiver.ivaActive_ = on;
  return done;
}

int TonecReceiverService::translateSelcal(TonecReceiver& receiver, const TERM::SelcalCommand& command) {
  const unsigned int timeslot = receiver.tonec_timeslot();
  const std::string signs(command.get_signs());
  if (signs.size() < 4) {
    std::cerr << "SELCAL_DIAL fail:"
              << " timeslot=" << timeslot << " incorect signs:" << signs << std::endl;
    return -1;
  }
  Dtmf::SelcalDial record{};
  record.timeslot = timeslot;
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

void TonecReceiverService::OnEvent(int fd, short revents) {
  // An error or hang-up is reported whatever was asked for: reading it out
  // closes the device instead of leaving the loop spinning on it.
  if (!(revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) return;
  const Liveness::Watch alive(liveness_);
  for (;;) {
    Dtmf::EventRecord record;
    ssize_t n = Driver::instance().Read(fd, &record, sizeof record);
    if (n == static_cast<ssize_t>(sizeof record)) {
      route(record);
      if (!alive) return;  // shut down by the receiver
      continue;
    }
    const int err = n < 0 ? errno : 0;
    const bool transient = n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR);
    if (transient && !(revents & (POLLERR | POLLHUP | POLLNVAL))) return;
    // At end of file, in error or handing out parts of records the device
    // stays ready: watching it on would spin the loop.
    std::cerr << "fail to read from tonec: ";
    if (n > 0)
      std::cerr << "short record of " << n << " bytes";
    else if (n == 0)
      std::cerr << "end of file";
    else if (transient)
      std::cerr << ((revents & POLLHUP) ? "hang-up" : "device error");
    else
      std::cerr << std::strerror(err);
    std::cerr << std::endl;
    event_.Release();
    return;
  }
}

void TonecReceiverService::route(const Dtmf::EventRecord& record) {
  std::clog << "dtmf event: " << EventFields{record} << std::endl;

  TonecReceiver* owner = nullptr;
  for (Containers::CyclicList* node : TonecReceiver::receivers()) {
    TonecReceiver* r = Containers::offset<TonecReceiver>(node);
    if (r->tonec_timeslot() == record.timeslot) {
      owner = r;
      break;
    }
  }
  if (!owner) {
    std::cerr << "receive tonec event from unknown timeslot " << record.timeslot << std::endl;
  } else if (!owner->detectorActive()) {
    std::clog << "ignore spurious dtmf event (DTMF disabled): " << EventFields{record} << std::endl;
  } else if (owner->detectorId_ != record.id) {
    std::clog << "ignore spurious dtmf event: " << EventFields{record} << " rid=" << owner->detectorId_ << std::endl;
  } else {
    // Last: the receiver may delete itself or shut the service down.
    owner->tonec_event(TonecReceiver::Params{record.code, record.timestamp});
  }
}

}  // namespace Hardware
