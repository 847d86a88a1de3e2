// BigInt: an exact signed 128-bit integer held in four 32-bit words, the
// coefficient of every scaled decimal (dec128.h). It never allocates and never
// throws: trouble is reported through the calling thread's error flag
// `errflg` (33 domain, 34 range), which operations set and only callers clear.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "w_base.h"

// The flag lives outside the template so that every BigInt shares one per
// thread, and so that it is a plain constant-initialised thread variable.
struct BigIntFlag {
  // 0, 33 (domain: division by zero, a double of 2^128 or more) or 34
  // (range). One flag per thread: a caller clears it, runs a sequence of
  // operations on its own thread and reads it, so other threads never disturb
  // the sequence.
  static inline thread_local int32_t errflg = 0;
};

template <typename Word, unsigned short Count>
class BigInt : public BigIntFlag {
  // The words carry a two's-complement number of exactly 128 bits; the
  // arithmetic below is written for that width and no other.
  static_assert(std::is_same_v<Word, uint32_t> && Count == 4, "BigInt is four 32-bit words");

 public:
  // Selects the power-of-ten constructor; the number passed is the exponent
  // (the fixed underlying type makes every exponent a valid value of it).
  enum BIP10 : int { _dummy_ = 0 };

  static constexpr unsigned short BaseCount() { return Count; }
  static constexpr unsigned short BaseBits() { return 32; }

  constexpr BigInt() : val{0, 0, 0, 0} {}
  constexpr BigInt(long long v) : val{0, 0, 0, 0} {
    setBits(static_cast<U128>(static_cast<__int128>(v)));
  }
  // A copy; with `absolute` set a negative source is negated (flag 34 for
  // -2^127, which stays -2^127).
  BigInt(const BigInt& x, bool absolute) : BigInt(x) {
    if (absolute && isNegative()) changeSign();
  }
  // Copies move the value as the two 64-bit halves the arithmetic produces;
  // a 16-byte vector copy of a value just stored in halves would stall on
  // store forwarding.
  constexpr BigInt(const BigInt& x) : val{0, 0, 0, 0} { setBits(x.bits()); }
  // 10^n for n = 0 ... 37, by n multiplications by 10.
  constexpr explicit BigInt(BIP10 n) : val{0, 0, 0, 0} {
    w_assert(n >= 0 && n <= 37);
    U128 v = 1;
    for (int i = 0; i < n; ++i) v *= 10;
    setBits(v);
  }

  constexpr BigInt& operator=(const BigInt& x) {
    setBits(x.bits());
    return *this;
  }
  BigInt& operator=(long long v) { return assign(v); }
  BigInt& assign(long long v) {
    setBits(static_cast<U128>(static_cast<__int128>(v)));
    return *this;
  }
  BigInt& assign(const BigInt& x, bool absolute) { return *this = BigInt(x, absolute); }

