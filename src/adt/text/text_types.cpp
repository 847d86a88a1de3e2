// Installation of the large-object and text types' prototypes.
#include "text_types.h"

#include "blob_adt.h"
#include "clob_adt.h"
#include "text_adt.h"

int installTextTypes(AdtInfo& registry) {
  return registry.installPrototypes({new ClobAdt, new BlobAdt, new TextAdt});
}

void useTextTypes() { addTypeLibrary(installTextTypes); }
