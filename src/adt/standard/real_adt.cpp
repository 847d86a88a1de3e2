// REAL: its text and display forms, comparisons, hash and aggregate steps.
#include "real_adt.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "aggregate_step.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "integer_adt.h"
#include "scalar_shape.h"

namespace {
// The stored form of +0.0: eight zero bytes.
constexpr char kPositiveZero[8] = {};
}  // namespace

int RealAdt::div(const RealAdt& o, RealAdt& result) const {
  if (o.value == 0.0) {
    // The row of the error is a general failure; the explanation says what.
    ExplainError() << "division of a REAL by zero";
    return ADT_SAVE_ERROR(adtFAILURE);
  }
  result.value = value / o.value;
  return 0;
}

baseAdt* RealAdt::dupBaseType() { return newValue<RealAdt>(); }

int RealAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  // The reader's status as it stands: its pending error says what failed.
  return r.read_real(value, AsciiStream::none, false);
}

bool RealAdt::readPlainText(const char* text, std::size_t n) {
  static constexpr double kPowers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text;
  const char* const e = text + n;
  const bool negative = p < e && *p == '-';
  if (negative) ++p;
  const char* point = nullptr;
  const char* const first = p;
  uint64_t m = 0;
  int digits = 0;
  for (; p < e; ++p) {
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (d <= 9) {
      if (++digits > 15) return false;
      m = m * 10 + d;
    } else if (*p == '.' && point == nullptr) {
      point = p;
    } else {
      return false;
    }
  }
  // Digits on both sides of a point; zero (and its sign) is the reader's.
  if (digits == 0 || m == 0 || (point != nullptr && (point == first || point + 1 == e)))
    return false;
  // Below 2^53 over an exact power of ten: one correctly rounded division,
  // the value the reader's conversion gives.
  const double v = static_cast<double>(m) / kPowers[point == nullptr ? 0 : e - point - 1];
  value = negative ? -v : v;
  return true;
}

int RealAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, kSuffix);
  return w.write_real(value);
}

int RealAdt::print(const char* label) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::general, 6);
  *r.ptr = '\0';
  return printLine(label, text);
}

int RealAdt::memToPGStr(char* buf, int32_t len, bool) {
  // 309 integer digits, a sign, the point and six decimals at the most.
  char text[330];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return putDisplayString(buf, len, text, static_cast<size_t>(r.ptr - text));
}

bool RealAdt::relate(const baseAdt& o, Relation r) const {
  if (isA<RealAdt>(o)) return realRelation(value, static_cast<const RealAdt&>(o).value, r);
  const NumericOperand b = numericOperand(o);
  if (b.kind == NumericOperand::kNone) return false;
  return realRelation(value, b.asDouble(), r);
}

int RealAdt::compare(baseAdt& o, int& result) {
  if (!isA<RealAdt>(o)) return ADT_SAVE_ERROR(adtFAILURE);
  const double b = static_cast<const RealAdt&>(o).value;
  result = value < b ? -1 : (realEqual(value, b) ? 0 : 1);
  return 0;
}

int RealAdt::indexKey(AdtKey& key) const {
  // Eight zero bytes are +0.0 in either byte order.
  if (value == 0.0) {
    key.set(kKeyType, kWidth, kPositiveZero, false);
    return 0;
  }
  return FixedWidthAdt::indexKey(key);
}

int RealAdt::hashKey(AdtKey& key) {
  if (value == 0.0) {
    key.set(kKeyType, kWidth, kPositiveZero, false);
    return 0;
  }
  return FixedWidthAdt::hashKey(key);
}

int RealAdt::getHashValue(int& hash) {
  AdtKey key;
  hashKey(key);
  return getBufferHashValue(key.getValue(), static_cast<uint32_t>(key.getLen()), hash);
}

int RealAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  const AdtInfo::FuncId f = in.funcId();
  switch (f) {
    case AdtInfo::_internal_size:
      // Also routed here as the REAL result of a self whose class has no
      // size of its own: the size asked for is the self's.
      return answerInternalSize(in.self() != nullptr ? *in.self() : *this, result);
    case AdtInfo::_real_unary_plus:
    case AdtInfo::_real_unary_minus:
    case AdtInfo::_real_plus:
    case AdtInfo::_real_minus:
    case AdtInfo::_real_multip:
    case AdtInfo::_real_div:
      return arithmetic(in, result);
    case AdtInfo::_cvt_real_int1:
    case AdtInfo::_cvt_real_int2:
    case AdtInfo::_cvt_real_int:
    case AdtInfo::_cvt_real_int8:
      return toInteger(in, result);
    case AdtInfo::_hash_real: {
      Int4Adt* h = asA<Int4Adt>(result);
      if (h == nullptr) return ADT_WRONG_ARGUMENTS(f);
      int hash = 0;
      if (int rc = getHashValue(hash)) return ADT_TRACE(rc);
      h->setIntVal(hash);
      return 0;
    }
    case AdtInfo::_min_agg_reals:
    case AdtInfo::_max_agg_reals:
    case AdtInfo::_sum_agg_reals:
    case AdtInfo::_avg_agg_reals:
      break;
    default:
      return baseAdt::invoke(in, result, services);
  }

  Int4Adt* count = argOf<Int4Adt>(in, 0);
  RealAdt* acc = argOf<RealAdt>(in, 1);
  if (count == nullptr || acc == nullptr) return ADT_WRONG_ARGUMENTS(f);
  // AVG merging a partial average carries that average's count as its weight.
  int32_t n = 1;
  if (f == AdtInfo::_avg_agg_reals && in.numArgs() > 2) {
    const Int4Adt* weight = argOf<Int4Adt>(in, 2);
    if (weight == nullptr) return ADT_WRONG_ARGUMENTS(f);
    n = weight->getIntVal();
  }
  return agg_step::realStep(f, *this, *count, *acc, n);
}

// The switch's cases on REAL, routed to the first argument: they read only
// the frame.
int RealAdt::arithmetic(UdfInput& in, baseAdt* result) {
  const AdtInfo::FuncId f = in.funcId();
  const bool unary = f == AdtInfo::_real_unary_plus || f == AdtInfo::_real_unary_minus;
  const RealAdt* a = argOf<RealAdt>(in, 0);
  const RealAdt* b = unary ? nullptr : argOf<RealAdt>(in, 1);
  RealAdt* r = asA<RealAdt>(result);
  if (a == nullptr || r == nullptr || (!unary && b == nullptr)) return ADT_WRONG_ARGUMENTS(f);
  switch (f) {
    case AdtInfo::_real_unary_plus:
      r->value = a->value;
      return 0;
    case AdtInfo::_real_unary_minus:
      // The sign bit inverted, of zeros and NaNs too.
      r->value = std::bit_cast<double>(std::bit_cast<uint64_t>(a->value) ^ (uint64_t{1} << 63));
      return 0;
    case AdtInfo::_real_plus:
      return a->plus(*b, *r);
    case AdtInfo::_real_minus:
      return a->minus(*b, *r);
    case AdtInfo::_real_multip:
      return a->mult(*b, *r);
    default:
      return a->div(*b, *r);
  }
}

namespace {
// The truncated t (a whole number or a NaN) into the integer result of
// class C; outside C's range, a NaN included, is an overflow.
template <class C>
int truncatedInto(baseAdt* result, double t, AdtInfo::FuncId f) {
  C* r = asA<C>(result);
  if (r == nullptr) return ADT_WRONG_ARGUMENTS(f);
  // Both bounds are exact doubles for the narrow types; a NaN fails both.
  if (!(t >= static_cast<double>(C::kMin) && t <= static_cast<double>(C::kMax)))
    return ADT_TRACE(adtNUMERIC_OVERFLOW);
  r->setIntVal(static_cast<int64_t>(t));
  return 0;
}
}  // namespace

int RealAdt::toInteger(UdfInput& in, baseAdt* result) {
  const AdtInfo::FuncId f = in.funcId();
  const RealAdt* a = argOf<RealAdt>(in, 0);
  if (a == nullptr) return ADT_WRONG_ARGUMENTS(f);
  const double t = std::trunc(a->value);
  switch (f) {
    case AdtInfo::_cvt_real_int1:
      return truncatedInto<Int1Adt>(result, t, f);
    case AdtInfo::_cvt_real_int2:
      return truncatedInto<Int2Adt>(result, t, f);
    case AdtInfo::_cvt_real_int:
      return truncatedInto<Int4Adt>(result, t, f);
    default: {
      Int8Adt* r = asA<Int8Adt>(result);
      if (r == nullptr) return ADT_WRONG_ARGUMENTS(f);
      // [-2^63, 2^63): 2^63 itself is the nearest double of the BIGINT
      // maximum but not a BIGINT. A NaN is outside too.
      if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return adtNUMERIC_OVERFLOW;
      r->setIntVal(static_cast<int64_t>(t));
      return 0;
    }
  }
}