  constexpr bool isZero() const { return (val[0] | val[1] | val[2] | val[3]) == 0; }
  constexpr bool isNegative() const { return (val[3] >> 31) != 0; }
  bool sameSign(const BigInt& x) const { return isNegative() == x.isNegative(); }
  int doCompare(const BigInt& x) const {
    const __int128 a = signedBits(), b = x.signedBits();
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  // The value as a signed 64-bit integer; outside that range flag 34 and 0.
  long long getValue() const {
    const __int128 v = signedBits();
    if (v < INT64_MIN || v > INT64_MAX) {
      errflg = 34;
      return 0;
    }
    return static_cast<long long>(v);
  }
  // The words read as an unsigned 128-bit number, word 3 first, as a double.
  double getFltValue() const;
  BigInt absoluteValue() const { return BigInt(*this, true); }
  // Writes the low 4n bytes (n = 1 ... 4) big-endian to dst; flag 34 when the
  // value does not fit a signed integer of that width (the bytes are written).
  void putBinary(unsigned short n, void* dst) const;

  void changeSign() {
    if (bits() == kMin) errflg = 34;
    setBits(~bits() + 1);
  }
  // Sets the words from a non-negative double, truncating the fraction. A
  // double of 2^128 or more keeps its low 128 bits and sets flag 33.
  void setFltValue(double d);
  // Reads 4n bytes (n = 1 ... 4) big-endian from src, sign-extended.
  void getBinary(unsigned short n, const void* src);

  BigInt& operator++() {
    const bool wasNegative = isNegative();
    setBits(bits() + 1);
    if (!wasNegative && isNegative()) errflg = 34;
    return *this;
  }
  BigInt& operator--() {
    const bool wasNegative = isNegative();
    setBits(bits() - 1);
    if (wasNegative && !isNegative()) errflg = 34;
    return *this;
  }
  BigInt operator++(int) {
    BigInt before(*this);
    ++*this;
    return before;
  }
  BigInt operator--(int) {
    BigInt before(*this);
    --*this;
    return before;
  }

  // The wrapped sum; it overflowed exactly when both operands have one sign
  // and the sum the other.
  friend BigInt operator+(const BigInt& a, const BigInt& b) {
    __int128 sum;
    if (__builtin_add_overflow(a.signedBits(), b.signedBits(), &sum)) errflg = 34;
    BigInt r;
    r.setBits(static_cast<U128>(sum));
    return r;
  }
  BigInt operator-() const {
    BigInt r(*this);
    r.changeSign();
    return r;
  }
  // The wrapped difference; flag 34 exactly when it does not fit (also when
  // b is -2^127, whose negation would not).
  friend BigInt operator-(const BigInt& a, const BigInt& b) {
    __int128 diff;
    if (__builtin_sub_overflow(a.signedBits(), b.signedBits(), &diff)) errflg = 34;
    BigInt r;
    r.setBits(static_cast<U128>(diff));
    return r;
  }
  // A zero operand gives 0 without touching the flag: its product can never
  // overflow.
  friend BigInt operator*(const BigInt& a, const BigInt& b) {
    BigInt r;
    const __int128 sa = a.signedBits(), sb = b.signedBits();
    if (sa == static_cast<int64_t>(sa) && sb == static_cast<int64_t>(sb)) {
      // Both within 64 bits: the product is below 2^126 and one machine
      // multiply gives it exactly.
      r.setBits(static_cast<U128>(__int128{static_cast<int64_t>(sa)} * static_cast<int64_t>(sb)));
      return r;
    }
    U128 p;
    const bool overflow = mulMagnitudes(a.magnitude(), b.magnitude(), p);
    if (overflow) [[unlikely]] {
      errflg = 34;  // the unsigned product modulo 2^128, without a sign
      r.setBits(p);
      return r;
    }
    const U128 sign = a.signMask() ^ b.signMask();
    r.setBits((p ^ sign) - sign);
    return r;
  }
  friend BigInt operator/(const BigInt& a, const BigInt& b) {
    BigInt q, r;
    doDivision(a, b, q, r);
    return q;
  }
  friend BigInt operator%(const BigInt& a, const BigInt& b) {
    BigInt q, r;
    doDivision(a, b, q, r);
    return r;
  }
  friend BigInt operator&(const BigInt& a, const BigInt& b) {
    BigInt r;
    for (unsigned i = 0; i < Count; ++i) r.val[i] = a.val[i] & b.val[i];
    return r;
  }
  friend BigInt operator|(const BigInt& a, const BigInt& b) {
    BigInt r;
    for (unsigned i = 0; i < Count; ++i) r.val[i] = a.val[i] | b.val[i];
    return r;
  }
  // The complement of all 128 bits, not a logical negation.
  BigInt operator!() const {
    BigInt r;
    r.setBits(~bits());
    return r;
  }
  // Logical shifts: bits moved past either end are lost and the right shift
  // fills with zeros also for negative values.
  BigInt operator<<(unsigned short n) const {
    BigInt r;
    r.setBits(n >= 128 ? 0 : bits() << n);
    return r;
  }
  BigInt operator>>(unsigned short n) const {
    BigInt r;
    r.setBits(n >= 128 ? 0 : bits() >> n);
    return r;
  }

  friend BigInt operator+(const BigInt& a, long long b) { return a + BigInt(b); }
  friend BigInt operator-(const BigInt& a, long long b) { return a - BigInt(b); }
  friend BigInt operator*(const BigInt& a, long long b) { return a * BigInt(b); }
  friend BigInt operator/(const BigInt& a, long long b) { return a / BigInt(b); }
  friend BigInt operator%(const BigInt& a, long long b) { return a % BigInt(b); }

  BigInt& operator+=(const BigInt& b) { return *this = *this + b; }
  BigInt& operator-=(const BigInt& b) { return *this = *this - b; }
  BigInt& operator*=(const BigInt& b) { return *this = *this * b; }
  BigInt& operator/=(const BigInt& b) { return *this = *this / b; }
  BigInt& operator%=(const BigInt& b) { return *this = *this % b; }
  BigInt& operator&=(const BigInt& b) { return *this = *this & b; }
  BigInt& operator|=(const BigInt& b) { return *this = *this | b; }
  BigInt& operator<<=(unsigned short n) { return *this = *this << n; }
  BigInt& operator>>=(unsigned short n) { return *this = *this >> n; }
  BigInt& operator+=(long long b) { return *this = *this + b; }
  BigInt& operator-=(long long b) { return *this = *this - b; }
  BigInt& operator*=(long long b) { return *this = *this * b; }
  BigInt& operator/=(long long b) { return *this = *this / b; }
  BigInt& operator%=(long long b) { return *this = *this % b; }

  friend bool operator==(const BigInt& a, const BigInt& b) { return a.doCompare(b) == 0; }
  friend bool operator!=(const BigInt& a, const BigInt& b) { return !(a == b); }
  friend bool operator<(const BigInt& a, const BigInt& b) { return a.doCompare(b) < 0; }
  friend bool operator>(const BigInt& a, const BigInt& b) { return a.doCompare(b) > 0; }
  friend bool operator<=(const BigInt& a, const BigInt& b) { return !(a > b); }
  friend bool operator>=(const BigInt& a, const BigInt& b) { return !(a < b); }
  friend bool operator==(const BigInt& a, long long b) { return a == BigInt(b); }
  friend bool operator!=(const BigInt& a, long long b) { return a != BigInt(b); }
  friend bool operator<(const BigInt& a, long long b) { return a < BigInt(b); }
  friend bool operator>(const BigInt& a, long long b) { return a > BigInt(b); }
  friend bool operator<=(const BigInt& a, long long b) { return a <= BigInt(b); }
  friend bool operator>=(const BigInt& a, long long b) { return a >= BigInt(b); }

 protected:
  // All words zero except word i, which is w.
  BigInt(const Word& w, unsigned short i) : val{0, 0, 0, 0} {
    w_assert(i < Count);
    val[i] = w;
  }
  // The number of words up to and including the highest non-zero one; 0 for 0.
  int units() const {
    for (int i = Count; i > 0; --i)
      if (val[i - 1] != 0) return i;
    return 0;
  }
  // Index of the highest set bit; -1 for zero.
  int getMSB() const {
    const U128 v = bits();
    if (v == 0) return -1;
    const uint64_t hi = static_cast<uint64_t>(v >> 64);
    return hi != 0 ? 127 - std::countl_zero(hi) : 63 - std::countl_zero(static_cast<uint64_t>(v));
  }
  void setBit(unsigned short n) {
    w_assert(n < 128);
    val[n / 32] |= Word(1) << (n % 32);
  }
  // Quotient truncated toward zero and remainder with the sign of a. A zero
  // divisor: flag 33, q = 0, r = |a|. The sign step negates without a flag,
  // so -2^127 / -1 gives -2^127 and -2^127 / 1 gives -2^127.
  static void doDivision(const BigInt& a, const BigInt& b, BigInt& q, BigInt& r) {
    const U128 m = a.magnitude(), d = b.magnitude();
    if (d == 0) {
      errflg = 33;
      q.setBits(0);
      r.setBits(m);
      return;
    }
    U128 qm, rm;
    if (m < d) {
      qm = 0;
      rm = m;
    } else if ((m >> 64) == 0) {
      // Both fit one machine word: the 64-bit divide is far cheaper.
      qm = static_cast<uint64_t>(m) / static_cast<uint64_t>(d);
      rm = static_cast<uint64_t>(m) % static_cast<uint64_t>(d);
    } else {
      qm = m / d;
      rm = m % d;
    }
    q.setBits(a.sameSign(b) ? qm : ~qm + 1);
    r.setBits(a.isNegative() ? ~rm + 1 : rm);
  }

 private:
  friend class Dec128;
  using U128 = unsigned __int128;
  static constexpr U128 kMin = U128(1) << 127;

  constexpr U128 bits() const {
    if constexpr (std::endian::native == std::endian::little) {
      if (!std::is_constant_evaluated()) {
        U128 v;
        std::memcpy(&v, val, sizeof v);
        return v;
      }
    }
    return U128(val[3]) << 96 | U128(val[2]) << 64 | U128(val[1]) << 32 | val[0];
  }
  constexpr void setBits(U128 v) {
    if constexpr (std::endian::native == std::endian::little) {
      if (!std::is_constant_evaluated()) {
        std::memcpy(val, &v, sizeof v);
        return;
      }
    }
    for (unsigned i = 0; i < Count; ++i) val[i] = static_cast<Word>(v >> (32 * i));
  }
  constexpr __int128 signedBits() const { return static_cast<__int128>(bits()); }
  // All ones for a negative value, else zero.
  constexpr U128 signMask() const {
    const uint64_t m = uint64_t{0} - (val[3] >> 31);
    return U128(m) << 64 | m;
  }
  // |value| as an unsigned number: 2^127 for -2^127, without a flag.
  constexpr U128 magnitude() const { return isNegative() ? ~bits() + 1 : bits(); }
  // p = (a * b) mod 2^128; true when the true product is 2^127 or more.
  static constexpr bool mulMagnitudes(U128 a, U128 b, U128& p) {
    const uint64_t ah = a >> 64, al = a, bh = b >> 64, bl = b;
    U128 cross = U128(ah) * bl + U128(al) * bh;  // wraps only when both high halves are set
    p = U128(al) * bl;
    const U128 high = cross << 64;
    p += high;
    return (ah != 0 && bh != 0) || (cross >> 64) != 0 || p < high || (p >> 127) != 0;
  }

  Word val[Count];
};

extern template class BigInt<uint32_t, 4>;
