// Int256: a plain 256-bit two's-complement integer, the reference the 128-bit
// and decimal arithmetic is checked against. Deliberately simple and unlike
// the code under test: 64-bit words, schoolbook products and bit-by-bit
// long division, so its answers are exact for every 128-bit operand pair.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

struct Int256 {
  using U128 = unsigned __int128;
  uint64_t w[4] = {0, 0, 0, 0};  // w[0] least significant

  static Int256 of(long long v) {
    Int256 r;
    const uint64_t fill = v < 0 ? ~uint64_t{0} : 0;
    r.w[0] = static_cast<uint64_t>(v);
    r.w[1] = r.w[2] = r.w[3] = fill;
    return r;
  }
  // The 128 bits read as a signed number.
  static Int256 fromBits128(U128 bits) {
    Int256 r;
    r.w[0] = static_cast<uint64_t>(bits);
    r.w[1] = static_cast<uint64_t>(bits >> 64);
    r.w[2] = r.w[3] = (r.w[1] >> 63) ? ~uint64_t{0} : 0;
    return r;
  }
  static Int256 fromUnsigned128(U128 bits) {
    Int256 r;
    r.w[0] = static_cast<uint64_t>(bits);
    r.w[1] = static_cast<uint64_t>(bits >> 64);
    return r;
  }
  static Int256 pow2(unsigned n) {
    Int256 r;
    r.w[n / 64] = uint64_t{1} << (n % 64);
    return r;
  }
  static Int256 pow10(unsigned n) {
    Int256 r = of(1);
    for (unsigned i = 0; i < n; ++i) r = r * of(10);
    return r;
  }

  U128 low128() const { return U128(w[1]) << 64 | w[0]; }
  bool negative() const { return (w[3] >> 63) != 0; }
  bool isZero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  // Within -2^127 ... 2^127 - 1.
  bool fits128() const { return fromBits128(low128()) == *this; }
  bool fits64() const { return of(static_cast<long long>(w[0])) == *this; }
  // Within the signed range of `bits` bits.
  bool fitsSigned(unsigned bits) const {
    return !(*this < -pow2(bits - 1)) && *this < pow2(bits - 1);
  }
  Int256 abs() const { return negative() ? -*this : *this; }

  friend Int256 operator+(const Int256& a, const Int256& b) {
    Int256 r;
    unsigned carry = 0;
    for (int i = 0; i < 4; ++i) {
      const U128 s = U128(a.w[i]) + b.w[i] + carry;
      r.w[i] = static_cast<uint64_t>(s);
      carry = static_cast<unsigned>(s >> 64);
    }
    return r;
  }
  Int256 operator~() const {
    Int256 r;
    for (int i = 0; i < 4; ++i) r.w[i] = ~w[i];
    return r;
  }
  Int256 operator-() const { return ~*this + of(1); }
  friend Int256 operator-(const Int256& a, const Int256& b) { return a + -b; }
  friend Int256 operator*(const Int256& a, const Int256& b) {
    uint64_t r[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      uint64_t carry = 0;
      for (int j = 0; i + j < 4; ++j) {
        const U128 t = U128(a.w[i]) * b.w[j] + r[i + j] + carry;
        r[i + j] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
      }
    }
    Int256 out;
    for (int i = 0; i < 4; ++i) out.w[i] = r[i];
    return out;
  }
  friend bool operator==(const Int256& a, const Int256& b) {
    for (int i = 0; i < 4; ++i)
      if (a.w[i] != b.w[i]) return false;
    return true;
  }
  friend bool operator<(const Int256& a, const Int256& b) {
    if (a.negative() != b.negative()) return a.negative();
    for (int i = 3; i >= 0; --i)
      if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
    return false;
  }
  friend int compare(const Int256& a, const Int256& b) { return a < b ? -1 : (b < a ? 1 : 0); }

  bool bit(unsigned n) const { return (w[n / 64] >> (n % 64)) & 1; }
  Int256 shl1() const {
    Int256 r;
    for (int i = 3; i >= 0; --i) r.w[i] = w[i] << 1 | (i > 0 ? w[i - 1] >> 63 : 0);
    return r;
  }
  // Unsigned long division of magnitudes, one bit at a time; the quotient is
  // truncated toward zero and the remainder takes the dividend's sign.
  static void divmod(const Int256& a, const Int256& b, Int256& q, Int256& r) {
    const Int256 n = a.abs(), d = b.abs();
    q = Int256();
    r = Int256();
    for (int i = 255; i >= 0; --i) {
      r = r.shl1();
      r.w[0] |= n.bit(i);
      if (!(r < d)) {  // magnitudes stay below 2^255, so < is unsigned here
        r = r - d;
        q.w[i / 64] |= uint64_t{1} << (i % 64);
      }
    }
    if (a.negative() != b.negative()) q = -q;
    if (a.negative()) r = -r;
  }
  friend Int256 operator/(const Int256& a, const Int256& b) {
    Int256 q, r;
    divmod(a, b, q, r);
    return q;
  }
  friend Int256 operator%(const Int256& a, const Int256& b) {
    Int256 q, r;
    divmod(a, b, q, r);
    return r;
  }

  // The low 128 bits in hexadecimal: cheap enough to trace every random case.
  std::string hex128() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string s(32, '0');
    const U128 v = low128();
    for (int i = 0; i < 32; ++i) s[31 - i] = kDigits[(v >> (4 * i)) & 15];
    return s;
  }

  std::string decimal() const {
    if (isZero()) return "0";
    std::string s;
    Int256 m = abs();
    const Int256 ten = of(10);
    while (!m.isZero()) {
      Int256 q, r;
      divmod(m, ten, q, r);
      s.insert(s.begin(), static_cast<char>('0' + r.w[0]));
      m = q;
    }
    return negative() ? "-" + s : s;
  }
};

// GoogleTest prints a failing value in decimal.
inline std::ostream& operator<<(std::ostream& os, const Int256& v) { return os << v.decimal(); }
