/*
 * Keeps message bytes in pool blocks, reached through counted handles that copy a shared block
 * before writing to it. A null handle takes its block in reserve_head or reserve_tail; after that,
 * writes go through the non-const operator->(), which may swap the block in prepare_for_modify,
 * and adding or removing bytes just moves the ends of the window. Packet_share takes no blocks
 * itself: it counts claims in a list ordered by age and asks old holders to give theirs back.
 * Failed checks write a report and terminate.
 */
#include "core/Packet.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include "core/ListAllocator.h"
#include "core/MuxTime.h"

namespace {

using Packet_pool =
    List_allocator<_Packet, packet_pool_blocks, Dummy_critical_section>;

void ensure_pool() {
  Packet_pool::setup([](_Packet& b) {
    b.refcount = 0;
    b.fdata = b.ftail = b.end();
  });
}

// Sets the pool up during static initialisation; allocation does it too, in
// case a user in another file gets there first.
struct Pool_setup {
  Pool_setup() { ensure_pool(); }
} pool_setup;

// A free block with refcount 0; std::bad_alloc when the pool is empty.
_Packet* allocate_block() {
  ensure_pool();
  _Packet* b = Packet_pool::allocate();
  if (!b) throw std::bad_alloc();
  // The count starts at 0 because assigning the block to a handle adds the first holder;
  // prepare_for_modify, which sets the pointer directly, writes the 1 itself.
  b->refcount = 0;
  return b;
}

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// to - from, also for pointers of a broken window.
long span(const void* from, const void* to) {
  // The subtraction is done on integers and then made signed, so an ftail 16 bytes before fdata
  // gives -16 instead of a huge length.
  return long(intptr_t(addr(to) - addr(from)));
}

}  // namespace

// ---- _Packet

_Packet& _Packet::operator=(const _Packet& o) {
  if (this == &o) return *this;
  // Offsets are carried over, not pointers: a 20-byte payload at offset 100 lands at offset 100
  // here, with ftail at 120. refcount is left alone, since holders belong to the block.
  fdata = buffer + (o.fdata - o.buffer);
  ftail = fdata + (o.ftail - o.fdata);
  std::memcpy(fdata, o.fdata, size_t(o.ftail - o.fdata));
  return *this;
}

bool _Packet::consistent() const {
  return addr(buffer) <= addr(fdata) && addr(fdata) <= addr(ftail) &&
         addr(ftail) <= addr(end());
}

void smart_pointer_add_ref(_Packet* p) { ++p->refcount; }

void smart_pointer_release(_Packet* p) {
  if (p->refcount == 0) return;  // not held: not ours to give back
  if (--p->refcount == 0) Packet_pool::deallocate(p);
}

// ---- Smart_pointer<_Packet>

void Smart_pointer<_Packet>::prepare_for_modify() {
  if (!p_ || p_->refcount <= 1) return;
  _Packet* copy = allocate_block();
  *copy = *p_;
  _Packet* old = p_;
  p_ = copy;
  copy->refcount = 1;
  smart_pointer_release(old);
}

// ---- Packet: set-up

void Packet::take_block() {
  _Packet* b = allocate_block();
  Smart_pointer<_Packet>::operator=(b);
}

void Packet::reserve_head(unsigned len) {
  passert(len <= packet_max_size, "length>packet_max_size");
  if (is_null()) {
    take_block();
    p_->fdata = p_->ftail = p_->begin() + len;
    return;
  }
  passert(length() == 0, "reserve on packet with data");
  passert(_headroom() + len <= packet_max_size, "new_len>packet_max_size");
  _Packet* w = operator->();
  w->fdata += len;
  w->ftail += len;
}

void Packet::reserve_tail(unsigned len) {
  passert(len <= packet_max_size, "len>packet_max_size");
  if (is_null()) {
    take_block();
    p_->fdata = p_->ftail = p_->end() - len;
    return;
  }
  passert(length() == 0, "reserve on packet with data");
  passert(_tailroom() + len <= packet_max_size,
          "_tailroom()+len <= packet_max_size");
  _Packet* w = operator->();
  w->fdata -= len;
  w->ftail -= len;
}

// ---- Packet: adding and removing bytes

uint8_t* Packet::push(unsigned len) {
  assert_not_null();
  passert(len <= _headroom(), "len<=_headroom()");
  _Packet* w = operator->();
  w->fdata -= len;
  check("push");
  // The new bytes hold whatever the block held before, so the caller must fill them. Do it before
  // copying the handle: a write through this pointer does not trigger the private copy.
  return w->fdata;
}

uint8_t* Packet::put(unsigned len) {
  assert_not_null();
  passert(len <= _tailroom(), "len<=_tailroom()");
  _Packet* w = operator->();
  uint8_t* r = w->ftail;
  w->ftail += len;
  check("put");
  return r;
}

