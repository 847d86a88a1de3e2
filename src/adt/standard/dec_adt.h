// DECIMAL(p, s) (DecAdt): an exact decimal of at most 36 digits, s of them
// after the point, held as a Dec128. Precision and scale are the type's
// parameters: they travel with the column's type, never with the value, and
// decide the stored width n (4 bytes up to 9 digits, 8 up to 18, 12 up to 27,
// 16 up to 36; 16 while no precision is set).
//
//   stored form   n bytes: the coefficient (value * 10^s), big-endian two's
//                 complement; no header. The client form is the same bytes
//                 on every host: the swap flag is ignored.
//   text form     the decimal with exactly s fraction digits (123.45, -0.050).
//   index key     the coefficient in 16 bytes, big-endian, with the sign
//                 bit flipped, so unsigned bytewise order is numeric order
//                 (negatives first) whatever the precision.
//
// The type's cases of the registry's switch are served here: DECIMAL
// arithmetic, the result-type rules the type checker calls on prototypes,
// and the conversions from and into DECIMAL.
#pragma once

#include <cstdint>

#include "base_adt.h"
#include "dec128.h"
#include "scalar_shape.h"

class AsciiReader;
class AsciiWriter;
class Int4Adt;

class DecAdt : public baseAdt {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_DecAdt;
  static constexpr const char* kSuffix = "DecAdt";
  static constexpr int32_t kIndexTypeMinBuf = 4;
  // The bytes of an index key: the coefficient in full.
  static constexpr int kKeyBytes = 16;

  // No precision set (the type has no parameters yet), scale 0, value 0.
  DecAdt() = default;
  // v at scale 0 with as many digits as it needs.
  explicit DecAdt(long long v) : value(v, Dec128::kNoPrecision, 0) {}

  // Value 0 of type DECIMAL(p, s); an invalid pair only sets the decimal flag.
  void init(unsigned short p, unsigned short s) { value.init(p, s); }
  unsigned short getPrecision() const { return value.getPrecision(); }
  unsigned short getScale() const { return value.getScale(); }
  bool hasType() const { return value.getPrecision() <= Dec128::maxPrec; }
  Dec128& getVal() { return value; }
  const Dec128& getVal() const { return value; }
  long long getIntValue() const { return value.getIntValue(); }
  double getFltValue() const { return value.getFltValue(); }
  // 0, or adtNUMERIC_OVERFLOW (not recorded) when the conversion set the
  // decimal flag; the value is then whatever the conversion left.
  int setIntValue(long long v);
  int setFltValue(double d);

  // The result-type rules: r becomes 0 of the computed type.
  int rtypeUPlus(DecAdt& r) const;
  int rtypePlus(const DecAdt& b, DecAdt& r) const;
  int rtypeMult(const DecAdt& b, DecAdt& r) const;
  int rtypeDiv(const DecAdt& b, DecAdt& r) const;
  // SUM and AVG: DECIMAL(36, s), AVG's state being a sum.
  int rtypeSum(DecAdt& r) const;

  // r <- this op b, converted into r's own type (surplus fraction digits
  // truncated). 0, or adtNUMERIC_OVERFLOW (not recorded) when the decimal
  // flag is set afterwards; r holds the converted value either way. div by
  // a zero b records adtDIVIDE_BY_ZERO and leaves r unchanged.
  int plus(const DecAdt& b, DecAdt& r) const;
  int minus(const DecAdt& b, DecAdt& r) const;
  int mult(const DecAdt& b, DecAdt& r) const;
  int div(const DecAdt& b, DecAdt& r) const;

  AdtInfo::AttrType myType() const override;
  // The precision and the scale, or nothing while no precision is set.
  int getParams(StringArray& p) const override;
  // An empty list changes nothing. Otherwise the precision (1 to 36) and the
  // scale (0 to the precision; 0 when the list has one entry), each all
  // decimal digits; anything else records adtBAD_PARAMS and keeps the value.
  // The value becomes 0 of the new type.
  int setParams(const StringArray& p) override;
  uint32_t instanceSize() const override { return baseInstanceSize() + sizeof(Dec128); }
  int getInternalSize(float& size) override;

