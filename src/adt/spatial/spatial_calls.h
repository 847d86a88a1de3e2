// The shapes of the spatial functions' calls, written once for every type:
// a result of the function's class, and the steps of CLOSEST, of the
// bounding-box aggregate and of DISTANCE, whose arguments every type reads
// alike. A call with a slot empty or of another class is refused with
// adtFAILURE (a plan from another process may carry any function number).
#pragma once

#include "closed_polygon_adt.h"
#include "integer_adt.h"
#include "point_adt.h"
#include "real_adt.h"
#include "scalar_shape.h"

namespace spatial {

// fn(the result as class R).
template <class R, class Fn>
int withResult(baseAdt* result, AdtInfo::FuncId f, Fn fn) {
  R* r = asA<R>(result);
  if (r == nullptr) return ADT_WRONG_ARGUMENTS(f);
  return fn(*r);
}

// One CLOSEST step of self: the INT count, the best value so far (of class
// Best) and the reference POINT, the third argument of three, else the
// fourth.
template <class Best, class Self>
int closestStep(Self& self, UdfInput& in) {
  Int4Adt* count = argOf<Int4Adt>(in, 0);
  Best* best = argOf<Best>(in, 1);
  const PointAdt* p = argOf<PointAdt>(in, in.numArgs() == 3 ? 2 : 3);
  if (count == nullptr || best == nullptr || p == nullptr) return ADT_WRONG_ARGUMENTS(in.funcId());
  return self.closest(*count, *best, *p);
}

// One bounding-box step of self: the INT count and the CLOSEDPOLYGON
// holding the box so far.
template <class Self>
int boxStep(Self& self, UdfInput& in) {
  Int4Adt* count = argOf<Int4Adt>(in, 0);
  ClosedPolygonAdt* acc = argOf<ClosedPolygonAdt>(in, 1);
  if (count == nullptr || acc == nullptr) return ADT_WRONG_ARGUMENTS(in.funcId());
  return self.aggrBox(*count, *acc);
}

// DISTANCE: measure(REAL result, the POINT argument).
template <class Fn>
int distanceCall(UdfInput& in, baseAdt* result, Fn measure) {
  RealAdt* r = asA<RealAdt>(result);
  const PointAdt* p = argOf<PointAdt>(in, 0);
  if (r == nullptr || p == nullptr) return ADT_WRONG_ARGUMENTS(in.funcId());
  return measure(*r, *p);
}

}  // namespace spatial
