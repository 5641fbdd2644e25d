// DeviceModel: the base of every simulated board device. A model stands for
// one device path; each open of it is an open file whose descriptor is one
// end of a SOCK_SEQPACKET socketpair (the model keeps the other end), so
// poll() sees readiness as with the real driver. The model records every
// request, can be told to fail the next request or to return a chosen value
// from the next ioctl, and raises driver events as records the daemon reads.
//
// Concrete models override the hooks. Hooks return a result >= 0 or -errno.
#ifndef MOLVANE_SIM_DEVICEMODEL_H
#define MOLVANE_SIM_DEVICEMODEL_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Sim {

class Board;

// Identity of an open file: device and inode of its descriptor (fstat).
using FileKey = std::pair<dev_t, ino_t>;

// Per-open-file state a concrete model attaches in onOpen.
struct FileState {
  virtual ~FileState();
};

struct OpenFile {
  uint64_t id = 0;  // unique over the process, never reused
  FileKey key{};
  int flags = 0;    // the flags given to open
  int kept = -1;    // the model's end of the socketpair
  std::unique_ptr<FileState> state;
  // Records raised while the socket queue was full, oldest first.
  std::deque<std::vector<uint8_t>> pending;
};

enum class RequestKind { Open, Ioctl, Read, Write, Close };
const char* toString(RequestKind kind);

struct Request {
  RequestKind kind = RequestKind::Open;
  uint64_t file = 0;           // OpenFile::id; 0 for a failed open
  unsigned long number = 0;    // ioctl: request number; open: flags
  std::vector<uint8_t> bytes;  // ioctl: the record as the model took it;
                               // write: the data; read: the record read
  long result = 0;
  int error = 0;               // errno when result is -1
  uint32_t when = 0;           // Mux::milliseconds() of the request
};

class DeviceModel {
 public:
  explicit DeviceModel(std::string path);
  virtual ~DeviceModel();
  DeviceModel(const DeviceModel&) = delete;
  DeviceModel& operator=(const DeviceModel&) = delete;

  const std::string& path() const { return path_; }

  // An absent device fails every open with ENOENT.
  void setPresent(bool present) { present_ = present; }
  bool present() const { return present_; }

  const std::vector<Request>& requests() const { return requests_; }
  std::vector<Request> requests(RequestKind kind) const;
  void clearRequests() { requests_.clear(); }

  // The next request of that kind fails with err (queued: calling twice
  // fails the next two). A failed close still closes the descriptor.
  void failNext(RequestKind kind, int err);
  // The next ioctl that is not made to fail returns value (queued).
  void returnNext(int value);

  // Queues one event record on every open file; returns how many got it.
  size_t raise(const std::vector<uint8_t>& record);
  // Queues one event record on one open file.
  void raise(OpenFile& file, const std::vector<uint8_t>& record);

  // The open files, after dropping those whose descriptors are all closed.
  const std::map<uint64_t, std::unique_ptr<OpenFile>>& openFiles();
  OpenFile* findFile(uint64_t id);
  // Drops open files whose descriptors were all closed without the board.
  void collect();

 protected:
  // Hooks. onOpen may refuse (-errno) and may attach file.state.
  virtual int onOpen(OpenFile& file);
  // Default: -ENOTTY, as a driver answers a request it doesn't know. The
  // model decodes arg and may store the record in entry.bytes.
  virtual int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry);
  // Default: accepts every byte.
  virtual ssize_t onWrite(OpenFile& file, const uint8_t* data, size_t len);
  // The last descriptor of the open file is closed.
  virtual void onClose(OpenFile& file);

 private:
  friend class Board;

  // The board's calls; each records the request and returns as the system
  // call would (-1 with errno on failure).
  int open(int flags);
  OpenFile* find(const FileKey& key);
  int ioctl(OpenFile& file, unsigned long request, void* arg);
  ssize_t read(OpenFile& file, int fd, void* buf, size_t len);
  ssize_t write(OpenFile& file, const void* buf, size_t len);
  int close(OpenFile& file, int fd);

  Request& record(RequestKind kind, uint64_t file, unsigned long number);
  int takeFailure(RequestKind kind);
  static bool hungUp(const OpenFile& file);
  void drop(uint64_t id);
  void flush(OpenFile& file);
  // Appends to the request log; a log that reaches kLogLimit entries loses
  // its older half, so a long-running molvane-sim keeps bounded memory.
  void keep(Request&& r);

 public:
  static constexpr size_t kLogLimit = 1u << 18;

 private:
  std::string path_;
  bool present_ = true;
  std::vector<Request> requests_;
  std::map<RequestKind, std::deque<int>> failures_;
  std::deque<int> returns_;
  std::map<uint64_t, std::unique_ptr<OpenFile>> files_;
  std::map<FileKey, uint64_t> byKey_;
};

}  // namespace Sim

#endif
