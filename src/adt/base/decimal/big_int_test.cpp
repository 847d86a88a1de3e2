// Tests of the 128-bit integers: the edge cases of each operator with its
// flag, the stored bytes, the conversions with doubles, and random operand
// pairs checked against a 256-bit reference.
#include "big_int.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "int256.h"

namespace {

using BI = BigInt<uint32_t, 4>;
using U128 = unsigned __int128;

// Reaches the protected members.
struct Probe : BI {
  Probe(const BI& b) : BI(b) {}
  // The base constructor is protected, and a using-declaration would leave it so; forwarding from
  // here is what lets a test place one word.
  Probe(uint32_t w, unsigned short i) : BI(w, i) {}
  using BI::doDivision;
  using BI::getMSB;
  using BI::setBit;
  using BI::units;
};

// Goes through getBinary with all four words, where no sign extension takes place. Only the low
// 128 bits of r survive, so 2^127 arrives as -2^127.
BI fromRef(const Int256& r) {
  unsigned char bytes[16];
  const U128 v = r.low128();
  // Big-endian: byte 0 takes bits 120 to 127 (shift 8 * 15) and byte 15 takes bits 0 to 7.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * (15 - i)));
  BI b;
  b.getBinary(4, bytes);
  return b;
}

// Reads the value back through putBinary at full width and restores the flag afterwards, so a test
// may look at a value first and still read the flag its operation left.
Int256 toRef(const BI& b) {
  unsigned char bytes[16];
  const int32_t saved = BI::errflg;
  b.putBinary(4, bytes);
  BI::errflg = saved;
  U128 v = 0;
  for (unsigned char c : bytes) v = v << 8 | c;
  return Int256::fromBits128(v);
}

const Int256 kMax = Int256::pow2(127) - Int256::of(1);
const Int256 kMin = -Int256::pow2(127);
// Values outside the signed 128-bit range wrap here without a flag.
BI big(const Int256& r) { return fromRef(r); }
BI p2(unsigned n) { return fromRef(Int256::pow2(n)); }

// One operation's outcome: the value (as its 256-bit reading) and the flag.
struct Outcome {
  Int256 value;
  int32_t flag;
};

// f builds its operands and applies the operator after the flag is cleared, so a flag raised while
// building an operand would show up in the outcome too.
template <typename F>
Outcome run(F f) {
  BI::errflg = 0;
  const BI r = f();
  // Braced initialisers are evaluated left to right, so the flag is read after toRef has run; this
  // depends on toRef putting it back.
  return {toRef(r), BI::errflg};
}

// The expression is evaluated exactly once, inside the lambda, and its text labels both checks. A
// comma in an argument must stand inside parentheses, or the preprocessor splits the argument
// there.
#define EXPECT_OUTCOME(expr, want, wantFlag)         \
  do {                                               \
    const Outcome o = run([&] { return BI(expr); }); \
    EXPECT_EQ(o.value, (want)) << #expr;             \
    EXPECT_EQ(o.flag, wantFlag) << #expr;            \
  } while (0)

TEST(BigInt, AdditionAndNegationFlags) {
  // Overflow still delivers the wrapped sum: 2^127 - 1 plus 1 has the bit pattern of -2^127.
  EXPECT_OUTCOME(big(kMax) + BI(1), kMin, 34);
  EXPECT_OUTCOME(BI(-1) + BI(1), Int256::of(0), 0);
  EXPECT_OUTCOME(BI(5) - BI(0), Int256::of(5), 0);
  EXPECT_OUTCOME(-BI(0), Int256::of(0), 0);
  EXPECT_OUTCOME(-big(kMin), kMin, 34);
  EXPECT_OUTCOME(big(kMin) + BI(-1), kMax, 34);
  // Operands of opposite sign can never overflow, even at both extremes.
  EXPECT_OUTCOME(big(kMax) + big(kMin), Int256::of(-1), 0);
  // A difference flags only when it does not fit, -2^127 as subtrahend
  // included.
  EXPECT_OUTCOME(BI(-1) - big(kMin), kMax, 0);
  EXPECT_OUTCOME(big(kMin) - big(kMin), Int256::of(0), 0);
  // The true difference is 2^127, one more than the largest value, so it wraps to -2^127.
  EXPECT_OUTCOME(BI(0) - big(kMin), kMin, 34);
  EXPECT_OUTCOME(big(kMin) - BI(1), kMax, 34);
  EXPECT_OUTCOME(big(kMax) - BI(-1), kMin, 34);
  // The int literal picks the long long overload, which wraps it in a BigInt and calls the main
  // operator.
  EXPECT_OUTCOME(BI(7) - 9, Int256::of(-2), 0);
}

TEST(BigInt, IncrementAndDecrement) {
  BI::errflg = 0;
  BI a = big(kMax);
  BI before = a++;
  EXPECT_EQ(toRef(before).decimal(), kMax.decimal());
  EXPECT_EQ(toRef(a).decimal(), kMin.decimal());
  EXPECT_EQ(BI::errflg, 34);

  BI::errflg = 0;
  // Stepping down from -2^127 turns a negative value into a non-negative one, the only change of
  // sign that decrement flags.
  --a;
  EXPECT_EQ(toRef(a).decimal(), kMax.decimal());
  EXPECT_EQ(BI::errflg, 34);

  BI::errflg = 0;
  BI m(-1);
  // From -1 the carry runs through all four words to zero. The sign changes here too, but
  // increment flags only the step from non-negative to negative.
  ++m;
  EXPECT_TRUE(m.isZero());
  BI z(0);
  EXPECT_EQ(toRef(z--).decimal(), "0");
  EXPECT_EQ(toRef(z).decimal(), "-1");
  EXPECT_EQ(BI::errflg, 0);
}

TEST(BigInt, MultiplicationFlags) {
  // 2^63 is just outside int64_t, so this takes the general path: the cross product is 2^63,
  // shifted up by 64 it sets bit 127, and that bit alone reports the overflow.
  EXPECT_OUTCOME(p2(64) * p2(63), kMin, 34);  // 2^127 read as a signed number
  // Low 128 bits all zero, yet the product does not fit.
  EXPECT_OUTCOME(p2(100) * p2(30), Int256(), 34);
  EXPECT_OUTCOME(BI(-3) * BI(4), Int256::of(-12), 0);
  // An overflowing product is the unsigned product modulo 2^128, unsigned.
  EXPECT_OUTCOME(BI(-3) * p2(126),
                 Int256::fromBits128((Int256::of(3) * Int256::pow2(126)).low128()), 34);
  // The magnitude of the product is 2^127, which counts as overflow whatever the signs, so the
  // flag is set although the bits read as -2^127.
  EXPECT_OUTCOME(big(kMin) * BI(1), kMin, 34);
  EXPECT_OUTCOME(BI(-1) * big(kMax), -kMax, 0);

  // A zero operand never touches the flag, not even to clear it.
  BI::errflg = 33;
  // Called without run, which would clear the flag that this check needs to find unchanged.
  const BI z = BI(0) * big(kMin);
  EXPECT_TRUE(z.isZero());
  EXPECT_EQ(BI::errflg, 33);
}

TEST(BigInt, DivisionTable) {
  const Int256 t12 = Int256::pow10(12);
  // Each row gives dividend, divisor, quotient, remainder and flag. The signs come last: -7 / 2
  // divides 7 by 2 into 3 and 1, then negates the quotient because the signs differ and the
  // remainder because the dividend is negative. The rows reach every branch: a dividend smaller
  // than the divisor, 64-bit magnitudes, wider ones and a zero divisor.
  struct {
    Int256 a, b, q, r;
    int32_t flag;
  } cases[] = {
      {t12, t12, Int256::of(1), Int256::of(0), 0},
      {Int256::of(2) * t12, t12, Int256::of(2), Int256::of(0), 0},
      {Int256::of(3) * Int256::pow2(65), Int256::of(3) * Int256::pow2(33), Int256::pow2(32),
       Int256::of(0), 0},
      {Int256::pow10(36), Int256::pow10(18), Int256::pow10(18), Int256::of(0), 0},
      {Int256::of(7), Int256::of(2), Int256::of(3), Int256::of(1), 0},
      {Int256::of(-7), Int256::of(2), Int256::of(-3), Int256::of(-1), 0},
      {Int256::of(7), Int256::of(-2), Int256::of(-3), Int256::of(1), 0},
      {Int256::of(-7), Int256::of(-2), Int256::of(3), Int256::of(-1), 0},
      {Int256::of(-3), Int256::of(5), Int256::of(0), Int256::of(-3), 0},
      // x / 0: quotient 0, remainder |x|.
      {Int256::of(-42), Int256::of(0), Int256::of(0), Int256::of(42), 33},
      {kMin, Int256::of(0), Int256::of(0), kMin, 33},
      // The quotient 2^127 reads back as -2^127, without a flag.
      {kMin, Int256::of(-1), kMin, Int256::of(0), 0},
      {kMin, Int256::of(1), kMin, Int256::of(0), 0},
      {kMin, kMin, Int256::of(1), Int256::of(0), 0},
      {kMax, kMin, Int256::of(0), kMax, 0},
      // A divisor wider than one word with a quotient of many bits.
      {kMax, Int256::pow2(70) + Int256::of(12345), (kMax / (Int256::pow2(70) + Int256::of(12345))),
       (kMax % (Int256::pow2(70) + Int256::of(12345))), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.decimal() + " / " + c.b.decimal());
    // Each operator runs the whole division and drops the other half, so the flag must come out
    // the same from both and from the direct call below.
    EXPECT_OUTCOME(big(c.a) / big(c.b), c.q, c.flag);
    EXPECT_OUTCOME(big(c.a) % big(c.b), c.r, c.flag);
    BI::errflg = 0;
    BI q, r;
    Probe::doDivision(big(c.a), big(c.b), q, r);
    EXPECT_EQ(toRef(q).decimal(), c.q.decimal());
    EXPECT_EQ(toRef(r).decimal(), c.r.decimal());
    EXPECT_EQ(BI::errflg, c.flag);
  }
}

TEST(BigInt, ShiftsAreLogical) {
  EXPECT_OUTCOME(BI(1) << 127, kMin, 0);
  // Counts of 128 and up are answered with zero separately, because the built-in shift is
  // undefined for them.
  EXPECT_OUTCOME(BI(1) << 128, Int256(), 0);
  // As unsigned bits -16 is 2^128 - 16; a quarter of that is 2^126 - 4, a positive number, where
  // an arithmetic shift would give -4.
  EXPECT_OUTCOME(BI(-16) >> 2, Int256::pow2(126) - Int256::of(4), 0);
  EXPECT_OUTCOME(p2(100) >> 32, Int256::pow2(68), 0);
  EXPECT_OUTCOME(p2(100) >> 64, Int256::pow2(36), 0);
  EXPECT_OUTCOME(BI(-1) >> 128, Int256(), 0);
  EXPECT_OUTCOME(BI(0x1234) << 0, Int256::of(0x1234), 0);
  EXPECT_OUTCOME(BI(3) << 96, Int256::of(3) * Int256::pow2(96), 0);
  BI x(5);
  x <<= 64;
  // The bits cross word borders both ways: 5 * 2^64 / 2^63 = 10.
  x >>= 63;
  EXPECT_EQ(toRef(x).decimal(), "10");
}

TEST(BigInt, BitwiseOperators) {
  EXPECT_OUTCOME(!BI(0), Int256::of(-1), 0);
  EXPECT_OUTCOME(!BI(-1), Int256(), 0);
  EXPECT_OUTCOME(BI(0b1100) & BI(0b1010), Int256::of(0b1000), 0);
  EXPECT_OUTCOME(BI(0b1100) | BI(0b1010), Int256::of(0b1110), 0);
  EXPECT_OUTCOME(big(kMin) | BI(1), kMin + Int256::of(1), 0);
}

TEST(BigInt, ProtectedQueries) {
  EXPECT_EQ(Probe(BI(0)).getMSB(), -1);
  EXPECT_EQ(Probe(BI(1)).getMSB(), 0);
  // The high 64 bits are zero, so the low half decides: 2^32 has 31 leading zeros there, and 63 -
  // 31 = 32.
  EXPECT_EQ(Probe(p2(32)).getMSB(), 32);
  EXPECT_EQ(Probe(BI(-1)).getMSB(), 127);
  EXPECT_EQ(Probe(BI(0)).units(), 0);
  EXPECT_EQ(Probe(BI(5)).units(), 1);
  // 2^64 is bit 0 of word 2; the empty words below it count, which makes three.
  EXPECT_EQ(Probe(p2(64)).units(), 3);
  EXPECT_EQ(Probe(BI(-1)).units(), 4);
  EXPECT_EQ(toRef(Probe(7u, 2)).decimal(), (Int256::of(7) * Int256::pow2(64)).decimal());
  Probe b(BI(0));
  // setBit only adds bits, so bit 127 must still be there after bit 0 is set: -2^127 + 1.
  b.setBit(127);
  b.setBit(0);
  EXPECT_EQ(toRef(b).decimal(), (kMin + Int256::of(1)).decimal());
}

TEST(BigInt, GetValueRange) {
  struct {
    Int256 v;
    long long want;
    int32_t flag;
  } cases[] = {
      {Int256::pow2(63) - Int256::of(1), INT64_MAX, 0},
      {-Int256::pow2(63), INT64_MIN, 0},
      {Int256::of(-1), -1, 0},
      {Int256::pow2(63), 0, 34},
      {-Int256::pow2(63) - Int256::of(1), 0, 34},
      {Int256::pow2(64), 0, 34},
      {kMin, 0, 34},
  };
  for (const auto& c : cases) {
    // getValue sets the flag but never clears it, and its 0 on failure is also a valid value; only
    // the flag, cleared before each row, tells them apart.
    BI::errflg = 0;
    EXPECT_EQ(big(c.v).getValue(), c.want) << c.v.decimal();
    EXPECT_EQ(BI::errflg, c.flag) << c.v.decimal();
  }
}

TEST(BigInt, ConstructionAndComparison) {
  // The cast to BIP10 selects the power of ten; a plain 0 would go to the long long constructor
  // and give 0. At exponent 0 the loop does not run and leaves 1.
  EXPECT_EQ(toRef(BI(BI::BIP10(0))).decimal(), "1");
  EXPECT_EQ(toRef(BI(BI::BIP10(37))).decimal(), Int256::pow10(37).decimal());
  BI::errflg = 0;
  EXPECT_EQ(toRef(BI(big(Int256::of(-9)), true)).decimal(), "9");
  EXPECT_EQ(toRef(BI(big(Int256::of(-9)), false)).decimal(), "-9");
  EXPECT_EQ(BI::errflg, 0);
  // Negating -2^127 gives the same bits again, so even the absolute value can be negative; the
  // flag is the only sign of it.
  EXPECT_EQ(toRef(big(kMin).absoluteValue()).decimal(), kMin.decimal());
  EXPECT_EQ(BI::errflg, 34);

  BI c;
  c.assign(big(Int256::of(-9)), true);
  EXPECT_EQ(toRef(c), Int256::of(9));
  c.assign(-4);
  EXPECT_EQ(toRef(c), Int256::of(-4));

  BI a;
  a = -5LL;
  EXPECT_TRUE(a.isNegative());
  EXPECT_TRUE(a < 0);
  EXPECT_TRUE(a <= -5);
  EXPECT_TRUE(a >= -5);
  EXPECT_FALSE(a > -5);
  EXPECT_TRUE(a != 5);
  // The comparison must be signed: read as unsigned words, -2^127 would be the larger of the two.
  EXPECT_TRUE(big(kMin) < big(kMax));
  EXPECT_TRUE(BI(-1) < BI(0));
  EXPECT_TRUE(p2(96) > p2(95));
  EXPECT_FALSE(BI(3).sameSign(BI(-3)));
  // Zero has a clear sign bit and so counts as positive.
  EXPECT_TRUE(BI(0).sameSign(BI(3)));
}

TEST(BigInt, StoredBytes) {
  // The rows for 2^31 and -2^31 in one word store the same bytes, 80 00 00 00. These read back as
  // -2^31, so only the positive value is flagged.
  struct {
    Int256 v;
    unsigned short n;
    std::vector<unsigned char> bytes;
    int32_t flag;
  } cases[] = {
      {Int256::of(-12345), 1, {0xFF, 0xFF, 0xCF, 0xC7}, 0},
      {Int256::pow2(40), 1, {0x00, 0x00, 0x00, 0x00}, 34},
      {Int256::pow2(31), 1, {0x80, 0x00, 0x00, 0x00}, 34},
      {-Int256::pow2(31), 1, {0x80, 0x00, 0x00, 0x00}, 0},
      {Int256::pow2(40), 2, {0, 0, 0x01, 0, 0, 0, 0, 0}, 0},
      {Int256::of(-2),
       3,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
       0},
      {Int256::pow2(95), 3, {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 34},
      {kMin, 4, {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.decimal());
    // The widest row writes 16 bytes, which leaves room for the guard byte checked at out[4 * n].
    unsigned char out[20];
    std::memset(out, 0xAA, sizeof out);
    BI::errflg = 0;
    big(c.v).putBinary(c.n, out);
    EXPECT_EQ(BI::errflg, c.flag);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4 * c.n), c.bytes);
    EXPECT_EQ(out[4 * c.n], 0xAA) << "wrote past its width";
  }
  BI b;
  const unsigned char neg[] = {0xFF, 0xFF, 0xCF, 0xC7};
  // The top bit of the four bytes is set, so the upper three words fill with ones.
  b.getBinary(1, neg);
  EXPECT_EQ(toRef(b).decimal(), "-12345");
  // Twelve bytes holding 2^95 + 1 when read unsigned; the sign extension subtracts 2^96, which
  // leaves 1 - 2^95.
  const unsigned char wide[] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  b.getBinary(3, wide);
  EXPECT_TRUE(b.isNegative());
  EXPECT_EQ(toRef(b >> 96).decimal(), "4294967295");  // word 3 is all ones
  EXPECT_EQ(toRef(b).decimal(), (Int256::of(1) - Int256::pow2(95)).decimal());
}

TEST(BigInt, DoubleConversions) {
  // Words 3..0 = 0, 2^21, 1, 2^31 + 1: the word loop rounds 2^53 + 1 down to
  // 2^53 before the low word comes in, giving 2^85; a single rounding of the
  // whole number would give 2^85 + 2^33.
  const BI v = big(Int256::pow2(85) + Int256::pow2(32) + Int256::pow2(31) + Int256::of(1));
  EXPECT_EQ(v.getFltValue(), std::ldexp(1.0, 85));
  EXPECT_EQ(big(Int256::pow2(127)).getFltValue(), std::ldexp(1.0, 127));  // words read unsigned
  EXPECT_EQ(BI(12345).getFltValue(), 12345.0);

  // A word is the remainder by 2^32, and the double is then divided by 2^32. For 2^100 + 2^48 this
  // gives the words 0, 2^16, 0 and 16, lowest first. What is left after four words decides the
  // flag: 2^128 leaves exactly 1.0 and is flagged, 1.5 leaves a tiny fraction and is not.
  struct {
    double d;
    Int256 want;
    int32_t flag;
  } cases[] = {
      {1.5, Int256::of(1), 0},
      {0.0, Int256(), 0},
      {std::ldexp(1.0, 100) + std::ldexp(1.0, 48), Int256::pow2(100) + Int256::pow2(48), 0},
      {std::ldexp(1.0, 127), kMin, 0},  // the unsigned words of 2^127
      {std::ldexp(1.0, 128), Int256(), 33},
      // 2^128 + 2^100 keeps its low 128 bits.
      {std::ldexp(1.0, 128) + std::ldexp(1.0, 100), Int256::pow2(100), 33},
      // Magnitudes only: a negative number, a NaN or an infinity has none.
      {-2.0, Int256(), 33},
      {std::nan(""), Int256(), 33},
      {HUGE_VAL, Int256(), 33},
  };
  for (const auto& c : cases) {
    // Starts non-zero, so that a row expecting zero proves the words were written.
    BI b(77);
    BI::errflg = 0;
    b.setFltValue(c.d);
    EXPECT_EQ(toRef(b).decimal(), c.want.decimal()) << c.d;
    EXPECT_EQ(BI::errflg, c.flag) << c.d;
  }
}

TEST(BigInt, FlagBelongsToItsThread) {
  BI::errflg = 0;
  // No operation sets -1, so the check below fails if the thread never stored its flag.
  int32_t seen = -1;
  std::thread t([&seen] {
    BI::errflg = 0;
    (void)(BI(1) / BI(0));
    // The flag has to be copied out here, because the thread's own instance ends with the thread.
    seen = BI::errflg;
  });
  // The join makes the write to seen visible here and must come before it is read.
  t.join();
  EXPECT_EQ(seen, 33);
  EXPECT_EQ(BI::errflg, 0);
}

// Random operands, biased toward the edges: every length of 0 to 128 bits,
// both signs, and the extremes.
Int256 randomOperand(std::mt19937_64& rng) {
  const unsigned pick = rng() % 16;
  if (pick == 0) return kMin;
  if (pick == 1) return kMax;
  // The cast comes before the subtraction: in unsigned arithmetic 0 - 2 would wrap instead of
  // giving -2. Small values make zero operands and zero divisors turn up often.
  if (pick == 2) return Int256::of(static_cast<long long>(rng() % 5) - 2);
  // At most 127 bits, so the magnitude stays below 2^127 and either sign fits.
  const unsigned bits = rng() % 128;
  U128 v = U128(rng()) << 64 | rng();
  // Keeps the top bits of the draw, so 3 bits shift by 125 and leave 0 to 7. Zero bits needs its
  // own case, as a shift by 128 is undefined.
  v = bits == 0 ? 0 : v >> (128 - bits);
  Int256 r = Int256::fromUnsigned128(v);
  return (rng() & 1) ? -r : r;
}

TEST(BigInt, RandomPairsMatchWideReference) {
  // A fixed seed repeats the same sequence on the next run, and the trace prints it with the case
  // number and both operands.
  const uint64_t seed = 0x43b1617;
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 3000; ++i) {
    const Int256 a = randomOperand(rng), b = randomOperand(rng);
    SCOPED_TRACE(testing::Message()
                 << "seed " << seed << " case " << i << ": " << a.hex128() << ", " << b.hex128());
    const BI x = big(a), y = big(b);

    Int256 sum = a + b;
    // The wide sum is exact, so its low 128 bits are the wrapped result and its failure to fit is
    // the flag.
    EXPECT_OUTCOME(x + y, Int256::fromBits128(sum.low128()), sum.fits128() ? 0 : 34);

    const Int256 diff = a - b;
    EXPECT_OUTCOME(x - y, Int256::fromBits128(diff.low128()), diff.fits128() ? 0 : 34);

    const Int256 prod = a * b;
    // Multiplication has three outcomes: zero, a signed product below 2^127 in magnitude, and
    // otherwise the unsigned product of the magnitudes with the flag. A product of exactly -2^127
    // belongs to the last.
    if (a.isZero() || b.isZero()) {
      EXPECT_OUTCOME(x * y, Int256(), 0);
    } else if (prod.abs() < Int256::pow2(127)) {
      EXPECT_OUTCOME(x * y, prod, 0);
    } else {
      EXPECT_OUTCOME(x * y, Int256::fromBits128((a.abs() * b.abs()).low128()), 34);
    }

    if (b.isZero()) {
      EXPECT_OUTCOME(x / y, Int256(), 33);
      EXPECT_OUTCOME(x % y, Int256::fromBits128(a.abs().low128()), 33);
    } else {
      // The cut to 128 bits matters for -2^127 / -1, whose true quotient 2^127 reads back as
      // -2^127 without a flag.
      EXPECT_OUTCOME(x / y, Int256::fromBits128((a / b).low128()), 0);
      EXPECT_OUTCOME(x % y, a % b, 0);
    }

    EXPECT_EQ(x.doCompare(y), compare(a, b));
    EXPECT_EQ(x < y, a < b);
    EXPECT_EQ(x == y, a == b);

    const unsigned short n = static_cast<unsigned short>(rng() % 129);
    // Logical shifts work on the unsigned reading, so -1 enters the reference as 2^128 - 1.
    const Int256 bitsA = Int256::fromUnsigned128(a.low128());
    // For n = 128 this product is not used, since the expected result is then zero.
    Int256 shifted = bitsA * Int256::pow2(n == 128 ? 0 : n);
    EXPECT_OUTCOME(x << n, n == 128 ? Int256() : Int256::fromBits128(shifted.low128()), 0);
    EXPECT_OUTCOME(
        x >> n, n == 128 ? Int256() : Int256::fromBits128((bitsA / Int256::pow2(n)).low128()), 0);

    BI::errflg = 0;
    const long long v = x.getValue();
    EXPECT_EQ(BI::errflg, a.fits64() ? 0 : 34);
    EXPECT_EQ(v, a.fits64() ? static_cast<long long>(a.w[0]) : 0);

    for (unsigned short words = 1; words <= 4; ++words) {
      unsigned char bytes[16];
      BI::errflg = 0;
      x.putBinary(words, bytes);
      EXPECT_EQ(BI::errflg, a.fitsSigned(32 * words) ? 0 : 34) << words;
      BI back;
      // Reads as many words as were just written; the rest of the buffer is uninitialised.
      back.getBinary(words, bytes);
      // Only a value that fits comes back unchanged: 2^40 stored in one word would read back as 0.
      if (a.fitsSigned(32 * words)) {
        EXPECT_EQ(toRef(back), a) << words;
      }
    }
  }
}

}  // namespace
