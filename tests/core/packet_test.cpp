/*
 * Checks a reference-counted handle on blocks of a fixed pool, and the share that limits how many
 * blocks waiting messages may claim. A handle starts null; its first reserve_head() or
 * reserve_tail() takes a block and places an empty window, which push, put, pull and trim then
 * move. Tests build packets with make(), read them with bytes_of() and compare pool_free() and
 * refcount to see when a block is shared, copied or returned. The fixture wants the whole pool
 * free before and after a test, so handles, drains and claims must end with the test body. Fatal
 * calls run in child processes and are matched by their report.
 */
#include "core/Packet.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/ManualClock.h"
#include "testing/PoolDrain.h"

namespace {

// Regex that matches text literally.
std::string literal(const std::string& text) {
  // Puts a backslash before each regex metacharacter, so "len<=_length()" becomes
  // "len<=_length\(\)"; newlines pass through unchanged and still have to match.
  std::string r;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) r += '\\';
    r += c;
  }
  return r;
}

// Matches the head of an assertion report. The pattern has no end anchor, so the packet
// description that follows the message may be anything.
std::string assertion(const std::string& text) {
  return literal("PACKET ASSERTION FAILED!\n" + text + "\n");
}

// Reserves before it appends, because a null packet refuses put() and a packet with data refuses a
// reservation. With no bytes the result is still not null: it holds a block with an empty window
// at head.
Packet make(std::vector<uint8_t> bytes, unsigned head = 0) {
  Packet p;
  p.reserve_head(head);
  for (uint8_t b : bytes) p.put(b);
  return p;
}

// The const reference matters: indexing goes through the read-only operator, so looking at a
// shared packet does not give it a block of its own and the sharing tests stay valid.
std::vector<uint8_t> bytes_of(const Packet& p) {
  std::vector<uint8_t> r;
  for (int i = 0; i < int(p.length()); ++i) r.push_back(p[i]);
  return r;
}

using Bytes = std::vector<uint8_t>;

// Every test starts and must end with the whole pool free.
class PacketTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary anew for a death test, so the child repeats the test
  // up to the fatal statement. The ASSERT stops a test from starting on a pool that something else
  // has left short.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(Packet::pool_free(), packet_pool_blocks);
  }
  // Runs after the locals of the test body are destroyed, so a count below the full pool means a
  // block was never given back.
  void TearDown() override { EXPECT_EQ(Packet::pool_free(), packet_pool_blocks); }
};

// Holds every block of the pool; freed again when it goes.
struct HoldAll {
  // A resized vector holds null handles only; the reserve_head(0) on each is what takes the
  // blocks. The pool must be wholly free beforehand, or one of these calls throws std::bad_alloc.
  std::vector<Packet> held;
  HoldAll() {
    held.resize(packet_pool_blocks);
    for (Packet& p : held) p.reserve_head(0);
  }
};

// A user of Packet initialised before (or after) the pool's own file: the
// pool must already work, and must keep working afterwards.
struct EarlyUser {
  // The constructor runs before main(), where no test can report, so it only records what it saw
  // for a later test to compare.
  std::string text;
  unsigned free_while_held = 0;
  EarlyUser() {
    Packet p;
    p.reserve_head(2);
    // The high byte is stored first, hence the text "AB CD".
    p.put16_b(0xABCD);
    text = p.text();
    // Read while p still holds its block, so one less than the full pool is expected; p gives the
    // block back when the constructor ends.
    free_while_held = Packet::pool_free();
  }
} early_user;

TEST_F(PacketTest, PoolWorksDuringStaticInitialisation) {
  EXPECT_EQ(early_user.text, "AB CD");
  EXPECT_EQ(early_user.free_while_held, packet_pool_blocks - 1);
}

// ---- room and bounds

TEST_F(PacketTest, ReserveHeadZeroGivesTheWholeBufferAsTailRoom) {
  Packet p;
  p.reserve_head(0);
  EXPECT_EQ(p.length(), 0u);
  EXPECT_EQ(p._headroom(), 0u);
  EXPECT_EQ(p._tailroom(), 65536u);
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks - 1);

  // The u suffix selects the put() that extends the window by a length and returns the start of
  // the new bytes; a uint8_t argument would append a single byte instead.
  uint8_t* first = p.put(65536u);
  EXPECT_EQ(first, p.get()->buffer);
  EXPECT_EQ(p.length(), 65536u);
  EXPECT_EQ(p._tailroom(), 0u);
  // The window now fills the buffer, so one more byte already breaks the bound.
  EXPECT_DEATH(p.put(1u), assertion("len<=_tailroom()"));
}

