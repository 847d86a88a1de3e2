// The type library of the multimedia types: RASTER8, RASTER16, RASTER24,
// VIDEO, DICOM3, URL, AUDIO, GIF, VIDEO1 and VIDEO2. A program calls
// useMultimediaTypes() at its entry, beside useStandardTypes(),
// useSpatialTypes(), useArrayTypes() and useTextTypes() (the raster
// functions take points, polygons and INT values and give REAL ones; DICOM3,
// VIDEO1 and VIDEO2 are BLOBs), before it builds the registry with
// initTypeSystem().
#pragma once

#include "adt_info.h"

// Puts the prototypes of the library's types into registry.
int installMultimediaTypes(AdtInfo& registry);
// Adds installMultimediaTypes to the type libraries initTypeSystem installs.
void useMultimediaTypes();
