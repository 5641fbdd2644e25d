/*
 * Plays the driver behind a simulated device. A successful open makes a socket pair: the daemon
 * gets one end as its descriptor and the model keeps the other, so a record sent on the kept end
 * makes the daemon's descriptor poll readable. Requests pass the failures and results queued by
 * tests before they reach the virtual on... hooks, and are then logged through keep. Tests can
 * also hold writes, fake poll errors or hang up, which act on the real sockets so that the
 * daemon's own poll sees them. A file stays in files_ until its last descriptor is gone and its
 * kept end polls as ended.
 */
#include "sim/DeviceModel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/MuxTime.h"
#include "sim/Board.h"
#include "sim/ControlCommands.h"

namespace Sim {
namespace {

// One counter serves all models, so a file id is unique across devices. Ids start at 1; a failed
// open is logged with id 0.
uint64_t lastFileId = 0;

// Sends one record on the model's end; false when the queue is full.
bool sendRecord(int kept, const std::vector<uint8_t>& record) {
  for (;;) {
    ssize_t n = ::send(kept, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // An empty record gives 0 here, which is a success too.
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    // The daemon's end is gone: the record has no reader, as with a driver.
    if (errno == EPIPE || errno == ECONNRESET) return true;
    throw std::runtime_error(std::string("sim: cannot queue event record: ") + strerror(errno));
  }
}

size_t slot(RequestKind kind) { return static_cast<size_t>(kind); }

}  // namespace

FileState::~FileState() = default;

DeviceModel::DeviceModel(std::string path) : path_(std::move(path)) {}

DeviceModel::~DeviceModel() {
  for (auto& f : files_) ::close(f.second->kept);
}

const std::vector<Request>& DeviceModel::requests() const {
  // The list is rebuilt only when the log's generation has moved on. The returned reference
  // therefore changes content at the first call after a new request; copy it to keep a snapshot.
  if (listedGeneration_ != log_.generation()) {
    listed_ = log_.all();
    listedGeneration_ = log_.generation();
  }
  return listed_;
}

std::vector<Request> DeviceModel::requests(RequestKind kind) const {
  std::vector<Request> out;
  for (uint64_t n = log_.first(); n < log_.next(); ++n) {
    Request r = log_.at(n);
    if (r.kind == kind) out.push_back(std::move(r));
  }
  return out;
}

// Each entry fails one request of its kind, in the order queued; takeFailure uses them up.
void DeviceModel::failNext(RequestKind kind, int err) { failures_[slot(kind)].push_back(err); }

void DeviceModel::failRequest(unsigned long number, int err) {
  Aim a;
  a.anyNumber = false;
  a.number = number;
  a.value = err;
  aim(a);
}

void DeviceModel::returnNext(int value) { returns_.push_back(value); }

void DeviceModel::aim(const Aim& a) {
  size_t past = 0;
  // The highest word index aimed at, plus one: an aim at w3 gives past = 4. A request whose record
  // is 8 bytes has 2 words, so that aim is refused at once instead of waiting for a match that
  // cannot come.
  for (const auto& w : a.words) past = std::max(past, w.first + 1);
  if (past > 0 && !a.anyNumber) {
    const size_t words = recordTaken(a.number) / sizeof(uint32_t);
    if (past > words) {
      // The request's name as the model reads it, and its number.
      Request r;
      r.kind = RequestKind::Ioctl;
      r.number = a.number;
      std::string name = reading(r);
      name = name.substr(0, name.find(' '));
      char number[24];
      // With a 64-bit number this takes at most 2 + 16 characters and the end byte, 19 of the 24.
      std::snprintf(number, sizeof number, "0x%08lx", a.number);
      name = name.empty() || name == "?" ? std::string(number) : name + " (" + number + ")";
      throw Refused(name + " on " + path_ +
                    (words == 0 ? " takes no record in"
                                : " takes a record of " + std::to_string(words) + " word" + (words == 1 ? "" : "s")) +
                    ": w" + std::to_string(past - 1) + " can never match");
    }
  }
  aims_.push_back(a);
}

size_t DeviceModel::recordTaken(unsigned long request) {
  // The record's size is found by running onRecord on a zeroed argument of 4096 bytes and a
  // throwaway file. An override is thus called by merely aiming, so it must only note the request,
  // not carry it out, and must cope with a file that was never opened.
  std::vector<uint64_t> blank(512);
  OpenFile file;
  Request entry;
  if (onRecord(file, request, blank.data(), entry) < 0) return 0;
  return entry.bytes.size();
}

bool Aim::matches(unsigned long request, const std::vector<uint8_t>& record) const {
  if (!anyNumber && request != number) return false;
  for (const auto& w : words) {
    uint32_t v;
    // A record too short to hold the word does not match: w2 needs at least 12 bytes. The value is
    // copied out because the bytes need not be aligned for a uint32_t.
    if (record.size() < (w.first + 1) * sizeof v) return false;
    std::memcpy(&v, record.data() + w.first * sizeof v, sizeof v);
    if (v != w.second) return false;
  }
  return true;
}

bool DeviceModel::takeAim(unsigned long request, const std::vector<uint8_t>& record, int& r) {
  // The earliest matching aim wins and is used once. Its value is read before the erase, which
  // invalidates the iterator.
  for (auto it = aims_.begin(); it != aims_.end(); ++it) {
    if (!it->matches(request, record)) continue;
    r = it->fails ? -it->value : it->value;
    aims_.erase(it);
    return true;
  }
  return false;
}

bool DeviceModel::queueEmptyRead(uint64_t id) {
  OpenFile* f = findFile(id);
  if (!f) return false;
  // A datagram of 0 bytes: the daemon's descriptor polls readable and its
  // read gives 0, in turn with the records around it.
  raise(*f, std::vector<uint8_t>());
  return true;
}

bool DeviceModel::setWriteError(uint64_t id, int err) {
  OpenFile* f = findFile(id);
  if (!f) return false;
  // Stays in force until set again, with 0 to lift it. write() tests it before the queued
  // failures, so those stay queued meanwhile.
  f->writeError = err;
  return true;
}

bool DeviceModel::setPollError(uint64_t id, bool on) {
  OpenFile* f = findFile(id);
  if (!f || !board_) return false;
  // Already in the wanted state. Switching on twice would otherwise save the pipe in place of the
  // socket.
  if (on == (f->saved >= 0)) return true;
  const std::vector<int> fds = descriptors(*f);
  if (!on) {
    restoreSocket(*f);
    return true;
  }
  if (fds.empty()) return false;
  // A pipe's write end whose reader is gone polls POLLERR: it stands in
  // for the socket under each of the daemon's descriptor numbers.
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
  ::close(pipe[0]);
  // This copy keeps the daemon's end of the pair open while dup3 below closes it under each
  // number; without it the kept end would see a hang-up.
  f->saved = ::fcntl(fds.front(), F_DUPFD_CLOEXEC, 0);
  if (f->saved < 0) {
    ::close(pipe[1]);
    return false;
  }
  struct stat st;
  f->pipeInode = ::fstat(pipe[1], &st) == 0 ? st.st_ino : 0;
  // The numbers stay the same, so the daemon goes on polling the descriptors it knows.
  for (int fd : fds) ::dup3(pipe[1], fd, O_CLOEXEC);
  ::close(pipe[1]);
  return true;
}

std::vector<int> DeviceModel::descriptors(const OpenFile& file) const {
  std::vector<int> out;
  if (!board_) return out;
  // A listed number counts only if it still refers to this file's socket, or to the pipe while a
  // poll error stands. Otherwise dup3 could overwrite an unrelated descriptor that has taken over
  // the number.
  const uint64_t inode = file.saved >= 0 ? file.pipeInode : file.inode;
  for (int fd : board_->descriptorsOf(&file)) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_ino == inode) out.push_back(fd);
  }
  return out;
}

