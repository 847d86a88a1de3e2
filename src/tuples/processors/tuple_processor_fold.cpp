// Aggregates folded in line: the built-in SUM, COUNT, AVG, MIN, MAX,
// COUNTAPPROX and HISTOGRAM of an INT attribute of the left tuple, the SUM
// of a REAL one and the COUNT of a constant (a row count), read from the
// record's bytes and folded into the counter and result as the type's own
// steps fold them. Whatever those steps would refuse or report (a null
// state, a count at its maximum, a sum beyond INT, a record the reader
// refuses) is left to the full way, which says so.
#include <cstdint>
#include <typeinfo>

#include "integer_adt.h"
#include "pred_epoch.h"
#include "pred_expr.h"
#include "real_adt.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "w_endian.h"

TupleProcessor::Fold TupleProcessor::planFold(const PredExpr& e) {
  if (!e.isAggregate()) return Fold::none;
  const PredFuncEntry* f = e.getFuncPtr();
  if (f->getNumArgs() != 3) return Fold::none;
  if (f->getFuncId() == AdtInfo::_count_agg && f->getArgs()[0].isConstant()) {
    const baseAdt* c = f->getArgs()[0].getValue();
    return c != nullptr && typeid(*c) == typeid(Int4Adt) ? Fold::rows : Fold::none;
  }
  const AttrPredExpr* x = f->getArgs()[0].attr();
  const baseAdt* operand = f->getArgs()[0].getValue();
  if (!f->getArgs()[0].isAttribute() || x == nullptr || x->isOid() || x->chase() ||
      operand == nullptr)
    return Fold::none;
  if (typeid(*operand) == typeid(RealAdt))
    return x->size() == 8 && f->getFuncId() == AdtInfo::_sum_agg_reals ? Fold::sumReal : Fold::none;
  if (x->size() != 4 || typeid(*operand) != typeid(Int4Adt)) return Fold::none;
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
    case AdtInfo::_countApprox_gather:
      return Fold::countApprox;
    case AdtInfo::_hist_gather:
      return Fold::hist;
    default:
      return Fold::none;
  }
}

bool TupleProcessor::checkOperand(Fold fold, const PredExpr* args, FoldSeen& seen) {
  const PredExpr& x = args[0];
  seen.valid = false;
  // A substitution may have made the operand a constant since the plan.
  if (!x.isAttribute() || !x.attr()->leftFlag() || x.attr()->isOid() || !x.attr()->wellFormed() ||
      x.attr()->chase() || static_cast<uint32_t>(x.attr()->size()) != operandWidth(fold))
    return false;
  // A REAL's slot is read as a double only while its value is one.
  if (fold == Fold::sumReal &&
      (x.getValue() == nullptr || typeid(*x.getValue()) != typeid(RealAdt)))
    return false;
  seen.revisions[0] = x.revision();
  seen.operand = *x.attr();
  seen.valid = true;
  return true;
}

void TupleProcessor::dropSteps() {
  _run.reset();
  _runSteps = 0;
  _runCount = 0;
  _runEnd = 4;
  _stepsEpoch = 0;
  _stepsTried = 0;
  dropRun();
}

bool TupleProcessor::planSteps() {
  // Taken first: a change after it leaves the steps stale, never wrong.
  const uint64_t epoch = pred_epoch::note();
  _stepsTried = epoch;
  _stepsEpoch = 0;
  _runEpoch = 0;
  if (_wholeLeftTuple || _copies == nullptr) return false;
  if (_run == nullptr) _run.reset(new FoldStep[_numProj]);
  uint32_t n = 0;
  _runCount = 0;
  _runEnd = 4;
  // The operand the step before read, null before any.
  const AttrPredExpr* last = nullptr;
  for (uint32_t j = 0; j < _numProj; ++j) {
    PredExpr& e = _projExprs[j];
    if (_copies[j].revision != e.revision()) planCopy(j);
    Copy& c = _copies[j];
    if (c.fold == Fold::none) {
      // With noOutput these compute nothing; anything else is evaluated.
      const auto k = e.kind();
      if (k == PredExpr::_constant || k == PredExpr::_attribute || k == PredExpr::_oidref) continue;
      return false;
    }
    const PredExpr* args = e.getFuncPtr()->getArgs();
    FoldStep& s = _run[n];
    s.counter = nullptr;
    s.acc = nullptr;
    s.result = nullptr;
    s.constant = nullptr;
    s.index = j;
    s.fold = c.fold;
    s.reread = false;
    if (c.fold == Fold::rows) {
      // Reads no record: its constant is tested per row.
      if (!args[0].isConstant()) return false;
      s.constant = &args[0];
      s.operand = AttrPredExpr();
      s.nullByte = 0;
      s.nullMask = 0;
      ++n;
      continue;
    }
    FoldSeen& seen = c.seen;
    if (!seen.valid || seen.revisions[0] != args[0].revision())
      if (!checkOperand(c.fold, args, seen)) return false;
    s.operand = seen.operand;
    s.nullByte = s.operand.attrNum() >> 3;
    s.nullMask = static_cast<uint8_t>(1u << (s.operand.attrNum() & 7));
    s.reread = last == nullptr || last->attrNum() != s.operand.attrNum() ||
               last->offset() != s.operand.offset() || last->size() != s.operand.size();
    last = &s.operand;
    // Counted wide: an attribute number may be any a plan carries.
    const uint64_t count = uint64_t{s.operand.attrNum()} + 1;
    if (count > _runCount) _runCount = count;
    // checkOperand took only a slot of the fold's width at a non-negative
    // offset.
    const uint64_t end = uint64_t{static_cast<uint32_t>(s.operand.offset())} + operandWidth(c.fold);
    if (end > _runEnd) _runEnd = end;
    ++n;
  }
  _runSteps = n;
  _stepsEpoch = epoch;
  return true;
}

void TupleProcessor::planRun() {
  const uint64_t epoch = pred_epoch::note();
  _runTried = epoch;
  _runEpoch = 0;
  if (_deferred != nullptr) return;
  if (_stepsEpoch != epoch && (_stepsTried == epoch || !planSteps())) return;
  for (uint32_t s = 0; s < _runSteps; ++s) {
    FoldStep& f = _run[s];
    PredExpr& e = _projExprs[f.index];
    Copy& c = _copies[f.index];
    const PredExpr* args = e.getFuncPtr()->getArgs();
    if (!recheck(c.fold, args, c.seen) || e.getValue() == nullptr) return;
    f.counter = static_cast<Int4Adt*>(c.seen.counter);
    f.acc = c.seen.acc;
    f.result = e.getValue();
  }
  _runEpoch = epoch;
}
