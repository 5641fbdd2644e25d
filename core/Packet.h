// Packet: the message buffer of the daemon. A Packet is a counted handle to one
// block of a fixed pool of 1024 blocks of 65536 bytes in static storage, so
// building, passing and queueing messages never touches the heap. Copying a
// handle shares the block; the first write through a handle that shares its
// block gives that handle a private copy. The payload is a window inside the
// buffer with head room before it (for the headers of lower layers) and tail
// room after it.
//
// Broken bounds, null handles and inconsistent windows are programming errors:
// a report goes to the log stream and the process ends.
//
// The one-byte overloads take uint8_t and the length overloads unsigned; pass
// the exact type (an int argument is ambiguous on purpose).
#ifndef MOLVANE_CORE_PACKET_H
#define MOLVANE_CORE_PACKET_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/SmartPointer.h"

constexpr unsigned packet_max_size = 65536;
constexpr unsigned packet_pool_blocks = 1024;
// Blocks a message that waits in a queue may not take (see pool_admits).
// What serves one event holds fewer than ten at a time (a read and the frame
// cut from it, the reply or signal it brings about, a copy made for
// sending); the bytes of a read that wait for their turn hold none: 32
// leaves room for that several times over.
constexpr unsigned packet_pool_reserve = 32;

// The contents of one pool block. Trivially constructible on purpose: the pool
// is plain zero-initialised static storage.
struct _Packet {
  uint32_t refcount;
  uint8_t* fdata;  // first payload byte
  uint8_t* ftail;  // one past the last payload byte
  uint8_t buffer[packet_max_size];

  _Packet() = default;
  _Packet(const _Packet&) = delete;
  // Same head room and length as o; only the payload bytes are copied.
  _Packet& operator=(const _Packet& o);

  uint8_t* begin() { return buffer; }
  uint8_t* end() { return buffer + packet_max_size; }
  const uint8_t* begin() const { return buffer; }
  const uint8_t* end() const { return buffer + packet_max_size; }

  // Valid only while the window is consistent.
  unsigned _headroom() const { return unsigned(fdata - buffer); }
  unsigned _length() const { return unsigned(ftail - fdata); }
  unsigned _tailroom() const { return unsigned(end() - ftail); }

  // buffer start <= fdata <= ftail <= buffer end
  bool consistent() const;
};

// Pool hooks: add a holder; drop one and give the block back at the last.
void smart_pointer_add_ref(_Packet* p);
void smart_pointer_release(_Packet* p);

