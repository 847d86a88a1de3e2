// Numbers, types and literal values of plan text. A literal's value is read
// and written through a text reader and writer each OS thread keeps, since
// making one per literal would cost more than the rest of the literal.
#include "plan_values.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <memory>
#include <sstream>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "adt_error.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "base_adt.h"
#include "data_source.h"
#include "plan_token.h"
#include "quoted_string.h"
#include "save_error.h"

namespace {

using traits = std::char_traits<char>;

// White space as the plan tokenizer takes it.
bool space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Text readers and writers of values are dear to make (a stream, an error
// record and several allocations each), so each OS thread keeps one of each
// and lends it to one literal at a time. A borrower that finds it lent (a
// cooperative thread that blocked inside a value's reader or writer still
// holds it) makes one of its own. After a failure the borrower discards it:
// it reports what it holds, as a reader or writer does at its end, and the
// next borrower starts with a new one.
template <typename Parts>
class borrowed {
 public:
  borrowed() {
    if (lent) {
      own = std::make_unique<Parts>();
      p = own.get();
      return;
    }
    lent = mine = true;
    if (!kept) kept = std::make_unique<Parts>();
    p = kept.get();
  }
  ~borrowed() {
    if (mine) lent = false;
  }
  borrowed(const borrowed&) = delete;
  borrowed& operator=(const borrowed&) = delete;

  Parts* operator->() const { return p; }
  void discard() {
    if (mine)
      kept.reset();
    else
      own.reset();
    p = nullptr;
  }

 private:
  static thread_local std::unique_ptr<Parts> kept;
  static thread_local bool lent;
  bool mine = false;
  std::unique_ptr<Parts> own;
  Parts* p;
};
template <typename Parts>
thread_local std::unique_ptr<Parts> borrowed<Parts>::kept;
template <typename Parts>
thread_local bool borrowed<Parts>::lent = false;

// A value reader moved to each literal's text.
struct value_reader {
  struct text_window : WindowBuf {
    void show(const std::string& t) {
      char* b = const_cast<char*>(t.data());  // only ever read
      setg(b, b, b + t.size());
    }
  };
  // A reader over text, which must stay as it is while the reader is used.
  AsciiReader& over(const std::string& text) {
    window.show(text);
    stream.clear();
    source.open_istream(stream);
    reader.init(&source, 0, &AsciiStream::tarv_string, nullptr);
    // Nothing of an earlier literal's stays pending.
    reader.clear_error().str(std::string());
    return reader;
  }
  // In this order: the reader goes first, while its source is there.
  text_window window;
  std::istream stream{&window};
  tarv_uniform_data_input_t source;
  AsciiReader reader;
};

// A value writer into a text emptied for each literal.
struct value_writer {
  std::ostringstream text;
  AsciiWriter writer{text};
};

}  // namespace

namespace {
bool readNumberByBytes(std::istream& in, long& value);
}  // namespace

// Reads a decimal number as the stream's integer extraction does (white
// space, an optional sign, digits up to the first character that is not one,
// which stays), in the C locale whatever the stream's. No digit, or a number
// outside long: false, with the stream failed.
bool readPlanNumber(std::istream& in, long& value) {
  if (!in.good()) {
    in.setstate(std::ios_base::failbit);
    return false;
  }
  // In place when the number and the byte after it are buffered: no end
  // is met, so the stream's state stays as it is.
  const char* begin;
  const char* end;
  planBuffered(in, begin, end);
  const char* p = begin;
  while (p < end && space(static_cast<unsigned char>(*p))) ++p;
  const bool minus = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  const char* const digits = p;
  // 18 digits always fit a long.
  unsigned long n = 0;
  while (p < end && p - digits < 18 && static_cast<unsigned>(*p - '0') < 10)
    n = n * 10 + static_cast<unsigned>(*p++ - '0');
  if (p > digits && p < end && static_cast<unsigned>(*p - '0') >= 10) {
    value = minus ? -static_cast<long>(n) : static_cast<long>(n);
    takePlanBytes(in, static_cast<std::size_t>(p - begin));
    return true;
  }
  return readNumberByBytes(in, value);
}

namespace {

// readPlanNumber a byte at a time, through the stream buffer's calls; out
// of line, so the number read in place costs no more than it needs.
[[gnu::noinline]] bool readNumberByBytes(std::istream& in, long& value) {
  std::streambuf* b = in.rdbuf();
  int c = b->sgetc();
  while (c != traits::eof() && space(c)) c = b->snextc();
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = b->snextc();
  if (c < '0' || c > '9') {
    in.setstate(c == traits::eof() ? std::ios_base::eofbit | std::ios_base::failbit
                                   : std::ios_base::failbit);
    return false;
  }
  // The magnitude, kept within what a long of either sign can take.
  const unsigned long limit = negative ? 1ul + static_cast<unsigned long>(LONG_MAX) : LONG_MAX;
  unsigned long m = 0;
  bool fits = true;
  do {
    const unsigned d = static_cast<unsigned>(c - '0');
    if (m > (limit - d) / 10) fits = false;
    if (fits) m = m * 10 + d;
    c = b->snextc();
  } while (c >= '0' && c <= '9');
  if (c == traits::eof()) in.setstate(std::ios_base::eofbit);
  if (!fits) {
    in.setstate(std::ios_base::failbit);
    return false;
  }
  value = negative ? static_cast<long>(0ul - m) : static_cast<long>(m);
  return true;
}

}  // namespace

// A number in decimal, in the C locale whatever the stream's, as
// readPlanNumber reads it.
void writePlanNumber(std::ostream& out, long value) {
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  out.write(digits, r.ptr - digits);
}

// A type in text form as one token: bare when the tokenizer takes it back
// whole as it stands, else as plan tokens are quoted (a text too long for a
// token is refused with 22).
int writePlanType(std::ostream& out, const AdtInfo::AttrType& type) {
  if (!type.isParameterized()) {
    // Registered names and "dummyAdt", "aggrFunc", "invalidAdt" are words.
    out << type.AttrTypeToAdtName();
    return 0;
  }
  std::ostringstream text;
  type.Pack(text);
  const std::string s = text.str();
  bool bare = !s.empty() && s.size() <= static_cast<std::size_t>(kPlanNameMax) && s[0] != '"' &&
              s[0] != '\'';
  for (const char c : s) bare = bare && !space(static_cast<unsigned char>(c));
  if (bare) {
    out << s;
    return 0;
  }
  return writePlanToken(out, s.c_str(), false, '"');
}

int readLiteralText(std::istream& in, std::string& text) {
  text.clear();
  skipPlanSpace(in);
  if (const int rc = readQuotedString(in, text, '\'')) return ADT_TRACE(rc);
  // A text the end cuts off is no value, whatever it held.
  if (in.fail()) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  if (text.find('\0') != std::string::npos) {
    ADTError e(adtINPUT_DATA_CORRUPT);
    e << ELoc(__FILE_NAME__, __LINE__) << "a literal's text holds a zero byte";
    return adtINPUT_DATA_CORRUPT;
  }
  return 0;
}

bool takePlainLiteral(std::istream& in, const char*& text, std::size_t& n) {
  const char* begin;
  const char* end;
  planBuffered(in, begin, end);
  const char* p = begin;
  while (p < end && space(static_cast<unsigned char>(*p))) ++p;
  if (p < end && in.rdstate() == std::ios_base::goodbit && in.tie() == nullptr) {
    // What skipPlanSpace does when the area holds the next character.
    takePlanBytes(in, static_cast<std::size_t>(p - begin));
  } else {
    skipPlanSpace(in);
    if (!in.good()) return false;
    planBuffered(in, begin, end);
    p = begin;
  }
  begin = p;
  if (begin == end || *begin != '\'') return false;
  // The closing quote, unless a backslash or a zero byte comes first.
  p = begin + 1;
#ifdef __SSE2__
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned stops = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                       _mm_cmpeq_epi8(v, _mm_setzero_si128()))));
    if (stops != 0) {
      p += __builtin_ctz(stops);
      break;
    }
  }
