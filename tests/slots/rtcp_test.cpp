// The RTCP encoders: the known packets byte for byte, texts cut to 255
// bytes, nothing written past the given size whatever the size (a packet cut
// to fit is still a whole, well-formed packet), and every packet of this file
// held to tshark's RTCP dissector in one capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "slots/RTPC.h"
#include "testing/ControllerClient.h"
#include "testing/Tshark.h"

namespace {

using Item = RTPC::SDES::Item;

std::string encode(RTPC::Msg const& msg, unsigned size = 1024) {
  std::vector<char> buf(size);
  unsigned n = msg.encode(buf.data(), size);
  return std::string(buf.data(), n);
}

std::string hex(std::string const& bytes) { return ControllerClient::hex(bytes); }
std::string unhex(std::string const& text) { return ControllerClient::fromHex(text); }

unsigned byteAt(std::string const& s, size_t i) { return static_cast<unsigned char>(s.at(i)); }

std::unique_ptr<RTPC::SDES> sdes(uint32_t ssrc, std::vector<Item> const& items) {
  auto m = std::make_unique<RTPC::SDES>(ssrc);
  for (Item const& item : items) m->add(item.type, item.text);
  return m;
}

// The messages cut by small buffers: items and reasons of several lengths.
struct Sample {
  std::string name;
  std::shared_ptr<RTPC::Msg> msg;
};

std::vector<Sample> samples() {
  return {
      {"sdes three items", sdes(0xA1B2C3D4, {{Item::CNAME, "cname@host"},
                                             {Item::EMAIL, "ops@example.org"},
                                             {Item::PHONE, "+1 555 0100"}})},
      // Items that leave the chunk off a word boundary.
      {"sdes odd lengths", sdes(0x80000000, {{Item::CNAME, "abc"}, {Item::EMAIL, "a@b.c"}, {Item::PHONE, "1"}})},
      {"sdes no items", sdes(0x00000001, {})},
      {"bye long reason", std::make_shared<RTPC::BYE>(0xFFFFFFFE, "the far end hung up after a long call")},
      {"bye session end", std::make_shared<RTPC::BYE>(0x01020304, "session end")},
      {"bye no reason", std::make_shared<RTPC::BYE>(0x01020304)},
  };
}

// ---- reading a packet back -----------------------------------------------------

struct Parsed {
  std::string problem;  // empty when the packet reads as a whole
  unsigned pt = 0;
  uint32_t ssrc = 0;
  std::vector<Item> items;  // SDES items, or one item of type 0 with a BYE reason
  bool hasReason = false;
};

// Reads one SDES or BYE packet as a receiver would, strictly: the length
// field, the chunk's null item, zero padding of less than a word.
Parsed parse(std::string const& p) {
  Parsed r;
  auto fail = [&](std::string const& why) {
    r.problem = why;
    return r;
  };
  if (p.size() < 8 || p.size() % 4) return fail("size " + std::to_string(p.size()));
  if (byteAt(p, 0) != 0x81) return fail("first byte");
  r.pt = byteAt(p, 1);
  if ((byteAt(p, 2) << 8 | byteAt(p, 3)) != p.size() / 4 - 1) return fail("length field");
  r.ssrc = static_cast<uint32_t>(byteAt(p, 4)) << 24 | byteAt(p, 5) << 16 | byteAt(p, 6) << 8 | byteAt(p, 7);
  size_t at = 8;
  if (r.pt == 202) {
    while (true) {
      if (at >= p.size()) return fail("no null item");
      if (byteAt(p, at) == 0) break;
      if (at + 2 > p.size()) return fail("item header cut");
      size_t length = byteAt(p, at + 1);
      if (at + 2 + length > p.size()) return fail("item text cut");
      r.items.push_back(Item{static_cast<Item::Type>(byteAt(p, at)), p.substr(at + 2, length)});
      at += 2 + length;
    }
    ++at;
  } else if (r.pt == 203) {
    if (at < p.size()) {
      size_t length = byteAt(p, at);
      if (at + 1 + length > p.size()) return fail("reason cut");
      r.hasReason = true;
      r.items.push_back(Item{static_cast<Item::Type>(0), p.substr(at + 1, length)});
      at += 1 + length;
    }
  } else {
    return fail("packet type");
  }
  if (p.size() - at >= 4) return fail("more than a word of padding");
  for (; at < p.size(); ++at)
    if (p[at] != 0) return fail("padding not zero");
  return r;
}

// ---- the known packets ----------------------------------------------------------

TEST(RtcpEncoders, EncodeTheKnownPackets) {
  struct Case {
    const char* name;
    std::shared_ptr<RTPC::Msg> msg;
    const char* bytes;
  } const cases[] = {
      {"sdes cname", sdes(0x01020304, {{Item::CNAME, "abc"}}), "81 ca 00 03 01 02 03 04 01 03 61 62 63 00 00 00"},
      {"bye without reason", std::make_shared<RTPC::BYE>(0x01020304), "81 cb 00 01 01 02 03 04"},
      {"bye session end", std::make_shared<RTPC::BYE>(0x01020304, "session end"),
       "81 cb 00 04 01 02 03 04 0b 73 65 73 73 69 6f 6e 20 65 6e 64"},
      // A chunk without items still ends with its null item, padded.
      {"sdes without items", sdes(0x01020304, {}), "81 ca 00 02 01 02 03 04 00 00 00 00"},
      {"sdes items in order", sdes(0x01020304, {{Item::CNAME, "ab"}, {Item::EMAIL, "c"}, {Item::PHONE, ""}}),
       "81 ca 00 04 01 02 03 04 01 02 61 62 03 01 63 04 00 00 00 00"},
      // A chunk that ends on a word boundary still gets its null item and
      // a whole word of it.
      {"sdes item ending on a word", sdes(0xDEADBEEF, {{Item::PHONE, "12"}}),
       "81 ca 00 03 de ad be ef 04 02 31 32 00 00 00 00"},
      {"bye padded reason", std::make_shared<RTPC::BYE>(0xDEADBEEF, "ab"), "81 cb 00 02 de ad be ef 02 61 62 00"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(unhex(c.bytes)), hex(encode(*c.msg)));
  }
}

TEST(RtcpEncoders, TextsAreCutTo255Bytes) {
  std::string const text(300, 'x');
  std::string s = encode(*sdes(0x01020304, {{Item::CNAME, text}, {Item::EMAIL, "e"}}));
  // Header, SSRC, the cut item, the EMAIL item, the null item, padding.
  ASSERT_EQ(4u + 4 + 2 + 255 + 3 + 1 + 3, s.size());
  EXPECT_EQ(255u, byteAt(s, 9));
  EXPECT_EQ(text.substr(0, 255), s.substr(10, 255));
  EXPECT_EQ("03 01 65 00 00 00 00", hex(s.substr(265)));
  EXPECT_EQ("", parse(s).problem);

  std::string b = encode(RTPC::BYE(0x01020304, text));
  ASSERT_EQ(4u + 4 + 1 + 255, b.size());
  EXPECT_EQ(255u, byteAt(b, 8));
  EXPECT_EQ(text.substr(0, 255), b.substr(9));
  EXPECT_EQ("81 cb 00 41", hex(b.substr(0, 4)));
}

// ---- sizes -------------------------------------------------------------------

unsigned roundUp4(unsigned n) { return (n + 3) & ~3u; }

// Every size from 0 to 40 into a guard-filled buffer: nothing past the size
// changes, a 0 result writes nothing at all, and what is written is a whole
// packet that keeps as much of the message as fits.
TEST(RtcpEncoders, NothingIsWrittenPastTheGivenSize) {
  constexpr unsigned kBuffer = 64;
  constexpr char kGuard = static_cast<char>(0xEE);
  for (Sample const& sample : samples()) {
    std::string const full = encode(*sample.msg);
    Parsed const whole = parse(full);
    ASSERT_EQ("", whole.problem) << sample.name;
    bool const isSdes = whole.pt == 202;
    // The smallest whole packet: header, SSRC, and for SDES the null item.
    unsigned const smallest = isSdes ? 12 : 8;
    for (unsigned size = 0; size <= 40; ++size) {
      SCOPED_TRACE(sample.name + ", size " + std::to_string(size));
      char buf[kBuffer];
      std::fill(buf, buf + kBuffer, kGuard);
      unsigned n = sample.msg->encode(buf, size);
      ASSERT_LE(n, size);
      for (unsigned i = (n ? size : 0); i < kBuffer; ++i) ASSERT_EQ(kGuard, buf[i]) << "byte " << i << " written";
      if (size < smallest) {
        EXPECT_EQ(0u, n);
        continue;
      }
      std::string const p(buf, n);
      if (size >= full.size()) {
        EXPECT_EQ(hex(full), hex(p));
        continue;
      }
      Parsed const got = parse(p);
      ASSERT_EQ("", got.problem) << hex(p);
      EXPECT_EQ(whole.pt, got.pt);
      EXPECT_EQ(whole.ssrc, got.ssrc);
      if (isSdes) {
        // The items that fit, in order; the next one would not.
        ASSERT_LT(got.items.size(), whole.items.size());
        unsigned used = 8;
        for (size_t i = 0; i < got.items.size(); ++i) {
          EXPECT_EQ(whole.items[i].type, got.items[i].type);
          EXPECT_EQ(whole.items[i].text, got.items[i].text);
          used += 2 + static_cast<unsigned>(got.items[i].text.size());
        }
        unsigned next = static_cast<unsigned>(whole.items[got.items.size()].text.size());
        EXPECT_GT(roundUp4(used + 2 + next + 1), size);
      } else {
        // The reason as far as it fits.
        std::string const reason = whole.items.at(0).text;
        std::string const kept = got.hasReason ? got.items[0].text : std::string();
        EXPECT_EQ(reason.substr(0, kept.size()), kept);
        EXPECT_LT(kept.size(), reason.size());
        EXPECT_GT(roundUp4(9 + static_cast<unsigned>(kept.size()) + 1), size);
      }
    }
  }
}

// ---- tshark ------------------------------------------------------------------

// The known packets and every cut packet of the size test, in one capture:
// tshark finds nothing malformed and reads the fields we wrote.
TEST(RtcpEncoders, TsharkReadsEveryPacketAsWritten) {
  std::vector<std::string> packets{
      encode(*sdes(0x01020304, {{Item::CNAME, "abc"}})),
      encode(RTPC::BYE(0x01020304)),
      encode(RTPC::BYE(0x01020304, "session end")),
      encode(*sdes(0x01020304, {})),
      encode(*sdes(0x01020304, {{Item::CNAME, "Quillon Fenmark"}, {Item::EMAIL, "ops@example.org"},
                                 {Item::PHONE, "+1 555 0100"}})),
      encode(*sdes(0x01020304, {{Item::CNAME, std::string(300, 'x')}})),
      encode(*sdes(0x01020304, {{Item::CNAME, "ab"}, {Item::EMAIL, "c"}, {Item::PHONE, ""}})),
      encode(RTPC::BYE(0x01020304, std::string(300, 'y'))),
  };
  std::set<std::string> seen(packets.begin(), packets.end());
  for (Sample const& sample : samples()) {
    for (unsigned size = 8; size <= 40; ++size) {
      char buf[64];
      unsigned n = sample.msg->encode(buf, size);
      if (n && seen.insert(std::string(buf, n)).second) packets.emplace_back(buf, n);
    }
  }

  // Last, a chunk without its null item: the check itself must tell it.
  std::vector<std::string> capture = packets;
  capture.push_back(unhex("81 ca 00 01 01 02 03 04"));

  tshark::Decoded d = tshark::decodeUdp(capture, 5005, "rtcp",
                                        {"rtcp.version", "rtcp.pt", "rtcp.sc", "rtcp.length", "rtcp.ssrc.identifier",
                                         "rtcp.sdes.type", "rtcp.sdes.text", "_ws.malformed", "_ws.expert.message"});
  ASSERT_TRUE(d.ok) << d.error;
  for (size_t i = 0; i < packets.size(); ++i) {
    std::string const& p = packets[i];
    std::vector<std::string> const& row = d.rows[i];
    SCOPED_TRACE("packet " + std::to_string(i) + ": " + hex(p));
    Parsed const ours = parse(p);
    ASSERT_EQ("", ours.problem);
    char ssrc[16];
    std::snprintf(ssrc, sizeof ssrc, "0x%08x", ours.ssrc);
    std::string types, texts;
    for (Item const& item : ours.items) {
      if (ours.pt == 202) types += std::to_string(item.type) + "|";
      // tshark shows no text for an empty one.
      if (!item.text.empty()) texts += (texts.empty() ? "" : "|") + item.text;
    }
    if (ours.pt == 202) types += "0";  // the null item
    EXPECT_EQ("2", row[0]);
    EXPECT_EQ(std::to_string(ours.pt), row[1]);
    EXPECT_EQ("1", row[2]);
    EXPECT_EQ(std::to_string(p.size() / 4 - 1), row[3]);
    EXPECT_EQ(ssrc, row[4]);
    EXPECT_EQ(types, row[5]);
    EXPECT_EQ(texts, row[6]);
    EXPECT_EQ("", row[7]) << "malformed";
    EXPECT_EQ("", row[8]) << "expert message";
  }
  EXPECT_NE("", d.rows.back()[7]) << "a chunk without its null item is malformed";
}

}  // namespace
