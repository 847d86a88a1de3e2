// BOOL: its text form, comparisons and MIN and MAX steps.
#include "bool_adt.h"

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "scalar_shape.h"

baseAdt* BoolAdt::dupBaseType() { return newValue<BoolAdt>(); }

int BoolAdt::adtAsciiToMem(AsciiReader& r) {
  // Bracket and value share one scope, so the delimiters are dealt with on the failing return as
  // well as on the good one.
  TextBracket bracket(r, kSuffix);
  // Read into a local first: set() runs only after a good read, so a refused word leaves the old
  // value in place.
  bool b;
  if (int rc = r.read_boolean(b)) return ADT_TRACE(rc);
  set(b);
  return 0;
}

// Takes exactly n characters with no blanks or delimiters skipped, so " true" is refused here
// although adtAsciiToMem reads it.
bool BoolAdt::readPlainText(const char* text, std::size_t n) {
  // Compares n characters without looking for the word's end, so the caller must match n to the
  // word's length first. Only the text is folded, and only A to Z; the word itself has to be lower
  // case.
  const auto is = [&](const char* word) {
    for (std::size_t i = 0; i < n; ++i) {
      const char c =
          text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + ('a' - 'A')) : text[i];
      if (c != word[i]) return false;
    }
    return true;
  };
  if (n == 4 && is(BoolTrueStr)) {
    set(true);
    return true;
  }
  if (n == 5 && is(BoolFalseStr)) {
    set(false);
    return true;
  }
  return false;
}

int BoolAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, kSuffix);
  return w.write_boolean(value != 0);
}

int BoolAdt::print(const char* label) { return printLine(label, isTrue() ? "true" : "false"); }

bool BoolAdt::relate(const baseAdt& o, Relation r) const {
  // The class test must precede the cast. False is the answer for every relation, so a BOOL and an
  // INT are neither equal nor unequal.
  if (!isA<BoolAdt>(o)) return false;
  return integerRelation(value, static_cast<const BoolAdt&>(o).value, r);
}

// MIN and MAX fold this value into the state in arguments 0 and 1 and leave result alone. The
// cases with a BOOL result take their operands from the frame and ignore this object's value.
int BoolAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  const AdtInfo::FuncId f = in.funcId();
  switch (f) {
    case AdtInfo::_min_agg_boolean:
    case AdtInfo::_max_agg_boolean:
      break;
    case AdtInfo::_is_null:
    case AdtInfo::_bool_and:
    case AdtInfo::_bool_or:
    case AdtInfo::_bool_not:
    case AdtInfo::_less_than:
    case AdtInfo::_greater_than:
    case AdtInfo::_less_equal:
    case AdtInfo::_greater_equal:
    case AdtInfo::_equal_to:
    case AdtInfo::_not_equal:
    case AdtInfo::_overlap_fn:
    case AdtInfo::_not_overlap:
      return truthValue(in, result);
    default:
      return Int4Adt::invoke(in, result, services);
  }
  Int4Adt* count = argOf<Int4Adt>(in, 0);
  BoolAdt* acc = argOf<BoolAdt>(in, 1);
  if (count == nullptr || acc == nullptr) return ADT_WRONG_ARGUMENTS(f);
  // The count only marks whether acc holds a value yet: it goes from 0 to 1 and is not raised by
  // later rows. Whatever acc held before the first row is overwritten.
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

int BoolAdt::truthValue(UdfInput& in, baseAdt* result) {
  const AdtInfo::FuncId f = in.funcId();
  BoolAdt* r = asA<BoolAdt>(result);
  const baseAdt* a = in.arg(0);
  if (r == nullptr || a == nullptr) return ADT_WRONG_ARGUMENTS(f);
  if (f == AdtInfo::_is_null) {
    r->set(a->isNull());
    return 0;
  }
  if (f == AdtInfo::_bool_and || f == AdtInfo::_bool_or || f == AdtInfo::_bool_not) {
    const BoolAdt* x = asA<BoolAdt>(const_cast<baseAdt*>(a));
    if (x == nullptr) return ADT_WRONG_ARGUMENTS(f);
    if (f == AdtInfo::_bool_not) {
      r->set(!x->isTrue());
      return 0;
    }
    // The second operand is read only when the first leaves the answer open.
    if (x->isTrue() == (f == AdtInfo::_bool_or)) {
      r->set(x->isTrue());
      return 0;
    }
    // Reached for true AND y or false OR y, and both equal y. A second operand of another type is
    // therefore refused only when it is needed.
    const BoolAdt* y = argOf<BoolAdt>(in, 1);
    if (y == nullptr) return ADT_WRONG_ARGUMENTS(f);
    r->set(y->isTrue());
    return 0;
  }
  // The comparisons and overlap tests are a's own operations with b.
  const baseAdt* b = in.arg(1);
  // Checked here because the null test and NOT above take a single operand.
  if (b == nullptr) return ADT_WRONG_ARGUMENTS(f);
  bool v = false;
  // The left operand's class decides what the relation means, so the operands need not be BOOLs.
  switch (f) {
    case AdtInfo::_less_than:
      v = a->lessThan(*b);
      break;
    case AdtInfo::_greater_than:
      v = a->greaterThan(*b);
      break;
    case AdtInfo::_less_equal:
      v = a->lessOrEqual(*b);
      break;
    case AdtInfo::_greater_equal:
      v = a->greaterOrEqual(*b);
      break;
    case AdtInfo::_equal_to:
      v = a->equal(*b);
      break;
    case AdtInfo::_not_equal:
      v = a->notEqual(*b);
      break;
    case AdtInfo::_overlap_fn:
      v = a->overlap(*b);
      break;
    default:  // not overlapping: the negation of overlap, not notoverlap
      v = !a->overlap(*b);
      break;
  }
  // Written once the operands have been read, so the result may itself be one of them.
  r->set(v);
  return 0;
}
