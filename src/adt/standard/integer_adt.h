// The integer types: INT (Int4Adt), TINYINT (Int1Adt), SMALLINT (Int2Adt)
// and BIGINT (Int8Adt), on the shared IntegerAdt template. They differ in
// width, in reading their text (INT knows the quoted word NOW; TINYINT and
// SMALLINT refuse an out-of-range number with an overflow), in the error of
// a division by zero (INT 9, the others 1). Every width reports an
// arithmetic result beyond its range as an overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "fixed_width_adt.h"
#include "func_id.h"
#include "numeric_compare.h"

class AsciiReader;
class AsciiWriter;

// What tells the four integer types apart besides their width.
struct IntegerFacts {
  AdtInfo::_AttrType type;
  const char* suffix;  // names the value in text errors
  int divByZero;       // the error of a division by zero, recorded
  AdtInfo::FuncId minAgg, maxAgg, sumAgg, avgAgg;
  // The operators on two values of the type (and unary plus and minus).
  AdtInfo::FuncId uplus, uminus, plus, minus, mult, div;
  // The conversions from the type; _bogus into the type itself.
  AdtInfo::FuncId toInt1, toInt2, toInt4, toInt8, toReal;
};

// Self is the concrete class, with its IntegerFacts as Self::kFacts, and T
// its value. Arithmetic, increment and setIntVal answer 0 or
// adtNUMERIC_OVERFLOW (not recorded: the caller reports it) and leave the
// target unchanged on a failure.
template <class Self, typename T>
class IntegerAdt : public FixedWidthAdt<T> {
 public:
  static constexpr int64_t kMin = std::numeric_limits<T>::min();
  static constexpr int64_t kMax = std::numeric_limits<T>::max();

  T getIntVal() const { return this->value; }
  int setIntVal(int64_t v) {
    if (v < kMin || v > kMax) return adtNUMERIC_OVERFLOW;
    this->value = static_cast<T>(v);
    return 0;
  }
  int increment(int64_t delta) {
    int64_t sum;
    if constexpr (sizeof(T) == 8) {
      if (__builtin_add_overflow(this->value, delta, &sum)) return adtNUMERIC_OVERFLOW;
    } else {
      // Both in the narrow range, so the 64-bit sum is exact.
      if (delta < kMin || delta > kMax) return adtNUMERIC_OVERFLOW;
      sum = this->value + delta;
      if (sum < kMin || sum > kMax) return adtNUMERIC_OVERFLOW;
    }
    this->value = static_cast<T>(sum);
    return 0;
  }
  // The result is set only on success.
  int plus(const Self& o, Self& result) const;
  int minus(const Self& o, Self& result) const;
  int mult(const Self& o, Self& result) const;
  // Truncates toward zero; a zero divisor records Self::kFacts.divByZero.
  int div(const Self& o, Self& result) const;

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(Self::kFacts.type); }
  baseAdt* dupBaseType() override;
  // TINYINT, SMALLINT and BIGINT; INT reads its own.
  int adtAsciiToMem(AsciiReader& r) override;
  // The value of a text alone in its plainest form, an optional minus sign
  // and 1 to 18 digits within the type's range, as the text reader of the
  // type reads it (INT's included): true. Any other text answers false and
  // leaves the value as it was; the text reader decides it.
  bool readPlainText(const char* text, std::size_t n);
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  int print(const char* label) override;
  int memToPGStr(char* buf, int32_t len, bool flag) override;

  // A value of this value's own type only; another type records adtFAILURE.
  int compare(baseAdt& o, int& result) override;

  // GETINTERNALSIZE and the type's MIN, MAX, SUM and AVG steps; the others
  // go to the registry's switch.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

 protected:
  explicit IntegerAdt(T v) : FixedWidthAdt<T>(v) {}

 private:
  // Exactly with the other integer types, through REAL's own relation
  // (operands exchanged) with a REAL; with any other type in none.
  bool relate(const baseAdt& o, Relation r) const override;
  // 0 and the exact result into result when it is in range, else 8.
  int fit(int64_t exact, Self& result) const;
  // The registry switch's cases on the type (routed to its first argument,
  // or the result for the current time): arithmetic, conversions from it,
  // and for INT the row count. They read only the frame, never this value;
  // served is false for an identifier that is none of them.
  int switchCase(UdfInput& in, baseAdt* result, bool& served);
  int arithmetic(UdfInput& in, baseAdt* result);
  int convert(UdfInput& in, baseAdt* result);
  // The aggregate steps: argument 0 the INT count, argument 1 the
  // accumulator.
  int minMaxStep(UdfInput& in, bool min);
  int sumStep(UdfInput& in);
  int avgStep(UdfInput& in);
};

class Int4Adt : public IntegerAdt<Int4Adt, int32_t> {
 public:
  static constexpr IntegerFacts kFacts = {.type = AdtInfo::_Int4Adt,
                                          .suffix = "Int4Adt",
                                          .divByZero = adtDIVIDE_BY_ZERO,
                                          .minAgg = AdtInfo::_min_agg_integers,
                                          .maxAgg = AdtInfo::_max_agg_integers,
                                          .sumAgg = AdtInfo::_sum_agg_integers,
                                          .avgAgg = AdtInfo::_avg_agg_integers,
                                          .uplus = AdtInfo::_int_unary_plus,
                                          .uminus = AdtInfo::_int_unary_minus,
                                          .plus = AdtInfo::_int_plus,
                                          .minus = AdtInfo::_int_minus,
                                          .mult = AdtInfo::_int_multip,
                                          .div = AdtInfo::_int_div,
                                          .toInt1 = AdtInfo::_cvt_int_int1,
                                          .toInt2 = AdtInfo::_cvt_int_int2,
                                          .toInt4 = AdtInfo::_bogus,
                                          .toInt8 = AdtInfo::_cvt_int_int8,
                                          .toReal = AdtInfo::_cvt_int_real};

