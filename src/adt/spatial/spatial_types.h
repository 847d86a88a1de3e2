// The type library of the spatial types: POINT, RECTANGLE, CLOSEDPOLYGON,
// POLYLINE, CIRCLE and SWCHEESEPOLY. A program calls useSpatialTypes() at its entry, beside
// useStandardTypes() (the spatial functions take and give INT and REAL
// values), before it builds the registry with initTypeSystem().
#pragma once

#include "adt_info.h"

// Puts the prototypes of the library's types into registry.
int installSpatialTypes(AdtInfo& registry);
// Adds installSpatialTypes to the type libraries initTypeSystem installs.
void useSpatialTypes();
