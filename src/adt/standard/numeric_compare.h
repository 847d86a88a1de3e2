// The comparisons of the numeric types with one another: integers compare
// exactly whatever their widths; a comparison that has a REAL on either side
// is REAL's, with its tolerance on equality (an integer hands it to REAL with
// the operands exchanged). Only INT, SMALLINT, TINYINT, BIGINT and REAL take
// part; any other type, BOOL and DECIMAL included, makes all six false.
#pragma once

#include <cmath>
#include <cstdint>

#include "base_adt.h"
#include "scalar_shape.h"

// a r b by the type's own operators: exact for integers, IEEE for doubles
// (a NaN in no relation but "not equal").
template <typename N>
bool plainRelation(N a, N b, Relation r) {
  switch (r) {
    case Relation::eq:
      return a == b;
    case Relation::ne:
      return a != b;
    case Relation::lt:
      return a < b;
    case Relation::le:
      return a <= b;
    case Relation::gt:
      return a > b;
    case Relation::ge:
      return a >= b;
  }
  return false;
}
inline bool integerRelation(int64_t a, int64_t b, Relation r) { return plainRelation(a, b, r); }

// REAL's equality: within 1e-5, absolute whatever the magnitudes, or the
// same number (so an infinity equals itself). A NaN equals nothing.
constexpr double kRealTolerance = 1e-5;
inline bool realEqual(double a, double b) { return a == b || std::fabs(a - b) <= kRealTolerance; }

// REAL's relations: ordering exact, equality with the tolerance, so two
// values closer than it are both equal and (when they differ) less or
// greater. With a NaN on either side only "not equal" holds.
inline bool realRelation(double a, double b, Relation r) {
  switch (r) {
    case Relation::eq:
      return realEqual(a, b);
    case Relation::ne:
      return !realEqual(a, b);
    case Relation::lt:
      return a < b;
    case Relation::le:
      return a < b || realEqual(a, b);
    case Relation::gt:
      return a > b;
    case Relation::ge:
      return a > b || realEqual(a, b);
  }
  return false;
}

// Another value as a numeric operand: an integer of any width, a REAL, or
// neither (any other type).
struct NumericOperand {
  enum Kind { kNone, kInteger, kReal };
  Kind kind = kNone;
  int64_t i = 0;
  double d = 0;
  // As REAL sees it: BIGINT rounded to the nearest double.
  double asDouble() const { return kind == kReal ? d : static_cast<double>(i); }
};
NumericOperand numericOperand(const baseAdt& o);
