/*
 * Converts a calendar date and time to and from text and time_t by way of nine plain members. Text
 * goes through set() into the members, and get() writes it back in the same layout. set() stores
 * numbers without a range check; isStrictlyValid() is the separate test for that, to be called
 * when it matters.
 */
#include "asn1/GeneralizedTime.h"

#include <cstdio>
#include <cstring>

#include "asn1/Clone.h"

namespace ASN1 {

const AbstractData::InfoType GeneralizedTime::theInfo = {&GeneralizedTime::create, 24};

AbstractData* GeneralizedTime::create(const void* info) { return new GeneralizedTime(info); }

GeneralizedTime::GeneralizedTime(const void* info)
    : AbstractData(info),
      year(1),
      month(1),
      day(1),
      hour(0),
      minute(0),
      second(0),
      milliseconds(0),
      offsetMinutes(0),
      isUtc(false) {}

// Delegating first gives each member a value that isStrictlyValid() accepts, so a null or short
// text leaves usable defaults: "2024" yields 1 January 2024, 00:00:00.
GeneralizedTime::GeneralizedTime(const char* text) : GeneralizedTime(&theInfo) { set(text); }

GeneralizedTime::GeneralizedTime(int year_, int month_, int day_, int hour_, int minute_, int second_,
                                 int milliseconds_, int offsetMinutes_, bool isUtc_)
    : AbstractData(&theInfo),
      year(year_),
      month(month_),
      day(day_),
      hour(hour_),
      minute(minute_),
      second(second_),
      milliseconds(milliseconds_),
      offsetMinutes(offsetMinutes_),
      isUtc(isUtc_) {}

GeneralizedTime& GeneralizedTime::operator=(const GeneralizedTime& o) {
  year = o.year;
  month = o.month;
  day = o.day;
  hour = o.hour;
  minute = o.minute;
  second = o.second;
  milliseconds = o.milliseconds;
  offsetMinutes = o.offsetMinutes;
  isUtc = o.isUtc;
  return *this;
}

// Both assignments copy just the nine members, so each object keeps its own description.
void GeneralizedTime::swap(GeneralizedTime& o) {
  GeneralizedTime tmp(*this);
  *this = o;
  o = tmp;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void GeneralizedTime::set(const char* text) {
  if (text == nullptr) return;
  int n[6];
  int* member[6] = {&year, &month, &day, &hour, &minute, &second};
  const int got = std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
  // Only the numbers that were read are stored; for an empty text sscanf returns EOF, which is
  // negative, and the loop does not run.
  for (int i = 0; i < got && i < 6; ++i) *member[i] = n[i];

  const size_t len = std::strlen(text);
  // The fraction is read digit by digit: the first three digits are the
  // milliseconds (missing ones count as 0), later ones are dropped.
  if (len > 14 && text[14] == '.' && is_digit(text[15])) {
    int ms = 0;
    const char* p = text + 15;
    for (int i = 0; i < 3; ++i) {
      ms *= 10;
      // p stays put at a non-digit while ms still grows tenfold: ".5" gives 5, 50, 500, and
      // ".0456" gives 45.
      if (is_digit(*p)) ms += *p++ - '0';
    }
    milliseconds = ms;
  }

  if (len > 0 && text[len - 1] == 'Z') {
    isUtc = true;
  } else if (len >= 5 && (text[len - 5] == '+' || text[len - 5] == '-')) {
    const char* p = text + len - 4;
    if (is_digit(p[0]) && is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3])) {
      // "+0530" gives (0 * 10 + 5) * 60 + 3 * 10 + 0 = 330 minutes, and "-0530" gives -330.
      const int total = ((p[0] - '0') * 10 + (p[1] - '0')) * 60 + (p[2] - '0') * 10 + (p[3] - '0');
      offsetMinutes = text[len - 5] == '-' ? -total : total;
    }
  }
}

std::string GeneralizedTime::get() const {
  // Six 32-bit numbers take at most 11 characters each, 66 in all, so buf holds the whole text and
  // n is its true length.
  char buf[160];
  int n = std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
  std::string text(buf, static_cast<size_t>(n));
  if (milliseconds != 0) {
    n = std::snprintf(buf, sizeof buf, ".%03d", milliseconds);
    text.append(buf, static_cast<size_t>(n));
  }
  if (isUtc) {
    text += 'Z';
  } else if (offsetMinutes != 0) {
    // Widened before negating because INT32_MIN has no positive counterpart in 32 bits.
    const int64_t a = offsetMinutes < 0 ? -int64_t(offsetMinutes) : int64_t(offsetMinutes);
    int64_t hours = a / 60;
    // set() reads two hour and two minute digits, so up to 99:99; an offset
    // of 100 hours or more that still fits is written as 99 hours and the
    // remaining 60 to 99 minutes, which reads back unchanged.
    if (hours > 99 && a - 99 * 60 <= 99) hours = 99;
    // An offset of 6000 minutes is 100 hours; 6000 - 5940 leaves 60, so it is written +9960, which
    // set() reads as 99 * 60 + 60 = 6000.
    n = std::snprintf(buf, sizeof buf, "%c%02lld%02lld", offsetMinutes < 0 ? '-' : '+',
                      static_cast<long long>(hours), static_cast<long long>(a - hours * 60));
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

time_t GeneralizedTime::get_time_t() const {
  // Smaller numbers would overflow in the subtractions below; -1 is also what mktime returns on
  // failure.
  if (year < INT32_MIN + 1900 || month < INT32_MIN + 1) return time_t(-1);
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // let the conversion decide daylight saving
  return mktime(&tm);
}

void GeneralizedTime::set_time_t(time_t t) {
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) return;
  year = tm.tm_year + 1900;
  month = tm.tm_mon + 1;
  day = tm.tm_mday;
  hour = tm.tm_hour;
  minute = tm.tm_min;
  second = tm.tm_sec;
}

// Compares the numbers as written, without converting to UTC; when all seven are equal, a value
// without isUtc sorts before one with it. The cast is unchecked, so other must be a
// GeneralizedTime.
int GeneralizedTime::do_compare(const AbstractData& other) const {
  const GeneralizedTime& o = static_cast<const GeneralizedTime&>(other);
  const int32_t a[7] = {year, month, day, hour, minute, second, milliseconds};
  const int32_t b[7] = {o.year, o.month, o.day, o.hour, o.minute, o.second, o.milliseconds};
  for (int i = 0; i < 7; ++i)
    if (a[i] != b[i]) return detail::sign_of_compare(a[i], b[i]);
  return int(isUtc) - int(o.isUtc);
}

AbstractData* GeneralizedTime::do_clone() const { return detail::clone_via_create(*this); }
bool GeneralizedTime::do_accept(Visitor& v) { return v.do_visit(*this); }
bool GeneralizedTime::do_accept(ConstVisitor& v) const { return v.do_visit(*this); }

bool GeneralizedTime::isStrictlyValid() const {
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 24 &&
         minute >= 0 && minute <= 59 && second >= 0 && second <= 59 && offsetMinutes >= -720 &&
         offsetMinutes <= 720;
}

}  // namespace ASN1
