/*
 * Exercises a fixed-size ring queue of reference-counted packets and a counter that wraps at 127.
 * The fixture holds three packets on pool blocks of their own and compares the pool's free count
 * before and after each test, so a slot that keeps a reference too long shows up as a missing
 * block. Elements are mostly told apart by block pointer, since the queue shares blocks with the
 * caller. The counter's tests need no fixture and run from tables.
 */
#include "core/CleanQueue.h"

#include <gtest/gtest.h>

#include "core/Cyclic.h"
#include "core/Packet.h"

namespace {

// Takes one block from the pool, returned when the last Packet sharing it lets go; the counts
// below rest on this.
Packet make(uint8_t tag) {
  Packet p;
  p.reserve_head(0);
  p.put(tag);
  return p;
}

uint8_t tag(const Packet& p) { return p[0]; }

// Three packets on blocks of their own; every test must leave the pool as it
// found it.
class CleanQueueTest : public ::testing::Test {
 protected:
  // The fixture's members are built before SetUp runs, so p1 to p3 have already taken their three
  // blocks. A failed ASSERT here skips the test body.
  void SetUp() override { ASSERT_EQ(Packet::pool_free(), packet_pool_blocks - 3); }
  // Runs once the test body's locals are gone but while the fixture's packets still live: a queue
  // local to a test has already been destroyed, and only the three blocks may be out.
  void TearDown() override {
    EXPECT_EQ(Packet::pool_free(), packet_pool_blocks - 3);
    EXPECT_EQ(p1.get()->refcount, 1u);
  }