struct ReserveCase {
  const char* name;
  // Applied from left to right to one packet, so later steps start from the window the earlier
  // ones left.
  std::vector<std::pair<char, unsigned>> steps;  // 'h' reserve_head, 't' reserve_tail
  unsigned head;
  unsigned tail;
};

TEST_F(PacketTest, ReservationsPlaceTheEmptyWindow) {
  // On a null packet reserve_head(n) puts the window at n and reserve_tail(n) puts it at 65536 -
  // n. On a taken block they move it forward or back by n: head 10 then tail 4 gives headroom 10 -
  // 4 = 6 and tailroom 65530.
  const ReserveCase cases[] = {
      {"head 4 then 3", {{'h', 4}, {'h', 3}}, 7, 65536 - 7},
      {"head max", {{'h', 65536}}, 65536, 0},
      {"tail 0", {{'t', 0}}, 65536, 0},
      {"tail 10", {{'t', 10}}, 65526, 10},
      {"tail 4 then 3", {{'t', 4}, {'t', 3}}, 65536 - 7, 7},
      {"head 10 then tail 4", {{'h', 10}, {'t', 4}}, 6, 65530},
      {"head 0 on taken block", {{'h', 5}, {'h', 0}}, 5, 65531},
  };
  for (const ReserveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Packet p;
    for (const auto& s : c.steps) s.first == 'h' ? p.reserve_head(s.second) : p.reserve_tail(s.second);
    EXPECT_EQ(p._headroom(), c.head);
    EXPECT_EQ(p._tailroom(), c.tail);
    EXPECT_EQ(p.length(), 0u);
    // Repeated reservations keep the block they began with and add no holder.
    EXPECT_EQ(p.get()->refcount, 1u);
  }
}

// The lambdas capture nothing, so they convert to plain function pointers, and each builds its own
// packet inside the child process.
struct DeathCase {
  const char* message;
  void (*run)();
};

TEST_F(PacketTest, BrokenBoundsEndTheProcessWithTheirAssertion) {
  // Each case goes just past one bound. A window at 65536 cannot move on by 1, and index 2 of a
  // two-byte packet is refused although the buffer has room there. sub() takes the length first,
  // then the start: sub(0, 3) starts past the end, while sub(2, 1) starts inside but would end at
  // 3. On a null packet even pull(0u) and trim(0u) are fatal.
  const DeathCase cases[] = {
      {"length>packet_max_size", [] { Packet().reserve_head(65537u); }},
      {"len>packet_max_size", [] { Packet().reserve_tail(65537u); }},
      {"new_len>packet_max_size", [] { make({}, 65536).reserve_head(1u); }},
      {"_tailroom()+len <= packet_max_size",
       [] {
         Packet p;
         p.reserve_tail(65536u);
         p.reserve_tail(1u);
       }},
      {"len<=_length()", [] { make({1, 2}).pull(3u); }},
      {"len<=_length()", [] { make({1, 2}).trim(3u); }},
      {"len<=_headroom()", [] { make({1}).push(1u); }},
      {"len<=_headroom()", [] { make({1}, 1).push(2u); }},
      {"len<=_tailroom()", [] { make({}, 65535).put(2u); }},
      {"index out of range", [] { make({1, 2})[2] = 0; }},
      {"index out of range", [] { make({1, 2})[-1] = 0; }},
      {"index out of range", [] { (void)static_cast<const Packet&>(make({}))[0]; }},
      {"start<=_length()", [] { (void)make({1, 2}).sub(0, 3); }},
      {"start+len<=_length()", [] { (void)make({1, 2}).sub(2, 1); }},
      {"null packet", [] { Packet().push(1u); }},
      {"null packet", [] { Packet().put(uint8_t(1)); }},
      {"null packet", [] { Packet().pull(0u); }},
      {"null packet", [] { Packet().trim(0u); }},
      {"null packet", [] { (void)Packet().pull(); }},
      {"null packet", [] { (void)Packet().sub(0, 0); }},
  };
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.message);
    // The packet dies with the child, so the parent's pool count stays as it was for TearDown().
    EXPECT_DEATH(c.run(), assertion(c.message));
  }
}

