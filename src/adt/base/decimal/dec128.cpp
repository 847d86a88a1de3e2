// Dec128's conversions, division, exact comparison across scales, stored
// bytes and text form. Built with -ffp-contract=off: the conversions with
// doubles are pinned to one rounding at each step.
#include "dec128.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

const double Dec128::iFloat[38] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                   1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
                                   1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
                                   1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37};

Dec128::U128 Dec128::divPow10(U128 m, unsigned k) {
  while (k > 37) {
    m /= pow10Bits(37);
    k -= 37;
  }
  if (k == 0) return m;
  const U128 d = pow10Bits(k);
  if ((m >> 64) == 0 && (d >> 64) == 0) return static_cast<uint64_t>(m) / static_cast<uint64_t>(d);
  return m / d;
}

int Dec128::compareRaised(U128 m, unsigned d, U128 other) {
  // m * 10^d as a 256-bit number hi:lo, one table power at a time; once the
  // high half is not zero it exceeds every 128-bit magnitude.
  U128 hi = 0, lo = m;
  while (d > 0) {
    const unsigned k = d > 37 ? 37 : d;
    const U128 p = pow10Bits(k);
    const uint64_t a0 = lo, a1 = lo >> 64, b0 = p, b1 = p >> 64;
    const U128 p00 = U128(a0) * b0, p01 = U128(a0) * b1, p10 = U128(a1) * b0;
    const U128 p11 = U128(a1) * b1;
    const U128 mid = (p00 >> 64) + static_cast<uint64_t>(p01) + static_cast<uint64_t>(p10);
    lo = static_cast<uint64_t>(p00) | mid << 64;
    hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    if (hi != 0) return 1;
    d -= k;
  }
  return lo < other ? -1 : (lo > other ? 1 : 0);
}

char* Dec128::putDigits(U128 m, char* end) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* p = end;
  auto pairs = [&p](uint64_t v, int minDigits) {
    int written = 0;
    while (v >= 100) {
      const unsigned r = static_cast<unsigned>(v % 100);
      v /= 100;
      *--p = kPairs[2 * r + 1];
      *--p = kPairs[2 * r];
      written += 2;
    }
    if (v >= 10) {
      *--p = kPairs[2 * v + 1];
      *--p = kPairs[2 * v];
      written += 2;
    } else {
      *--p = static_cast<char>('0' + v);
      ++written;
    }
    while (written++ < minDigits) *--p = '0';
  };
  // Nineteen digits at a time while the number needs more than 64 bits.
  const U128 chunk = pow10Bits(19);
  while ((m >> 64) != 0) {
    const U128 q = m / chunk;
    pairs(static_cast<uint64_t>(m - q * chunk), 19);
    m = q;
  }
  pairs(static_cast<uint64_t>(m), 1);
  return p;
}

Dec128::Dec128(long long v, unsigned short p, unsigned short s) : Dec128() {
  prec = p;
  setIntValue(v);
  reScale(s);
  checkPrecision();
}

Dec128::Dec128(double d) : Dec128() { setFltValue(d); }

Dec128& Dec128::assignRescaled(const Dec128& x) {
  Dec128 t(x);
  t.reScale(scale);
  val = t.val;
  // A target without a precision keeps its scale and ends with 34 here.
  checkPrecision();
  return *this;
}

void Dec128::setIntValue(long long v) {
  const unsigned short oldScale = scale;
  scale = 0;
  val = Coefficient(v);
  if (prec == kNoPrecision) {
    // |v| is at most 2^63, below 10^19: the digits are counted in 64 bits.
    const uint64_t m = static_cast<uint64_t>(val.magnitude());
    unsigned short p = 1;
    for (uint64_t ten = 10; p < 19 && m >= ten; ten *= 10) ++p;
    prec = p;
  } else {
    reScale(oldScale);
  }
  checkPrecision();
}

long long Dec128::getIntValue() const {
  Coefficient::errflg = 0;
  const U128 m = divPow10(val.magnitude(), scale);
  Coefficient q;
  q.setBits(isNegative() ? ~m + 1 : m);
  const long long r = q.getValue();
  takeFlag();
  return r;
}

