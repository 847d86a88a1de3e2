// Installation of the multimedia types' prototypes.
#include "multimedia_types.h"

#include "raster24_adt.h"
#include "raster_adt.h"

int installMultimediaTypes(AdtInfo& registry) {
  return registry.installPrototypes({new Raster8bAdt, new Raster16bAdt, new Raster24bAdt});
}

void useMultimediaTypes() { addTypeLibrary(installMultimediaTypes); }