TEST_F(PacketTest, AssertionReportDescribesThePacket) {
  // The leading ^ allows no output before the report. Three bytes of head and three of data leave
  // 65536 - 6 = 65530 of tail; an empty packet gets the line of sizes but no dump.
  EXPECT_DEATH(make({0x01, 0xAB, 0x00}, 3).pull(4u),
               "^" + literal("PACKET ASSERTION FAILED!\nlen<=_length()\n"
                             "head=3, data=3, tail=65530\ndump:\n 1 ab 0\n\n"));
  EXPECT_DEATH(make({}, 2).trim(1u),
               "^" + literal("PACKET ASSERTION FAILED!\nlen<=_length()\n"
                             "head=2, data=0, tail=65534\n\n"));
  EXPECT_DEATH(Packet().put(1u), "^" + literal("PACKET ASSERTION FAILED!\nnull packet\n(null)\n\n"));
  // The data starts at 4 and ends at 6; moving fdata to 7 gives head 7 and data 6 - 7 = -1. The
  // report must still print these sizes, yet refuse to walk the bytes.
  EXPECT_DEATH(
      {
        Packet p = make({1, 2}, 4);
        p->fdata = p->ftail + 1;
        p.passert(false, std::string("my check"));
      },
      literal("my check\nhead=7, data=-1, tail=65530\ncan't dump packet: wrong pointers\n"));
}

TEST_F(PacketTest, CheckFailNamesTheOperationAndTheBrokenPointer) {
  // The operation name in the message is simply the string the caller hands to check().
  auto check_fail = [](const std::string& line) {
    return "^" + literal("packet check fail\n" + line + "\nterminate.\n");
  };
  EXPECT_DEATH(Packet().check("trim"), check_fail("after \"trim\" packet is null"));
  EXPECT_DEATH(
      {
        Packet p = make({1});
        p->fdata = p->begin() - 1;
        p.check("push");
      },
      check_fail("after \"push\" fdata invalid"));
  EXPECT_DEATH(
      {
        Packet p = make({1});
        p->ftail = p->end() + 1;
        p.check("put");
      },
      check_fail("after \"put\" ftail invalid"));
  // Both pointers lie inside the buffer here, so neither range check catches them and only the
  // comparison between the two does.
  EXPECT_DEATH(
      {
        Packet p = make({1, 2});
        p->fdata = p->ftail + 1;
        p.check("put");
      },
      check_fail("after \"put\" fdata>ftail"));
  // The message is cut to 255 characters. The newlines on both sides of the pattern make that
  // count exact, so a longer or shorter run of x would not match.
  EXPECT_DEATH(Packet::check_fail("%s", std::string(300, 'x').c_str()),
               literal("\n" + std::string(255, 'x') + "\nterminate."));
}

TEST_F(PacketTest, NullHandle) {
  Packet p;
  // length() and text() accept a null handle, whereas -> and _headroom() end the process. Asking
  // takes no block, as the last line confirms.
  EXPECT_TRUE(p.is_null());
  EXPECT_EQ(p.length(), 0u);
  EXPECT_EQ(p.text(), "(null)");
  EXPECT_DEATH((void)p->refcount, "SMART POINTER ASSERTION!");
  EXPECT_DEATH((void)p._headroom(), "SMART POINTER ASSERTION!");
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks);
}

// ---- moving the window

