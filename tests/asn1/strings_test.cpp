// Character strings, BMPString and GeneralizedTime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "asn1/ASN1.h"
#include "testing/HandTypes.h"

using namespace ASN1;

namespace {

// Pins how character strings, BMPString and GeneralizedTime order, copy and convert. A string's
// kind, alphabet and size limit come from the description it points to, so the tests check that
// the description survives cloning and assignment along with the text. The time tests use set and
// get as a pair: set changes just the fields its text supplies, so a result can depend on what the
// object held before, while get leaves out a zero fraction and a zero offset. The calendar test is
// the only one that changes process state, the TZ variable, and it puts it back.
int sign(int x) { return (x > 0) - (x < 0); }

// ---- 8-bit character strings ---------------------------------------------

TEST(StringCharacter, MadeEmptyAndOrderedAsUnsignedBytes) {
  std::unique_ptr<AbstractData> v(IA5String::theInfo.create(&IA5String::theInfo));
  EXPECT_TRUE(dynamic_cast<AbstractString&>(*v).empty());
  EXPECT_NE(nullptr, dynamic_cast<IA5String*>(v.get()));

  const struct {
    const char* a;
    const char* b;
    int expected;
  } table[] = {
      {"ab", "abc", -1}, {"abd", "abc", 1}, {"abc", "abc", 0}, {"", "", 0}, {"", "a", -1},
      {"\xE9", "z", 1},  // unsigned bytes
      {"b", "abc", 1},
  };
  // The byte 0xE9 is 233 unsigned and sorts above 'z', 122; as a signed char it would be negative
  // and sort below.
  for (const auto& row : table) {
    IA5String a(row.a), b(row.b);
    EXPECT_EQ(row.expected, sign(a.do_compare(b))) << row.a << " " << row.b;
    EXPECT_EQ(-row.expected, sign(b.do_compare(a))) << row.a << " " << row.b;
  }
  // Built with an explicit length to keep the zero byte. A comparison that stopped there would
  // call the two strings equal.
  IA5String withZero(std::string("a\0b", 3));
  IA5String withZeroC(std::string("a\0c", 3));
  EXPECT_LT(withZero.do_compare(withZeroC), 0);
}

TEST(StringCharacter, KindFollowsTheDescription) {
  // A plain AbstractString takes its kind from the description alone, here NumericString with tag
  // 18.
  AbstractString numeric(&NumericString::theInfo, "123");
  EXPECT_EQ(18u, numeric.info()->tag);
  std::unique_ptr<AbstractData> c(numeric.do_clone());
  AbstractString& copy = dynamic_cast<AbstractString&>(*c);
  // The clone points to the same description, so it is still a NumericString.
  EXPECT_EQ(&NumericString::theInfo, copy.info());
  EXPECT_EQ("123", copy);

  // A constrained IA5String type has its own description; its values are IA5String.
  std::unique_ptr<AbstractData> d(Hand::DName::theInfo.create(&Hand::DName::theInfo));
  // Fatal on failure, since the static_cast below relies on the type.
  ASSERT_NE(nullptr, dynamic_cast<IA5String*>(d.get()));
  IA5String& name = static_cast<IA5String&>(*d);
  name = "host";
  EXPECT_EQ(64u, name.info()->upperBound);
  std::unique_ptr<AbstractData> dc(name.do_clone());
  EXPECT_NE(nullptr, dynamic_cast<IA5String*>(dc.get()));
  EXPECT_EQ(&Hand::DName::theInfo, dc->info());
  EXPECT_EQ("host", static_cast<IA5String&>(*dc));

  // Assignment copies the text and keeps the description.
  AbstractString& target = name;
  target = numeric;
  EXPECT_EQ("123", name);
  // The kind stays with the target: the text came from a NumericString, but the DName description
  // and its size limit still apply.
  EXPECT_EQ(&Hand::DName::theInfo, name.info());
}

// Text from outside: each byte outside the kind's alphabet becomes '?' (a
// space for NumericString, which has no '?'); the result is valid and
// encodes as characters of the alphabet.
TEST(StringCharacter, TextFromOutsideKeepsToTheAlphabet) {
  // Every byte value in order, so the first 128 characters are exactly the ones IA5String keeps.
  const std::string all = [] {
    std::string s;
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
    return s;
  }();
  const struct {
    const AbstractString::InfoType* kind;
    const char* name;
    // Strings with an explicit length where needed, because the first row holds a zero byte that
    // must pass through unchanged.
    std::string in, out;
  } table[] = {
      {&IA5String::theInfo, "IA5", std::string("a\0\x7F\x80\xBF\xFFz", 7), std::string("a\0\x7F???z", 7)},
      {&IA5String::theInfo, "IA5", all, all.substr(0, 128) + std::string(128, '?')},
      {&PrintableString::theInfo, "Printable", "Ab_c!\xE9 9", "Ab?c?? 9"},
      {&VisibleString::theInfo, "Visible", "a\tb~\x7F", "a?b~?"},
      {&NumericString::theInfo, "Numeric", "12-34\x80", "12 34 "},
      {&GeneralString::theInfo, "General", all, all},
      {&Hand::DName::theInfo, "IA5 (SIZE (1..64))", "h\xF6st", "h?st"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // The static function and the member below must give the same text for the same kind.
    EXPECT_EQ(row.out, AbstractString::inAlphabet(*row.kind, row.in));
    std::unique_ptr<AbstractData> v(row.kind->create(row.kind));
    AbstractString& s = static_cast<AbstractString&>(*v);
    s.assignInAlphabet(row.in);
    EXPECT_EQ(row.out, static_cast<const std::string&>(s));
    // Leaves out the two 256-byte rows; 64 is the largest size that DName allows.
    if (row.out.size() <= 64) {
      EXPECT_TRUE(s.isStrictlyValid());
    }
  }
}

// ---- BMPString -----------------------------------------------------------

TEST(StringBmp, LegalCharactersAndOrder) {
  BMPString empty;
  EXPECT_EQ(0u, empty.first_illegal_at());
  // With no illegal character the result is the size, so callers compare against size() to see
  // that all is well.
  EXPECT_EQ(empty.size(), empty.first_illegal_at());

  // A description limited to the letters a to z, to show that the legal range comes from the
  // description.
  static const BMPString::InfoType latin = {
      {{&BMPString::create, 30}, Unconstrained, 0, 4294967295u}, L'a', L'z', 5, 8};
  BMPString s(L"abcXdef", &latin);
  // 'X' lies below 'a' and is at index 3.
  EXPECT_EQ(3u, s.first_illegal_at());
  EXPECT_TRUE(s.legalCharacter(L'a'));
  // '{' directly follows 'z', so this checks the upper edge.
  EXPECT_FALSE(s.legalCharacter(L'{'));
  // The length is needed because the first character is zero. Both ends of the 16-bit range are
  // legal, so the result is the size, 2.
  BMPString all(std::wstring(L"\x0000\xFFFF", 2), &BMPString::theInfo);
  EXPECT_EQ(2u, all.first_illegal_at());
  // Where wchar_t is wider than 16 bits, cutting this value to 16 bits would give 0, which is
  // legal; the next line would likewise become 0xFFFF.
  EXPECT_FALSE(all.legalCharacter(wchar_t(0x10000)));
  EXPECT_FALSE(all.legalCharacter(wchar_t(-1)));

  BMPString ab(L"ab", &BMPString::theInfo), abc(L"abc", &BMPString::theInfo), high(L"\x4E2D", &BMPString::theInfo);
  EXPECT_LT(ab.do_compare(abc), 0);
  EXPECT_GT(abc.do_compare(ab), 0);
  EXPECT_GT(high.do_compare(abc), 0);
  std::unique_ptr<AbstractData> c(high.do_clone());
  EXPECT_EQ(0, c->do_compare(high));
  EXPECT_EQ(&BMPString::theInfo, c->info());
}

// ---- GeneralizedTime -----------------------------------------------------

void expect_time(const GeneralizedTime& t, int y, int mo, int d, int h, int mi, int s, int ms, int off, bool utc) {
  EXPECT_EQ(y, t.year);
  EXPECT_EQ(mo, t.month);
  EXPECT_EQ(d, t.day);
  EXPECT_EQ(h, t.hour);
  EXPECT_EQ(mi, t.minute);
  EXPECT_EQ(s, t.second);
  EXPECT_EQ(ms, t.milliseconds);
  // A signed count of minutes, checked apart from isUtc because the two are stored independently.
  EXPECT_EQ(off, t.offsetMinutes);
  EXPECT_EQ(utc, t.isUtc);
}

TEST(StringTime, Defaults) {
  GeneralizedTime t;
  expect_time(t, 1, 1, 1, 0, 0, 0, 0, 0, false);
  EXPECT_EQ(&GeneralizedTime::theInfo, t.info());
  std::unique_ptr<AbstractData> v(GeneralizedTime::theInfo.create(&GeneralizedTime::theInfo));
  expect_time(dynamic_cast<GeneralizedTime&>(*v), 1, 1, 1, 0, 0, 0, 0, 0, false);
  // The year is padded to four digits. No fraction and no zone are written, as the milliseconds
  // and the offset are zero and isUtc is false.
  EXPECT_EQ("00010101000000", t.get());
}

TEST(StringTime, TextRoundTrips) {
  const struct {
    const char* text;
    int ms, offset;
    bool utc;
  } table[] = {
      {"20240131235959Z", 0, 0, true},
      {"20240131235959.250+0130", 250, 90, false},
      {"20240131235959-0130", 0, -90, false},
      {"20240131235959-0030", 0, -30, false},
      {"20240131235959.007Z", 7, 0, true},
      {"20240131235959", 0, 0, false},
      {"20240131235959.999-1200", 999, -720, false},
  };
  for (const auto& row : table) {
    GeneralizedTime t(row.text);
    SCOPED_TRACE(row.text);
    // The offset is hours times 60 plus minutes, with the sign applied to both: +0130 is 90 and
    // -1200 is -720. In -0030 the hours are zero, so the sign must not be taken from them.
    expect_time(t, 2024, 1, 31, 23, 59, 59, row.ms, row.offset, row.utc);
    EXPECT_EQ(row.text, t.get());
  }
}

// The milliseconds are the fraction's digits, not a rounded float.
TEST(StringTime, MillisecondsFromTheFraction) {
  // Missing digits count as zeros and digits after the third are dropped: .5 is 500, .2519 is 251
  // and .0001 is 0. A float product could land just below the whole number and lose one.
  const struct {
    const char* fraction;
    int ms;
  } table[] = {
      {".5", 500},   {".25", 250},  {".251", 251}, {".123", 123}, {".001", 1},   {".009", 9},   {".999", 999},
      {".1", 100},   {".29", 290},  {".57", 570},  {".58", 580},  {".7", 700},   {".035", 35},  {".115", 115},
      {".2519", 251}, {".0001", 0}, {".9999", 999}, {".000", 0},  {".010", 10},  {".3", 300},   {".33", 330},
  };
  for (const auto& row : table) {
    // The fraction has to end properly at the end of the text, at a Z and at a sign.
    for (const char* suffix : {"", "Z", "+0100"}) {
      const std::string text = std::string("20240131235959") + row.fraction + suffix;
      GeneralizedTime t(text.c_str());
      EXPECT_EQ(row.ms, t.milliseconds) << text;
    }
  }
  // Every three-digit fraction.
  for (int ms = 0; ms < 1000; ++ms) {
    char text[32];
    // Padded to three digits, as 7 has to be written .007; .7 would mean 700.
    snprintf(text, sizeof text, "20240131235959.%03dZ", ms);
    GeneralizedTime t(text);
    ASSERT_EQ(ms, t.milliseconds) << text;
  }
}

// One object goes through all the calls, so each expectation builds on the ones before and their
// order matters.
TEST(StringTime, PartialAndOddTexts) {
  GeneralizedTime t(2000, 6, 15, 12, 30, 45, 500, 60, false);
  t.set("2024");  // only the year is there
  expect_time(t, 2024, 6, 15, 12, 30, 45, 500, 60, false);
  // The month is set, while the day keeps its 15 because the text ends before it.
  t.set("202402");
  EXPECT_EQ(2, t.month);
  EXPECT_EQ(15, t.day);
  t.set("20240303101010Z");
  // The Z sets isUtc, but the 500 milliseconds and the offset of 60 remain from the constructor.
  expect_time(t, 2024, 3, 3, 10, 10, 10, 500, 60, true);
  t.set("20240303101010");  // nothing clears isUtc or the offset
  EXPECT_TRUE(t.isUtc);
  EXPECT_EQ(60, t.offsetMinutes);
  t.set("20240303101010.");  // a period without digits leaves the milliseconds
  EXPECT_EQ(500, t.milliseconds);
  t.set("20240303101010+01x0");  // not a valid offset: left as it was
  EXPECT_EQ(60, t.offsetMinutes);
  t.set("");
  // Null is accepted like empty text and changes nothing.
  t.set(nullptr);
  expect_time(t, 2024, 3, 3, 10, 10, 10, 500, 60, true);
}

TEST(StringTime, Writing) {
  const struct {
    GeneralizedTime t;
    const char* text;
  } table[] = {
      {GeneralizedTime(2024, 1, 31, 23, 59, 59, 0, 0, false), "20240131235959"},
      {GeneralizedTime(2024, 1, 31, 23, 59, 59, 7, 0, false), "20240131235959.007"},
      {GeneralizedTime(2024, 1, 31, 23, 59, 59, 0, 90, false), "20240131235959+0130"},
      {GeneralizedTime(2024, 1, 31, 23, 59, 59, 0, -90, false), "20240131235959-0130"},
      {GeneralizedTime(2024, 1, 31, 23, 59, 59, 0, -30, false), "20240131235959-0030"},
      {GeneralizedTime(2024, 1, 31, 23, 59, 59, 0, 90, true), "20240131235959Z"},
      {GeneralizedTime(999, 1, 2, 3, 4, 5, 0, 0, false), "09990102030405"},
      {GeneralizedTime(2024, 1, 1, 0, 0, 0, 0, -2147483647 - 1, false), "20240101000000-3579139408"},
      // 100 hours and more: 99 hours and the rest as minutes while that fits.
      {GeneralizedTime(2024, 1, 1, 0, 0, 0, 0, 6000, false), "20240101000000+9960"},
      {GeneralizedTime(2024, 1, 1, 0, 0, 0, 0, -6038, false), "20240101000000-9998"},
      {GeneralizedTime(2024, 1, 1, 0, 0, 0, 0, 6039, false), "20240101000000+9999"},
  };
  // With 6000 minutes, 99 hours take 5940 and the other 60 go into the minute digits: +9960. The
  // last offset that fits this way is 5940 + 99 = 6039. The smallest int gives 35791394 hours and
  // 8 minutes, so its magnitude must not be computed by negating an int. isUtc wins over an offset
  // of 90, which is then not written.
  for (const auto& row : table) EXPECT_EQ(row.text, row.t.get());
}

// Every offset the text form can give (minute digits up to 99 included) is
// written so that reading the text gives it back.
TEST(StringTime, EveryReadableOffsetWritesBackUnchanged) {
  for (const char sign : {'+', '-'}) {
    // Starts at 1 because a zero offset is not written at all. The four digits are hours and
    // minutes, so 0190 means 60 + 90 = 150 minutes.
    for (int digits = 1; digits <= 9999; ++digits) {
      char text[32];
      snprintf(text, sizeof text, "20240131235959%c%04d", sign, digits);
      const GeneralizedTime t(text);
      const GeneralizedTime back(t.get().c_str());
      // Compares offsets and not the original text, since 150 minutes may be written as +0230.
      ASSERT_EQ(t.offsetMinutes, back.offsetMinutes) << text << " written " << t.get();
      ASSERT_EQ(t.get(), back.get()) << text;
    }
  }
}

TEST(StringTime, CalendarTime) {
  GeneralizedTime t(2024, 5, 5, 5, 5, 5, 123, 60, true);
  t.set_time_t(0);
  // The date and time are filled in as UTC; milliseconds, offset and isUtc keep their earlier
  // values.
  expect_time(t, 1970, 1, 1, 0, 0, 0, 123, 60, true);
  t.set_time_t(951782400);  // 2000-02-29
  // 951782400 seconds are 11016 days: 10957 up to the start of 2000 and 59 more, which is the leap
  // day.
  expect_time(t, 2000, 2, 29, 0, 0, 0, 123, 60, true);

  // Read back as local time, whatever the local zone.
  const char* tz = getenv("TZ");
  // Copied now, because setenv may invalidate the text that getenv returned; afterwards the
  // pointer is only tested for null.
  const std::string saved = tz ? tz : "";
  // Makes local time equal to UTC, so the expected number does not depend on the machine. tzset
  // has to follow each change for it to take effect.
  setenv("TZ", "UTC0", 1);
  tzset();
  // The offset of 60 does not shift the result.
  EXPECT_EQ(951782400, t.get_time_t());
  GeneralizedTime epoch(1970, 1, 1, 0, 0, 0, 0, 0, false);
  EXPECT_EQ(0, epoch.get_time_t());
  // A variable that was not set is removed again, since setting it to empty would not be the same
  // state.
  if (tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(StringTime, OrderingCopyAndSwap) {
  GeneralizedTime utc(2024, 1, 31, 23, 59, 59, 0, 0, true);
  GeneralizedTime local(2024, 1, 31, 23, 59, 59, 0, 0, false);
  // When the date and time fields are equal, a UTC value sorts after one that is not.
  EXPECT_GT(utc.do_compare(local), 0);
  EXPECT_LT(local.do_compare(utc), 0);
  GeneralizedTime plus(2024, 1, 31, 23, 59, 59, 0, 90, false);
  GeneralizedTime minus(2024, 1, 31, 23, 59, 59, 0, -90, false);
  // Offsets take no part in the order: these two compare equal although their offsets differ by
  // 180 minutes.
  EXPECT_EQ(0, plus.do_compare(minus));

  // In all rows but the last the earlier value has isUtc set, which alone would sort it later, so
  // the date and time fields must be compared first. The last row uses the extreme years, whose
  // difference does not fit an int.
  const struct {
    GeneralizedTime a, b;
  } earlier[] = {
      {GeneralizedTime(2023, 12, 31, 23, 59, 59, 999, 0, true), GeneralizedTime(2024, 1, 1, 0, 0, 0, 0, 0, false)},
      {GeneralizedTime(2024, 1, 31, 0, 0, 0, 0, 0, true), GeneralizedTime(2024, 2, 1, 0, 0, 0, 0, 0, false)},
      {GeneralizedTime(2024, 1, 1, 0, 0, 59, 0, 0, true), GeneralizedTime(2024, 1, 1, 0, 1, 0, 0, 0, false)},
      {GeneralizedTime(2024, 1, 1, 0, 0, 0, 1, 0, true), GeneralizedTime(2024, 1, 1, 0, 0, 0, 2, 0, false)},
      {GeneralizedTime(-2147483647 - 1, 1, 1, 0, 0, 0, 0, 0, false),
       GeneralizedTime(2147483647, 1, 1, 0, 0, 0, 0, 0, false)},
  };
  for (const auto& row : earlier) {
    EXPECT_LT(row.a.do_compare(row.b), 0) << row.a.get();
    EXPECT_GT(row.b.do_compare(row.a), 0) << row.a.get();
  }

  std::unique_ptr<AbstractData> c(plus.do_clone());
  GeneralizedTime& copy = dynamic_cast<GeneralizedTime&>(*c);
  EXPECT_EQ("20240131235959+0130", copy.get());
  // Swapping moves the offset and the isUtc flag along with the date and time, as both texts below
  // show.
  copy.swap(utc);
  EXPECT_EQ("20240131235959Z", copy.get());
  EXPECT_EQ("20240131235959+0130", utc.get());
}

}  // namespace
