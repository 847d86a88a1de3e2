// The integer types: arithmetic, text and display forms, comparisons and the
// aggregate steps, once for the four widths; INT's own text input.
#include "integer_adt.h"

#include <strings.h>
#include <sys/time.h>

#include <charconv>
#include <type_traits>

#include "aggregate_step.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "count_approx.h"
#include "hist_adt.h"
#include "real_adt.h"
#include "scalar_shape.h"
#include "stime.h"

namespace {
constexpr bool isWide(size_t width) { return width == 8; }
}  // namespace

template <class Self, typename T>
int IntegerAdt<Self, T>::fit(int64_t exact, Self& result) const {
  if (exact < kMin || exact > kMax) return adtNUMERIC_OVERFLOW;
  result.value = static_cast<T>(exact);
  return 0;
}

// The narrow types compute exactly in 64 bits, where two of their values
// cannot overflow; BIGINT checks its 64 bits with the compiler's overflow
// tests, so that nothing undefined is executed and no result wraps.
template <class Self, typename T>
int IntegerAdt<Self, T>::plus(const Self& o, Self& result) const {
  if constexpr (isWide(sizeof(T))) {
    T sum;
    if (__builtin_add_overflow(this->value, o.value, &sum)) return adtNUMERIC_OVERFLOW;
    result.value = sum;
    return 0;
  } else {
    return fit(int64_t{this->value} + o.value, result);
  }
}

template <class Self, typename T>
int IntegerAdt<Self, T>::minus(const Self& o, Self& result) const {
  if constexpr (isWide(sizeof(T))) {
    T difference;
    if (__builtin_sub_overflow(this->value, o.value, &difference)) return adtNUMERIC_OVERFLOW;
    result.value = difference;
    return 0;
  } else {
    return fit(int64_t{this->value} - o.value, result);
  }
}

template <class Self, typename T>
int IntegerAdt<Self, T>::mult(const Self& o, Self& result) const {
  if constexpr (isWide(sizeof(T))) {
    T product;
    if (__builtin_mul_overflow(this->value, o.value, &product)) return adtNUMERIC_OVERFLOW;
    result.value = product;
    return 0;
  } else {
    return fit(int64_t{this->value} * o.value, result);
  }
}

template <class Self, typename T>
int IntegerAdt<Self, T>::div(const Self& o, Self& result) const {
  if (o.value == 0) {
    // The narrow and wide types' error is a general failure: the
    // explanation says what failed.
    if (Self::kFacts.divByZero != adtDIVIDE_BY_ZERO) ExplainError() << "division by zero";
    return ADT_SAVE_ERROR(Self::kFacts.divByZero);
  }
  if constexpr (isWide(sizeof(T))) {
    // The minimum divided by -1 has no quotient in the type (and the
    // processor's division would trap on it).
    if (o.value == -1 && this->value == kMin) return adtNUMERIC_OVERFLOW;
    result.value = this->value / o.value;
    return 0;
  } else {
    return fit(int64_t{this->value} / o.value, result);
  }
}

template <class Self, typename T>
baseAdt* IntegerAdt<Self, T>::dupBaseType() {
  return newValue<Self>();
}

template <class Self, typename T>
int IntegerAdt<Self, T>::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, Self::kFacts.suffix);
  if constexpr (isWide(sizeof(T))) {
    long long v;
    if (int rc = r.read_bigint(v, AsciiStream::none, false)) return ADT_TRACE(rc);
    this->value = v;
  } else {
    int v;
    if (int rc = r.read_integer(v, AsciiStream::none, false)) return ADT_TRACE(rc);
    if (v < kMin || v > kMax) return ADT_TRACE(adtNUMERIC_OVERFLOW);
    this->value = static_cast<T>(v);
  }
  return 0;
}

template <class Self, typename T>
bool IntegerAdt<Self, T>::readPlainText(const char* text, std::size_t n) {
  const char* p = text;
  const char* const e = text + n;
  const bool negative = p < e && *p == '-';
  if (negative) ++p;
  // 18 digits always fit: no overflow to check.
  if (p == e || e - p > 18) return false;
  int64_t m = 0;
  for (; p < e; ++p) {
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (d > 9) return false;
    m = m * 10 + d;
  }
  const int64_t v = negative ? -m : m;
  if (v < kMin || v > kMax) return false;
  this->value = static_cast<T>(v);
  return true;
}

