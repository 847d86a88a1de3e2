// DATE: calendar arithmetic, text and display forms, comparisons.
#include "date_adt.h"

#include <charconv>
#include <cstdlib>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "calendar_clock.h"
#include "numeric_compare.h"

const int32_t DateAdt::MonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

constexpr AsciiStream::Delimiter kDash('-');

// The separator after a year or a month: taken at once when it follows the
// number, else read as the delimiter (white space before it, or the
// reader's error).
int readDash(AsciiReader& r) {
  if (r.looking_at('-')) {
    r.get_char();
    return 0;
  }
  return kDash.read_close(r);
}

// Days before 1 January of year y + 1 counted from day 1 of year 1 (y >= 0).
int32_t daysBeforeYear(int32_t y) { return 365 * y + y / 4 - y / 100 + y / 400; }

int32_t monthLength(int32_t y, int32_t m) {
  return m == 2 && DateAdt::isLeapYear(y) ? 29 : DateAdt::MonthDays[m];
}

}  // namespace

int32_t daysToYear(int32_t n) {
  const int32_t q400 = n / 146097;
  int32_t r = n % 146097;
  const int32_t q100 = r / 36524;
  r %= 36524;
  const int32_t q4 = r / 1461;
  r %= 1461;
  int32_t q1 = r / 365;
  if (r % 365 != 0) ++q1;
  return 400 * q400 + 100 * q100 + 4 * q4 + q1;
}

bool foreignRelation(const baseAdt& o, Relation r, bool quietReal) {
  if (r == Relation::eq) return false;
  if (quietReal && typeOf(o) == AdtInfo::_RealAdt) return false;
  ADT_SAVE_ERROR(adtFAILURE);
  return false;
}

bool DateAdt::isLeapYear(int32_t y) {
  const int32_t a = y < 0 ? -y : y;
  return a % 4 == 0 && (a % 100 != 0 || a % 400 == 0);
}

bool DateAdt::validDate(int32_t y, int32_t m, int32_t d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  return d <= monthLength(y, m);
}

namespace {
// The day number of y-m-d, or 0. Inlined where a text is read, for every
// value.
[[gnu::always_inline]] inline int32_t dayOf(int32_t y, int32_t m, int32_t d) {
  if (!DateAdt::validDate(y, m, d)) return 0;
  // The days of the months before m, February without its leap day.
  static constexpr int32_t kDaysBeforeMonth[13] = {0,   0,   31,  59,  90,  120, 151,
                                                   181, 212, 243, 273, 304, 334};
  int32_t n = daysBeforeYear(y - 1) + kDaysBeforeMonth[m] + d;
  if (m > 2 && DateAdt::isLeapYear(y)) ++n;
  return n;
}
}  // namespace

int32_t DateAdt::dayNumber(int32_t y, int32_t m, int32_t d) { return dayOf(y, m, d); }

int DateAdt::setValue(int32_t y, int32_t m, int32_t d) {
  const int32_t n = dayOf(y, m, d);
  if (n == 0) {
    // The error's row speaks of stored data; the explanation says what the
    // statement or the file gave.
    ExplainError() << y << "-" << m << "-" << d
                   << " is no date (years 1 to 9999, months 1 to 12, the month's days)";
    return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  }
  value = n;
  return 0;
}

