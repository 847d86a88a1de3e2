// Dec128: an exact fixed-point decimal of up to 36 digits, a BigInt
// coefficient with a precision and a scale (value = coefficient / 10^scale).
// It carries the arithmetic, rescaling, conversions, comparison, stored bytes
// and text form of DECIMAL values, and reports trouble through the calling
// thread's decimal flag (33 domain, 34 range), never through exceptions.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <utility>

#include "big_int.h"

class Dec128 {
 public:
  using Coefficient = BigInt<uint32_t, 4>;
  using BIP10 = Coefficient::BIP10;

  static constexpr unsigned short maxPrec = 36;
  static constexpr unsigned short maxScale = 36;
  // The precision of a decimal whose type is not fixed yet.
  static constexpr unsigned short kNoPrecision = 37;

  // 0, 33 or 34, distinct from the BigInt flag. Operations only set it: a
  // caller clears it, runs its operations on its own thread and reads it.
  static inline thread_local int32_t errflg = 0;
  static void resetErrFlg() { errflg = 0; }
  static int32_t getErrFlg() { return errflg; }

  // Entry i is {precision 36, scale 0, 10^i}; every power of ten used for
  // scaling, checking and printing comes from it. Built by the compiler.
  static const std::array<Dec128, 38> pow10;
  // The doubles nearest 10^0 ... 10^37, for the conversions with doubles.
  static const double iFloat[38];

  constexpr Dec128() : prec(kNoPrecision), scale(0), val() {}
  Dec128(unsigned short p, unsigned short s) { init(p, s); }
  // v at precision p and scale s (v * 10^s).
  Dec128(long long v, unsigned short p, unsigned short s);
  // No precision set, then setFltValue(d).
  explicit Dec128(double d);
  constexpr Dec128(const Dec128& x) : prec(x.prec), scale(x.scale), val(x.val) {}

  void init(unsigned short p, unsigned short s) {
    prec = p;
    scale = s;
    val = Coefficient();
    checkPrecision();
  }

  // Assignment into this value's own type: the source is rescaled to this
  // scale (truncating surplus fraction digits) and checked against this
  // precision; the value is stored even when the check sets 34.
  Dec128& operator=(const Dec128& x) {
    // At equal scales nothing is rescaled: the common case, inline.
    if (x.scale != scale) return assignRescaled(x);
    val = x.val;
    checkPrecision();
    return *this;
  }

  unsigned short getPrecision() const { return prec; }
  unsigned short getScale() const { return scale; }
  bool isZero() const { return val.isZero(); }
  bool isNegative() const { return val.isNegative(); }

  void changeSign() {
    Coefficient::errflg = 0;
    val.changeSign();
    takeFlag();
  }
  Dec128 operator-() const {
    Dec128 r(*this);
    r.changeSign();
    return r;
  }

  // Changes the scale, keeping the value (truncating toward zero when
  // digits are dropped). A change by more than 36 digits: 34, nothing done.
  void reScale(unsigned short s) {
    if (s == scale) return;
    const int d = int(s) - int(scale);
    if (d > maxScale || d < -int(maxScale)) {
      errflg = 34;
      return;
    }
    Coefficient::errflg = 0;
    val = d > 0 ? val * pow10[d].val : val / pow10[-d].val;
    takeFlag();
    scale = s;
  }

  // Sets 34 when scale > precision, precision > 36 (so always without a
  // precision) or |coefficient| >= 10^precision. Never changes the value.
  void checkPrecision() const {
    if (scale > prec || prec > maxPrec) {
      errflg = 34;
      return;
    }
    // |v| < 10^p exactly when v + 10^p - 1, read unsigned, is at most
    // 2 * (10^p - 1): one addition and one comparison, whatever the sign.
    const U128 below = pow10Bits(prec) - 1;
    if (val.bits() + below > 2 * below) errflg = 34;
  }

  void setIntValue(long long v);
  long long getIntValue() const;
  void setFltValue(double d);
  double getFltValue() const;

