/*
 * Checks the build's version record, the profiling points and the scoped trace messages, mostly by
 * comparing the exact text they print. The profiling tests run on a manual clock, so a sample
 * lasts exactly as long as the test advances it. Points enter a process-wide list headed by
 * Profile::mRoot when created and leave it when destroyed, so each of these tests needs the list
 * empty at its start and must not leave a point behind.
 */
#include "core/Version.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <type_traits>

#include "core/Profile.h"
#include "core/TraceBlock.h"
#include "testing/ManualClock.h"

namespace {

// Read during static initialisation of this file, in no particular order with
// the library: only a constant-initialised record is already there.
const std::string tagBeforeMain = Version::current.tag();

static_assert(std::is_trivially_destructible<Version>::value, "the record must outlive every static object");

// ---- Version ----

TEST(Version, CurrentRecord) {
  const Version& v = Version::current;
  EXPECT_EQ(v.type(), Version::snapshot);
  EXPECT_EQ(v.number(), 0);
  EXPECT_STREQ(v.extra(), "");
  // Fatal on null, because the next line is about the text itself. Only its presence is checked,
  // not its value.
  ASSERT_NE(v.user(), nullptr);
  EXPECT_STRNE(v.user(), "");
  EXPECT_STREQ(v.date(), "2023-10-12 10:26");
  EXPECT_STREQ(v.tag(), "T231012-1026");
  EXPECT_STREQ(v.architecture(), "ppc");
  EXPECT_EQ(tagBeforeMain, "T231012-1026");
}

TEST(Version, PutWritesOnlyTheTag) {
  std::ostringstream os;
  Version::current.put(os);
  EXPECT_EQ(os.str(), "T231012-1026");

  // A record with other values in its fields, to show that put() prints the tag of the object it
  // is called on and nothing else from it.
  const Version other(Version::release, 3, "x", "bob", "2024-01-02 03:04", "R240102-0304", "arm");
  std::ostringstream os2;
  other.put(os2);
  EXPECT_EQ(os2.str(), "R240102-0304");
  EXPECT_EQ(other.type(), Version::release);
  EXPECT_EQ(other.number(), 3);
  EXPECT_STREQ(other.user(), "bob");
}

TEST(Version, TypeWordsAndLetters) {
  struct Case {
    int type;
    const char* word;
    const char* letter;
  };
  const Case cases[] = {
      {0, "snapshot", "S"}, {1, "test", "T"},    {2, "release", "R"},
      {3, "unit-test", "T"}, {7, "unknown", "U"}, {-1, "unknown", "U"},
  };
  for (const Case& c : cases) {
    // The table holds plain integers so that values outside the known types, 7 and -1, can be cast
    // too; they give "unknown" and "U". The letter alone does not identify a type: "test" and
    // "unit-test" share "T".
    const auto type = static_cast<Version::Type>(c.type);
    EXPECT_STREQ(version_string(type), c.word) << c.type;
    EXPECT_STREQ(version_suffix(type), c.letter) << c.type;
    std::ostringstream os;
    os << type;
    EXPECT_EQ(os.str(), c.word) << c.type;
  }
}

// ---- Profile::Point ----

class ProfilePoint : public ::testing::Test {
 protected:
  // A point left in the list would show up in dump() and make later tests fail for no reason of
  // their own.
  void SetUp() override { ASSERT_EQ(Profile::mRoot, nullptr) << "a point leaked from another test"; }

  static std::string text(const Profile::Point& p) {
    std::ostringstream os;
    p.put(os);
    return os.str();
  }
  static std::string dump() {
    std::ostringstream os;
    Profile::dump(os);
    return os.str();
  }
  // Records one sample of exactly the given length, since the manual clock moves only between
  // begin() and end().
  void sample(Profile::Point& p, uint64_t micros) {
    p.begin();
    clock.advanceMicros(micros);
    p.end();
  }

