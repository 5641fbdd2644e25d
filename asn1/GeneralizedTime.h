// The ASN.1 GeneralizedTime value, kept as its calendar numbers.
//
// Text form: YYYYMMDDhhmmss, then ".fff" when milliseconds is not 0, then Z
// when isUtc, else +hhmm/-hhmm when offsetMinutes is not 0.
#ifndef MOLVANE_ASN1_GENERALIZEDTIME_H
#define MOLVANE_ASN1_GENERALIZEDTIME_H

#include <ctime>
#include <string>

#include "asn1/AbstractData.h"

namespace ASN1 {

class GeneralizedTime : public AbstractData, public detail::Allocator<GeneralizedTime> {
 public:
  explicit GeneralizedTime(const void* info = &theInfo);
  explicit GeneralizedTime(const char* text);
  GeneralizedTime(int year, int month, int day, int hour, int minute, int second, int milliseconds,
                  int offsetMinutes, bool isUtc);
  GeneralizedTime(const GeneralizedTime&) = default;
  // Copies the nine members; the description stays.
  GeneralizedTime& operator=(const GeneralizedTime& other);
  void swap(GeneralizedTime& other);

  // Reads the text form; numbers missing from the text keep their values.
  void set(const char* text);
  std::string get() const;
  // The members read as local time (milliseconds, offset and isUtc ignored).
  time_t get_time_t() const;
  // Date and time of day from t in UTC; milliseconds, offset and isUtc stay.
  void set_time_t(time_t t);
  // Year from 1, month 1..12, day 1..31, hour 0..24, minute and second
  // 0..59, offset -720..720 minutes.
  bool isStrictlyValid() const;

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);
  static const InfoType theInfo;

  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t milliseconds;
  int32_t offsetMinutes;  // local time minus UTC
  bool isUtc;
};

}  // namespace ASN1

#endif