template <class Self, typename T>
int IntegerAdt<Self, T>::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, Self::kFacts.suffix);
  if constexpr (isWide(sizeof(T)))
    return w.write_bigint(this->value);
  else
    return w.write_integer(this->value);
}

namespace {
// The decimal digits of v, with a minus sign when negative.
struct Decimal {
  explicit Decimal(int64_t v) : end(std::to_chars(text, text + sizeof text - 1, v).ptr) {
    *end = '\0';
  }
  size_t size() const { return static_cast<size_t>(end - text); }
  char text[24];
  char* end;
};
}  // namespace

template <class Self, typename T>
int IntegerAdt<Self, T>::print(const char* label) {
  return printLine(label, Decimal(this->value).text);
}

template <class Self, typename T>
int IntegerAdt<Self, T>::memToPGStr(char* buf, int32_t len, bool) {
  const Decimal d(this->value);
  return putDisplayString(buf, len, d.text, d.size());
}

template <class Self, typename T>
bool IntegerAdt<Self, T>::relate(const baseAdt& o, Relation r) const {
  // The usual case first: a value of the same type.
  if (sameClass(o, *this))
    return integerRelation(this->value, static_cast<const FixedWidthAdt<T>&>(o).raw(), r);
  const NumericOperand b = numericOperand(o);
  switch (b.kind) {
    case NumericOperand::kInteger:
      return integerRelation(this->value, b.i, r);
    case NumericOperand::kReal:
      return realRelation(b.d, static_cast<double>(this->value), exchanged(r));
    case NumericOperand::kNone:
      break;
  }
  return false;
}

template <class Self, typename T>
int IntegerAdt<Self, T>::compare(baseAdt& o, int& result) {
  if (!sameClass(o, *this)) return ADT_SAVE_ERROR(adtFAILURE);
  const T b = static_cast<const FixedWidthAdt<T>&>(o).raw();
  result = this->value < b ? -1 : (this->value > b ? 1 : 0);
  return 0;
}

template <class Self, typename T>
int IntegerAdt<Self, T>::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  switch (in.funcId()) {
    case AdtInfo::_internal_size:
      return answerInternalSize(*this, result);
    case Self::kFacts.minAgg:
      return minMaxStep(in, true);
    case Self::kFacts.maxAgg:
      return minMaxStep(in, false);
    case Self::kFacts.sumAgg:
      return sumStep(in);
    case Self::kFacts.avgAgg:
      return avgStep(in);
    default: {
      bool served = false;
      const int rc = switchCase(in, result, served);
      if (served) return rc;
      return baseAdt::invoke(in, result, services);
    }
  }
}