TEST_F(PacketTest, PushPutPullTrimMoveTheWindow) {
  // Headroom has to be reserved up front for push() to have somewhere to grow: the data goes in at
  // offset 4, and the push of 2 moves its start back to 2.
  Packet p = make({}, 4);
  uint8_t* tail = p.put(3u);
  tail[0] = 0x10, tail[1] = 0x11, tail[2] = 0x12;
  uint8_t* head = p.push(2u);
  head[0] = 0x0E, head[1] = 0x0F;
  EXPECT_EQ(bytes_of(p), (Bytes{0x0E, 0x0F, 0x10, 0x11, 0x12}));
  EXPECT_EQ(p._headroom(), 2u);

  // pull() returns the old start of the window. The bytes taken off remain in the buffer, so a
  // header can be read after it has been pulled.
  uint8_t* pulled = p.pull(2u);
  EXPECT_EQ(pulled[0], 0x0E);
  EXPECT_EQ(pulled[1], 0x0F);
  p.trim(1u);
  EXPECT_EQ(bytes_of(p), (Bytes{0x10, 0x11}));
  EXPECT_EQ(p._headroom() + p.length() + p._tailroom(), packet_max_size);
  EXPECT_EQ(p._headroom(), 4u);

  p[1] = 0x99;
  EXPECT_EQ(bytes_of(p), (Bytes{0x10, 0x99}));
  // Pulling everything moves the start up to the tail and leaves the tail where it was.
  EXPECT_EQ(p.pull(2u) + 2, p.get()->ftail);
  EXPECT_EQ(p.length(), 0u);
}

TEST_F(PacketTest, ReserveOnAPacketWithDataIsRefused) {
  // There is ample room on both sides, so it is the one byte of data that causes the refusal and
  // not a bound.
  EXPECT_DEATH(make({1}, 4).reserve_head(1u), assertion("reserve on packet with data"));
  EXPECT_DEATH(make({1}, 4).reserve_tail(1u), assertion("reserve on packet with data"));
}

TEST_F(PacketTest, ByteAndSixteenBitAccessors) {
  Packet p = make({0x56}, 2);
  p.push16_b(0x1234);
  EXPECT_EQ(bytes_of(p), (Bytes{0x12, 0x34, 0x56}));

  Packet q = make({});
  // put16() stores the low byte first and put16_b() the high byte first. Each value must be pulled
  // with the matching order: 34 12 by pull16_l() and 12 34 by pull16_b() both give 0x1234.
  q.put16(0x1234);
  EXPECT_EQ(bytes_of(q), (Bytes{0x34, 0x12}));
  q.put16_b(0x1234);
  EXPECT_EQ(bytes_of(q), (Bytes{0x34, 0x12, 0x12, 0x34}));
  EXPECT_EQ(q.pull16_l(), 0x1234);
  EXPECT_EQ(q.pull16_b(), 0x1234);
  EXPECT_EQ(q.length(), 0u);

  Packet r = make({0xFE}, 1);
  r.push(uint8_t(0xFD));
  EXPECT_EQ(bytes_of(r), (Bytes{0xFD, 0xFE}));
  EXPECT_EQ(r.pull(), 0xFD);
  EXPECT_EQ(r.pull(), 0xFE);
}

TEST_F(PacketTest, PullsPastTheEndReadZero) {
  struct Case {
    Bytes payload;
    bool big_endian;
    unsigned short expected;
  };
  // A missing byte counts as zero in its own position: a lone AB is the high byte in big-endian
  // order, giving 0xAB00, and the low byte otherwise, giving 0x00AB.
  const Case cases[] = {
      {{0xAB}, true, 0xAB00}, {{}, true, 0}, {{0xAB}, false, 0x00AB}, {{}, false, 0},
  };
  for (const Case& c : cases) {
    Packet p = make(c.payload);
    EXPECT_EQ(c.big_endian ? p.pull16_b() : p.pull16_l(), c.expected);
    EXPECT_EQ(p.length(), 0u);
  }
  Packet e = make({});
  EXPECT_EQ(e.pull(), 0);
  // Nothing was there to take, so the window did not move. pull() with a length is stricter and
  // ends the process when it asks for more than there is.
  EXPECT_EQ(e._headroom(), 0u);
}

