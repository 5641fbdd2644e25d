/*
 * Stores requests in a ring of reusable entries and copies them back out as Request values, found
 * by a running number that is turned into a place relative to pos_.
 */
#include "sim/RequestLog.h"

#include <cstring>

namespace Sim {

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

void RequestLog::setLimit(size_t limit) {
  // The old entries must go, since chunk(), and with it an entry's place, depends on the limit.
  // Swapping with an empty vector also gives the memory back.
  std::vector<std::unique_ptr<Entry[]>>().swap(chunks_);
  entries_ = 0;
  limit_ = limit;
  pos_ = 0;
  count_ = 0;
  ++generation_;
}

void RequestLog::clear() {
  count_ = 0;
  next_ = 0;
  ++generation_;
}

Request RequestLog::at(uint64_t number) const {
  const Entry& e = entry(number);
  Request r;
  r.kind = e.kind;
  r.file = e.file;
  r.number = e.number;
  const uint8_t* p = e.kept() > kInline ? e.spilled->data() : e.inlined;
  r.bytes.assign(p, p + e.kept());
  r.length = e.size;
  r.result = e.result;
  r.error = e.error;
  r.when = e.when;
  return r;
}

std::vector<Request> RequestLog::all() const {
  std::vector<Request> out;
  out.reserve(count_);
  for (uint64_t n = first(); n < next_; ++n) out.push_back(at(n));
  return out;
}

void RequestLog::add(RequestKind kind, uint64_t file, unsigned long number, const uint8_t* bytes, size_t size,
                     long result, int error, uint32_t when) {
  if (limit_ == 0) return;
  ++generation_;
  // Grows on the first lap only; once pos_ has wrapped, entries_ stays at limit_ and entries are
  // reused.
  if (pos_ == entries_) {
    if (entries_ % chunk() == 0) chunks_.push_back(std::make_unique<Entry[]>(chunk()));
    ++entries_;
  }
  Entry& e = slot(pos_);
  if (++pos_ == limit_) pos_ = 0;
  if (count_ < limit_) ++count_;
  ++next_;
  e.kind = kind;
  e.error = error;
  e.when = when;
  e.size = static_cast<uint32_t>(size);
  // kept() reads kind and size, so both must be set before this: a write of 300 octets keeps 256,
  // an ioctl record of 300 keeps them all.
  size = e.kept();
  e.file = file;
  e.number = number;
  e.result = result;
  if (size > kInline) {
    if (!e.spilled) e.spilled = std::make_unique<std::vector<uint8_t>>();
    e.spilled->assign(bytes, bytes + size);
  } else if (size > 0) {
    std::memcpy(e.inlined, bytes, size);
  }
}

}  // namespace Sim