  // Result precision and scale of a + b, a * b and a / b (also a % b).
  static void computeAddScale(unsigned short p1, unsigned short s1, unsigned short p2,
                              unsigned short s2, unsigned short& p, unsigned short& s) {
    s = std::max(s1, s2);
    p = static_cast<unsigned short>(std::min<int>(maxPrec, std::max(p1 - s1, p2 - s2) + 1 + s));
  }
  static void computeMulScale(unsigned short p1, unsigned short s1, unsigned short p2,
                              unsigned short s2, unsigned short& p, unsigned short& s) {
    p = static_cast<unsigned short>(std::min<int>(maxPrec, p1 + p2));
    s = static_cast<unsigned short>(std::min<int>(p, s1 + s2));
  }
  static void computeDivScale(unsigned short p1, unsigned short s1, unsigned short /*p2*/,
                              unsigned short s2, unsigned short& p, unsigned short& s) {
    p = static_cast<unsigned short>(std::min<int>(maxPrec, p1 + s2));
    s = std::max(s1, s2);
  }

  // *this = a + b, assigned into this value's type: the same value and flags,
  // without the sum's temporary when the three scales are equal.
  void assignSum(const Dec128& a, const Dec128& b) {
    if (a.scale != scale || b.scale != scale) {
      *this = a + b;
      return;
    }
    Coefficient::errflg = 0;
    const Coefficient sum = a.val + b.val;
    a.takeFlag();
    a.checkPrecision();
    val = sum;
    checkPrecision();
  }

  // *this = a * b in this value's own type: the exact product truncated to
  // this scale directly (the coefficients' product is held in 256 bits), 34
  // only when that does not fit this precision.
  void assignProduct(const Dec128& a, const Dec128& b);
  // *this = (a * n + b * t) / (n + t), the exact weighted mean truncated into
  // this value's own type (its intermediates held in 384 bits): 34 only when
  // it does not fit this precision, 33 for n + t = 0 (the value unchanged).
  void assignMean(const Dec128& a, int32_t n, const Dec128& b, int32_t t);

  friend Dec128 operator+(const Dec128& a, const Dec128& b);
  // (-b) + a: the negated operand keeps the precision and scale of b.
  friend Dec128 operator-(const Dec128& a, const Dec128& b) { return (-b) + a; }
  friend Dec128 operator*(const Dec128& a, const Dec128& b);
  friend Dec128 operator/(const Dec128& a, const Dec128& b);
  friend Dec128 operator%(const Dec128& a, const Dec128& b);
  // The compound forms assign into this value's own type, as operator= does.
  Dec128& operator+=(const Dec128& b) { return *this = *this + b; }
  Dec128& operator-=(const Dec128& b) { return *this = *this - b; }
  Dec128& operator*=(const Dec128& b) { return *this = *this * b; }
  Dec128& operator/=(const Dec128& b) { return *this = *this / b; }
  Dec128& operator%=(const Dec128& b) { return *this = *this % b; }

  // -1, 0 or 1 by value: precision plays no part and scales may differ. The
  // comparison is exact also where a rescaled coefficient would need more
  // than 128 bits, and sets no flag.
  int doCompare(const Dec128& b) const {
    if (scale == b.scale) return val.doCompare(b.val);
    return compareScaled(b);
  }
  friend bool operator==(const Dec128& a, const Dec128& b) { return a.doCompare(b) == 0; }
  friend bool operator!=(const Dec128& a, const Dec128& b) { return a.doCompare(b) != 0; }
  friend bool operator<(const Dec128& a, const Dec128& b) { return a.doCompare(b) < 0; }
  friend bool operator<=(const Dec128& a, const Dec128& b) { return a.doCompare(b) <= 0; }
  friend bool operator>(const Dec128& a, const Dec128& b) { return a.doCompare(b) > 0; }
  friend bool operator>=(const Dec128& a, const Dec128& b) { return a.doCompare(b) >= 0; }
  friend bool operator==(const Dec128& a, long long b) { return a.doCompare(integer(b)) == 0; }
  friend bool operator!=(const Dec128& a, long long b) { return a.doCompare(integer(b)) != 0; }
  friend bool operator<(const Dec128& a, long long b) { return a.doCompare(integer(b)) < 0; }
  friend bool operator<=(const Dec128& a, long long b) { return a.doCompare(integer(b)) <= 0; }
  friend bool operator>(const Dec128& a, long long b) { return a.doCompare(integer(b)) > 0; }
  friend bool operator>=(const Dec128& a, long long b) { return a.doCompare(integer(b)) >= 0; }