TEST_F(PacketTest, StringsCarryALengthByte) {
  Packet p = make({});
  p.put(std::string("abc"));
  EXPECT_EQ(p.text(), "03 61 62 63");
  EXPECT_EQ(p.pull_string(), "abc");
  EXPECT_EQ(p.length(), 0u);

  // The length byte keeps the low 8 bits of the size only.
  p.put(std::string(300, 'z'));
  // All 300 characters are appended behind the length byte, 1 + 300 = 301, although that byte
  // reads only 44.
  EXPECT_EQ(p.length(), 301u);
  EXPECT_EQ(p[0], 300 % 256);

  // The length byte promises 5 characters but one follows, so the other four read as zero. The
  // expected string needs its explicit size, as it would otherwise end at the first zero byte.
  Packet short_one = make({5, 'A'});
  EXPECT_EQ(short_one.pull_string(), std::string("A\0\0\0\0", 5));
  EXPECT_EQ(make({}).pull_string(), "");
}

TEST_F(PacketTest, PutPacketAppendsTheOtherPayload) {
  Packet p = make({1, 2});
  Packet other = make({3, 4});
  p.put(other);
  EXPECT_EQ(bytes_of(p), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(bytes_of(other), (Bytes{3, 4}));
  // A null packet appends nothing and is no error, unlike calling put() on a null handle.
  p.put(Packet());
  EXPECT_EQ(p.length(), 4u);
  // Source and target are the same packet, so the amount to copy must be fixed before the window
  // grows: 4 bytes become 8.
  p.put(p);
  EXPECT_EQ(bytes_of(p), (Bytes{1, 2, 3, 4, 1, 2, 3, 4}));

  Packet shared = p;  // appending a copy of itself gives this handle its own block
  p.put(shared);
  EXPECT_EQ(p.length(), 16u);
  EXPECT_EQ(shared.length(), 8u);
  EXPECT_NE(p.get(), shared.get());
}

// ---- output

TEST_F(PacketTest, Text) {
  EXPECT_EQ(make({0x01, 0xAB}).text(), "01 AB");
  EXPECT_EQ(make({0x00}).text(), "00");
  EXPECT_EQ(make({}).text(), "");
  EXPECT_EQ(Packet().text(), "(null)");
  // Sets the start one past the tail, at 3 against 2. text() and dump_context() must notice this
  // before reading bytes, while dump() only subtracts and prints data=-1.
  Packet bad = make({1, 2});
  bad->fdata = bad->ftail + 1;
  EXPECT_EQ(bad.text(), "(bad)");
  std::ostringstream os;
  EXPECT_FALSE(bad.dump_context(os));
  EXPECT_TRUE(bad.dump(os));
  EXPECT_EQ(os.str(), "head=3, data=-1, tail=65534");
  // Makes the window valid again, and empty, before the handle is destroyed.
  bad->fdata = bad->ftail;
}

TEST_F(PacketTest, DumpAndDumpContext) {
  std::ostringstream os;
  EXPECT_FALSE(Packet().dump(os));
  EXPECT_FALSE(Packet().dump_context(os));
  EXPECT_EQ(os.str(), "");

  // Bytes are dumped in lower-case hex without leading zeros, unlike the two upper-case digits of
  // text().
  Packet p = make({0x01, 0xAB, 0x00}, 2);
  EXPECT_TRUE(p.dump(os));
  EXPECT_EQ(os.str(), "head=2, data=3, tail=65531");
  os.str("");
  EXPECT_TRUE(p.dump_context(os));
  EXPECT_EQ(os.str(), "dump: 1 ab 0");
  os.str("");
  // An empty packet is a success that writes nothing; false is kept for a null handle or crossed
  // pointers.
  EXPECT_TRUE(make({}).dump_context(os));
  EXPECT_EQ(os.str(), "");
  // If the hex flag used for the bytes stayed set, this would print "ff".
  os << 255;  // the stream is left in decimal
  EXPECT_EQ(os.str(), "255");
}

TEST_F(PacketTest, SubCopiesPartOfThePayloadToAPrivateBlock) {
  Packet p = make({1, 2, 3, 4}, 6);
  // Length 2 from start 1. The copy keeps the bytes at their old offset in the buffer, so its
  // headroom is 6 + 1 = 7.
  Packet s = p.sub(2, 1);
  EXPECT_EQ(bytes_of(s), (Bytes{2, 3}));
  EXPECT_EQ(s._headroom(), 7u);
  EXPECT_NE(s.get(), p.get());
  EXPECT_EQ(s.get()->refcount, 1u);
  EXPECT_EQ(p.get()->refcount, 1u);
  EXPECT_EQ(bytes_of(p), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks - 2);
  // A start equal to the length is allowed as long as nothing is taken from there.
  EXPECT_EQ(p.sub(0, 4).length(), 0u);
  EXPECT_EQ(p.sub(4, 0).length(), 4u);
}

// ---- sharing and copy-on-write

TEST_F(PacketTest, CopyOnWriteKeepsTheOtherHandlesBytes) {
  Packet a = make({0x11, 0x22}, 3);
  Packet b = a;
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get()->refcount, 2u);
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks - 1);

  // Reading through a read-only handle never copies.
  const Packet& rb = b;
  EXPECT_EQ(rb[1], 0x22);
  EXPECT_EQ(rb.length(), 2u);
  EXPECT_EQ(rb.text(), "11 22");
  EXPECT_EQ(a.get(), b.get());

  // Indexing through a handle that is not const counts as a write, so b gets its own block first,
  // with the window at the same offset.
  b[0] = 0x99;
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a.get()->refcount, 1u);
  EXPECT_EQ(b.get()->refcount, 1u);
  EXPECT_EQ(b._headroom(), 3u);
  EXPECT_EQ(b._tailroom(), a._tailroom());
  EXPECT_EQ(bytes_of(a), (Bytes{0x11, 0x22}));
  EXPECT_EQ(bytes_of(b), (Bytes{0x99, 0x22}));
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks - 2);

  // A block held by one handle is written in place.
  _Packet* own = b.get();
  // The count is 1 after the copy, so this put() needs no new block and the raw pointer stays the
  // same.
  b.put(uint8_t(0x33));
  EXPECT_EQ(b.get(), own);

  a.release();
  b.release();
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks);
}