void DeviceModel::restoreSocket(OpenFile& file) {
  if (file.saved < 0) return;
  if (board_)
    for (int fd : descriptors(file)) ::dup3(file.saved, fd, O_CLOEXEC);
  ::close(file.saved);
  // Reset only now: descriptors() above needs saved to be set to look for the pipe's inode.
  file.saved = -1;
}

bool DeviceModel::holdWrites(uint64_t id, uint32_t ms) {
  OpenFile* f = findFile(id);
  if (!f) return false;
  f->heldByTest = true;
  // A hold of 0 ms has no deadline and lasts until releaseWrites.
  f->heldTimed = ms != 0;
  f->heldUntil = Mux::milliseconds() + ms;
  applyHold(*f);
  if (ms) armHoldTimer();
  return true;
}

bool DeviceModel::releaseWrites(uint64_t id) {
  OpenFile* f = findFile(id);
  if (!f) return false;
  // Lifts only the test's hold. If the model holds the file as well, applyHold leaves the filler
  // in place.
  f->heldByTest = false;
  applyHold(*f);
  return true;
}

void DeviceModel::holdByModel(OpenFile& file, bool held) {
  if (file.heldByModel == held) return;
  file.heldByModel = held;
  applyHold(file);
}

bool DeviceModel::writesHeld(OpenFile& file) {
  // The signed difference survives the wrap of the 32-bit clock: with heldUntil 5 and the clock at
  // 0xFFFFFFF0 it is -21, so 21 ms remain. An expired hold ends here even if the timer has not
  // fired yet.
  if (file.heldByTest && file.heldTimed &&
      static_cast<int32_t>(Mux::milliseconds() - file.heldUntil) >= 0) {
    file.heldByTest = false;
    applyHold(file);
  }
  // Runs before the flags are read for the result, so a hold it lifts no longer refuses the
  // current write.
  if (file.heldByModel) paceCheck(file);
  return file.heldByTest || file.heldByModel;
}

