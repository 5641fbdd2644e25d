// TPKT framing: frames cut out of a byte stream however it is split into
// reads, bad bytes skipped (a few lines for a flood of them, with counts that
// add up), a partial frame dropped 3000 ms after the last read that added to
// it, a frame without a packet block skipped, outgoing payloads framed (and
// refused when the 16-bit length cannot describe them); then the framing over
// a real socket with the stream layer below it and the loop driving both.
#include "control/Tpkt_protocol.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/StrmProtocol.h"
#include "core/Multiplexer.h"
#include "core/PassShare.h"
#include "core/Profile.h"
#include "testing/LoopDriver.h"
#include "testing/ManualClock.h"
#include "testing/PoolDrain.h"
#include "testing/Streams.h"

namespace {

using Status = Smart_pointer<Internal_protocol_status>;
using Bytes = std::vector<uint8_t>;

Packet packet_of(const Bytes& b) {
  Packet p;
  p.reserve_head(0);
  if (!b.empty()) std::memcpy(p.put(unsigned(b.size())), b.data(), b.size());
  return p;
}

Bytes bytes_of(const Packet& p) {
  if (p.is_null() || p.length() == 0) return {};
  return Bytes(p->fdata, p->fdata + p.length());
}

Bytes frame(const Bytes& payload) {
  Bytes f{3, 0, uint8_t((payload.size() + 4) >> 8), uint8_t((payload.size() + 4) & 0xFF)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 13 + seed + (i >> 8)) & 0xFF);
  return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Below the framing: what goes down is kept, what comes in goes up as is.
class Wire : public Protocol {
 public:
  void message(Packet& p) override { sent.push_back(bytes_of(p)); }
  void receive(Packet& p) override { on_message(p); }
  std::vector<Bytes> sent;
};

// A Wire and the framing layer on top, owned like the control transport
// owns its stack.
class Framer : public ProtocolsFamily {
 public:
  Framer() {
    wire = static_cast<Wire*>(add_protocol_tail(new Wire));
    tpkt = static_cast<Tpkt_protocol*>(add_protocol_tail(new Tpkt_protocol));
  }
  void on_message(Packet& p) override {
    frames.push_back(bytes_of(p));
    if (onFrame) onFrame();
  }
  void on_deactivated(Protocol*, Status s) override {
    statuses.push_back(s);
    if (onLoss) onLoss();
  }

  void feed(const Bytes& b) {
    Packet p = packet_of(b);
    receive(p);
  }

  Wire* wire;
  Tpkt_protocol* tpkt;
  std::vector<Bytes> frames;
  std::vector<Status> statuses;
  std::function<void()> onFrame;
  std::function<void()> onLoss;
};

class Tpkt : public ::testing::Test, public Streams {
 protected:
  // Moves the loop's clock and fires what fell due.
  void advance(uint64_t ms) {
    clock.advanceMillis(ms);
    multiplexer.timers_schedule();
  }

