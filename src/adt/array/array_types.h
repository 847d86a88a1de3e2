// The type library of the arrays: ARRAYUINT1, ARRAYUINT2 and ARRAYINT4, and
// the one-dimensional ONEDARRAYINT4 and ONEDARRAYCHAR. A program calls useArrayTypes() at its entry, before it builds
// the registry with initTypeSystem(), which then installs them.
#pragma once

#include "adt_info.h"

// Puts the prototypes of the library's types into registry.
int installArrayTypes(AdtInfo& registry);
// Adds installArrayTypes to the type libraries initTypeSystem installs.
void useArrayTypes();
