// The built-in aggregates' row steps, shared by the types' invoke and by
// callers that call them straight (aggregate_step.h).
#include "aggregate_step.h"

#include "adt_error.h"
#include "count_approx.h"
#include "hist_adt.h"
#include "integer_adt.h"
#include "real_adt.h"
#include "scalar_shape.h"
#include "string_adt.h"

namespace agg_step {

int realStep(AdtInfo::FuncId f, RealAdt& self, Int4Adt& count, RealAdt& acc, int32_t n) {
  const int32_t c = count.getIntVal();
  // The count rises through INT's increment, whose overflow is ignored
  // here: a count at the INT maximum stays there.
  switch (f) {
    case AdtInfo::_min_agg_reals:
    case AdtInfo::_max_agg_reals:
      if (c == 0) {
        if (int rc = acc.copy(self)) return ADT_TRACE(rc);
        count.increment(1);
      } else if (f == AdtInfo::_min_agg_reals ? acc.greaterThan(self) : acc.lessThan(self)) {
        if (int rc = acc.copy(self)) return ADT_TRACE(rc);
      }
      return 0;
    case AdtInfo::_sum_agg_reals:
      if (c == 0) {
        if (int rc = acc.copy(self)) return ADT_TRACE(rc);
      } else {
        acc.setRealVal(acc.getRealVal() + self.getRealVal());
      }
      count.increment(1);
      return 0;
    default:
      if (c == 0) {
        if (int rc = acc.copy(self)) return ADT_TRACE(rc);
      } else {
        acc.setRealVal((acc.getRealVal() * c + self.getRealVal() * n) /
                       (static_cast<double>(c) + n));
      }
      count.increment(n);
      return 0;
  }
}

void countStep(Int4Adt& a, Int4Adt& b, const Int4Adt* c, const Int4Adt* partial) {
  if (a.getIntVal() == 0) b.setIntVal(0);
  a.increment(c != nullptr ? c->getIntVal() : 1);
  b.increment(partial != nullptr ? partial->getIntVal() : 1);
}

void countMerged(AdtInfo::FuncId f, const baseAdt* partial, baseAdt* counter, baseAdt* rows) {
  if (f != AdtInfo::_countApprox_collapse && f != AdtInfo::_hist_collapse) return;
  Int4Adt* n = asA<Int4Adt>(counter);
  if (partial == nullptr || partial->isNull() || n == nullptr) return;
  const Int4Adt* r = asA<Int4Adt>(rows);
  n->increment(r != nullptr && !r->isNull() && r->getIntVal() > 0 ? r->getIntVal() : 1);
}

namespace {

int real(AdtInfo::FuncId f, baseAdt* self, baseAdt* counter, baseAdt* result, bool& served) {
  RealAdt* s = asA<RealAdt>(self);
  Int4Adt* count = asA<Int4Adt>(counter);
  RealAdt* acc = asA<RealAdt>(result);
  served = s != nullptr && count != nullptr && acc != nullptr;
  if (!served) return 0;
  return realStep(f, *s, *count, *acc, 1);
}

// The classes whose dispatch hands COUNT on to its counter unchanged: the
// step is the same whatever the operand's value.
bool countsAny(const baseAdt* self) {
  return self == nullptr || isA<Int4Adt>(*self) || isA<RealAdt>(*self) || isA<StringAdt>(*self);
}

int count(AdtInfo::FuncId, baseAdt* self, baseAdt* counter, baseAdt* result, bool& served) {
  Int4Adt* a = asA<Int4Adt>(counter);
  Int4Adt* b = asA<Int4Adt>(result);
  served = a != nullptr && b != nullptr && countsAny(self);
  if (served) countStep(*a, *b, nullptr, nullptr);
  return 0;
}

// The two gathering aggregates count the values they fold, as every
// aggregate does: a group whose count stays 0 folded none, and its result
// is NULL.
int countApprox(AdtInfo::FuncId, baseAdt* self, baseAdt* rows, baseAdt* result, bool& served) {
  Int4Adt* s = asA<Int4Adt>(self);
  Int4Adt* n = asA<Int4Adt>(rows);
  CountApproxAdt* counter = asA<CountApproxAdt>(result);
  served = s != nullptr && n != nullptr && counter != nullptr;
  if (!served) return 0;
  if (int rc = counter->addValue(s->getIntVal())) return ADT_TRACE(rc);
  n->increment(1);
  return 0;
}

int histogram(AdtInfo::FuncId, baseAdt* self, baseAdt* rows, baseAdt* result, bool& served) {
  Int4Adt* s = asA<Int4Adt>(self);
  Int4Adt* n = asA<Int4Adt>(rows);
  HistAdt* h = asA<HistAdt>(result);
  served = s != nullptr && n != nullptr && h != nullptr;
  if (!served) return 0;
  const int v = s->getIntVal();
  if (int rc = h->addSample(&v)) return ADT_TRACE(rc);
  n->increment(1);
  return 0;
}

}  // namespace

Fn find(AdtInfo::FuncId f) {
  switch (f) {
    case AdtInfo::_min_agg_reals:
    case AdtInfo::_max_agg_reals:
    case AdtInfo::_sum_agg_reals:
    case AdtInfo::_avg_agg_reals:
      return real;
    case AdtInfo::_count_agg:
      return count;
    case AdtInfo::_countApprox_gather:
      return countApprox;
    case AdtInfo::_hist_gather:
      return histogram;
    default:
      return nullptr;
  }
}

}  // namespace agg_step
