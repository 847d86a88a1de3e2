// TIMESTAMP (TimestampAdt): a date and a time of day in one double, the
// DATE day number times 86403 plus the TIME seconds. A day spans 86403
// units, so a time of day (0 to 86402, leap seconds included) stays inside
// its day and the number orders chronologically; the difference of two
// numbers is not the elapsed time (each midnight between them adds 3). The
// text form is a DATE text, ";" and a TIME text.
#pragma once

#include <cstdint>

#include "date_adt.h"
#include "fixed_width_adt.h"
#include "time_adt.h"

class AsciiReader;
class AsciiWriter;

class TimestampAdt : public FixedWidthAdt<double> {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_TimestampAdt;
  static constexpr const char* kSuffix = "TimestampAdt";
  static constexpr int32_t SecondsInADay = 86403;

  TimestampAdt() : FixedWidthAdt(0.0) {}

  // day number * 86403 + the time's seconds, without a validity test.
  int setValue(const DateAdt& date, const TimeAdt& time);
  // 0, adtCORRUPT_ADT_DATA (invalid date) or adtINPUT_DATA_CORRUPT (invalid
  // time); the value unchanged on an error.
  int setValue(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, float s);
  // The date and time halves; a day outside the calendar (a NaN or an
  // infinity included) is adtCORRUPT_ADT_DATA with both left as they were, a
  // time of day that does not split is adtINPUT_DATA_CORRUPT.
  int getDateTime(DateAdt& date, TimeAdt& time) const;
  // The calendar parts; a half that does not split gives a new value's parts
  // (day 0, -1-12-31; midnight).
  void getTimestamp(int32_t& y, int32_t& mo, int32_t& d, int32_t& h, int32_t& mi, float& s) const;
  // Today's UTC date and the time of day in whole seconds.
  int setNow();
  double getNumericValue() const { return value; }

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  baseAdt* dupBaseType() override;
  int getInternalSize(float& size) override { return baseAdt::getInternalSize(size); }
  // The common text y-m-d;h:m:s is read in one pass over the reader's
  // buffered bytes; any other text, and one cut by the end of those bytes,
  // half by half.
  int adtAsciiToMem(AsciiReader& r) override;
  // The text read half by half through DATE's and TIME's own readers, which
  // is what adtAsciiToMem answers for every text, errors included.
  int readByHalves(AsciiReader& r);
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  int print(const char* label) override;
  // "%d-%d-%d:%02d:%02d:%02.3f".
  int memToPGStr(char* buf, int32_t len, bool flag) override;

  // Another TIMESTAMP only (else adtFAILURE recorded).
  int compare(baseAdt& o, int& result) override;
  // The stored bytes, -0.0 taken as +0.0.
  int hashKey(AdtKey& key) override;
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

 private:
  bool relate(const baseAdt& o, Relation r) const override;
  // The date and the seconds of the day for the text forms: day 0 (a new
  // value's) with its seconds; a day outside the calendar gives a new
  // value's (day 0, midnight); a time of day that rounds to 86402 is kept,
  // for TIME's text of it.
  float halvesForText(DateAdt& date) const;
  int readHalves(AsciiReader& r);
  // Takes y-m-d;h:m: in place where the halves' readers would take exactly
  // those bytes and find a valid date, and reads the rest through TIME's
  // reader of the seconds on; rc is the answer. False, with nothing taken,
  // for any other text.
  bool readInPlace(AsciiReader& r, int& rc);
};