  ManualClock clock;
  Framer f;
};

// ---- receiving

struct RecvCase {
  const char* name;
  Bytes in;
  std::vector<Bytes> frames;
  const char* log;
  Tpkt_protocol::State state;  // after the read
};

class TpktReceive : public Tpkt, public ::testing::WithParamInterface<RecvCase> {};

TEST_P(TpktReceive, OneRead) {
  const RecvCase& c = GetParam();
  f.feed(c.in);
  EXPECT_EQ(f.frames, c.frames);
  EXPECT_EQ(log.str(), c.log);
  EXPECT_EQ(f.tpkt->state(), c.state);
  // A timer is armed exactly when a frame is left incomplete.
  EXPECT_EQ(f.tpkt->timer_pending(), c.state != Tpkt_protocol::idle);
  EXPECT_TRUE(f.statuses.empty());
  EXPECT_EQ(err.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, TpktReceive,
    ::testing::Values(
        RecvCase{"BadStartThenFrame", {7, 3, 0, 0, 6, 0xAA, 0xBB}, {{0xAA, 0xBB}},
                 "TPKT bad TPKT packet start.\n", Tpkt_protocol::idle},
        // A run of bad bytes: its first line (the rest are counted).
        RecvCase{"OneLineForARunOfBadStartBytes", {1, 2, 0xFF}, {}, "TPKT bad TPKT packet start.\n",
                 Tpkt_protocol::idle},
        // The wrong reserved byte is consumed, not taken as a new start.
        RecvCase{"BadReservedIsConsumed", {3, 3, 0, 0, 4}, {}, "TPKT bad TPKT reserved.\n", Tpkt_protocol::idle},
        RecvCase{"TooSmallThenFrame", {3, 0, 0, 2, 3, 0, 0, 5, 0xDD}, {{0xDD}}, "TPKT too small 2\n",
                 Tpkt_protocol::idle},
        RecvCase{"ZeroLength", {3, 0, 0, 0}, {}, "TPKT too small 0\n", Tpkt_protocol::idle},
        RecvCase{"EmptyPayloadAtTheEnd", {3, 0, 0, 4}, {{}}, "", Tpkt_protocol::idle},
        RecvCase{"TwoFramesAndAFirstLengthByte",
                 {3, 0, 0, 6, 1, 2, 3, 0, 0, 5, 9, 3, 0, 0}, {{1, 2}, {9}}, "", Tpkt_protocol::length_2},
        RecvCase{"StopsInsideABody", {3, 0, 0, 9, 1, 2}, {}, "", Tpkt_protocol::body},
        RecvCase{"StopsAfterTheVersion", {3}, {}, "", Tpkt_protocol::wait_reserved}),
    [](const ::testing::TestParamInfo<RecvCase>& i) { return std::string(i.param.name); });

// The same stream, cut into reads at every possible pair of points, gives the
// same frames in the same order.
TEST_F(Tpkt, FramesDoNotDependOnHowTheStreamIsCut) {
  std::vector<Bytes> payloads = {{0x10, 0x11, 0x12}, {}, pattern(300, 1), {0x03}, {0x03, 0x00, 0x00, 0x04}};
  Bytes stream;
  for (const Bytes& p : payloads) {
    Bytes fr = frame(p);
    stream.insert(stream.end(), fr.begin(), fr.end());
  }
  for (size_t a = 0; a <= stream.size(); a += 3) {
    for (size_t b = a; b <= stream.size(); b += 5) {
      Framer g;
      g.feed(Bytes(stream.begin(), stream.begin() + a));
      g.feed(Bytes(stream.begin() + a, stream.begin() + b));
      g.feed(Bytes(stream.begin() + b, stream.end()));
      ASSERT_EQ(g.frames, payloads) << "cut at " << a << " and " << b;
      EXPECT_FALSE(g.tpkt->timer_pending());
    }
  }
  Framer bytewise;
  for (uint8_t byte : stream) bytewise.feed({byte});
  EXPECT_EQ(bytewise.frames, payloads);
  EXPECT_EQ(log.str(), "");
}

// A read of more frames than a turn's share: the share comes up, the rest
// waits (the layer below told to hold its reading) and comes up in later
// passes, in order, with a read that came meanwhile behind it; a partial
// frame at the end gets its time-out only once all the rest came up.
TEST_F(Tpkt, FramesPastATurnsShareComeUpInTheNextPasses) {
  std::vector<bool> told;
  f.tpkt->on_hold([&](bool held) { told.push_back(held); });
  std::vector<Bytes> payloads;
  Bytes stream;
  for (unsigned i = 0; i < 3 * Tpkt_protocol::share_frames + 5; ++i) {
    payloads.push_back(pattern(1 + i % 7, i));
    Bytes fr = frame(payloads.back());
    stream.insert(stream.end(), fr.begin(), fr.end());
  }
  f.feed(stream);
  EXPECT_EQ(f.frames.size(), Tpkt_protocol::share_frames);
  EXPECT_TRUE(f.tpkt->holding());
  EXPECT_EQ(told, std::vector<bool>{true});
  EXPECT_FALSE(f.tpkt->timer_pending());
  // A read that came meanwhile (a layer below that does not hold) waits
  // behind the rest: a frame and half of another.
  payloads.push_back({0x77});
  f.feed(join({frame({0x77}), {3, 0, 0, 9, 1}}));
  EXPECT_EQ(f.frames.size(), Tpkt_protocol::share_frames);
  for (int pass = 0; pass < 10 && f.tpkt->holding(); ++pass) {
    size_t const before = f.frames.size();
    advance(1);
    EXPECT_LE(f.frames.size() - before, Tpkt_protocol::share_frames);
  }
  EXPECT_FALSE(f.tpkt->holding());
  EXPECT_EQ(f.frames, payloads);
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.tpkt->state(), Tpkt_protocol::body);
  EXPECT_TRUE(f.tpkt->timer_pending());
}

// Bytes waiting for their turn hold no block of the pool, the read's block
// included; a turn that finds the pool empty leaves them waiting for a later
// pass, and nothing is lost or reordered.
TEST_F(Tpkt, BytesWaitingForTheirTurnHoldNoPacketBlock) {
  Packet_share share(4);
  f.tpkt->hold_incomplete_frames(&share, "peer");
  std::vector<Bytes> payloads;
  Bytes stream;
  for (unsigned i = 0; i < 3 * Tpkt_protocol::share_frames; ++i) {
    payloads.push_back(pattern(1 + i % 5, i));
    Bytes fr = frame(payloads.back());
    stream.insert(stream.end(), fr.begin(), fr.end());
  }
  unsigned const pool = Packet::pool_free();
  f.feed(stream);
  ASSERT_TRUE(f.tpkt->holding());
  EXPECT_EQ(Packet::pool_free(), pool);
  {
    PoolDrain drain(0);
    advance(1);
    advance(1);
    EXPECT_EQ(f.frames.size(), Tpkt_protocol::share_frames);
    EXPECT_TRUE(f.tpkt->holding());
  }
  for (int pass = 0; pass < 10 && f.tpkt->holding(); ++pass) {
    advance(1);
    EXPECT_EQ(Packet::pool_free(), pool);
  }
  EXPECT_FALSE(f.tpkt->holding());
  EXPECT_EQ(f.frames, payloads);
  EXPECT_EQ(share.held(), 0u);
}

// Links whose reads hold more than a turn: in the loop's passes they hand
// up one share of frames a pass together, by turns, every link's frames
// all and in order.
TEST(TpktLinks, LinksTakeOneShareOfFramesAPassByTurns) {
  constexpr size_t kLinks = 8;
  constexpr unsigned kFrames = 3 * Tpkt_protocol::share_frames;
  LoopDriver loop;
  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));
  Event keep;  // the loop always has a handler
  keep.Schedule(ends[1], 0);
  std::vector<std::unique_ptr<Framer>> links;
  std::vector<std::vector<Bytes>> payloads(kLinks);
  for (size_t i = 0; i < kLinks; ++i) {
    links.push_back(std::make_unique<Framer>());
    Bytes stream;
    for (unsigned j = 0; j < kFrames; ++j) {
      payloads[i].push_back({uint8_t(i), uint8_t(j), uint8_t(j >> 8)});
      Bytes const fr = frame(payloads[i].back());
      stream.insert(stream.end(), fr.begin(), fr.end());
    }
    // Outside the loop's passes: a turn of the link's own share.
    links.back()->feed(stream);
    ASSERT_EQ(links.back()->frames.size(), Tpkt_protocol::share_frames);
  }
  const size_t share = PassShare::frames().units();
  ASSERT_LT(share, kLinks * Tpkt_protocol::share_frames);
  std::vector<size_t> before(kLinks, Tpkt_protocol::share_frames), last(kLinks, 0);
  auto waiting = [&] {
    return std::any_of(links.begin(), links.end(), [](auto const& l) { return l->tpkt->holding(); });
  };
  for (size_t pass = 1; pass <= 40 && waiting(); ++pass) {
    loop.script({{}, 0, 1});
    loop.passes(1);
    size_t total = 0;
    for (size_t i = 0; i < kLinks; ++i) {
      const size_t n = links[i]->frames.size() - before[i];
      before[i] = links[i]->frames.size();
      EXPECT_LE(n, size_t(Tpkt_protocol::share_frames));
      total += n;
      if (n > 0 || !links[i]->tpkt->holding()) last[i] = pass;
      EXPECT_LE(pass - last[i], (kLinks * Tpkt_protocol::share_frames + share - 1) / share)
          << "link " << i << " at pass " << pass;
    }
    EXPECT_LE(total, share) << "pass " << pass;
  }
  for (size_t i = 0; i < kLinks; ++i) {
    EXPECT_FALSE(links[i]->tpkt->holding());
    EXPECT_TRUE(links[i]->frames == payloads[i]) << "link " << i;
  }
  keep.Release();
  ::close(ends[0]);
  ::close(ends[1]);
}

