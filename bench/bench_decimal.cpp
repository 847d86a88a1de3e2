// Exact decimal arithmetic: addition, multiplication and division of Dec128
// values and their text form, each beside a yardstick on the same numbers
// (plain __int128 or double arithmetic, std::to_chars or std::from_chars of an
// int64_t), reading decimal literals through the text value reader, and
// DECIMAL values through dispatch (addition, AVG, conversions) and their
// stored form. Every benchmark draws its values from one fixed table of
// 36-digit coefficients.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "dec128.h"
#include "dec_adt.h"
#include "error_manager.h"
#include "integer_adt.h"
#include "real_adt.h"
#include "standard_registry.h"
#include "standard_types.h"
#include "udf_input.h"

namespace {

using I128 = __int128;
constexpr unsigned kEntries = 1024;  // a power of two: the index wraps with a mask

I128 pow10(unsigned n) {
  I128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// 36-digit coefficients of both signs from a fixed generator, so every run
// and every benchmark sees the same numbers.
const std::vector<I128>& table() {
  static const std::vector<I128> t = [] {
    std::vector<I128> v;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return x;
    };
    for (unsigned i = 0; i < kEntries; ++i) {
      const unsigned __int128 r = (static_cast<unsigned __int128>(next()) << 64) | next();
      const I128 c = static_cast<I128>(r % static_cast<unsigned __int128>(pow10(36)));
      v.push_back((i & 1) ? -c : c);
    }
    return v;
  }();
  return t;
}

// The table's coefficients cut to `digits` digits.
std::vector<I128> coefficients(unsigned digits) {
  std::vector<I128> v;
  for (I128 c : table()) v.push_back(c % pow10(digits));
  return v;
}

// DECIMAL(p, s) values with the given coefficients, set through their stored
// bytes (big-endian, 16 bytes for a precision of 28 or more).
std::vector<Dec128> decimals(const std::vector<I128>& coef, unsigned short p, unsigned short s) {
  std::vector<Dec128> v;
  for (I128 c : coef) {
    Dec128 wide(36, s);
    unsigned char bytes[16];
    const auto u = static_cast<unsigned __int128>(c);
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(u >> (8 * (15 - i)));
    wide.getBinary(bytes);
    Dec128 d(p, s);
    d = wide;
    v.push_back(d);
  }
  return v;
}

// Applies op to the pairs a[i], b[i + 1] in turn; every benchmark and its
// yardstick run this same loop. A decimal operation that raised the flag
// measured the wrong path: the benchmark then reports an error, not a figure.
template <typename T, typename Op>
void pairs(benchmark::State& state, const std::vector<T>& a, const std::vector<T>& b, Op op) {
  Dec128::resetErrFlg();
  unsigned i = 0;
  for (auto _ : state) {
    auto r = op(a[i], b[(i + 1) & (kEntries - 1)]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (kEntries - 1);
  }
  if (Dec128::getErrFlg() != 0) state.SkipWithError("decimal flag set: the operands overflowed");
  state.SetItemsProcessed(state.iterations());
}

void BM_DecAdd18(benchmark::State& state) {
  const auto a = decimals(coefficients(18), 18, 2);
  pairs(state, a, a, [](const Dec128& x, const Dec128& y) { return x + y; });
}
BENCHMARK(BM_DecAdd18);

// Yardstick: __int128 additions of the same coefficients.
void BM_Int128Add(benchmark::State& state) {
  const auto a = coefficients(18);
  pairs(state, a, a, [](I128 x, I128 y) { return x + y; });
}
BENCHMARK(BM_Int128Add);

// Reported beside: a plain double loop over the same values.
void BM_DoubleAdd(benchmark::State& state) {
  std::vector<double> a;
  for (I128 c : coefficients(18)) a.push_back(static_cast<double>(c) / 100);
  pairs(state, a, a, [](double x, double y) { return x + y; });
}
BENCHMARK(BM_DoubleAdd);

// DECIMAL(18,2) * DECIMAL(18,2) = DECIMAL(36,4).
void BM_DecMul36(benchmark::State& state) {
  const auto a = decimals(coefficients(18), 18, 2);
  pairs(state, a, a, [](const Dec128& x, const Dec128& y) { return x * y; });
}
BENCHMARK(BM_DecMul36);

// Yardstick: __int128 products of the same coefficients.
void BM_Int128Mul(benchmark::State& state) {
  const auto a = coefficients(18);
  pairs(state, a, a, [](I128 x, I128 y) { return x * y; });
}
BENCHMARK(BM_Int128Mul);

// DECIMAL(32,2) / DECIMAL(18,4) = DECIMAL(36,4): a 38-digit dividend
// coefficient over an 18-digit divisor.
void BM_DecDiv36(benchmark::State& state) {
  const auto a = decimals(coefficients(32), 32, 2);
  auto divisors = coefficients(18);
  for (I128& c : divisors)
    if (c == 0) c = 1;
  const auto b = decimals(divisors, 18, 4);
  pairs(state, a, b, [](const Dec128& x, const Dec128& y) { return x / y; });
}
BENCHMARK(BM_DecDiv36);

// An output buffer that is rewound for every value, so the stream costs only
// what formatting costs.
class FixedBuf : public std::streambuf {
 public:
  void rewind() { setp(buf_, buf_ + sizeof buf_); }
  const char* data() const { return buf_; }

 private:
  char buf_[256];
};

// The text form of DECIMAL(18,2) values with two fraction digits, as the
// writer of text values prints them.
void BM_DecPrint(benchmark::State& state) {
  const auto a = decimals(coefficients(18), 18, 2);
  FixedBuf buf;
  std::ostream os(&buf);
  os.precision(2);
  unsigned i = 0;
  for (auto _ : state) {
    buf.rewind();
    os << a[i];
    benchmark::DoNotOptimize(buf.data());
    i = (i + 1) & (kEntries - 1);
  }
  if (!os) state.SkipWithError("stream failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecPrint);

// Yardstick: std::to_chars of an int64_t with the same digits.
void BM_ToCharsInt64(benchmark::State& state) {
  std::vector<int64_t> a;
  for (I128 c : coefficients(18)) a.push_back(static_cast<int64_t>(c));
  char out[32];
  unsigned i = 0;
  for (auto _ : state) {
    auto r = std::to_chars(out, out + sizeof out, a[i]);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kEntries - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToCharsInt64);

// The table's 18-digit coefficients as text, one per line: with a point
// before the last two digits (as DECIMAL(18,2) literals) or without.
std::string coefficientText(bool point) {
  std::string s;
  for (I128 c : coefficients(18)) {
    char digits[24];
    const char* end =
        std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(c < 0 ? -c : c)).ptr;
    const char* cut = end - digits > 2 && point ? end - 2 : end;
    if (c < 0) s.push_back('-');
    s.append(digits, static_cast<size_t>(cut - digits));
    if (cut != end) s.push_back('.');
    s.append(cut, static_cast<size_t>(end - cut));
    s.push_back('\n');
  }
  return s;
}

// Reading DECIMAL(18,2) literals through the text value reader, into a
// column's own type as a load does; one pass over the table per iteration.
void BM_DecParse(benchmark::State& state) {
  const std::string text = coefficientText(true);
  Dec128 v(18, 2);
  for (auto _ : state) {
    AsciiReader r(text.c_str());
    for (unsigned i = 0; i < kEntries; ++i) {
      if (r.read_decimal(v, AsciiStream::none, false, true) != 0)
        state.SkipWithError("read failed");
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DecParse);

// Yardstick: std::from_chars of an int64_t with the same digits.
void BM_FromCharsInt64(benchmark::State& state) {
  const std::string text = coefficientText(false);
  for (auto _ : state) {
    const char* p = text.data();
    const char* end = p + text.size();
    int64_t v = 0;
    for (unsigned i = 0; i < kEntries; ++i) {
      p = std::from_chars(p, end, v).ptr + 1;
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_FromCharsInt64);

// The table's values as DECIMAL(p, s) values.
std::vector<DecAdt> decAdts(const std::vector<Dec128>& v, unsigned short p, unsigned short s) {
  std::vector<DecAdt> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    out[i].init(p, s);
    out[i].getVal() = v[i];
  }
  return out;
}

// Runs f through dispatch, as an operator runs a call, on the values of a
// in turn (with two arguments each value and the next) into r.
template <class V>
void dispatchEach(benchmark::State& state, std::vector<V>& a, int nArgs, AdtInfo::FuncId f,
                  baseAdt& r) {
  UdfServices services;
  unsigned i = 0;
  int failed = 0;
  for (auto _ : state) {
    baseAdt* args[] = {&a[i], &a[(i + 1) & (kEntries - 1)]};
    UdfInput in;
    in.init(nullptr, nArgs, args, f);
    failed |= tarvAdtInfo.dispatch(in, &r, services);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (kEntries - 1);
  }
  if (failed != 0) state.SkipWithError("the call failed");
  state.SetItemsProcessed(state.iterations());
}

// DECIMAL(18,2) + DECIMAL(18,2) into DECIMAL(19,2) through dispatch: the
// same additions as BM_DecAdd18 with the frame, the null rule, the route to
// the result's invoke and the conversion into the result's type.
void BM_DispatchDecPlus(benchmark::State& state) {
  types();
  std::vector<DecAdt> a = decAdts(decimals(coefficients(18), 18, 2), 18, 2);
  DecAdt r;
  r.init(19, 2);
  dispatchEach(state, a, 2, AdtInfo::_dec_plus, r);
}
BENCHMARK(BM_DispatchDecPlus);

// AVG over a million DECIMAL(12,2) values into its DECIMAL(36,2) state
// (the exact sum; the count divides it once at the end): the receiving
// value refilled for every row and the step run through dispatch, as an
// aggregation operator runs it.
void BM_AvgDecimal(benchmark::State& state) {
  types();
  constexpr int kRows = 1 << 20;
  const std::vector<Dec128> v = decimals(coefficients(12), 12, 2);
  DecAdt value, acc;
  value.init(12, 2);
  acc.init(36, 2);
  Int4Adt count;
  baseAdt* args[] = {&count, &acc};
  UdfInput in;
  in.init(&value, 2, args, AdtInfo::_avg_agg_dec);
  UdfServices services;
  Int4Adt result;
  int failed = 0;
  for (auto _ : state) {
    count.setIntVal(0);
    for (int row = 0; row < kRows; ++row) {
      value.getVal() = v[row & (kEntries - 1)];
      failed |= tarvAdtInfo.dispatch(in, &result, services);
    }
    failed |= acc.averageOfSum(count);
    benchmark::DoNotOptimize(acc);
  }
  if (failed != 0 || count.getIntVal() != kRows) state.SkipWithError("the step failed");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_AvgDecimal)->Unit(benchmark::kMillisecond);

// Reported beside: the same running average over the same values as
// doubles, in a plain loop.
void BM_AvgDouble(benchmark::State& state) {
  constexpr int kRows = 1 << 20;
  std::vector<double> v;
  for (I128 c : coefficients(12)) v.push_back(static_cast<double>(c) / 100);
  for (auto _ : state) {
    double acc = 0;
    for (int row = 0; row < kRows; ++row)
      acc = row == 0 ? v[0] : (acc * row + v[row & (kEntries - 1)]) / (row + 1.0);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_AvgDouble)->Unit(benchmark::kMillisecond);

// A stored DECIMAL of n bytes (the argument: 4, 8, 12, 16) read back into a
// value of its type, from an odd address as tuple fields lie.
void BM_DecimalDbToMem(benchmark::State& state) {
  types();
  const int n = static_cast<int>(state.range(0));
  const unsigned short p = static_cast<unsigned short>(9 * n / 4);
  std::vector<DecAdt> a = decAdts(decimals(coefficients(p), p, 2), p, 2);
  std::vector<char> bytes(1 + static_cast<size_t>(n) * kEntries);
  for (unsigned i = 0; i < kEntries; ++i) {
    int len = 0;
    a[i].memToDb(&bytes[1 + static_cast<size_t>(n) * i], len);
  }
  DecAdt v;
  v.init(p, 2);
  unsigned i = 0;
  int failed = 0;
  for (auto _ : state) {
    int len = n;
    failed |= v.dbToMem(&bytes[1 + static_cast<size_t>(n) * i], len, false);
    benchmark::DoNotOptimize(v);
    i = (i + 1) & (kEntries - 1);
  }
  if (failed != 0) state.SkipWithError("a stored form was refused");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecimalDbToMem)->Arg(4)->Arg(8)->Arg(12)->Arg(16);

// INT into DECIMAL(12,2), the conversion case through dispatch.
void BM_IntToDecimal(benchmark::State& state) {
  types();
  const std::vector<I128> c = coefficients(9);
  std::vector<Int4Adt> a(kEntries);
  for (unsigned i = 0; i < kEntries; ++i) a[i].setIntVal(static_cast<int32_t>(c[i]));
  DecAdt r;
  r.init(12, 2);
  dispatchEach(state, a, 1, AdtInfo::_cvt_int_dec, r);
}
BENCHMARK(BM_IntToDecimal);

// DECIMAL(18,2) into REAL, the conversion case through dispatch.
void BM_DecimalToReal(benchmark::State& state) {
  types();
  std::vector<DecAdt> a = decAdts(decimals(coefficients(18), 18, 2), 18, 2);
  RealAdt r;
  dispatchEach(state, a, 1, AdtInfo::_cvt_dec_real, r);
}
BENCHMARK(BM_DecimalToReal);

}  // namespace