// The handle behind Packet. Read access through a const handle never copies;
// write access (non-const operator->) makes the block private first.
template <>
class Smart_pointer<_Packet> {
 public:
  Smart_pointer() = default;
  Smart_pointer(_Packet* p) : p_(p) {  // NOLINT: implicit by design
    if (p_) smart_pointer_add_ref(p_);
  }
  Smart_pointer(const Smart_pointer& o) : p_(o.p_) {
    if (p_) smart_pointer_add_ref(p_);
  }
  Smart_pointer(Smart_pointer&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~Smart_pointer() { release(); }

  Smart_pointer& operator=(const Smart_pointer& o) { return *this = o.p_; }
  Smart_pointer& operator=(Smart_pointer&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  Smart_pointer& operator=(_Packet* p) {
    if (p) smart_pointer_add_ref(p);
    release();
    p_ = p;
    return *this;
  }

  // Write access.
  _Packet* operator->() {
    if (!p_) SmartPtrAssertion();
    prepare_for_modify();
    return p_;
  }
  // Read access.
  const _Packet* operator->() const {
    if (!p_) SmartPtrAssertion();
    return p_;
  }

  // Gives this handle a private copy of its block when the block is shared.
  // An empty pool throws std::bad_alloc and leaves the handle as it was.
  void prepare_for_modify();

  _Packet* get() const { return p_; }
  bool is_null() const { return p_ == nullptr; }
  explicit operator bool() const { return p_ != nullptr; }

  void release() {
    _Packet* p = p_;
    p_ = nullptr;
    if (p) smart_pointer_release(p);
  }

 protected:
  _Packet* p_ = nullptr;
};

class Packet : public Smart_pointer<_Packet> {
 public:
  Packet() = default;

  // Setting up a packet being built. On a null handle a block is taken
  // (std::bad_alloc when the pool is empty) with the empty window at offset
  // len (reserve_head) or len bytes before the end (reserve_tail). On an
  // empty packet the window moves by len. A packet that already holds
  // payload is refused.
  void reserve_head(unsigned len);
  void reserve_tail(unsigned len);

  // Window moves; the pointer is to the first byte concerned.
  uint8_t* push(unsigned len);  // prepend len bytes
  uint8_t* put(unsigned len);   // append len bytes
  uint8_t* pull(unsigned len);  // take len bytes off the front
  void trim(unsigned len);      // take len bytes off the end

  uint8_t& operator[](int i);       // write access
  uint8_t operator[](int i) const;  // read access

  void push(uint8_t b);
  void put(uint8_t b);
  // The first byte, removed; 0 from an empty packet.
  uint8_t pull();

  void push16_b(unsigned short v);  // payload starts with v big-endian
  void put16_b(unsigned short v);   // big-endian
  void put16(unsigned short v);     // little-endian
  unsigned short pull16_b();        // missing bytes read as 0
  unsigned short pull16_l();

  // One length byte (size modulo 256), then the characters.
  void put(const std::string& s);
  std::string pull_string();
  // Appends the other packet's payload; a null other appends nothing.
  void put(const Packet& other);

  unsigned length() const;  // 0 for a null handle
  unsigned _headroom() const;
  unsigned _tailroom() const;

  // "01 AB", "(null)" or "(bad)".
  std::string text() const;
  // A packet on a private block holding len bytes of the payload from start.
  Packet sub(unsigned len, unsigned start) const;

  // "head=.., data=.., tail=.."; false for a null handle.
  bool dump(std::ostream& os) const;
  // "dump: 1 ab ..."; false for a null handle or an inconsistent window.
  bool dump_context(std::ostream& os) const;

  // Validates the window after operation op; ends the process if broken.
  void check(const char* op) const;
  [[noreturn]] static void check_fail(const char* format, ...)
      __attribute__((format(printf, 1, 2)));
  void passert(bool condition, const char* text) const {
    if (!condition) passert_fail(text);
  }
  void passert(bool condition, const std::string& text) const {
    if (!condition) passert_fail(text.c_str());
  }

  // Blocks left in the pool.
  static unsigned pool_free();
  // Whether a message that will wait in a queue (a link's frames waiting to
  // be sent or acknowledged) may take a block now: false once no more than
  // packet_pool_reserve blocks are left. The reserve is for what holds a
  // block only while one event is served (a read from the controller link
  // or a line, the answers and signals built on the way, a copy made for
  // sending), so that it is there however full the queues are.
  static bool pool_admits();

 private:
  [[noreturn]] void passert_fail(const char* text) const;
  void take_block();
  void assert_not_null() const { passert(!is_null(), "null packet"); }
};

// A share of the pool for blocks that peers outside the board keep across
// events (a frame an SNMP agent has begun and not finished). Its holders
// together hold at most limit() blocks, and take one only while the pool
// admits it (Packet::pool_admits): they never take the reserve, nor more
// than their share of what the queues could use.
//
// A share made with a take-back age lets a claim that would be refused take
// the place of the oldest claim held that long by a holder that can give it
// back: a peer that stalls in mid-frame gives way to one that goes on.
class Packet_share {
  struct Entry;

 public:
  // What holds a claim the share may take back: give_back() ends the claim
  // and lets its block go before it returns.
  class Holder {
   public:
    virtual void give_back() = 0;

   protected:
    ~Holder() = default;
  };

  // One block counted against the share until release() or its end. It
  // counts only: the holder takes the block itself, once the claim is had.
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& o) noexcept : share_(o.share_), entry_(o.entry_) { o.share_ = nullptr; }
    Claim& operator=(Claim&& o) noexcept;
    ~Claim() { release(); }
    void release();
    explicit operator bool() const { return share_ != nullptr; }

   private:
    friend class Packet_share;
    Claim(Packet_share* share, Entry* entry) : share_(share), entry_(entry) {}
    Packet_share* share_ = nullptr;
    Entry* entry_ = nullptr;
  };

  // takeBackMs 0: a claim is never taken back.
  explicit Packet_share(unsigned limit, uint32_t takeBackMs = 0) : limit_(limit), takeBackMs_(takeBackMs) {}
  Packet_share(const Packet_share&) = delete;
  Packet_share& operator=(const Packet_share&) = delete;

  // A claim; an empty one when the share is used up or the pool does not
  // admit a block that waits, and no claim is old enough to be taken back
  // from its holder for it.
  Claim claim(Holder* holder = nullptr);

  unsigned limit() const { return limit_; }
  unsigned held() const { return held_; }
  uint32_t take_back_ms() const { return takeBackMs_; }

 private:
  // The claims held, oldest first.
  struct Entry {
    Entry* prev;
    Entry* next;
    Holder* holder;
    uint32_t since;  // loop milliseconds
  };
  Claim grant(Holder* holder);
  void drop(Entry* e);
  // Takes back the oldest claim held past takeBackMs_ by a holder; false
  // when there is none.
  bool take_back();

  const unsigned limit_;
  const uint32_t takeBackMs_;
  unsigned held_ = 0;
  Entry* oldest_ = nullptr;
  Entry* newest_ = nullptr;
};

// A snapshot of one packet for the assertion report.
class PacketInfo {
 public:
  explicit PacketInfo(const Packet& p);
  void put(std::ostream& os) const;

 private:
  bool null_ = true;
  bool consistent_ = false;
  long head_ = 0;
  long length_ = 0;
  long tail_ = 0;
  std::vector<uint8_t> data_;
};

#endif