  // The stored form: the coefficient as a big-endian two's-complement integer
  // of 4n bytes, n = 1 ... 4 words by precision (9, 18, 27, 36 digits).
  // Precision and scale are not stored. Both return 4n and touch no bytes
  // when the pointer is null; putBinary sets 34 when the coefficient does not
  // fit 4n bytes (the bytes are written).
  int putBinary(void* dst) const;
  int getBinary(const void* src) {
    const int n = storedBytes();
    if (src != nullptr) {
      Coefficient::errflg = 0;
      // The words big-endian, most significant first, sign-extended.
      const auto* in = static_cast<const unsigned char*>(src);
      U128 v = 0;
      for (int i = 0; i < n; i += 4) {
        uint32_t w;
        std::memcpy(&w, in + i, 4);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
        v = v << 32 | w;
      }
      if (n < 16) v = static_cast<U128>(static_cast<__int128>(v << (128 - 8 * n)) >> (128 - 8 * n));
      val.setBits(v);
    }
    return n;
  }
  // The bytes of the stored form at this precision (putBinary(nullptr)).
  int storedSize() const { return storedBytes(); }

  // The text form under the stream's flags: decimal with the stream's
  // precision as the number of fraction digits, or the raw 128 bits in
  // hexadecimal or octal; width and fill apply as to any string.
  friend std::ostream& operator<<(std::ostream& os, const Dec128& x);

 protected:
  constexpr explicit Dec128(BIP10 n) : prec(maxPrec), scale(0), val(n) {}

 private:
  // The three fields as given, unchecked.
  constexpr Dec128(unsigned short p, unsigned short s, const Coefficient& v)
      : prec(p), scale(s), val(v) {}

  using U128 = unsigned __int128;

  // A decimal cannot be incremented.
  Dec128& operator++() = delete;
  Dec128& operator--() = delete;
  Dec128 operator++(int) = delete;
  Dec128 operator--(int) = delete;

  template <std::size_t... I>
  static constexpr std::array<Dec128, sizeof...(I)> makePow10(std::index_sequence<I...>) {
    return {{Dec128(static_cast<BIP10>(I))...}};
  }
  // An integer at scale 0 for the comparisons with a long long.
  static Dec128 integer(long long v) {
    Dec128 d;
    d.val = Coefficient(v);
    return d;
  }
  // Words of the stored form: the precision's words, and all four for a
  // precision above 36 (the unset 37 included), so no more than the 16
  // bytes of the coefficient are ever written or read.
  int storedBytes() const { return prec > 27 ? 16 : 4 * ((prec == 0 ? 0 : prec - 1) / 9 + 1); }
  // x rescaled to this scale, then checked against this precision.
  Dec128& assignRescaled(const Dec128& x);
  void takeFlag() const {
    if (Coefficient::errflg != 0) errflg = Coefficient::errflg;
  }
  int compareScaled(const Dec128& b) const;
  // a + b when the scales differ: the operand of smaller scale is brought to
  // the larger one, b converted into a decimal of the result's precision at
  // a's scale (checked), or a checked against the result's precision and
  // raised to b's scale. A coefficient that overflows 128 bits on the way
  // ends the addition.
  static Dec128 addAcrossScales(const Dec128& a, const Dec128& b);
  // c / 10^k truncated toward zero, as reScale lowers a scale: more than 36
  // digits at once is refused with 34 and c is kept.
  static Coefficient truncate(const Coefficient& c, int k);
  // The product of a and b at scale s, exact and truncated toward zero, into
  // out; false when it does not fit 128 bits.
  static bool scaledProduct(const Dec128& a, const Dec128& b, unsigned s, Coefficient& out);
  // a * b at (p, s) for a product whose coefficients need more than 128
  // bits: 34 only when the product at scale s does not fit them.
  static Dec128 wideProduct(const Dec128& a, const Dec128& b, unsigned short p, unsigned short s);
  U128 rawBits() const { return val.bits(); }
  U128 magnitude() const { return val.magnitude(); }