// A link that ends while frames wait drops them and lifts the hold.
TEST_F(Tpkt, DeactivationDropsWhatWaits) {
  std::vector<bool> told;
  f.tpkt->on_hold([&](bool held) { told.push_back(held); });
  Bytes stream;
  for (unsigned i = 0; i < 2 * Tpkt_protocol::share_frames; ++i) {
    Bytes fr = frame({uint8_t(i)});
    stream.insert(stream.end(), fr.begin(), fr.end());
  }
  f.feed(stream);
  ASSERT_TRUE(f.tpkt->holding());
  f.tpkt->reset();
  EXPECT_FALSE(f.tpkt->holding());
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  advance(1);
  EXPECT_EQ(f.frames.size(), Tpkt_protocol::share_frames);
}

TEST_F(Tpkt, LargestFrameOverManyReads) {
  Bytes payload = pattern(Tpkt_protocol::max_payload, 5);
  Bytes stream = frame(payload);
  ASSERT_EQ(stream[2], 0xFF);
  ASSERT_EQ(stream[3], 0xFF);
  unsigned pool = Packet::pool_free();
  for (size_t at = 0; at < stream.size(); at += 4000)
    f.feed(Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 4000)));
  ASSERT_EQ(f.frames.size(), 1u);
  EXPECT_EQ(f.frames[0], payload);
  EXPECT_EQ(Packet::pool_free(), pool);  // the frame's block went back
}

TEST_F(Tpkt, ReadPacketsSharedByTheCallerStayIntact) {
  Bytes in = join({frame({1, 2}), {3, 0}});
  Packet p = packet_of(in);
  Packet keep = p;
  f.receive(p);
  EXPECT_EQ(f.frames, (std::vector<Bytes>{{1, 2}}));
  EXPECT_EQ(bytes_of(keep), in);
}

// ---- the incomplete-frame time-out

// A frame that finds no packet block to gather it in is skipped like one too
// long for a packet, the framing kept, and the next frame comes up once
// blocks are back. A run of them has its first line, then a count at most
// once a second, and the run's count when a frame gets its block again or
// the link ends.
TEST_F(Tpkt, FrameWithoutAPacketBlockIsSkipped) {
  Packet p = packet_of(join({frame({0xAA, 0xBB}), frame({}), {3, 0}}));
  {
    PoolDrain drain(0);
    f.receive(p);
    EXPECT_TRUE(f.frames.empty());
    EXPECT_EQ(err.str(), "TPKT no packet block left, frame of 2 bytes dropped\n");
    EXPECT_EQ(f.tpkt->state(), Tpkt_protocol::length_1);
  }
  f.feed({0, 5, 0xCC});
  EXPECT_EQ(f.frames, (std::vector<Bytes>{{0xCC}}));
  EXPECT_EQ(f.tpkt->state(), Tpkt_protocol::idle);
  EXPECT_EQ(err.str(),
            "TPKT no packet block left, frame of 2 bytes dropped\n"
            "TPKT 1 more frames dropped: no packet block left\n");
}

// 3000 frames without a block in reads 200 ms apart (3 s of the loop's
// clock), then the link ends (from above or below): a line, a count a
// second, the closing count, all the frames counted.
TEST_F(Tpkt, FramesWithoutABlockWriteAFewLines) {
  Bytes read;
  for (int i = 0; i < 200; ++i) {
    Bytes fr = frame({uint8_t(i), 1, 2});
    read.insert(read.end(), fr.begin(), fr.end());
  }
  const std::function<void(Framer&)> ends[] = {
      [](Framer& g) { g.deactivate(); },
      [](Framer& g) { g.wire->on_deactivate(new Protocol_status_error(g.wire, "read error: x")); },
  };
  for (size_t e = 0; e < 2; ++e) {
    SCOPED_TRACE(e ? "failed below" : "taken down");
    Framer g;
    err.str("");
    std::vector<Packet> reads;
    for (int r = 0; r < 15; ++r) reads.push_back(packet_of(read));
    {
      PoolDrain drain(0);
      for (Packet& p : reads) {
        g.receive(p);
        advance(200);
      }
    }
    ends[e](g);
    EXPECT_TRUE(g.frames.empty());
    std::istringstream lines(err.str());
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "TPKT no packet block left, frame of 3 bytes dropped");
    unsigned long counted = 0;
    int countLines = 0;
    const std::string tail = " more frames dropped: no packet block left";
    while (std::getline(lines, line)) {
      ASSERT_EQ(line.rfind("TPKT ", 0), 0u) << line;
      ASSERT_GT(line.size(), tail.size());
      EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
      counted += std::stoul(line.substr(5));
      ++countLines;
    }
    EXPECT_EQ(counted, 15u * 200u - 1u) << err.str();
    EXPECT_GE(countLines, 2);
    EXPECT_LE(countLines, 4) << err.str();
  }
}

