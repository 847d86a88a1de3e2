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
  const baseAdt* operand = f->getArgs()[0].getValue();
  if (!f->getArgs()[0].isAttribute() || x == nullptr || x->isOid() || x->chase() ||
      x->size() != 4 || operand == nullptr || typeid(*operand) != typeid(Int4Adt))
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

bool TupleProcessor::checkOperand(const PredExpr* args, FoldSeen& seen) {
  const PredExpr& x = args[0];
  seen.valid = false;
  // A substitution may have made the operand a constant since the plan.
  if (!x.isAttribute() || !x.attr()->leftFlag() || x.attr()->isOid() || !x.attr()->wellFormed() ||
      x.attr()->chase() || x.attr()->size() != 4)
    return false;
  seen.revisions[0] = x.revision();
  seen.operand = *x.attr();
  seen.valid = true;
  return true;
}