void Dec128::setFltValue(double d) {
  // Neither a NaN nor an infinity has digits: domain error, value unchanged.
  if (!std::isfinite(d)) {
    errflg = 33;
    return;
  }
  const double m = std::fabs(d);
  Coefficient::errflg = 0;
  if (prec == kNoPrecision) {
    unsigned short digits = 0;
    if (m >= 1.0) {
      digits = 1;
      while (digits < maxPrec && m >= iFloat[digits]) ++digits;
    }
    prec = maxPrec;
    scale = static_cast<uint16_t>(maxPrec - digits);
  } else if (scale > prec || prec > maxPrec) {
    checkPrecision();  // an invalid type takes no value
    return;
  } else if (m >= iFloat[prec - scale]) {
    errflg = 33;
    return;
  }
  val.setFltValue(m * iFloat[scale]);
  if (d < 0) val.changeSign();
  checkPrecision();
  takeFlag();
}

double Dec128::getFltValue() const {
  Coefficient m;
  m.setBits(val.magnitude());
  double r = m.getFltValue();
  unsigned k = scale;
  for (; k > 37; k -= 37) r /= iFloat[37];
  r /= iFloat[k];
  return isNegative() ? -r : r;
}

Dec128::Coefficient Dec128::raise(const Coefficient& c, unsigned k) {
  if (k == 0) return c;
  if (k > maxScale) {
    Coefficient::errflg = 34;
    return c;
  }
  return c * pow10[k].val;
}

Dec128::Coefficient Dec128::truncate(const Coefficient& c, int k) {
  if (k > maxScale) {
    errflg = 34;
    return c;
  }
  return c / pow10[k].val;
}

namespace {

// An unsigned number of N 64-bit words, least significant first: the wide
// intermediates of products and means, which no 128-bit coefficient holds.
template <int N>
struct Wide {
  using U128 = unsigned __int128;
  uint64_t w[N] = {};

  static Wide of(U128 v) {
    Wide r;
    r.w[0] = static_cast<uint64_t>(v);
    r.w[1] = static_cast<uint64_t>(v >> 64);
    return r;
  }
  // *this * m; false when the product needs more than N words.
  bool times(uint64_t m) {
    U128 carry = 0;
    for (uint64_t& x : w) {
      const U128 t = U128(x) * m + carry;
      x = static_cast<uint64_t>(t);
      carry = t >> 64;
    }
    return carry == 0;
  }
  // *this * 10^k, false on an overflow; pow(j) is 10^j for j up to 19.
  template <typename Pow>
  bool raise(unsigned k, Pow pow) {
    for (; k > 0; k -= std::min(k, 19u))
      if (!times(pow(std::min(k, 19u)))) return false;
    return true;
  }
  // *this / d truncated (d > 0).
  void divide(uint64_t d) {
    U128 r = 0;
    for (int i = N - 1; i >= 0; --i) {
      const U128 cur = r << 64 | w[i];
      w[i] = static_cast<uint64_t>(cur / d);
      r = cur % d;
    }
  }
  // *this / 10^k truncated; a number of N words is below 10^(20N), so
  // more digits than that leave 0.
  template <typename Pow>
  void lower(unsigned k, Pow pow) {
    if (k >= 20u * N) {
      *this = Wide();
      return;
    }
    for (; k > 0; k -= std::min(k, 19u)) divide(pow(std::min(k, 19u)));
  }
  bool add(const Wide& o) {
    U128 carry = 0;
    for (int i = 0; i < N; ++i) {
      const U128 t = U128(w[i]) + o.w[i] + carry;
      w[i] = static_cast<uint64_t>(t);
      carry = t >> 64;
    }
    return carry == 0;
  }
  // *this - o, for o not above *this.
  void subtract(const Wide& o) {
    uint64_t borrow = 0;
    for (int i = 0; i < N; ++i) {
      const uint64_t x = w[i], y = o.w[i];
      w[i] = x - y - borrow;
      borrow = (x < y || (x == y && borrow != 0)) ? 1 : 0;
    }
  }
  bool below(const Wide& o) const {
    for (int i = N - 1; i >= 0; --i)
      if (w[i] != o.w[i]) return w[i] < o.w[i];
    return false;
  }
  // The magnitude as a signed 128-bit coefficient of that sign; false when
  // it does not fit (2^127 fits only negative).
  bool toSigned(bool negative, U128& bits) const {
    for (int i = 2; i < N; ++i)
      if (w[i] != 0) return false;
    const U128 m = U128(w[1]) << 64 | w[0];
    if (m > (U128(1) << 127) || (m == (U128(1) << 127) && !negative)) return false;
    bits = negative ? ~m + 1 : m;
    return true;
  }
};

// The product of two magnitudes, in 256 bits.
Wide<4> product(unsigned __int128 a, unsigned __int128 b) {
  Wide<4> low = Wide<4>::of(a), high = low;
  low.times(static_cast<uint64_t>(b));
  high.times(static_cast<uint64_t>(b >> 64));
  for (int i = 3; i > 0; --i) high.w[i] = high.w[i - 1];
  high.w[0] = 0;
  low.add(high);
  return low;
}

// A signed number: a sign and a magnitude.
template <int N>
struct Signed {
  bool negative = false;
  Wide<N> mag;