void DeviceModel::applyHold(OpenFile& file) {
  // The two holds are independent, and the socket is freed only when neither is left. Each recv
  // takes off one whole filler record whatever its size, since the pair is SOCK_SEQPACKET, so a
  // one-byte buffer is enough.
  const bool held = file.heldByTest || file.heldByModel;
  if (!held) {
    // The filler goes; the daemon's descriptor polls writable again.
    char byte;
    for (; file.filler > 0; --file.filler)
      if (::recv(file.kept, &byte, sizeof byte, MSG_DONTWAIT | MSG_TRUNC) < 0 && errno != EINTR) break;
    file.filler = 0;
    return;
  }
  // Filler already there means the socket was filled before; a second hold adds nothing.
  if (file.filler > 0 || !board_) return;
  const std::vector<int> fds = descriptors(file);
  if (fds.empty()) return;
  // The daemon's end is charged for what waits at the model's end: filled
  // up, it polls unwritable.
  const int fd = file.saved >= 0 ? file.saved : fds.front();
  static const std::vector<uint8_t> chunk(16384);
  for (;;) {
    // Sends until the kernel takes no more. filler counts records, not bytes, because that is how
    // they are received again when the hold ends.
    ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      ++file.filler;
      continue;
    }
    if (errno == EINTR) continue;
    break;
  }
}

void DeviceModel::armHoldTimer() {
  bool any = false;
  uint32_t first = 0;
  const uint32_t now = Mux::milliseconds();
  for (auto& f : files_) {
    const OpenFile& file = *f.second;
    if (!file.heldByTest || !file.heldTimed) continue;
    // One timer serves all files, set for the nearest deadline. With deadlines 800 and 500 and the
    // clock at 300 it is set to 200 ms.
    if (!any || static_cast<int32_t>(file.heldUntil - first) < 0) first = file.heldUntil;
    any = true;
  }
  if (!any) {
    holdTimer_.reset();
    return;
  }
  // Negative when the deadline has already passed; the timer is then set to 0.
  const int32_t left = static_cast<int32_t>(first - now);
  holdTimer_.set(left > 0 ? static_cast<unsigned>(left) : 0, &DeviceModel::holdTimer, this);
}

void DeviceModel::holdTimer(Timer*) {
  // Called for its side effect: it ends the holds whose time is up. The timer is then set for the
  // nearest one left, or reset.
  for (auto& f : files_) writesHeld(*f.second);
  armHoldTimer();
}

std::vector<uint8_t> DeviceModel::hostWords(std::vector<uint8_t> record) {
  // Turns big-endian words into the host's order: 00 00 01 02 is 258, stored as 02 01 00 00 on a
  // little-endian host. One to three bytes left over at the end stay as they are.
  for (size_t i = 0; i + 4 <= record.size(); i += 4) {
    const uint32_t v = static_cast<uint32_t>(record[i]) << 24 | static_cast<uint32_t>(record[i + 1]) << 16 |
                       static_cast<uint32_t>(record[i + 2]) << 8 | record[i + 3];
    std::memcpy(&record[i], &v, sizeof v);
  }
  return record;
}

size_t DeviceModel::raise(const std::vector<uint8_t>& record) {
  for (auto& f : files_) raise(*f.second, record);
  return files_.size();
}

void DeviceModel::raise(OpenFile& file, const std::vector<uint8_t>& record) {
  // While older records wait, a new one joins the queue even if the socket has room again, or it
  // would overtake them. read() sends the waiting ones on.
  if (!file.pending.empty() || !sendRecord(file.kept, record)) file.pending.push_back(record);
}

