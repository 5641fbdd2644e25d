// Two SS7::SLC links back to back through a line double that can lose and
// reorder units: they align with each other, and every MSU given to one
// arrives at the other once and in order, or a link leaves service.
#include <gtest/gtest.h>

#include <deque>

#include "tests/ss7/SlcHarness.h"

namespace slctest {
namespace {

// One direction of the line: units wait here until pumped to the far link.
struct Direction {
  std::deque<Bytes> units;
  unsigned dropPercent = 0;
  unsigned reorderPercent = 0;
  std::vector<bool> dropNext;  // scripted: true drops, consumed first
  uint32_t* seed = nullptr;
  unsigned dropped = 0;
  unsigned reordered = 0;

  unsigned roll() {
    *seed = *seed * 1103515245u + 12345u;
    return (*seed >> 16) % 100;
  }
  void push(const Bytes& b) {
    if (!dropNext.empty()) {
      const bool drop = dropNext.front();
      dropNext.erase(dropNext.begin());
      if (drop) {
        ++dropped;
        return;
      }
    } else if (roll() < dropPercent) {
      ++dropped;
      return;
    }
    units.push_back(b);
    if (units.size() >= 2 && roll() < reorderPercent) {
      std::swap(units[units.size() - 1], units[units.size() - 2]);
      ++reordered;
    }
  }
};

class BackToBack {
 public:
  BackToBack() {
    for (int i = 0; i < 2; ++i) {
      link[i] = new SLC();
      link[i]->hdlc = &channel[i];
      link[i]->trunk = 1;
      link[i]->dpc = 10 + i;
      owner[i].add_protocol_tail(link[i]);
      line[i].seed = &seed;
      channel[i].onSend = [this, i](const Bytes& b) { line[i].push(b); };
    }
  }

  // Delivers the waiting units, alternating directions, until none wait.
  void pump() {
    for (unsigned guard = 0; guard < 100000; ++guard) {
      bool any = false;
      for (int i = 0; i < 2; ++i) {
        if (line[i].units.empty()) continue;
        Packet p = packet(line[i].units.front());
        line[i].units.pop_front();
        link[1 - i]->receive(p);
        any = true;
      }
      if (!any) return;
    }
    FAIL() << "the links never fall silent";
  }
  // Runs the clock in steps, pumping after each.
  void run(uint32_t ms, uint32_t step = 100) {
    while (ms > 0) {
      const uint32_t d = ms < step ? ms : step;
      loop.advance(d);
      pump();
      ms -= d;
    }
  }
  void bringUp() {
    owner[0].activate();
    owner[1].activate();
    pump();
    run(9000);
  }
  void send(int from, const Bytes& body) {
    Packet p;
    owner[from].prepare_head(p);
    for (uint8_t b : body) p.put(b);
    owner[from].message(p);
  }
  bool failed(int i) const {
    for (const std::string& e : owner[i].events)
      if (e.rfind("deactivated", 0) == 0) return true;
    return false;
  }
  bool worked(int i) const { return link[i]->get_state_id() == SLC::State::worked; }