TEST_F(Tpkt, PartialFrameDropped3000msAfterTheLastReadThatLeftItIncomplete) {
  f.feed({3, 0, 0, 10, 1, 2});
  advance(2999);
  EXPECT_EQ(log.str(), "");
  f.feed({3, 4});  // still incomplete: the 3000 ms start again
  advance(2999);
  EXPECT_EQ(log.str(), "");
  EXPECT_EQ(f.tpkt->state(), Tpkt_protocol::body);
  advance(1);
  EXPECT_EQ(log.str(), " TPKT packet timeout.\n");
  EXPECT_EQ(f.tpkt->state(), Tpkt_protocol::idle);
  EXPECT_TRUE(f.tpkt->frame().is_null());
  EXPECT_FALSE(f.tpkt->timer_pending());
  EXPECT_TRUE(f.frames.empty());

  // The rest of the old frame is now noise; the next version byte starts a frame.
  log.str("");
  f.feed(join({{5, 6}, frame({7})}));
  EXPECT_EQ(f.frames, (std::vector<Bytes>{{7}}));
  EXPECT_EQ(log.str(), "TPKT bad TPKT packet start.\nTPKT 1 bad bytes skipped\n");
}

TEST_F(Tpkt, CompletingTheFrameCancelsTheTimeOut) {
  f.feed({3, 0, 0, 6, 1});
  advance(2000);
  f.feed({2});
  EXPECT_FALSE(f.tpkt->timer_pending());
  advance(5000);
  EXPECT_EQ(log.str(), "");
  EXPECT_EQ(f.frames, (std::vector<Bytes>{{1, 2}}));
}

TEST_F(Tpkt, DeactivationDropsThePartialFrameWithoutALine) {
  f.feed({3, 0, 0});
  f.deactivate();
  ASSERT_EQ(f.statuses.size(), 1u);
  EXPECT_TRUE(f.statuses[0]->success());
  // The family's bottom layer reports last, after the framing said
  // "TPKT deactivated" on its way down.
  EXPECT_EQ(f.statuses[0]->origin(), f.wire);
  EXPECT_EQ(f.tpkt->state(), Tpkt_protocol::idle);
  EXPECT_FALSE(f.tpkt->timer_pending());
  advance(10000);
  EXPECT_EQ(log.str(), "");
}

TEST_F(Tpkt, TheDeactivationStatusOfTheLayer) {
  struct Owner : ProtocolsList {
    void on_deactivated(Protocol*, Status s) override { got = s; }
    Status got;
  } owner;
  auto* alone = new Tpkt_protocol;
  owner.add_protocol_tail(alone);
  alone->deactivate();
  ASSERT_FALSE(owner.got.is_null());
  EXPECT_TRUE(owner.got->success());
  EXPECT_EQ(owner.got->message(), "TPKT deactivated");
  EXPECT_EQ(owner.got->origin(), alone);
}

TEST_F(Tpkt, ActivationStartsIdleAndEndsAtTheLayer) {
  f.feed({3, 0, 0, 9, 1});
  f.activate();
  EXPECT_EQ(f.tpkt->state(), Tpkt_protocol::idle);
  EXPECT_TRUE(f.tpkt->frame().is_null());
  EXPECT_FALSE(f.tpkt->timer_pending());
  EXPECT_TRUE(f.statuses.empty());
}

// ---- what the owner may do while a frame is handed up

TEST_F(Tpkt, OwnerDisconnectingInsideAFrameStopsTheRestOfTheRead) {
  f.onFrame = [this] { f.deactivate(); };
  f.feed(join({frame({1}), frame({2}), {3, 0}}));
  EXPECT_EQ(f.frames, (std::vector<Bytes>{{1}}));
  EXPECT_FALSE(f.tpkt->timer_pending());
  advance(5000);
  EXPECT_EQ(log.str(), "");
}

TEST_F(Tpkt, OwnerDeletingTheLayerInsideAFrame) {
  f.onFrame = [this] {
    delete f.tpkt;
    f.tpkt = nullptr;
  };
  f.feed(join({frame({1}), frame({2}), {3}}));
  EXPECT_EQ(f.frames, (std::vector<Bytes>{{1}}));
  EXPECT_EQ(f.count(), 1u);
}

// An error climbing from below ends the link: what waits goes before the
// owner hears of it (the partial frame and its time-out, the frames of a
// read left for later turns and their resumption), and the hold is lifted.
TEST_F(Tpkt, AStreamErrorDropsWhatWaits) {
  std::vector<bool> told;
  f.tpkt->on_hold([&](bool held) { told.push_back(held); });
  Bytes stream;
  for (unsigned i = 0; i < 2 * Tpkt_protocol::share_frames; ++i) {
    Bytes fr = frame({uint8_t(i)});
    stream.insert(stream.end(), fr.begin(), fr.end());
  }
  stream.insert(stream.end(), {3, 0, 0, 9});
  f.feed(stream);
  ASSERT_TRUE(f.tpkt->holding());
  bool waitingAtLoss = true;
  f.onLoss = [&] { waitingAtLoss = f.tpkt->holding() || f.tpkt->state() != Tpkt_protocol::idle; };
  f.wire->on_deactivate(new Protocol_status_error(f.wire, "read error: x"));
  ASSERT_EQ(f.statuses.size(), 1u);
  EXPECT_FALSE(f.statuses[0]->success());
  EXPECT_FALSE(waitingAtLoss);
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  advance(5000);
  EXPECT_EQ(f.frames.size(), Tpkt_protocol::share_frames);
  EXPECT_FALSE(f.tpkt->timer_pending());
  EXPECT_EQ(log.str(), "");
}

