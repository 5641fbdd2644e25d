// DeviceModel: the base of every simulated board device. A model stands for
// one device path; each open of it is an open file whose descriptor is one
// end of a SOCK_SEQPACKET socketpair (the model keeps the other end), so
// poll() sees readiness as with the real driver. The board tells the model
// which open file each request is for, and how many of the daemon's
// descriptors still reach it: the open file ends when the last one closes,
// or, when a process the daemon started holds it still (a child given the
// descriptor as its standard input), once that process lets it go.
//
// The model records every request in its request log, can be told to fail
// the next request of a kind or of a request number, or to return a chosen
// value from the next ioctl, and raises driver events as records the daemon
// reads. It offers the control socket its properties, commands of its own
// and its reading of a logged request.
//
// Concrete models override the hooks. Hooks return a result >= 0 or -errno.
#ifndef MOLVANE_SIM_DEVICEMODEL_H
#define MOLVANE_SIM_DEVICEMODEL_H

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Timer.h"
#include "sim/ControlOffer.h"
#include "sim/RequestLog.h"

namespace Sim {

class Board;

// Per-open-file state a concrete model attaches in onOpen.
struct FileState {
  virtual ~FileState();
};

struct OpenFile {
  uint64_t id = 0;      // unique over the process, never reused
  int flags = 0;        // the flags given to open
  int kept = -1;        // the model's end of the socketpair
  int descriptors = 0;  // the daemon's descriptors that reach it
  bool held = false;    // none does, but another process still holds it
  std::unique_ptr<FileState> state;
  // Records raised while the socket queue was full, oldest first.
  std::deque<std::vector<uint8_t>> pending;
  // Writes withheld: poll reports no POLLOUT and writes fail with EAGAIN.
  // By a test (heldByTest, until heldUntil when heldTimed) or by the
  // model's own pacing (heldByModel).
  bool heldByTest = false;
  bool heldTimed = false;
  uint32_t heldUntil = 0;
  bool heldByModel = false;
  // Datagrams sent into the model's end to fill the daemon's send buffer.
  size_t filler = 0;
  // Writes fail with this errno (a test's, until it lifts it; 0: none).
  int writeError = 0;
  // Poll reports POLLERR (the daemon's descriptors stand for a broken pipe
  // meanwhile; saved keeps the socket to put back) and reads fail with EIO.
  int saved = -1;
  // The inode of the daemon's end, and of the pipe standing in for it.
  uint64_t inode = 0;
  uint64_t pipeInode = 0;
};

// A fault aimed at one ioctl: its request number (any when anyNumber) and
// words of its record (32-bit words in host order, by index) must match.
struct Aim {
  bool anyNumber = true;
  unsigned long number = 0;
  std::vector<std::pair<size_t, uint32_t>> words;
  bool fails = true;  // else returns value
  int value = 0;      // errno when fails
  bool matches(unsigned long request, const std::vector<uint8_t>& record) const;
};

class DeviceModel {
 public:
  static constexpr size_t kLogLimit = RequestLog::kDefaultLimit;

  explicit DeviceModel(std::string path);
  virtual ~DeviceModel();
  DeviceModel(const DeviceModel&) = delete;
  DeviceModel& operator=(const DeviceModel&) = delete;

  const std::string& path() const { return path_; }

  // An absent device fails every open with ENOENT.
  void setPresent(bool present) { present_ = present; }
  bool present() const { return present_; }

  // The request log (the newest log().limit() requests).
  const RequestLog& log() const { return log_; }
  void setLogLimit(size_t limit) { log_.setLimit(limit); }
  // The log as a list, oldest first; the list stays valid until the next
  // call (read it again after more requests).
  const std::vector<Request>& requests() const;
  std::vector<Request> requests(RequestKind kind) const;
  void clearRequests() { log_.clear(); }

