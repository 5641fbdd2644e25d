// DeviceWatch: the event loop's watch on one board driver descriptor that
// hands out records (an event record of a fixed size, or one frame or
// packet a read), with one rule for how a read ends:
//   - a whole record goes to the owner; so does a frame of 1 byte or more;
//   - EINTR: read again, a few times in a row at most (core/DriverRetry.h);
//     an interruption past those is a failed read;
//   - EAGAIN: nothing more this pass. When it is the first read of the pass,
//     pass after pass, the descriptor rests as after a failed read
//     (core/ReadPace.h), with one line when it begins to, but is not let go;
//   - a short record (fixed size only) is dropped; a read error, or
//     POLLERR/POLLNVAL reported without POLLIN: a failed read. Each writes
//     one line and ends the pass, and the descriptor rests: it is not
//     polled for kRestMs, so one that stays ready in error costs the loop
//     a pass per rest. Once reads have kept failing for kGiveUpMs (loop
//     time) with no good read between (a record clears it; a failure more
//     than kQuietMs after the one before starts afresh) the watch lets the
//     descriptor go;
//   - end of file (a 0-byte read that is the first of its pass: one after a
//     record of the same pass only ends the pass, as some drivers end a
//     batch so), or POLLHUP reported without POLLIN: a hang-up, let go at
//     once;
//   - an owner whose driver answers "nothing pending" with a 0-byte read
//     says so in its rule (emptyIsNothing): there a 0-byte read ends the
//     pass as EAGAIN does (the first of a pass an idle pass), and only a
//     hang-up poll reports (POLLHUP, with or without POLLIN) lets go at once.
// Letting go stops watching and closes the watch's own duplicate, the line
// says so, and at the end of that pass the owner is told once.
//
// A pass takes a share of what waits: past kPassReads records or kPassBytes
// bytes, Read gives 0 without reading, and what is left is read in the next
// pass (poll reports the descriptor ready again), in order. All watches
// together take one share a pass (PassShare::records(), core/PassShare.h),
// by turns: a watch whose turn has not come, or comes when that share is
// spent, reads nothing in the pass and goes in a later one.
//
// The watch holds its own duplicate of the descriptor, as an Event does.
// The owner's handler is called at every readiness report with the bits
// poll gave (which may be none) and reads with Read; the owner may delete
// itself, and so the watch, inside its handler or when told of the loss.
//
//   watch_.Bind("Slot::OnEvent", this, &Slot::OnEvent, &Slot::OnLost);
//   watch_.Prefix(this);                      // lines begin with PutHeader
//   watch_.SetRule({kRecord, "fail to read: ", ", stopped"});
//   watch_.Schedule(fd, POLLIN);
//   void Slot::OnEvent(int, short) {
//     Record r;
//     while (watch_.Read(&r, sizeof r) > 0) deliver(r);
//   }
#ifndef MOLVANE_CORE_DEVICEWATCH_H
#define MOLVANE_CORE_DEVICEWATCH_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "core/Event.h"
#include "core/Liveness.h"
#include "core/PassShare.h"
#include "core/ReadPace.h"

class DeviceWatch {
 public:
  // After a failed read the descriptor is not polled for this long.
  static constexpr uint32_t kRestMs = ReadPace::kRestMs;
  // Reads failing for this long with no good read between let it go.
  static constexpr uint32_t kGiveUpMs = 1000;
  // A failure this long after the one before begins a new stretch: the
  // descriptor was quiet between.
  static constexpr uint32_t kQuietMs = ReadPace::kQuietMs;
  // A pass's share: records, and bytes, read in one readiness report.
  static constexpr unsigned kPassReads = 256;
  static constexpr size_t kPassBytes = 65536;

  struct Rule {
    // Bytes of a fixed-size record; 0: a read is one frame of any length.
    size_t record = 0;
    // The start of every failure line; the reason follows.
    const char* lead = "read error: ";
    // Added to the line of the failure that lets the descriptor go.
    const char* lost = "";
    // The driver answers "nothing pending" with a 0-byte read: such a read
    // is no end of file, only a hang-up poll reports is.
    bool emptyIsNothing = false;
  };

