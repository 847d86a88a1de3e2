// TIME: time arithmetic, text and display forms, comparisons, hash key.
#include "time_adt.h"

#include <charconv>
#include <cmath>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "calendar_clock.h"
#include "date_adt.h"
#include "numeric_compare.h"

namespace {
constexpr char kPositiveZero[4] = {};

// Takes n characters into word; an end of input among them is the reader's
// error.
int takeWord(AsciiReader& r, char* word, int n) {
  for (int i = 0; i < n; ++i) {
    const int c = r.get_char();
    if (c < 0) {
      r.set_error(adtINPUT_DATA_CORRUPT) << "Unexpected End-of-file";
      return ADT_TRACE(adtINPUT_DATA_CORRUPT);
    }
    word[i] = static_cast<char>(c);
  }
  return 0;
}
bool isLetter(char c, char upper) { return (c & ~0x20) == upper; }

// (s + 60m) + 3600h in single precision, in that order.
float secondsOfDay(int32_t h, int32_t m, float s) {
  const float minutes = static_cast<float>(60 * m);
  const float hours = static_cast<float>(3600 * h);
  return (s + minutes) + hours;
}

// White space up to the scheme's attribute separator; nothing to do (and
// nothing asked of the delimiter) when the next character is no blank.
int skipBlanks(AsciiReader& r) {
  // Looked at in place: a put-back byte would send the next number the slow
  // way. Any line end is a blank either way.
  const int c = r.peek_byte();
  if (c < 0 || !AsciiReader::is_space(static_cast<char>(c))) return 0;
  return r.skip_spaces_stop_if_see(r.attr_separator());
}
}  // namespace

bool TimeAdt::validTime(int32_t h, int32_t m, float s) {
  return h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0.0f && s < 62.0f;
}

namespace {
// Why h:m:s is refused, for the user: the error's row speaks of files.
void explainNoTime(int32_t h, int32_t m, double s) {
  ExplainError() << h << ":" << m << ":" << s
                 << " is no time of day (hours 0 to 23, minutes 0 to 59, seconds below 62)";
}
}  // namespace

int TimeAdt::setValue(int32_t h, int32_t m, float s) {
  if (!validTime(h, m, s)) {
    explainNoTime(h, m, s);
    return ADT_SAVE_ERROR(adtINPUT_DATA_CORRUPT);
  }
  value = secondsOfDay(h, m, s);
  return 0;
}

bool TimeAdt::GetHMS(float v, int32_t& h, int32_t& m, float& s) {
  // Bounded so that every conversion to an integer below is defined.
  if (!(v >= 0.0f && v < 86403.0f)) return false;
  int32_t hours = static_cast<int32_t>(v / 3600.0f);
  if (hours == 24) hours = 23;
  const float r = v - static_cast<float>(3600 * hours);
  int32_t minutes = static_cast<int32_t>(r / 60.0f);
  if (minutes > 59) minutes = 59;
  h = hours;
  m = minutes;
  s = r - static_cast<float>(60 * minutes);
  return true;
}

int TimeAdt::setNumericValue(float v) {
  int32_t h, m;
  float s;
  if (!GetHMS(v, h, m, s)) return ADT_SAVE_ERROR(adtINPUT_DATA_CORRUPT);
  if (int rc = setValue(h, m, s)) return ADT_TRACE(rc);
  return 0;
}

void TimeAdt::setNow() {
  std::tm tm{};
  if (!calendar_clock::nowUtc(tm)) return;
  value = static_cast<float>(3600 * tm.tm_hour + 60 * tm.tm_min + tm.tm_sec);
}

baseAdt* TimeAdt::dupBaseType() { return newValue<TimeAdt>(); }

namespace {
// After a time's last number and the blanks after it: an AM or PM, then the
// time of h, m and s into v, which an error leaves unchanged.
int finishTime(AsciiReader& r, int h, int m, double s, float& v) {
  const int c = r.peek_byte();
  if (c >= 0 && (isLetter(static_cast<char>(c), 'P') || isLetter(static_cast<char>(c), 'A'))) {
    char word[2];
    if (int rc = takeWord(r, word, 2)) return ADT_TRACE(rc);
    if (!isLetter(word[1], 'M')) return ADT_SAVE_ERROR(adtINPUT_DATA_CORRUPT);
    // 12 PM becomes hour 24 and is refused; 12 AM stays hour 12.
    if (isLetter(word[0], 'P')) h = h > 23 ? h : h + 12;
  }
  // A number far outside a minute is no time; it is refused as one before
  // it is narrowed (a double beyond float's range has no float).
  const float seconds = s >= 0.0 && s < 62.0 ? static_cast<float>(s) : -1.0f;
  if (!TimeAdt::validTime(h, m, seconds)) {
    explainNoTime(h, m, s);
    return ADT_SAVE_ERROR(adtINPUT_DATA_CORRUPT);
  }
  v = secondsOfDay(h, m, seconds);
  return 0;
}
}  // namespace

int TimeAdt::readSecondsOn(AsciiReader& r, int32_t h, int32_t m, float& v) {
  double s = 0;
  if (int rc = r.read_real(s, AsciiStream::none, false)) return ADT_TRACE(rc);
  if (int rc = skipBlanks(r)) return ADT_TRACE(rc);
  return finishTime(r, h, m, s, v);
}

int TimeAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  if (r.looking_at('N') || r.looking_at('n')) {
    char word[3];
    if (int rc = takeWord(r, word, 3)) return ADT_TRACE(rc);
    if (!isLetter(word[0], 'N') || !isLetter(word[1], 'O') || !isLetter(word[2], 'W'))
      return ADT_SAVE_ERROR(adtINPUT_DATA_CORRUPT);
    setNow();
    return 0;
  }
  int h = 0, m = 0;
  if (int rc = r.read_integer(h, AsciiStream::none, false)) return ADT_TRACE(rc);
  if (int rc = skipBlanks(r)) return ADT_TRACE(rc);
  if (r.looking_at(':')) {
    r.get_char();
    if (int rc = r.read_integer(m, AsciiStream::none, false)) return ADT_TRACE(rc);
    if (int rc = skipBlanks(r)) return ADT_TRACE(rc);
    if (r.looking_at(':')) {
      r.get_char();
      return ADT_TRACE(readSecondsOn(r, h, m, value));
    }
  }
  return ADT_TRACE(finishTime(r, h, m, 0.0, value));
}

int TimeAdt::formatHMS(int32_t h, int32_t m, float s, bool pad, char* out) {
  char* p = out;
  if (pad && h < 10) *p++ = '0';
  p = std::to_chars(p, p + 11, h).ptr;
  *p++ = ':';
  if (pad && m < 10) *p++ = '0';
  p = std::to_chars(p, p + 11, m).ptr;
  *p++ = ':';
  const double d = s;
  p = pad ? std::to_chars(p, out + 48, d, std::chars_format::fixed, 3).ptr
          : std::to_chars(p, out + 48, d, std::chars_format::general, 6).ptr;
  return static_cast<int>(p - out);
}

void TimeAdt::textParts(float v, int32_t& h, int32_t& m, float& s) {
  h = 0, m = 0, s = 0;
  if (v >= kLastSecond && v < 86403.0f) {
    // The midpoint below 86402: it and its six-digit text round up to it.
    h = 23, m = 59, s = 61.99609375f;
    return;
  }
  GetHMS(v, h, m, s);
}

int TimeAdt::writeText(AsciiWriter& w, float v) {
  TextBracket bracket(w, kSuffix);
  int32_t h, m;
  float s;
  textParts(v, h, m, s);
  if (int rc = w.write_integer(h)) return ADT_TRACE(rc);
  w.put_char(':');
  if (int rc = w.write_integer(m)) return ADT_TRACE(rc);
  w.put_char(':');
  // The seconds at six digits, or at the fewest more with which the text
  // reads back to this time of day: nine always do, since they give s
  // itself, and the parts add up exactly (GetHMS).
  // -0.0 (which a stored form may hold) is written as 0.
  if (s == 0.0f) s = 0.0f;
  const float time = secondsOfDay(h, m, s);
  char text[48];
  std::to_chars_result r{};
  for (int digits = 6; digits <= 9; ++digits) {
    r = std::to_chars(text, text + sizeof text, static_cast<double>(s), std::chars_format::general,
                      digits);
    double back = 0;
    if (std::from_chars(text, r.ptr, back).ptr == r.ptr &&
        secondsOfDay(h, m, static_cast<float>(back)) == time)
      break;
  }
  if (!w.has_sink()) {
    w.set_error(adtINPUT_DATA_CORRUPT) << "Error writing real";
    return 0;
  }
  w.put_chars(text, static_cast<int>(r.ptr - text));
  return 0;
}

int TimeAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  if (int rc = writeText(w, value)) return ADT_TRACE(rc);
  return 0;
}

int TimeAdt::print(const char* label) {
  int32_t h = 0, m = 0;
  float s = 0;
  GetHMS(h, m, s);
  char text[48];
  text[formatHMS(h, m, s, false, text)] = '\0';
  return printLine(label, text);
}

int TimeAdt::memToPGStr(char* buf, int32_t len, bool) {
  int32_t h = 0, m = 0;
  float s = 0;
  GetHMS(h, m, s);
  char text[48];
  return putDisplayString(buf, len, text, static_cast<size_t>(formatHMS(h, m, s, true, text)));
}

bool TimeAdt::relate(const baseAdt& o, Relation r) const {
  if (!isA<TimeAdt>(o)) return foreignRelation(o, r, true);
  return plainRelation(value, static_cast<const TimeAdt&>(o).value, r);
}

int TimeAdt::compare(baseAdt& o, int& result) {
  if (!isA<TimeAdt>(o)) return ADT_SAVE_ERROR(adtFAILURE);
  const float b = static_cast<const TimeAdt&>(o).value;
  result = value < b ? -1 : (value == b ? 0 : 1);
  return 0;
}

int TimeAdt::hashKey(AdtKey& key) {
  if (value == 0.0f) {
    key.set(AdtKey::_IntKey, kWidth, kPositiveZero, false);
    return 0;
  }
  FixedWidthAdt::memToDb();
  key.set(AdtKey::_IntKey, kWidth, _data, false);
  return 0;
}

int TimeAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  if (in.funcId() == AdtInfo::_internal_size) return answerInternalSize(*this, result);
  return baseAdt::invoke(in, result, services);
}
