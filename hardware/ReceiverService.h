// Hardware::ReceiverService: what the services of the tone unit
// (TonecReceiverService) and the DSP unit (DSProcReceiverService) share.
// Each service is the one owner of its device: instance() builds it on first
// use, which opens the device and watches it for event records of one fixed
// size; shutdown() destroys it, closing the device. Each record read goes to
// the service's route(Record), which may shut the service down.
//
// The device is watched by a DeviceWatch: a short record or a failed read is
// dropped with a line and reading goes on after a short rest; a device that
// hangs up (end of file) or whose reads keep failing (DeviceWatch::kGiveUpMs)
// is let go with one line and opened again a second later,
// every second until it opens, without a word per attempt; a request that
// asks opened() opens it at once. What the receivers switched on stays on: it
// belongs to the unit's timeslots, not to the descriptor. A switch-off that
// failed for want of the device is kept (offWhenBack) and sent once the
// device is open again, from the loop, so that a receiver that switches the
// function on again in the same turn keeps it (sendOff decides).
//
//   class ToneService : public ReceiverService<ToneService, Tone::EventRecord> {
//     friend class ReceiverService<ToneService, Tone::EventRecord>;
//     ToneService() : ReceiverService(kDevice) {}
//     void route(const Tone::EventRecord& record);
//   };
#ifndef MOLVANE_HARDWARE_RECEIVERSERVICE_H
#define MOLVANE_HARDWARE_RECEIVERSERVICE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/DeviceWatch.h"
#include "core/Event.h"
#include "core/Liveness.h"
#include "core/Timer.h"
#include "hardware/CyclicList.h"

namespace Hardware {

// " errno=" and the system's text of err in double quotes: the end of a
// failed request's line.
struct ErrnoText {
  int err;
};
std::ostream& operator<<(std::ostream& os, ErrnoText e);

// How well a receiver fits an event record: one that holds the record's
// function under the record's id beats one that merely has the function
// on, which beats any other receiver of the record's timeslot; a receiver
// of another timeslot never fits. Of the best, the first listed gets it.
enum RecordFit : int { kOtherTimeslot = -1, kSameTimeslot = 0, kFunctionOn = 1, kFunctionHeld = 2 };

// The part that does not depend on the record type.
class ReceiverDevice {
 public:
  // What tells one device from the other.
  struct Spec {
    const char* (*path)();
    int openFlags;
    // The watching Event's name.
    const char* eventName;
    // Start of the line when the open fails; the system's error text follows.
    const char* openFail;
    // Start of the line of a failed read; the reason follows.
    const char* readFail;
  };
  // The largest event record a device may have.
  static constexpr size_t kMaxRecord = 64;
  // Between the attempts to open a device that was let go.
  static constexpr unsigned kReopenMs = 1000;

  virtual ~ReceiverDevice();
  ReceiverDevice(const ReceiverDevice&) = delete;
  ReceiverDevice& operator=(const ReceiverDevice&) = delete;

  // Opens the device and watches it for event records.
  void init();

  // The device descriptor, -1 while closed.
  int descriptor() const { return watch_.descriptor().get(); }
  const Event& event() const { return watch_.event(); }
  // Armed while a device that was let go waits for its next open.
  const Timer& reopenTimer() const { return reopen_; }
  // The last id handed out (0 before the first).
  uint32_t counter() const { return counter_; }
  // Tests start the ids elsewhere.
  void set_counter(uint32_t value) { counter_ = value; }

 protected:
  ReceiverDevice(const Spec& spec, size_t recordSize);

  // True when the device is open, opening it first if it is not; logs
  // failLine with the timeslot on the error stream when it stays closed.
  bool opened(const char* failLine, unsigned int timeslot);
  // Keeps the switch-off of function on timeslot when it failed because the
  // device is closed; sendOff gets it once the device is open again.
  void offWhenBack(unsigned int timeslot, uint32_t function);
  // The next id; spent even when its request fails; 0 is never handed out.
  uint32_t nextId();
  // Hands a record to every receiver on list that takes it, in list order:
  // deliver(receiver) for each. One that an earlier callback deleted is
  // skipped; a callback that shuts the service down ends it. False when
  // none takes it.
  template <class Receiver, class Takes, class Deliver>
  bool deliverToEach(Containers::CyclicList& list, Takes takes, Deliver deliver) {
    std::vector<std::pair<Receiver*, Liveness::Watch>> takers;
    for (Containers::CyclicList* node : list) {
      Receiver* r = Containers::offset<Receiver>(node);
      if (takes(*r)) takers.emplace_back(r, r->liveness());
    }
    if (takers.empty()) return false;
    const Liveness::Watch alive(liveness_);
    for (auto& taker : takers) {
      if (!taker.second) continue;
      deliver(*taker.first);
      if (!alive) break;
    }
    return true;
  }

 private:
  // Hands one record of recordSize bytes to the service.
  virtual void deliver(const unsigned char* record) = 0;
  // Sends a kept switch-off, unless a receiver of the timeslot has the
  // function on by now.
  virtual void sendOff(unsigned int timeslot, uint32_t function) = 0;

  // Opens and watches the device; the failure's line only when loud.
  bool open(bool loud);
  // Reads and routes the queued event records.
  void OnEvent(int fd, short revents);
  // The watch let the device go: it is opened again later.
  void OnLost(int err);
  void OnReopen(Timer*);
  // Sends the switch-offs kept while the device was away.
  void OnBack(Timer*);

  const Spec spec_;
  const size_t recordSize_;
  DeviceWatch watch_;
  Timer reopen_;
  // The switch-offs kept while the device was away, by timeslot and function.
  std::set<std::pair<unsigned int, uint32_t>> pendingOff_;
  Timer back_;
  uint32_t counter_ = 0;
  // Tells OnEvent whether a receiver's callback shut the service down.
  Liveness liveness_;
};

template <class Service, class Record>
class ReceiverService : public ReceiverDevice {
 public:
  static_assert(sizeof(Record) <= kMaxRecord, "event record larger than kMaxRecord");

  // The one service, built (and the device opened) on first use.
  static Service& instance() {
    std::unique_ptr<Service>& service = slot();
    if (!service) service.reset(new Service);
    return *service;
  }
  // Destroys it, closing the device; the next instance() builds a new one.
  static void shutdown() { slot().reset(); }

 protected:
  explicit ReceiverService(const Spec& spec) : ReceiverDevice(spec, sizeof(Record)) {}

 private:
  static std::unique_ptr<Service>& slot() {
    static std::unique_ptr<Service> service;
    return service;
  }

  void deliver(const unsigned char* bytes) final {
    Record record;
    std::memcpy(&record, bytes, sizeof record);
    static_cast<Service*>(this)->route(record);
  }
};

}  // namespace Hardware

#endif