// ---- floods of bad input

// What a run of bad input wrote: its first line, then count lines whose
// numbers add up to what was skipped.
struct RunLines {
  std::string first;
  std::vector<unsigned long> counts;
  std::string rest;  // lines of any other form
};

RunLines run_lines(const std::string& text, const std::string& countWords) {
  RunLines r;
  std::istringstream in(text);
  std::string line;
  const std::string prefix = "TPKT ";
  while (std::getline(in, line)) {
    if (r.first.empty()) {
      r.first = line;
      continue;
    }
    unsigned long n = 0;
    size_t used = 0;
    bool counted = line.rfind(prefix, 0) == 0 && line.size() > prefix.size() &&
                   std::isdigit(static_cast<unsigned char>(line[prefix.size()]));
    if (counted) {
      n = std::stoul(line.substr(prefix.size()), &used);
      counted = line.substr(prefix.size() + used) == " " + countWords;
    }
    if (counted)
      r.counts.push_back(n);
    else
      r.rest += line + "\n";
  }
  return r;
}

unsigned long sum(const std::vector<unsigned long>& v) {
  unsigned long s = 0;
  for (unsigned long n : v) s += n;
  return s;
}

struct FloodCase {
  const char* name;
  Bytes unit;             // repeated to 1 MB
  const char* first;      // the run's first line
  const char* countWords; // the count lines' words
  unsigned long counted;  // what the count lines add up to
};

const FloodCase floods[] = {
    {"zero bytes", {0}, "TPKT bad TPKT packet start.", "bad bytes skipped", 1048576 - 1},
    // The version byte goes with the bad reserved byte.
    {"03 05", {3, 5}, "TPKT bad TPKT reserved.", "bad bytes skipped", 1048576 - 2},
    {"03 00 00 00", {3, 0, 0, 0}, "TPKT too small 0", "frames too small", 1048576 / 4 - 1},
};

Bytes megabyte_of(const Bytes& unit) {
  Bytes b;
  b.reserve(1048576);
  while (b.size() < 1048576) b.insert(b.end(), unit.begin(), unit.end());
  return b;
}

// The bytes in reads of 64 KB; after each, `between` runs.
void feed_reads(Framer& g, const Bytes& b, const std::function<void()>& between = [] {}) {
  for (size_t at = 0; at < b.size(); at += 65536) {
    g.feed(Bytes(b.begin() + at, b.begin() + std::min(b.size(), at + 65536)));
    between();
  }
}

// 1 MB of bad input in reads of 64 KB, 200 ms apart on the loop's clock
// (3.2 s), then a good frame: the run's first line, a count once a second,
// the closing count when the frame starts, and the frame comes up.
TEST_F(Tpkt, FloodsOfBadInputWriteAFewLinesAndTheNextFrameComesUp) {
  for (const FloodCase& c : floods) {
    SCOPED_TRACE(c.name);
    Framer g;
    log.str("");
    feed_reads(g, megabyte_of(c.unit), [this] { advance(200); });
    EXPECT_TRUE(g.frames.empty());
    g.feed(frame({0x80, 0x01, 0x05, 0x18}));
    EXPECT_EQ(g.frames, (std::vector<Bytes>{{0x80, 0x01, 0x05, 0x18}}));
    RunLines r = run_lines(log.str(), c.countWords);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.rest, "");
    // Three seconds' counts and the closing one.
    EXPECT_EQ(r.counts.size(), 4u) << log.str();
    EXPECT_EQ(sum(r.counts), c.counted) << log.str();
    // The run is over: nothing more is written.
    const std::string before = log.str();
    advance(3 * LineBudget::kPeriodMs);
    EXPECT_EQ(log.str(), before);
    EXPECT_EQ(err.str(), "");
  }
}

// A run that lasts until the link ends is closed with its count then, when
// the link is taken down from above and when it fails below.
TEST_F(Tpkt, AFloodIsCountedWhenTheLinkEnds) {
  const std::function<void(Framer&)> ends[] = {
      [](Framer& g) { g.deactivate(); },
      [](Framer& g) { g.wire->on_deactivate(new Protocol_status_error(g.wire, "read error: x")); },
  };
  for (const FloodCase& c : floods) {
    for (size_t e = 0; e < 2; ++e) {
      SCOPED_TRACE(std::string(c.name) + (e ? ", failed below" : ", taken down"));
      Framer g;
      log.str("");
      feed_reads(g, megabyte_of(c.unit));
      ends[e](g);
      ASSERT_EQ(g.statuses.size(), 1u);
      RunLines r = run_lines(log.str(), c.countWords);
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.rest, "");
      EXPECT_EQ(r.counts, (std::vector<unsigned long>{c.counted})) << log.str();
    }
  }
}

// Short runs between good frames do not each get a line: one line, then the
// runs' bytes counted once a second.
TEST_F(Tpkt, ShortRunsBetweenGoodFramesShareTheLine) {
  Bytes unit = join({{7}, frame({1})});
  Bytes stream;
  for (int i = 0; i < 1000; ++i) stream.insert(stream.end(), unit.begin(), unit.end());
  f.feed(stream);
  while (f.tpkt->holding()) advance(1);
  EXPECT_EQ(f.frames.size(), 1000u);
  EXPECT_EQ(log.str(), "TPKT bad TPKT packet start.\n");
  advance(LineBudget::kPeriodMs);
  EXPECT_EQ(log.str(), "TPKT bad TPKT packet start.\nTPKT 999 bad bytes skipped\n");
  // A quiet second: the next bad byte has its line again.
  advance(LineBudget::kPeriodMs);
  log.str("");
  f.feed(join({{9}, frame({2})}));
  EXPECT_EQ(log.str(), "TPKT bad TPKT packet start.\n");
}