  // *this + o; false on an overflow.
  bool add(const Signed& o) {
    if (negative == o.negative) return mag.add(o.mag);
    if (mag.below(o.mag)) {
      Wide<N> m = o.mag;
      m.subtract(mag);
      mag = m;
      negative = o.negative;
    } else {
      mag.subtract(o.mag);
    }
    return true;
  }
};

}  // namespace

// 10^k for k up to 19, which fits one word: from the table.
uint64_t Dec128::pow10Word(unsigned k) { return static_cast<uint64_t>(pow10Bits(k)); }

bool Dec128::scaledProduct(const Dec128& a, const Dec128& b, unsigned s, Coefficient& out) {
  Wide<4> m = product(a.magnitude(), b.magnitude());
  const unsigned productScale = a.scale + b.scale;
  // Raised by at most 36 digits, as reScale would; a valid scale never asks
  // for more.
  if (s > productScale && (s - productScale > maxScale || !m.raise(s - productScale, pow10Word)))
    return false;
  if (s < productScale) m.lower(productScale - s, pow10Word);
  U128 bits;
  if (!m.toSigned(a.isNegative() != b.isNegative(), bits)) return false;
  out.setBits(bits);
  return true;
}

Dec128 Dec128::wideProduct(const Dec128& a, const Dec128& b, unsigned short p, unsigned short s) {
  Coefficient v;
  if (!scaledProduct(a, b, s, v)) errflg = 34;
  return Dec128(p, s, v);
}

void Dec128::assignProduct(const Dec128& a, const Dec128& b) {
  Coefficient v;
  if (!scaledProduct(a, b, scale, v)) {
    errflg = 34;
    return;
  }
  val = v;
  checkPrecision();
}

void Dec128::assignMean(const Dec128& a, int32_t n, const Dec128& b, int32_t t) {
  const int64_t total = int64_t{n} + t;
  if (total == 0) {
    errflg = 33;
    return;
  }
  // Both terms at the larger scale S, summed and divided exactly, then
  // truncated to this scale: trunc(trunc(x / total) / 10^k) is trunc(x /
  // (total 10^k)).
  const unsigned S = std::max(a.scale, b.scale);
  if (a.scale == b.scale && scale <= S && S - scale <= maxScale && (a.magnitude() >> 63) == 0 &&
      (b.magnitude() >> 63) == 0) {
    // Coefficients below 2^63 at one scale: each term is below 2^94 and the
    // sum below 2^95, exact in 128 bits (mostly in 64).
    const __int128 x = __int128{static_cast<int64_t>(a.val.signedBits())} * n +
                       __int128{static_cast<int64_t>(b.val.signedBits())} * t;
    __int128 q = x == static_cast<int64_t>(x) && x != INT64_MIN
                     ? __int128{static_cast<int64_t>(x) / total}
                     : x / total;
    if (scale < S) q /= static_cast<__int128>(pow10Bits(S - scale));
    val.setBits(static_cast<U128>(q));
    checkPrecision();
    return;
  }
  // Otherwise each term is below 2^127 * 10^36 * 2^31, the sum below 2^279,
  // so 384 bits hold them and this value raised to its scale.
  auto term = [S](const Dec128& d, int32_t w, Signed<6>& out) {
    out.negative = d.isNegative() != (w < 0);
    out.mag = Wide<6>::of(d.magnitude());
    const uint64_t weight = w < 0 ? uint64_t{0} - static_cast<uint64_t>(w) : uint64_t(w);
    return S - d.scale <= maxScale && out.mag.raise(S - d.scale, pow10Word) &&
           out.mag.times(weight);
  };
  Signed<6> x, y;
  bool ok = term(a, n, x) && term(b, t, y) && x.add(y);
  if (ok && scale > S) ok = scale - S <= maxScale && x.mag.raise(scale - S, pow10Word);
  if (!ok) {
    errflg = 34;
    return;
  }
  x.mag.divide(static_cast<uint64_t>(total < 0 ? -total : total));
  if (scale < S) x.mag.lower(S - scale, pow10Word);
  U128 bits;
  if (!x.mag.toSigned(x.negative != (total < 0), bits)) {
    errflg = 34;
    return;
  }
  val.setBits(bits);
  checkPrecision();
}