  uint32_t seed = 1;
  TimerLoop loop;
  FakeChannel channel[2];
  Direction line[2];  // line[i]: units sent by link i
  Owner owner[2];
  SLC* link[2] = {nullptr, nullptr};
};

TEST(SlcBackToBack, AlignAndCarryBothWays) {
  BackToBack b;
  b.bringUp();
  ASSERT_TRUE(b.worked(0));
  ASSERT_TRUE(b.worked(1));
  EXPECT_EQ(b.owner[0].events, Strings{"activated"});
  EXPECT_EQ(b.owner[1].events, Strings{"activated"});
  std::vector<Bytes> sent[2];
  for (unsigned k = 0; k < 400; ++k) {
    const int from = (k % 3 == 0) ? 1 : 0;
    sent[from].push_back(body(k, 4 + k % 70));
    b.send(from, sent[from].back());
    if (k % 5 == 4) b.pump();
  }
  b.pump();
  EXPECT_EQ(b.owner[1].messages, sent[0]);
  EXPECT_EQ(b.owner[0].messages, sent[1]);
  b.run(20000, 1000);
  EXPECT_TRUE(b.worked(0) && b.worked(1));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(b.link[i]->statistics().rtb_size, 0u);
    EXPECT_EQ(b.link[i]->statistics().retransmissions, 0u);
    EXPECT_EQ(b.link[i]->statistics().nacks, 0u);
  }
}

// One MSU lost while traffic goes on: the next one shows the gap, the far
// end asks again and gets the rest in order.
TEST(SlcBackToBack, LostMsuIsRecovered) {
  BackToBack b;
  b.bringUp();
  std::vector<Bytes> sent;
  for (unsigned k = 0; k < 10; ++k) {
    if (k == 3) b.line[0].dropNext = {true};
    sent.push_back(body(k));
    b.send(0, sent.back());
    b.pump();
  }
  b.run(1000);
  EXPECT_EQ(b.owner[1].messages, sent);
  EXPECT_EQ(b.link[1]->statistics().nacks, 1u);
  EXPECT_EQ(b.link[0]->statistics().retransmissions, 1u);
  EXPECT_TRUE(b.worked(0) && b.worked(1));
  EXPECT_EQ(b.link[0]->rtb_count(), 0u);
}

// Two MSUs swapped on the line: the later one is refused, both come again.
TEST(SlcBackToBack, ReorderedMsusAreRecovered) {
  BackToBack b;
  b.bringUp();
  std::vector<Bytes> sent;
  for (unsigned k = 0; k < 6; ++k) {
    sent.push_back(body(k));
    b.send(0, sent.back());
    if (k == 2) std::swap(b.line[0].units[0], b.line[0].units[1]);
    if (k != 1) b.pump();
  }
  b.run(1000);
  EXPECT_EQ(b.owner[1].messages, sent);
  EXPECT_EQ(b.link[0]->statistics().retransmissions, 1u);
  EXPECT_TRUE(b.worked(0) && b.worked(1));
}

// The last MSU lost with nothing after it: no one notices but T7.
TEST(SlcBackToBack, LostLastMsuFailsTheLinkByT7) {
  BackToBack b;
  b.bringUp();
  b.send(0, body(0));
  b.line[0].dropNext = {true};
  b.send(0, body(1));
  b.pump();
  b.run(11900);
  EXPECT_TRUE(b.worked(0));
  b.run(200);
  EXPECT_FALSE(b.worked(0));
  EXPECT_FALSE(b.worked(1));  // the SIOS took the far end down
  EXPECT_EQ(b.owner[1].messages, std::vector<Bytes>{body(0)});
  EXPECT_TRUE(b.failed(0));
  EXPECT_TRUE(b.failed(1));
}

// Random loss and reordering both ways: whatever arrives arrives once and in
// order; what does not arrive leaves a link out of service.
TEST(SlcBackToBack, LossyLineDeliversInOrderOrFails) {
  unsigned complete = 0, recovered = 0, failures = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    BackToBack b;
    b.seed = seed;
    b.bringUp();
    ASSERT_TRUE(b.worked(0) && b.worked(1));
    for (int i = 0; i < 2; ++i) {
      b.line[i].dropPercent = 1 + seed % 4;
      b.line[i].reorderPercent = seed % 3;
    }
    std::vector<Bytes> sent[2];
    for (unsigned k = 0; k < 300; ++k) {
      const int from = (k % 4 == 0) ? 1 : 0;
      if (b.worked(from)) {
        sent[from].push_back(body(k, 3 + k % 20));
        b.send(from, sent[from].back());
      }
      b.pump();
      b.loop.advance(5);
      b.pump();
    }
    b.run(15000, 500);
    bool allArrived = true;
    for (int i = 0; i < 2; ++i) {
      const std::vector<Bytes>& got = b.owner[1 - i].messages;
      ASSERT_LE(got.size(), sent[i].size());
      for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], sent[i][k]) << "message " << k << " from " << i;
      if (got.size() < sent[i].size()) {
        allArrived = false;
        EXPECT_TRUE(b.failed(0) || b.failed(1)) << got.size() << " of " << sent[i].size() << " arrived";
      }
    }
    if (b.failed(0) || b.failed(1)) {
      ++failures;
      EXPECT_FALSE(b.worked(0) && b.worked(1));
    } else {
      ++complete;
      EXPECT_TRUE(allArrived);
      if (b.link[0]->statistics().retransmissions + b.link[1]->statistics().retransmissions > 0) ++recovered;
    }
  }
  // Both outcomes and the recovery path are exercised.
  EXPECT_GT(failures, 0u);
  EXPECT_GT(recovered, 0u);
  EXPECT_GT(complete, 0u);
}

}  // namespace
}  // namespace slctest