TEST_F(PacketTest, EveryWriteOperationCopiesASharedBlock) {
  struct Case {
    const char* name;
    void (*write)(Packet&);
    Bytes expected;
  };
  // pull and trim change no byte, but fdata and ftail live in the block itself, so moving them in
  // place would move the window of the other handle too.
  const Case cases[] = {
      {"push", [](Packet& p) { p.push(uint8_t(9)); }, {9, 1, 2}},
      {"put", [](Packet& p) { p.put(uint8_t(9)); }, {1, 2, 9}},
      {"pull", [](Packet& p) { p.pull(1u); }, {2}},
      {"trim", [](Packet& p) { p.trim(1u); }, {1}},
      {"trim all", [](Packet& p) { p.trim(2u); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packet a = make({1, 2}, 1);
    Packet b = a;
    c.write(b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(bytes_of(a), (Bytes{1, 2}));
    EXPECT_EQ(bytes_of(b), c.expected);
  }
  // Moving the empty window of a shared block copies it too.
  Packet a = make({}, 1);
  Packet b = a;
  b.reserve_head(2u);
  EXPECT_EQ(a._headroom(), 1u);
  EXPECT_EQ(b._headroom(), 3u);
}

TEST_F(PacketTest, HandleAssignmentCountsHolders) {
  Packet a = make({1});
  _Packet* block = a.get();
  Packet& same = a;
  // Dropping the old block before counting the new one would bring the count to 0 here and free
  // the block still in use.
  a = same;
  EXPECT_EQ(a.get(), block);
  EXPECT_EQ(block->refcount, 1u);
  {
    Packet b;
    b = a;
    Packet c(a);
    EXPECT_EQ(block->refcount, 3u);
    // A move hands over the holder's place, so the count stays at 3 for a, b and d, and c becomes
    // null.
    Packet d(std::move(c));
    EXPECT_TRUE(c.is_null());
    EXPECT_EQ(block->refcount, 3u);
  }
  EXPECT_EQ(block->refcount, 1u);
  Packet other = make({2});
  a = other;  // the old block goes back
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks - 1);
  // Nothing has taken the block since it was freed, so the raw pointer still shows its count at 0.
  EXPECT_EQ(block->refcount, 0u);
  EXPECT_EQ(a.get(), other.get());
}

// ---- the pool

TEST_F(PacketTest, EmptyPoolThrowsAndLeavesTheHandleNull) {
  HoldAll all;
  EXPECT_EQ(Packet::pool_free(), 0u);
  Packet p;
  // The block is obtained before the handle changes, so a failed reservation leaves the handle
  // null and usable for a later try.
  EXPECT_THROW(p.reserve_head(0u), std::bad_alloc);
  EXPECT_TRUE(p.is_null());
  EXPECT_THROW(p.reserve_tail(4u), std::bad_alloc);
  EXPECT_TRUE(p.is_null());
}

TEST_F(PacketTest, EmptyPoolRefusesCopyOnWriteAndKeepsTheShare) {
  HoldAll all;
  Packet& a = all.held.back();
  // Works with an empty pool because the block has one holder and is written in place. Copying the
  // handle next needs no block either; only the write through b does.
  a.put(uint8_t(7));
  Packet b = a;
  // The failed copy must leave b as it was: still sharing the block, with the count at 2 and no
  // byte added.
  EXPECT_THROW(b.put(uint8_t(8)), std::bad_alloc);
  EXPECT_EQ(b.get(), a.get());
  EXPECT_EQ(a.get()->refcount, 2u);
  EXPECT_EQ(bytes_of(b), (Bytes{7}));

  all.held.front().release();  // one block free: now the write goes through
  b.put(uint8_t(8));
  EXPECT_EQ(bytes_of(b), (Bytes{7, 8}));
  EXPECT_EQ(bytes_of(a), (Bytes{7}));
  EXPECT_EQ(Packet::pool_free(), 0u);
}

TEST_F(PacketTest, FreedBlocksAreTakenAgainInTheOrderFreed) {
  // With the pool emptied first, the two blocks released below are the only free ones, so the
  // order in which they come back is certain.
  HoldAll all;
  _Packet* a = all.held[5].get();
  _Packet* b = all.held[900].get();
  all.held[5].release();
  all.held[900].release();
  EXPECT_EQ(Packet::pool_free(), 2u);

  Packet first, second;
  first.reserve_tail(0u);
  second.reserve_head(0u);
  EXPECT_EQ(first.get(), a);
  EXPECT_EQ(second.get(), b);
  // The window is placed anew, whatever the last user left.
  EXPECT_EQ(first._headroom(), 65536u);
  EXPECT_EQ(second._tailroom(), 65536u);
}

// Queued messages may take blocks only while more than the reserve is free;
// the reserve itself is still handed out to whoever asks the pool directly.
TEST_F(PacketTest, QueuedMessagesLeaveTheReserve) {
  struct Case {
    unsigned free;
    bool admits;
  } const cases[] = {
      {packet_pool_blocks, true},
      {packet_pool_reserve + 1, true},
      {packet_pool_reserve, false},
      {1, false},
      {0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    // Leaves exactly c.free blocks in the pool and ends with the loop pass, so the next case
    // starts from a full pool again.
    PoolDrain drain(c.free);
    ASSERT_EQ(Packet::pool_free(), c.free);
    EXPECT_EQ(Packet::pool_admits(), c.admits);
    // With no block left the reservation below would throw.
    if (c.free == 0) continue;
    Packet p;
    p.reserve_head(0u);
    EXPECT_EQ(Packet::pool_free(), c.free - 1);
  }
  EXPECT_TRUE(Packet::pool_admits());
}

// A share hands out claims up to its limit and only while the pool admits a
// waiting block; each claim counts once, however it is moved or ended.
TEST_F(PacketTest, AShareClaimsUpToItsLimitAndNeverFromTheReserve) {
  // Declared before its claims, so it is destroyed after them and can still count their end.
  Packet_share share(2);
  Packet_share::Claim a = share.claim();
  Packet_share::Claim b = share.claim();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  // A refused claim converts to false and is not counted, so held() stays at 2.
  EXPECT_FALSE(share.claim()) << "the limit";
  EXPECT_EQ(share.held(), 2u);

  Packet_share::Claim moved = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(share.held(), 2u);
  // moved holds the claim that came from a; taking over b's ends that one, and the count drops
  // from 2 to 1.
  moved = std::move(b);  // the claim it had ends
  EXPECT_EQ(share.held(), 1u);
  moved.release();
  // The second release finds nothing to end and must not lower the count again.
  moved.release();
  EXPECT_EQ(share.held(), 0u);
  { Packet_share::Claim scoped = share.claim(); }
  EXPECT_EQ(share.held(), 0u);

  // The limit leaves room in each pass, so the pool alone decides: one block above the reserve
  // admits a claim, the reserve itself does not.
  for (unsigned free : {packet_pool_reserve + 1, packet_pool_reserve, 0u}) {
    SCOPED_TRACE(free);
    PoolDrain drain(free);
    Packet_share::Claim c = share.claim();
    EXPECT_EQ(bool(c), free > packet_pool_reserve);
    EXPECT_EQ(share.held(), c ? 1u : 0u);
  }
}

// With a take-back age, a claim the share would refuse (used up, or the
// pool down to its reserve) takes the place of the oldest claim held that
// long by a holder that gives it back; claims without a holder, younger
// claims and a holder that keeps its claim are passed over.
TEST_F(PacketTest, AShareTakesBackItsOldestClaimPastItsAge) {
  // The share asks for a claim through give_back(), and the holder agrees by releasing it. keeps
  // plays a holder that declines, and asked counts the requests.
  struct Holder : Packet_share::Holder {
    Packet_share::Claim claim;
    bool keeps = false;
    int asked = 0;
    void give_back() override {
      ++asked;
      if (!keeps) claim.release();
    }
  };
  // Claim ages follow this clock, so the test sets them to the millisecond without waiting.
  ManualClock clock;
  Packet_share share(3, 1000);
  Holder first, second, late;
  Packet_share::Claim anonymous = share.claim();
  first.claim = share.claim(&first);
  clock.advanceMillis(1);
  second.claim = share.claim(&second);
  clock.advanceMillis(998);
  // At 999 ms the oldest claim with a holder is still 1 ms short of the age of 1000, so its holder
  // is not even asked.
  EXPECT_FALSE(share.claim(&late)) << "none held long enough";
  EXPECT_EQ(first.asked, 0);

  clock.advanceMillis(1);
  // Now first has held its claim for exactly 1000 ms, which is enough. The anonymous claim is as
  // old but has no holder to ask, so it stays.
  late.claim = share.claim(&late);
  EXPECT_TRUE(late.claim);
  EXPECT_FALSE(first.claim);
  EXPECT_TRUE(second.claim);
  EXPECT_TRUE(anonymous);
  EXPECT_EQ(share.held(), 3u);

  // second's turn next, once old enough; one that keeps its claim is not
  // asked again.
  clock.advanceMillis(1);
  // At 1001 ms second's claim reaches the age, while late's is 1 ms old and must not be tried in
  // its place.
  second.keeps = true;
  EXPECT_FALSE(share.claim());
  EXPECT_FALSE(share.claim());
  EXPECT_EQ(second.asked, 1);
  EXPECT_EQ(late.asked, 0);

  // Down to the reserve: a claim old enough gives way too, its holder's
  // block going back with it.
  struct BlockHolder : Holder {
    // Stands for a waiting message that owns a block as well as a claim; both have to go for the
    // pool to gain anything.
    Packet block;
    void give_back() override {
      Holder::give_back();
      block.release();
    }
  };
  // Leaves the anonymous claim alone, so with old's there are two of three in use and the limit
  // plays no part in what follows.
  second.claim.release();
  late.claim.release();
  BlockHolder old;
  old.block.reserve_head(0u);
  old.claim = share.claim(&old);
  clock.advanceMillis(1000);
  {
    // Drained after old took its block, so the free count is exactly the reserve. The block that
    // old gives back lifts it to one above, which is what admits the new claim.
    PoolDrain drain(packet_pool_reserve);
    Holder next;
    next.claim = share.claim(&next);
    EXPECT_TRUE(next.claim);
    EXPECT_EQ(old.asked, 1);
    EXPECT_TRUE(old.block.is_null());
  }
  anonymous.release();
  EXPECT_EQ(share.held(), 0u);
}

TEST_F(PacketTest, ReleaseNullsTheHandleAndGivesTheBlockBack) {
  Packet p = make({1, 2, 3});
  // Fetched beforehand, since the handle no longer leads to the block once it is released.
  _Packet* block = p.get();
  p.release();
  EXPECT_TRUE(p.is_null());
  EXPECT_EQ(block->refcount, 0u);
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks);
}

}  // namespace