Dec128 Dec128::addAcrossScales(const Dec128& a, const Dec128& b) {
  Dec128 r;
  computeAddScale(a.prec, a.scale, b.prec, b.scale, r.prec, r.scale);
  Coefficient::errflg = 0;
  Coefficient x(a.val), y(b.val);
  if (a.scale > b.scale) {
    Dec128 t(r.prec, a.scale);
    t = b;
    y = t.val;
  } else {
    Dec128 t(a);
    t.prec = r.prec;
    t.checkPrecision();
    t.reScale(b.scale);
    x = t.val;
  }
  if (Coefficient::errflg == 0) {
    r.val = x + y;
    a.checkPrecision();
  }
  a.takeFlag();
  return r;
}

// Division: both operands at the result's scale s, then (a * 10^s) / b
// truncated toward zero. A zero divisor gives 33 and 0; a coefficient that
// overflowed on the way ends the operation with 34.
Dec128 operator/(const Dec128& a, const Dec128& b) {
  Dec128 r;
  Dec128::computeDivScale(a.prec, a.scale, b.prec, b.scale, r.prec, r.scale);
  if (b.isZero()) {
    Dec128::errflg = 33;
    return r;
  }
  Dec128::Coefficient::errflg = 0;
  // a * 10^(s - s1) * 10^s: in one multiplication where the table holds the
  // power. The product is the same, and it overflows exactly when one of the
  // two steps would, the first step's product being the smaller.
  const unsigned up = 2u * r.scale - a.scale;  // s >= s1
  const unsigned down = r.scale - b.scale;     // s >= s2
  // Coefficients below 2^63 raised by at most 10^19 stay below 2^127, so
  // nothing can overflow: the power of ten both sides share is cancelled
  // first. The quotient is the same (it is the exact one, truncated), and
  // mostly a 64-bit division.
  if (up <= 19 && down <= 19 && (a.magnitude() >> 63) == 0 && (b.magnitude() >> 63) == 0) {
    const unsigned common = std::min(up, down);
    r.val = Dec128::raise(a.val, up - common) / Dec128::raise(b.val, down - common);
    r.takeFlag();
    return r;
  }
  Dec128::Coefficient x = a.val;
  if (up <= Dec128::maxScale) {
    x = Dec128::raise(x, up);
  } else {
    x = Dec128::raise(x, r.scale - a.scale);
    if (Dec128::Coefficient::errflg == 0) x = Dec128::raise(x, r.scale);
  }
  const Dec128::Coefficient y = Dec128::raise(b.val, down);
  if (Dec128::Coefficient::errflg == 0) r.val = x / y;
  r.takeFlag();
  return r;
}