  // The next request of that kind fails with err (queued: calling twice
  // fails the next two). A failed close still closes the descriptor.
  void failNext(RequestKind kind, int err);
  // The next ioctl with this request number fails with err (queued per
  // number), after the model took its record, so the log shows it.
  void failRequest(unsigned long number, int err);
  // The next ioctl that is not made to fail returns value (queued); a
  // negative value fails it with errno -value.
  void returnNext(int value);
  // The next ioctl the aim matches fails with the aim's errno or returns
  // its value (aims are tried in the order given; the first that matches
  // is taken). After the model took the record, so the log shows it.
  // An aim at a word past the record the model takes for its request (any
  // word of a request that passes no record in) could never match: it is
  // refused (Refused, naming the request) and nothing is armed.
  void aim(const Aim& aim);
  // The octets of the record the model takes for the request before
  // carrying it out, which an aim's words are matched on: 0 for a request
  // that passes none in (a record that only the driver fills in).
  size_t recordTaken(unsigned long request);
  // A request the sim answers as failed changes nothing in the model (as a
  // driver that refused it): a failure by kind, number or aim, or a
  // negative return value, is answered without carrying the request out.
  // Every read fails with err from now on (a driver that stays in error);
  // 0: reads work again.
  void setReadError(int err) {
    readError_ = err;
    readErrorFor_ = false;
  }
  // As setReadError, for ms of the loop's clock from the first read it
  // fails: the error's length does not depend on when a test gets to lift
  // it, nor on when the test makes something to read.
  void setReadErrorFor(int err, uint32_t ms);
  int readError() const { return readError_; }
  // The driver hangs the open file up (hangUpFile). False when there is no
  // such file.
  bool hangUp(uint64_t file);
  // A hang-up: the daemon's descriptors of the file poll POLLHUP (with
  // POLLIN) and, after the records already queued, read 0 bytes; what it
  // sends past the model fails. The file ends when the daemon closes its
  // last descriptor.
  static void hangUpFile(OpenFile& file);

  // Queues one read of 0 bytes on the open file (no hang-up: later
  // records are read as before). False when there is no such file.
  bool queueEmptyRead(uint64_t file);
  // Poll reports POLLERR on the open file's descriptors and their reads
  // fail with EIO, until turned off. False when there is no such file or
  // the board cannot reach its descriptors.
  bool setPollError(uint64_t file, bool on);
  // Every write on the file fails with err (0 lifts it); false when no
  // such file is open.
  bool setWriteError(uint64_t file, int err);
  // Writes on the open file are withheld (no POLLOUT, EAGAIN) for ms of the
  // loop's clock, or until released when ms is 0. False when no such file.
  bool holdWrites(uint64_t file, uint32_t ms);
  bool releaseWrites(uint64_t file);

  // Queues one event record on every open file; returns how many got it.
  size_t raise(const std::vector<uint8_t>& record);
  // Queues one event record on one open file.
  void raise(OpenFile& file, const std::vector<uint8_t>& record);

  // Ends the open files that only another process held, once it let them
  // go. The board's calls do this first; so do models' accessors.
  void sweep();

  // A request the daemon makes on a socket of its own rather than on one of
  // the model's descriptors (network-interface requests on a datagram
  // socket): carried out and logged as an ioctl of one standing open file
  // of the model, which no descriptor reaches.
  int socketIoctl(int fd, unsigned long request, void* arg);

  // The open files: those some descriptor of the daemon (or a process it
  // started) still reaches.
  const std::map<uint64_t, std::unique_ptr<OpenFile>>& openFiles() const { return files_; }
  OpenFile* findFile(uint64_t id);

  // The rate its paced channels carry, octets a second (0: each write is
  // taken at once); for open channels and later ones. False when the
  // device has none.
  virtual bool setPace(uint32_t) { return false; }

  // ---- for the control socket ----
  // The byte widths of the fields of the event record the device hands out,
  // in order (the board's big-endian layout); empty when it has none.
  virtual std::vector<unsigned> recordFields() const { return {}; }
  // A record written in the board's big-endian order, as the daemon on this
  // host reads it. Default: unchanged (the daemon reads it byte by byte).
  virtual std::vector<uint8_t> fromBoardOrder(std::vector<uint8_t> record) const { return record; }
  // Whether request is one the device knows (failRequest can be aimed at it).
  virtual bool knowsRequest(unsigned long request) const;
  // The model's own reading of a logged request; "" when it has none.
  virtual std::string reading(const Request& r) const;
  // The readings of the logged ioctls, oldest first (a model that reads a
  // call into a record of its own has a calls() of that record instead).
  std::vector<std::string> calls() const;
  // What a test may set and read; every model has "present",
  // "read-error" (<errno>|0) and "read-error-for" (<errno> <ms>).
  virtual std::vector<Property> properties();
  // Commands of the model's own (driver events a test raises).
  virtual std::vector<Command> commands();

 protected:
  // A record of 32-bit words in the board's big-endian order, each whole
  // word put in host order (a short tail is kept as it is).
  static std::vector<uint8_t> hostWords(std::vector<uint8_t> record);