  int adtAsciiToMem(AsciiReader& r) override;
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  int memToDb() override;
  // buf must hold n bytes.
  int memToDb(char* buf, int& len) override;
  // Exactly n bytes, else adtCORRUPT_ADT_DATA and the value unchanged.
  int dbToMem(const char* bytes, int& len, bool share) override;
  int deLinearize(uint16_t swapByteOrder, const char* bytes, int& len, bool share) override;
  // The label, ": " and the value with standard output's precision.
  int print(const char* label) override;
  int estSize(const char* bytes, int len, int& size) override;
  int estDbSize(int& size) override;
  int memToPGStr(char* buf, int32_t len, bool flag) override;
  int memToTVStr(char* buf, int32_t len, coord_cl* coords, bool flag) override;

  baseAdt* dupBaseType() override;
  // This value's type and coefficient, not null, with its access pointer.
  baseAdt* clone() override;

  bool equal(const baseAdt& o) const override { return relate(o, Relation::eq); }
  bool notEqual(const baseAdt& o) const override { return relate(o, Relation::ne); }
  bool lessThan(const baseAdt& o) const override { return relate(o, Relation::lt); }
  bool lessOrEqual(const baseAdt& o) const override { return relate(o, Relation::le); }
  bool greaterThan(const baseAdt& o) const override { return relate(o, Relation::gt); }
  bool greaterOrEqual(const baseAdt& o) const override { return relate(o, Relation::ge); }
  bool overlap(const baseAdt&) const override { return false; }

  // Another DECIMAL's value converted into this value's type (truncated,
  // the precision check only setting the decimal flag); the null flag stays.
  // Any other type records adtFAILURE and changes nothing.
  int copy(baseAdt& src) override;

  // GETINTERNALSIZE, the MIN, MAX, SUM and AVG steps over DECIMAL, and the
  // switch's DECIMAL cases routed here; the others go to the registry.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  // AVG's result from its state: this accumulator holds the exact sum of
  // count values (the AVG steps) and becomes sum / count, truncated toward
  // zero at its scale. The last phase of an aggregation calls it once per
  // result. A count of 0 records adtDIVIDE_BY_ZERO and changes nothing.
  int averageOfSum(const Int4Adt& count);

  bool isBTreeIndexable() const override { return true; }
  bool isHashable() const override { return true; }
  bool isSortable() const override { return true; }
  // "b16" whatever the precision; a buffer below 4 bytes records adtFAILURE.
  int getIndexType(char* buf, int32_t len) const override;
  // The coefficient in 16 big-endian bytes with its sign bit flipped, owned:
  // values of one scale key alike whatever their precision, in numeric
  // order.
  int indexKey(AdtKey& key) const override;
  // 17 owned bytes: the coefficient of the value without its fraction's
  // trailing zeros, as the index key writes one, then that scale (0 for
  // zero). Equal values hash alike whatever their precision and scale.
  int hashKey(AdtKey& key) override;
  // Another DECIMAL only (else adtFAILURE recorded): -1, 0 or 1 by value.
  int compare(baseAdt& o, int& result) override;

 private:
  // A plain copy of v: its type and coefficient.
  explicit DecAdt(const Dec128& v) : value(v) {}
  // The stored width of this value's precision.
  int storedBytes() const { return value.storedSize(); }
  // Exactly with a DECIMAL or an integer, as doubles with a REAL; any other
  // type is in no relation.
  bool relate(const baseAdt& o, Relation r) const;
  int aggregateStep(UdfInput& in);
  int avgStep(UdfInput& in, Int4Adt& count, DecAdt& acc);
  // The switch's cases: arithmetic, result types, conversions.
  int arithmetic(UdfInput& in, baseAdt* result);
  int resultType(UdfInput& in, baseAdt* result);
  int conversion(UdfInput& in, baseAdt* result);

  Dec128 value;
};