  ManualClock clock;
};

TEST_F(ProfilePoint, SamplesUpdateMinMaxLastAndCounter) {
  Profile::Point p("Tpkt_protocol::message");
  sample(p, 120);
  EXPECT_EQ(text(p), "[Tpkt_protocol::message]: min=120 max=120 avg=120 counter=1");
  sample(p, 80);
  // avg shows the latest duration: after 120 and 80 it is 80, and after 300 it is 300.
  EXPECT_EQ(text(p), "[Tpkt_protocol::message]: min=80 max=120 avg=80 counter=2");
  sample(p, 300);
  EXPECT_EQ(text(p), "[Tpkt_protocol::message]: min=80 max=300 avg=300 counter=3");
  // A duration of zero is a real sample: it lowers min to 0 and is counted.
  sample(p, 0);
  EXPECT_EQ(text(p), "[Tpkt_protocol::message]: min=0 max=300 avg=0 counter=4");
}

TEST_F(ProfilePoint, NeverEndedPrintsZeros) {
  Profile::Point p("idle");
  p.begin();
  clock.advanceMicros(50);
  // The 50 microseconds are not counted, because a sample is recorded by end() alone; min prints
  // as 0 while there is none.
  EXPECT_EQ(text(p), "[idle]: min=0 max=0 avg=0 counter=0");
}

TEST_F(ProfilePoint, DurationSurvivesTheClockWrap) {
  Profile::Point p("wrap");
  // In 32 bits the start is 4294967196 and the end, 250 later, is 150. Unsigned subtraction modulo
  // 2^32 still gives 250.
  clock.setMonotonicMicros((uint64_t{1} << 32) - 100);
  sample(p, 250);
  EXPECT_EQ(p.last(), 250u);
}

TEST_F(ProfilePoint, EndWithoutBeginMeasuresFromZero) {
  Profile::Point p("fresh");
  clock.setMonotonicMicros(5000);
  // With no begin() the start is 0, so the duration is the clock reading itself, 5000.
  p.end();
  EXPECT_EQ(text(p), "[fresh]: min=5000 max=5000 avg=5000 counter=1");
}

TEST_F(ProfilePoint, DumpListsNewestFirstOneALine) {
  EXPECT_EQ(dump(), "");
  Profile::Point a("Control::Service::Send [1]");
  Profile::Point b("Control::Service::Send [2]");
  // Samples only the second point, so the output shows both that the newer one comes first and
  // that a point without samples is listed too.
  sample(b, 7);
  EXPECT_EQ(dump(),
            "[Control::Service::Send [2]]: min=7 max=7 avg=7 counter=1\n"
            "[Control::Service::Send [1]]: min=0 max=0 avg=0 counter=0\n");
}

TEST_F(ProfilePoint, DestroyingAnyPointKeepsTheOthersInOrder) {
  struct Case {
    const char* destroyed;
    std::string left;
  };
  // The list runs c, b, a, so the three cases remove its tail, its middle and its head.
  const Case cases[] = {
      {"a", "[c]: min=0 max=0 avg=0 counter=0\n[b]: min=0 max=0 avg=0 counter=0\n"},
      {"b", "[c]: min=0 max=0 avg=0 counter=0\n[a]: min=0 max=0 avg=0 counter=0\n"},
      {"c", "[b]: min=0 max=0 avg=0 counter=0\n[a]: min=0 max=0 avg=0 counter=0\n"},
  };
  for (const Case& c : cases) {
    // Held by pointer so that one point can be destroyed at a chosen moment; the others go at the
    // end of each round, which leaves the list empty for the next.
    std::unique_ptr<Profile::Point> points[] = {std::make_unique<Profile::Point>("a"),
                                                std::make_unique<Profile::Point>("b"),
                                                std::make_unique<Profile::Point>("c")};
    // The letter gives the index: "b" is 'b' - 'a' = 1.
    points[c.destroyed[0] - 'a'].reset();
    EXPECT_EQ(dump(), c.left) << "destroyed " << c.destroyed;
  }
  EXPECT_EQ(Profile::mRoot, nullptr);
}

TEST_F(ProfilePoint, DestroyingAnUnlistedPointLeavesTheListAlone) {
  auto detached = std::make_unique<Profile::Point>("detached");
  // Empties the list behind the point's back, so its destructor will not find itself there. It
  // must then leave the list, which by that time holds only "listed", unchanged.
  Profile::mRoot = nullptr;
  Profile::Point listed("listed");
  detached.reset();
  EXPECT_EQ(dump(), "[listed]: min=0 max=0 avg=0 counter=0\n");
}

// ---- Trace::Block ----

TEST(TraceBlock, WritesEnterAndLeaveAroundTheScopeWhenEnabled) {
  std::ostringstream os;
  {
    // The inner scope matters: "Leave" is written when the block is destroyed at the closing
    // brace, so the text is compared only after that.
    Trace::Block block(true, "HDLC::Receive", os);
    os << "work\n";
  }
  EXPECT_EQ(os.str(), "Enter HDLC::Receive\nwork\nLeave HDLC::Receive\n");

  std::ostringstream quiet;
  { Trace::Block block(false, "HDLC::Receive", quiet); }
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
