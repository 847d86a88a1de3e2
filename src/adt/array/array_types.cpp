// Installation of the array types' prototypes.
#include "array_types.h"

#include "n_array_adt.h"
#include "one_d_array_adt.h"

// Gives the registry one heap-allocated prototype per array type; this takes effect only if
// useArrayTypes() has added the installer beforehand.
int installArrayTypes(AdtInfo& registry) {
  return registry.installPrototypes({new UInt1ArrayAdt, new UInt2ArrayAdt, new Int4ArrayAdt,
                                     new Int4OneDArray, new CharOneDArray});
}

void useArrayTypes() { addTypeLibrary(installArrayTypes); }
