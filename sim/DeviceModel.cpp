#include "sim/DeviceModel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "core/MuxTime.h"

namespace Sim {
namespace {

uint64_t lastFileId = 0;

// Sends one record on the model's end; false when the queue is full.
bool sendRecord(int kept, const std::vector<uint8_t>& record) {
  for (;;) {
    ssize_t n = ::send(kept, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    // The daemon's end is gone: the record has no reader, as with a driver.
    if (errno == EPIPE || errno == ECONNRESET) return true;
    throw std::runtime_error(std::string("sim: cannot queue event record: ") + strerror(errno));
  }
}

}  // namespace

FileState::~FileState() = default;

const char* toString(RequestKind kind) {
  switch (kind) {
    case RequestKind::Open: return "open";
    case RequestKind::Ioctl: return "ioctl";
    case RequestKind::Read: return "read";
    case RequestKind::Write: return "write";
    case RequestKind::Close: return "close";
  }
  return "?";
}

DeviceModel::DeviceModel(std::string path) : path_(std::move(path)) {}

DeviceModel::~DeviceModel() {
  for (auto& f : files_) ::close(f.second->kept);
}

std::vector<Request> DeviceModel::requests(RequestKind kind) const {
  std::vector<Request> out;
  for (const Request& r : requests_)
    if (r.kind == kind) out.push_back(r);
  return out;
}

void DeviceModel::failNext(RequestKind kind, int err) { failures_[kind].push_back(err); }

void DeviceModel::returnNext(int value) { returns_.push_back(value); }

size_t DeviceModel::raise(const std::vector<uint8_t>& record) {
  collect();
  for (auto& f : files_) raise(*f.second, record);
  return files_.size();
}

void DeviceModel::raise(OpenFile& file, const std::vector<uint8_t>& record) {
  if (!file.pending.empty() || !sendRecord(file.kept, record)) file.pending.push_back(record);
}

const std::map<uint64_t, std::unique_ptr<OpenFile>>& DeviceModel::openFiles() {
  collect();
  return files_;
}

OpenFile* DeviceModel::findFile(uint64_t id) {
  auto it = files_.find(id);
  return it == files_.end() ? nullptr : it->second.get();
}

void DeviceModel::collect() {
  for (auto it = files_.begin(); it != files_.end();) {
    OpenFile& f = *it->second;
    ++it;
    if (hungUp(f)) {
      onClose(f);
      drop(f.id);
    }
  }
}

int DeviceModel::onOpen(OpenFile&) { return 0; }

int DeviceModel::onIoctl(OpenFile&, unsigned long, void*, Request&) { return -ENOTTY; }

ssize_t DeviceModel::onWrite(OpenFile&, const uint8_t*, size_t len) { return static_cast<ssize_t>(len); }

void DeviceModel::onClose(OpenFile&) {}

Request& DeviceModel::record(RequestKind kind, uint64_t file, unsigned long number) {
  Request r;
  r.kind = kind;
  r.file = file;
  r.number = number;
  r.when = Mux::milliseconds();
  keep(std::move(r));
  return requests_.back();
}

void DeviceModel::keep(Request&& r) {
  if (requests_.size() >= kLogLimit)
    requests_.erase(requests_.begin(), requests_.begin() + static_cast<std::ptrdiff_t>(kLogLimit / 2));
  requests_.push_back(std::move(r));
}

int DeviceModel::takeFailure(RequestKind kind) {
  auto it = failures_.find(kind);
  if (it == failures_.end() || it->second.empty()) return 0;
  int err = it->second.front();
  it->second.pop_front();
  return err;
}

// Set once every descriptor of the daemon's end is closed.
bool DeviceModel::hungUp(const OpenFile& file) {
  struct pollfd p = {file.kept, 0, 0};
  while (::poll(&p, 1, 0) < 0)
    if (errno != EINTR) return false;
  return (p.revents & (POLLHUP | POLLNVAL)) != 0;
}

void DeviceModel::drop(uint64_t id) {
  auto it = files_.find(id);
  if (it == files_.end()) return;
  ::close(it->second->kept);
  byKey_.erase(it->second->key);
  files_.erase(it);
}

void DeviceModel::flush(OpenFile& file) {
  while (!file.pending.empty() && sendRecord(file.kept, file.pending.front())) file.pending.pop_front();
}

OpenFile* DeviceModel::find(const FileKey& key) {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : findFile(it->second);
}

// Each step fills a local entry and appends it at the end, so a hook may
// look at requests() without seeing a half-made entry.
int DeviceModel::open(int flags) {
  Request entry;
  entry.kind = RequestKind::Open;
  entry.number = static_cast<unsigned long>(flags);
  entry.when = Mux::milliseconds();
  auto fail = [&](int err) {
    entry.result = -1;
    entry.error = err;
    keep(std::move(entry));
    errno = err;
    return -1;
  };

  if (!present_) return fail(ENOENT);
  if (int err = takeFailure(RequestKind::Open)) return fail(err);

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) < 0) return fail(errno);
  struct stat st;
  if (::fstat(sv[1], &st) < 0) {
    int err = errno;
    ::close(sv[0]);
    ::close(sv[1]);
    return fail(err);
  }