  explicit Int4Adt(int v = 0) : IntegerAdt(v) {}
  // An optional sign and digits (12x reads 12, leaving the x), or the word
  // NOW in the stream's paired string delimiters: the current Unix time in
  // seconds.
  int adtAsciiToMem(AsciiReader& r) override;
};

class Int1Adt : public IntegerAdt<Int1Adt, int8_t> {
 public:
  static constexpr IntegerFacts kFacts = {.type = AdtInfo::_Int1Adt,
                                          .suffix = "Int1Adt",
                                          .divByZero = adtFAILURE,
                                          .minAgg = AdtInfo::_min_agg_int1,
                                          .maxAgg = AdtInfo::_max_agg_int1,
                                          .sumAgg = AdtInfo::_sum_agg_int1,
                                          .avgAgg = AdtInfo::_avg_agg_int1,
                                          .uplus = AdtInfo::_int1_unary_plus,
                                          .uminus = AdtInfo::_int1_unary_minus,
                                          .plus = AdtInfo::_int1_plus,
                                          .minus = AdtInfo::_int1_minus,
                                          .mult = AdtInfo::_int1_multip,
                                          .div = AdtInfo::_int1_div,
                                          .toInt1 = AdtInfo::_bogus,
                                          .toInt2 = AdtInfo::_cvt_int1_int2,
                                          .toInt4 = AdtInfo::_cvt_int1_int,
                                          .toInt8 = AdtInfo::_cvt_int1_int8,
                                          .toReal = AdtInfo::_cvt_int1_real};

  // v when it is in range, else 0.
  explicit Int1Adt(long v = 0) : IntegerAdt(v >= kMin && v <= kMax ? static_cast<int8_t>(v) : 0) {}
};

class Int2Adt : public IntegerAdt<Int2Adt, int16_t> {
 public:
  static constexpr IntegerFacts kFacts = {.type = AdtInfo::_Int2Adt,
                                          .suffix = "Int2Adt",
                                          .divByZero = adtFAILURE,
                                          .minAgg = AdtInfo::_min_agg_int2,
                                          .maxAgg = AdtInfo::_max_agg_int2,
                                          .sumAgg = AdtInfo::_sum_agg_int2,
                                          .avgAgg = AdtInfo::_avg_agg_int2,
                                          .uplus = AdtInfo::_int2_unary_plus,
                                          .uminus = AdtInfo::_int2_unary_minus,
                                          .plus = AdtInfo::_int2_plus,
                                          .minus = AdtInfo::_int2_minus,
                                          .mult = AdtInfo::_int2_multip,
                                          .div = AdtInfo::_int2_div,
                                          .toInt1 = AdtInfo::_cvt_int2_int1,
                                          .toInt2 = AdtInfo::_bogus,
                                          .toInt4 = AdtInfo::_cvt_int2_int,
                                          .toInt8 = AdtInfo::_cvt_int2_int8,
                                          .toReal = AdtInfo::_cvt_int2_real};

  // v when it is in range, else 0.
  explicit Int2Adt(long v = 0) : IntegerAdt(v >= kMin && v <= kMax ? static_cast<int16_t>(v) : 0) {}
};

class Int8Adt : public IntegerAdt<Int8Adt, int64_t> {
 public:
  static constexpr IntegerFacts kFacts = {.type = AdtInfo::_Int8Adt,
                                          .suffix = "Int8Adt",
                                          .divByZero = adtFAILURE,
                                          .minAgg = AdtInfo::_min_agg_int8,
                                          .maxAgg = AdtInfo::_max_agg_int8,
                                          .sumAgg = AdtInfo::_sum_agg_int8,
                                          .avgAgg = AdtInfo::_avg_agg_int8,
                                          .uplus = AdtInfo::_int8_unary_plus,
                                          .uminus = AdtInfo::_int8_unary_minus,
                                          .plus = AdtInfo::_int8_plus,
                                          .minus = AdtInfo::_int8_minus,
                                          .mult = AdtInfo::_int8_multip,
                                          .div = AdtInfo::_int8_div,
                                          .toInt1 = AdtInfo::_cvt_int8_int1,
                                          .toInt2 = AdtInfo::_cvt_int8_int2,
                                          .toInt4 = AdtInfo::_cvt_int8_int,
                                          .toInt8 = AdtInfo::_bogus,
                                          .toReal = AdtInfo::_cvt_int8_real};

  explicit Int8Adt(long long v = 0) : IntegerAdt(v) {}
};

extern template class IntegerAdt<Int4Adt, int32_t>;
extern template class IntegerAdt<Int1Adt, int8_t>;
extern template class IntegerAdt<Int2Adt, int16_t>;
extern template class IntegerAdt<Int8Adt, int64_t>;