// Remainder: both operands at the result's scale; the remainder has the sign
// of a. A zero divisor gives 33 and the magnitude of the dividend.
Dec128 operator%(const Dec128& a, const Dec128& b) {
  Dec128 r;
  Dec128::computeDivScale(a.prec, a.scale, b.prec, b.scale, r.prec, r.scale);
  Dec128::Coefficient::errflg = 0;
  const Dec128::Coefficient x = Dec128::raise(a.val, r.scale - a.scale);
  const Dec128::Coefficient y = Dec128::raise(b.val, r.scale - b.scale);
  if (Dec128::Coefficient::errflg == 0) r.val = x % y;
  r.takeFlag();
  return r;
}

int Dec128::compareScaled(const Dec128& b) const {
  if (b.isZero()) return isZero() ? 0 : (isNegative() ? -1 : 1);
  if (isZero()) return b.isNegative() ? 1 : -1;
  if (isNegative() != b.isNegative()) return isNegative() ? -1 : 1;
  // Same sign: the magnitude of smaller scale is raised to the larger scale
  // exactly, in 256 bits, so no overflow can decide the answer.
  const U128 ma = val.magnitude(), mb = b.val.magnitude();
  const int c = scale < b.scale ? compareRaised(ma, b.scale - scale, mb)
                                : -compareRaised(mb, scale - b.scale, ma);
  return isNegative() ? -c : c;
}

int Dec128::putBinary(void* dst) const {
  const int n = storedBytes();
  if (dst != nullptr) {
    Coefficient::errflg = 0;
    val.putBinary(static_cast<unsigned short>(n / 4), dst);
    takeFlag();
  }
  return n;
}

std::ostream& operator<<(std::ostream& os, const Dec128& x) {
  using U128 = unsigned __int128;
  const std::ios_base::fmtflags flags = os.flags();
  const std::ios_base::fmtflags base = flags & std::ios_base::basefield;
  char local[128];
  std::string wide;
  char* end = local + sizeof local;
  char* p = end;

  if (base == std::ios_base::hex || base == std::ios_base::oct) {
    // The raw 128 bits as an unsigned number, from the low end.
    const bool hex = base == std::ios_base::hex;
    const char* digits =
        (flags & std::ios_base::uppercase) ? "0123456789ABCDEF" : "0123456789abcdef";
    U128 v = x.rawBits();
    const bool zero = v == 0;
    do {
      *--p = digits[hex ? unsigned(v & 15) : unsigned(v & 7)];
      v >>= hex ? 4 : 3;
    } while (v != 0);
    if ((flags & std::ios_base::showbase) && !zero) {
      if (hex) *--p = (flags & std::ios_base::uppercase) ? 'X' : 'x';
      *--p = '0';
    }
    return os << std::string_view(p, end - p);
  }

  // Decimal: the stream's precision is the number of fraction digits.
  const std::streamsize requested = os.precision();
  const unsigned long long fraction =
      requested < 0 ? 0 : static_cast<unsigned long long>(requested);
  const unsigned long long zeros = fraction > x.scale ? fraction - x.scale : 0;
  // Sign, point, a leading 0 and 39 digits, or `fraction` digits and zeros.
  if (fraction + 48 > sizeof local) {
    wide.resize(fraction + 48);
    end = wide.data() + wide.size();
    p = end;
  }
  if (x.isZero()) {
    for (unsigned long long i = 0; i < fraction; ++i) *--p = '0';
    if (fraction > 0 || (flags & std::ios_base::showpoint)) *--p = '.';
    *--p = '0';
  } else {
    for (unsigned long long i = 0; i < zeros; ++i) *--p = '0';
    U128 m = x.magnitude();
    if (fraction < x.scale) m = Dec128::divPow10(m, static_cast<unsigned>(x.scale - fraction));
    p = Dec128::putDigits(m, p);
    if (fraction > 0) {
      // The last `fraction` digits follow the point; a zero integer part is
      // written as one 0.
      const unsigned long long have = static_cast<unsigned long long>(end - p);
      for (unsigned long long i = have; i < fraction; ++i) *--p = '0';
      char* point = end - fraction;
      std::memmove(p - 1, p, static_cast<size_t>(point - p));
      --p;
      point[-1] = '.';
      if (point - 1 == p) *--p = '0';
    }
  }
  if (x.isNegative())
    *--p = '-';
  else if (flags & std::ios_base::showpos)
    *--p = '+';
  return os << std::string_view(p, static_cast<size_t>(end - p));
}