  auto file = std::make_unique<OpenFile>();
  file->id = ++lastFileId;
  file->key = FileKey(st.st_dev, st.st_ino);
  file->flags = flags;
  file->kept = sv[0];
  int r = onOpen(*file);
  if (r < 0) {
    ::close(sv[0]);
    ::close(sv[1]);
    return fail(-r);
  }

  entry.file = file->id;
  entry.result = sv[1];
  byKey_[file->key] = file->id;
  files_[file->id] = std::move(file);
  keep(std::move(entry));
  return sv[1];
}

int DeviceModel::ioctl(OpenFile& file, unsigned long request, void* arg) {
  Request entry;
  entry.kind = RequestKind::Ioctl;
  entry.file = file.id;
  entry.number = request;
  entry.when = Mux::milliseconds();

  int r;
  if (int err = takeFailure(RequestKind::Ioctl)) {
    r = -err;
  } else {
    r = onIoctl(file, request, arg, entry);
    if (!returns_.empty()) {
      r = returns_.front();
      returns_.pop_front();
    }
  }
  entry.result = r < 0 ? -1 : r;
  entry.error = r < 0 ? -r : 0;
  keep(std::move(entry));
  if (r < 0) {
    errno = -r;
    return -1;
  }
  return r;
}

ssize_t DeviceModel::read(OpenFile& file, int fd, void* buf, size_t len) {
  Request& entry = record(RequestKind::Read, file.id, 0);
  ssize_t n = 0;
  int err = 0;
  if ((file.flags & O_ACCMODE) == O_WRONLY) {
    err = EBADF;
  } else if ((err = takeFailure(RequestKind::Read)) == 0) {
    do n = ::read(fd, buf, len);
    while (n < 0 && errno == EINTR);
    if (n < 0) err = errno;
  }
  if (err) {
    entry.result = -1;
    entry.error = err;
    errno = err;
    return -1;
  }
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  entry.bytes.assign(p, p + n);
  entry.result = n;
  flush(file);
  return n;
}

ssize_t DeviceModel::write(OpenFile& file, const void* buf, size_t len) {
  Request entry;
  entry.kind = RequestKind::Write;
  entry.file = file.id;
  entry.when = Mux::milliseconds();
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  entry.bytes.assign(p, p + len);

  ssize_t r;
  if ((file.flags & O_ACCMODE) == O_RDONLY)
    r = -EBADF;
  else if (int err = takeFailure(RequestKind::Write))
    r = -err;
  else
    r = onWrite(file, p, len);
  entry.result = r < 0 ? -1 : r;
  entry.error = r < 0 ? static_cast<int>(-r) : 0;
  keep(std::move(entry));
  if (r < 0) {
    errno = static_cast<int>(-r);
    return -1;
  }
  return r;
}

int DeviceModel::close(OpenFile& file, int fd) {
  Request& entry = record(RequestKind::Close, file.id, 0);
  int err = takeFailure(RequestKind::Close);
  // The descriptor goes even when close reports an error, as on Linux.
  if (::close(fd) < 0 && err == 0) err = errno;
  entry.result = err ? -1 : 0;
  entry.error = err;
  if (hungUp(file)) {
    onClose(file);
    drop(file.id);
  }
  if (err) {
    errno = err;
    return -1;
  }
  return 0;
}

}  // namespace Sim