OpenFile* DeviceModel::findFile(uint64_t id) {
  auto it = files_.find(id);
  return it == files_.end() ? nullptr : it->second.get();
}

bool DeviceModel::knowsRequest(unsigned long) const { return false; }

std::string DeviceModel::reading(const Request&) const { return ""; }

void DeviceModel::setReadErrorFor(int err, uint32_t ms) {
  readError_ = err;
  readErrorFor_ = true;
  // The time runs from the first read that meets the error, not from this call, so a daemon that
  // reads late still sees it for the full span.
  readErrorStarted_ = false;
  readErrorMs_ = ms;
}

int DeviceModel::failingRead() {
  if (readErrorFor_) {
    const uint32_t now = Mux::milliseconds();
    // With 500 ms set and a first failing read at 3000, the end is 3500; a read at 3500 or later
    // calls setReadError(0) before the value is returned.
    if (!readErrorStarted_) {
      readErrorStarted_ = true;
      readErrorUntil_ = now + readErrorMs_;
    } else if (static_cast<int32_t>(now - readErrorUntil_) >= 0) {
      setReadError(0);
    }
  }
  return readError_;
}

bool DeviceModel::hangUp(uint64_t file) {
  OpenFile* f = findFile(file);
  if (!f) return false;
  // The file stays in files_; only its sockets are shut down. It goes away later, through drop or
  // sweep.
  hangUpFile(*f);
  return true;
}

void DeviceModel::hangUpFile(OpenFile& file) {
  // Both ways, so that poll reports the hang-up; with the daemon's
  // descriptors all closed, the model's end polls as ended (drop, sweep).
  ::shutdown(file.kept, SHUT_RDWR);
}

std::vector<std::string> DeviceModel::calls() const {
  std::vector<std::string> out;
  for (const Request& r : requests())
    if (r.kind == RequestKind::Ioctl) out.push_back(reading(r));
  return out;
}

std::vector<Property> DeviceModel::properties() {
  // The functions capture this, so the list must not be used after the model is destroyed.
  return {{"present", 1, 0, [this](const Words& a) { setPresent(flag(a[0])); },
           [this](const Words&) { return std::string(present() ? "1" : "0"); }},
          {"read-error", 1, 0,
           [this](const Words& a) {
             const int err = a[0] == "0" ? 0 : ControlCommands::errnoValue(a[0]);
             if (err < 0) throw Refused("bad errno '" + a[0] + "'");
             setReadError(err);
           },
           [this](const Words&) {
             const int err = readError();
             // An errno without a known name is answered as its number.
             const std::string name = ControlCommands::errnoName(err);
             return err == 0 ? std::string("0") : name.empty() ? std::to_string(err) : name;
           }},
          {"read-error-for", 2, 0,
           [this](const Words& a) {
             const int err = ControlCommands::errnoValue(a[0]);
             // Unlike read-error, 0 is refused here: a timed error needs an errno to report.
             if (err <= 0) throw Refused("bad errno '" + a[0] + "'");
             // The upper bound, one hour, stays far below the 2^31 ms up to which the signed clock
             // comparison in failingRead holds.
             setReadErrorFor(err, static_cast<uint32_t>(number(a[1], "ms", 1, 3600000)));
           },
           [this](const Words&) { return std::to_string(readErrorFor_ ? readErrorMs_ : 0); }}};
}

std::vector<Command> DeviceModel::commands() { return {}; }

Command DeviceModel::hangUpCommand() {
  return {"hangup", 1, "hangup <path> <file>", "cannot hang up", [this](const Words& a) {
            // The bound is the largest long long, the type number() returns. An id in range but
            // not in files_ is refused below.
            if (!hangUp(static_cast<uint64_t>(number(a[0], "file", 0, 0x7FFFFFFFFFFFFFFFll))))
              throw Refused("no open file " + a[0]);
            return std::vector<std::string>();
          }};
}

// The hooks from here on are the defaults for models that do not override them; a negative result
// is an errno with its sign turned.
int DeviceModel::onOpen(OpenFile&) { return 0; }

// Leaves the record empty, so aiming at words of a given request number is refused for such a
// model.
int DeviceModel::onRecord(OpenFile&, unsigned long, void*, Request&) { return 0; }

int DeviceModel::onIoctl(OpenFile&, unsigned long, void*, Request&) { return -ENOTTY; }

// Accepts the whole write and discards the data.
ssize_t DeviceModel::onWrite(OpenFile&, const uint8_t*, size_t len) { return static_cast<ssize_t>(len); }

