// TIMESTAMP: its halves, text and display forms, comparisons, keys.
#include "timestamp_adt.h"

#include <charconv>
#include <cmath>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "numeric_compare.h"

namespace {
constexpr char kPositiveZero[8] = {};
constexpr double kDay = TimestampAdt::SecondsInADay;
}  // namespace

int TimestampAdt::setValue(const DateAdt& date, const TimeAdt& time) {
  value = static_cast<double>(date.getNumericValue()) * kDay +
          static_cast<double>(time.getNumericValue());
  return 0;
}

int TimestampAdt::setValue(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, float s) {
  DateAdt date;
  TimeAdt time;
  if (int rc = date.setValue(y, mo, d)) return ADT_TRACE(rc);
  if (int rc = time.setValue(h, mi, s)) return ADT_TRACE(rc);
  return setValue(date, time);
}

int TimestampAdt::getDateTime(DateAdt& date, TimeAdt& time) const {
  const double q = value / kDay;
  // Tested before the conversion: a day number outside the calendar, or no
  // number at all, has no 32-bit day.
  if (!(q >= DateAdt::kFirstDay && q < DateAdt::kLastDay + 1.0))
    return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const int32_t day = static_cast<int32_t>(q);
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

float TimestampAdt::halvesForText(DateAdt& date) const {
  // The day of a new value, day 0, has its time of day too: the text
  // -1-12-31;h:m:s reads back to it.
  if (value > 0.0 && value < kDay) return static_cast<float>(value);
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
  int rc = 0;
  if (readInPlace(r, rc)) return rc;
  return ADT_TRACE(readHalves(r));
}

int TimestampAdt::readByHalves(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  return ADT_TRACE(readHalves(r));
}

int TimestampAdt::readHalves(AsciiReader& r) {
  // A null half counts as a new value's (day 0, midnight).
  DateAdt date;
  TimeAdt time;
  if (int rc = date.asciiToMem(r)) return ADT_TRACE(rc);
  const AsciiStream::Delimiter& sep = r.dissimilar_elem_separator();
  if (int rc = sep.read_close(r)) {
    ExplainError e;
    e << "a TIMESTAMP is its date, ";
    if (sep.is_single_char())
      e << "'" << sep.character() << "'";
    else
      e << "a separator";
    e << " and its time of day";
    return ADT_TRACE(rc);
  }
  if (int rc = time.asciiToMem(r)) return ADT_TRACE(rc);
  return setValue(date, time);
}

namespace {
bool isDigit(char c) { return static_cast<unsigned>(c - '0') < 10; }

// One to nine digits at p and the byte stop after them, before e: n is the
// number (nine digits always fit) and the answer the byte after stop; null
// for anything else. The integer reader takes such digits in place alike.
const char* digitsThen(const char* p, const char* e, char stop, int& n) {
  const char* b = p;
  int v = 0;
  while (p < e && p - b < 9 && isDigit(*p)) v = v * 10 + (*p++ - '0');
  if (p == b || p == e || *p != stop) return nullptr;
  n = v;
  return p + 1;
}
}  // namespace

bool TimestampAdt::readInPlace(AsciiReader& r, int& rc) {
  const char* b;
  const char* e;
  if (!r.buffered(b, e)) return false;
  // What the halves' readers would do with the scanned bytes: a half that
  // begins with a digit has no blanks to skip and is no null word when the
  // word does not begin with one; a DATE or TIME beginning with a digit is
  // no TODAY or NOW; a number of at most nine digits followed by no digit is
  // taken whole; a dash or colon right after a number is taken at once; and
  // a separator of one character, neither a blank nor a digit, right after
  // the day is taken at once. No byte scanned is a line end.
  const AsciiStream::Delimiter& sep = r.dissimilar_elem_separator();
  const AsciiStream::Delimiter& null = r.null_value();
  if (!sep.is_single_char() || AsciiReader::is_space(sep.character()) || isDigit(sep.character()))
    return false;
  if (!null.is_string() || null.text()[0] == '\0' || isDigit(null.text()[0])) return false;
  int y, mo, d, h, mi;
  const char* p = b;
  if ((p = digitsThen(p, e, '-', y)) == nullptr || (p = digitsThen(p, e, '-', mo)) == nullptr ||
      (p = digitsThen(p, e, sep.character(), d)) == nullptr ||
      (p = digitsThen(p, e, ':', h)) == nullptr || (p = digitsThen(p, e, ':', mi)) == nullptr)
    return false;
  // A date that is none stops the date's reader before the separator.
  const int32_t day = DateAdt::dayNumber(y, mo, d);
  if (day == 0) return false;
  r.take_buffered(p - b);
  float secs = 0;
  {
    TextBracket time(r, TimeAdt::kSuffix);
    rc = TimeAdt::readSecondsOn(r, h, mi, secs);
  }
  if (rc != 0) {
    rc = ADT_TRACE(rc);
    return true;
  }
  value = static_cast<double>(day) * kDay + static_cast<double>(secs);
  return true;
}

int TimestampAdt::adtMemToAscii(AsciiWriter& w, const char* text) {
  DateAdt date;
  const float secs = halvesForText(date);
  if (int rc = date.memToAscii(w, text)) return ADT_TRACE(rc);
  if (int rc = w.dissimilar_elem_separator().write_close(w)) return ADT_TRACE(rc);
  if (int rc = TimeAdt::writeText(w, secs)) return ADT_TRACE(rc);
  return 0;
}

namespace {
// "y-m-d" then sep then the time into out (room for 96), its length.
int formatStamp(const DateAdt& date, int32_t h, int32_t mi, float s, const char* sep, bool pad,
                char* out) {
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
