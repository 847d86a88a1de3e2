// The type library of the multimedia types: RASTER8, RASTER16 and RASTER24.
// A program calls useMultimediaTypes() at its entry, beside
// useStandardTypes(), useSpatialTypes() and useArrayTypes() (the raster
// functions take points, polygons and INT values and give REAL ones), before
// it builds the registry with initTypeSystem().
#pragma once

#include "adt_info.h"

// Puts the prototypes of the library's types into registry.
int installMultimediaTypes(AdtInfo& registry);
// Adds installMultimediaTypes to the type libraries initTypeSystem installs.
void useMultimediaTypes();
