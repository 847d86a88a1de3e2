// The type library of the scalar and character types: INT, REAL, BOOL,
// STRING, SMALLINT, TINYINT and BIGINT. A program calls useStandardTypes()
// at its entry, before it builds the registry with initTypeSystem(), which
// then installs them.
#pragma once

#include "adt_info.h"

// Puts the prototypes of the library's types into registry, and registers
// the library's fail points (once).
int installStandardTypes(AdtInfo& registry);
// Adds installStandardTypes to the type libraries initTypeSystem installs.
void useStandardTypes();
