// The number readers of AsciiReader: 64-bit and 32-bit integers, pairs of
// integers, decimals of up to 36 digits and reals. Reals are converted in
// the C locale, whatever locale the process has chosen.
#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ascii_reader.h"
#include "dec128.h"
#include "w_endian.h"

namespace {

// The C locale object for strtod_l, made once; never freed.
locale_t cLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

bool isDigit(int c) { return static_cast<unsigned>(c - '0') < 10; }
bool isDecimalChar(char c) { return isDigit(c) || c == '.' || c == '+' || c == '-'; }
bool isRealChar(char c) { return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

constexpr int kRealMax = 125;

// A text of digits with at most one '.' between two of them, 1 to 15 digits
// in all, not all zeros, and after it a byte before e that no real number
// holds: its value is the digits as an integer (below 2^53, so exact)
// divided by a power of ten (exact up to 10^22), and that one correctly
// rounded division is the double std::from_chars gives. The end of the
// text, or null for any other text.
const char* plainDecimal(const char* b, const char* e, double& value) {
  static constexpr double kPowers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = b;
  const char* point = nullptr;
  uint64_t m = 0;
  int digits = 0;
  for (; p < e; ++p) {
    if (isDigit(*p)) {
      if (++digits > 15) return nullptr;
      m = m * 10 + static_cast<unsigned>(*p - '0');
    } else if (*p == '.' && point == nullptr) {
      point = p;
    } else {
      break;
    }
  }
  if (point != nullptr && (point == b || point + 1 == p)) return nullptr;
  if (p == e || isRealChar(*p) || m == 0) return nullptr;
  const int scale = point == nullptr ? 0 : static_cast<int>(p - point - 1);
  value = static_cast<double>(m) / kPowers[scale];
  return p;
}

}  // namespace

bool AsciiReader::take_word(const char* word) {
  int taken = 0;
  for (; word[taken] != '\0' && peek_raw() == static_cast<unsigned char>(word[taken]); ++taken)
    take_raw();
  if (word[taken] == '\0') return true;
  while (taken > 0) putback_char(word[--taken]);
  return false;
}

int AsciiReader::number_end_error(const char* eof_text, const char* fail_text) {
  if (io_error()) {
    set_error(adtINPUT_DATA_CORRUPT) << fail_text;
    return adtINPUT_DATA_CORRUPT;
  }
  set_error(adtEND_OF_FILE) << eof_text;
  return adtEND_OF_FILE;
}

int AsciiReader::read_bigint(long long& value, const Delimiter& d, bool) {
  static constexpr const char* kEof = "Expected integer, got EOF";
  static constexpr const char* kFail = "Expected integer, got istream error";
  if (d.is_paired())
    if (const int rc = d.read_open(*this)) return ADT_TRACE(rc);
  if (const int rc = skip_spaces()) return ADT_TRACE(rc);
  // A number of up to 18 digits, which cannot overflow, that ends inside the
  // buffered bytes is read in place; anything else goes the general way
  // below, which reads it the same.
  if (putback_idx == 0 && win_ != nullptr && sb_ != nullptr) {
    const char* b = win_->window_begin();
    const char* e = win_->window_end();
    const char* p = b;
    const bool negative = p < e && *p == '-';
    if (p < e && (*p == '-' || *p == '+')) ++p;
    const char* digits = p;
    uint64_t m = 0;
    while (p < e && p - digits < 18 && isDigit(*p)) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    if (p > digits && p < e && !isDigit(*p)) {
      win_->consume(p - b);
      if (!d.is_none())
        if (const int rc = d.read_close(*this)) return ADT_TRACE(rc);
      value = negative ? -static_cast<long long>(m) : static_cast<long long>(m);
      return 0;
    }
  }
  int c = get_char();
  if (c < 0) return number_end_error(kEof, kFail);
  const bool negative = c == '-';
  if (c == '-' || c == '+') {
    c = get_char();
    if (c < 0) return number_end_error(kEof, kFail);
  }
  if (!isDigit(c)) {
    set_error(adtBAD_INTEGER) << "Expected integer found non-digit";
    return adtBAD_INTEGER;
  }
  constexpr uint64_t kMaxDiv10 = UINT64_MAX / 10;  // 1844674407370955161
  uint64_t m = static_cast<unsigned>(c - '0');
  // The digits after the first; the first non-digit stays in the input, and
  // a digit that overflows is taken but none after it.
  bool tooLarge = false;
  take_while([&](char x) {
    if (!isDigit(x)) return kStop;
    const unsigned digit = static_cast<unsigned>(x - '0');
    if (m > kMaxDiv10 || (m == kMaxDiv10 && digit > UINT64_MAX % 10)) {
      tooLarge = true;
      return kTakeLast;
    }
    m = m * 10 + digit;
    return kTake;
  });
  if (tooLarge) {
    set_error(adtBAD_INTEGER) << "Invalid integer, too large";
    return adtBAD_INTEGER;
  }
  if (sb_ == nullptr && io_error()) return number_end_error(kEof, kFail);
  if (!d.is_none())
    if (const int rc = d.read_close(*this)) return ADT_TRACE(rc);
  if (negative ? m > (uint64_t{1} << 63) : m > uint64_t{INT64_MAX}) {
    set_error(adtBAD_INTEGER) << "Invalid integer";
    return adtBAD_INTEGER;
  }
  value = negative ? static_cast<long long>(0 - m) : static_cast<long long>(m);
  return 0;
}

int AsciiReader::read_integer_general(int& value, const Delimiter& d, bool flag) {
  long long v;
  if (const int rc = read_bigint(v, d, flag)) return ADT_TRACE(rc);
  if (v < INT32_MIN || v > INT32_MAX) {
    set_error(adtBAD_INTEGER) << "Out of range";
    return adtBAD_INTEGER;
  }
  value = static_cast<int>(v);
  return 0;
}

int AsciiReader::read_uinteger(unsigned int& value, const Delimiter& d, bool flag) {
  long long v;
  if (const int rc = read_bigint(v, d, flag)) return ADT_TRACE(rc);
  if (v < 0 || v > UINT32_MAX) {
    set_error(adtBAD_INTEGER) << "Out of range";
    return adtBAD_INTEGER;
  }
  value = static_cast<unsigned int>(v);
  return 0;
}

int AsciiReader::read_integer_pair(int& first, int& second, const Delimiter& separator,
                                   const Delimiter& enclosing, bool flag) {
  if (enclosing.is_paired())
    if (const int rc = enclosing.read_open(*this)) return ADT_TRACE(rc);
  if (const int rc = read_integer(first, separator, flag)) return ADT_TRACE(rc);
  if (const int rc = read_integer(second, enclosing.close_delimiter(), flag)) return ADT_TRACE(rc);
  return 0;
}

int AsciiReader::read_decimal(Dec128& value, const Delimiter& d, bool, bool keep_type) {
  using U128 = unsigned __int128;
  // Ten to the 36th: an accumulated magnitude at or above it does not fit
  // a decimal of 36 digits.
  static constexpr U128 kLimit = static_cast<U128>(1000000000000000000ull) * 1000000000000000000ull;
  Dec128::resetErrFlg();
  if (d.is_paired())
    if (const int rc = d.read_open(*this)) return ADT_TRACE(rc);
  if (const int rc = skip_spaces()) return ADT_TRACE(rc);

  int zeros = 0, digits = 0, scale = 0;
  bool signAllowed = true, negative = false, point = false, significant = false, overflow = false;
  // The magnitude: 64 bits while it has at most 18 digits, then 128.
  uint64_t small = 0;
  U128 acc = 0;
  bool wide = false;
  // Appends digit v, remembering an overflow past 36 digits; digits are
  // still taken after one, so the whole literal is consumed.
  auto push = [&](unsigned v) {
    if (!wide) {
      if (small < 100000000000000000ull) {
        small = small * 10 + v;
        return;
      }
      acc = small;
      wide = true;
    }
    if (overflow) return;
    acc = acc * 10 + v;
    if (acc >= kLimit) overflow = true;
  };
  auto raise = [&](int k) {
    for (int i = 0; i < k && !overflow; ++i) push(0);
  };
  // A literal of the plain form (a sign, digits, a point, digits, at most 36
  // digits in all) that ends inside the buffered bytes is read in place by
  // the rules of the general loop below, written out for that form: the
  // integer digits count unless they are all zeros before a point, the
  // fraction counts up to its last non-zero digit.
  bool plain = false;
  if (putback_idx == 0 && win_ != nullptr && sb_ != nullptr) {
    const char* b = win_->window_begin();
    const char* e = win_->window_end();
    const char* p = b;
    bool neg = false;
    if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
    const char* i0 = p;
    while (p < e && isDigit(*p)) ++p;
    const char* i1 = p;
    const char* f0 = p;
    const char* f1 = p;
    const bool pt = p < e && *p == '.';
    if (pt) {
      f0 = ++p;
      while (p < e && isDigit(*p)) ++p;
      f1 = p;
    }
    if (p < e && !isDecimalChar(*p) && (i1 - i0) + (f1 - f0) <= Dec128::maxPrec) {
      win_->consume(p - b);
      plain = true;
      negative = neg;
      while (f1 > f0 && f1[-1] == '0') --f1;
      const char* firstNonZero = i0;
      while (firstNonZero < i1 && *firstNonZero == '0') ++firstNonZero;
      const int intDigits = firstNonZero == i1 && pt ? 0 : static_cast<int>(i1 - i0);
      scale = static_cast<int>(f1 - f0);
      digits = intDigits + scale;
      for (const char* q = i0; q < i1; ++q) push(static_cast<unsigned>(*q - '0'));
      for (const char* q = f0; q < f1; ++q) push(static_cast<unsigned>(*q - '0'));
    }
  }
  // The character that ends the literal stays in the input.
  if (!plain) take_while([&](char c) {
    if (significant && zeros == 0 && c >= '1' && c <= '9') {
      // The usual case first: a digit after a significant one.
      if (point) ++scale;
      ++digits;
      push(static_cast<unsigned>(c - '0'));
      return kTake;
    }
    if (c == '+' || c == '-') {
      if (!signAllowed) return kStop;
      signAllowed = false;
      negative = c == '-';
    } else if (c == '0') {
      ++zeros;
      signAllowed = false;
    } else if (c == '.') {
      if (point) return kStop;
      point = true;
      if (significant && zeros > 0) {
        raise(zeros);
        digits += zeros;
      }
      zeros = 0;
    } else if (isDigit(c)) {
      signAllowed = false;
      if (point) scale += zeros + 1;
      digits += zeros + 1;
      if (significant) {
        raise(zeros);
        push(static_cast<unsigned>(c - '0'));
      } else {
        small = static_cast<unsigned>(c - '0');
      }
      zeros = 0;
      significant = true;
    } else {
      return kStop;
    }
    return kTake;
  });
  if (sb_ == nullptr && io_error()) {
    set_error(adtINPUT_DATA_CORRUPT) << "Expected decimal, got istream error";
    return adtINPUT_DATA_CORRUPT;
  }
  if (!plain && !point && zeros > 0) {
    if (significant) raise(zeros);
    digits += zeros;
  }
  // The literal at its own scale, coefficient through the big-endian stored
  // form of a 36-digit decimal (the digits counted make it fit by
  // construction); then into value's type.
  if (!overflow && digits <= Dec128::maxPrec) {
    const U128 magnitude = wide ? acc : small;
    const U128 coef = negative ? 0 - magnitude : magnitude;
    unsigned char bytes[16];
    w_be::store64(bytes, static_cast<uint64_t>(coef >> 64));
    w_be::store64(bytes + 8, static_cast<uint64_t>(coef));
    Dec128 literal(Dec128::maxPrec, static_cast<unsigned short>(scale));
    literal.getBinary(bytes);
    if (!keep_type) value.init(static_cast<unsigned short>(digits), static_cast<unsigned short>(scale));
    value = literal;
  } else {
    Dec128::errflg = 34;
  }
  if (!d.is_none())
    if (const int rc = d.read_close(*this)) return ADT_TRACE(rc);
  if (Dec128::getErrFlg() != 0) {
    set_error(adtBAD_DECIMAL) << "Error reading decimal literal";
    return adtBAD_DECIMAL;
  }
  return 0;
}

int AsciiReader::read_real(double& value, const Delimiter& d, bool) {
  static constexpr const char* kEof = "Expected real number, got EOF";
  static constexpr const char* kFail = "Expected real number, got istream error";
  if (d.is_paired())
    if (const int rc = d.read_open(*this)) return ADT_TRACE(rc);
  if (const int rc = skip_spaces()) return ADT_TRACE(rc);
  // A number whose characters end inside the buffered bytes is converted
  // in place when std::from_chars takes it as a normal double; anything
  // else goes the general way below, which decides it the same.
  if (putback_idx == 0 && win_ != nullptr && sb_ != nullptr) {
    const char* b = win_->window_begin();
    const char* e = win_->window_end();
    double plain;
    if (const char* end = plainDecimal(b, e, plain)) {
      win_->consume(end - b);
      if (!d.is_none())
        if (const int rc = d.read_close(*this)) return ADT_TRACE(rc);
      value = plain;
      return 0;
    }
    const char* q = b;
    while (q < e && isRealChar(*q)) ++q;
    double v;
    if (q > b && q < e && q - b <= kRealMax) {
      const auto r = std::from_chars(b, q, v);
      if (r.ec == std::errc() && std::isnormal(v)) {
        win_->consume(q - b);
        if (!d.is_none())
          if (const int rc = d.read_close(*this)) return ADT_TRACE(rc);
        value = v;
        return 0;
      }
    }
  }
  int c = get_char();
  if (c < 0) return number_end_error(kEof, kFail);
  char text[kRealMax + 1];
  int n = 0;
  if (isRealChar(static_cast<char>(c))) {
    text[n++] = static_cast<char>(c);
    // The first character not collected stays in the input; one more
    // than fits is taken and fails the read.
    bool tooLong = false;
    take_while([&](char x) {
      if (!isRealChar(x)) return kStop;
      if (n == kRealMax) {
        tooLong = true;
        return kTakeLast;
      }
      text[n++] = x;
      return kTake;
    });
    if (tooLong) {
      set_error(adtBAD_REAL) << "Real number too long";
      return adtBAD_REAL;
    }
    if (sb_ == nullptr && io_error()) return number_end_error(kEof, kFail);
  } else {
    putback_char(static_cast<char>(c));
  }
  // The words the writer gives an infinity and a NaN, after a sign or none:
  // REAL arithmetic makes them, and a value's text must read back.
  if (n == 0 || (n == 1 && (text[0] == '-' || text[0] == '+'))) {
    const bool inf = take_word("inf");
    if (inf || take_word("nan")) {
      if (!d.is_none())
        if (const int rc = d.read_close(*this)) return ADT_TRACE(rc);
      const double magnitude =
          inf ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
      value = std::copysign(magnitude, n == 1 && text[0] == '-' ? -1.0 : 1.0);
      return 0;
    }
  }
  if (n == 0) {
    set_error(adtBAD_REAL) << "Expected real number found <" << static_cast<char>(c) << ">";
    return adtBAD_REAL;
  }
  text[n] = '\0';
  // std::from_chars gives strtod's correctly rounded value for the usual
  // texts without a locale; zero, subnormal and refused texts go to strtod_l
  // itself, which decides them and reports range errors. Its underflow to a
  // subnormal is a value all the same (the writer writes subnormals); one
  // to zero or an overflow to infinity is a text out of range.
  double v;
  const auto fast = std::from_chars(text, text + n, v);
  bool refused = false;
  if (fast.ec != std::errc() || !std::isnormal(v)) {
    char* end;
    const int saved = errno;
    errno = 0;
    v = strtod_l(text, &end, cLocale());
    refused = end == text || (errno == ERANGE && (v == 0 || std::isinf(v)));
    errno = saved;
  }
  if (refused) {
    set_error(adtBAD_REAL) << "Improper real number <" << text << ">";
    return adtBAD_REAL;
  }
  if (!d.is_none())
    if (const int rc = d.read_close(*this)) return ADT_TRACE(rc);
  value = v;
  return 0;
}