ssize_t DeviceModel::onRead(OpenFile&, int fd, void* buf, size_t len) {
  ssize_t n;
  // Reads the socket through the daemon's own descriptor. One read takes one record, and what does
  // not fit in len is lost, as is usual for SOCK_SEQPACKET.
  do n = ::read(fd, buf, len);
  while (n < 0 && errno == EINTR);
  return n < 0 ? -errno : n;
}

void DeviceModel::onClose(OpenFile&) {}

// The time of a request, read only when the log keeps it: a clock reading
// is the dearest part of a request the loop makes without its clock cache.
uint32_t DeviceModel::now() const { return log_.limit() ? Mux::milliseconds() : 0; }

int DeviceModel::takeFailure(RequestKind kind) {
  std::deque<int>& queue = failures_[slot(kind)];
  if (queue.empty()) return 0;
  int err = queue.front();
  queue.pop_front();
  return err;
}

void DeviceModel::end(OpenFile& file) {
  // The hook runs while the kept socket is still open. The erase destroys file, so callers must
  // not touch it afterwards.
  onClose(file);
  ::close(file.kept);
  files_.erase(file.id);
}

void DeviceModel::flush(OpenFile& file) {
  while (!file.pending.empty() && sendRecord(file.kept, file.pending.front())) file.pending.pop_front();
}

int DeviceModel::open(int flags, OpenFile** opened) {
  // Files whose last outside holder has gone since the previous open are ended first.
  sweep();
  const uint32_t when = now();
  auto fail = [&](int err) {
    keep(RequestKind::Open, 0, static_cast<unsigned long>(flags), nullptr, 0, -1, err, when);
    // Set after the logging, so that nothing done there can change what the caller sees.
    errno = err;
    return -1;
  };

  if (!present_) return fail(ENOENT);
  if (int err = takeFailure(RequestKind::Open)) return fail(err);

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) < 0) return fail(errno);

  auto file = std::make_unique<OpenFile>();
  file->id = ++lastFileId;
  file->flags = flags;
  file->kept = sv[0];
  file->descriptors = 1;
  struct stat st;
  // Lets descriptors() tell later whether a number still refers to this socket.
  file->inode = ::fstat(sv[1], &st) == 0 ? st.st_ino : 0;
  // The file is not in files_ yet: findFile does not see it, and a record raised to all files
  // misses it. A refusal closes both ends and leaves only the log entry.
  int r = onOpen(*file);
  if (r < 0) {
    ::close(sv[0]);
    ::close(sv[1]);
    return fail(-r);
  }

  keep(RequestKind::Open, file->id, static_cast<unsigned long>(flags), nullptr, 0, sv[1], 0, when);
  *opened = file.get();
  // From here files_ owns the file; the pointer in opened is valid until end() erases it.
  files_[file->id] = std::move(file);
  return sv[1];
}

int DeviceModel::ioctl(OpenFile& file, int fd, unsigned long request, void* arg) {
  const uint32_t when = now();
  // Tells the hooks which descriptor the request came through; it is -1 outside a request.
  requestFd_ = fd;
  Request& entry = scratch_;
  // scratch_ is reused from call to call, so the bytes of the previous request must go.
  entry.bytes.clear();

  int r;
  // A queued failure comes before everything else: onRecord is not run, the log entry has no
  // record, and aims and queued returns stay for later requests.
  if (int err = takeFailure(RequestKind::Ioctl)) {
    r = -err;
  } else {
    r = onRecord(file, request, arg, entry);
    // A result given by a test: aimed at this request, else the next
    // return queued. A failure is answered without carrying the request
    // out; a value replaces the result of the request carried out.
    int given = 0;
    // Aims compare the record, so they count only once onRecord has succeeded. An aimed result
    // leaves the queued returns untouched.
    bool isGiven = !aims_.empty() && r >= 0 && takeAim(request, entry.bytes, given);
    if (!isGiven && !returns_.empty()) {
      given = returns_.front();
      returns_.pop_front();
      isGiven = true;
    }
    // Given -EIO, onIoctl is skipped and the caller gets -1 with errno EIO. Given 7, onIoctl runs
    // and the caller gets 7 even if it failed.
    if (r >= 0 && !(isGiven && given < 0)) r = onIoctl(file, request, arg, entry);
    if (isGiven) r = given;
  }
  requestFd_ = -1;
  keep(RequestKind::Ioctl, file.id, request, entry.bytes.data(), entry.bytes.size(), r < 0 ? -1 : r, r < 0 ? -r : 0,
       when);
  if (r < 0) {
    errno = -r;
    return -1;
  }
  return r;
}