  DeviceWatch();
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // onEvent gets every readiness report; onLost(err) is the one word of a
  // let-go: err is the errno of the failed read, 0 when the device ended
  // (end of file, hang-up, an error poll reported) or gave a short record.
  template <class T>
  void Bind(const std::string& name, T* owner, void (T::*onEvent)(int, short), void (T::*onLost)(int)) {
    owner_.reset(new TOwner<T>(owner, onEvent, onLost));
    event_.Bind(name, &DeviceWatch::OnEvent, this);
  }
  // Lines begin with owner->PutHeader(os).
  template <class T>
  void Prefix(const T* owner) {
    header_ = [owner](std::ostream& os) { owner->PutHeader(os); };
  }
  void Prefix(std::function<void(std::ostream&)> header) { header_ = std::move(header); }
  void SetRule(const Rule& rule) { rule_ = rule; }

  // Watches a duplicate of fd (an invalid fd leaves the watch idle) with a
  // clean record of failures.
  void Schedule(int fd, short events);
  // Changes the poll mask of the descriptor watched.
  void SetEvents(short events);
  // Stops watching and closes the duplicate, without a word (a let-go of
  // this pass is still told).
  void Release();

  // Inside the owner's handler: one read. > 0: a record of that many bytes
  // (fixed size: exactly the record; len must hold it) or a frame in buf;
  // 0: nothing (more) to read this pass; -1: this read let the descriptor
  // go (its line is written; the owner is told when its handler returns).
  ssize_t Read(void* buf, size_t len);
  // Inside the owner's handler: the device has nothing more for this pass,
  // as a request of the owner's own found (EAGAIN); the pass ends as an
  // EAGAIN read ends it (0), or, first in a pass poll reported a hang-up
  // for, as a hang-up without data (-1).
  ssize_t Nothing();
  // Inside the owner's handler: this pass's share is taken, its own or the
  // one all watches take by turns (Read gives 0 without reading); for an
  // owner that asks the driver before each read.
  bool Spent() const {
    return !turn_ || passReads_ >= kPassReads || passBytes_ >= kPassBytes || PassShare::records().Spent();
  }

  // Held, resting or not.
  bool watching() const { return static_cast<bool>(event_.descriptor()); }
  // Not polled until its rest after a failed read or idle passes ends.
  bool resting() const { return pace_.resting(); }
  // The duplicate watched; invalid once let go or released.
  const Fd& descriptor() const { return event_.descriptor(); }
  short events() const { return event_.events(); }
  const Rule& rule() const { return rule_; }
  // Failed reads since the last good one.
  unsigned failed() const { return failed_; }
  const Event& event() const { return event_; }

 private:
  class Owner {
   public:
    virtual ~Owner();
    virtual void OnEvent(int fd, short revents) = 0;
    virtual void OnLost(int err) = 0;
  };
  template <class T>
  class TOwner : public Owner {
   public:
    TOwner(T* o, void (T::*e)(int, short), void (T::*l)(int)) : object_(o), event_(e), lost_(l) {}
    void OnEvent(int fd, short revents) override { (object_->*event_)(fd, revents); }
    void OnLost(int err) override { (object_->*lost_)(err); }

   private:
    T* object_;
    void (T::*event_)(int, short);
    void (T::*lost_)(int);
  };

  void OnEvent(int fd, short revents);
  // One failure with its reason; a hang-up, or failures lasting
  // kGiveUpMs, let go (true), else the descriptor rests.
  bool Fail(int err, const std::string& why, bool hangUp);
  // The end of a pass with nothing (more) to read, err the read's errno (0
  // for a 0-byte read); alone in its pass, an idle pass. 0.
  ssize_t EndPass(int err);
  void PutHeader(std::ostream& os) const;

  Event event_;
  Rule rule_;
  std::unique_ptr<Owner> owner_;
  std::function<void(std::ostream&)> header_;
  // The readiness bits of the pass being served (0 outside one).
  short revents_ = 0;
  // A record was read in this pass.
  bool delivered_ = false;
  // Records and bytes read in the pass being served.
  unsigned passReads_ = 0;
  size_t passBytes_ = 0;
  // This pass is the watch's turn in the records' share, and its place.
  bool turn_ = false;
  PassShare::Member member_;
  unsigned failed_ = 0;
  // Loop times of the first and the last failure since the last good read.
  uint32_t failingSince_ = 0;
  uint32_t lastFailure_ = 0;
  // Rests the descriptor; counts the passes it is ready with nothing.
  ReadPace pace_{event_};
  // Let go in this pass; the owner is told at its end.
  bool lostPending_ = false;
  int lostError_ = 0;
  Liveness liveness_;
};

#endif
