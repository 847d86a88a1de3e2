// Installation of the n-dimensional array types' prototypes.
#include "array_types.h"

#include "n_array_adt.h"

int installArrayTypes(AdtInfo& registry) {
  return registry.installPrototypes({new UInt1ArrayAdt, new UInt2ArrayAdt, new Int4ArrayAdt});
}

void useArrayTypes() { addTypeLibrary(installArrayTypes); }
