// Reading another value as a numeric operand, by the type it reports.
#include "numeric_compare.h"

#include "fixed_width_adt.h"
#include "scalar_shape.h"

namespace {
template <typename T>
NumericOperand integer(const baseAdt& o) {
  return {NumericOperand::kInteger, static_cast<const FixedWidthAdt<T>&>(o).raw(), 0};
}
}  // namespace

NumericOperand numericOperand(const baseAdt& o) {
  // Each identifier is the one class that reports it (installStandardTypes),
  // so the cast below it is to the value's own class.
  switch (typeOf(o)) {
    case AdtInfo::_Int4Adt:
      return integer<int32_t>(o);
    case AdtInfo::_Int2Adt:
      return integer<int16_t>(o);
    case AdtInfo::_Int1Adt:
      return integer<int8_t>(o);
    case AdtInfo::_Int8Adt:
      return integer<int64_t>(o);
    case AdtInfo::_RealAdt:
      return {NumericOperand::kReal, 0, static_cast<const FixedWidthAdt<double>&>(o).raw()};
    default:
      return {};
  }
}
