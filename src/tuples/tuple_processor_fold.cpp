// Aggregates folded in line: the built-in SUM, COUNT, AVG, MIN and MAX of
// an INT attribute of the left tuple, read from the record's bytes and
// folded into the counter and result as the INT type's own steps fold
// them. Whatever those steps would refuse or report (a null state, a count
// at its maximum, a sum beyond INT, a record the reader refuses) is left to
// the full way, which says so.
#include <cstdint>
#include <typeinfo>

#include "integer_adt.h"
#include "pred_expr.h"
#include "real_adt.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "w_endian.h"

TupleProcessor::Fold TupleProcessor::planFold(const PredExpr& e) {
  if (!e.isAggregate()) return Fold::none;
  const PredFuncEntry* f = e.getFuncPtr();
  if (f->getNumArgs() != 3) return Fold::none;
  const AttrPredExpr* x = f->getArgs()[0].attr();
  if (!f->getArgs()[0].isAttribute() || x == nullptr || x->isOid() || x->chase() ||
      x->size() != 4 || f->getArgs()[0].getValue() == nullptr ||
      typeid(*f->getArgs()[0].getValue()) != typeid(Int4Adt))
    return Fold::none;
  switch (f->getFuncId()) {
    case AdtInfo::_sum_agg_integers:
      return Fold::sum;
    case AdtInfo::_count_agg:
      return Fold::count;
    case AdtInfo::_avg_agg_integers:
      return Fold::avg;
    case AdtInfo::_min_agg_integers:
      return Fold::min;
    case AdtInfo::_max_agg_integers:
      return Fold::max;
    default:
      return Fold::none;
  }
}

bool TupleProcessor::foldInLine(Fold fold, PredExpr& e, const Tuple& left, int& rc) const {
  PredFuncEntry* f = e.getFuncPtr();
  PredExpr& x = f->getArgs()[0];
  // A substitution may have made the operand a constant since the plan.
  if (!x.isAttribute() || !x.attr()->leftFlag()) return false;
  baseAdt* cv = f->getArgs()[1].getValue();
  baseAdt* av = f->getArgs()[2].getValue();
  baseAdt* result = e.getValue();
  if (cv == nullptr || av == nullptr || result == nullptr || typeid(*cv) != typeid(Int4Adt) ||
      typeid(*av) != (fold == Fold::avg ? typeid(RealAdt) : typeid(Int4Adt)) || cv->isNull() ||
      av->isNull())
    return false;
  const unsigned char* at;
  int len;
  switch (left.locate(*x.attr(), at, len)) {
    case Tuple::Stored::other:
      return false;
    case Tuple::Stored::null:
      // A null operand folds nothing; the call's result is null.
      result->setNullFlag(true);
      rc = 0;
      return true;
    case Tuple::Stored::found:
      if (len != 4) return false;
      break;
  }
  const auto v = static_cast<int32_t>(w_be::load32(at));
  auto& counter = static_cast<Int4Adt&>(*cv);
  const int32_t n = counter.getIntVal();
  switch (fold) {
    case Fold::sum: {
      auto& acc = static_cast<Int4Adt&>(*av);
      const int64_t sum = n == 0 ? v : int64_t{acc.getIntVal()} + v;
      if (n == INT32_MAX || sum > INT32_MAX || sum < INT32_MIN) return false;
      acc.setIntVal(static_cast<int32_t>(sum));
      counter.setIntVal(n + 1);
      break;
    }
    case Fold::count: {
      auto& acc = static_cast<Int4Adt&>(*av);
      const int32_t m = n == 0 ? 0 : acc.getIntVal();
      if (n == INT32_MAX || m == INT32_MAX) return false;
      counter.setIntVal(n + 1);
      acc.setIntVal(m + 1);
      break;
    }
    case Fold::avg: {
      if (n == INT32_MAX) return false;
      auto& acc = static_cast<RealAdt&>(*av);
      const double d = static_cast<double>(v);
      acc.setRealVal(n == 0 ? d : (acc.getRealVal() * n + d) / (n + 1.0));
      counter.setIntVal(n + 1);
      break;
    }
    case Fold::min:
    case Fold::max: {
      auto& acc = static_cast<Int4Adt&>(*av);
      if (n == 0) {
        acc.setIntVal(v);
        counter.setIntVal(1);
      } else if (fold == Fold::min ? acc.getIntVal() > v : acc.getIntVal() < v) {
        acc.setIntVal(v);
      }
      break;
    }
    case Fold::none:
      return false;
  }
  result->setNullFlag(false);
  rc = 0;
  return true;
}
