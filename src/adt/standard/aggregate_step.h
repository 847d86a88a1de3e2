// The row steps of the built-in aggregates an aggregation runs for every
// row: COUNT, REAL's SUM, AVG, MIN and MAX, and INT's COUNTAPPROX and
// HISTOGRAM steps. The types' own invoke runs these same functions, so a
// caller that calls a step straight (without a call frame and the type's
// dispatch) folds exactly as the registry's call does.
#pragma once

#include <cstdint>

#include "adt_info.h"

class baseAdt;
class Int4Adt;
class RealAdt;

namespace agg_step {

// A step of function f over self (null for a COUNT of rows) into the
// state counter and result, none of them null: 0 or the step's error.
// served is false when a value is of another class than the step takes
// (or self of one whose own dispatch might serve f otherwise): nothing is
// changed then and the caller goes the registry's way, which reports it.
using Fn = int (*)(AdtInfo::FuncId f, baseAdt* self, baseAdt* counter, baseAdt* result,
                   bool& served);

// The step of f for a call of exactly two state values, or null when f
// has none here.
Fn find(AdtInfo::FuncId f);

// The REAL aggregates' step (f one of them): self folded into count and
// acc; n is the weight of self, 1 but for an AVG merging a partial average.
int realStep(AdtInfo::FuncId f, RealAdt& self, Int4Adt& count, RealAdt& acc, int32_t n);
// COUNT's step: a the group's row counter (0 on its first row), b the count
// being built; with c (a global phase's call) the partial counts combined:
// partial the count of values b adds, c the rows a adds.
void countStep(Int4Adt& a, Int4Adt& b, const Int4Adt* c, const Int4Adt* partial);
// After a global phase's call of f: when f merges a partial COUNTAPPROX or
// HIST value (its type's own step, which keeps no count), the group's
// counter takes the partial's rows (rows null: 1), so that a group that
// merged a value has a count as every other aggregate's has. A null
// partial adds nothing.
void countMerged(AdtInfo::FuncId f, const baseAdt* partial, baseAdt* counter, baseAdt* rows);

}  // namespace agg_step
