// TIMESTAMP: its halves, text and display forms, comparisons, keys.
#include "timestamp_adt.h"

#include <charconv>
#include <cmath>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "numeric_compare.h"

namespace {
// The bytes of +0.0, which hashKey uses as the key of both zeros.
constexpr char kPositiveZero[8] = {};
constexpr double kDay = TimestampAdt::SecondsInADay;
}  // namespace

int TimestampAdt::setValue(const DateAdt& date, const TimeAdt& time) {
  // Whole days scaled to seconds plus the seconds of the day, in double: day 2 at one hour past
  // midnight gives 2 * kDay + 3600. getDateTime undoes this by division.
  value = static_cast<double>(date.getNumericValue()) * kDay +
          static_cast<double>(time.getNumericValue());
  return 0;
}

// A refused date or time returns before value is assigned, so the old timestamp stays.
int TimestampAdt::setValue(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, float s) {
  DateAdt date;
  TimeAdt time;
  if (int rc = date.setValue(y, mo, d)) return ADT_TRACE(rc);
  if (int rc = time.setValue(h, mi, s)) return ADT_TRACE(rc);
  return setValue(date, time);
}

// Fills date before time. halvesForText relies on that order: when only the time is refused, date
// already holds the right day.
int TimestampAdt::getDateTime(DateAdt& date, TimeAdt& time) const {
  // The negated test also catches NaN, for which both comparisons are false. The upper bound is
  // one past the last day, so that any time within the last day still passes.
  const double q = value / kDay;
  // Tested before the conversion: a day number outside the calendar, or no
  // number at all, has no 32-bit day.
  if (!(q >= DateAdt::kFirstDay && q < DateAdt::kLastDay + 1.0))
    return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const int32_t day = static_cast<int32_t>(q);
  // The remainder is taken in double and only then narrowed. Floats between 65536 and 131072 lie
  // 1/128 second apart, so a remainder just below kDay can round up to kDay itself.
  const float secs = static_cast<float>(value - day * kDay);
  if (int rc = date.setNumericValue(day)) return ADT_TRACE(rc);
  if (int rc = time.setNumericValue(secs)) return ADT_TRACE(rc);
  return 0;
}

void TimestampAdt::getTimestamp(int32_t& y, int32_t& mo, int32_t& d, int32_t& h, int32_t& mi,
                                float& s) const {
  DateAdt date;
  TimeAdt time;
  getDateTime(date, time);
  date.GetYMD(y, mo, d);
  time.GetHMS(h, mi, s);
}

// Gives the output forms their seconds as a plain float, because a TimeAdt would refuse a time
// rounded up to the full day. A value without a valid day leaves date as the caller made it and
// answers 0 seconds.
float TimestampAdt::halvesForText(DateAdt& date) const {
  TimeAdt time;
  const int rc = getDateTime(date, time);
  if (rc == adtINPUT_DATA_CORRUPT) {
    // The day split; the time of day rounded to 86402.
    return static_cast<float>(value - date.getNumericValue() * kDay);
  }
  return rc == 0 ? time.getNumericValue() : 0.0f;
}

int TimestampAdt::setNow() {
  DateAdt date;
  TimeAdt time;
  if (int rc = date.setToday()) return ADT_TRACE(rc);
  time.setNow();
  return setValue(date, time);
}

baseAdt* TimestampAdt::dupBaseType() { return newValue<TimestampAdt>(); }

int TimestampAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  // A null half counts as a new value's (day 0, midnight).
  DateAdt date;
  TimeAdt time;
  if (int rc = date.asciiToMem(r)) return ADT_TRACE(rc);
  if (int rc = r.dissimilar_elem_separator().read_close(r)) return ADT_TRACE(rc);
  if (int rc = time.asciiToMem(r)) return ADT_TRACE(rc);
  // Reached only when both halves and the separator have been read, so faulty text leaves the old
  // value.
  return setValue(date, time);
}

int TimestampAdt::adtMemToAscii(AsciiWriter& w, const char* text) {
  DateAdt date;
  const float secs = halvesForText(date);
  if (int rc = date.memToAscii(w, text)) return ADT_TRACE(rc);
  if (int rc = w.dissimilar_elem_separator().write_close(w)) return ADT_TRACE(rc);
  // Written from the float, not through a TimeAdt, so a rounded-up time still gets its text.
  if (int rc = TimeAdt::writeText(w, secs)) return ADT_TRACE(rc);
  return 0;
}

namespace {
// "y-m-d" then sep then the time into out (room for 96), its length.
int formatStamp(const DateAdt& date, int32_t h, int32_t mi, float s, const char* sep, bool pad,
                char* out) {
  // Puts no NUL after the text; a caller that needs one adds it at the returned length.
  int32_t y = 0, mo = 0, d = 0;
  date.GetYMD(y, mo, d);
  int n = DateAdt::formatYMD(y, mo, d, out);
  for (const char* p = sep; *p != '\0'; ++p) out[n++] = *p;
  return n + TimeAdt::formatHMS(h, mi, s, pad, out + n);
}
}  // namespace

int TimestampAdt::print(const char* label) {
  DateAdt date;
  int32_t h, mi;
  float s;
  TimeAdt::textParts(halvesForText(date), h, mi, s);
  char text[96];
  // formatStamp fills text first, then its length is the index where the NUL goes.
  text[formatStamp(date, h, mi, s, " : ", false, text)] = '\0';
  return printLine(label, text);
}

int TimestampAdt::memToPGStr(char* buf, int32_t len, bool) {
  DateAdt date;
  int32_t h, mi;
  float s;
  TimeAdt::textParts(halvesForText(date), h, mi, s);
  char text[96];
  const int n = formatStamp(date, h, mi, s, ":", true, text);
  return putDisplayString(buf, len, text, static_cast<size_t>(n));
}

bool TimestampAdt::relate(const baseAdt& o, Relation r) const {
  // Another type is left to foreignRelation, while compare refuses it and leaves result untouched.
  if (!isA<TimestampAdt>(o)) return foreignRelation(o, r, false);
  return plainRelation(value, static_cast<const TimestampAdt&>(o).value, r);
}

int TimestampAdt::compare(baseAdt& o, int& result) {
  if (!isA<TimestampAdt>(o)) return ADT_SAVE_ERROR(adtFAILURE);
  const double b = static_cast<const TimestampAdt&>(o).value;
  result = value < b ? -1 : (value == b ? 0 : 1);
  return 0;
}

int TimestampAdt::hashKey(AdtKey& key) {
  // -0.0 and +0.0 compare equal but differ in their sign bit. Equal values need equal keys, so
  // both take the key of +0.0.
  if (value == 0.0) {
    key.set(kKeyType, kWidth, kPositiveZero, false);
    return 0;
  }
  return FixedWidthAdt::hashKey(key);
}

int TimestampAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  if (in.funcId() == AdtInfo::_internal_size) return answerInternalSize(*this, result);
  return baseAdt::invoke(in, result, services);
}