#endif
  for (; p < end && *p != '\''; ++p)
    if (*p == '\\' || *p == '\0') return false;
  if (p == end || *p != '\'') return false;
  // The byte after the closing quote must be there and be no quote: a
  // doubled quote is one quote of the text, and the end would change the
  // stream's state.
  if (end - p < 2 || p[1] == '\'') return false;
  text = begin + 1;
  n = static_cast<std::size_t>(p - text);
  takePlanBytes(in, static_cast<std::size_t>(p + 1 - begin));
  return true;
}

int readValueText(const std::string& text, baseAdt& value) {
  borrowed<value_reader> r;
  AsciiReader& reader = r->over(text);
  int rc = value.asciiToMem(reader);
  // The quotes hold one value: a rest would be taken for nothing.
  if (rc == 0 && (rc = reader.skip_spaces()) == 0 && reader.peek_char() >= 0) {
    ADTError e(adtINPUT_DATA_CORRUPT);
    e << ELoc(__FILE_NAME__, __LINE__) << "a literal's text holds more than its value";
    rc = adtINPUT_DATA_CORRUPT;
  }
  if (rc != 0) {
    r.discard();
    return ADT_TRACE(rc);
  }
  return 0;
}

int writeValueText(std::ostream& out, baseAdt& value) {
  borrowed<value_writer> w;
  w->text.str(std::string());
  w->writer.clear_error().str(std::string());
  if (const int rc = value.memToAscii(w->writer)) {
    w.discard();
    return ADT_TRACE(rc);
  }
  const std::string s = w->text.str();
  // The quoted form ends at a zero byte: such a value would come back cut.
  if (s.find('\0') != std::string::npos)
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  if (s.find('$') == std::string::npos) return writeQuotedString(out, s.c_str(), true, '\'');
  // The plan reader replaces definitions ("$$name") inside quotes too: a
  // value's "$" goes out as "\044", which no escape of the quoted form
  // writes otherwise, so that a value is never taken for a reference.
  std::ostringstream quoted;
  (void)writeQuotedString(quoted, s.c_str(), true, '\'');
  const std::string q = std::move(quoted).str();
  std::string escaped;
  escaped.reserve(q.size() + 8);
  for (const char c : q) {
    if (c == '$')
      escaped += "\\044";
    else
      escaped += c;
  }
  out << escaped;
  return 0;
}
