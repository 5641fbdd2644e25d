// RequestLog: the newest requests a device model took, each with its record.
// It holds at most limit() requests in a ring of entries that are made once
// and then reused: keeping a request copies a few words and its bytes (into
// the entry itself when they are few, else into a buffer the entry keeps),
// so a full log costs no allocation. A limit of 0 keeps nothing.
//
// The data of a read or write is kept up to its first kKeptData octets (with
// its whole length), so the log's text stays bounded however much the
// daemon writes; an ioctl record is kept whole.
//
// Requests are numbered from 0 since the log was made or last cleared; the
// number stays with its request as older ones are dropped.
#ifndef MOLVANE_SIM_REQUESTLOG_H
#define MOLVANE_SIM_REQUESTLOG_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Sim {

enum class RequestKind { Open, Ioctl, Read, Write, Close };
const char* toString(RequestKind kind);

// One request as a test or the control socket reads it.
struct Request {
  RequestKind kind = RequestKind::Open;
  uint64_t file = 0;           // OpenFile::id; 0 for a failed open
  unsigned long number = 0;    // ioctl: request number; open: flags
  std::vector<uint8_t> bytes;  // ioctl: the record as the model took it;
                               // write: the data; read: the record read
                               // (their first kKeptData octets)
  size_t length = 0;           // the length of the data or record
  long result = 0;
  int error = 0;               // errno when result is -1
  uint32_t when = 0;           // Mux::milliseconds() of the request
};

// A logged record read back as T: false unless the bytes are exactly T's
// size (takeLeading: at least its size, for a model that keeps more after
// the record).
template <class T>
bool takeLeading(const std::vector<uint8_t>& bytes, T* out) {
  if (bytes.size() < sizeof(T)) return false;
  std::memcpy(out, bytes.data(), sizeof(T));
  return true;
}
template <class T>
bool take(const std::vector<uint8_t>& bytes, T* out) {
  return bytes.size() == sizeof(T) && takeLeading(bytes, out);
}

class RequestLog {
 public:
  static constexpr size_t kKeptData = 256;
  static constexpr size_t kDefaultLimit = size_t{1} << 18;

  explicit RequestLog(size_t limit = kDefaultLimit) : limit_(limit) {}

  // A new limit empties the log (the numbering goes on).
  void setLimit(size_t limit);
  size_t limit() const { return limit_; }

  // The numbers of the oldest request kept and of the next one.
  uint64_t first() const { return next_ - count_; }
  uint64_t next() const { return next_; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Changes with every request kept, clear and new limit.
  uint64_t generation() const { return generation_; }
  // The request with that number; first() <= number < next().
  Request at(uint64_t number) const;
  // Every request kept, oldest first.
  std::vector<Request> all() const;
  // Drops every request; numbering starts again at 0.
  void clear();

  // Keeps one request (the oldest goes when the log is full).
  void add(RequestKind kind, uint64_t file, unsigned long number, const uint8_t* bytes, size_t size, long result,
           int error, uint32_t when);

 private:
  // One cache line an entry: the fields, a few bytes inline, and a buffer
  // of the entry's own for longer records (kept for the next lap).
  static constexpr size_t kInline = 16;
  struct alignas(64) Entry {
    uint64_t file;
    unsigned long number;
    long result;
    uint32_t when;
    int32_t error;
    uint32_t size;  // given; the bytes kept are kept() of it
    RequestKind kind;
    size_t kept() const {
      return (kind == RequestKind::Read || kind == RequestKind::Write) && size > kKeptData ? kKeptData : size;
    }
    uint8_t inlined[kInline];
    std::unique_ptr<std::vector<uint8_t>> spilled;  // the bytes when more than kInline
  };
  // The ring grows a chunk at a time, so that no request ever waits for
  // the entries kept to be moved.
  static constexpr size_t kChunk = 4096;
  size_t chunk() const { return limit_ < kChunk ? limit_ : kChunk; }
  Entry& slot(size_t i) const { return chunks_[i / chunk()][i % chunk()]; }
  const Entry& entry(uint64_t number) const {
    return slot((pos_ + limit_ - static_cast<size_t>(next_ - number)) % limit_);
  }

  size_t limit_;
  // Grows to limit_ entries, then is reused in turn.
  std::vector<std::unique_ptr<Entry[]>> chunks_;
  size_t entries_ = 0;
  size_t pos_ = 0;  // where the next request goes
  size_t count_ = 0;
  uint64_t next_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace Sim

#endif