  Packet p1 = make(1), p2 = make(2), p3 = make(3);
};

TEST_F(CleanQueueTest, AppendPutsInFrontOfTheQueue) {
  CleanQueue<Packet, 7> q;
  EXPECT_TRUE(q.put(p1));
  EXPECT_TRUE(q.put(p2));
  EXPECT_TRUE(q.append(p3));
  EXPECT_EQ(q.count(), 3u);
  Packet out;
  for (uint8_t expected : {3, 1, 2}) {
    ASSERT_TRUE(q.get(out));
    EXPECT_EQ(tag(out), expected);
  }
  EXPECT_FALSE(q.get(out));
  EXPECT_EQ(tag(out), 2);  // out unchanged by the refused get
  EXPECT_TRUE(q.empty());
}

TEST_F(CleanQueueTest, GetLastTakesTheMostRecentlyPut) {
  CleanQueue<Packet, 7> q;
  q.put(p1), q.put(p2), q.put(p3);
  Packet out;
  // Taking from the tail leaves the rest in order: after 1, 2, 3 the queue gives 3 here, then 1
  // and 2 from the head.
  ASSERT_TRUE(q.get_last(&out));
  EXPECT_EQ(out.get(), p3.get());
  ASSERT_TRUE(q.get(&out));
  EXPECT_EQ(out.get(), p1.get());
  ASSERT_TRUE(q.get(&out));
  EXPECT_EQ(out.get(), p2.get());
  EXPECT_FALSE(q.get_last(&out));
  EXPECT_EQ(out.get(), p2.get());
}

TEST_F(CleanQueueTest, AppendOnANewQueueWrapsTheHeadToTheLastSlot) {
  CleanQueue<Packet, 7> q;
  ASSERT_TRUE(q.append(p1));
  // The head starts at 0 and append steps it back before storing: 0 - 1 wraps to 6 in a ring of
  // seven. The get below steps it on again, from 6 to 0.
  EXPECT_EQ(q.head(), 6u);
  EXPECT_EQ(q.slot(6).get(), p1.get());
  Packet out;
  ASSERT_TRUE(q.get(&out));
  EXPECT_EQ(out.get(), p1.get());
  EXPECT_EQ(q.head(), 0u);
  EXPECT_TRUE(q.slot(6).is_null());
}

TEST_F(CleanQueueTest, GetLastWrapsTheTailBack) {
  CleanQueue<Packet, 3> q;
  q.put(p1), q.put(p2), q.put(p3);  // tail wrapped to 0
  // Head and tail are both 0 here with three elements, just as in an empty queue, so only the
  // count tells full from empty.
  EXPECT_EQ(q.tail(), 0u);
  Packet out;
  ASSERT_TRUE(q.get_last(&out));
  EXPECT_EQ(out.get(), p3.get());
  EXPECT_EQ(q.tail(), 2u);
  EXPECT_TRUE(q.slot(2).is_null());
}

TEST_F(CleanQueueTest, FullQueueRefusesUntilAPlaceIsFreed) {
  CleanQueue<Packet, 7> q;
  // One packet may sit in several slots; each slot holds its own reference to the same block.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(q.put(p1));
  EXPECT_FALSE(q.put(p2));
  EXPECT_FALSE(q.append(p2));
  EXPECT_EQ(q.count(), 7u);
  EXPECT_EQ(p2.get()->refcount, 1u);  // the refused packet stays with the caller

  // Seven puts brought the tail back to 0, so the slot freed here is the one the next put fills.
  ASSERT_TRUE(q.get(nullptr));  // frees slot 0
  ASSERT_TRUE(q.put(p2));
  EXPECT_EQ(q.slot(0).get(), p2.get());
  EXPECT_FALSE(q.put(p3));
  q.clear();
}

TEST_F(CleanQueueTest, OrderHoldsAcrossTheWrap) {
  CleanQueue<Packet, 3> q;
  Packet out;
  // Put two, take one, ten times over: the ring wraps several times.
  for (int round = 0; round < 10; ++round) {
    // Each round moves head and tail two slots round a ring of three, so rounds start at slots 0,
    // 2, 1, 0 and so on, and each slot takes its turn at the wrap.
    ASSERT_TRUE(q.put(round % 2 ? p1 : p2));
    ASSERT_TRUE(q.put(p3));
    ASSERT_TRUE(q.get(&out));
    ASSERT_TRUE(q.get(&out));
    EXPECT_EQ(out.get(), p3.get()) << round;
    EXPECT_EQ(q.count(), 0u);
  }
}

TEST_F(CleanQueueTest, TakingAnElementLetsGoOfItsSlot) {
  CleanQueue<Packet, 7> q;
  {
    Packet temp = make(9);
    q.put(temp);
  }
  // temp is gone, so the slot holds the only reference to the fourth block.
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks - 4);
  Packet out = p1;  // what out held is let go too
  ASSERT_TRUE(q.get(&out));
  // The assignment raised p1's count to 2; get replaced what out held and brought it back to 1.
  EXPECT_EQ(p1.get()->refcount, 1u);
  EXPECT_TRUE(q.slot(0).is_null());
  out.release();
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks - 3);

  q.put(make(9));
  ASSERT_TRUE(q.get(nullptr));  // a null out drops the element
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks - 3);
}

TEST_F(CleanQueueTest, PreviewSharesTheHeadWithoutTakingIt) {
  CleanQueue<Packet, 7> q;
  Packet out;
  EXPECT_FALSE(q.preview(&out));
  EXPECT_FALSE(q.preview(nullptr));
  q.put(p1), q.put(p2);
  EXPECT_TRUE(q.preview(nullptr));
  EXPECT_EQ(q.count(), 2u);
  ASSERT_TRUE(q.preview(&out));
  EXPECT_EQ(out.get(), p1.get());
  // Three holders: the fixture, the head slot and out.
  EXPECT_EQ(p1.get()->refcount, 3u);
  EXPECT_EQ(q.count(), 2u);
  out.release();
  q.clear();
}

