// TIME (TimeAdt): a time of day as single-precision seconds since midnight,
// 0 to 86402 (seconds 60 and 61 of a minute are leap seconds). The text form
// is hours[:minutes[:seconds]] with an optional AM or PM, or the word NOW
// (the current UTC time in whole seconds). A TIME hashes and sorts but is
// never the key of a B+-tree.
#pragma once

#include <cstdint>

#include "fixed_width_adt.h"

class AsciiReader;
class AsciiWriter;

class TimeAdt : public FixedWidthAdt<float> {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_TimeAdt;
  static constexpr const char* kSuffix = "TimeAdt";
  // The largest number of seconds a value holds: 23:59:61.996 and later
  // round to it in single precision.
  static constexpr float kLastSecond = 86402.0f;

  TimeAdt() : FixedWidthAdt(0.0f) {}

  static bool validTime(int32_t h, int32_t m, float s);
  // 0, or adtINPUT_DATA_CORRUPT (recorded) for an invalid time, the value
  // unchanged. seconds = (s + 60m) + 3600h in single precision, in that order.
  int setValue(int32_t h, int32_t m, float s);
  // The text after the colon before a time's seconds: the seconds, blanks
  // and an AM or PM, which with h and m make v (unchanged on an error). The
  // reader of TIME's text ends here, and so does TIMESTAMP's in-place one.
  static int readSecondsOn(AsciiReader& r, int32_t h, int32_t m, float& v);
  // 0, or adtINPUT_DATA_CORRUPT when v does not split into a valid time.
  int setNumericValue(float v);
  float getNumericValue() const { return value; }
  // The parts of v (hour 23 and minute 59 keep the day's last moments);
  // false, the outputs unchanged, for v outside 0 to 86402 or a NaN, which
  // no valid time holds.
  static bool GetHMS(float v, int32_t& h, int32_t& m, float& s);
  bool GetHMS(int32_t& h, int32_t& m, float& s) const { return GetHMS(value, h, m, s); }
  // The calendar clock's UTC time of day in whole seconds.
  void setNow();

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  baseAdt* dupBaseType() override;
  int getInternalSize(float& size) override { return baseAdt::getInternalSize(size); }
  int adtAsciiToMem(AsciiReader& r) override;
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  int print(const char* label) override;
  // "%02d:%02d:%02.3f" of hours, minutes and seconds.
  int memToPGStr(char* buf, int32_t len, bool flag) override;

  // Another TIME only (else adtFAILURE recorded).
  int compare(baseAdt& o, int& result) override;

  // Not a B+-tree key: the base refusals.
  bool isBTreeIndexable() const override { return false; }
  int getIndexType(char* buf, int32_t len) const override {
    return baseAdt::getIndexType(buf, len);
  }
  int indexKey(AdtKey& key) const override { return baseAdt::indexKey(key); }
  // The stored bytes as an integer key, -0.0 taken as +0.0 (they are equal).
  int hashKey(AdtKey& key) override;

  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  // The parts v is written as in text: those of GetHMS, except that 86402
  // (23:59:62, which no TIME reads) is 23:59:61.99609375, which reads back
  // to 86402; 0:0:0 for a number that does not split.
  static void textParts(float v, int32_t& h, int32_t& m, float& s);
  // v's text form, bracketed as TIME's.
  static int writeText(AsciiWriter& w, float v);

  // "h:m:s" with the seconds as %g of six digits into out (room for 48),
  // its length; pad gives the display form's two-digit hours and minutes and
  // three decimals.
  static int formatHMS(int32_t h, int32_t m, float s, bool pad, char* out);

 private:
  bool relate(const baseAdt& o, Relation r) const override;
  // Stored seconds outside 0 to 86402, a NaN included, are damaged data.
  bool holdable(float v) const override { return v >= 0.0f && v <= kLastSecond; }
};