  // 10^k for k = 0 ... 37, from the table.
  static U128 pow10Bits(unsigned k) { return pow10[k].val.bits(); }
  // The same for k = 0 ... 19, which fit one 64-bit word.
  static uint64_t pow10Word(unsigned k);
  // m / 10^k truncated, for any k: scales above 37 only occur in a decimal
  // whose type is invalid, and must still never index past the table.
  static U128 divPow10(U128 m, unsigned k);
  // -1, 0 or 1 as m * 10^d compares with other, exactly for any d.
  static int compareRaised(U128 m, unsigned d, U128 other);
  // Writes the decimal digits of m (at least one) ending at end; returns
  // where they begin.
  static char* putDigits(U128 m, char* end);
  // c * 10^k with the multiplication's flag; k above 36 is refused with 34,
  // as reScale refuses it.
  static Coefficient raise(const Coefficient& c, unsigned k);

  uint16_t prec;
  uint16_t scale;
  Coefficient val;
};

// The stored and in-memory layouts other code relies on: four 32-bit words,
// and two 16-bit fields before them.
static_assert(sizeof(Dec128::Coefficient) == 16);
static_assert(sizeof(Dec128) == 20);

inline constexpr std::array<Dec128, 38> Dec128::pow10 =
    Dec128::makePow10(std::make_index_sequence<38>());

// Addition: the result scale is the larger one and its precision has room for
// the larger integer part plus a carry digit. The operand of smaller scale
// is brought to the result's scale; the sum itself is not checked against
// the result's precision (the assignment into a typed result does that).
inline Dec128 operator+(const Dec128& a, const Dec128& b) {
  if (a.scale != b.scale) return Dec128::addAcrossScales(a, b);
  // At equal scales nothing is raised, and the check of a against the
  // result's precision is implied by the check of a against its own type
  // below (the result's precision is at least a's whenever a's is valid).
  // The precision rule at equal scales: the longer operand and a carry digit.
  const unsigned short p = static_cast<unsigned short>(
      std::min<int>(Dec128::maxPrec, std::max(int(a.prec), int(b.prec)) + 1));
  Dec128::Coefficient::errflg = 0;
  const Dec128 r(p, a.scale, a.val + b.val);
  a.takeFlag();
  a.checkPrecision();
  return r;
}

// Multiplication: the coefficient product has scale s1 + s2 and is truncated
// to the result's scale when that is smaller; it is not checked against the
// result's precision. A product of more than 128 bits is made again in 256,
// so only one that does not fit them at the result's scale is an overflow.
inline Dec128 operator*(const Dec128& a, const Dec128& b) {
  unsigned short p, s;
  Dec128::computeMulScale(a.prec, a.scale, b.prec, b.scale, p, s);
  Dec128::Coefficient::errflg = 0;
  Dec128::Coefficient v = a.val * b.val;
  if (Dec128::Coefficient::errflg != 0) [[unlikely]]
    return Dec128::wideProduct(a, b, p, s);
  const int productScale = a.scale + b.scale;
  if (productScale > s) [[unlikely]]
    v = Dec128::truncate(v, productScale - s);
  const Dec128 r(p, s, v);
  r.takeFlag();
  return r;
}