TEST_F(CleanQueueTest, ClearEmptiesTheQueueAndGivesTheBlocksBack) {
  CleanQueue<Packet, 7> q;
  // The puts fill slots 0 and 1 and the append slot 6, so clear has to empty slots on both sides
  // of the wrap and bring head and tail back from 6 and 2.
  q.put(make(7)), q.put(make(8)), q.append(make(9));
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks - 6);
  q.clear();
  EXPECT_EQ(q.count(), 0u);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.head(), 0u);
  EXPECT_EQ(q.tail(), 0u);
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks - 3);
  for (unsigned i = 0; i < q.size(); ++i) EXPECT_TRUE(q.slot(i).is_null()) << i;

  // Still a working queue.
  q.put(p2);
  Packet out;
  ASSERT_TRUE(q.get(out));
  EXPECT_EQ(out.get(), p2.get());
}

TEST_F(CleanQueueTest, DestructionGivesTheBlocksBack) {
  {
    CleanQueue<Packet, 120> q;
    for (uint8_t i = 0; i < 120; ++i) ASSERT_TRUE(q.put(make(i)));
    EXPECT_EQ(Packet::pool_free(), packet_pool_blocks - 123);
  }
  EXPECT_EQ(Packet::pool_free(), packet_pool_blocks - 3);
}

TEST_F(CleanQueueTest, SizeIsTheCapacity) {
  CleanQueue<Packet, 135> q;
  EXPECT_EQ(q.size(), 135u);
  EXPECT_EQ(q.count(), 0u);
  for (int i = 0; i < 135; ++i) ASSERT_TRUE(q.put(p1));
  EXPECT_EQ(q.size(), 135u);
  EXPECT_EQ(q.count(), 135u);
  // One reference for each of the 135 slots and one for the fixture.
  EXPECT_EQ(p1.get()->refcount, 136u);
}

// ---- Cyclic<unsigned int, 127u>

using Seq = Cyclic<unsigned int, 127u>;

TEST(CyclicTest, ValuesStayWithinSevenBits) {
  struct Case {
    const char* name;
    Seq value;
    unsigned expected;
  };
  Seq top(127), zero(0), mid(64);
  Seq post = top;
  // A braced list is evaluated left to right, so the last two rows see post before and after its
  // step. The ++ and -- rows work on copies, which leaves top, mid and zero as they are.
  const Case cases[] = {
      {"default", Seq(), 0},
      {"130", Seq(130), 2},
      {"128", Seq(128), 0},
      {"127", Seq(127), 127},
      {"++127", ++Seq(top), 0},
      {"++64", ++Seq(mid), 65},
      {"--0", --Seq(zero), 127},
      {"--64", --Seq(mid), 63},
      {"120+10", Seq(120) + Seq(10), 2},
      {"127+1", Seq(127) + Seq(1), 0},
      {"1+2", Seq(1) + Seq(2), 3},
      {"post++ returns old", post++, 127},
      {"post++ steps", post, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(unsigned(c.value), c.expected) << c.name;
}

TEST(CyclicTest, WindowTestCountsForwardFromTheLowerBound) {
  struct Case {
    unsigned a, b, c;
    bool inside;
  };
  // b is inside when its forward distance from a, modulo 128, is no more than c's. For 120, 125, 3
  // the distances are 5 and 11, so it is inside; for 120, 4, 3 they are 12 and 11, so it is not.
  const Case cases[] = {
      {120, 125, 3, true},   // window wraps: 120..127, 0..3
      {120, 4, 3, false},
      {120, 3, 3, true},     // upper end included
      {120, 120, 3, true},   // lower end included
      {120, 119, 3, false},
      {7, 7, 7, true},
      {5, 5, 4, true},       // a to a - 1 covers everything
      {5, 4, 4, true},
      {0, 127, 127, true},
      {10, 20, 15, false},
      {10, 12, 15, true},
  };
  for (const Case& k : cases) {
    Seq a(k.a), b(k.b), c(k.c);
    // Groups as (a <= b) <= c. With plain integers 120 <= 4 <= 3 would become 0 <= 3 and hold, so
    // Seq's first comparison must pass on more than a bool.
    EXPECT_EQ((a <= b <= c), k.inside) << k.a << " <= " << k.b << " <= " << k.c;
  }
}

}  // namespace
