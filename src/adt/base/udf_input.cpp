// The call frame and dispatch: the null rule, then the self value's own
// invoke or the registry's built-in switch, with one trace entry on a failure.
#include "udf_input.h"

#include <iostream>

#include "base_adt.h"
#include "w_endian.h"

UdfInput& UdfInput::operator=(const UdfInput& o) {
  if (this != &o) init(o._self, o._numArgs, o._args, o._funcId);
  return *this;
}

int AdtInfo::dispatchFailed(int rc) { return ADT_TRACE(rc); }

int AdtInfo::emptySlot() { return ADT_TRACE(ADT_SAVE_ERROR(adtINVALID_CALL)); }

int AdtInfo::invoke(UdfInput& in, baseAdt* result, UdfServices&) {
  const FuncId f = in.funcId();
  switch (f) {
    case _less_than:
    case _greater_than:
    case _less_equal:
    case _greater_equal:
    case _equal_to:
    case _not_equal:
    case _overlap_fn:
    case _not_overlap:
      return relationCase(in, result);
    default:
      break;
  }
  // The cases of the built-in functions that read a library's classes come
  // with that library; until one is there, an identifier is not served.
  if (f >= 0 && static_cast<size_t>(f) < _builtInCases.size() && _builtInCases[f] != nullptr)
    return _builtInCases[f](in, result);
  std::cerr << "Improper funcId " << static_cast<int>(f) << std::endl;
  return ADT_SAVE_ERROR(adtINVALID_CALL);
}

int AdtInfo::relationCase(UdfInput& in, baseAdt* result) {
  const baseAdt* a = in.arg(0);
  const baseAdt* b = in.arg(1);
  if (a == nullptr || b == nullptr || result == nullptr) return ADT_SAVE_ERROR(adtINVALID_CALL);
  bool answer = false;
  switch (in.funcId()) {
    case _less_than:
      answer = a->lessThan(*b);
      break;
    case _greater_than:
      answer = a->greaterThan(*b);
      break;
    case _less_equal:
      answer = a->lessOrEqual(*b);
      break;
    case _greater_equal:
      answer = a->greaterOrEqual(*b);
      break;
    case _equal_to:
      answer = a->equal(*b);
      break;
    case _not_equal:
      answer = a->notEqual(*b);
      break;
    case _overlap_fn:
      answer = a->overlap(*b);
      break;
    default:  // _not_overlap, the only other identifier routed here
      answer = !a->overlap(*b);
      break;
  }
  // A BOOL's stored form, which a result of any other type refuses.
  char bytes[4];
  w_be::store32(bytes, answer ? 1u : 0u);
  int len = sizeof bytes;
  if (int rc = result->dbToMem(bytes, len, false)) return ADT_TRACE(rc);
  return 0;
}

int baseAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  return tarvAdtInfo.invoke(in, result, services);
}
