// Two ISDN::LAPD links back to back, user and network side, exchanging
// layer-3 messages through a channel that can drop, duplicate and reorder
// frames: every message arrives once and in order, or a link reported the
// trouble (an MDL-ERROR, a deactivation or a dropped message). A channel that
// doubles or delays frames can replay an old I frame after a
// re-establishment; the protocol, made for an HDLC channel that does neither,
// then delivers it again, and the re-establishment is the report.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/isdn/LapdHarness.h"

namespace lapdtest {
namespace {

struct Faults {
  double drop = 0;
  double duplicate = 0;
  double reorder = 0;
};

// One direction of the channel: frames arrive after a few milliseconds, some
// late enough to be overtaken, some twice, some never.
class Wire {
 public:
  Wire(const Faults& f, uint32_t seed) : faults_(f), rng_(seed) {}

  void put(const Bytes& frame, uint32_t now) {
    ++frames;
    if (chance(faults_.drop)) return;
    uint32_t delay = 2;
    if (chance(faults_.reorder)) delay += 5 + static_cast<uint32_t>(rng_() % 40);
    queue_.push_back({frame, now + delay, order_++});
    if (chance(faults_.duplicate)) queue_.push_back({frame, now + delay + 1 + static_cast<uint32_t>(rng_() % 30), order_++});
  }

  // Hands every frame due by now to the link, in arrival order.
  void deliver(uint32_t now, LAPD& to) {
    std::stable_sort(queue_.begin(), queue_.end(),
                     [](const InFlight& a, const InFlight& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
    while (!queue_.empty() && static_cast<int32_t>(queue_.front().due - now) <= 0) {
      Packet p = packet(queue_.front().frame, 0);
      queue_.erase(queue_.begin());
      to.receive(p);
    }
  }

  bool idle() const { return queue_.empty(); }
  unsigned frames = 0;

 private:
  struct InFlight {
    Bytes frame;
    uint32_t due;
    unsigned order;
  };
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  Faults faults_;
  std::mt19937 rng_;
  std::vector<InFlight> queue_;
  unsigned order_ = 0;
};

// One end: the link in its stack, what it delivered and what it reported.
struct End {
  explicit End(Side::type side) {
    link = new LAPD(Side::user, 0);
    link->side = side;
    link->hdlc = &channel;
    owner.add_protocol_tail(link);
  }
  // Indices of the messages delivered (each message is 0xAB and 16 bits).
  std::vector<int> delivered() const {
    std::vector<int> out;
    for (const Bytes& m : owner.messages) out.push_back(m.size() == 3 && m[0] == 0xAB ? (m[1] << 8 | m[2]) : -1);
    return out;
  }
  // Trouble was reported: an MDL-ERROR, a deactivation or a message dropped
  // at the queue limit (timer-rule breaches are no trouble).
  bool reportedLoss() const {
    if (link->stats().out_overflows) return true;
    for (const std::string& e : owner.events)
      if ((e.rfind("status ", 0) == 0 && e.find("trying to") == std::string::npos) || e.rfind("deactivated", 0) == 0)
        return true;
    return false;
  }

  FakeChannel channel;
  Owner owner;
  LAPD* link;
  size_t seenEvents = 0;
};

struct Outcome {
  std::vector<int> toNetwork, toUser;
  bool lossReported;
  unsigned frames;
};

Outcome run(const Faults& faults, uint32_t seed, int messages) {
  TimerLoop loop;

  End user(Side::user), network(Side::network);
  Wire up(faults, seed), down(faults, seed * 7919u + 1);
  user.channel.onSend = [&](const Bytes& b) { up.put(b, Mux::milliseconds()); };
  network.channel.onSend = [&](const Bytes& b) { down.put(b, Mux::milliseconds()); };
  std::mt19937 traffic(seed + 17);

  user.owner.activate();
  int sentUp = 0, sentDown = 0;
  const uint32_t step = 2;
  for (uint32_t t = 0; t < 400000; t += step) {
    loop.advance(step);
    down.deliver(Mux::milliseconds(), *user.link);
    up.deliver(Mux::milliseconds(), *network.link);

    // The controller brings a link that went down back up.
    for (End* e : {&user, &network}) {
      for (; e->seenEvents < e->owner.events.size(); ++e->seenEvents)
        if (e->owner.events[e->seenEvents].rfind("deactivated", 0) == 0) e->owner.activate();
    }
    // Traffic both ways, a message now and then.
    if (sentUp < messages && traffic() % 40 == 0) {
      Packet m;
      user.owner.prepare_head(m);
      m.put(uint8_t(0xAB)), m.put(uint8_t(sentUp >> 8)), m.put(uint8_t(sentUp & 0xFF));
      user.owner.message(m);
      ++sentUp;
    }
    if (sentDown < messages && traffic() % 40 == 0) {
      Packet m;
      network.owner.prepare_head(m);
      m.put(uint8_t(0xAB)), m.put(uint8_t(sentDown >> 8)), m.put(uint8_t(sentDown & 0xFF));
      network.owner.message(m);
      ++sentDown;
    }
    const bool drained = user.link->outgoing_count() == 0 && user.link->ack_count() == 0 &&
                         network.link->outgoing_count() == 0 && network.link->ack_count() == 0;
    if (sentUp == messages && sentDown == messages && drained && up.idle() && down.idle()) break;
  }
  EXPECT_EQ(sentUp, messages);
  EXPECT_EQ(sentDown, messages);
  EXPECT_EQ(user.link->outgoing_count() + user.link->ack_count(), 0u) << "user side never drained";
  EXPECT_EQ(network.link->outgoing_count() + network.link->ack_count(), 0u) << "network side never drained";
  return {network.delivered(), user.delivered(), user.reportedLoss() || network.reportedLoss(), up.frames + down.frames};
}

std::vector<int> allOf(int n) {
  std::vector<int> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
  return v;
}

TEST(LapdBackToBack, CleanChannelDeliversEverythingInOrder) {
  const int n = 300;
  Outcome o = run(Faults{}, 1, n);
  EXPECT_FALSE(o.lossReported);
  EXPECT_EQ(o.toNetwork, allOf(n));
  EXPECT_EQ(o.toUser, allOf(n));
}

// Lost, doubled and overtaken frames, several seeds each.
TEST(LapdBackToBack, FaultyChannel) {
  struct Case {
    const char* what;
    Faults faults;
  };
  const Case cases[] = {
      {"drops", {0.05, 0, 0}},
      {"duplicates", {0, 0.02, 0}},
      {"reordering", {0, 0, 0.02}},
      {"all three", {0.02, 0.01, 0.01}},
  };
  const int n = 200;
  int exact = 0, clean = 0, runs = 0;
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(c.what) + " seed " + std::to_string(seed));
      Outcome o = run(c.faults, seed, n);
      ++runs;
      for (const std::vector<int>* d : {&o.toNetwork, &o.toUser}) {
        // Nothing invented.
        EXPECT_TRUE(std::all_of(d->begin(), d->end(), [&](int i) { return i >= 0 && i < n; }));
        // Once and in order, unless trouble was reported.
        if (!o.lossReported) {
          EXPECT_EQ(*d, allOf(n));
        }
      }
      if (!o.lossReported) ++clean;
      if (o.toNetwork == allOf(n) && o.toUser == allOf(n)) ++exact;
    }
  }
  // The faults did show, and most runs came through untouched.
  EXPECT_LT(clean, runs);
  EXPECT_GT(exact, runs / 2);
}

}  // namespace
}  // namespace lapdtest