uint8_t* Packet::pull(unsigned len) {
  assert_not_null();
  passert(len <= length(), "len<=_length()");
  _Packet* w = operator->();
  uint8_t* r = w->fdata;
  w->fdata += len;
  return r;
}

void Packet::trim(unsigned len) {
  assert_not_null();
  passert(len <= length(), "len<=_length()");
  _Packet* w = operator->();
  w->ftail -= len;
  check("trim");
}

// Picked for any non-const packet, even to read, so it copies a shared block; go through a const
// reference to avoid that.
uint8_t& Packet::operator[](int i) {
  assert_not_null();
  passert(i >= 0 && i < int(length()), "index out of range");
  return operator->()->fdata[i];
}

uint8_t Packet::operator[](int i) const {
  assert_not_null();
  passert(i >= 0 && i < int(length()), "index out of range");
  return get()->fdata[i];
}

void Packet::push(uint8_t b) { *push(1u) = b; }

void Packet::put(uint8_t b) { *put(1u) = b; }

uint8_t Packet::pull() {
  assert_not_null();
  if (length() == 0) return 0;
  return *pull(1u);
}

void Packet::push16_b(unsigned short v) {
  // Pushes run backwards: for 0x1234 the 34 goes in first and the 12 in front of it, giving 12 34.
  push(uint8_t(v & 0xFF));
  push(uint8_t(v >> 8));
}

void Packet::put16_b(unsigned short v) {
  put(uint8_t(v >> 8));
  put(uint8_t(v & 0xFF));
}

void Packet::put16(unsigned short v) {
  put(uint8_t(v & 0xFF));
  put(uint8_t(v >> 8));
}

unsigned short Packet::pull16_b() {
  // Two statements fix the order of the pulls, which a single expression would leave open. A lone
  // byte 12 reads as 0x1200 here and as 0x0012 in pull16_l.
  unsigned hi = pull();
  unsigned lo = pull();
  return static_cast<unsigned short>(hi << 8 | lo);
}

unsigned short Packet::pull16_l() {
  unsigned lo = pull();
  unsigned hi = pull();
  return static_cast<unsigned short>(hi << 8 | lo);
}

void Packet::put(const std::string& s) {
  put(uint8_t(s.size() & 0xFF));
  for (char c : s) put(uint8_t(c));
}

std::string Packet::pull_string() {
  unsigned n = pull();
  std::string s;
  s.reserve(n);
  // Runs n times even when the payload ends early; pull() then yields 0, so the string is padded
  // with NULs.
  for (unsigned i = 0; i < n; ++i) s += char(pull());
  return s;
}

void Packet::put(const Packet& other) {
  if (other.is_null()) return;
  // Fixed up front: other may be this very packet.
  int n = int(other.length());
  // If other shares this packet's block, the first put moves this handle to a copy and other still
  // reads the old one; for the same packet the indexes stay below the old length.
  for (int i = 0; i < n; ++i) put(other[i]);
}

// ---- Packet: queries and output

unsigned Packet::length() const {
  return is_null() ? 0 : operator->()->_length();
}

unsigned Packet::_headroom() const { return operator->()->_headroom(); }

unsigned Packet::_tailroom() const { return operator->()->_tailroom(); }

std::string Packet::text() const {
  if (is_null()) return "(null)";
  const _Packet* b = get();
  if (!b->consistent()) return "(bad)";
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(b->_length() * 3);
  for (const uint8_t* c = b->fdata; c != b->ftail; ++c) {
    if (c != b->fdata) s += ' ';
    s += digits[*c >> 4];
    s += digits[*c & 0xF];
  }
  return s;
}

Packet Packet::sub(unsigned len, unsigned start) const {
  assert_not_null();
  passert(start <= length(), "start<=_length()");
  // start is checked first so this subtraction cannot wrap: length 10 and start 8 leave 2, and a
  // len of 5 is refused.
  passert(len <= length() - start, "start+len<=_length()");
  Packet r = *this;  // shares the block, so the write below copies it
  _Packet* w = r.operator->();
  // For start 20 and len 30 of a 100-byte payload, the head room grows by 20 and the last 50 bytes
  // turn into tail room.
  w->fdata += start;
  w->ftail = w->fdata + len;
  return r;
}

bool Packet::dump(std::ostream& os) const {
  if (is_null()) return false;
  const _Packet* b = get();
  os << "head=" << span(b->begin(), b->fdata) << ", "
     << "data=" << span(b->fdata, b->ftail) << ", "
     << "tail=" << span(b->ftail, b->end());
  return true;
}

bool Packet::dump_context(std::ostream& os) const {
  if (is_null() || !get()->consistent()) return false;
  const _Packet* b = get();
  if (b->fdata == b->ftail) return true;
  os << "dump:" << std::hex;
  for (const uint8_t* c = b->fdata; c != b->ftail; ++c) os << ' ' << unsigned(*c);
  os << std::dec;
  return true;
}