// ---- sending

struct SendCase {
  const char* name;
  unsigned length;
};

class TpktSend : public Tpkt, public ::testing::WithParamInterface<SendCase> {};

TEST_P(TpktSend, HeaderInFrontOfThePayload) {
  Bytes payload = pattern(GetParam().length, 2);
  Packet p;
  f.prepare_head(p);
  EXPECT_EQ(p._headroom(), 4u);
  if (!payload.empty()) std::memcpy(p.put(unsigned(payload.size())), payload.data(), payload.size());
  f.message(p);
  ASSERT_EQ(f.wire->sent.size(), 1u);
  EXPECT_EQ(f.wire->sent[0], frame(payload));
  EXPECT_EQ(err.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Payloads, TpktSend,
                         ::testing::Values(SendCase{"Empty", 0}, SendCase{"Ten", 10}, SendCase{"TwoHundredFiftySix", 256},
                                           SendCase{"Largest", Tpkt_protocol::max_payload}),
                         [](const ::testing::TestParamInfo<SendCase>& i) { return std::string(i.param.name); });

TEST_F(Tpkt, EmptyPayloadIs03000004) {
  Packet p;
  f.prepare_head(p);
  f.message(p);
  ASSERT_EQ(f.wire->sent.size(), 1u);
  EXPECT_EQ(f.wire->sent[0], (Bytes{3, 0, 0, 4}));
}

TEST_F(Tpkt, PayloadTheLengthCannotDescribeIsRefused) {
  // A prepared packet has room for one byte more than a frame carries.
  Packet p;
  f.prepare_head(p);
  ASSERT_EQ(p._tailroom(), Tpkt_protocol::max_payload + 1);
  p.put(Tpkt_protocol::max_payload + 1);
  f.message(p);
  EXPECT_TRUE(f.wire->sent.empty());
  EXPECT_EQ(err.str(), "TPKT message too big, length = 65532 max = 65531, not sent.\n");

  // The link goes on framing correctly.
  Packet q;
  f.prepare_head(q);
  q.put(uint8_t(0x42));
  f.message(q);
  ASSERT_EQ(f.wire->sent.size(), 1u);
  EXPECT_EQ(f.wire->sent[0], (Bytes{3, 0, 0, 5, 0x42}));
}

TEST_F(Tpkt, UnpreparedPacketsAreFramedToo) {
  Packet bare = packet_of({1, 2, 3});  // no head room
  f.message(bare);
  Packet null;
  f.message(null);
  ASSERT_EQ(f.wire->sent.size(), 2u);
  EXPECT_EQ(f.wire->sent[0], frame({1, 2, 3}));
  EXPECT_EQ(f.wire->sent[1], (Bytes{3, 0, 0, 4}));
}

TEST_F(Tpkt, HeaderBuildingIsProfiled) {
  Profile::Point* point = nullptr;
  for (Profile::Point* p = Profile::mRoot; p; p = p->next())
    if (std::string(p->name()) == "Tpkt_protocol::message") point = p;
  ASSERT_NE(point, nullptr);
  uint32_t before = point->count();
  Packet p;
  f.prepare_head(p);
  f.message(p);
  EXPECT_EQ(point->count(), before + 1);
}

TEST_F(Tpkt, Names) {
  EXPECT_STREQ(f.tpkt->protocol_name().name(), "TPKT");
  EXPECT_STREQ(f.tpkt->name().name(), "(no name)");
}

// ---- over a socket, with the stream layer and the loop

// The control link's stack: the stream layer below, the framing on top.
class Link : public ProtocolsFamily {
 public:
  Link() {
    strm = static_cast<StrmProtocol*>(add_protocol_tail(new StrmProtocol));
    tpkt = static_cast<Tpkt_protocol*>(add_protocol_tail(new Tpkt_protocol));
  }
  void on_message(Packet& p) override { frames.push_back(bytes_of(p)); }
  void on_activated(Protocol*) override { ++activations; }
  void on_deactivated(Protocol*, Status s) override { statuses.push_back(s); }

  StrmProtocol* strm;
  Tpkt_protocol* tpkt;
  std::vector<Bytes> frames;
  std::vector<Status> statuses;
  int activations = 0;
};

class TpktOverSocket : public ::testing::Test, public Streams {
 protected:
  TpktOverSocket() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) abort();
    ours = Fd(sv[0]);
    peer = Fd(sv[1]);
    link.strm->service_name("server");
    link.strm->attach(ours);
    link.activate();
  }

  void peer_sends(const Bytes& b) { ASSERT_EQ(::write(peer.get(), b.data(), b.size()), ssize_t(b.size())); }
  // One pass of the loop that finds the socket readable; the clock moves by ms.
  void readable_pass(int ms = 0) {
    loop.script(LoopDriver::Result{{{link.strm->event().descriptor().get(), POLLIN}}, 0, ms});
    loop.passes(1);
  }
  // One pass in which nothing is ready; the clock moves by ms.
  void idle_pass(int ms) {
    loop.script(LoopDriver::Result{{}, 0, ms});
    loop.passes(1);
  }
  Bytes peer_reads() {
    Bytes out(70000);
    ssize_t n = ::recv(peer.get(), out.data(), out.size(), MSG_DONTWAIT);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
  }

  LoopDriver loop;
  Fd ours, peer;
  Link link;
};

