// The call frame and dispatch: the null rule, then the self value's own
// invoke or the registry's built-in switch, with one trace entry on a failure.
#include "udf_input.h"

#include <iostream>

#include "base_adt.h"

UdfInput& UdfInput::operator=(const UdfInput& o) {
  if (this != &o) init(o._self, o._numArgs, o._args, o._funcId);
  return *this;
}

int AdtInfo::dispatch(UdfInput& in, baseAdt* result, UdfServices& services) {
  baseAdt* self = in.self();
  if (self != nullptr && self->isNull()) {
    result->setNullFlag(true);
    return 0;
  }
  const int n = in.numArgs();
  for (int i = 0; i < n; ++i) {
    const baseAdt* a = in.arg(i);
    // A frame slot without a value is the caller's fault; it fails the call
    // instead of being read.
    if (a == nullptr) return ADT_TRACE(ADT_SAVE_ERROR(adtINVALID_CALL));
    if (a->isNull()) {
      result->setNullFlag(true);
      return 0;
    }
  }
  const int rc =
      self != nullptr ? self->invoke(in, result, services) : invoke(in, result, services);
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

int AdtInfo::invoke(UdfInput& in, baseAdt*, UdfServices&) {
  // The cases of the built-in functions come with the value classes whose
  // fields they read; until a case is there, an identifier is not served.
  switch (in.funcId()) {
    default:
      std::cerr << "Improper funcId " << static_cast<int>(in.funcId()) << std::endl;
      return ADT_SAVE_ERROR(adtINVALID_CALL);
  }
}

int baseAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  return tarvAdtInfo.invoke(in, result, services);
}
