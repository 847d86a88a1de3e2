// The call frame and dispatch: the null rule, then the self value's own
// invoke or the registry's built-in switch, with one trace entry on a failure.
#include "udf_input.h"

#include <iostream>

#include "base_adt.h"

UdfInput& UdfInput::operator=(const UdfInput& o) {
  if (this != &o) init(o._self, o._numArgs, o._args, o._funcId);
  return *this;
}

int AdtInfo::dispatchFailed(int rc) { return ADT_TRACE(rc); }

int AdtInfo::emptySlot() { return ADT_TRACE(ADT_SAVE_ERROR(adtINVALID_CALL)); }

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