TEST_F(TpktOverSocket, ActivationEndsAtTheFramingLayer) {
  // The stream layer watches its socket and the framing is reset, but nothing
  // is reported above the framing.
  EXPECT_TRUE(link.strm->event().is_attached());
  EXPECT_EQ(link.tpkt->state(), Tpkt_protocol::idle);
  EXPECT_EQ(link.activations, 0);
  EXPECT_TRUE(link.statuses.empty());
}

TEST_F(TpktOverSocket, SplitAndBatchedFramesComeUpInOrder) {
  Bytes a = pattern(1000, 1), b = {0x55}, c = pattern(40000, 3);
  Bytes stream = join({frame(a), frame(b), frame(c), frame({})});
  // Read 1: the first frame and the start of the second. Read 2: the rest of
  // the second, part of the third. Read 3: the end of the third and an empty
  // frame.
  peer_sends(Bytes(stream.begin(), stream.begin() + 1006));
  readable_pass();
  EXPECT_EQ(link.frames, (std::vector<Bytes>{a}));
  peer_sends(Bytes(stream.begin() + 1006, stream.begin() + 30000));
  readable_pass();
  EXPECT_EQ(link.frames.size(), 2u);
  EXPECT_TRUE(link.tpkt->timer_pending());
  peer_sends(Bytes(stream.begin() + 30000, stream.end()));
  readable_pass();
  EXPECT_EQ(link.frames, (std::vector<Bytes>{a, b, c, {}}));
  EXPECT_FALSE(link.tpkt->timer_pending());
  EXPECT_EQ(log.str() + err.str(), "");
}

TEST_F(TpktOverSocket, PartialFrameTimesOutOnTheLoopsClock) {
  peer_sends({3, 0, 0, 8, 1});
  readable_pass();
  idle_pass(2500);
  peer_sends({2, 3});  // still short: the count starts again
  readable_pass();
  idle_pass(2999);
  loop.passes(1);  // nothing due yet at this pass's start
  EXPECT_EQ(log.str(), "");
  // The loop waits exactly until the deadline.
  ASSERT_FALSE(loop.calls.empty());
  EXPECT_EQ(loop.calls.back().timeout, 1);
  loop.passes(1);
  EXPECT_EQ(log.str(), " TPKT packet timeout.\n");
  EXPECT_TRUE(link.frames.empty());

  peer_sends(frame({9, 9}));
  readable_pass();
  EXPECT_EQ(link.frames, (std::vector<Bytes>{{9, 9}}));
}

TEST_F(TpktOverSocket, SendFramesThroughTheStack) {
  Packet p;
  link.prepare_head(p);
  Bytes payload = pattern(10, 4);
  std::memcpy(p.put(10u), payload.data(), 10);
  link.message(p);
  Bytes got = peer_reads();
  EXPECT_EQ(got, join({{0x03, 0x00, 0x00, 0x0E}, payload}));
}

TEST_F(TpktOverSocket, LargestPayloadGoesOutOversizedDoesNot) {
  Packet p;
  link.prepare_head(p);
  Bytes payload = pattern(Tpkt_protocol::max_payload, 6);
  std::memcpy(p.put(unsigned(payload.size())), payload.data(), payload.size());
  link.message(p);
  Bytes got;
  for (Bytes part = peer_reads(); !part.empty(); part = peer_reads()) got.insert(got.end(), part.begin(), part.end());
  EXPECT_EQ(got, frame(payload));

  Packet q;
  link.prepare_head(q);
  q.put(Tpkt_protocol::max_payload + 1);
  link.message(q);
  EXPECT_TRUE(peer_reads().empty());
  EXPECT_NE(err.str().find("TPKT message too big"), std::string::npos);
  EXPECT_TRUE(link.statuses.empty());  // the link stays up
  EXPECT_TRUE(link.strm->attached());
}

TEST_F(TpktOverSocket, PeerHangUpClimbsToTheOwnerAsAnError) {
  peer_sends({3, 0});
  readable_pass();
  peer.close();
  loop.script(LoopDriver::Result{{{link.strm->event().descriptor().get(), POLLIN | POLLHUP}}, 0, 0});
  loop.passes(1);
  ASSERT_EQ(link.statuses.size(), 1u);
  EXPECT_FALSE(link.statuses[0]->success());
  EXPECT_EQ(link.statuses[0]->origin(), link.strm);
  EXPECT_EQ(link.statuses[0]->message().rfind("pollhup: ", 0), 0u);
  EXPECT_FALSE(link.strm->attached());
}

TEST_F(TpktOverSocket, DeactivationGoesDownAndClosesTheSocket) {
  link.deactivate();
  ASSERT_EQ(link.statuses.size(), 1u);
  EXPECT_TRUE(link.statuses[0]->success());
  EXPECT_EQ(link.statuses[0]->message(), "success");
  EXPECT_EQ(link.statuses[0]->origin(), link.strm);
  EXPECT_FALSE(link.strm->attached());
}


// ---- incomplete frames held against a share of the pool