// ---- Packet: checks

void Packet::check(const char* op) const {
  if (is_null()) check_fail("after \"%s\" packet is null", op);
  const _Packet* b = get();
  uintptr_t lo = addr(b->begin()), hi = addr(b->end());
  if (addr(b->fdata) < lo || addr(b->fdata) > hi)
    check_fail("after \"%s\" fdata invalid", op);
  if (addr(b->ftail) < lo || addr(b->ftail) > hi)
    check_fail("after \"%s\" ftail invalid", op);
  if (addr(b->fdata) > addr(b->ftail))
    check_fail("after \"%s\" fdata>ftail", op);
}

void Packet::check_fail(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::clog << "packet check fail" << '\n' << text << '\n' << "terminate." << std::endl;
  std::terminate();
}

void Packet::passert_fail(const char* text) const {
  std::clog << "PACKET ASSERTION FAILED!" << '\n';
  PacketInfo info(*this);
  std::clog << text << '\n';
  info.put(std::clog);
  std::clog << std::endl;
  std::terminate();
}

unsigned Packet::pool_free() {
  ensure_pool();
  return Packet_pool::free_count();
}

// True at 33 free blocks and false at 32, so taking one block straight after a yes still leaves
// the whole reserve.
bool Packet::pool_admits() { return pool_free() > packet_pool_reserve; }

// ---- Packet_share

Packet_share::Claim& Packet_share::Claim::operator=(Claim&& o) noexcept {
  if (this != &o) {
    release();
    share_ = o.share_;
    entry_ = o.entry_;
    o.share_ = nullptr;
  }
  return *this;
}

void Packet_share::Claim::release() {
  // drop deletes the entry, so both pointers are cleared and a second release() does nothing. The
  // share must outlive its claims.
  if (share_) share_->drop(entry_);
  share_ = nullptr;
  entry_ = nullptr;
}

Packet_share::Claim Packet_share::claim(Holder* holder) {
  if (held_ < limit_ && Packet::pool_admits()) return grant(holder);
  // Each claim taken back lets a block go; one is enough unless the pool
  // was short by more than that.
  while (take_back())
    if (held_ < limit_ && Packet::pool_admits()) return grant(holder);
  return Claim();
}

Packet_share::Claim Packet_share::grant(Holder* holder) {
  // Added at the newest end, which keeps the list in order of since; take_back relies on that to
  // stop early.
  Entry* e = new Entry{newest_, nullptr, holder, Mux::milliseconds()};
  (newest_ ? newest_->next : oldest_) = e;
  newest_ = e;
  ++held_;
  return Claim(this, e);
}

void Packet_share::drop(Entry* e) {
  (e->prev ? e->prev->next : oldest_) = e->next;
  (e->next ? e->next->prev : newest_) = e->prev;
  delete e;
  --held_;
}

bool Packet_share::take_back() {
  if (takeBackMs_ == 0) return false;
  const uint32_t now = Mux::milliseconds();
  for (Entry* e = oldest_; e; e = e->next) {
    // The unsigned difference survives the clock wrapping: since 0xFFFFFFF0 and now 0x10 give 32
    // ms. Entries further on are no older, so the search ends here.
    if (static_cast<int32_t>(now - e->since) < static_cast<int32_t>(takeBackMs_)) return false;
    if (!e->holder) continue;
    // Ending the claim runs drop, which deletes e, so the outcome is read from held_; e is touched
    // again only when the count did not fall.
    const unsigned before = held_;
    e->holder->give_back();
    // A holder that kept its claim is not asked again.
    if (held_ < before) return true;
    e->holder = nullptr;
    return false;
  }
  return false;
}

// ---- PacketInfo

PacketInfo::PacketInfo(const Packet& p) {
  if (p.is_null()) return;
  null_ = false;
  const _Packet* b = p.get();
  head_ = span(b->begin(), b->fdata);
  length_ = span(b->fdata, b->ftail);
  tail_ = span(b->ftail, b->end());
  consistent_ = b->consistent();
  // Bytes are read only from a consistent window; a broken one leaves just the distances.
  if (consistent_) data_.assign(b->fdata, b->ftail);
}

void PacketInfo::put(std::ostream& os) const {
  if (null_) {
    os << "(null)" << '\n';
    return;
  }
  os << "head=" << head_ << ", " << "data=" << length_ << ", " << "tail=" << tail_ << '\n';
  if (!consistent_) {
    os << "can't dump packet: wrong pointers" << '\n';
    return;
  }
  if (data_.empty()) return;
  os << "dump:" << '\n' << std::hex;
  for (uint8_t c : data_) os << ' ' << unsigned(c);
  os << std::dec << '\n';
}