template <class Self, typename T>
int IntegerAdt<Self, T>::switchCase(UdfInput& in, baseAdt* result, bool& served) {
  const AdtInfo::FuncId f = in.funcId();
  served = true;
  // _bogus marks what the type lacks in its facts; it is never a case.
  if (f == AdtInfo::_bogus) {
    served = false;
    return 0;
  }
  const IntegerFacts& k = Self::kFacts;
  if (f == k.uplus || f == k.uminus || f == k.plus || f == k.minus || f == k.mult || f == k.div)
    return arithmetic(in, result);
  if (f == k.toInt1 || f == k.toInt2 || f == k.toInt4 || f == k.toInt8 || f == k.toReal)
    return convert(in, result);
  if constexpr (std::is_same_v<Self, Int4Adt>) {
    if (f == AdtInfo::_count_agg) {
      // a is the group's row counter (0 on its first row), b the count
      // being built. Given c, the step combines a local phase's partial
      // results: the call's operand is the partial count of values (what
      // b adds), c the partial count of rows (what a adds); the two differ
      // for a column holding nulls. A sum beyond INT's range leaves its
      // value as it was, without an error.
      Int4Adt* a = argOf<Int4Adt>(in, 0);
      Int4Adt* b = argOf<Int4Adt>(in, 1);
      const Int4Adt* c = in.numArgs() > 2 ? argOf<Int4Adt>(in, 2) : nullptr;
      // Without an operand (a count of rows alone) its values are its rows.
      const Int4Adt* partial = c != nullptr && in.self() != nullptr ? asA<Int4Adt>(in.self()) : c;
      if (a == nullptr || b == nullptr ||
          (in.numArgs() > 2 && (c == nullptr || partial == nullptr)))
        return ADT_WRONG_ARGUMENTS(f);
      agg_step::countStep(*a, *b, c, partial);
      return 0;
    }
    if (f == AdtInfo::_countApprox_gather) {
      // The local step of COUNTAPPROX: this INT is the next input, argument
      // 1 the group's counter. A BOOL reaches here too; it is no input.
      // Argument 0 counts the values folded.
      Int4Adt* rows = argOf<Int4Adt>(in, 0);
      CountApproxAdt* counter = argOf<CountApproxAdt>(in, 1);
      if (!isA<Int4Adt>(*this) || counter == nullptr) return ADT_WRONG_ARGUMENTS(f);
      if (int rc = counter->addValue(this->value)) return ADT_TRACE(rc);
      if (rows != nullptr) rows->increment(1);
      return 0;
    }
    if (f == AdtInfo::_hist_gather) {
      // The HISTOGRAM step: this value offered to the running HIST value.
      Int4Adt* self = asA<Int4Adt>(in.self());
      Int4Adt* rows = argOf<Int4Adt>(in, 0);
      HistAdt* h = argOf<HistAdt>(in, 1);
      if (self == nullptr || h == nullptr) return ADT_WRONG_ARGUMENTS(f);
      const int v = self->getIntVal();
      if (int rc = h->addSample(&v)) return ADT_TRACE(rc);
      if (rows != nullptr) rows->increment(1);
      return 0;
    }
    if (f == AdtInfo::_now) {
      Int4Adt* r = asA<Int4Adt>(result);
      if (r == nullptr) return ADT_WRONG_ARGUMENTS(f);
      // Whole seconds of the wall clock, rounded; the INT keeps their low
      // 32 bits, as the word NOW does.
      return r->setIntVal(static_cast<int32_t>(stime_t::now().secs()));
    }
  }
  served = false;
  return 0;
}

template <class Self, typename T>
int IntegerAdt<Self, T>::arithmetic(UdfInput& in, baseAdt* result) {
  const AdtInfo::FuncId f = in.funcId();
  const IntegerFacts& k = Self::kFacts;
  const bool unary = f == k.uplus || f == k.uminus;
  const Self* a = argOf<Self>(in, 0);
  const Self* b = unary ? nullptr : argOf<Self>(in, 1);
  Self* r = asA<Self>(result);
  if (a == nullptr || r == nullptr || (!unary && b == nullptr)) return ADT_WRONG_ARGUMENTS(f);
  if (f == k.uplus) {
    r->value = a->value;
    return 0;
  }
  if (f == k.uminus) {
    // Only the minimum has no negation in the type.
    if (a->value == kMin) return ADT_TRACE(adtNUMERIC_OVERFLOW);
    r->value = static_cast<T>(-a->value);
    return 0;
  }
  // An overflow is returned bare: the caller reports it.
  if (f == k.plus) return a->plus(*b, *r);
  if (f == k.minus) return a->minus(*b, *r);
  if (f == k.mult) return a->mult(*b, *r);
  return a->div(*b, *r);
}

namespace {
// v into the integer result of class C when it is in C's range; else an
// overflow, the result unchanged.
template <class C>
int narrowInto(baseAdt* result, int64_t v, AdtInfo::FuncId f) {
  C* r = asA<C>(result);
  if (r == nullptr) return ADT_WRONG_ARGUMENTS(f);
  if (r->setIntVal(v) != 0) return ADT_TRACE(adtNUMERIC_OVERFLOW);
  return 0;
}
}  // namespace