  // Hooks. onOpen may refuse (-errno) and may attach file.state.
  virtual int onOpen(OpenFile& file);
  // Takes the request's record into entry.bytes (what the log shows) before
  // any failure by number applies; -errno refuses the request (an unknown
  // request: -ENOTTY, a missing record: -EFAULT). Default: takes nothing.
  // It only reads: recordTaken calls it on a blank record, with a file of
  // no state.
  virtual int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry);
  // Carries the request out. Default: -ENOTTY, as a driver answers a request
  // it doesn't know. It may add to entry.bytes (a record it answers in).
  virtual int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry);
  // Default: accepts every byte.
  virtual ssize_t onWrite(OpenFile& file, const uint8_t* data, size_t len);
  // Hands the daemon one record on fd, one of the file's descriptors; n or
  // -errno. Default: the next record queued on the descriptor, -EAGAIN when
  // none is.
  virtual ssize_t onRead(OpenFile& file, int fd, void* buf, size_t len);
  // The last descriptor of the open file is closed.
  virtual void onClose(OpenFile& file);
  // A write meets the model's own hold: the model may lift it first.
  virtual void paceCheck(OpenFile&) {}

  // The model's own hold of writes on the file (pacing): withheld while
  // held, given back when no test holds them either.
  void holdByModel(OpenFile& file, bool held);
  // Whether writes on the file are withheld now (a timed hold that ran out
  // is lifted here).
  bool writesHeld(OpenFile& file);

  // "hangup <path> <file>" (hangUp), for a model to offer.
  Command hangUpCommand();

  // The board the model was added to (null before), for a model whose
  // requests name descriptors of other devices.
  Board* board() const { return board_; }
  // The daemon's descriptor the ioctl in hand came on (-1 outside one): a
  // model may take back records it queued on the file.
  int requestFd() const { return requestFd_; }

  // Keeps a list of the model's own (writes, frames, tones it took) within
  // the request log's bound, as it grows: empty when the bound is 0, else
  // the newer half once the list reaches the bound.
  template <class T>
  void bound(std::vector<T>& list) const {
    const size_t limit = log_.limit();
    if (list.size() < limit) return;
    const size_t keep = limit == 0 ? 0 : limit < 2 ? 1 : limit / 2;
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(keep));
  }

 private:
  friend class Board;

  // The board's calls; each records the request and returns as the system
  // call would (-1 with errno on failure). open gives the daemon's
  // descriptor and the new file (its descriptors counted at 1).
  int open(int flags, OpenFile** opened);
  int ioctl(OpenFile& file, int fd, unsigned long request, void* arg);
  ssize_t read(OpenFile& file, int fd, void* buf, size_t len);
  ssize_t write(OpenFile& file, const void* buf, size_t len);
  // Closes fd, one of the file's descriptors; the file ends with its last.
  int close(OpenFile& file, int fd);
  // One of the file's descriptors went without a close the board saw.
  void lost(OpenFile& file);

  int takeFailure(RequestKind kind);
  // The aimed result for the ioctl in hand: true with r set when one is.
  bool takeAim(unsigned long request, const std::vector<uint8_t>& record, int& r);
  // Fills or empties the daemon's send buffer as the file's holds say.
  void applyHold(OpenFile& file);
  void holdTimer(Timer*);
  void armHoldTimer();
  void restoreSocket(OpenFile& file);
  // The daemon's descriptors that reach the file now (the board's table,
  // less numbers closed past it and given out anew).
  std::vector<int> descriptors(const OpenFile& file) const;
  uint32_t now() const;
  void end(OpenFile& file);
  // One descriptor fewer: the file ends with the last, unless another
  // process holds it still.
  void drop(OpenFile& file);
  void flush(OpenFile& file);
  void keep(RequestKind kind, uint64_t file, unsigned long number, const uint8_t* bytes, size_t size, long result,
            int error, uint32_t when) {
    log_.add(kind, file, number, bytes, size, result, error, when);
  }

  std::string path_;
  Board* board_ = nullptr;
  int requestFd_ = -1;
  bool present_ = true;
  int readError_ = 0;
  // With readErrorFor_, readError_ lapses readErrorMs_ after the first read
  // it failed (readErrorUntil_, loop time, once started).
  bool readErrorFor_ = false;
  bool readErrorStarted_ = false;
  uint32_t readErrorMs_ = 0;
  uint32_t readErrorUntil_ = 0;
  // The error a read meets now.
  int failingRead();
  RequestLog log_;
  std::array<std::deque<int>, static_cast<size_t>(RequestKind::Close) + 1> failures_;  // by kind
  std::deque<Aim> aims_;
  Timer holdTimer_;  // lifts timed holds
  std::deque<int> returns_;
  std::map<uint64_t, std::unique_ptr<OpenFile>> files_;
  std::unique_ptr<OpenFile> socketFile_;
  // The record a hook fills; reused, so taking a record allocates nothing.
  Request scratch_;
  // requests() made from the log of that generation.
  mutable std::vector<Request> listed_;
  mutable uint64_t listedGeneration_ = ~uint64_t{0};
};

}  // namespace Sim

#endif
