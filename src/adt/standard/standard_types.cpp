// Installation of the scalar types' prototypes.
#include "standard_types.h"

#include "bool_adt.h"
#include "integer_adt.h"
#include "real_adt.h"

int installStandardTypes(AdtInfo& registry) {
  return registry.installPrototypes(
      {new Int4Adt, new RealAdt, new BoolAdt, new Int2Adt, new Int1Adt, new Int8Adt});
}

void useStandardTypes() { addTypeLibrary(installStandardTypes); }