template <class Self, typename T>
int IntegerAdt<Self, T>::convert(UdfInput& in, baseAdt* result) {
  const AdtInfo::FuncId f = in.funcId();
  const IntegerFacts& k = Self::kFacts;
  const Self* a = argOf<Self>(in, 0);
  if (a == nullptr) return ADT_WRONG_ARGUMENTS(f);
  const int64_t v = a->value;
  if (f == k.toInt1) return narrowInto<Int1Adt>(result, v, f);
  if (f == k.toInt2) return narrowInto<Int2Adt>(result, v, f);
  if (f == k.toInt4) return narrowInto<Int4Adt>(result, v, f);
  if (f == k.toInt8) return narrowInto<Int8Adt>(result, v, f);
  // BIGINT rounds to the nearest double; the narrower types are exact.
  RealAdt* r = asA<RealAdt>(result);
  if (r == nullptr) return ADT_WRONG_ARGUMENTS(f);
  r->setRealVal(static_cast<double>(v));
  return 0;
}

template <class Self, typename T>
int IntegerAdt<Self, T>::minMaxStep(UdfInput& in, bool min) {
  Int4Adt* count = argOf<Int4Adt>(in, 0);
  Self* acc = argOf<Self>(in, 1);
  if (count == nullptr || acc == nullptr) return ADT_WRONG_ARGUMENTS(in.funcId());
  if (count->getIntVal() == 0) {
    if (int rc = acc->copy(*this)) return ADT_TRACE(rc);
    count->setIntVal(1);
    return 0;
  }
  if (min ? acc->greaterThan(*this) : acc->lessThan(*this))
    if (int rc = acc->copy(*this)) return ADT_TRACE(rc);
  return 0;
}

// SUM and AVG grow the accumulator and the count together or not at all: a
// count that cannot rise leaves the accumulator as it was.
template <class Self, typename T>
int IntegerAdt<Self, T>::sumStep(UdfInput& in) {
  // TINYINT, SMALLINT and INT sum into an INT, BIGINT into a BIGINT.
  using Sum = std::conditional_t<isWide(sizeof(T)), Int8Adt, Int4Adt>;
  Int4Adt* count = argOf<Int4Adt>(in, 0);
  Sum* acc = argOf<Sum>(in, 1);
  if (count == nullptr || acc == nullptr) return ADT_WRONG_ARGUMENTS(in.funcId());
  if (count->getIntVal() == Int4Adt::kMax) return ADT_TRACE(adtNUMERIC_OVERFLOW);
  const int rc =
      count->getIntVal() == 0 ? acc->setIntVal(this->value) : acc->increment(this->value);
  if (rc != 0) return ADT_TRACE(rc);
  count->increment(1);
  return 0;
}

template <class Self, typename T>
int IntegerAdt<Self, T>::avgStep(UdfInput& in) {
  Int4Adt* count = argOf<Int4Adt>(in, 0);
  RealAdt* acc = argOf<RealAdt>(in, 1);
  if (count == nullptr || acc == nullptr) return ADT_WRONG_ARGUMENTS(in.funcId());
  const int32_t n = count->getIntVal();
  if (n == Int4Adt::kMax) return ADT_TRACE(adtNUMERIC_OVERFLOW);
  const double v = static_cast<double>(this->value);
  acc->setRealVal(n == 0 ? v : (acc->getRealVal() * n + v) / (n + 1.0));
  count->increment(1);
  return 0;
}

int Int4Adt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kFacts.suffix);
  if (int rc = r.skip_spaces()) return ADT_TRACE(rc);
  const AsciiStream::Delimiter& quotes = r.string_delimiter();
  if (quotes.is_paired() && quotes.open_delimiter().looking_at(r)) {
    // Room for NOW and its NUL: a longer text does not fit and fails.
    char word[4];
    if (int rc = r.read_delimited_chunk(word, sizeof word, quotes, true)) return ADT_TRACE(rc);
    if (strcasecmp(word, "NOW") != 0) return ADT_SAVE_ERROR(adtINPUT_DATA_CORRUPT);
    timeval now;
    gettimeofday(&now, nullptr);
    value = static_cast<int32_t>(now.tv_sec);
    return 0;
  }
  // The reader's status as it stands: its pending error says what failed.
  return r.read_integer(value, AsciiStream::none, false);
}

template class IntegerAdt<Int4Adt, int32_t>;
template class IntegerAdt<Int1Adt, int8_t>;
template class IntegerAdt<Int2Adt, int16_t>;
template class IntegerAdt<Int8Adt, int64_t>;
