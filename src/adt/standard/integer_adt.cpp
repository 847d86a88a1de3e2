// The integer types: arithmetic, text and display forms, comparisons and the
// aggregate steps, once for the four widths; INT's own text input.
#include "integer_adt.h"

#include <strings.h>
#include <sys/time.h>

#include <charconv>
#include <type_traits>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "real_adt.h"
#include "scalar_shape.h"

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
// cannot overflow; BIGINT keeps the low 64 bits, computed unsigned so that
// nothing is undefined.
template <class Self, typename T>
int IntegerAdt<Self, T>::plus(const Self& o, Self& result) const {
  if constexpr (isWide(sizeof(T))) {
    result.value =
        static_cast<T>(static_cast<uint64_t>(this->value) + static_cast<uint64_t>(o.value));
    return 0;
  } else {
    return fit(int64_t{this->value} + o.value, result);
  }
}

template <class Self, typename T>
int IntegerAdt<Self, T>::minus(const Self& o, Self& result) const {
  if constexpr (isWide(sizeof(T))) {
    result.value =
        static_cast<T>(static_cast<uint64_t>(this->value) - static_cast<uint64_t>(o.value));
    return 0;
  } else {
    return fit(int64_t{this->value} - o.value, result);
  }
}

template <class Self, typename T>
int IntegerAdt<Self, T>::mult(const Self& o, Self& result) const {
  if constexpr (isWide(sizeof(T))) {
    result.value =
        static_cast<T>(static_cast<uint64_t>(this->value) * static_cast<uint64_t>(o.value));
    return 0;
  } else {
    return fit(int64_t{this->value} * o.value, result);
  }
}

template <class Self, typename T>
int IntegerAdt<Self, T>::div(const Self& o, Self& result) const {
  if (o.value == 0) return ADT_SAVE_ERROR(Self::kFacts.divByZero);
  if constexpr (isWide(sizeof(T))) {
    // The minimum divided by -1 is the minimum again (the quotient wraps);
    // the processor's division would trap on it.
    if (o.value == -1)
      result.value = static_cast<T>(0 - static_cast<uint64_t>(this->value));
    else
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
    default:
      return baseAdt::invoke(in, result, services);
  }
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
