// The framer and network-interface status holders: the driver's status text
// parsed into fields, and the link state smoothed over three samples.
#include <gtest/gtest.h>

#include <net/if.h>

#include <string>
#include <vector>

#include "monitoring/FramerDataHolder.h"
#include "monitoring/NetIfDataHolder.h"

namespace {

// Feeds known input to a holder and compares the return value and the public fields with a table
// of expected ones. The framer tests turn text into a byte vector, hand it to setFramerStatus and
// check that a change is reported exactly when a field moves. The interface tests push single
// samples through setNetIfStatus, then let updateNetIf sample a real interface. Each test builds
// its own holders, so none depends on another having run first.
std::vector<unsigned char> bytes(std::string const& text) { return {text.begin(), text.end()}; }

// Each value here differs from what a fresh holder starts with, so a field the parser skips shows
// up as a mismatch.
std::string const kCarrierText =
    "Interface               : E1\n"
    "Current state           : Sync\n"
    "Loss of Signal          : no\n"
    "Loss of Frame Alignment : no\n"
    "Receive Slip Negative   : 3\n"
    "Receive Slip Positive   : 12\n";

// The tables fill this by position. Swapping los with lofa, or slipNeg with slipPos, would still
// compile and silently change what every row expects.
struct Fields {
  bool connected;
  std::string state;
  bool los;
  bool lofa;
  int slipNeg;
  int slipPos;
};

// Uses EXPECT rather than ASSERT, so one run reports every wrong field. The label tells the table
// rows apart, since they all fail on the same source lines.
void expectFields(FramerDataHolder const& h, Fields const& f, std::string const& label) {
  EXPECT_EQ(f.connected, h.connected) << label;
  EXPECT_EQ(f.state, h.state) << label;
  EXPECT_EQ(f.los, h.lossOfSignal) << label;
  EXPECT_EQ(f.lofa, h.lossOfFrameAlignment) << label;
  EXPECT_EQ(f.slipNeg, h.slipNegative) << label;
  EXPECT_EQ(f.slipPos, h.slipPositive) << label;
}

TEST(FramerDataHolder, StartsAbsentWithBothLosses) {
  FramerDataHolder h(2, "/proc/driver/hdlc/peb22554/1");
  expectFields(h, {false, "absent", true, true, 0, 0}, "fresh");
  EXPECT_EQ(2, h.index);
  EXPECT_EQ("/proc/driver/hdlc/peb22554/1", h.path);
}

// Each text given to a fresh holder: the result and the fields after it.
TEST(FramerDataHolder, ParsesTheDriverTexts) {
  struct Case {
    std::string label;
    std::string text;
    bool changed;
    Fields after;
  };
  // The state goes from "absent" to "No Carrier", which counts as a change although connected
  // stays false.
  std::string const noCarrier = "Current state           : No Carrier\n";
  // The rows pin down how strictly values are read. A carriage return or blank after "yes" makes
  // the loss read as false, which is a change from the starting true. Slip counts take leading
  // blanks, a sign and digits up to the first other character, so "12abc" gives 12 while "x7"
  // gives 0 and thus no change.
  Case const cases[] = {
      {"no carrier", noCarrier, true, {false, "No Carrier", true, true, 0, 0}},
      {"full text", kCarrierText, true, {true, "Sync", false, false, 3, 12}},
      {"no labels", "hello\nworld\n", false, {false, "absent", true, true, 0, 0}},
      {"empty", "", false, {false, "absent", true, true, 0, 0}},
      {"losses yes", "Loss of Signal          : yes\nLoss of Frame Alignment : yes\n", false,
       {false, "absent", true, true, 0, 0}},
      {"yes with CR", "Loss of Signal          : yes\r\n", true, {false, "absent", false, true, 0, 0}},
      {"yes with blank", "Loss of Frame Alignment : yes \n", true, {false, "absent", true, false, 0, 0}},
      {"slip with trailer", "Receive Slip Negative   : 12abc\n", true, {false, "absent", true, true, 12, 0}},
      {"slip no digits", "Receive Slip Positive   : x7\n", false, {false, "absent", true, true, 0, 0}},
      {"slip negative, blanks", "Receive Slip Positive   :   -4\n", true, {false, "absent", true, true, 0, -4}},
      {"label inside a line", "xx Current state           : Up\n", true, {true, "Up", true, true, 0, 0}},
      {"last occurrence wins", "Receive Slip Negative   : 1\nReceive Slip Negative   : 2\n", true,
       {false, "absent", true, true, 2, 0}},
      {"no final line feed", "Current state           : Sync", true, {true, "Sync", true, true, 0, 0}},
      {"stops at NUL", std::string("Receive Slip Negative   : 5\n") + '\0' + "Receive Slip Positive   : 6\n", true,
       {false, "absent", true, true, 5, 0}},
  };
  for (Case const& c : cases) {
    // A new holder for each row keeps the expected result relative to the starting values, not to
    // the previous row.
    FramerDataHolder h(1, "p");
    auto data = bytes(c.text);
    EXPECT_EQ(c.changed, h.setFramerStatus(data)) << c.label;
    expectFields(h, c.after, c.label);
  }
}

TEST(FramerDataHolder, SameTextTwiceIsNoChange) {
  FramerDataHolder h(1, "p");
  auto data = bytes(kCarrierText);
  EXPECT_TRUE(h.setFramerStatus(data));
  EXPECT_FALSE(h.setFramerStatus(data));
  // Only the state label is present, so the loss flags and slip counts must keep what the full
  // text set.
  auto lost = bytes("Current state           : No Carrier\n");
  EXPECT_TRUE(h.setFramerStatus(lost));
  EXPECT_FALSE(h.connected);
  EXPECT_FALSE(h.lossOfSignal);  // other fields untouched by a partial text
  EXPECT_EQ(12, h.slipPositive);
}

TEST(FramerDataHolder, ConnectedFollowsOnlyStateChanges) {
  FramerDataHolder h(1, "p");
  auto up = bytes("Current state           : Sync\n");
  EXPECT_TRUE(h.setFramerStatus(up));
  EXPECT_TRUE(h.connected);
  // Clearing the flag by hand while state stays "Sync" shows that connected is set only when the
  // state text changes: the repeated text leaves it false.
  h.connected = false;
  EXPECT_FALSE(h.setFramerStatus(up));
  EXPECT_FALSE(h.connected);
}

TEST(FramerDataHolder, ReadsExactly1024BytesWithoutNul) {
  std::string text = "Receive Slip Negative   : ";
  // The label takes 26 characters, so 996 zeros and "42" fill the text to 1024. Leading zeros
  // don't alter the number, but dropping the last byte would give 4 instead of 42.
  text += std::string(1024 - text.size() - 2, '0') + "42";
  ASSERT_EQ(1024u, text.size());
  FramerDataHolder h(1, "p");
  auto data = bytes(text);
  EXPECT_TRUE(h.setFramerStatus(data));
  EXPECT_EQ(42, h.slipNegative);
}

TEST(NetIfDataHolder, StartsUnsampledAndDown) {
  NetIfDataHolder h(3, "eth1");
  // -1 is neither of the sampled states 0 and 1, so even a first sample of 0 is reported as a
  // change.
  EXPECT_EQ(-1, h.state);
  EXPECT_EQ(2, h.operStatus);
  EXPECT_EQ(2, h.adminStatus);
  EXPECT_TRUE(h.samples.empty());
  EXPECT_EQ(3, h.ifIndex);
  EXPECT_EQ("eth1", h.name);
}

// Sample sequences from a fresh holder: the result and state of each step.
TEST(NetIfDataHolder, StateIsTwoOfTheLastThreeSamples) {
  struct Step {
    int sample;
    int changed;
    int state;
  };
  struct Case {
    std::string label;
    std::vector<Step> steps;
  };
  // One running sample is not yet two, so the first 1 gives state 0. In the last row the fifth
  // sample leaves 1,0,0 in the window and the state drops; the sixth leaves 0,0,1 and it stays
  // down; the seventh leaves 0,1,1 and it comes back.
  Case const cases[] = {
      {"running from start", {{1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
      {"down from start", {{0, 1, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"on off on, then off", {{1, 1, 0}, {0, 0, 0}, {1, 1, 1}, {0, 1, 0}}},
      {"one missed sample on an up link", {{1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}, {1, 0, 1}}},
      {"two missed samples", {{1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}}},
  };
  for (Case const& c : cases) {
    NetIfDataHolder h(1, "lo");
    int n = 0;
    for (Step const& s : c.steps) {
      ++n;
      EXPECT_EQ(s.changed, h.setNetIfStatus(s.sample)) << c.label << " step " << n;
      EXPECT_EQ(s.state, h.state) << c.label << " step " << n;
      // Both status fields follow the smoothed state and not the raw sample: after a first sample
      // of 1 they still hold 2.
      int status = s.state == 1 ? 1 : 2;
      EXPECT_EQ(status, h.operStatus) << c.label << " step " << n;
      EXPECT_EQ(status, h.adminStatus) << c.label << " step " << n;
      EXPECT_LE(h.samples.size(), 3u);
    }
  }
}

TEST(NetIfDataHolder, SamplesTheLoopbackInterface) {
  unsigned lo = if_nametoindex("lo");
  // if_nametoindex returns 0 when there is no such interface.
  ASSERT_NE(0u, lo) << "no loopback interface";
  NetIfDataHolder h(static_cast<int>(lo), "lo");
  int first = h.updateNetIf();
  // A first sample moves the state off -1 and so returns 1. A 0 with no sample stored means
  // nothing could be read, and the later checks would make no sense.
  ASSERT_FALSE(first == 0 && h.samples.empty()) << "no packet socket";
  EXPECT_EQ(1, first);
  // The second running sample makes two, so the state turns from 0 to 1. The third call confirms
  // it and reports no change.
  EXPECT_EQ(1, h.updateNetIf());
  EXPECT_EQ(1, h.state);
  EXPECT_EQ(0, h.updateNetIf());
  EXPECT_EQ(1, h.operStatus);
}

TEST(NetIfDataHolder, MissingInterfaceChangesNothing) {
  // A failed read must not count as a down sample, which would store a 0 and move the state from
  // -1 to 0.
  NetIfDataHolder h(1 << 30, "gone0");
  EXPECT_EQ(0, h.updateNetIf());
  EXPECT_EQ(-1, h.state);
  EXPECT_TRUE(h.samples.empty());
  EXPECT_EQ(2, h.operStatus);
}

}  // namespace