int DeviceModel::socketIoctl(int fd, unsigned long request, void* arg) {
  // Requests on sockets share one file record per model, made at first use. It is not in files_,
  // so raise and findFile do not reach it.
  if (!socketFile_) {
    socketFile_ = std::make_unique<OpenFile>();
    socketFile_->id = ++lastFileId;
    socketFile_->flags = O_RDWR;
  }
  return ioctl(*socketFile_, fd, request, arg);
}

ssize_t DeviceModel::read(OpenFile& file, int fd, void* buf, size_t len) {
  const uint32_t when = now();
  ssize_t n = 0;
  int err = 0;
  // The order matters: a wrong access mode or a standing poll error answers first and uses up no
  // queued failure, and a queued failure comes before the lasting read error.
  if ((file.flags & O_ACCMODE) == O_WRONLY) {
    err = EBADF;
  } else if (file.saved >= 0) {
    err = EIO;
  } else if ((err = takeFailure(RequestKind::Read)) == 0 && (err = failingRead()) == 0) {
    n = onRead(file, fd, buf, len);
    if (n < 0) err = static_cast<int>(-n);
  }
  if (err) {
    keep(RequestKind::Read, file.id, 0, nullptr, 0, -1, err, when);
    errno = err;
    return -1;
  }
  keep(RequestKind::Read, file.id, 0, static_cast<const uint8_t*>(buf), static_cast<size_t>(n), n, 0, when);
  // The read may have made room in the socket, so waiting records can follow.
  if (!file.pending.empty()) flush(file);
  return n;
}

ssize_t DeviceModel::write(OpenFile& file, const void* buf, size_t len) {
  const uint32_t when = now();
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  ssize_t r;
  // As in read, the first condition that holds decides, and a queued failure is used up only if
  // the ones before it do not apply. A held file answers EAGAIN, matching the unwritable poll that
  // applyHold brings about.
  if ((file.flags & O_ACCMODE) == O_RDONLY)
    r = -EBADF;
  else if (file.saved >= 0)
    r = -EIO;
  else if (file.writeError)
    r = -file.writeError;
  else if (int err = takeFailure(RequestKind::Write))
    r = -err;
  else if (writesHeld(file))
    r = -EAGAIN;
  else
    r = onWrite(file, p, len);
  // Logs all len bytes offered, also when the write failed or onWrite took fewer.
  keep(RequestKind::Write, file.id, 0, p, len, r < 0 ? -1 : r, r < 0 ? static_cast<int>(-r) : 0, when);
  if (r < 0) {
    errno = static_cast<int>(-r);
    return -1;
  }
  return r;
}

int DeviceModel::close(OpenFile& file, int fd) {
  const uint32_t when = now();
  int err = takeFailure(RequestKind::Close);
  // The descriptor goes even when close reports an error, as on Linux.
  if (::close(fd) < 0 && err == 0) err = errno;
  // Must come before drop, which may destroy file.
  keep(RequestKind::Close, file.id, 0, nullptr, 0, err ? -1 : 0, err, when);
  drop(file);
  if (err) {
    errno = err;
    return -1;
  }
  return 0;
}

// Gives up one descriptor without a log entry and without using a queued close failure.
void DeviceModel::lost(OpenFile& file) { drop(file); }

void DeviceModel::drop(OpenFile& file) {
  if (--file.descriptors > 0) return;
  // The socket kept for a poll error is no descriptor of the daemon's.
  if (file.saved >= 0) {
    ::close(file.saved);
    file.saved = -1;
  }
  // With no events asked for, poll reports only a hang-up or error. A result of 0 means the
  // daemon's end is still open somewhere, such as in a forked child, so the file is marked held
  // for sweep. The saved copy has to be closed before this, or it would itself keep that end open.
  pollfd p{file.kept, 0, 0};
  if (::poll(&p, 1, 0) == 0) {
    file.held = true;
    return;
  }
  end(file);
}

void DeviceModel::sweep() {
  for (auto it = files_.begin(); it != files_.end();) {
    // The iterator moves on first, because end() erases the entry it pointed to.
    OpenFile& file = *(it++)->second;
    if (!file.held) continue;
    pollfd p{file.kept, 0, 0};
    if (::poll(&p, 1, 0) != 0) end(file);
  }
}

}  // namespace Sim