int DateAdt::GetYMD(int32_t n, int32_t& y, int32_t& m, int32_t& d) {
  // Beyond these bounds the year arithmetic overflows and the day of the
  // year may leave the month table; no value set here holds such a day.
  if (!inCalendar(n)) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  int32_t year = daysToYear(n);
  int32_t day;
  if (year >= 1) {
    day = n - daysBeforeYear(year - 1);
  } else {
    // Day 0 only: the last day of year -1.
    --year;
    day = n + daysBeforeYear(-year);
  }
  // The days before each month of a common and of a leap year (entry 13 is
  // the whole year). Day `day` of the year (1 to 366) lies in month
  // ceil(day / 32) or the next one, as no month is longer than 31 days.
  static constexpr int32_t kBefore[2][14] = {
      {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
      {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
  const int32_t* before = kBefore[isLeapYear(year) ? 1 : 0];
  int32_t month = (day + 31) / 32;
  if (month < 12 && day > before[month + 1]) ++month;
  y = year;
  m = month;
  d = day - before[month];
  return 0;
}

int DateAdt::setNumericValue(int32_t n) {
  if (n < kFirstDay || n > kLastDay) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  value = n;
  return 0;
}

int DateAdt::setToday() {
  std::tm tm{};
  if (!calendar_clock::nowUtc(tm)) return ADT_SAVE_ERROR(adtFAILURE);
  if (int rc = setValue(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)) return ADT_TRACE(rc);
  return 0;
}

baseAdt* DateAdt::dupBaseType() { return newValue<DateAdt>(); }

int DateAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  if (r.looking_at('T') || r.looking_at('t')) {
    char word[5];
    for (char& c : word) {
      const int got = r.get_char();
      if (got < 0) {
        r.set_error(adtINPUT_DATA_CORRUPT) << "Unexpected End-of-file";
        return ADT_TRACE(adtINPUT_DATA_CORRUPT);
      }
      c = static_cast<char>(got);
    }
    static constexpr char kToday[] = "TODAY";
    for (int i = 0; i < 5; ++i)
      if ((word[i] & ~0x20) != kToday[i]) return ADT_SAVE_ERROR(adtINPUT_DATA_CORRUPT);
    if (int rc = setToday()) return ADT_TRACE(rc);
    return 0;
  }
  int y = 0, m = 0, d = 0;
  if (int rc = r.read_integer(y, AsciiStream::none, false)) return ADT_TRACE(rc);
  if (int rc = readDash(r)) return ADT_TRACE(rc);
  if (int rc = r.read_integer(m, AsciiStream::none, false)) return ADT_TRACE(rc);
  if (int rc = readDash(r)) return ADT_TRACE(rc);
  if (int rc = r.read_integer(d, AsciiStream::none, false)) return ADT_TRACE(rc);
  // Day 0 converts to the last day of year -1, as it is written.
  if (y == -1 && m == 12 && d == 31) {
    value = 0;
    return 0;
  }
  if (int rc = setValue(y, m, d)) return ADT_TRACE(rc);
  return 0;
}

int DateAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, kSuffix);
  int32_t y = 0, m = 0, d = 0;
  if (int rc = GetYMD(y, m, d)) return ADT_TRACE(rc);
  if (!w.has_sink()) {
    w.set_error(adtINPUT_DATA_CORRUPT) << "Error writing a date";
    return adtINPUT_DATA_CORRUPT;
  }
  char text[40];
  w.put_chars(text, formatYMD(y, m, d, text));
  return 0;
}

namespace {
// v in decimal at p, the end; a month or a day (below 100) without a call.
char* putNumber(char* p, int32_t v) {
  if (static_cast<uint32_t>(v) >= 100) return std::to_chars(p, p + 11, v).ptr;
  if (v >= 10) *p++ = static_cast<char>('0' + v / 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}
}  // namespace

int DateAdt::formatYMD(int32_t y, int32_t m, int32_t d, char* out) {
  char* p = std::to_chars(out, out + 11, y).ptr;
  *p++ = '-';
  p = putNumber(p, m);
  *p++ = '-';
  p = putNumber(p, d);
  return static_cast<int>(p - out);
}

int DateAdt::print(const char* label) {
  int32_t y = 0, m = 0, d = 0;
  if (int rc = GetYMD(y, m, d)) return ADT_TRACE(rc);
  char text[40];
  text[formatYMD(y, m, d, text)] = '\0';
  return printLine(label, text);
}

int DateAdt::memToPGStr(char* buf, int32_t len, bool) {
  int32_t y = 0, m = 0, d = 0;
  if (int rc = GetYMD(y, m, d)) return ADT_TRACE(rc);
  char text[40];
  return putDisplayString(buf, len, text, static_cast<size_t>(formatYMD(y, m, d, text)));
}

bool DateAdt::relateOther(const baseAdt& o, Relation r) const {
  if (!isA<DateAdt>(o)) return foreignRelation(o, r, true);
  return plainRelation(value, static_cast<const DateAdt&>(o).value, r);
}

int DateAdt::compare(baseAdt& o, int& result) {
  if (!isA<DateAdt>(o)) return ADT_SAVE_ERROR(adtFAILURE);
  const int32_t b = static_cast<const DateAdt&>(o).value;
  result = value < b ? -1 : (value == b ? 0 : 1);
  return 0;
}

int DateAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  if (in.funcId() == AdtInfo::_internal_size) return answerInternalSize(*this, result);
  return baseAdt::invoke(in, result, services);
}
