// DATE (DateAdt): a day of the proleptic Gregorian calendar, years 1 to 9999,
// held as its day number (0001-01-01 is day 1, 9999-12-31 day 3652059). A
// new value holds day 0, which writes as -1-12-31; the text form is
// year-month-day or the word TODAY (the current UTC date).
#pragma once

#include <cstdint>

#include "fixed_width_adt.h"
#include "numeric_compare.h"

class AsciiReader;
class AsciiWriter;

// The year that holds day n (n of 0 or less gives a year below 1).
int32_t daysToYear(int32_t n);

// The answer of the calendar types' comparisons with a value of a type they
// do not compare with: always false. An ordering (or "not equal") asked of
// such a value is a caller's fault, recorded as adtFAILURE; a REAL is
// answered false quietly when quietReal is set.
bool foreignRelation(const baseAdt& o, Relation r, bool quietReal);

class DateAdt : public FixedWidthAdt<int32_t> {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_DateAdt;
  static constexpr const char* kSuffix = "Date";
  static constexpr int32_t kFirstDay = 1;
  static constexpr int32_t kLastDay = 3652059;
  // Month lengths by month number, February without its leap day; entry 0
  // stands for no month.
  static const int32_t MonthDays[13];

  DateAdt() : FixedWidthAdt(0) {}

  static bool isLeapYear(int32_t y);
  static bool validDate(int32_t y, int32_t m, int32_t d);
  // The day number of y-m-d, or 0 (no calendar day's) when it is no date.
  static int32_t dayNumber(int32_t y, int32_t m, int32_t d);
  // 0, or adtCORRUPT_ADT_DATA (recorded) for a date outside the calendar,
  // the value unchanged.
  int setValue(int32_t y, int32_t m, int32_t d);
  // Day n of 1 to 3652059, else adtCORRUPT_ADT_DATA and the value unchanged.
  int setNumericValue(int32_t n);
  int32_t getNumericValue() const { return value; }
  // The calendar date of day n, for n of 0 (-1-12-31) to 3652059; any other
  // day number is refused with adtCORRUPT_ADT_DATA before a month is looked
  // up, the outputs unchanged.
  static int GetYMD(int32_t n, int32_t& y, int32_t& m, int32_t& d);
  int GetYMD(int32_t& y, int32_t& m, int32_t& d) const { return GetYMD(value, y, m, d); }
  // Today's UTC date from the calendar clock.
  int setToday();

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  baseAdt* dupBaseType() override;
  // DATE keeps the base answer: it has no internal size of its own.
  int getInternalSize(float& size) override { return baseAdt::getInternalSize(size); }
  // y-m-d of a calendar day, TODAY, or -1-12-31, the text of the never-set
  // day 0 that adtMemToAscii writes.
  int adtAsciiToMem(AsciiReader& r) override;
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  int print(const char* label) override;
  // "%d-%d-%d" of year, month and day.
  int memToPGStr(char* buf, int32_t len, bool flag) override;

  // The six comparisons decide here, without a second dispatch through
  // relate: a DATE is compared on every row of a scan or a sort.
  bool equal(const baseAdt& o) const final { return DateAdt::relate(o, Relation::eq); }
  bool notEqual(const baseAdt& o) const final { return DateAdt::relate(o, Relation::ne); }
  bool lessThan(const baseAdt& o) const final { return DateAdt::relate(o, Relation::lt); }
  bool lessOrEqual(const baseAdt& o) const final { return DateAdt::relate(o, Relation::le); }
  bool greaterThan(const baseAdt& o) const final { return DateAdt::relate(o, Relation::gt); }
  bool greaterOrEqual(const baseAdt& o) const final { return DateAdt::relate(o, Relation::ge); }
  // Another DATE only (else adtFAILURE recorded).
  int compare(baseAdt& o, int& result) override;
  // GETINTERNALSIZE (answers the base's refusal); the rest goes to the
  // registry's switch.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  // The text of y-m-d into out (room for 24), its length.
  static int formatYMD(int32_t y, int32_t m, int32_t d, char* out);

 private:
  bool relate(const baseAdt& o, Relation r) const override {
    // The usual case, one descriptor for the class, answers without a call
    // or a stack frame; every other case is decided out of line.
    if (&typeid(o) == &typeid(DateAdt)) [[likely]]
      return plainRelation(value, static_cast<const DateAdt&>(o).value, r);
    return relateOther(o, r);
  }
  // relate for a descriptor other than the class's own: the class by its
  // name, else another type.
  [[gnu::noinline, gnu::cold]] bool relateOther(const baseAdt& o, Relation r) const;
  // Day n is one a value may hold: the never-set day 0 or a calendar day.
  static bool inCalendar(int32_t n) { return n >= 0 && n <= kLastDay; }
  // A stored day number outside 0 to 3652059 is damaged data.
  bool holdable(int32_t n) const override { return inCalendar(n); }
};