// A frame a read leaves incomplete holds its block against the share: past
// the share's limit, or with the pool down to its reserve, it is skipped to
// its end with a line (then a count) and the framing kept; a frame that
// comes whole in one read takes its block as before; a link without a share
// (the controller's) takes blocks as the pool gives them. Every way a frame
// ends gives its claim back.
TEST_F(Tpkt, IncompleteFramesHoldTheirBlocksAgainstTheirShare) {
  Packet_share share(2);
  Framer a, b, c;
  a.tpkt->hold_incomplete_frames(&share, "peer a");
  b.tpkt->hold_incomplete_frames(&share, "peer b");
  c.tpkt->hold_incomplete_frames(&share, "peer c");
  a.feed({3, 0, 0, 10, 1});
  b.feed({3, 0, 0, 10, 1});
  EXPECT_EQ(share.held(), 2u);
  EXPECT_EQ(b.tpkt->state(), Tpkt_protocol::body);

  c.feed({3, 0, 0, 10, 1});
  EXPECT_EQ(err.str().rfind("TPKT peer c: frame of 6 bytes dropped: no packet block to hold it (2 of 2 held, ", 0), 0u)
      << err.str();
  EXPECT_EQ(c.tpkt->state(), Tpkt_protocol::ignore);
  EXPECT_TRUE(c.tpkt->frame().is_null());
  EXPECT_EQ(share.held(), 2u);
  c.feed(join({{2, 3, 4, 5, 6}, frame({7}), {3, 0, 0, 10}}));
  EXPECT_EQ(c.frames, (std::vector<Bytes>{{7}}));
  EXPECT_EQ(c.tpkt->state(), Tpkt_protocol::ignore);
  const std::string lines = err.str();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << "one line a second";
  advance(LineBudget::kPeriodMs);
  EXPECT_NE(err.str().find("TPKT peer c: 1 more frames dropped: no packet block to hold them\n"), std::string::npos)
      << err.str();

  a.feed({2, 3, 4, 5, 6});  // complete
  EXPECT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(share.held(), 1u);
  advance(Tpkt_protocol::timeout_ms);  // b's frame times out
  EXPECT_EQ(share.held(), 0u);
  a.feed({3, 0, 0, 10});
  EXPECT_EQ(share.held(), 1u);
  a.deactivate();
  EXPECT_EQ(share.held(), 0u);
  {
    Framer gone;
    gone.tpkt->hold_incomplete_frames(&share, "peer gone");
    gone.feed({3, 0, 0, 10, 1});
    EXPECT_EQ(share.held(), 1u);
  }
  EXPECT_EQ(share.held(), 0u);

  // Down to the reserve: the share refuses though it holds nothing; the
  // link without a share still gathers its frame.
  err.str("");
  Framer d, controller;
  d.tpkt->hold_incomplete_frames(&share, "peer d");
  {
    PoolDrain drain(packet_pool_reserve + 1);  // the read's block leaves the reserve
    d.feed({3, 0, 0, 10, 1});
    EXPECT_EQ(err.str(), "TPKT peer d: frame of 6 bytes dropped: no packet block to hold it (0 of 2 held, " +
                             std::to_string(packet_pool_reserve) + " left)\n");
    d.feed(join({{2, 3, 4, 5, 6}, frame({8})}));
    EXPECT_EQ(d.frames, (std::vector<Bytes>{{8}}));
    controller.feed({3, 0, 0, 10, 1});
    EXPECT_EQ(controller.tpkt->state(), Tpkt_protocol::body);
    EXPECT_FALSE(controller.tpkt->frame().is_null());
  }
  EXPECT_EQ(share.held(), 0u);
}

// With a take-back age, a frame the full share would refuse takes the block
// of the oldest frame unfinished that long: that frame is dropped with a
// line and the rest of it skipped, its link framed as before; younger
// claims are never taken back.
TEST_F(Tpkt, OldUnfinishedFramesGiveTheirBlocksToNewerOnes) {
  // Under the incomplete-frame time-out, which would end the frames first.
  constexpr uint32_t kAge = 1000;
  Packet_share share(2, kAge);
  Framer a, b, c;
  a.tpkt->hold_incomplete_frames(&share, "peer a");
  b.tpkt->hold_incomplete_frames(&share, "peer b");
  c.tpkt->hold_incomplete_frames(&share, "peer c");
  a.feed({3, 0, 0, 10, 1});
  advance(1);
  b.feed({3, 0, 0, 10, 1});
  advance(kAge - 2);
  c.feed({3, 0, 0, 6});
  EXPECT_EQ(c.tpkt->state(), Tpkt_protocol::ignore) << "none old enough";
  EXPECT_EQ(err.str().find("TPKT peer c: frame of 2 bytes dropped: no packet block to hold it (2 of 2 held, "), 0u)
      << err.str();
  c.feed({1, 2});
  err.str("");

  advance(1);  // a's frame is as old as the age, b's not yet
  c.feed({3, 0, 0, 6, 5});
  EXPECT_EQ(c.tpkt->state(), Tpkt_protocol::body);
  EXPECT_EQ(a.tpkt->state(), Tpkt_protocol::ignore);
  EXPECT_TRUE(a.tpkt->frame().is_null());
  EXPECT_EQ(b.tpkt->state(), Tpkt_protocol::body);
  EXPECT_EQ(share.held(), 2u);
  EXPECT_EQ(err.str(), "TPKT peer a: unfinished frame of 6 bytes dropped: its block taken back for a newer frame\n");
  c.feed({6});
  EXPECT_EQ(c.frames, (std::vector<Bytes>{{5, 6}}));
  EXPECT_EQ(share.held(), 1u);

  // a skips the rest of its frame and frames what follows.
  a.feed(join({{2, 3, 4, 5, 6}, frame({9})}));
  EXPECT_EQ(a.frames, (std::vector<Bytes>{{9}}));
  b.feed({2, 3, 4, 5, 6});
  EXPECT_EQ(b.frames, (std::vector<Bytes>{{1, 2, 3, 4, 5, 6}}));
  EXPECT_EQ(share.held(), 0u);

  // A share without an age never takes a claim back.
  Packet_share kept(1);
  Framer d, e;
  d.tpkt->hold_incomplete_frames(&kept, "peer d");
  e.tpkt->hold_incomplete_frames(&kept, "peer e");
  d.feed({3, 0, 0, 10, 1});
  advance(Tpkt_protocol::timeout_ms - 1);
  e.feed({3, 0, 0, 10, 1});
  EXPECT_EQ(d.tpkt->state(), Tpkt_protocol::body);
  EXPECT_EQ(e.tpkt->state(), Tpkt_protocol::ignore);
}

}  // namespace
