// REAL (RealAdt): a 64-bit IEEE 754 double. Its equality allows an absolute
// difference of 1e-5 while its ordering is exact, it compares with the four
// integer types, its display form has six decimals, and its hash key and
// HASH treat -0.0 as +0.0. Values within the tolerance of each other are
// equal but hash apart, and compare() is not a strict weak order: hash joins
// and hash aggregation on REAL keys are not sound, and compare() is never
// handed to a sort.
#pragma once

#include <cstddef>

#include "fixed_width_adt.h"
#include "numeric_compare.h"

class AsciiReader;
class AsciiWriter;

class RealAdt : public FixedWidthAdt<double> {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_RealAdt;
  static constexpr const char* kSuffix = "RealAdt";

  explicit RealAdt(double v = 0.0) : FixedWidthAdt(v) {}

  void setRealVal(double v) { value = v; }
  double getRealVal() const { return value; }
  // Plain double arithmetic: infinities and NaNs, never an error.
  int plus(const RealAdt& o, RealAdt& result) const {
    result.value = value + o.value;
    return 0;
  }
  int minus(const RealAdt& o, RealAdt& result) const {
    result.value = value - o.value;
    return 0;
  }
  int mult(const RealAdt& o, RealAdt& result) const {
    result.value = value * o.value;
    return 0;
  }
  // A divisor of 0.0 or -0.0 records adtFAILURE and leaves result unchanged.
  int div(const RealAdt& o, RealAdt& result) const;
  RealAdt operator+(const RealAdt& o) const { return RealAdt(value + o.value); }
  RealAdt operator-(const RealAdt& o) const { return RealAdt(value - o.value); }
  RealAdt& operator+=(const RealAdt& o) {
    value += o.value;
    return *this;
  }

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  baseAdt* dupBaseType() override;
  // A floating-point literal as the reader takes it.
  int adtAsciiToMem(AsciiReader& r) override;
  // The value of a text alone in its plainest form, an optional minus sign
  // and digits with at most one point between them, 15 digits at most and
  // not all zero, as the text reader reads it: true. Any other text answers
  // false and leaves the value as it was; the text reader decides it.
  bool readPlainText(const char* text, std::size_t n);
  // Six significant digits, as printf's %g (1e+20, 0.0001, 1e-05).
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  int print(const char* label) override;
  // Six decimals, as printf's %.6f (over 300 digits for the largest values).
  int memToPGStr(char* buf, int32_t len, bool flag) override;

  // Another REAL only (else adtFAILURE recorded): -1 when less, 0 when equal
  // within the tolerance, 1 otherwise (a NaN on either side included).
  int compare(baseAdt& o, int& result) override;

  // The stored bytes, with -0.0 taken as +0.0 (they are equal).
  int hashKey(AdtKey& key) override;
  // The value, with -0.0 taken as +0.0: equal values are equal index keys,
  // so a lookup of 0 finds a stored -0.0.
  int indexKey(AdtKey& key) const override;
  // The buffer hash of the hash key's bytes.
  int getHashValue(int& hash) override;

  // GETINTERNALSIZE, HASH and the MIN, MAX, SUM and AVG steps over REAL
  // (argument 0 the INT count, argument 1 the REAL accumulator; AVG merging
  // a partial average takes its INT weight as argument 2).
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

 private:
  bool relate(const baseAdt& o, Relation r) const override;
  // The registry switch's cases on REAL, routed to its first argument; they
  // read only the frame.
  int arithmetic(UdfInput& in, baseAdt* result);
  // Truncation toward zero into TINYINT, SMALLINT, INT or BIGINT; a value
  // beyond the target, an infinity or a NaN is an overflow.
  int toInteger(UdfInput& in, baseAdt* result);
};
