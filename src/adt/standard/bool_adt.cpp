// BOOL: its text form, comparisons and MIN and MAX steps.
#include "bool_adt.h"

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "scalar_shape.h"

baseAdt* BoolAdt::dupBaseType() { return newValue<BoolAdt>(); }

int BoolAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  bool b;
  if (int rc = r.read_boolean(b)) return ADT_TRACE(rc);
  set(b);
  return 0;
}

int BoolAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, kSuffix);
  return w.write_boolean(value != 0);
}

int BoolAdt::print(const char* label) { return printLine(label, isTrue() ? "true" : "false"); }

bool BoolAdt::relate(const baseAdt& o, Relation r) const {
  if (!isA<BoolAdt>(o)) return false;
  return integerRelation(value, static_cast<const BoolAdt&>(o).value, r);
}

int BoolAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  const AdtInfo::FuncId f = in.funcId();
  if (f != AdtInfo::_min_agg_boolean && f != AdtInfo::_max_agg_boolean)
    return Int4Adt::invoke(in, result, services);
  Int4Adt* count = argOf<Int4Adt>(in, 0);
  BoolAdt* acc = argOf<BoolAdt>(in, 1);
  if (count == nullptr || acc == nullptr) return ADT_WRONG_ARGUMENTS(f);
  if (count->getIntVal() == 0) {
    if (int rc = acc->copy(*this)) return ADT_TRACE(rc);
    count->setIntVal(1);
    return 0;
  }
  // MIN takes a false, MAX a true.
  if (isTrue() == (f == AdtInfo::_max_agg_boolean))
    if (int rc = acc->copy(*this)) return ADT_TRACE(rc);
  return 0;
}
